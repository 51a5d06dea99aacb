// Writing real arrays: the storage choice, the header start, the label
// records and the full and sparse data records, checked record by record.
#include "harfile/realwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/layout.h"
#include "harfile/readfile.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::MakePStrVec;
using testutil::ReadFileBytes;

namespace {

// The records of a file in the new framing, each without its markers.
std::vector<Bytes> Records(const Bytes& File) {
  std::vector<Bytes> out;
  std::size_t pos = 0;
  // Each record is a 4-byte length, the payload and the length again, so a payload of 40 bytes
  // moves pos on by 48. The loop ends once fewer than four bytes are left.
  while (pos + 4 <= File.size()) {
    const auto len = static_cast<std::size_t>(LoadI32(File.data() + pos));
    EXPECT_LE(pos + 8 + len, File.size());
    // The EXPECT above only reports a length that runs past the end. The break keeps the iterators
    // below inside File.
    if (pos + 8 + len > File.size()) break;
    out.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     File.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len));
    EXPECT_EQ(LoadI32(File.data() + pos + 4 + len), static_cast<std::int32_t>(len));
    pos += 8 + len;
  }
  // Catches leftover bytes: one to three stray bytes at the end stop the loop without being part
  // of a record.
  EXPECT_EQ(pos, File.size());
  return out;
}

// The integer at word W of a structured record's head (after the lead).
std::int32_t Word(const Bytes& Rec, std::size_t W) { return LoadI32(Rec.data() + 4 + 4 * W); }
// Word 0 lies at byte 4, so Words(rec, 1, 2) reads bytes 8 to 15. Nothing checks the record's
// length here; the caller must know that it is long enough.
std::vector<std::int32_t> Words(const Bytes& Rec, std::size_t From, std::size_t N) {
  std::vector<std::int32_t> v;
  for (std::size_t i = 0; i < N; ++i) v.push_back(Word(Rec, From + i));
  return v;
}
// Unlike Word, Off counts from the start of the record, lead included. Text that follows three
// head words therefore starts at 4 + 3 * 4 = 16.
std::string Text(const Bytes& Rec, std::size_t Off, std::size_t N) {
  return std::string(reinterpret_cast<const char*>(Rec.data()) + Off, N);
}

// Owns one head. H starts null, and the looping tests pass it to FreeHead in that state, before
// their first MakeArray.
struct HeadGuard {
  THeadRec* H = nullptr;
  ~HeadGuard() { FreeHead(H, ScratchErrMsg); }
};

// An unlabelled real array of the given sizes (file order), values 1, 2, 3, ... in file order.
void MakeArray(HeadGuard& G, const std::vector<std::int32_t>& Dims, bool Fill = true) {
  const TInt7 d = testutil::HeaderDims(Dims);
  std::string err;
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(CreateUnLabelledRE(G.H, "ABCD", "an array", static_cast<std::int32_t>(Dims.size()), d, true, err))
      << err;
  float* v = Mat7Data(G.H->HeadMat);
  const std::int64_t n = Mat7ElmCount(d);
  // The fill values are non-zero, and a float holds each of them exactly at the sizes used here.
  // Without Fill the values stay as created, and the tests that set single entries rely on those
  // being zero.
  for (std::int64_t i = 0; Fill && i < n; ++i) v[i] = static_cast<float>(i + 1);
}

// Runs a writer on a fresh file of the new framing and returns its records.
// Every working block is released, on success and on failure alike.
class RealWrite : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  // SparseThreshold is shared by the whole program. A zero share is at most 100 and must exceed
  // the threshold to give sparse storage, so 100 means full storage without counting.
  void SetUp() override {
    LibraryTest::SetUp();
    SparseThreshold = 100;
  }
  // Puts the threshold back so that a test which lowered it does not change the next one, and
  // frees the head before the base class's own TearDown runs.
  void TearDown() override {
    SparseThreshold = 100;
    FreeHead(G.H, ScratchErrMsg);
    LibraryTest::TearDown();
  }

  // Checks in here use EXPECT because ASSERT needs a function returning void. W's result is passed
  // on, so a test can expect a refusal and still look at the file.
  template <class Writer>
  bool Run(Writer W, std::string& Err) {
    TLaheyFile F;
    path_ = dir_.file("t.har");
    EXPECT_TRUE(CreateLaheyFile(F, path_, FlavourFujitsu, Err)) << Err;
    const bool ok = W(F, Err);
    // The file has to be closed before it is read back, or bytes still held by F would be missing
    // from recs.
    EXPECT_TRUE(F.CloseChecked());
    // Filled after a failed write too, which lets the failure tests assert that no record was
    // written.
    recs = Records(ReadFileBytes(path_));
    return ok;
  }
  // Writes the sizes, range and data records only, so recs[0] is the sizes record. After RL the
  // name and description records come first, and any label records follow them.
  bool Full(std::string& Err) {
    return Run([this](TLaheyFile& F, std::string& E) { return WriteRealFull(F, G.H, FlavourFujitsu, E); }, Err);
  }
  // This overload takes its threshold from SparseThreshold. It picks the storage itself and sets
  // G.H->Storage to match.
  bool RL(std::string& Err) {
    return Run([this](TLaheyFile& F, std::string& E) { return WriteRLData(F, G.H, FlavourFujitsu, E); }, Err);
  }
  // Chooses and counts nothing: the test must set Storage to "SPSE" and HeadMat.NNZ to the number
  // of entries beforehand.
  bool Sparse(std::string& Err) {
    return Run([this](TLaheyFile& F, std::string& E) { return WriteRealSparse(F, G.H, FlavourFujitsu, E); }, Err);
  }

  HeadGuard G;
  std::vector<Bytes> recs;
  testutil::TempDir dir_;
  // The file of the latest Run, kept so that a test can read it back with ReadHarFile.
  std::string path_;
};

// ---- storage choice ---------------------------------------------------------

TEST(ZeroShareTest, RoundsHalvesToEvenWithoutOverflow) {
  // The share is 100 minus the rounded percentage of non-zeros: 7 of 200 is 3.5, rounded to 4,
  // which gives 96. A total of 0 gives 0, so an empty array never counts as mostly zero.
  struct Case {
    std::int64_t NNZ, NTotal;
    std::int32_t Share;
  } cases[] = {
      {29, 100, 71}, {30, 100, 70}, {0, 5, 100}, {5, 5, 0}, {0, 0, 0},
      {1, 200, 100},  // 0.5 rounds to 0
      {3, 200, 98},   // 1.5 rounds to 2
      {5, 200, 98},   // 2.5 rounds to 2
      {7, 200, 96},   // 3.5 rounds to 4
      {1, 3, 67},     // 33.3 rounds to 33
      {268435455, 268435455, 0},
      {21474837, 30000000, 28},  // 100 * NNZ is past 32 bits: 71.58 rounds to 72
      {134217728, 268435455, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(ZeroShare(c.NNZ, c.NTotal), c.Share) << c.NNZ << "/" << c.NTotal;
}

// The comparison is strict. With 100 values, 29 non-zeros leave a share of 71, above 70 and so
// sparse, while 30 leave exactly 70 and stay full.
TEST_F(RealWrite, ThresholdDecidesStorage) {
  struct Case {
    std::int32_t Threshold, NonZeros;
    const char* Storage;
  } cases[] = {{70, 29, "SPSE"}, {70, 30, "FULL"}, {70, 0, "SPSE"}, {100, 0, "FULL"}, {100, 1, "FULL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Threshold) + " " + std::to_string(c.NonZeros));
    FreeHead(G.H, ScratchErrMsg);
    MakeArray(G, {10, 10}, false);
    // A step of 3 keeps the entries distinct and in range: the last of 30 lands on index 87 of
    // 100.
    for (int i = 0; i < c.NonZeros; ++i) Mat7Data(G.H->HeadMat)[i * 3] = 2.5f;
    G.H->HeadMat.NNZ = -7;  // stays untouched when nothing is counted
    SparseThreshold = c.Threshold;
    std::string err;
    ASSERT_TRUE(RL(err)) << err;
    EXPECT_EQ(G.H->Storage.str(), c.Storage);
    // The two-letter header type takes bytes 4 and 5, right after the lead, so the storage word
    // starts at byte 6.
    EXPECT_EQ(Text(recs[1], 6, 4), c.Storage);  // the description record carries it
    EXPECT_EQ(G.H->HeadMat.NNZ, c.Threshold == 100 ? -7 : c.NonZeros);
  }
}

// ---- full storage: the worked examples, record by record ---------------------

struct Expect {
  // The words after the lead. The first counts down to 1 over the records of the array, so it
  // tells how many are still to come.
  std::vector<std::int32_t> Head;
  std::int64_t Values;  // -1: a head-only record of 1-byte elements
};

// A data record holds at most 7000 values in whole steps of the dimension being split. For {3000,
// 3, 2} two columns make 6000 and a third would not fit, so each index of dimension 3 takes a
// block of 6000 and one of 3000. Four blocks of a range and a data record, plus the sizes record,
// make the count start at 9. A range record gives a first and last index for each of seven
// dimensions.
TEST_F(RealWrite, FullStorageBlocks) {
  struct Case {
    std::vector<std::int32_t> Dims;
    std::vector<Expect> Records;
  } cases[] = {
      {{3, 4},
       {{{3, 7, 3, 4, 1, 1, 1, 1, 1}, -1}, {{2, 1, 3, 1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1}, {{1}, 12}}},
      {{4, 0},
       {{{3, 7, 4, 0, 1, 1, 1, 1, 1}, -1}, {{2, 1, 4, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1}, {{1}, 0}}},
      {{100, 100},
       {{{5, 7, 100, 100, 1, 1, 1, 1, 1}, -1},
        {{4, 1, 100, 1, 70, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{3}, 7000},
        {{2, 1, 100, 71, 100, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{1}, 3000}}},
      {{7001},
       {{{5, 7, 7001, 1, 1, 1, 1, 1, 1}, -1},
        {{4, 1, 7000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{3}, 7000},
        {{2, 7001, 7001, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{1}, 1}}},
      {{10, 10, 10},
       {{{3, 7, 10, 10, 10, 1, 1, 1, 1}, -1}, {{2, 1, 10, 1, 10, 1, 10, 1, 1, 1, 1, 1, 1, 1, 1}, -1}, {{1}, 1000}}},
      // Split dimension 2 with two passes over it: the index of dimension 3 moves.
      {{3000, 3, 2},
       {{{9, 7, 3000, 3, 2, 1, 1, 1, 1}, -1},
        {{8, 1, 3000, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{7}, 6000},
        {{6, 1, 3000, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{5}, 3000},
        {{4, 1, 3000, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{3}, 6000},
        {{2, 1, 3000, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, -1},
        {{1}, 3000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Dims));
    FreeHead(G.H, ScratchErrMsg);
    MakeArray(G, c.Dims);
    std::string err = "old text";
    ASSERT_TRUE(Full(err)) << err;
    // Must stop the test on a mismatch, because the loop below uses r to index both lists.
    ASSERT_EQ(recs.size(), c.Records.size());
    std::vector<float> values;
    for (std::size_t r = 0; r < recs.size(); ++r) {
      const Expect& e = c.Records[r];
      EXPECT_EQ(Words(recs[r], 0, e.Head.size()), e.Head) << "record " << r;
      const std::size_t headBytes = 4 + 4 * e.Head.size();
      if (e.Values < 0) {
        EXPECT_EQ(recs[r].size(), headBytes) << "record " << r;
        continue;
      }
      // A full data record is 8 + 4 * 7000 = 28008 bytes. Checking the size first keeps the
      // four-byte reads below within the record.
      ASSERT_EQ(recs[r].size(), headBytes + 4 * static_cast<std::size_t>(e.Values)) << "record " << r;
      for (std::size_t i = headBytes; i < recs[r].size(); i += 4) values.push_back(LoadF32(recs[r].data() + i));
    }
    // The values leave in file order, dimension 1 fastest.
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<float>(i + 1)) << i;
  }
}

// Every byte of a file of 160 data records (over a megabyte, so that the
// records leave in several runs), in both framings, against framing done
// independently of the library.
TEST_F(RealWrite, FullStorageBytesInBothFramings) {
  // A column of 7001 values is one more than a record holds, so each of the 40 columns splits into
  // a block of 7000 and a block of 1.
  MakeArray(G, {7001, 40});
  const float* v = Mat7Data(G.H->HeadMat);
  auto ints = [](std::initializer_list<std::int32_t> l) {
    Bytes b;
    for (std::int32_t x : l) b = testutil::Concat({b, testutil::LE32(x)});
    return b;
  };
  const Bytes lead = {' ', ' ', ' ', ' '};
  std::vector<Bytes> bodies;
  // 40 columns of two blocks, each a range and a data record, plus the sizes record: the count
  // starts at 161. It drops by one per record built and reaches 1 at the last.
  std::int32_t krec = 2 * 40 * 2 + 1;
  bodies.push_back(testutil::Concat({lead, ints({krec--, 7, 7001, 40, 1, 1, 1, 1, 1})}));
  for (std::int32_t j = 1; j <= 40; ++j)
    for (std::int32_t start : {1, 7001}) {
      const std::int32_t end = start == 1 ? 7000 : 7001;
      bodies.push_back(testutil::Concat({lead, ints({krec--, start, end, j, j, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}));
      // Column j starts (j - 1) * 7001 values into the array, since dimension 1 runs fastest. The
      // short block begins 7000 values further on.
      const float* from = v + std::int64_t{j - 1} * 7001 + (start - 1);
      // Takes the floats' bytes as they lie in memory: 28000 for the long block, 4 for the short
      // one.
      Bytes values(reinterpret_cast<const std::uint8_t*>(from), reinterpret_cast<const std::uint8_t*>(from + end - start + 1));
      bodies.push_back(testutil::Concat({lead, ints({krec--}), values}));
    }
  for (TFileFlavour flavour : {FlavourLahey, FlavourFujitsu}) {
    Bytes want;
    // This byte stands once at the start of the file, before the first framed record; the other
    // framing has none.
    if (flavour == FlavourLahey) want.push_back(LaheyLeadByte);
    for (const Bytes& b : bodies) {
      const Bytes framed = flavour == FlavourLahey ? testutil::LaheyFrame(b) : testutil::FujitsuFrame(b);
      want.insert(want.end(), framed.begin(), framed.end());
    }
    TLaheyFile F;
    std::string err;
    ASSERT_TRUE(CreateLaheyFile(F, dir_.file("f.har"), flavour, err));
    ASSERT_TRUE(WriteRealFull(F, G.H, flavour, err)) << err;
    ASSERT_TRUE(F.CloseChecked());
    const Bytes got = ReadFileBytes(dir_.file("f.har"));
    // Equal sizes are a precondition of the std::mismatch call below, which is given no end for
    // want and would otherwise read past it.
    ASSERT_EQ(got.size(), want.size()) << "flavour " << int{flavour};
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end()) << "flavour " << int{flavour} << ": first difference at byte "
                                         << (diff.first - got.begin());
  }
}

// Compares bytes, not floats: a NaN is unequal to itself and -0.0 equals 0.0, so a float
// comparison would fail on the first and miss a lost sign on the second.
TEST_F(RealWrite, FullStorageKeepsEveryBitPattern) {
  MakeArray(G, {3});
  float* v = Mat7Data(G.H->HeadMat);
  const std::uint32_t nan = 0x7FC01234u;
  // Copies the bits directly, which keeps the NaN's payload. Stored low byte first, 0x7FC01234
  // becomes 34 12 C0 7F.
  std::memcpy(&v[0], &nan, 4);
  v[1] = -0.0f;
  v[2] = std::numeric_limits<float>::infinity();
  std::string err;
  ASSERT_TRUE(Full(err)) << err;
  Bytes expect = testutil::Hex("34 12 C0 7F  00 00 00 80  00 00 80 7F");
  EXPECT_EQ(Bytes(recs[2].begin() + 8, recs[2].end()), expect);
}

// ---- sparse storage --------------------------------------------------------

TEST_F(RealWrite, SparseRecordsOf2333Entries) {
  MakeArray(G, {100, 100}, false);
  float* v = Mat7Data(G.H->HeadMat);
  for (int i = 0; i < 5000; ++i) v[i * 2 + 1] = static_cast<float>(i + 1);  // positions 2, 4, ..., 10000
  // The sparse writer is called directly, so the count that RL would have made is set by hand.
  G.H->HeadMat.NNZ = 5000;
  G.H->Storage = "SPSE";
  std::string err;
  ASSERT_TRUE(Sparse(err)) << err;
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(Words(recs[0], 0, 3), (std::vector<std::int32_t>{5000, 4, 4}));
  EXPECT_EQ(Text(recs[0], 16, recs[0].size() - 16), std::string(80, ' '));
  // Each head holds the countdown, the total and the record's own entries: 5000 splits into 2333 +
  // 2333 + 334.
  const std::vector<std::int32_t> heads[] = {{3, 5000, 2333}, {2, 5000, 2333}, {1, 5000, 334}};
  int entry = 0;
  for (int r = 0; r < 3; ++r) {
    const Bytes& rec = recs[static_cast<std::size_t>(r) + 1];
    EXPECT_EQ(Words(rec, 0, 3), heads[r]);
    const auto n = static_cast<std::size_t>(heads[r][2]);
    // An entry costs eight bytes, a position and a value, so a record of 2333 entries is 16 +
    // 18664 = 18680 bytes.
    ASSERT_EQ(rec.size(), 16 + 8 * n);
    for (std::size_t j = 0; j < n; ++j, ++entry) {
      // All positions of a record come first, then all its values. Positions count from 1 over the
      // whole array, and entry runs on across records: the second record opens with entry 2333, at
      // position 4668 with value 2334.
      ASSERT_EQ(LoadI32(rec.data() + 16 + 4 * j), 2 * entry + 2);
      ASSERT_EQ(LoadF32(rec.data() + 16 + 4 * (n + j)), static_cast<float>(entry + 1));
    }
  }
}

TEST_F(RealWrite, SparseEdgeCounts) {
  // Exactly 2333 entries: one full record and no short one.
  MakeArray(G, {2333}, true);
  G.H->HeadMat.NNZ = 2333;
  G.H->Storage = "SPSE";
  std::string err;
  ASSERT_TRUE(Sparse(err)) << err;
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Words(recs[1], 0, 3), (std::vector<std::int32_t>{1, 2333, 2333}));

  // All zero with the threshold 70: the first record and one empty data record.
  FreeHead(G.H, ScratchErrMsg);
  MakeArray(G, {4, 5}, false);
  SparseThreshold = 70;
  ASSERT_TRUE(RL(err)) << err;
  ASSERT_EQ(recs.size(), 4u);  // name, description, first, data
  EXPECT_EQ(Words(recs[2], 0, 3), (std::vector<std::int32_t>{0, 4, 4}));
  EXPECT_EQ(recs[2].size(), 16u + 80u);
  // Even without entries a data record is written, so the countdown still ends at 1.
  EXPECT_EQ(Words(recs[3], 0, 3), (std::vector<std::int32_t>{1, 0, 0}));
  EXPECT_EQ(recs[3].size(), 16u);

  // A size 0 with the threshold 70: nothing to count, so full storage, empty case.
  FreeHead(G.H, ScratchErrMsg);
  MakeArray(G, {4, 0}, false);
  ASSERT_TRUE(RL(err)) << err;
  EXPECT_EQ(G.H->Storage.str(), "FULL");
  // ZeroShare(0, 0) is 0, not above 70, hence full storage: name, description, sizes, range and a
  // data record without values.
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(Words(recs[2], 0, 4), (std::vector<std::int32_t>{3, 7, 4, 0}));
}

// Under a threshold the writer gathers the entries in the pass that counts
// them; it must write exactly what counting first and then writing the
// chosen storage writes, including where that pass gives up (more entries
// than a quarter of the values, or than sparse storage may hold).
TEST_F(RealWrite, OnePassWritesWhatCountingFirstWrites) {
  const float denormal = std::numeric_limits<float>::denorm_min();
  const float specials[] = {-0.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), denormal, -denormal, -1.5f};
  // The 26% case ends just past a quarter yet rounds to a share of 75, so it stays sparse. With a
  // threshold of -1 even a share of 0 is above it, which forces sparse storage on a nearly full
  // array.
  struct Case {
    const char* What;
    std::int32_t Values, Every, Threshold;  // an entry at every Every-th value
  } cases[] = {
      {"10%, three records and a short one", 70001, 10, 70},
      {"all zero but the specials", 7001, 0, 70},
      {"26%: sparse, past a quarter", 30011, 4, 70},
      {"34%: full", 30011, 3, 70},
      {"all entries, threshold -1: sparse", 9001, 1, -1},
      {"5%, threshold 90", 40000, 20, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FreeHead(G.H, ScratchErrMsg);
    MakeArray(G, {c.Values}, false);
    float* v = Mat7Data(G.H->HeadMat);
    // The added 0.5 keeps every entry non-zero, also where i % 97 is 0. The test on Every stops a
    // step of 0 from looping for ever.
    for (std::int32_t i = 0; c.Every > 0 && i < c.Values; i += c.Every) v[i] = static_cast<float>(i % 97) + 0.5f;
    // The specials at both ends, around a step of sixteen and a record's end.
    const std::int32_t at[] = {0, 15, 16, 17, 2332, 2333, c.Values - 1};
    // Seven positions and seven specials, so each is used once. The smallest array has 7001
    // values, which keeps index 2333 in range.
    for (std::size_t k = 0; k < std::size(at); ++k) v[at[k]] = specials[k % std::size(specials)];
    for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
      std::string err;
      std::vector<std::byte> onePass, counted;
      // Declared after the two vectors it writes into, so it is destroyed before them.
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyImage(F, onePass, "one.har", fl, err)) << err;
      // Impossible counts, to show that the one-pass writer sets both itself.
      G.H->HeadMat.NNZ = G.H->HeadMat.NTotal = -7;
      // Passes the threshold as an argument; SparseThreshold stays at 100 and must not matter.
      ASSERT_TRUE(WriteRLData(F, G.H, fl, c.Threshold, err)) << err;
      ASSERT_TRUE(F.CloseChecked());
      // Saved here because CountNonZero below overwrites both fields in the same head.
      const std::int32_t nnz = G.H->HeadMat.NNZ, total = G.H->HeadMat.NTotal;
      const std::string storage = G.H->Storage.str();

      ASSERT_TRUE(CountNonZero(G.H->HeadMat, err)) << err;
      EXPECT_EQ(nnz, G.H->HeadMat.NNZ);
      EXPECT_EQ(total, G.H->HeadMat.NTotal);
      EXPECT_EQ(storage, ZeroShare(nnz, total) > c.Threshold ? "SPSE" : "FULL");
      ASSERT_TRUE(CreateLaheyImage(F, counted, "counted.har", fl, err)) << err;
      // The reference file is put together step by step: the start records, then the writer for
      // the storage that the one pass chose.
      ASSERT_TRUE(WriteRealStart(F, G.H, fl, err)) << err;
      ASSERT_TRUE(storage == "SPSE" ? WriteRealSparse(F, G.H, fl, err) : WriteRealFull(F, G.H, fl, err)) << err;
      ASSERT_TRUE(F.CloseChecked());
      EXPECT_TRUE(onePass == counted) << FlavourName(fl);
    }
  }
}

// NaN of either sign and -0.0 are no entries, while denormals and infinities are. That leaves 4 of
// 20 values, a zero share of 80, and positions 3, 5, 6 and 20.
TEST_F(RealWrite, SparseSkipsZerosAndNaN) {
  MakeArray(G, {20}, false);
  float* v = Mat7Data(G.H->HeadMat);
  v[0] = std::nanf("");
  v[1] = -0.0f;
  v[2] = -3.0f;
  v[3] = -std::nanf("");
  v[4] = std::numeric_limits<float>::denorm_min();
  v[5] = std::numeric_limits<float>::infinity();
  v[19] = -std::numeric_limits<float>::infinity();
  SparseThreshold = 70;
  std::string err;
  ASSERT_TRUE(RL(err)) << err;
  EXPECT_EQ(G.H->HeadMat.NNZ, 4);
  EXPECT_EQ(G.H->Storage.str(), "SPSE");
  const Bytes& rec = recs.back();
  ASSERT_EQ(rec.size(), 16u + 32u);
  EXPECT_EQ(Words(rec, 0, 7), (std::vector<std::int32_t>{1, 4, 4, 3, 5, 6, 20}));
  // The values follow three head words and four positions: 16 + 4 * 4 = 32.
  EXPECT_EQ(LoadF32(rec.data() + 32), -3.0f);
  EXPECT_EQ(LoadF32(rec.data() + 36), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(LoadF32(rec.data() + 40), std::numeric_limits<float>::infinity());
  EXPECT_EQ(LoadF32(rec.data() + 44), -std::numeric_limits<float>::infinity());
}

// ---- failures ----------------------------------------------------------------

TEST_F(RealWrite, FailureTexts) {
  std::string err;
  // Nil header.
  EXPECT_FALSE(Run([](TLaheyFile& F, std::string& E) { return WriteRealStart(F, nullptr, 1, E); }, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [WriteRealStart]");
  EXPECT_FALSE(Run([](TLaheyFile& F, std::string& E) { return WriteRealFull(F, nullptr, 1, E); }, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [WriteRealFull]");

  MakeArray(G, {2334});  // 2334 non-zero values
  G.H->HeadType = "1C";
  EXPECT_FALSE(RL(err));
  // Each function adds its name in brackets as the error passes up, so the innermost comes first.
  EXPECT_EQ(err, "Not an RL or RE Header [WriteRealStart] [WriteRLData]");
  G.H->HeadType = "RE";

  G.H->Storage = "SPSE";
  EXPECT_FALSE(Full(err));
  EXPECT_EQ(err, "Unexpected Storage Method: \"SPSE\" [WriteRealFull]");
  G.H->Storage = "FULL";
  EXPECT_FALSE(Sparse(err));
  EXPECT_EQ(err, "Unexpected Storage Method: \"FULL\" [WriteRealSparse]");
  EXPECT_TRUE(recs.empty());

  // An NNZ that does not match the array.
  G.H->Storage = "SPSE";
  G.H->HeadMat.NNZ = 2333;  // one entry beyond a whole record is not dropped
  EXPECT_FALSE(Sparse(err));
  EXPECT_EQ(err, "SinglesToWrite<>ElmsLastBlock [WriteRealSparse]");
  // Claims two entries for the last record where the array has only one left.
  G.H->HeadMat.NNZ = 2335;
  EXPECT_FALSE(Sparse(err));
  EXPECT_EQ(err, "SinglesToWrite<>ElmsLastBlock [WriteRealSparse]");
  Mat7Data(G.H->HeadMat)[2333] = 0.0f;  // now 2333 entries
  // Claims two whole records, but the array fills one, so the countdown stops at 1.
  G.H->HeadMat.NNZ = 2 * 2333;
  EXPECT_FALSE(Sparse(err));
  EXPECT_EQ(err, "KREC:1<>0 [WriteRealSparse]");

  // Values that do not match the sizes are refused before anything is written.
  G.H->OrigDims[7] = 2335;
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "HeadMat.Dims<>OrigDims [WriteRealStart] [WriteRLData]");
  EXPECT_TRUE(recs.empty());
}

TEST_F(RealWrite, ArrayWithoutValues) {
  // A size 0 in file dimension 7 leaves the array without a root.
  MakeArray(G, {2, 1, 1, 1, 1, 1, 0}, false);
  ASSERT_EQ(G.H->HeadMat.Root, nullptr);
  std::string err;
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "HeadMat.Root=nil [WriteRealStart] [WriteRLData]");
  std::string check;
  EXPECT_FALSE(CheckRLData(G.H, check));
  EXPECT_EQ(check, err);
  // A threshold below 100 makes the writer look at the values before it calls WriteRealStart, so
  // the missing root is met earlier and the text names WriteRLData alone. CheckRLData must give
  // the same text in both cases.
  SparseThreshold = 70;
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [WriteRLData]");
  EXPECT_FALSE(CheckRLData(G.H, check));
  EXPECT_EQ(check, err);
  EXPECT_TRUE(recs.empty());
}

// ---- labels -------------------------------------------------------------------

class Labels : public RealWrite {
 protected:
  // A labelled 3 x 2 x 3 array: COM, REG, and COM again on dimension 3.
  void Make(const char* Third = "COM", std::int32_t ThirdSize = 3) {
    MakeArray(G, {3, 2, ThirdSize});
    SetDimSet(G.H, 1, "COM", MakePStrVec({"food", "manufactures", "a-very-long-name"}));
    SetDimSet(G.H, 2, "REG", MakePStrVec({"north", "south"}));
    std::vector<std::string> third;
    for (int i = 0; i < ThirdSize; ++i) third.push_back(std::string("x").append(std::to_string(i)));
    SetDimSet(G.H, 3, Third, MakePStrVec(third));
    SetCoeffName(G.H, "TRADE");
    // Without this flag the array is written as "RL" and its labels are left out.
    G.H->OrgRE.stknow = true;
  }
};

TEST_F(Labels, SetWrittenOnceAtItsFirstDimension) {
  Make();
  std::string err;
  ASSERT_TRUE(RL(err)) << err;
  ASSERT_EQ(recs.size(), 2u + 3u + 3u);  // name, description, label + 2 sets, dims + range + data
  EXPECT_EQ(Text(recs[1], 4, 2), "RE");
  const Bytes& label = recs[2];
  namespace L = layout;
  ASSERT_EQ(label.size(), std::size_t{LenHead} + L::SetLabelSize(3, 0));
  const std::size_t b = LenHead;  // the body follows the lead
  // Sets to read, not dimensions: COM serves dimensions 1 and 3 but is counted and written once.
  EXPECT_EQ(LoadI32(&label[b + L::SetSetsToReadOff]), 2);
  EXPECT_EQ(LoadI32(&label[b + L::SetAcdmknOff]), -1);
  EXPECT_EQ(LoadI32(&label[b + L::SetAcdimOff]), 3);
  EXPECT_EQ(Text(label, b + L::SetCoeffNameOff, L::SetNameLen), "TRADE       ");
  EXPECT_EQ(LoadI32(&label[b + L::SetStknowOff]), -1);
  EXPECT_EQ(Text(label, b + L::SetStNameOff, 3 * L::SetNameLen), "COM         REG         COM         ");
  EXPECT_EQ(Text(label, b + L::SetRDelstOff(3), 3), "kkk");
  for (std::int32_t off : {L::SetElnoOff(3), L::SetElnoOff(3) + 4, L::SetElnoOff(3) + 8, L::SetNEltrdOff(3)})
    EXPECT_EQ(LoadI32(&label[b + static_cast<std::size_t>(off)]), 0) << off;  // elno, NEltrd
  EXPECT_EQ(Words(recs[3], 0, 3), (std::vector<std::int32_t>{1, 3, 3}));
  // Names take 12 bytes each: "food" is padded with blanks and "a-very-long-name" is cut to its
  // first 12 characters.
  EXPECT_EQ(Text(recs[3], 16, 36), "food        manufacturesa-very-long-");
  EXPECT_EQ(Words(recs[4], 0, 3), (std::vector<std::int32_t>{1, 2, 2}));
  EXPECT_EQ(Text(recs[4], 16, 24), "north       south       ");
}

TEST_F(Labels, SameSetAsReaderCleansIt) {
  // "C.OM" reads back as "COM": the writer treats it as the same set.
  Make("C.OM");
  std::string err;
  ASSERT_TRUE(RL(err)) << err;
  EXPECT_EQ(LoadI32(&recs[2][4]), 2);
  EXPECT_EQ(recs.size(), 8u);

  // And the file reads back with dimension 3 named like dimension 1.
  THarFile* HF = nullptr;
  bool bad = false;
  FreeHead(G.H, ScratchErrMsg);
  Make("C.OM");
  TLaheyFile F;
  ASSERT_TRUE(CreateLaheyFile(F, path_, FlavourFujitsu, err));
  ASSERT_TRUE(WriteRLData(F, G.H, FlavourFujitsu, err)) << err;
  ASSERT_TRUE(F.CloseChecked());
  ASSERT_TRUE(ReadHarFile(path_, HF, false, false, bad, err)) << err;
  const THeadRec* h = HF->Headers[1];
  // Dimensions are stored in reverse, file dimension i at index 8 - i, so 5 is dimension 3.
  EXPECT_EQ(h->SetNames[5].str(), "COM");
  // Position 2 counts from 1. The name is dimension 1's and not "x1", since the second set's own
  // names were never written.
  EXPECT_EQ(PStrVecAt(h->SetElements[5], 2), "manufactures");
  FreeHarData(HF, err);
}

TEST_F(Labels, RefusedBeforeAnyRecord) {
  struct Case {
    const char* Third;
    std::int32_t ThirdSize;
    const char* Text;
  } cases[] = {
      {"COM", 4, "Set COM has 2 different sizes in same header [WriteOrgREData] [WriteRealStart] [WriteRLData]"},
      {"CO M", 4, "Set COM has 2 different sizes in same header [WriteOrgREData] [WriteRealStart] [WriteRLData]"},
  };
  for (const auto& c : cases) {
    FreeHead(G.H, ScratchErrMsg);
    Make(c.Third, c.ThirdSize);
    std::string err;
    EXPECT_FALSE(RL(err));
    EXPECT_EQ(err, c.Text);
    EXPECT_TRUE(recs.empty());
  }
  // A known dimension without names; a vector shorter than its dimension.
  FreeHead(G.H, ScratchErrMsg);
  Make();
  // Held aside so that the vector can be put back after the refusal and is not lost to the head.
  TPStrVec keep = G.H->SetElements[6];
  G.H->SetElements[6] = nullptr;
  std::string err;
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "nil SetElements for i=2 [WriteOrgREData] [WriteRealStart] [WriteRLData]");
  G.H->SetElements[6] = keep;
  SetDimSet(G.H, 1, "COM", MakePStrVec({"food", "manufactures"}));
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "SetElements for i=1 holds 2 names, not 3 [WriteOrgREData] [WriteRealStart] [WriteRLData]");
  EXPECT_TRUE(recs.empty());
  // NEltrd must count the 'e' dimensions, as the reader demands.
  SetDimSet(G.H, 1, "COM", MakePStrVec({"a", "b", "c"}));
  G.H->OrgRE.NEltrd = 1;
  G.H->OrgRE.eltnam[1] = "a";
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err, "NEltrd=1 but 0 e dimensions [WriteOrgREData] [WriteRealStart] [WriteRLData]");
}

TEST_F(Labels, IncompleteLabelsWriteAsRL) {
  Make();
  G.H->OrgRE.stknow = false;
  std::string err = "old text";
  ASSERT_TRUE(RL(err));
  // A successful write clears the text that was there before.
  EXPECT_EQ(err, "");
  EXPECT_EQ(Text(recs[1], 4, 2), "RL");
  EXPECT_EQ(recs.size(), 5u);  // no label records
  // Only the written type falls back to "RL"; the head in memory keeps its own.
  EXPECT_EQ(G.H->HeadType.str(), "RE");
}

TEST_F(Labels, SingleElementDimension) {
  MakeArray(G, {3, 1});
  SetDimSet(G.H, 1, "COM", MakePStrVec({"a", "b", "c"}));
  G.H->OrgRE.StName[2] = "REG";
  G.H->OrgRE.RDelst[2] = 'e';
  G.H->OrgRE.elno[2] = 2;
  G.H->OrgRE.NEltrd = 1;
  G.H->OrgRE.eltnam[1] = "south";
  G.H->OrgRE.stknow = true;
  std::string err;
  ASSERT_TRUE(RL(err)) << err;
  const Bytes& label = recs[2];
  // 32 fixed bytes, 17 for each of two dimensions and 12 for the one element name, after the lead
  // of 4. Dimension 2 is an 'e' dimension: its element name stands in the label itself, and only
  // COM counts as a set to read.
  ASSERT_EQ(label.size(), 4u + 32 + 17 * 2 + 12);
  EXPECT_EQ(LoadI32(&label[4]), 1);
  EXPECT_EQ(Text(label, 4 + 52, 2), "ke");
  EXPECT_EQ(LoadI32(&label[4 + 54]), 0);
  EXPECT_EQ(LoadI32(&label[4 + 58]), 2);
  EXPECT_EQ(LoadI32(&label[4 + 62]), 1);
  EXPECT_EQ(Text(label, 4 + 66, 12), "south       ");
}

// A set of more names than one record of 8,000,000 bytes holds goes out in
// several string records; a set larger than a reader accepts is refused.
TEST_F(Labels, LargeSetsSplitOverRecords) {
  // The larger set is one name too many for a record: 666665 names take 16 + 12 * 666665 = 7999996
  // bytes, and one more would pass 8,000,000. The last name goes into a record of its own.
  struct Case {
    std::int32_t Size;
    std::vector<std::vector<std::int32_t>> Heads;
  } cases[] = {
      {MaxNamesPerRecord, {{1, MaxNamesPerRecord, MaxNamesPerRecord}}},
      {MaxSetElementNames, {{2, MaxSetElementNames, MaxNamesPerRecord}, {1, MaxSetElementNames, 1}}},
  };
  std::vector<std::string> names(MaxSetElementNames);
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::string("e").append(std::to_string(i + 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    FreeHead(G.H, ScratchErrMsg);
    MakeArray(G, {c.Size});
    SetDimSet(G.H, 1, "BIG", MakePStrVec({names.begin(), names.begin() + c.Size}));
    G.H->OrgRE.stknow = true;
    std::string err;
    ASSERT_TRUE(RL(err)) << err;
    // Skips the name, description and label records as well as the set's string records.
    ASSERT_GT(recs.size(), 3 + c.Heads.size());  // the values' dimensions record follows the sets
    EXPECT_EQ(Words(recs[3 + c.Heads.size()], 1, 2), (std::vector<std::int32_t>{7, c.Size}));
    for (std::size_t r = 0; r < c.Heads.size(); ++r) {
      const Bytes& rec = recs[3 + r];
      EXPECT_EQ(Words(rec, 0, 3), c.Heads[r]);
      EXPECT_EQ(rec.size(), 16 + 12 * static_cast<std::size_t>(c.Heads[r][2]));
      EXPECT_LE(rec.size(), static_cast<std::size_t>(MaxRecLen));
    }
  }
  // The split set reads back whole.
  THarFile* HF = nullptr;
  bool bad = false;
  std::string err;
  // path_ still names the file of the last case, the one with the split set.
  ASSERT_TRUE(ReadHarFile(path_, HF, false, false, bad, err)) << err;
  EXPECT_EQ(PStrVecAt(HF->Headers[1]->SetElements[7], MaxSetElementNames), names.back());
  // The last name of the first string record; with the check above it covers both sides of the
  // split.
  EXPECT_EQ(PStrVecAt(HF->Headers[1]->SetElements[7], MaxNamesPerRecord), names[MaxNamesPerRecord - 1]);
  FreeHarData(HF, err);

  FreeHead(G.H, ScratchErrMsg);
  MakeArray(G, {MaxSetElementNames + 1}, false);
  TPStrVec v = nullptr;
  // The names are never filled in, because the size alone must cause the refusal.
  ASSERT_TRUE(AllocPStrVec(v, MaxSetElementNames + 1, err));
  SetDimSet(G.H, 1, "BIG", v);
  G.H->OrgRE.stknow = true;
  EXPECT_FALSE(RL(err));
  EXPECT_EQ(err,
            "Set BIG has 666667 elements, more than the 666666 a reader accepts [WriteOrgREData] [WriteRealStart] "
            "[WriteRLData]");
  EXPECT_TRUE(recs.empty());
}

}  // namespace
