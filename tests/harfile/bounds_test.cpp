// Reading costs memory and work in proportion to the bytes of the file and
// the values it holds, never to a shape a header merely declares: small
// files declaring large shapes with nothing in them, in both framings.
// Memory is measured through PeakBytesAllocated, work through
// ValueRunsWalked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harfile/readfile.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::DescRec;
using testutil::LE32s;
using testutil::Str;
using testutil::StructRec;

constexpr std::int32_t Big = MaxPtr;  // 67,108,862

// Memory a read may take above what was held before it, whatever the file
// declares: file buffers and the header records, far below one pointer per
// declared row.
constexpr std::int64_t SmallBytes = std::int64_t{1} << 20;

Bytes NameRec(const char* Name) { return Str(Name); }

// "2I" of Big rows and no column: one record with the empty rectangle.
std::vector<Bytes> IntRowsNoColumn() {
  return {NameRec("INTS"), DescRec("2I", "FULL", "rows without columns", {2, Big, 0}),
          StructRec({LE32s({1, Big, 0, 1, Big, 1, 0})})};
}

// "RL" of sizes 0,1,1,1,1,4,Big (file order): no element, but pointer levels
// of up to 4*Big slots above the 0.
std::vector<Bytes> RealNoElement(std::int32_t Dim1) {
  const std::vector<std::int32_t> sizes = {Dim1, 1, 1, 1, 1, 4, Big};
  std::vector<std::int32_t> ints = {7};
  ints.insert(ints.end(), sizes.begin(), sizes.end());
  std::vector<std::int32_t> dims = {3, 7};
  dims.insert(dims.end(), sizes.begin(), sizes.end());
  std::vector<std::int32_t> range = {2};
  for (std::int32_t s : sizes) range.insert(range.end(), {1, s});  // dimension 1: 1..0, empty
  return {NameRec("REAL"), DescRec("RL", "FULL", "no element", ints), StructRec({LE32s(dims)}),
          StructRec({LE32s(range)}), StructRec({LE32s({1})})};
}

// "2R" of no row and Big columns, Records data records each holding the
// empty rectangle rows 1..0 by columns 1..Big.
std::vector<Bytes> RealMatrixNoRow(std::int32_t Records) {
  std::vector<Bytes> recs = {NameRec("RMAT"), DescRec("2R", "FULL", "columns without rows", {2, 0, Big})};
  for (std::int32_t k = Records; k >= 1; --k) recs.push_back(StructRec({LE32s({k, 0, Big, 1, 0, 1, Big})}));
  return recs;
}

// "1C" of N strings of length 1 whose data records never come.
std::vector<Bytes> StringsMissing(std::int32_t N) {
  return {NameRec("STRS"), DescRec("1C", "FULL", "strings", {2, N, 1}), StructRec({LE32s({2, N, 1}), Str("a")})};
}

class BoundsTest : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  struct Outcome {
    bool Ok = false;
    std::string Err;
    std::int64_t PeakBytes = 0;  // above what was held before the read
    std::int64_t Runs = 0;       // runs of values walked
  };

  // Writes the records as a file of the flavour and reads it whole, as a
  // user would; Check looks at what was read before it is released.
  Outcome Read(TFileFlavour Fl, const std::vector<Bytes>& Records,
               const std::function<void(const THarFile&)>& Check = nullptr) {
    const std::string path = dir.file("big.har");
    testutil::WriteFileBytes(path, testutil::Framed(Fl, Records));
    Outcome o;
    const std::int64_t before = BytesAllocated;
    ResetPeakBytesAllocated();
    const std::int64_t runs = ValueRunsWalked;
    THarFile* hf = nullptr;
    bool bad = false;
    o.Ok = ReadHarFile(path, hf, false, false, bad, o.Err);
    o.PeakBytes = PeakBytesAllocated - before;
    o.Runs = ValueRunsWalked - runs;
    if (o.Ok && Check) Check(*hf);
    std::string err;
    FreeHarData(hf, err);
    return o;
  }

  testutil::TempDir dir;
};

TEST_F(BoundsTest, DeclaredShapesWithoutElementsCostAlmostNothing) {
  struct Case {
    const char* Name;
    std::vector<Bytes> Records;
    std::function<void(const THeadRec&)> Check;
  };
  const Case cases[] = {
      {"2I rows without columns", IntRowsNoColumn(),
       [](const THeadRec& h) {
         EXPECT_EQ(h.HeadType, "2I");
         EXPECT_EQ(h.NRows, Big);
         EXPECT_EQ(h.NCols, 0);
         EXPECT_EQ(h.HeadIntArr, nullptr);
       }},
      {"RL of no element", RealNoElement(0),
       [](const THeadRec& h) {
         EXPECT_EQ(h.HeadType, "RE");
         EXPECT_EQ(h.OrigDims[1], Big);
         EXPECT_EQ(h.OrigDims[2], 4);
         EXPECT_EQ(h.OrigDims[7], 0);
         EXPECT_EQ(Mat7Data(h.HeadMat), nullptr);
         EXPECT_EQ(Mat7Leaf(h.HeadMat, Big, 4, 1, 1, 1, 1), nullptr);
       }},
      {"2R columns without rows", RealMatrixNoRow(200),
       [](const THeadRec& h) {
         EXPECT_EQ(h.HeadType, "RE");
         EXPECT_EQ(h.OrigDims[7], 0);
         EXPECT_EQ(h.OrigDims[6], Big);
         EXPECT_EQ(Mat7Data(h.HeadMat), nullptr);
       }},
  };
  for (const Case& c : cases) {
    for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
      SCOPED_TRACE(std::string(c.Name) + ", flavour " + std::to_string(fl));
      const Outcome o = Read(fl, c.Records, [&](const THarFile& hf) {
        ASSERT_EQ(hf.NHeaders, 1);
        c.Check(*hf.Headers[1]);
      });
      EXPECT_TRUE(o.Ok) << o.Err;
      EXPECT_LT(o.PeakBytes, SmallBytes);
      EXPECT_EQ(o.Runs, 0);  // an empty rectangle or range is never walked
    }
  }
}

// Every value present is walked once per run: a rectangle of 3 columns is 3
// runs, whatever the matrix declares around it.
TEST_F(BoundsTest, WorkFollowsTheValuesCarried) {
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(fl);
    std::vector<Bytes> recs = {NameRec("IMAT"), DescRec("2I", "FULL", "a few values", {2, 4, 5000})};
    recs.push_back(StructRec({LE32s({2, 4, 5000, 2, 3, 10, 12}), LE32s({1, 2, 3, 4, 5, 6})}));
    recs.push_back(StructRec({LE32s({1, 4, 5000, 1, 0, 1, 5000})}));  // empty: not walked
    const Outcome o = Read(fl, recs, [](const THarFile& hf) {
      const TLongIntArr a = hf.Headers[1]->HeadIntArr;
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a[2][10], 1);
      EXPECT_EQ(a[3][10], 2);
      EXPECT_EQ(a[3][12], 6);
      EXPECT_EQ(a[4][12], 0);
    });
    EXPECT_TRUE(o.Ok) << o.Err;
    EXPECT_EQ(o.Runs, 3);
  }
}

// Sizes that give one element per slot of a long seventh dimension would
// need pointers on every level several times the values: refused before
// anything is allocated.
TEST_F(BoundsTest, PointerLevelsTogetherAreBounded) {
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(fl);
    const Outcome o = Read(fl, RealNoElement(1));
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(o.Err,
              "Array size (1*1*1*1*1*4*67108862) too large: max is 268435455 elements [AllocMat7] [GetRLData] "
              "[ReadHeaderData:REAL] [ReadMoreIntoHarFile] [ReadHarFile]");
    EXPECT_LT(o.PeakBytes, SmallBytes);
  }
}

// Strings all come from the data records: a file without the bytes for them
// gets no vector, and fails exactly as a small count of strings does.
TEST_F(BoundsTest, StringsTheFileCannotHoldAreNotAllocated) {
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(fl);
    const Outcome small = Read(fl, StringsMissing(3));
    const Outcome big = Read(fl, StringsMissing(8000000));
    EXPECT_FALSE(big.Ok);
    EXPECT_FALSE(small.Ok);
    EXPECT_EQ(big.Err, small.Err);
    EXPECT_LT(big.PeakBytes, SmallBytes);
  }
}

}  // namespace
