// Reading real array data: full blocks and sparse entries into HeadMat, the
// refusals of bad records, ranges and positions, and the replacement of
// values that are not finite.
#include "harfile/realread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harfile/description.h"
#include "harfile/headerrec.h"
#include "harfile/readfile.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bits;

using Dims7 = std::array<std::int32_t, 7>;  // file order: dimension 1 first
using Vals = std::vector<std::uint32_t>;     // raw 4-byte values

std::uint32_t FloatBits(double d) { return Bits(static_cast<float>(d)); }

constexpr std::uint32_t Replaced = 0x48CF2640u;  // 424242.0

std::vector<std::uint32_t> ArrayBits(const THeadRec* H);

class RealReadTest : public testutil::LibraryTest<testutil::Modules::Records> {
 public:
  std::string Path() const { return dir.file("r.har"); }

  // Creates the file, lets Body write records into it and closes it.
  void MakeFile(TFileFlavour Fl, const std::function<void(TLaheyFile&)>& Body) {
    testutil::MakeFile(Path(), Fl, Body);
  }

  // Opens the file and reads its first header record.
  THeadRec* OpenAndReadHeader(TLaheyFile& F, TFileFlavour& Fl) { return testutil::OpenAndReadHeader(Path(), F, Fl); }
  // Reads the file's one real array with the reader its storage names, and
  // checks that the reader widening to doubles agrees: the same values and
  // replacements, or the same error.
  bool ReadArray(THeadRec*& H, std::string& err) {
    TLaheyFile F;
    TFileFlavour fl;
    H = OpenAndReadHeader(F, fl);
    if (H == nullptr) return false;
    const bool ok = H->Storage == "SPSE" ? GetRLSparseData(F, H, fl, err) : GetRLData(F, H, fl, err);
    ExpectWidenedAgrees(*H, ok, err);
    if (H->Storage == "FULL") ExpectPiecesAgree(*H, ok, err);
    return ok;
  }
  // Reads the array by pieces: when they come in order to the end, the same
  // values as Read; a failure, the same text. Sets InOrder.
  void ExpectPiecesAgree(const THeadRec& Read, bool ReadOk, const std::string& ReadErr) {
    TLaheyFile F;
    TFileFlavour fl;
    THeadRec* H = OpenAndReadHeader(F, fl);
    ASSERT_NE(H, nullptr);
    std::vector<std::uint32_t> got;
    std::int64_t bad = -1;
    std::string err;
    InOrder = false;
    const bool ok = GetRLDataPieces(
        F, *H, fl,
        [&got](std::int64_t At, const float* V, std::int64_t N) {
          ASSERT_EQ(At, static_cast<std::int64_t>(got.size()));  // each where the last ended
          ASSERT_GT(N, 0);
          for (std::int64_t i = 0; i < N; ++i) got.push_back(Bits(V[i]));
        },
        InOrder, bad, err);
    FreeHead(H, err);
    if (!ok) {
      EXPECT_FALSE(ReadOk);
      EXPECT_EQ(err, ReadErr);
      return;
    }
    if (!InOrder) return;  // the caller reads it whole
    ASSERT_TRUE(ReadOk) << ReadErr;
    EXPECT_EQ(got, ArrayBits(&Read));
    EXPECT_EQ(bad, Read.HeadMat.NBadReals);
  }
  bool InOrder = false;  // of the last ExpectPiecesAgree
  void ExpectWidenedAgrees(const THeadRec& Read, bool ReadOk, const std::string& ReadErr) {
    std::string err;
    const std::int64_t n = CheckMat7Dims(Read.OrigDims, err) ? Mat7ElmCount(Read.OrigDims) : 1;
    if (n == 0) return;  // no value: the interface takes them from the array
    TLaheyFile F;
    TFileFlavour fl;
    THeadRec* H = OpenAndReadHeader(F, fl);
    ASSERT_NE(H, nullptr);
    std::vector<double> out(static_cast<std::size_t>(n), -1.0);
    std::int64_t bad = -1;
    const bool ok = H->Storage == "SPSE" ? GetRLSparseWidened(F, *H, fl, out.data(), n, bad, err)
                                         : GetRLDataWidened(F, *H, fl, out.data(), n, bad, err);
    FreeHead(H, err);
    ASSERT_EQ(ok, ReadOk) << err;
    if (!ok) {
      EXPECT_EQ(err, ReadErr);
      return;
    }
    const float* d = Mat7Data(Read.HeadMat);
    ASSERT_NE(d, nullptr);
    for (std::int64_t i = 0; i < n; ++i) {
      const double want = d[i];
      ASSERT_EQ(std::memcmp(&out[static_cast<std::size_t>(i)], &want, sizeof want), 0) << "at " << i;
    }
    EXPECT_EQ(bad, Read.HeadMat.NBadReals);
  }

  testutil::TempDir dir;
};

// ---- record writers (the layouts, built by hand) --------------------------------

void Put(TLaheyFile& F, TFileFlavour Fl, const std::vector<std::int32_t>& Head, const Vals& Elms,
         std::int32_t ElmSize = 4) {
  std::vector<std::uint8_t> h(Head.size() * 4);
  for (std::size_t i = 0; i < Head.size(); ++i) StoreI32(&h[4 * i], Head[i]);
  std::vector<std::uint8_t> e(Elms.size() * 4);
  for (std::size_t i = 0; i < Elms.size(); ++i) StoreI32(&e[4 * i], static_cast<std::int32_t>(Elms[i]));
  std::string err;
  ASSERT_TRUE(WriteRecBuf(F, h.data(), static_cast<std::int32_t>(h.size()), e.data(),
                          static_cast<std::int64_t>(e.size()) / ElmSize, ElmSize, Fl, err))
      << err;
}

void PutRealHead(TLaheyFile& F, TFileFlavour Fl, std::string_view Storage, const Dims7& D) {
  std::string err;
  ASSERT_TRUE(WriteLaheyRec(F, "REAL", 4, Fl, err)) << err;
  const std::int32_t Ints[8] = {7, D[0], D[1], D[2], D[3], D[4], D[5], D[6]};
  ASSERT_TRUE(WriteDesc(F, "RL", Storage, "a real array", Ints, 8, Fl, err)) << err;
}
void PutDimsRec(TLaheyFile& F, TFileFlavour Fl, std::int32_t KREC, const Dims7& D) {
  Put(F, Fl, {KREC, 7, D[0], D[1], D[2], D[3], D[4], D[5], D[6]}, {}, 1);
}
void PutRange(TLaheyFile& F, TFileFlavour Fl, std::int32_t KREC, const Dims7& Lo, const Dims7& Hi) {
  std::vector<std::int32_t> h = {KREC};
  for (int k = 0; k < 7; ++k) {
    h.push_back(Lo[k]);
    h.push_back(Hi[k]);
  }
  Put(F, Fl, h, {}, 1);
}
// The sparse first record: NNZ, the integer and real sizes, 80 blanks.
void PutSparseFirst(TLaheyFile& F, TFileFlavour Fl, std::int32_t NNZ, std::int32_t ISize = 4,
                    std::int32_t RSize = 4) {
  Put(F, Fl, {NNZ, ISize, RSize}, Vals(20, 0x20202020u), 1);
}
// Sparse data records: each a head (KREC, NNZ, Nhere) and raw elements.
struct SparseRec {
  std::int32_t KREC, NNZ, Nhere;
  Vals elms;
};
void PutSparseRecs(TLaheyFile& F, TFileFlavour Fl, const std::vector<SparseRec>& Recs) {
  for (const SparseRec& r : Recs) Put(F, Fl, {r.KREC, r.NNZ, r.Nhere}, r.elms);
}

// 1-based position of (i1..i7) in an array of sizes D, dimension 1 fastest.
std::int64_t Position(const Dims7& D, const Dims7& I) {
  std::int64_t p = 0;
  for (int k = 6; k >= 0; --k) p = p * D[k] + (I[k] - 1);
  return p + 1;
}

struct Block {
  Dims7 lo, hi;
};

// The values of a block in file order, each the element's own position, and
// what they leave in an all-zero array.
Vals BlockValues(const Dims7& D, const Block& b, std::vector<std::uint32_t>* Array) {
  Vals v;
  Dims7 i{};
  for (i[6] = b.lo[6]; i[6] <= b.hi[6]; ++i[6])
    for (i[5] = b.lo[5]; i[5] <= b.hi[5]; ++i[5])
      for (i[4] = b.lo[4]; i[4] <= b.hi[4]; ++i[4])
        for (i[3] = b.lo[3]; i[3] <= b.hi[3]; ++i[3])
          for (i[2] = b.lo[2]; i[2] <= b.hi[2]; ++i[2])
            for (i[1] = b.lo[1]; i[1] <= b.hi[1]; ++i[1])
              for (i[0] = b.lo[0]; i[0] <= b.hi[0]; ++i[0]) {
                const std::int64_t p = Position(D, i);
                v.push_back(FloatBits(static_cast<double>(p)));
                if (Array) (*Array)[static_cast<std::size_t>(p - 1)] = v.back();
              }
  return v;
}

// A whole "FULL" header as the writer lays it out: KREC counts down over the
// dimensions record and every range and data record.
void PutFull(TLaheyFile& F, TFileFlavour Fl, const Dims7& D, const std::vector<Block>& Blocks) {
  PutRealHead(F, Fl, "FULL", D);
  auto KREC = static_cast<std::int32_t>(1 + 2 * Blocks.size());
  PutDimsRec(F, Fl, KREC--, D);
  for (const Block& b : Blocks) {
    PutRange(F, Fl, KREC--, b.lo, b.hi);
    Put(F, Fl, {KREC--}, BlockValues(D, b, nullptr));
  }
}

std::int64_t Count(const Dims7& D) {
  std::int64_t n = 1;
  for (std::int32_t d : D) n *= d;
  return n;
}

std::vector<std::uint32_t> ArrayBits(const THeadRec* H) {
  const std::int64_t n = Mat7ElmCount(H->HeadMat.Dims);
  const float* d = Mat7Data(H->HeadMat);
  std::vector<std::uint32_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(Bits(d[i]));
  return out;
}

// ---- full storage -------------------------------------------------------------------

TEST_F(RealReadTest, FullBlocksFillTheirRanges) {
  const Dims7 one = {1, 1, 1, 1, 1, 1, 1};
  struct Case {
    std::string name;
    Dims7 D;
    std::vector<Block> blocks;
    bool pieces;  // read by pieces (GetRLDataPieces), the blocks being runs in order that cover it
  };
  const Case cases[] = {
      {"2x3 in one block", {2, 3, 1, 1, 1, 1, 1}, {{one, {2, 3, 1, 1, 1, 1, 1}}}, true},
      {"2x3 in two blocks",
       {2, 3, 1, 1, 1, 1, 1},
       {{one, {2, 2, 1, 1, 1, 1, 1}}, {{1, 3, 1, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1, 1}}},
       true},
      {"column 3 never carried", {2, 3, 1, 1, 1, 1, 1}, {{one, {2, 2, 1, 1, 1, 1, 1}}}, false},
      // A run, a gap, a run: the gap reads 0 whatever the caller's memory held.
      {"column 2 never carried",
       {2, 3, 1, 1, 1, 1, 1},
       {{one, {2, 1, 1, 1, 1, 1, 1}}, {{1, 3, 1, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1, 1}}},
       false},
      {"sub-blocks of 2x3x4",
       {2, 3, 4, 1, 1, 1, 1},
       {{{2, 2, 3, 1, 1, 1, 1}, {2, 3, 4, 1, 1, 1, 1}}, {one, {2, 1, 4, 1, 1, 1, 1}}},
       false},
      {"seven dimensions",
       {3, 1, 3, 1, 2, 2, 2},
       {{{2, 1, 2, 1, 1, 1, 2}, {3, 1, 3, 1, 2, 2, 2}}, {{1, 1, 1, 1, 2, 2, 1}, {1, 1, 1, 1, 2, 2, 1}}},
       false},
      {"a size 0 and its empty range", {2, 0, 1, 1, 1, 1, 1}, {{one, {2, 0, 1, 1, 1, 1, 1}}}, true},
      {"an empty block before a full one",
       {2, 3, 1, 1, 1, 1, 1},
       {{{1, 2, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1, 1}}, {one, {2, 3, 1, 1, 1, 1, 1}}},
       true},
      {"two runs, the second first",
       {2, 3, 1, 1, 1, 1, 1},
       {{{1, 2, 1, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1, 1}}, {one, {2, 1, 1, 1, 1, 1, 1}}},
       false},
  };
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (fl == FlavourLahey ? ", old Lahey" : ", new Fujitsu"));
      MakeFile(fl, [&](TLaheyFile& F) { PutFull(F, fl, c.D, c.blocks); });
      std::vector<std::uint32_t> want(static_cast<std::size_t>(Count(c.D)), 0);
      for (const Block& b : c.blocks) BlockValues(c.D, b, &want);
      THeadRec* H = nullptr;
      std::string err;
      EXPECT_TRUE(ReadArray(H, err)) << err;
      ASSERT_NE(H, nullptr);
      for (int k = 0; k < 7; ++k) EXPECT_EQ(H->HeadMat.Dims[7 - k], c.D[k]);
      EXPECT_EQ(ArrayBits(H), want);
      EXPECT_EQ(H->HeadMat.NBadReals, 0);
      EXPECT_EQ(InOrder, c.pieces);
      FreeHead(H, err);
    }
  }
}

TEST_F(RealReadTest, FullStorageRefusals) {
  const std::string Eof = "Unexpected end-of-file [FileRead] [FujiGetRecLen] [GetLaheyRec] [GetRecBuf]";
  const Dims7 D = {2, 3, 1, 1, 1, 1, 1};
  const Dims7 one = {1, 1, 1, 1, 1, 1, 1};
  const Dims7 all = {2, 3, 1, 1, 1, 1, 1};
  struct Case {
    Dims7 D;
    Dims7 lo, hi;
    int extra;  // values carried beyond (or short of) the range
    std::string msg;
  };
  const Case cases[] = {
      {D, one, all, 1, "RL record wrong length"},
      {D, one, all, -1, "RL record wrong length"},
      {D, {0, 1, 1, 1, 1, 1, 1}, all, 0, "Range 0..2 of dimension 1 outside 1..2"},
      {D, one, {2, 4, 1, 1, 1, 1, 1}, 0, "Range 1..4 of dimension 2 outside 1..3"},
      {D, {1, 1, 3, 1, 1, 1, 1}, all, 0, "Range 3..1 of dimension 3 outside 1..1"},
      {D, {1, 1, 1, 1, 1, 1, -1}, {2, 3, 1, 1, 1, 1, -3}, 0, "Range -1..-3 of dimension 7 outside 1..1"},
      {{2, 0, 1, 1, 1, 1, 1}, one, {2, 1, 1, 1, 1, 1, 1}, 0, "Range 1..1 of dimension 2 outside 1..0"},
  };
  std::string err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
      PutRealHead(F, FlavourFujitsu, "FULL", c.D);
      PutDimsRec(F, FlavourFujitsu, 3, c.D);
      PutRange(F, FlavourFujitsu, 2, c.lo, c.hi);
      std::int64_t n = 1;
      for (int k = 0; k < 7; ++k) n *= std::max(0, c.hi[k] - c.lo[k] + 1);
      Put(F, FlavourFujitsu, {1}, Vals(static_cast<std::size_t>(std::max<std::int64_t>(0, n + c.extra)), 0));
    });
    THeadRec* H = nullptr;
    EXPECT_FALSE(ReadArray(H, err));
    EXPECT_EQ(err, c.msg + " [GetRLData]");
    FreeHead(H, err);
  }

  // Records missing or too short for their heads.
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "FULL", D);
    PutDimsRec(F, FlavourFujitsu, 3, D);
    PutRange(F, FlavourFujitsu, 2, one, all);
  });
  THeadRec* H = nullptr;
  EXPECT_FALSE(ReadArray(H, err));
  EXPECT_EQ(err, Eof + " [GetRLData]");
  FreeHead(H, err);

  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "FULL", D);
    Put(F, FlavourFujitsu, {3, 7, 2, 3}, {}, 1);
  });
  EXPECT_FALSE(ReadArray(H, err));
  EXPECT_EQ(err, "Record too Short 20/40 [GetRecBuf] [GetRLData]");
  FreeHead(H, err);
}

// A block read straight into the array: the record ending inside its values
// (the file cut short) or after its trailing marker was damaged fails as a
// record read through the buffer does.
TEST_F(RealReadTest, BlockReadInPlaceCutOrDamaged) {
  const Dims7 D = {3, 4, 2, 1, 1, 1, 1};
  const Dims7 one = {1, 1, 1, 1, 1, 1, 1};
  const Dims7 first = {3, 4, 1, 1, 1, 1, 1};  // each block 12 values: one run of the array
  const Dims7 second = {1, 1, 2, 1, 1, 1, 1}, all = {3, 4, 2, 1, 1, 1, 1};
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    // Damage in the second block, past the records that flavour detection reads.
    MakeFile(fl, [&](TLaheyFile& F) {
      PutRealHead(F, fl, "FULL", D);
      PutDimsRec(F, fl, 5, D);
      PutRange(F, fl, 4, one, first);
      Put(F, fl, {3}, Vals(12, FloatBits(2.5)));
      PutRange(F, fl, 2, second, all);
      Put(F, fl, {1}, Vals(12, FloatBits(3.5)));
    });
    const testutil::Bytes whole = testutil::ReadFileBytes(Path());
    const std::string chk = fl == FlavourLahey ? "ChkRecLen" : "FujiChkRecLen";
    const std::string eof = "Unexpected end-of-file [FileRead] [GetLaheyRec] [GetRecBuf] [GetRLData]";
    struct Case {
      std::size_t Keep;  // bytes of the file kept
      std::size_t Flip;  // byte xored with 0xFF (0: none)
      std::string Msg;
    } cases[] = {
        {whole.size() - 1 - 4 * 6, 0, eof},  // inside the values
        {whole.size() - 1, 0,  // inside the trailing marker
         "Unexpected end-of-file [FileRead] [" + chk + "] [GetLaheyRec] [GetRecBuf] [GetRLData]"},
        {whole.size(), whole.size() - 1, "Bad RecLenCheck value [" + chk + "] [GetLaheyRec] [GetRecBuf] [GetRLData]"},
    };
    if (fl == FlavourLahey) cases[2].Msg = "Bad NExtraCheck value [ChkRecLen] [GetLaheyRec] [GetRecBuf] [GetRLData]";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Keep);
      testutil::Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.Keep));
      if (c.Flip > 0) b[c.Flip] ^= 0xFF;
      testutil::WriteFileBytes(Path(), b);
      THeadRec* H = nullptr;
      std::string err;
      EXPECT_FALSE(ReadArray(H, err));
      EXPECT_EQ(err, c.Msg);
      FreeHead(H, err);
    }
  }
}

// Blocks that carry no values cost nothing however many index combinations
// their ranges span in the other dimensions. Walking them would visit
// 3000 x 4,000,000 combinations: the read runs in a child limited to two
// minutes of processor time, which stands for a hang (reading the file takes
// milliseconds); it is no speed goal.
TEST_F(RealReadTest, EmptyBlocksAreNotWalked) {
  const Dims7 D = {0, 2000, 2000, 1, 1, 1, 1};
  const int Blocks = 3000;
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "FULL", D);
    auto KREC = static_cast<std::int32_t>(1 + 2 * Blocks);
    PutDimsRec(F, FlavourFujitsu, KREC--, D);
    for (int b = 0; b < Blocks; ++b) {
      PutRange(F, FlavourFujitsu, KREC--, {1, 1, 1, 1, 1, 1, 1}, {0, 2000, 2000, 1, 1, 1, 1});
      Put(F, FlavourFujitsu, {KREC--}, {});
    }
  });
  std::string text;
  const bool finished = testutil::InChild(
      [&] {
        const rlimit cpu{120, 120};
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return std::string("setrlimit failed");
        THeadRec* H = nullptr;
        std::string err;
        const bool ok = ReadArray(H, err);
        FreeHead(H, err);
        return ok ? std::string("read") : err;
      },
      text);
  EXPECT_TRUE(finished) << "the read did not end within the limit";
  EXPECT_EQ(text, "read");
}

// ---- sparse storage ---------------------------------------------------------------

// Positions then values: {p1, p2, ..., v1, v2, ...}.
Vals Entries(const std::vector<std::int32_t>& Pos, const std::vector<float>& V) {
  Vals e;
  for (std::int32_t p : Pos) e.push_back(static_cast<std::uint32_t>(p));
  for (float v : V) e.push_back(Bits(v));
  return e;
}

TEST_F(RealReadTest, SparseEntriesFillTheirPositions) {
  const Dims7 D = {2, 3, 1, 1, 1, 1, 1};
  struct Case {
    std::string name;
    std::int32_t NNZ;
    std::vector<SparseRec> recs;
    std::vector<float> want;  // the 2 x 3 array in file order
  };
  const Case cases[] = {
      {"positions 1 and 6", 2, {{1, 2, 2, Entries({1, 6}, {1.5f, -2.0f})}}, {1.5f, 0, 0, 0, 0, -2.0f}},
      {"out of order over three records, a position met twice",
       4,
       {{3, 4, 2, Entries({6, 2}, {6.0f, 2.0f})},
        {2, 4, 1, Entries({3}, {3.0f})},
        {1, 4, 1, Entries({6}, {7.0f})}},
       {0, 2.0f, 3.0f, 0, 0, 7.0f}},
      {"no entries", 0, {{1, 0, 0, {}}}, {0, 0, 0, 0, 0, 0}},
      {"an odd element left over", 1, {{1, 1, 1, {4, Bits(9.0f), 77}}}, {0, 0, 0, 9.0f, 0, 0}},
  };
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (fl == FlavourLahey ? ", old Lahey" : ", new Fujitsu"));
      MakeFile(fl, [&](TLaheyFile& F) {
        PutRealHead(F, fl, "SPSE", D);
        PutSparseFirst(F, fl, c.NNZ);
        PutSparseRecs(F, fl, c.recs);
      });
      THeadRec* H = nullptr;
      std::string err;
      EXPECT_TRUE(ReadArray(H, err)) << err;
      ASSERT_NE(H, nullptr);
      std::vector<std::uint32_t> want;
      for (float v : c.want) want.push_back(Bits(v));
      EXPECT_EQ(ArrayBits(H), want);
      FreeHead(H, err);
    }
  }
}

TEST_F(RealReadTest, SparseRefusals) {
  const Dims7 D = {2, 3, 1, 1, 1, 1, 1};
  struct Case {
    Dims7 D;
    std::int32_t NNZ, ISize, RSize;
    std::vector<SparseRec> recs;
    std::string msg;
  };
  const Case cases[] = {
      {D, 1, 8, 4, {}, "Expected 4 byte integer and reals: found 8  4"},
      {D, 1, 4, 2, {}, "Expected 4 byte integer and reals: found 4  2"},
      {D, 4, 4, 4, {{2, 4, 2, Entries({1, 2}, {1, 2})}, {1, 4, 1, Entries({3}, {3})}}, "NRead(3) <> NNZ(4)"},
      {D, 3, 4, 4, {{1, 3, 3, Vals(8, 1)}}, "Nhere(3) <>(Extra(8) div 2) at KREC=1"},
      {D, 3, 4, 4, {{5, 3, -1, {}}}, "Nhere(-1) <>(Extra(0) div 2) at KREC=5"},
      {D, 2, 4, 4, {{1, 5, 1, Entries({1}, {1})}}, "TOTAL <> NNZ"},
      {D, 1, 4, 4, {{1, 1, 1, Entries({0}, {1})}}, "Position 0 outside 1..6 at KREC=1"},
      {D, 1, 4, 4, {{1, 1, 1, Entries({7}, {1})}}, "Position 7 outside 1..6 at KREC=1"},
      {D, 2, 4, 4, {{1, 2, 2, Entries({1, -2147483647 - 1}, {1, 1})}}, "Position -2147483648 outside 1..6 at KREC=1"},
      {{2, 0, 1, 1, 1, 1, 1}, 1, 4, 4, {{1, 1, 1, Entries({1}, {1})}}, "Position 1 outside 1..0 at KREC=1"},
      // Counts from the file size nothing beyond their record.
      {D, 2147483647, 4, 4, {{1, 2147483647, 1, Entries({1}, {1})}}, "NRead(1) <> NNZ(2147483647)"},
      {D, -5, 4, 4, {{1, -5, 0, {}}}, "NRead(0) <> NNZ(-5)"},
  };
  std::string err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
      PutRealHead(F, FlavourFujitsu, "SPSE", c.D);
      PutSparseFirst(F, FlavourFujitsu, c.NNZ, c.ISize, c.RSize);
      PutSparseRecs(F, FlavourFujitsu, c.recs);
    });
    THeadRec* H = nullptr;
    EXPECT_FALSE(ReadArray(H, err));
    EXPECT_EQ(err, c.msg + " [GetRLSparseData]");
    FreeHead(H, err);
  }
}

// ---- values that are not finite ---------------------------------------------------

TEST_F(RealReadTest, ValuesThatAreNotFiniteAreReplacedAndCounted) {
  // +inf, -0.0, -inf, 1.5, a NaN, largest finite, smallest denormal, a signalling NaN
  const Vals in = {0x7F800000u, 0x80000000u, 0xFF800000u, 0x3FC00000u,
                   0xFFC00000u, 0x7F7FFFFFu, 0x00000001u, 0x7F800001u};
  const std::vector<std::uint32_t> out = {Replaced,    0x80000000u, Replaced,    0x3FC00000u,
                                          Replaced,    0x7F7FFFFFu, 0x00000001u, Replaced};
  const Dims7 D = {8, 1, 1, 1, 1, 1, 1};
  const Dims7 one = {1, 1, 1, 1, 1, 1, 1};
  // Full: runs of 5 and 3 values, so that bad values sit in every part of a run.
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "FULL", D);
    PutDimsRec(F, FlavourFujitsu, 5, D);
    PutRange(F, FlavourFujitsu, 4, one, {5, 1, 1, 1, 1, 1, 1});
    Put(F, FlavourFujitsu, {3}, Vals(in.begin(), in.begin() + 5));
    PutRange(F, FlavourFujitsu, 2, {6, 1, 1, 1, 1, 1, 1}, D);
    Put(F, FlavourFujitsu, {1}, Vals(in.begin() + 5, in.end()));
  });
  THeadRec* H = nullptr;
  std::string err;
  EXPECT_TRUE(ReadArray(H, err)) << err;
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(ArrayBits(H), out);
  EXPECT_EQ(H->HeadMat.NBadReals, 4);
  FreeHead(H, err);

  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "SPSE", D);
    PutSparseFirst(F, FlavourFujitsu, 8);
    Vals e = {8, 7, 6, 5, 4, 3, 2, 1};
    for (int i = 7; i >= 0; --i) e.push_back(in[static_cast<std::size_t>(i)]);
    Put(F, FlavourFujitsu, {1, 8, 8}, e);
  });
  EXPECT_TRUE(ReadArray(H, err)) << err;
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(ArrayBits(H), out);
  EXPECT_EQ(H->HeadMat.NBadReals, 4);
  FreeHead(H, err);
}

// Rows of the writers' layout, each a record of one run of the array, read
// through ReadHarFile: most records are moved from the read buffer into
// place in the pass that tests them, those that straddle the end of a
// buffer are read into place and tested there, and the last one (its
// trailing marker at the very end of the file) the same. Values that are not
// finite sit at every place of a vector step and in the tail of each row.
TEST_F(RealReadTest, RowsAcrossTheReadBufferComeBackWhole) {
  constexpr std::int32_t Row = 1000, Rows = 300;  // 4 KB records, 1.2 MB: many buffer ends
  const Dims7 D = {Row, Rows, 1, 1, 1, 1, 1};
  std::vector<std::uint32_t> expect(static_cast<std::size_t>(Row) * Rows);
  Vals rows(expect.size());
  std::int64_t bad = 0;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    rows[p] = FloatBits(static_cast<double>(p + 1));
    expect[p] = rows[p];
    const std::size_t r = p / Row, c = p % Row;
    // one bad value a row: at place r % 16 of a vector step, or in the tail
    if (c == (r % 3 == 2 ? Row - 1 - r % 8 : 16 * (r % 50) + r % 16)) {
      rows[p] = r % 2 ? 0x7F800000u : 0xFFC00001u;
      expect[p] = Replaced;
      ++bad;
    }
  }
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    MakeFile(fl, [&](TLaheyFile& F) {
      PutRealHead(F, fl, "FULL", D);
      auto KREC = static_cast<std::int32_t>(1 + 2 * Rows);
      PutDimsRec(F, fl, KREC--, D);
      for (std::int32_t r = 0; r < Rows; ++r) {
        const Dims7 lo = {1, r + 1, 1, 1, 1, 1, 1}, hi = {Row, r + 1, 1, 1, 1, 1, 1};
        PutRange(F, fl, KREC--, lo, hi);
        const auto at = rows.begin() + std::ptrdiff_t{r} * Row;
        Put(F, fl, {KREC--}, Vals(at, at + Row));
      }
    });
    THarFile* HF = nullptr;
    bool badSeen = false;
    std::string err;
    ASSERT_TRUE(ReadHarFile(Path(), HF, false, false, badSeen, err)) << err;
    const std::int32_t i = FindHeader(HF, "REAL");
    ASSERT_GT(i, 0);
    const THeadRec* H = HF->Headers[static_cast<std::size_t>(i)];
    const std::vector<std::uint32_t> got = ArrayBits(H);
    ASSERT_EQ(got.size(), expect.size());
    const auto wrong = std::mismatch(got.begin(), got.end(), expect.begin()).first - got.begin();
    EXPECT_EQ(wrong, std::ssize(got)) << "first wrong value at offset " << wrong;
    EXPECT_EQ(H->HeadMat.NBadReals, bad);
    FreeHarData(HF, err);
  }
}

TEST_F(RealReadTest, NilHeaderIsRefused) {
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutRealHead(F, FlavourFujitsu, "FULL", {1, 1, 1, 1, 1, 1, 1});
    PutDimsRec(F, FlavourFujitsu, 1, {1, 1, 1, 1, 1, 1, 1});
  });
  TLaheyFile F;
  TFileFlavour fl;
  THeadRec* H = OpenAndReadHeader(F, fl);
  std::string err;
  EXPECT_FALSE(GetRLData(F, nullptr, fl, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [GetRLData]");
  EXPECT_FALSE(GetRLSparseData(F, nullptr, fl, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [GetRLSparseData]");
  FreeHead(H, err);
}

// ---- files of independent writers ------------------------------------------------

// Values of the fixtures' real arrays at their positions (from 0 in file
// order, dimension 1 fastest), taken from the files' bytes by hand: a reader
// that put the right values in the wrong places would keep every count and
// sum of the summaries.
struct Cell {
  const char* Header;
  std::int64_t At;
  float Value;
};
const std::vector<Cell> ExampleCells = {
    {"CSTL", 0, 1234.0f},  {"CSTL", 5, -2347.0f}, {"CSTL", 11, 66666.0f},  // 4 x 3
    {"1MAR", 1, 2111.5f},  {"1MAR", 24, 1112.5f}, {"1MAR", 47, 3242.5f},   // (a, b, c, d): a b c d .5
    {"1MAR", 0, 0.0f},     {"P018", 0, 1.5f},     {"P018", 1, 0.0f},
    {"P018", 15, 18.0f},   {"P018", 29, 45.0f},   {"SPRL", 0, 1.25f},  // sparse
    {"SPRL", 232, -10.0f}, {"SPRL", 599, 18.75f}, {"SPRL", 1, 0.0f},
};
const std::map<std::string, std::vector<Cell>> FixtureCells = {
    {"fortran-written",
     {{"FULA", 0, 111.0f}, {"FULA", 12, 211.0f}, {"FULA", 23, 234.0f},  // (i, j, k): 100k + 10j + i
      {"SPAR", 1, 2.5f}, {"SPAR", 4, -5.0f}, {"SPAR", 9, 10.0f}, {"SPAR", 0, 0.0f},
      {"EDIM", 0, 1.5f}, {"EDIM", 1, 0.0f}, {"EDIM", 2, -2.25f},
      {"RLHD", 0, 1.0f}, {"RLHD", 2, 3.0f}, {"RLHD", 3, 4.0f}}},
    {"layouts-lahey",
     {{"CSTL", 0, 1234.0f}, {"CSTL", 5, -2347.0f}, {"CSTL", 11, 66666.0f},
      {"1MAR", 1, 2111.5f}, {"1MAR", 17, 3231.5f}, {"1MAR", 35, 3232.5f}, {"1MAR", 0, 0.0f},
      {"P018", 1, 0.5f}, {"P018", 10, -2.0f}, {"P018", 19, -1.0f},
      {"SPRL", 0, 1.25f}, {"SPRL", 232, -10.0f}, {"SPRL", 599, 18.75f}, {"SPRL", 1, 0.0f}}},
    {"example-lahey", ExampleCells},
    {"example-fujitsu", ExampleCells},
};

// Every real array of a fixture against the "R <count> <sum>" and "B <bad>"
// lines of its summary, and against the values spelled out above.
void CheckFixture(const std::string& name, int arrays) {
  SCOPED_TRACE(name);
  std::map<std::string, std::string> want;
  ASSERT_TRUE(testutil::SummaryLines(name, {"R ", "B "}, want));
  std::string err;
  TLaheyFile F;
  TFileFlavour fl;
  ASSERT_TRUE(OpenLaheyFile(F, testutil::DataFile(name + ".har"), fl, err)) << err;
  int seen = 0;
  int cells = 0;
  for (;;) {
    THeadRec* H = testutil::ReadNextHeader(F, fl);
    if (H == nullptr) break;
    if (HeadKind(H->HeadType) == THeadKind::RealLabelled) {
      ++seen;
      const bool ok = H->Storage == "SPSE" ? GetRLSparseData(F, H, fl, err) : GetRLData(F, H, fl, err);
      EXPECT_TRUE(ok) << H->HeadName.str() << ": " << err;
      const std::string got =
          testutil::RealDataLines(Mat7Data(H->HeadMat), Mat7ElmCount(H->HeadMat.Dims), H->HeadMat.NBadReals);
      EXPECT_EQ(got, want[H->HeadName.str()]) << H->HeadName.str();
      const float* v = Mat7Data(H->HeadMat);
      for (const Cell& c : FixtureCells.at(name)) {
        if (H->HeadName != c.Header) continue;
        ++cells;
        ASSERT_NE(v, nullptr);
        ASSERT_LT(c.At, Mat7ElmCount(H->HeadMat.Dims));
        EXPECT_EQ(v[c.At], c.Value) << c.Header << " at " << c.At;
      }
    }
    FreeHead(H, err);
  }
  EXPECT_EQ(seen, arrays);
  EXPECT_EQ(cells, static_cast<int>(FixtureCells.at(name).size())) << "cells of headers not met";
}

TEST_F(RealReadTest, ReadsArraysOfIndependentWriters) {
  CheckFixture("fortran-written", 4);
  CheckFixture("layouts-lahey", 4);
  CheckFixture("example-lahey", 4);
  CheckFixture("example-fujitsu", 4);
}

}  // namespace
