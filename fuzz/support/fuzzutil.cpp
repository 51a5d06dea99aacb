/*
 * Shared support for the fuzz targets: scratch paths, a check on how much memory an input would
 * ask for, comparison of two readings of a file, and a mutator that works on whole records.
 * InitOnce comes before any reading, since it starts the modules under a private settings
 * directory and registers the clean-up at exit. The comparisons work down from file to header to
 * labels and values, and hand back the first difference as text, with an empty string for
 * agreement. The mutator splits an input into records, changes one thing and frames them all
 * afresh, so that the lengths still fit.
 */
#include "support/fuzzutil.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "harfile/description.h"
#include "harfile/headerrec.h"
#include "harfile/setlabels.h"

using namespace korvast::har;

namespace fuzzutil {

namespace {

std::vector<std::string>& ScratchNames() {
  static auto* names = new std::vector<std::string>;  // never destroyed: used by the exit handler
  return *names;
}

// Removes this process's scratch files when it exits normally (a crash
// leaves them for a look).
void RemoveScratch() {
  // The error_code overload keeps a failed removal from throwing inside an exit handler;
  // remove_all takes files and directories alike.
  std::error_code ec;
  for (const std::string& n : ScratchNames()) std::filesystem::remove_all(n, ec);
}

}  // namespace

void InitOnce() {
  // Later calls return at once, so a target can call this at the top of every run.
  static bool started = false;
  if (started) return;
  started = true;
  std::atexit(RemoveScratch);
  const std::string settings = ScratchPath("settings");
  // The override has to be in place before StartModules, which reads the settings; the directory
  // made there is removed again below.
  SetSettingsDirOverride(settings);
  StartModules();  // reads the settings, creating their directory
  std::error_code ec;
  std::filesystem::remove_all(settings, ec);
}

namespace {

const std::string& ScratchBase() {
  // Tested once per process, so every scratch path of a run shares one base directory.
  static const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return base;
}

// The dash after the number keeps processes apart: "harfuzz-12-" is no prefix of "harfuzz-123-x",
// so clearing up for 12 leaves the files of 123 alone.
std::string ScratchPrefix(int Pid) { return "harfuzz-" + std::to_string(Pid) + "-"; }

}  // namespace

// Creates nothing on disk; it only builds the path and records it for removal at exit. Each call
// adds an entry to that list, so a target should keep the result rather than ask again in every
// run.
std::string ScratchPath(const std::string& name) {
  std::string path = ScratchBase() + "/" + ScratchPrefix(getpid()) + name;
  ScratchNames().push_back(path);
  return path;
}

// Needs size of at least 1, because data[0] is read unchecked. That flag byte is not part of the
// image: 5 input bytes give 4, or 5 with the lead byte in front, so the reserve always suffices.
std::vector<std::byte> InputImage(const std::uint8_t* data, std::size_t size) {
  std::vector<std::byte> bytes;
  bytes.reserve(size);
  if (data[0] & 1) bytes.push_back(std::byte{0xFD});
  for (std::size_t i = 1; i < size; ++i) bytes.push_back(static_cast<std::byte>(data[i]));
  return bytes;
}

// Finds files by name prefix because the list of scratch names lives only in the process that made
// them. A base directory that cannot be opened gives an empty loop.
void RemoveScratchOf(int Pid) {
  const std::string prefix = ScratchPrefix(Pid);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchBase(), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove_all(e.path(), ec);
}

namespace {

std::int64_t Budget() {
  static const std::int64_t budget = [] {
    const char* v = std::getenv("HAR_FUZZ_BUDGET");
    // atoll gives 0 for text that is no number, so an unset, malformed, zero or negative setting
    // falls back to BudgetValues.
    const long long n = v != nullptr ? std::atoll(v) : 0;
    return n > 0 ? static_cast<std::int64_t>(n) : BudgetValues;
  }();
  return budget;
}

}  // namespace

// Estimates how many values and pointer slots reading this header would allocate, from its
// declared sizes alone; a small input can declare very large ones.
std::int64_t HeadCost(const THeadRec& H) {
  const THeadKind kind = HeadKind(H.HeadType);
  switch (kind) {
    case THeadKind::Strings:
      return 0;  // vectors only for strings the file holds
    case THeadKind::Integers:
    case THeadKind::RealMatrix: {
      if (H.NRows < 1 || H.NCols < 1) return 0;
      // "2I": the matrix with its row 0, column 0 and row pointers; "2R": the
      // matrix, then the real array it becomes.
      const std::int64_t cells = (std::int64_t{H.NRows} + 1) * (std::int64_t{H.NCols} + 1);
      // For 2 rows and 3 columns, cells is 3 * 4 = 12, which gives 12 + 2 + 1 = 15 for integers
      // and 24 + 2 = 26 for a real matrix.
      return kind == THeadKind::Integers ? cells + H.NRows + 1 : 2 * cells + H.NRows;
    }
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
    case THeadKind::Unknown:
      break;
  }
  // A real array: its values and the pointer slots of every level of its tree.
  const std::int64_t n = Mat7ElmCount(H.OrigDims);
  if (n <= 0) return 0;
  // Sizes 2, 3, 1, 1, 1, 1, 1 hold 6 values; the six levels add 2, 6, 6, 6, 6 and 6 slots, 38 in
  // all. The seventh size adds no level, as it counts the values themselves.
  std::int64_t slots = 1;
  std::int64_t cost = n;
  for (int k = 1; k <= 6; ++k) {
    slots *= H.OrigDims[k];  // each at least 1 here; the product stays within n
    cost += slots;
  }
  return cost;
}

// Adds up HeadCost header by header and stops as soon as the budget is passed. A header that
// cannot be read ends the sum without failing the check: the answer then rests on the headers
// before it, and the target still gets to see the fault.
bool WithinBudget(const TByteSource& Source) {
  TLaheyFile F;
  TFileFlavour flavour = 0;
  std::string err;
  if (!OpenLaheyFile(F, Source, flavour, err)) return true;  // the read fails at once
  std::int64_t cost = 0;
  while (cost <= Budget() && !F.Eof()) {
    THeadRec* h = nullptr;
    if (!NewHeadRec(h, err)) break;
    bool found = false;
    bool bad = false;
    const bool ok = GetHeaderRecord(F, found, bad, flavour, true, err, h);
    if (ok && found) cost += HeadCost(*h);
    // Freed before the test below, so that leaving the loop does not leak the record.
    FreeHead(h, err);
    if (!ok || !found) break;
  }
  F.Close();
  return cost <= Budget();
}

namespace {

std::string Diff(const THeadRec* h, const std::string& what) { return "header " + h->HeadName.str() + ": " + what; }

// Exact: bit for bit (two readings of the same bytes); otherwise a zero
// matches a zero of either sign, which sparse storage does not keep.
bool SameReal(float a, float b, bool Exact) {
  if (!Exact && a == 0.0f && b == 0.0f) return true;
  // Comparing bits lets a NaN match the same NaN, which == would refuse, and in an exact
  // comparison tells 0.0 from -0.0.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every label field of two readings of the same header, slot by slot.
std::string CompareLabelsExactly(const THeadRec* a, const THeadRec* b) {
  const TOrgREData& oa = a->OrgRE;
  const TOrgREData& ob = b->OrgRE;
  if (oa.acdim != ob.acdim || oa.stknow != ob.stknow || oa.NEltrd != ob.NEltrd || oa.acdmkn != ob.acdmkn ||
      !(oa.CoeffName == ob.CoeffName))
    return Diff(a, "label details");
  for (int s = 1; s <= 7; ++s) {
    if (!(oa.StName[s] == ob.StName[s]) || oa.RDelst[s] != ob.RDelst[s] || !(oa.eltnam[s] == ob.eltnam[s]) ||
        oa.elno[s] != ob.elno[s])
      return Diff(a, "label details of dimension " + std::to_string(s));
    if (!(a->SetNames[s] == b->SetNames[s])) return Diff(a, "set name of slot " + std::to_string(s));
    const TPStrVec ea = a->SetElements[s];
    const TPStrVec eb = b->SetElements[s];
    if ((ea == nullptr) != (eb == nullptr)) return Diff(a, "element names present in one only, slot " + std::to_string(s));
    // Presence already agrees, so a null here means that both are null.
    if (ea == nullptr) continue;
    if (PStrVecHigh(ea) != PStrVecHigh(eb)) return Diff(a, "element count of slot " + std::to_string(s));
    for (std::int32_t e = 1; e <= PStrVecHigh(ea); ++e)
      if (PStrVecAt(ea, e) != PStrVecAt(eb, e)) return Diff(a, "element " + std::to_string(e) + " of slot " + std::to_string(s));
  }
  return {};
}

// Here a is the header that was written and b what came back. The two may differ legitimately, so
// b is held against what writing a should yield, not against a field by field.
std::string CompareLabels(const THeadRec* a, const THeadRec* b) {
  std::string scratch;
  const bool labelled = ValidREDetails(a, scratch);
  const TOrgREData& oa = a->OrgRE;
  const TOrgREData& ob = b->OrgRE;
  if (!labelled) {
    // Written without labels: it comes back with the unlabelled state.
    for (int s = 1; s <= 7; ++s) {
      if (b->SetElements[s] != nullptr) return Diff(a, "element names on an unlabelled array");
      if (!b->SetNames[s].empty()) return Diff(a, "set name on an unlabelled array");
    }
    return {};
  }
  if (ob.acdim != oa.acdim) return Diff(a, "acdim");
  if (!(ob.CoeffName == oa.CoeffName)) return Diff(a, "coefficient name");
  if (ob.NEltrd != oa.NEltrd) return Diff(a, "NEltrd");
  for (int i = 1; i <= oa.acdim; ++i) {
    // Two numberings meet here: RDelst and elno go by dimension i, while set names, elements and
    // sizes go by the slot s that DimSlot gives for it.
    const int s = DimSlot(i);
    if (ob.RDelst[i] != oa.RDelst[i]) return Diff(a, "kind of dimension " + std::to_string(i));
    if (ob.elno[i] != oa.elno[i]) return Diff(a, "elno of dimension " + std::to_string(i));
    std::string want = a->SetNames[s].str();
    // A 'k' dimension without a set name is expected back with the generated name for its size,
    // cut to 12 characters.
    if (oa.RDelst[i] == 'k' && want.empty()) want = UnkSetName(a->OrigDims[s]).substr(0, 12);
    if (b->SetNames[s].view() != want) return Diff(a, "set name of dimension " + std::to_string(i));
    if (oa.RDelst[i] == 'k' || oa.RDelst[i] == 'e') {
      // An 'e' dimension carries a single element name whatever its size; a 'k' dimension has one
      // for each position.
      const std::int32_t n = oa.RDelst[i] == 'e' ? 1 : a->OrigDims[s];
      for (std::int32_t e = 1; e <= n; ++e) {
        if (PStrVecAt(a->SetElements[s], e) != PStrVecAt(b->SetElements[s], e))
          return Diff(a, "element " + std::to_string(e) + " of dimension " + std::to_string(i));
      }
    } else if (b->SetElements[s] != nullptr) {
      return Diff(a, "element names on a dimension without them");
    }
  }
  // The second bound keeps the index within the seven slots even when NEltrd is larger.
  for (int j = 1; j <= oa.NEltrd && j <= 7; ++j)
    if (!(ob.eltnam[j] == oa.eltnam[j])) return Diff(a, "eltnam");
  return {};
}

// Exact: a and b are two readings of the same bytes, so every field read
// must agree; otherwise b is what came back after writing a.
std::string CompareHeader(const THeadRec* a, const THeadRec* b, bool Exact) {
  if (!(a->HeadName == b->HeadName)) return Diff(a, "name differs: " + b->HeadName.str());
  // Types must agree before the switch below, which takes the kind from a alone and reads the same
  // fields of b.
  if (!(a->HeadType == b->HeadType)) return Diff(a, "type differs: " + b->HeadType.str());
  if (!(a->HeadDesc == b->HeadDesc)) return Diff(a, "description differs");
  if (Exact && (!(a->OrigType == b->OrigType) || !(a->Storage == b->Storage)))
    return Diff(a, "type as read or storage differs");
  switch (HeadKind(a->HeadType)) {
    case THeadKind::Strings:
      if (a->NStrings != b->NStrings || a->LenString != b->LenString) return Diff(a, "string counts");
      for (std::int32_t i = 1; i <= a->NStrings; ++i)
        if (PStrVecAt(a->HeadStrings, i) != PStrVecAt(b->HeadStrings, i)) return Diff(a, "string " + std::to_string(i));
      break;
    case THeadKind::Integers:
      if (a->NRows != b->NRows || a->NCols != b->NCols) return Diff(a, "matrix shape");
      if ((a->HeadIntArr == nullptr) != (b->HeadIntArr == nullptr)) return Diff(a, "matrix presence");
      // Presence was compared just above, so testing a also covers b. Rows and columns count from
      // 1.
      if (a->HeadIntArr)
        for (std::int32_t r = 1; r <= a->NRows; ++r)
          for (std::int32_t c = 1; c <= a->NCols; ++c)
            if (a->HeadIntArr[r][c] != b->HeadIntArr[r][c]) return Diff(a, "matrix value");
      break;
    case THeadKind::RealLabelled: {
      // A header whose labels fail ValidREDetails is written as "RL", which
      // carries no count of dimensions: reading derives it from the sizes.
      // (A count read from a label record may say less than the sizes do.)
      std::int32_t ndim = a->OrigNDim;
      std::string scratch;
      if (!Exact && !ValidREDetails(a, scratch) && !FindNDim(a->OrigDims, ndim, scratch)) ndim = a->OrigNDim;
      if (b->OrigNDim != ndim) return Diff(a, "number of dimensions");
      for (int s = 1; s <= 7; ++s)
        if (a->OrigDims[s] != b->OrigDims[s]) return Diff(a, "size of slot " + std::to_string(s));
      const float* va = Mat7Data(a->HeadMat);
      const float* vb = Mat7Data(b->HeadMat);
      const std::int64_t n = Mat7ElmCount(a->OrigDims);
      // With no elements the data pointers are not looked at, so either may be null.
      if (n > 0) {
        if (!va || !vb) return Diff(a, "values missing");
        for (std::int64_t i = 0; i < n; ++i)
          if (!SameReal(va[i], vb[i], Exact)) return Diff(a, "value " + std::to_string(i + 1));
      }
      return Exact ? CompareLabelsExactly(a, b) : CompareLabels(a, b);
    }
    case THeadKind::RealPlain:
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      // Reaching one of these kinds is itself reported as a difference, even when a and b agree.
      return Diff(a, "unexpected type in a file object that was read");
  }
  return {};
}

}  // namespace

namespace {

using Record = std::vector<std::uint8_t>;

std::int64_t LoadLE(const std::uint8_t* p, int n) {
  std::int64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The old framing's marker bytes for a value (little-endian V*4+NExtra, cut
// to NExtra+1 bytes).
Record OldMarker(std::int64_t V) {
  // The extra-byte count takes the low two bits, so the value is shifted by two. 63 gives 252 and
  // fits one byte; 100 gives 400, too big for one, so n becomes 2 and the code 401, stored as 0x91
  // 0x01.
  int n = 1;
  while (n < 4 && V * 4 + (n - 1) >= (std::int64_t{1} << (8 * n))) ++n;
  const std::int64_t code = V * 4 + (n - 1);
  Record m(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
  return m;
}

// The records of an input after its flag byte; false when they do not parse.
bool ParseRecords(const std::uint8_t* P, std::size_t N, bool Old, std::vector<Record>& Out) {
  // An empty input parses to no records, which the caller has to check for. On failure Out may
  // already hold the records before the fault.
  std::size_t i = 0;
  while (i < N) {
    std::int64_t len = 0;
    std::size_t lead = 4;
    if (Old) {
      // The low two bits of the first byte say how many more follow: 0x91 0x01 has 1 there, so two
      // bytes are loaded, and 401 >> 2 gives back 100.
      lead = static_cast<std::size_t>(P[i] & 3) + 1;
      if (i + lead > N) return false;
      len = LoadLE(P + i, static_cast<int>(lead)) >> 2;
    } else {
      if (i + 4 > N) return false;
      len = LoadLE(P + i, 4);
      if (len >= (std::int64_t{1} << 31)) return false;
    }
    // The old trailing marker encodes the length plus the size of the lead, so it can be the
    // longer one: 63 bytes have a one-byte lead, but their trailer encodes 64 and takes two. Only
    // the room for it is checked, not its contents.
    const std::size_t trail = Old ? OldMarker(len + static_cast<std::int64_t>(lead)).size() : 4;
    if (len < 0 || i + lead + static_cast<std::size_t>(len) + trail > N) return false;
    // Markers are dropped here; AppendFramed works them out again from the length the record has
    // by then.
    Out.emplace_back(P + i + lead, P + i + lead + len);
    i += lead + static_cast<std::size_t>(len) + trail;
  }
  return true;
}

void AppendFramed(Record& Out, const Record& R, bool Old) {
  const auto len = static_cast<std::int64_t>(R.size());
  if (Old) {
    const Record lead = OldMarker(len);
    Record trail = OldMarker(len + static_cast<std::int64_t>(lead.size()));
    Out.insert(Out.end(), lead.begin(), lead.end());
    Out.insert(Out.end(), R.begin(), R.end());
    // The trailer goes out in reverse, which puts the byte with the count bits last: 99 bytes have
    // the lead 0x8D 0x01 and, for 99 + 2 = 101, the trailer 0x01 0x95.
    Out.insert(Out.end(), trail.rbegin(), trail.rend());
  } else {
    std::uint8_t m[4];
    for (int i = 0; i < 4; ++i) m[i] = static_cast<std::uint8_t>(len >> (8 * i));
    Out.insert(Out.end(), m, m + 4);
    Out.insert(Out.end(), R.begin(), R.end());
    Out.insert(Out.end(), m, m + 4);
  }
}

}  // namespace

}  // namespace fuzzutil

// Supplied by libFuzzer's runtime, so a program using this file has to link with it.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* Data, std::size_t Size, std::size_t MaxSize);

namespace fuzzutil {

// Changes Data in place and returns the new size, at most MaxSize. Input that does not parse into
// records gets libFuzzer's ordinary mutation instead. The same Seed makes the same choices here.
std::size_t MutateRecords(std::uint8_t* Data, std::size_t Size, std::size_t MaxSize, unsigned Seed) {
  std::vector<Record> recs;
  if (Size < 2 || !ParseRecords(Data + 1, Size - 1, (Data[0] & 1) != 0, recs) || recs.empty())
    return LLVMFuzzerMutate(Data, Size, MaxSize);
  std::uint32_t r = Seed * 2654435761u + 1;
  auto next = [&r](std::uint32_t n) {
    r = r * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short cycles, so they are dropped. n must not
    // be 0; the callers check for empty lists and short records first.
    return (r >> 8) % n;
  };
  std::uint8_t flags = Data[0];
  Record& pick = recs[next(static_cast<std::uint32_t>(recs.size()))];
  switch (next(6)) {
    case 0:
    case 1: {  // the bytes of one record, by libFuzzer's own mutations
      const std::size_t room = MaxSize > Size ? MaxSize - Size : 0;
      const std::size_t old = pick.size();
      // Room to grow, at most 64 bytes: a 10-byte record with 20 to spare is offered as 10 bytes
      // in a buffer of 30. An empty record gets one zero byte, so there is something to mutate.
      pick.resize(old + std::min<std::size_t>(room, 64));
      if (old == 0) pick.push_back(0);
      pick.resize(LLVMFuzzerMutate(pick.data(), old == 0 ? 1 : old, pick.size()));
      break;
    }
    case 2: {  // a 4-byte field (after the 4-byte lead of structured records) set to a size that matters
      static const std::int32_t values[] = {0, 1, 2, -1, 7, 16384, 65536, 67108862, 67108863, 268435455, INT32_MAX};
      if (pick.size() >= 4) {
        // Only whole fields on a 4-byte boundary are chosen: a 10-byte record offers offsets 0 and
        // 4, never 8.
        const std::size_t at = 4 * next(static_cast<std::uint32_t>(pick.size() / 4));
        const std::int32_t v = values[next(sizeof values / sizeof values[0])];
        for (int i = 0; i < 4; ++i) pick[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
      }
      break;
    }
    case 3: {  // a record repeated
      const std::size_t at = next(static_cast<std::uint32_t>(recs.size()));
      // pick refers into recs, and the insertion may move its elements, so the record is copied
      // first.
      Record copy = pick;
      recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
      break;
    }
    case 4:  // a record removed
      // The last record stays, so the result never shrinks to the flag byte alone.
      if (recs.size() > 1)
        recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(next(static_cast<std::uint32_t>(recs.size()))));
      break;
    default:  // the flags: framing, sorting, skipping bad headers
      // One of bits 0 to 2 is flipped. When it is bit 0, the records are also written in the other
      // framing below, so the input still parses.
      flags = static_cast<std::uint8_t>(flags ^ (1u << next(3)));
      break;
  }
  Record out{flags};
  for (const Record& rec : recs) AppendFramed(out, rec, (flags & 1) != 0);
  // Growth and new markers can exceed the limit. Data has not been touched yet, so the original
  // input goes to the ordinary mutation.
  if (out.size() > MaxSize) return LLVMFuzzerMutate(Data, Size, MaxSize);
  std::memcpy(Data, out.data(), out.size());
  return out.size();
}

namespace {

// Pairs the headers in order, passing over empty slots on both sides and "XXFF" headers on the
// written side: A, XXFF, B against A, B compares A with A and B with B.
std::string CompareFiles(const THarFile* Written, const THarFile* Read, bool Exact) {
  const std::string after = Exact ? " in the second reading" : " after the round trip";
  std::int32_t j = 1;
  for (std::int32_t i = 1; i <= Written->NHeaders; ++i) {
    const THeadRec* a = Written->Headers[i];
    if (a == nullptr || a->HeadName == "XXFF") continue;
    while (j <= Read->NHeaders && Read->Headers[j] == nullptr) ++j;
    if (j > Read->NHeaders) return "header " + a->HeadName.str() + " missing" + after;
    std::string d = CompareHeader(a, Read->Headers[j], Exact);
    if (!d.empty()) return d;
    ++j;
  }
  while (j <= Read->NHeaders && Read->Headers[j] == nullptr) ++j;
  // A header left without a partner is a difference too; without this test, additions at the end
  // would go unnoticed.
  if (j <= Read->NHeaders) return "extra header " + Read->Headers[j]->HeadName.str() + after;
  return {};
}

}  // namespace

// The order of arguments matters: the object that was written comes first, because its labels
// decide what is expected of the other.
std::string CompareAfterRoundTrip(const THarFile* Written, const THarFile* Read) {
  return CompareFiles(Written, Read, false);
}

std::string CompareReadings(const THarFile* A, const THarFile* B) { return CompareFiles(A, B, true); }

}  // namespace fuzzutil
