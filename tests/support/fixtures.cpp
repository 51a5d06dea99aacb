/*
 * Wraps the library's module, file, header and string vector calls for tests, turning a reported
 * failure into a gtest failure that shows the library's error text where there is one.
 * OpenAndReadHeader opens a file and leaves the reading to ReadNextHeader. Headers that were found
 * and string vectors are handed over unreleased, so the caller has to free them.
 */
#include "support/fixtures.h"

#include "harfile/headerrec.h"

using namespace korvast::har;

namespace testutil {

void StartTestModules(Modules M) {
  if (M == Modules::All) return StartModules();
  if (M >= Modules::Memory) MemoryModuleStart();
  if (M >= Modules::Records) RecFileModuleStart();
}

// Stops in the reverse order of StartTestModules, so the record module goes before the memory
// module started ahead of it.
void StopTestModules(Modules M) {
  if (M == Modules::All) return StopModules();
  if (M >= Modules::Records) RecFileModuleStop();
  if (M >= Modules::Memory) MemoryModuleStop();
}

void MakeFile(const std::string& Path, TFileFlavour Flavour, const std::function<void(TLaheyFile&)>& Body) {
  TLaheyFile F;
  std::string err;
  // A failed ASSERT leaves only MakeFile: Body is not run, but the calling test carries on.
  ASSERT_TRUE(CreateLaheyFile(F, Path, Flavour, err)) << err;
  Body(F);
  ASSERT_TRUE(F.CloseChecked());
}

THeadRec* ReadNextHeader(TLaheyFile& F, TFileFlavour Flavour) {
  std::string err;
  THeadRec* H = nullptr;
  EXPECT_TRUE(NewHeadRec(H, err)) << err;
  bool Found = false, BadSeen = false;
  EXPECT_TRUE(GetHeaderRecord(F, Found, BadSeen, Flavour, false, err, H)) << err;
  if (!Found) FreeHead(H, err);
  return H;
}

THeadRec* OpenAndReadHeader(const std::string& Path, TLaheyFile& F, TFileFlavour& Flavour) {
  std::string err;
  EXPECT_TRUE(OpenLaheyFile(F, Path, Flavour, err)) << err;
  return ReadNextHeader(F, Flavour);
}

TPStrVec MakePStrVec(const std::vector<std::string>& S) {
  TPStrVec V = nullptr;
  std::string err;
  EXPECT_TRUE(AllocPStrVec(V, static_cast<std::int32_t>(S.size()), err)) << err;
  // Slots count from 1, so S[0] goes into V[1].
  for (std::size_t i = 0; i < S.size(); ++i) SetPStr(V[i + 1], S[i], err);
  return V;
}

std::vector<std::string> PStrVecStrings(TPStrVec V, std::int32_t N) {
  std::vector<std::string> out;
  for (std::int32_t i = 1; i <= N; ++i) out.push_back(PStrVecAt(V, i));
  return out;
}

std::vector<std::string> PStrVecStrings(TPStrVec V) { return PStrVecStrings(V, PStrVecHigh(V)); }

// Fills from index 7 downwards: {10, 20} gives d[7] = 10, d[6] = 20 and 1 in the rest. Pass at
// most seven sizes, as an eighth would go to index 0.
TInt7 HeaderDims(const std::vector<std::int32_t>& FileOrder) {
  TInt7 d{};
  for (int s = 1; s <= 7; ++s) d[s] = 1;
  int k = 1;
  for (std::int32_t v : FileOrder) d[static_cast<std::size_t>(8 - k++)] = v;
  return d;
}

}  // namespace testutil
