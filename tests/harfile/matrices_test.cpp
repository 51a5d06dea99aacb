// Integer and real matrices: the record layout Write2IData chooses, reading
// rectangles back, refusing bad records, building "2I" headers and turning
// "2R" matrices into real arrays.
#include "harfile/matrices.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harfile/description.h"
#include "harfile/headerrec.h"
#include "harfile/setlabels.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bits;
using testutil::Bytes;

using Head7 = std::array<std::int32_t, 7>;  // KREC, NRows, NCols, FirstRow, LastRow, FirstCol, LastCol

// A value for element (r, c) that differs between neighbours and columns.
std::int32_t Pattern(std::int64_t r, std::int64_t c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r) * 2654435761u +
                                   static_cast<std::uint32_t>(c) * 40503u);
}

class MatricesTest : public testutil::LibraryTest<testutil::Modules::Records> {
 public:
  std::string Path() const { return dir.file("m.har"); }

  // Creates the file, lets Body write records into it and closes it.
  void MakeFile(TFileFlavour Fl, const std::function<void(TLaheyFile&)>& Body) {
    testutil::MakeFile(Path(), Fl, Body);
  }

  static void PutMatrixHead(TLaheyFile& F, TFileFlavour Fl, std::string_view Type, std::int32_t NRows,
                            std::int32_t NCols) {
    std::string err;
    ASSERT_TRUE(WriteLaheyRec(F, "MATX", 4, Fl, err)) << err;
    const std::int32_t Ints[3] = {2, NRows, NCols};
    ASSERT_TRUE(WriteDesc(F, Type, "FULL", "a matrix", Ints, 3, Fl, err)) << err;
  }
  // One data record: the head and raw 4-byte values.
  static void PutRect(TLaheyFile& F, TFileFlavour Fl, const Head7& H, const std::vector<std::uint32_t>& Vals) {
    std::uint8_t head[28];
    for (int i = 0; i < 7; ++i) StoreI32(head + 4 * i, H[i]);
    Bytes elms(Vals.size() * 4);
    for (std::size_t i = 0; i < Vals.size(); ++i) StoreI32(elms.data() + 4 * i, static_cast<std::int32_t>(Vals[i]));
    std::string err;
    ASSERT_TRUE(WriteRecBuf(F, head, 28, elms.data(), static_cast<std::int64_t>(Vals.size()), 4, Fl, err)) << err;
  }

  // Opens the file and reads the next header record into a new header.
  THeadRec* OpenAndReadHeader(TLaheyFile& F, TFileFlavour& Fl) { return testutil::OpenAndReadHeader(Path(), F, Fl); }

  testutil::TempDir dir;
};

// The records of a new Fujitsu file, split by an independent reader.
std::vector<Bytes> FujitsuRecords(const Bytes& file) {
  std::vector<Bytes> recs;
  std::size_t at = 0;
  while (at + 4 <= file.size()) {
    std::uint32_t len;
    std::memcpy(&len, &file[at], 4);
    EXPECT_LE(at + 8 + len, file.size());
    if (at + 8 + len > file.size()) break;
    recs.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 4 + len));
    EXPECT_EQ(0, std::memcmp(&file[at], &file[at + 4 + len], 4)) << "trailing length of record " << recs.size();
    at += 8 + len;
  }
  EXPECT_EQ(at, file.size());
  return recs;
}

std::int32_t I32At(const Bytes& b, std::size_t off) { return LoadI32(&b[off]); }

// ---- Write2IData ------------------------------------------------------------

struct Rect {
  std::int32_t KREC, FirstRow, LastRow, FirstCol, LastCol;
};
struct LayoutCase {
  std::int32_t NRows, NCols;
  std::vector<Rect> recs;
};

// Writes an NRows x NCols matrix of Pattern values, checks every record of the
// new Fujitsu file byte by byte, and reads the matrix back in both framings.
void CheckLayout(MatricesTest& T, const LayoutCase& c, bool BothFlavours = true) {
  SCOPED_TRACE(std::to_string(c.NRows) + "x" + std::to_string(c.NCols));
  std::string err;
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey}) {
    if (fl == FlavourLahey && !BothFlavours) break;
    THeadRec* H = nullptr;
    ASSERT_TRUE(Create2I(H, "imat", "An integer matrix", c.NRows, c.NCols, err)) << err;
    for (std::int32_t r = 1; r <= c.NRows; ++r)
      for (std::int32_t col = 1; col <= c.NCols; ++col) H->HeadIntArr[r][col] = Pattern(r, col);
    T.MakeFile(fl, [&](TLaheyFile& F) { ASSERT_TRUE(Write2IData(F, H, fl, err)) << err; });
    FreeHead(H, err);

    if (fl == FlavourFujitsu) {
      const std::vector<Bytes> recs = FujitsuRecords(testutil::ReadFileBytes(T.Path()));
      ASSERT_EQ(recs.size(), 2 + c.recs.size());
      EXPECT_EQ(recs[0], (Bytes{'i', 'm', 'a', 't'}));
      ASSERT_EQ(recs[1].size(), 92u);
      EXPECT_EQ(std::string(recs[1].begin() + 4, recs[1].begin() + 10), "2IFULL");
      EXPECT_EQ(I32At(recs[1], 80), 2);
      EXPECT_EQ(I32At(recs[1], 84), c.NRows);
      EXPECT_EQ(I32At(recs[1], 88), c.NCols);
      for (std::size_t i = 0; i < c.recs.size(); ++i) {
        SCOPED_TRACE("data record " + std::to_string(i + 1));
        const Bytes& rec = recs[2 + i];
        const Rect& e = c.recs[i];
        const std::int64_t rows = std::int64_t{e.LastRow} - e.FirstRow + 1;
        const std::int64_t cols = std::int64_t{e.LastCol} - e.FirstCol + 1;
        ASSERT_EQ(static_cast<std::int64_t>(rec.size()), 32 + 4 * rows * cols);
        EXPECT_LE(rec.size(), static_cast<std::size_t>(MaxRecLen));
        EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "    ");
        const Head7 want = {e.KREC, c.NRows, c.NCols, e.FirstRow, e.LastRow, e.FirstCol, e.LastCol};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(I32At(rec, 4 + 4 * k), want[k]) << "head field " << k;
        std::size_t off = 32;
        bool same = true;
        for (std::int64_t col = e.FirstCol; col <= e.LastCol; ++col)
          for (std::int64_t r = e.FirstRow; r <= e.LastRow; ++r, off += 4) same = same && I32At(rec, off) == Pattern(r, col);
        EXPECT_TRUE(same) << "values not column by column";
      }
    }

    TLaheyFile F;
    TFileFlavour readFl = 9;
    THeadRec* R = T.OpenAndReadHeader(F, readFl);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(readFl, fl);
    ASSERT_TRUE(Get2IData(F, R, readFl, err)) << err;
    bool same = true;
    for (std::int32_t r = 1; r <= c.NRows; ++r)
      for (std::int32_t col = 1; col <= c.NCols; ++col) same = same && R->HeadIntArr[r][col] == Pattern(r, col);
    EXPECT_TRUE(same) << "matrix read back differs";
    EXPECT_TRUE(F.Eof()) << "records left after the matrix";
    FreeHead(R, err);
  }
}

TEST_F(MatricesTest, Write2IDataBlocksWholeColumns) {
  const LayoutCase cases[] = {
      {3, 4, {{1, 1, 3, 1, 4}}},
      {2000, 10, {{4, 1, 2000, 1, 3}, {3, 1, 2000, 4, 6}, {2, 1, 2000, 7, 9}, {1, 1, 2000, 10, 10}}},
      {10000, 2, {{2, 1, 10000, 1, 1}, {1, 1, 10000, 2, 2}}},
      {7000, 2, {{2, 1, 7000, 1, 1}, {1, 1, 7000, 2, 2}}},
      {1, 7001, {{2, 1, 1, 1, 7000}, {1, 1, 1, 7001, 7001}}},
      {0, 5, {{1, 1, 0, 1, 5}}},
      {5, 0, {{1, 1, 5, 1, 0}}},
      {0, 0, {{1, 1, 0, 1, 0}}},
  };
  for (const LayoutCase& c : cases) CheckLayout(*this, c);
}

// A column longer than a record can carry goes out as blocks of rows; KREC
// counts down over all records. 1,999,992 rows is the longest column that
// fits a record of 8,000,000 bytes.
TEST_F(MatricesTest, Write2IDataSplitsColumnsLongerThanARecord) {
  CheckLayout(*this, {1999992, 1, {{1, 1, 1999992, 1, 1}}}, false);
  CheckLayout(*this,
              {1999993, 2,
               {{4, 1, 1999992, 1, 1}, {3, 1999993, 1999993, 1, 1}, {2, 1, 1999992, 2, 2}, {1, 1999993, 1999993, 2, 2}}},
              false);
}

TEST_F(MatricesTest, Write2IDataRefusesBeforeWritingAnything) {
  struct Case {
    std::string type;
    std::int32_t NRows, NCols;
    bool withMatrix;
    std::string msg;
  };
  const Case cases[] = {
      {"1C", 2, 2, true, "Not a 2I Header [Write2IData]"},
      {"2I", -1, 3, false, "Matrix size -1*3 < 0 [Write2IData]"},
      {"2I", 3, -2, false, "Matrix size 3*-2 < 0 [Write2IData]"},
      {"2I", 16384, 16385, false, "Array size (16384*16385) too large: max is 268435455 elements [Write2IData]"},
      {"2I", 2, 2, false, "Unexpected Nil Pointer [Write2IData]"},
  };
  std::string err;
  for (const Case& c : cases) {
    THeadRec* H = nullptr;
    ASSERT_TRUE(NewHeadRec(H, err));
    H->HeadName = "IMAT";
    H->HeadType = c.type;
    H->Storage = "FULL";
    H->NRows = c.NRows;
    H->NCols = c.NCols;
    if (c.withMatrix) {
      ASSERT_TRUE(AllocLongIntArr(H->HeadIntArr, c.NRows, c.NCols, err));
    }
    MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
      EXPECT_FALSE(Write2IData(F, H, FlavourFujitsu, err));
      EXPECT_EQ(err, c.msg);
    });
    EXPECT_TRUE(testutil::ReadFileBytes(Path()).empty()) << c.msg;
    FreeHead(H, err);
  }
}

TEST_F(MatricesTest, NilHeaderIsRefusedByEveryRoutine) {
  std::string err;
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    EXPECT_FALSE(Write2IData(F, nullptr, FlavourFujitsu, err));
    EXPECT_EQ(err, "Unexpected Nil Pointer [Write2IData]");
  });
  MakeFile(FlavourFujitsu, [](TLaheyFile& F) {
    std::string e;
    ASSERT_TRUE(WriteLaheyRec(F, "MATX", 4, FlavourFujitsu, e)) << e;
    PutRect(F, FlavourFujitsu, {1, 1, 1, 1, 1, 1, 1}, {7});
  });
  TLaheyFile F;
  TFileFlavour fl;
  ASSERT_TRUE(OpenLaheyFile(F, Path(), fl, err)) << err;
  bool found = false;
  THeadName name;
  ASSERT_TRUE(GetHead(F, name, found, fl, err)) << err;
  EXPECT_FALSE(Get2IData(F, nullptr, fl, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [Get2IData]");
  TMat2 M = nullptr;
  EXPECT_FALSE(Get2RData(F, nullptr, M, fl, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [Get2RData]");
  EXPECT_FALSE(Turn2RtoRL(nullptr, M, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [Turn2RtoRL]");
}

// ---- Get2IData / Get2RData --------------------------------------------------

// Rectangles in any order, a KREC other than 1 not examined, an empty last
// record, and elements no record carries left 0.
TEST_F(MatricesTest, ReadersTakeAnyRectangles) {
  for (std::string type : {"2I", "2R"}) {
    SCOPED_TRACE(type);
    MakeFile(FlavourLahey, [&](TLaheyFile& F) {
      PutMatrixHead(F, FlavourLahey, type, 3, 4);
      PutRect(F, FlavourLahey, {3, 3, 4, 2, 3, 3, 4}, {23, 33, 24, 34});
      PutRect(F, FlavourLahey, {9, 3, 4, 1, 1, 1, 4}, {11, 12, 13, 14});
      PutRect(F, FlavourLahey, {1, 3, 4, 1, 0, 1, 4}, {});
    });
    const std::int32_t want[4][5] = {{}, {0, 11, 12, 13, 14}, {0, 0, 0, 23, 24}, {0, 0, 0, 33, 34}};
    std::string err;
    TLaheyFile F;
    TFileFlavour fl;
    THeadRec* H = OpenAndReadHeader(F, fl);
    ASSERT_NE(H, nullptr);
    if (type == "2I") {
      ASSERT_TRUE(Get2IData(F, H, fl, err)) << err;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(H->HeadIntArr[r][c], want[r][c]) << r << "," << c;
    } else {
      TMat2 M = nullptr;
      ASSERT_TRUE(Get2RData(F, H, M, fl, err)) << err;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(Bits(M[r - 1][c - 1]), static_cast<std::uint32_t>(want[r][c]));
      FreeMat2(M, 3, 4, err);
    }
    EXPECT_TRUE(F.Eof()) << "records left after the matrix";
    FreeHead(H, err);
  }
}

// Every bad record is refused before a value of it is stored, and the reader
// leaves no matrix behind.
TEST_F(MatricesTest, ReadersRefuseBadRecords) {
  const std::string Eof = "Unexpected end-of-file [FileRead] [FujiGetRecLen] [GetLaheyRec] [GetRecBuf]";
  struct Rec {
    Head7 head;
    std::size_t nvals;
  };
  struct Case {
    std::vector<Rec> recs;  // in a 3 x 2 matrix
    std::string msg;        // "%" stands for the type, 2I or 2R
  };
  const Case cases[] = {
      {{{{1, 3, 2, 1, 3, 1, 2}, 5}}, "% record wrong length"},
      {{{{1, 3, 2, 1, 3, 1, 2}, 7}}, "% record wrong length"},
      {{{{1, 3, 2, 0, 3, 1, 2}, 8}}, "Rectangle rows 0..3, columns 1..2 outside matrix 3*2"},
      {{{{1, 3, 2, 1, 4, 1, 2}, 8}}, "Rectangle rows 1..4, columns 1..2 outside matrix 3*2"},
      {{{{1, 3, 2, 1, 3, 0, 1}, 6}}, "Rectangle rows 1..3, columns 0..1 outside matrix 3*2"},
      {{{{1, 3, 2, 1, 3, 2, 3}, 6}}, "Rectangle rows 1..3, columns 2..3 outside matrix 3*2"},
      // Two negative extents multiply to the count the record carries.
      {{{{1, 3, 2, 3, 1, 2, 0}, 1}}, "Rectangle rows 3..1, columns 2..0 outside matrix 3*2"},
      {{{{1, 3, 2, 1, 3, -2147483647 - 1, 2147483647}, 0}},
       "Rectangle rows 1..3, columns -2147483648..2147483647 outside matrix 3*2"},
      // A good record first: the failure still leaves no matrix.
      {{{{2, 3, 2, 1, 3, 1, 1}, 3}, {{1, 3, 2, 1, 3, 2, 3}, 6}},
       "Rectangle rows 1..3, columns 2..3 outside matrix 3*2"},
      {{{{2, 3, 2, 1, 3, 1, 1}, 3}}, Eof},
  };
  std::string err;
  for (const Case& c : cases) {
    for (std::string type : {"2I", "2R"}) {
      std::string want = c.msg;
      if (want[0] == '%') {
        want.replace(0, 1, type);
      }
      want += type == "2I" ? " [Get2IData]" : " [Get2RData]";
      SCOPED_TRACE(want);
      MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
        PutMatrixHead(F, FlavourFujitsu, type, 3, 2);
        for (const Rec& r : c.recs) PutRect(F, FlavourFujitsu, r.head, std::vector<std::uint32_t>(r.nvals, 5));
      });
      TLaheyFile F;
      TFileFlavour fl;
      THeadRec* H = OpenAndReadHeader(F, fl);
      ASSERT_NE(H, nullptr);
      if (type == "2I") {
        EXPECT_FALSE(Get2IData(F, H, fl, err));
        EXPECT_EQ(H->HeadIntArr, nullptr);
      } else {
        TMat2 M = nullptr;
        EXPECT_FALSE(Get2RData(F, H, M, fl, err));
        EXPECT_EQ(M, nullptr);
      }
      EXPECT_EQ(err, want);
      FreeHead(H, err);
    }
  }
}

// ---- Create2I -----------------------------------------------------------------

TEST_F(MatricesTest, Create2IMakesAZeroMatrix) {
  std::string err;
  THeadRec* H = nullptr;
  ASSERT_TRUE(Create2I(H, "abcdef", std::string(75, 'd'), 3, 2, err)) << err;
  EXPECT_EQ(H->HeadName, "abcd");
  EXPECT_EQ(H->HeadDesc, std::string(70, 'd'));
  EXPECT_EQ(H->HeadType, "2I");
  EXPECT_EQ(H->Storage, "FULL");
  EXPECT_EQ(H->NRows, 3);
  EXPECT_EQ(H->NCols, 2);
  for (int r = 0; r <= 3; ++r)
    for (int c = 0; c <= 2; ++c) EXPECT_EQ(H->HeadIntArr[r][c], 0);

  THeadRec* Before = H;
  EXPECT_FALSE(Create2I(H, "X", "", 1, 1, err));
  EXPECT_EQ(err, "Expected Nil Pointer [Create2I]");
  EXPECT_EQ(H, Before);
  FreeHead(H, err);

  // A failed allocation leaves the new header record in Header.
  EXPECT_FALSE(Create2I(H, "X", "", 67108863, 1, err));
  EXPECT_EQ(err, "NElm(67108863)>MaxPtr(67108862) [Create2I]");
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(H->HeadIntArr, nullptr);
  FreeHead(H, err);
}

// The matrix knows the shape it was made with: sizes changed in the header
// afterwards can neither make the writer read past it nor make the release
// leave rows behind (the fixture checks that every byte is returned).
TEST_F(MatricesTest, SizesChangedAfterCreate2I) {
  std::string err;
  THeadRec* H = nullptr;
  ASSERT_TRUE(Create2I(H, "IMAT", "", 3, 2, err)) << err;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 2; ++c) H->HeadIntArr[r][c] = 10 * r + c;

  H->NRows = 5;  // grown: refused before anything is written
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    EXPECT_FALSE(Write2IData(F, H, FlavourFujitsu, err));
    EXPECT_EQ(err, "Matrix size 5*2 > the 3*2 it holds [Write2IData]");
  });
  EXPECT_TRUE(testutil::ReadFileBytes(Path()).empty());

  H->NRows = 2;  // shrunk: the rows and columns the header still names
  H->NCols = 1;
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) { ASSERT_TRUE(Write2IData(F, H, FlavourFujitsu, err)) << err; });
  FreeHead(H, err);
  EXPECT_EQ(H, nullptr);

  TLaheyFile F;
  TFileFlavour fl;
  THeadRec* R = testutil::OpenAndReadHeader(Path(), F, fl);
  ASSERT_NE(R, nullptr);
  ASSERT_TRUE(Get2IData(F, R, fl, err)) << err;
  EXPECT_EQ(R->NRows, 2);
  EXPECT_EQ(R->NCols, 1);
  EXPECT_EQ(R->HeadIntArr[1][1], 11);
  EXPECT_EQ(R->HeadIntArr[2][1], 21);
  R->NRows = 1;  // released by what the matrix holds, not by the header's sizes
  FreeHead(R, err);
}

// ---- Turn2RtoRL -------------------------------------------------------------

// Reads the single "2R" header of the file into a real array.
THeadRec* ReadRealMatrix(MatricesTest& T, TLaheyFile& F) {
  std::string err;
  TFileFlavour fl;
  THeadRec* H = T.OpenAndReadHeader(F, fl);
  if (H == nullptr) return nullptr;
  TMat2 M = nullptr;
  EXPECT_TRUE(Get2RData(F, H, M, fl, err)) << err;
  EXPECT_TRUE(Turn2RtoRL(H, M, err)) << err;
  EXPECT_EQ(M, nullptr) << "the temporary matrix is released";
  return H;
}

TEST_F(MatricesTest, Turn2RtoRLShapesTheArrayAsTheMatrixHeader) {
  struct Case {
    std::int32_t NRows, NCols;
    std::int32_t NDim, Dim1, Dim2;  // file dimensions 1 and 2
    std::string dimText;
  };
  const Case cases[] = {
      {3, 4, 2, 3, 4, "3*4"}, {1, 5, 1, 5, 1, "5"}, {5, 1, 1, 5, 1, "5"}, {1, 1, 1, 1, 1, "1"},
      // No values: an empty array of the sizes the header describes.
      {0, 5, 2, 0, 5, "0*5"}, {5, 0, 2, 5, 0, "5*0"}, {0, 0, 2, 0, 0, "0*0"},
      {0, 1, 1, 0, 1, "0"},   {1, 0, 1, 0, 1, "0"},
  };
  std::string err;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.NRows) + "x" + std::to_string(c.NCols));
    MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
      PutMatrixHead(F, FlavourFujitsu, "2R", c.NRows, c.NCols);
      std::vector<std::uint32_t> vals;
      for (int col = 1; col <= c.NCols; ++col)
        for (int r = 1; r <= c.NRows; ++r) vals.push_back(Bits(static_cast<float>(r * 10 + col) + 0.5f));
      PutRect(F, FlavourFujitsu, {1, c.NRows, c.NCols, 1, c.NRows, 1, c.NCols}, vals);
    });
    TLaheyFile F;
    THeadRec* H = ReadRealMatrix(*this, F);
    ASSERT_NE(H, nullptr);
    EXPECT_EQ(H->HeadType, "RL");
    EXPECT_EQ(H->OrigNDim, c.NDim);
    const TInt7 dims = {0, 1, 1, 1, 1, 1, c.Dim2, c.Dim1};
    EXPECT_EQ(H->OrigDims, dims);
    EXPECT_EQ(H->HeadMat.Dims, dims);
    EXPECT_EQ(H->DimText, c.dimText);
    EXPECT_EQ(H->HeadMat.NBadReals, 0);
    const float* data = Mat7Data(H->HeadMat);
    for (int col = 1; col <= c.NCols && c.NRows > 0; ++col)
      for (int r = 1; r <= c.NRows; ++r)
        EXPECT_EQ(data[(r - 1) + c.NRows * (col - 1)], static_cast<float>(r * 10 + col) + 0.5f) << r << "," << col;
    ASSERT_TRUE(TurnRLtoRE(H, err)) << err;
    EXPECT_EQ(H->HeadType, "RE");
    FreeHead(H, err);
  }
}

TEST_F(MatricesTest, Turn2RtoRLReplacesValuesThatAreNotFinite) {
  const std::uint32_t in[6] = {0x7F800000u, 0x80000000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x7F7FFFFFu};
  const std::uint32_t out[6] = {0x48CF2640u, 0x80000000u, 0x48CF2640u, 0x48CF2640u, 0x48CF2640u, 0x7F7FFFFFu};
  MakeFile(FlavourFujitsu, [&](TLaheyFile& F) {
    PutMatrixHead(F, FlavourFujitsu, "2R", 2, 3);
    PutRect(F, FlavourFujitsu, {1, 2, 3, 1, 2, 1, 3}, std::vector<std::uint32_t>(in, in + 6));
  });
  TLaheyFile F;
  THeadRec* H = ReadRealMatrix(*this, F);
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(H->HeadMat.NBadReals, 4);
  const float* data = Mat7Data(H->HeadMat);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Bits(data[i]), out[i]) << i;
  std::string err;
  FreeHead(H, err);
}

// On a failure Turn2RtoRL leaves the matrix to its caller, who releases it.
TEST_F(MatricesTest, Turn2RtoRLFailuresLeaveTheMatrixToTheCaller) {
  std::string err;
  struct Case {
    std::int32_t NRows, NCols;
    std::string msg;
  };
  const Case cases[] = {
      {20000, 20000,
       "Array size (20000*20000*1*1*1*1*1) too large: max is 268435455 elements [AllocMat7] [Turn2RtoRL]"},
      {0, -3, "Matrix size 0*-3 < 0 [Turn2RtoRL]"},
  };
  for (const Case& c : cases) {
    TMat2 M = nullptr;
    ASSERT_TRUE(AllocMat2(M, 2, 2, err));
    THeadRec* H = nullptr;
    ASSERT_TRUE(NewHeadRec(H, err));
    H->HeadType = "2R";
    H->NRows = c.NRows;
    H->NCols = c.NCols;
    EXPECT_FALSE(Turn2RtoRL(H, M, err));
    EXPECT_EQ(err, c.msg);
    EXPECT_NE(M, nullptr);
    EXPECT_EQ(H->HeadType, "2R");
    EXPECT_EQ(H->HeadMat.Root, nullptr);
    FreeMat2(M, 2, 2, err);
    FreeHead(H, err);
  }
}

// ---- files of independent writers ------------------------------------------------

// Values of the fixtures' matrices at (row, column), taken from the files'
// bytes by hand: a reader that put the right values in the wrong places would
// keep every count and sum of the summaries.
struct Cell {
  const char* Header;
  std::int32_t Row, Col;
  double Value;
};
const std::vector<Cell> ExampleCells = {
    {"INTM", 1, 2, -12}, {"INTM", 2, 1, 21}, {"INTM", 3, 4, -34},  // -(10 row + column)
    {"R2MX", 1, 2, -2.25}, {"R2MX", 3, 1, 3.125}, {"R2MX", 2, 1, 0}, {"R2MX", 2, 2, 1e10}, {"R2MX", 3, 2, 7},
};
const std::map<std::string, std::vector<Cell>> FixtureCells = {
    {"fortran-written",
     {{"INTS", 1, 2, 102}, {"INTS", 2, 1, 201}, {"INTS", 4, 3, 403},  // 100 row + column
      {"RMAT", 1, 2, 1.2f}, {"RMAT", 2, 1, 2.1f}, {"RMAT", 3, 2, 3.2f}}},
    {"layouts-lahey", ExampleCells},
    {"example-lahey", ExampleCells},
    {"example-fujitsu", ExampleCells},
};

// Reads every "2I" and "2R" header of a fixture and compares it with the
// summary beside it: "I <non-zero count> <sum>" or "R <count> <sum>", "B <bad>";
// and with the values spelled out above.
void CheckFixture(const std::string& name) {
  SCOPED_TRACE(name);
  std::map<std::string, std::string> want;  // header name -> its I or R and B lines
  ASSERT_TRUE(testutil::SummaryLines(name, {"I ", "R ", "B "}, want)) << name;
  std::string err;
  TLaheyFile F;
  TFileFlavour fl;
  ASSERT_TRUE(OpenLaheyFile(F, testutil::DataFile(name + ".har"), fl, err)) << err;
  int matrices = 0;
  int cells = 0;
  for (;;) {
    THeadRec* H = testutil::ReadNextHeader(F, fl);
    if (H == nullptr) break;
    std::string got;
    const std::string type = H->HeadType.str();
    if (type == "2I") {
      ASSERT_TRUE(Get2IData(F, H, fl, err)) << err;
      long long nnz = 0, sum = 0;
      for (int r = 1; r <= H->NRows; ++r)
        for (int c = 1; c <= H->NCols; ++c) {
          nnz += H->HeadIntArr[r][c] != 0;
          sum += H->HeadIntArr[r][c];
        }
      got = "I " + std::to_string(nnz) + " " + std::to_string(sum) + "\n";
      for (const Cell& c : FixtureCells.at(name))
        if (H->HeadName == c.Header) {
          ++cells;
          ASSERT_TRUE(c.Row <= H->NRows && c.Col <= H->NCols) << c.Header;
          EXPECT_EQ(H->HeadIntArr[c.Row][c.Col], c.Value) << c.Header << " at " << c.Row << "," << c.Col;
        }
    } else if (type == "2R") {
      TMat2 M = nullptr;
      ASSERT_TRUE(Get2RData(F, H, M, fl, err)) << err;
      ASSERT_TRUE(Turn2RtoRL(H, M, err)) << err;
      const float* v = Mat7Data(H->HeadMat);
      got = testutil::RealDataLines(v, std::int64_t{H->NRows} * H->NCols, H->HeadMat.NBadReals);
      // As a real array: the row is dimension 1.
      for (const Cell& c : FixtureCells.at(name))
        if (H->HeadName == c.Header) {
          ++cells;
          ASSERT_TRUE(v != nullptr && c.Row <= H->NRows && c.Col <= H->NCols) << c.Header;
          EXPECT_EQ(v[(c.Col - 1) * H->NRows + (c.Row - 1)], static_cast<float>(c.Value))
              << c.Header << " at " << c.Row << "," << c.Col;
        }
    }
    if (!got.empty()) {
      ++matrices;
      EXPECT_EQ(got, want[H->HeadName.str()]) << H->HeadName.str();
    }
    FreeHead(H, err);
  }
  EXPECT_EQ(matrices, 2);
  EXPECT_EQ(cells, static_cast<int>(FixtureCells.at(name).size())) << "cells of headers not met";
}

TEST_F(MatricesTest, ReadsMatricesOfIndependentWriters) {
  for (const char* name : {"fortran-written", "layouts-lahey", "example-lahey", "example-fujitsu"})
    CheckFixture(name);
}

}  // namespace
