// Builds a file object from the input through the creation routines
// (string headers, integer matrices, real arrays with set labels, copies of
// headers, a history, the placeholder header; sorted or not), and may then
// damage one field of one header the way a caller could. The object is then
// written and read back:
//  - into memory, in the framing and sparse threshold the input chose, then
//    in the other framing with another threshold: what was written must read
//    back the same, and a write that is refused carries a text and leaves
//    the output as it was;
//  - when the input asks, into a file in a scratch directory (a new file, one
//    that exists, one reached through a link, one with a second name, or a
//    device), next to a private directory left by a writer that is gone: the
//    file holds exactly the bytes written into memory, reads back by its
//    name whole, indexed and header by header alike, and the stale
//    directory is removed;
//  - or into that file while one call to the operating system fails, or
//    while the calls are interrupted and writes come back short: a failed
//    write reports a text and leaves the target holding its old bytes (or,
//    when only the final sync of the directory failed, the new ones) and no
//    temporary behind; interruptions and short writes change no byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "harfile/build.h"
#include "harfile/history.h"
#include "harfile/matrices.h"
#include "harfile/readfile.h"
#include "harfile/setlabels.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "recfile/syscalls.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

namespace buildfuzz {

// The input read from the front: integers in a range (from as many bytes as
// the range needs), and zeros once it is used up.
class FuzzedDataProvider {
 public:
  FuzzedDataProvider(const std::uint8_t* Data, std::size_t Size) : p_(Data), n_(Size) {}
  template <class T>
  T ConsumeIntegralInRange(T Lo, T Hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(Hi) - static_cast<std::uint64_t>(Lo);
    std::uint64_t v = 0;
    for (std::uint64_t seen = 0; seen < span && n_ > 0; seen = (seen << 8) | 0xFF) {
      v = (v << 8) | *p_++;
      --n_;
    }
    return static_cast<T>(static_cast<std::uint64_t>(Lo) + (span == UINT64_MAX ? v : v % (span + 1)));
  }
  template <class T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }
  bool ConsumeBool() { return (ConsumeIntegral<std::uint8_t>() & 1) != 0; }
  std::size_t remaining_bytes() const { return n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

[[noreturn]] void Stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

// ---- building ----------------------------------------------------------------

// Names: mostly distinct legal names, sometimes four characters from an
// alphabet that makes illegal, reserved ("XX") and repeated names.
std::string HeaderName(FuzzedDataProvider& In, int Index) {
  if (In.ConsumeIntegralInRange(0, 7) != 0) {
    char n[8];
    std::snprintf(n, sizeof n, "H%03d", Index % 1000);
    return n;
  }
  static constexpr char Alphabet[] = "AX0 a_#\x01";
  std::string n;
  for (int i = 0; i < 4; ++i) n += Alphabet[In.ConsumeIntegralInRange<std::size_t>(0, sizeof Alphabet - 2)];
  return n;
}

// A text of up to Max characters without trailing blanks (as a reader
// gives strings back).
std::string Text(FuzzedDataProvider& In, std::size_t Max) {
  static constexpr char Chars[] = "abcXYZ019 -_.";
  std::string s(In.ConsumeIntegralInRange<std::size_t>(0, Max), ' ');
  for (char& c : s) c = Chars[In.ConsumeIntegralInRange<std::size_t>(0, sizeof Chars - 2)];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A name of a set, an element or a coefficient, of the characters a reader
// keeps in names.
std::string Label(FuzzedDataProvider& In, std::size_t Max) {
  static constexpr char Chars[] = "abcXYZ019_@";
  std::string s(In.ConsumeIntegralInRange<std::size_t>(0, Max), ' ');
  for (char& c : s) c = Chars[In.ConsumeIntegralInRange<std::size_t>(0, sizeof Chars - 2)];
  return s;
}

// Values from a small generator seeded by the input, so that large arrays
// cost few input bytes. None has the exponent of an infinity or NaN, which a
// reader replaces.
struct Values {
  std::uint32_t State;
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
  float Value(std::uint8_t Density) {
    const std::uint32_t r = Next();
    if ((r & 0xFF) >= Density) return (r & 0x100) ? -0.0f : 0.0f;
    static constexpr float Special[] = {1.0f, -2.5f, 1e-40f, 3.4e38f, 424242.0f, 1e-3f};
    if ((r & 0x600) == 0) return Special[(r >> 11) % 6];
    return static_cast<float>(static_cast<std::int32_t>(r >> 9) - (1 << 13)) / 64.0f;
  }
};

bool MakeStrings(FuzzedDataProvider& In, THeadRec*& H, const std::string& Name, bool Large, std::string& Err) {
  const std::int32_t len = In.ConsumeIntegralInRange(1, 80);
  const std::int32_t n = Large ? In.ConsumeIntegralInRange(900, 1200) : In.ConsumeIntegralInRange(0, 12);
  TPStrVec v = nullptr;
  if (n > 0 && !AllocPStrVec(v, n, Err)) return false;
  for (std::int32_t i = 1; i <= n; ++i) {
    std::string s = Large ? std::string(static_cast<std::size_t>(len), 'a' + i % 26) : Text(In, 80);
    s.resize(std::min<std::size_t>(s.size(), static_cast<std::size_t>(len)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    SetPStr(v[i], s, Err);
  }
  // Sometimes a count the vector does not hold, or a negative one: refused,
  // and the vector released all the same (a leak would show at exit).
  std::int32_t given = n;
  switch (In.ConsumeIntegralInRange(0, 15)) {
    case 0: given = -1; break;
    case 1: given = n + 1; break;
    default: break;
  }
  const bool made = Create1C(H, Name, Text(In, 70), v, given, len, Err);
  if (v != nullptr) Stop("Create1C kept no hold of the strings", Err);
  if (made != (given == n)) Stop(made ? "Create1C took a count the vector does not hold" : "Create1C refused", Err);
  return made;
}

bool MakeMatrix(FuzzedDataProvider& In, THeadRec*& H, const std::string& Name, bool Large, Values& Gen,
                std::string& Err) {
  const std::int32_t rows = Large ? In.ConsumeIntegralInRange(90, 140) : In.ConsumeIntegralInRange(0, 9);
  const std::int32_t cols = Large ? In.ConsumeIntegralInRange(90, 140) : In.ConsumeIntegralInRange(0, 9);
  if (!Create2I(H, Name, Text(In, 70), rows, cols, Err)) return false;
  for (std::int32_t r = 1; r <= rows; ++r)
    for (std::int32_t c = 1; c <= cols; ++c) H->HeadIntArr[r][c] = static_cast<std::int32_t>(Gen.Next()) - (1 << 23);
  return true;
}

TPStrVec ElementNames(FuzzedDataProvider& In, std::int32_t N, std::string& Err) {
  TPStrVec v = nullptr;
  if (N < 1 || !AllocPStrVec(v, N, Err)) return nullptr;
  const std::string stem = Label(In, 6);
  for (std::int32_t e = 1; e <= N; ++e) SetPStr(v[e], stem + std::to_string(e), Err);
  return v;
}

// A real array of up to seven dimensions; each dimension labelled with a set
// of element names (sometimes the vector of an earlier dimension of the
// same size), by a single element, by a set name only, or not at all.
bool MakeReal(FuzzedDataProvider& In, THeadRec*& H, const std::string& Name, bool Large, Values& Gen,
              std::string& Err) {
  const std::int32_t ndim = In.ConsumeIntegralInRange(0, 7);
  TInt7 dims{0, 1, 1, 1, 1, 1, 1, 1};
  std::int64_t count = 1;
  const std::int64_t cap = Large ? 30000 : 600;
  for (std::int32_t i = 1; i <= ndim; ++i) {
    std::int32_t d = In.ConsumeIntegralInRange(0, Large && i == 1 ? 20000 : 12);
    if (count * std::max(d, 1) > cap) d = 1;
    count *= std::max(d, 1);
    dims[static_cast<std::size_t>(DimSlot(i))] = d;
  }
  if (!CreateUnLabelledRE(H, Name, Text(In, 70), ndim, dims, true, Err)) return false;
  const std::uint8_t density = In.ConsumeIntegral<std::uint8_t>();
  if (float* v = Mat7Data(H->HeadMat))
    for (std::int64_t k = 0, n = Mat7ElmCount(dims); k < n; ++k) v[k] = Gen.Value(density);
  if (In.ConsumeBool()) SetCoeffName(H, Label(In, 12));
  H->OrgRE.stknow = In.ConsumeBool();
  for (std::int32_t i = 1; i <= ndim; ++i) {
    const std::int32_t size = dims[static_cast<std::size_t>(DimSlot(i))];
    switch (In.ConsumeIntegralInRange(0, 4)) {
      case 0:
        break;
      case 1:  // a set name of this dimension alone (one name stands for one list of elements)
        SetDimSet(H, i, std::string(1, static_cast<char>('A' + i)) + Label(In, 11), ElementNames(In, size, Err));
        break;
      case 2: {  // the names of an earlier dimension of the same size, shared
        std::int32_t j = 1;
        while (j < i && dims[static_cast<std::size_t>(DimSlot(j))] != size) ++j;
        TPStrVec shared = j < i ? H->SetElements[static_cast<std::size_t>(DimSlot(j))] : nullptr;
        if (shared != nullptr)
          SetDimSet(H, i, H->SetNames[static_cast<std::size_t>(DimSlot(j))].view(), shared);
        else
          SetDimSet(H, i, std::string(1, static_cast<char>('A' + i)) + Label(In, 11), ElementNames(In, size, Err));
        break;
      }
      case 3:
        if (size == 1 && H->OrgRE.NEltrd < 7) {
          // One element of a larger set, held as a reader holds it: the
          // element's name as the dimension's only name and as its set name.
          const std::string set = Label(In, 12);
          const std::string element = Label(In, 12);
          TPStrVec v = nullptr;
          if (!AllocPStrVec(v, 1, Err)) return false;
          SetPStr(v[1], element, Err);
          SetDimSet(H, i, set, v);
          TOrgREData& r = H->OrgRE;
          r.RDelst[static_cast<std::size_t>(i)] = 'e';
          r.elno[static_cast<std::size_t>(i)] = In.ConsumeIntegralInRange(1, 50);
          r.eltnam[static_cast<std::size_t>(++r.NEltrd)] = element;
          H->SetNames[static_cast<std::size_t>(DimSlot(i))] = element;
        }
        break;
      default:
        SetDimSet(H, i, Label(In, 12), nullptr);
        break;
    }
  }
  return true;
}

// One field of one header set the way a caller could set it: most of these
// the writers refuse before they write anything.
void Damage(FuzzedDataProvider& In, THarFile* HF) {
  const auto slots = HeaderSlots(*HF);
  if (slots.empty()) return;
  THeadRec* h = slots[In.ConsumeIntegralInRange<std::size_t>(0, slots.size() - 1)];
  if (h == nullptr) return;
  std::string err;
  switch (HeadKind(h->HeadType)) {
    case THeadKind::Strings:
      switch (In.ConsumeIntegralInRange(0, 2)) {
        case 0: h->LenString = In.ConsumeIntegralInRange(-2, 0); break;
        case 1: h->LenString = In.ConsumeBool() ? MaxRecLen : MaxHarBuf; break;
        default: h->NStrings = -1; break;
      }
      break;
    case THeadKind::Integers:
      switch (In.ConsumeIntegralInRange(0, 2)) {
        case 0: h->NRows = -1; break;
        case 1: h->NCols += 1; break;  // more than the matrix holds
        default: h->NRows = h->NCols = 1 << 15; break;
      }
      break;
    case THeadKind::RealLabelled: {
      TOrgREData& r = h->OrgRE;
      switch (In.ConsumeIntegralInRange(0, 7)) {
        case 0: r.acdim = In.ConsumeBool() ? -1 : 8; break;
        case 1: r.NEltrd = 8; break;
        case 2: r.NEltrd = r.NEltrd + 1; break;
        case 3: r.RDelst[1] = 'z'; break;
        case 4: h->HeadMat.Dims[1] += 1; break;
        case 5: FreeMat7(h->HeadMat, err); break;
        case 6: h->OrigDims[In.ConsumeIntegralInRange<std::size_t>(1, 7)] = -1; break;
        default: {
          // Labels that cannot be written: the names of a known dimension
          // taken away or cut short, or its set name given to a known
          // dimension of another size.
          const std::int32_t i = In.ConsumeIntegralInRange(1, 7);
          const auto slot = static_cast<std::size_t>(DimSlot(i));
          if (r.acdim < i || r.RDelst[static_cast<std::size_t>(i)] != 'k') break;
          switch (In.ConsumeIntegralInRange(0, 2)) {
            case 0: SetDimSet(h, i, h->SetNames[slot].view(), nullptr); r.RDelst[static_cast<std::size_t>(i)] = 'k'; break;
            case 1: {
              // Only where the dimension's names are written from its own
              // vector (no other known dimension has its set name).
              bool shared = false;
              for (std::int32_t j = 1; j <= r.acdim; ++j)
                shared = shared || (j != i && r.RDelst[static_cast<std::size_t>(j)] == 'k' &&
                                    r.StName[static_cast<std::size_t>(j)] == r.StName[static_cast<std::size_t>(i)]);
              if (!shared) SetDimSet(h, i, h->SetNames[slot].view(), ElementNames(In, h->OrigDims[slot] - 1, err));
              break;
            }
            default:
              for (std::int32_t j = 1; j <= r.acdim; ++j)
                if (r.RDelst[static_cast<std::size_t>(j)] == 'k' && h->OrigDims[static_cast<std::size_t>(DimSlot(j))] != h->OrigDims[slot])
                  r.StName[static_cast<std::size_t>(j)] = r.StName[static_cast<std::size_t>(i)];
              break;
          }
          break;
        }
      }
      break;
    }
    case THeadKind::RealPlain:
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      break;
  }
  if (In.ConsumeIntegralInRange(0, 9) == 0) h->HeadType = "ZZ";
}

// ---- the calls of the operating system ---------------------------------------

enum class Op { Open, Write, FdataSync, FSync, Rename };

// Either one call (the At-th of its kind, counted from 0) fails with Errno,
// or every other call is interrupted and writes go out Chunk bytes at a time.
struct TCallPlan {
  bool Interrupt = false;
  Op FailOp = Op::Write;
  int At = 0;
  int Errno = EIO;
  std::size_t Chunk = 0;
  int Seen[5] = {};
  bool Failed = false;
  bool Toggle = false;
  bool Renamed = false;  // the new file took the target's place
} plan;

bool Injected(Op O) {
  int& seen = plan.Seen[static_cast<int>(O)];
  if (plan.Interrupt) {
    plan.Toggle = !plan.Toggle;
    if (plan.Toggle && O != Op::Rename) {
      errno = EINTR;
      return true;
    }
    return false;
  }
  if (O != plan.FailOp || seen++ != plan.At) return false;
  plan.Failed = true;
  errno = plan.Errno;
  return true;
}

const TSysCalls planned = {
    [](const char* Path, int Flags, mode_t Mode) { return Injected(Op::Open) ? -1 : RealSysCalls().Open(Path, Flags, Mode); },
    [](int Fd, const void* Buf, std::size_t Count) -> ssize_t {
      if (Injected(Op::Write)) return -1;
      if (plan.Interrupt && plan.Chunk > 0 && Count > plan.Chunk) Count = plan.Chunk;
      return RealSysCalls().Write(Fd, Buf, Count);
    },
    [](int Fd) { return Injected(Op::FdataSync) ? -1 : RealSysCalls().FdataSync(Fd); },
    [](int Fd) { return Injected(Op::FSync) ? -1 : RealSysCalls().FSync(Fd); },
    [](const char* From, const char* To) {
      if (Injected(Op::Rename)) return -1;
      const int r = RealSysCalls().Rename(From, To);
      plan.Renamed = plan.Renamed || r == 0;
      return r;
    },
    // A gathered write fails and is cut like a plain one: in the interrupting
    // mode only the start of its first run goes out.
    [](int Fd, const iovec* Iov, int Count) -> ssize_t {
      if (Injected(Op::Write)) return -1;
      if (plan.Interrupt && plan.Chunk > 0 && Count > 0)
        return RealSysCalls().Write(Fd, Iov[0].iov_base, std::min(Iov[0].iov_len, plan.Chunk));
      return RealSysCalls().Writev(Fd, Iov, Count);
    },
};

// ---- files ---------------------------------------------------------------------

std::vector<std::byte> FileBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::byte> b(c.size());
  if (!c.empty()) std::memcpy(b.data(), c.data(), c.size());
  return b;
}

void PutFile(const std::string& Path, std::string_view Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// The names in Dir but those given.
std::vector<std::string> Others(const std::string& Dir, std::initializer_list<std::string_view> Known) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Dir, ec)) {
    const std::string n = e.path().filename().string();
    if (std::find(Known.begin(), Known.end(), n) == Known.end()) left.push_back(n);
  }
  return left;
}

// Reads Path back by its name: whole, indexed with every header's values read
// on their own, and added to an empty object; the three must agree, and the
// whole reading must be what was written.
void ReadBackByName(const std::string& Path, const THarFile* Written, TFileFlavour Flavour) {
  std::string err;
  TFileFlavour detected = 7;
  if (!IsWhichLaheyFile(Path, detected, err) || detected != (Flavour == 0 ? 0 : 1)) Stop("framing of the file", err);
  if (!IsLaheyFile(Path, err)) Stop("IsLaheyFile refused a written file", err);
  THarFile* whole = nullptr;
  bool bad = false;
  if (!ReadHarFile(Path, whole, false, false, bad, err)) Stop("written file does not read back by name", err);
  std::string diff = fuzzutil::CompareAfterRoundTrip(Written, whole);
  if (!diff.empty()) Stop("file round trip difference", diff);

  TLaheyFile f;
  THarFile* indexed = nullptr;
  THarIndex index;
  if (!ReadHarFileIndex(f, Path, indexed, index, false, false, bad, err)) Stop("indexed reading failed", err);
  for (const THarIndexEntry& e : index)
    if (!ReadIndexedHeaderData(f, e, const_cast<THeadRec*>(e.Header), indexed->Flavour, err))
      Stop("values of an indexed header", err);
  f.Close();
  diff = fuzzutil::CompareReadings(whole, indexed);
  if (!diff.empty()) Stop("whole and indexed readings differ", diff);

  THarFile* more = nullptr;
  if (!NewHarFileObject(more, err)) Stop("new file object", err);
  if (!ReadMoreIntoHarFile(Path, more, false, false, bad, err)) Stop("reading into an object failed", err);
  diff = fuzzutil::CompareReadings(whole, more);
  if (!diff.empty()) Stop("reading into an object differs", diff);
  FreeHarData(more, err);
  FreeHarData(indexed, err);
  FreeHarData(whole, err);
}

// Files that are not header array files are told apart by name.
void CheckNotFiles(const std::string& Dir) {
  std::string err;
  if (IsLaheyFile(Dir + "/missing.har", err) || err.empty()) Stop("a missing file passed", err);
  if (IsLaheyFile(Dir, err) || err.empty()) Stop("a directory passed", err);
  PutFile(Dir + "/empty.har", "");
  TLaheyFile f;
  TFileFlavour flavour = 0;
  if (OpenLaheyFile(f, Dir + "/empty.har", flavour, err) || err.empty()) Stop("an empty file opened", err);
  THarFile* hf = nullptr;
  bool bad = false;
  if (ReadHarFile(Dir + "/empty.har", hf, false, false, bad, err) || hf != nullptr) Stop("an empty file read", err);
  std::filesystem::remove(Dir + "/empty.har");
}

// What the target is before the write, chosen by the input.
enum class Target { New, Existing, Linked, SecondName, Device };

void WriteFile(FuzzedDataProvider& In, THarFile* HF, const std::vector<std::byte>& Expected, std::int32_t Threshold) {
  static const std::string dir = [] {
    const std::string d = fuzzutil::ScratchPath("build");
    std::filesystem::create_directories(d);
    return d;
  }();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
  const std::string file = dir + "/out.har";
  const auto target = static_cast<Target>(In.ConsumeIntegralInRange(0, 4));
  const std::string_view old = "old bytes";
  if (target != Target::New) PutFile(file, old);
  std::string given = file;
  if (target == Target::Linked) {
    given = dir + "/link.har";
    std::filesystem::create_symlink("out.har", given, ec);
  } else if (target == Target::SecondName) {
    std::filesystem::create_hard_link(file, dir + "/second.har", ec);
  } else if (target == Target::Device) {
    given = "/dev/null";
  }
  // A private directory of a writer that is gone, and one of a name that is
  // not a writer's: the first goes, the second stays.
  const std::string stale = ".har-write-2147483646-aB3dE9";
  const std::string foreign = ".har-write-0-aB3dE9";
  std::filesystem::create_directory(dir + "/" + stale, ec);
  PutFile(dir + "/" + stale + "/new.har", "x");
  std::filesystem::create_directory(dir + "/" + foreign, ec);

  const int mode = In.ConsumeIntegralInRange(0, 2);  // plain, one call failing, interrupted
  plan = TCallPlan{};
  if (mode == 1) {
    plan.FailOp = static_cast<Op>(In.ConsumeIntegralInRange(0, 4));
    plan.At = In.ConsumeIntegralInRange(0, 3);
    static constexpr int Errors[] = {EIO, ENOSPC, EACCES, EDQUOT, EINVAL};
    plan.Errno = Errors[In.ConsumeIntegralInRange(0, 4)];
  } else if (mode == 2) {
    plan.Interrupt = true;
    plan.Chunk = In.ConsumeIntegralInRange<std::size_t>(0, 5000);
  }
  const bool sync = mode != 0 || In.ConsumeBool();
  std::string err;
  if (mode != 0) SetSysCalls(&planned);
  const bool ok = WriteHarFile(given, "fuzz", "DATE", HF, TWriteOptions{.Sync = sync}, Threshold, err);
  SetSysCalls(nullptr);

  const std::vector<std::byte> now = FileBytes(file);
  // What was tried, for the texts of a finding.
  const std::string what = err + " (target " + std::to_string(static_cast<int>(target)) + ", mode " +
                           std::to_string(mode) + ", call " + std::to_string(static_cast<int>(plan.FailOp)) + " #" +
                           std::to_string(plan.At) + ", errno " + std::to_string(plan.Errno) + ", " +
                           std::to_string(now.size()) + " bytes)";
  const std::vector<std::byte> before(reinterpret_cast<const std::byte*>(old.data()),
                                      reinterpret_cast<const std::byte*>(old.data() + old.size()));
  if (ok != err.empty()) Stop("success and text disagree", what);
  if (!ok && !plan.Failed) Stop("write failed with no failing call", what);
  if (target == Target::Device) {
    if (!now.empty() && now != before) Stop("a device write touched the file", what);
  } else if (ok) {
    if (now != Expected) Stop("file bytes differ from the bytes written into memory", what);
    ReadBackByName(given, HF, HF->Flavour);
  } else if (target == Target::SecondName) {
    // Written in place: what is there is not promised.
  } else if (plan.Renamed) {
    // Only the directory's entries could not be put on disk: the new file is in place.
    if (now != Expected) Stop("a failed sync of the directory left other bytes", what);
  } else if (target == Target::New ? !now.empty() : now != before) {
    Stop("a failed write changed the target", what);
  }
  const std::vector<std::string> left =
      Others(dir, {"out.har", "link.har", "second.har", std::string_view(foreign)});
  // A write that failed before the private directory was made leaves the stale one.
  if (!left.empty() && !(left.size() == 1 && left[0] == stale && (!ok || target == Target::Device ||
                                                                  target == Target::SecondName)))
    Stop("left in the directory", left[0] + " " + what);
  if (target == Target::New && ok) CheckNotFiles(dir);
}

}  // namespace buildfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace buildfuzz;
  static const bool once = [] {
    fuzzutil::InitOnce();
    std::atexit(StopModules);  // runs before the scratch files go (registered after)
    return true;
  }();
  (void)once;
  FuzzedDataProvider in(data, size);
  const bool sort = in.ConsumeBool();
  const bool fake = in.ConsumeBool();
  const bool other = in.ConsumeBool();
  std::string err;
  THarFile* hf = nullptr;
  if (!NewHarFile(hf, "fuzz", "DATE", sort, fake, err)) Stop("NewHarFile", err);
  hf->Flavour = in.ConsumeBool() ? FlavourLahey : FlavourFujitsu;
  Values gen{in.ConsumeIntegral<std::uint32_t>()};

  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const std::string name = HeaderName(in, i);
    const bool large = in.ConsumeIntegralInRange(0, 15) == 0;
    THeadRec* h = nullptr;
    bool made = false;
    err.clear();
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: made = MakeStrings(in, h, name, large, err); break;
      case 1: made = MakeMatrix(in, h, name, large, gen, err); break;
      case 2: made = MakeReal(in, h, name, large, gen, err); break;
      default:
        if (hf->NHeaders == 0) continue;  // nothing to copy
        {
          const THeadRec* src = hf->Headers[static_cast<std::size_t>(in.ConsumeIntegralInRange(1, hf->NHeaders))];
          made = CloneHeader(src, h, err);
          if (made) h->HeadName = name;
        }
        break;
    }
    if (!made) {
      if (h != nullptr || err.empty()) Stop("a refused header was kept or has no text", err);
      continue;
    }
    if (!AddHeaderNil(hf, h, err)) Stop("AddHeaderNil", err);
    // The table finds the name at the first header that has it.
    const std::string stored = hf->Headers[static_cast<std::size_t>(hf->NHeaders)]->HeadName.str();
    const std::int32_t at = FindHeader(hf, stored);
    if (at < 1 || at > hf->NHeaders || hf->Headers[static_cast<std::size_t>(at)]->HeadName.view() != stored)
      Stop("FindHeader", stored);
  }
  if (in.ConsumeBool()) {
    THeadRec* extra = nullptr;
    if (!CreateFakeHeader(extra, err) || !AddHeaderNil(hf, extra, err)) Stop("placeholder header", err);
  }
  if (in.ConsumeBool() && !CreateHistoryHeader(hf, err)) Stop("CreateHistoryHeader", err);
  if (in.ConsumeBool() && hf->XXHSHead != nullptr) hf->XXHSHead->LenString = in.ConsumeIntegralInRange(59, 61);
  if (in.ConsumeBool() && !sortheaders(hf, err)) Stop("sortheaders", err);
  if (in.ConsumeIntegralInRange(0, 3) == 0) Damage(in, hf);
  // Names beginning "XX" are written first: with them first in the table, the
  // headers come back in table order.
  MoveXXToFront(hf);
  bool others = false;
  for (const THeadRec* h : HeaderSlots(*hf)) {
    const bool xx = h->HeadName.size() >= 2 && h->HeadName[0] == 'X' && h->HeadName[1] == 'X';
    if (xx && others) Stop("MoveXXToFront left a name beginning XX behind another", h->HeadName.str());
    others = others || !xx;
  }

  // Into memory, twice: the framing and threshold chosen, then the others.
  const std::int32_t savedThreshold = SparseThreshold;
  static constexpr std::int32_t Thresholds[] = {-1, 0, 70, 100};
  std::int32_t threshold = Thresholds[in.ConsumeIntegralInRange(0, 3)];
  std::vector<std::byte> out;
  bool written = true;
  for (int round = 0; round < 2 && written; ++round) {
    if (round == 1) {
      if (!other) break;
      hf->Flavour = hf->Flavour == FlavourLahey ? FlavourFujitsu : FlavourLahey;
      threshold = threshold == 100 ? -1 : 100;
    }
    SparseThreshold = threshold;
    const std::vector<std::byte> before = out;
    err.clear();
    written = WriteHarFile(out, "fuzz", "DATE", hf, err);
    if (!written) {
      if (err.empty()) Stop("a refused write has no text", "");
      if (out != before) Stop("a refused write changed the output", err);
      break;
    }
    THarFile* back = nullptr;
    bool bad = false;
    if (!ReadHarFile(TByteSource::Memory(out, "built.har"), back, false, false, bad, err))
      Stop("written image does not read back", err);
    const std::string diff = fuzzutil::CompareAfterRoundTrip(hf, back);
    if (!diff.empty()) Stop("round trip difference", diff);
    // Once per process, the same image read by another thread (which takes a
    // record buffer of its own) reads the same.
    static bool otherThreadRead = false;
    if (!otherThreadRead) {
      otherThreadRead = true;
      std::string threadDiff;
      std::thread([&] {
        THarFile* again = nullptr;
        bool againBad = false;
        std::string againErr;
        if (!ReadHarFile(TByteSource::Memory(out, "built.har"), again, false, false, againBad, againErr))
          threadDiff = "no reading: " + againErr;
        else
          threadDiff = fuzzutil::CompareReadings(back, again);
        FreeHarData(again, againErr);
      }).join();
      if (!threadDiff.empty()) Stop("a reading on another thread differs", threadDiff);
    }
    FreeHarData(back, err);
  }
  SparseThreshold = savedThreshold;
  if (written && in.ConsumeBool()) WriteFile(in, hf, out, threshold);
  FreeHarData(hf, err);
  return 0;
}
