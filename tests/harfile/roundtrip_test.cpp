// Every interoperability file read, written back in both framings and with
// both sparse thresholds, and read again: the same headers and values. And
// the exact bytes of the copy that the test driver writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::All));

struct FileGuard {
  THarFile* HF = nullptr;
  ~FileGuard() { FreeHarData(HF, ScratchErrMsg); }
};

void Read(const std::string& Path, FileGuard& G) {
  bool bad = false;
  std::string err;
  ASSERT_TRUE(ReadHarFile(Path, G.HF, false, false, bad, err)) << Path << ": " << err;
  ASSERT_FALSE(bad);
}

void ExpectStrings(const THeadRec& A, const THeadRec& B) {
  ASSERT_EQ(A.NStrings, B.NStrings);
  EXPECT_EQ(A.LenString, B.LenString);
  for (std::int32_t i = 1; i <= A.NStrings; ++i)
    EXPECT_EQ(PStrVecAt(A.HeadStrings, i), PStrVecAt(B.HeadStrings, i)) << i;
}

// What reading gives back must match what was read before writing. Two
// things change by design: a real array read unlabelled comes back with its
// set names known (unnamed sets are written as "Unk" plus the size and read
// back empty), and one read from "2R" comes back as an ordinary real array.
void ExpectSameHeader(const THeadRec& A, const THeadRec& B) {
  SCOPED_TRACE(A.HeadName.str());
  EXPECT_EQ(A.HeadName.str(), B.HeadName.str());
  EXPECT_EQ(A.HeadDesc.str(), B.HeadDesc.str());
  ASSERT_EQ(A.HeadType.str(), B.HeadType.str());
  EXPECT_EQ(A.DimText.str(), B.DimText.str());
  const THeadKind kind = HeadKind(A.HeadType);
  if (kind == THeadKind::Strings) return ExpectStrings(A, B);
  if (kind == THeadKind::Integers) {
    ASSERT_EQ(A.NRows, B.NRows);
    ASSERT_EQ(A.NCols, B.NCols);
    for (std::int32_t r = 1; r <= A.NRows; ++r)
      for (std::int32_t c = 1; c <= A.NCols; ++c) ASSERT_EQ(A.HeadIntArr[r][c], B.HeadIntArr[r][c]) << r << "," << c;
    return;
  }
  ASSERT_EQ(B.HeadType.str(), "RE");
  ASSERT_EQ(A.OrigNDim, B.OrigNDim);
  for (int s = 1; s <= 7; ++s) {
    ASSERT_EQ(A.OrigDims[s], B.OrigDims[s]) << s;
    EXPECT_EQ(A.SetNames[s].str(), B.SetNames[s].str()) << s;
    ASSERT_EQ(A.SetElements[s] == nullptr, B.SetElements[s] == nullptr) << s;
    for (std::int32_t i = 1; A.SetElements[s] != nullptr && i <= A.OrigDims[s]; ++i)
      EXPECT_EQ(PStrVecAt(A.SetElements[s], i), PStrVecAt(B.SetElements[s], i)) << s << ":" << i;
  }
  const TOrgREData &a = A.OrgRE, &b = B.OrgRE;
  EXPECT_TRUE(b.stknow);
  EXPECT_EQ(a.acdim, b.acdim);
  EXPECT_EQ(a.CoeffName.str(), b.CoeffName.str());
  EXPECT_EQ(a.NEltrd, b.NEltrd);
  for (std::int32_t i = 1; i <= a.acdim; ++i) {
    EXPECT_EQ(a.StName[i].str(), b.StName[i].str()) << i;
    EXPECT_EQ(a.RDelst[i], b.RDelst[i]) << i;
    EXPECT_EQ(a.elno[i], b.elno[i]) << i;
  }
  for (std::int32_t j = 1; j <= a.NEltrd; ++j) EXPECT_EQ(a.eltnam[j].str(), b.eltnam[j].str()) << j;
  const std::int64_t n = Mat7ElmCount(A.OrigDims);
  const float* va = Mat7Data(A.HeadMat);
  const float* vb = Mat7Data(B.HeadMat);
  ASSERT_EQ(va == nullptr, vb == nullptr);
  if (n > 0 && va != nullptr) {
    EXPECT_EQ(std::memcmp(va, vb, static_cast<std::size_t>(n) * 4), 0);
  }
}

std::vector<std::string> HarFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(HAR_TEST_DATA_DIR))
    if (e.path().extension() == ".har") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RoundTrip, EveryFixtureBothFramingsBothThresholds) {
  const auto files = HarFiles();
  ASSERT_GE(files.size(), 4u);
  testutil::TempDir dir;
  for (const std::string& path : files)
    for (TFileFlavour flavour : {FlavourLahey, FlavourFujitsu})
      for (std::int32_t threshold : {100, 70}) {
        SCOPED_TRACE(path + " flavour " + std::to_string(flavour) + " threshold " + std::to_string(threshold));
        FileGuard before, written, after;
        Read(path, before);
        Read(path, written);
        written.HF->Flavour = flavour;
        SparseThreshold = threshold;
        std::string err;
        const std::string out = dir.file("rt.har");
        const bool ok = WriteHarFile(out, "Darnoly", "DATE", written.HF, err);
        SparseThreshold = 100;
        ASSERT_TRUE(ok) << err;
        Read(out, after);
        const THarFile &A = *before.HF, &B = *after.HF;
        EXPECT_EQ(B.Flavour, flavour);
        EXPECT_EQ(testutil::ReadFileBytes(out)[0] == LaheyLeadByte, flavour == FlavourLahey);
        ExpectStrings(*A.XXHSHead, *B.XXHSHead);
        EXPECT_EQ(PStrVecAt(B.XXCDHead->HeadStrings, 1), "at DATE");
        EXPECT_EQ(PStrVecAt(B.XXCRHead->HeadStrings, 1), "Darnoly");
        EXPECT_EQ(B.XXFFHead, nullptr);
        ASSERT_EQ(A.NHeaders, B.NHeaders);
        for (std::int32_t i = 1; i <= A.NHeaders; ++i) ExpectSameHeader(*A.Headers[i], *B.Headers[i]);
        if (threshold == 100) {
          for (std::int32_t i = 1; i <= B.NHeaders; ++i) EXPECT_FALSE(B.Headers[i]->Storage == "SPSE") << i;
        }
      }
}

TEST(RoundTrip, SparseThresholdWritesSparse) {
  // The fixtures' sparse array (20 x 30, 15 non-zeros) is written sparse only with the threshold 70.
  testutil::TempDir dir;
  for (std::int32_t threshold : {100, 70}) {
    FileGuard in, back;
    Read(testutil::DataFile("example-lahey.har"), in);
    SparseThreshold = threshold;
    std::string err;
    const bool ok = WriteHarFile(dir.file("s.har"), "Darnoly", "DATE", in.HF, err);
    SparseThreshold = 100;
    ASSERT_TRUE(ok) << err;
    Read(dir.file("s.har"), back);
    const THeadRec* h = back.HF->Headers[static_cast<std::size_t>(FindHeader(back.HF, "SPRL"))];
    EXPECT_EQ(h->Storage.str(), threshold == 70 ? "SPSE" : "FULL");
  }
}

// The copy the test driver writes: the file read, "P018" taken out of its
// slot, written by "Darnoly" with the date text "DATE".
TEST(RoundTrip, DriverCopyExactBytes) {
  FileGuard in;
  Read(testutil::DataFile("example-lahey.har"), in);
  const std::int32_t p = FindHeader(in.HF, "P018");
  ASSERT_GT(p, 0);
  std::string err;
  FreeHead(in.HF->Headers[static_cast<std::size_t>(p)], err);
  testutil::TempDir dir;
  ASSERT_TRUE(WriteHarFile(dir.file("copy.har"), "Darnoly", "DATE", in.HF, err)) << err;
  const auto got = testutil::ReadFileBytes(dir.file("copy.har"));
  const auto want = testutil::ReadFileBytes(testutil::DataFile("example-lahey.copy.har"));
  ASSERT_EQ(got.size(), want.size());
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin());
}

}  // namespace
