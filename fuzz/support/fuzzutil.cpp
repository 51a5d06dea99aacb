#include "support/fuzzutil.h"

#include <unistd.h>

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
  std::error_code ec;
  for (const std::string& n : ScratchNames()) std::filesystem::remove_all(n, ec);
}

}  // namespace

void InitOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  std::atexit(RemoveScratch);
  const std::string settings = ScratchPath("settings");
  SetSettingsDirOverride(settings);
  StartModules();  // reads the settings, creating their directory
  std::error_code ec;
  std::filesystem::remove_all(settings, ec);
}

RemovedAfterRun::~RemovedAfterRun() { ::unlink(path_.c_str()); }

namespace {

const std::string& ScratchBase() {
  static const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return base;
}

std::string ScratchPrefix(int Pid) { return "harfuzz-" + std::to_string(Pid) + "-"; }

}  // namespace

std::string ScratchPath(const std::string& name) {
  std::string path = ScratchBase() + "/" + ScratchPrefix(getpid()) + name;
  ScratchNames().push_back(path);
  return path;
}

void RemoveScratchOf(int Pid) {
  const std::string prefix = ScratchPrefix(Pid);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchBase(), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove_all(e.path(), ec);
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

namespace {

bool HeadWithinBudget(const THeadRec& H) {
  const std::string_view t = H.HeadType.view();
  if (t == "1C") return H.NStrings <= BudgetStrings;
  if (t == "2I" || t == "2R") return std::int64_t{H.NRows} * H.NCols <= BudgetElements && H.NRows <= BudgetElements;
  // A real array: its values and the pointer slots of every level of its tree.
  if (Mat7ElmCount(H.OrigDims) > BudgetElements) return false;
  std::int64_t slots = 1;
  std::int64_t allSlots = 0;
  for (int n = 1; n <= 6; ++n) {
    slots *= H.OrigDims[n] > 0 ? H.OrigDims[n] : 0;
    allSlots += slots;
    if (allSlots > BudgetElements) return false;
  }
  return true;
}

}  // namespace

bool WithinBudget(const std::string& Path) {
  TLaheyFile F;
  TFileFlavour flavour = 0;
  std::string err;
  if (!OpenLaheyFile(F, Path, flavour, err)) return true;  // the read fails at once
  bool within = true;
  while (within && !F.Eof()) {
    THeadRec* h = nullptr;
    if (!NewHeadRec(h, err)) break;
    bool found = false;
    bool bad = false;
    const bool ok = GetHeaderRecord(F, found, bad, flavour, true, err, h);
    if (ok && found) within = HeadWithinBudget(*h);
    FreeHead(h, err);
    if (!ok || !found) break;
  }
  F.Close();
  return within;
}

namespace {

std::string Diff(const THeadRec* h, const std::string& what) { return "header " + h->HeadName.str() + ": " + what; }

bool SameReal(float a, float b) {
  if (a == 0.0f && b == 0.0f) return true;  // sparse storage does not keep the sign of a zero
  return std::memcmp(&a, &b, sizeof a) == 0;
}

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
    const int s = 8 - i;
    if (ob.RDelst[i] != oa.RDelst[i]) return Diff(a, "kind of dimension " + std::to_string(i));
    if (ob.elno[i] != oa.elno[i]) return Diff(a, "elno of dimension " + std::to_string(i));
    std::string want = a->SetNames[s].str();
    if (oa.RDelst[i] == 'k' && want.empty()) want = UnkSetName(a->OrigDims[s]).substr(0, 12);
    if (b->SetNames[s].view() != want) return Diff(a, "set name of dimension " + std::to_string(i));
    if (oa.RDelst[i] == 'k' || oa.RDelst[i] == 'e') {
      const std::int32_t n = oa.RDelst[i] == 'e' ? 1 : a->OrigDims[s];
      for (std::int32_t e = 1; e <= n; ++e) {
        if (PStrVecAt(a->SetElements[s], e) != PStrVecAt(b->SetElements[s], e))
          return Diff(a, "element " + std::to_string(e) + " of dimension " + std::to_string(i));
      }
    } else if (b->SetElements[s] != nullptr) {
      return Diff(a, "element names on a dimension without them");
    }
  }
  for (int j = 1; j <= oa.NEltrd && j <= 7; ++j)
    if (!(ob.eltnam[j] == oa.eltnam[j])) return Diff(a, "eltnam");
  return {};
}

std::string CompareHeader(const THeadRec* a, const THeadRec* b) {
  if (!(a->HeadName == b->HeadName)) return Diff(a, "name differs: " + b->HeadName.str());
  if (!(a->HeadType == b->HeadType)) return Diff(a, "type differs: " + b->HeadType.str());
  if (!(a->HeadDesc == b->HeadDesc)) return Diff(a, "description differs");
  const std::string_view t = a->HeadType.view();
  if (t == "1C") {
    if (a->NStrings != b->NStrings || a->LenString != b->LenString) return Diff(a, "string counts");
    for (std::int32_t i = 1; i <= a->NStrings; ++i)
      if (PStrVecAt(a->HeadStrings, i) != PStrVecAt(b->HeadStrings, i)) return Diff(a, "string " + std::to_string(i));
  } else if (t == "2I") {
    if (a->NRows != b->NRows || a->NCols != b->NCols) return Diff(a, "matrix shape");
    if ((a->HeadIntArr == nullptr) != (b->HeadIntArr == nullptr)) return Diff(a, "matrix presence");
    if (a->HeadIntArr)
      for (std::int32_t r = 1; r <= a->NRows; ++r)
        for (std::int32_t c = 1; c <= a->NCols; ++c)
          if (a->HeadIntArr[r][c] != b->HeadIntArr[r][c]) return Diff(a, "matrix value");
  } else if (t == "RE") {
    // A header whose labels fail ValidREDetails is written as "RL", which
    // carries no count of dimensions: reading derives it from the sizes.
    // (A count read from a label record may say less than the sizes do.)
    std::int32_t ndim = a->OrigNDim;
    std::string scratch;
    if (!ValidREDetails(a, scratch) && !FindNDim(a->OrigDims, ndim, scratch)) ndim = a->OrigNDim;
    if (b->OrigNDim != ndim) return Diff(a, "number of dimensions");
    for (int s = 1; s <= 7; ++s)
      if (a->OrigDims[s] != b->OrigDims[s]) return Diff(a, "size of slot " + std::to_string(s));
    const float* va = Mat7Data(a->HeadMat);
    const float* vb = Mat7Data(b->HeadMat);
    const std::int64_t n = Mat7ElmCount(a->OrigDims);
    if (n > 0) {
      if (!va || !vb) return Diff(a, "values missing");
      for (std::int64_t i = 0; i < n; ++i)
        if (!SameReal(va[i], vb[i])) return Diff(a, "value " + std::to_string(i + 1));
    }
    return CompareLabels(a, b);
  } else {
    return Diff(a, "unexpected type in a file object that was read");
  }
  return {};
}

}  // namespace

std::string CompareAfterRoundTrip(const THarFile* Written, const THarFile* Read) {
  std::int32_t j = 1;
  for (std::int32_t i = 1; i <= Written->NHeaders; ++i) {
    const THeadRec* a = Written->Headers[i];
    if (a == nullptr || a->HeadName == "XXFF") continue;
    while (j <= Read->NHeaders && Read->Headers[j] == nullptr) ++j;
    if (j > Read->NHeaders) return "header " + a->HeadName.str() + " missing after the round trip";
    std::string d = CompareHeader(a, Read->Headers[j]);
    if (!d.empty()) return d;
    ++j;
  }
  while (j <= Read->NHeaders && Read->Headers[j] == nullptr) ++j;
  if (j <= Read->NHeaders) return "extra header " + Read->Headers[j]->HeadName.str() + " after the round trip";
  return {};
}

}  // namespace fuzzutil
