// The format's limits at their edges, through whole files: the header count
// on writing, the longest record inside a header, the string cut at 255
// characters, the MaxHarBuf total of a string header, and the element limit
// of a real array reached by more than one dimension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/headerrec.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "recfile/recbuf.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::Concat;
using testutil::LE32;

namespace {

class Modules : public ::testing::Environment {
 public:
  void SetUp() override { StartModules(); }
  void TearDown() override { StopModules(); }
};
const auto* const kModules = ::testing::AddGlobalTestEnvironment(new Modules);

// ---- an independent writer of the records --------------------------------------

Bytes Text(std::string_view s, std::size_t width) {
  Bytes b(width, ' ');
  std::memcpy(b.data(), s.data(), std::min(width, s.size()));
  return b;
}
Bytes Ints(std::initializer_list<std::int32_t> v) {
  Bytes b;
  for (std::int32_t x : v) b = Concat({b, LE32(x)});
  return b;
}
const Bytes Lead = Text("", 4);

class FileBytes {
 public:
  explicit FileBytes(TFileFlavour f) : flavour_(f) {
    if (f == FlavourLahey) bytes_.push_back(LaheyLeadByte);
  }
  void Rec(const Bytes& data) {
    const Bytes framed = flavour_ == FlavourLahey ? testutil::LaheyFrame(data) : testutil::FujitsuFrame(data);
    bytes_.insert(bytes_.end(), framed.begin(), framed.end());
  }
  void Start(std::string_view name, std::string_view type, std::string_view storage, const Bytes& ints) {
    Rec(Text(name, 4));
    Rec(Concat({Lead, Text(type, 2), Text(storage, 4), Text("limits", 70), ints}));
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  TFileFlavour flavour_;
  Bytes bytes_;
};

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { baseline = BytesAllocated; }
  void TearDown() override {
    FreeHarData(HF, ScratchErrMsg);
    EXPECT_EQ(BytesAllocated, baseline) << "memory still held after the test";
  }
  bool Read(const Bytes& file) {
    FreeHarData(HF, ScratchErrMsg);
    const std::string path = dir.file("limits.har");
    testutil::WriteFileBytes(path, file);
    bool bad = false;
    return ReadHarFile(path, HF, false, false, bad, err);
  }
  std::string StringAt(std::int32_t header, std::int32_t i) const {
    return PStrVecAt(HF->Headers[static_cast<std::size_t>(header)]->HeadStrings, i);
  }

  testutil::TempDir dir;
  THarFile* HF = nullptr;
  std::string err;
  std::int64_t baseline = 0;
};

// ---- headers ---------------------------------------------------------------------

// A file object holding the most ordinary headers there may be is written
// and comes back whole, with its history headers beside them. (Reading an
// 8001st header and adding one are refused in the tests of those routines.)
TEST_F(Limits, EightThousandHeadersAreWrittenAndReadBack) {
  ASSERT_TRUE(NewHarFile(HF, "PROG", "DATE", false, false, err)) << err;
  auto name = [](int i) {
    static const char* Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return std::string("H") + Digits[i / 1296 % 36] + Digits[i / 36 % 36] + Digits[i % 36];
  };
  for (int i = 0; i < MaxHeaders; ++i) {
    TPStrVec v = nullptr;
    ASSERT_TRUE(AllocPStrVec(v, 1, err)) << err;
    SetPStr(v[1], std::string("s").append(std::to_string(i)), err);
    THeadRec* h = nullptr;
    ASSERT_TRUE(Create1C(h, name(i), "one of many", v, 1, 8, err)) << err;
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
  }
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    HF->Flavour = fl;
    const std::string path = dir.file("many.har");
    ASSERT_TRUE(WriteHarFile(path, "PROG", "DATE", HF, err)) << err;
    THarFile* back = nullptr;
    bool bad = false;
    ASSERT_TRUE(ReadHarFile(path, back, false, false, bad, err)) << err;
    EXPECT_EQ(back->NHeaders, MaxHeaders);
    EXPECT_NE(back->XXCDHead, nullptr);
    EXPECT_NE(back->XXHSHead, nullptr);
    for (int i : {0, 1295, 1296, MaxHeaders - 1}) {
      const THeadRec* h = back->Headers[static_cast<std::size_t>(i + 1)];
      EXPECT_EQ(h->HeadName, name(i));
      EXPECT_EQ(PStrVecAt(h->HeadStrings, 1), std::string("s").append(std::to_string(i)));
    }
    FreeHarData(back, err);
  }
}

// ---- records -----------------------------------------------------------------------

// The values of a real array in one data record of exactly the longest
// length a reader takes (8,000,000 bytes: lead, KREC and 1,999,998 values)
// are read; a record one byte longer is refused before its data is read.
TEST_F(Limits, LongestDataRecordInsideAHeader) {
  const std::int32_t n = (MaxRecLen - 8) / 4;
  ASSERT_EQ(8 + 4 * std::int64_t{n}, MaxRecLen);
  Bytes values(static_cast<std::size_t>(n) * 4);
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(i % 1000 + 1);
    std::memcpy(values.data() + 4 * static_cast<std::size_t>(i), &v, 4);
  }
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    for (bool longer : {false, true}) {
      SCOPED_TRACE(std::string(FlavourName(fl)) + (longer ? ", one byte more" : ""));
      FileBytes f(fl);
      // A first header keeps the long record out of the records the framing check reads.
      f.Start("FRST", "1C", "FULL", Ints({2, 1, 4}));
      f.Rec(Concat({Lead, Ints({1, 1, 1}), Text("abcd", 4)}));
      f.Start("BIGA", "RL", "FULL", Ints({7, n, 1, 1, 1, 1, 1, 1}));
      f.Rec(Concat({Lead, Ints({3, 7, n, 1, 1, 1, 1, 1, 1})}));
      f.Rec(Concat({Lead, Ints({2, 1, n, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}));
      Bytes data = Concat({Lead, Ints({1}), values});
      if (longer) data.push_back(0);
      ASSERT_EQ(data.size(), static_cast<std::size_t>(MaxRecLen) + (longer ? 1 : 0));
      f.Rec(data);
      if (!longer) {
        ASSERT_TRUE(Read(f.bytes())) << err;
        const THeadRec* h = HF->Headers[2];
        ASSERT_EQ(h->NElements, n);
        const float* v = Mat7Data(h->HeadMat);
        EXPECT_EQ(v[0], 1.0f);
        EXPECT_EQ(v[n - 1], static_cast<float>((n - 1) % 1000 + 1));
        EXPECT_EQ(h->HeadMat.NBadReals, 0);
      } else {
        EXPECT_FALSE(Read(f.bytes()));
        EXPECT_EQ(err,
                  "File record too long [GetLaheyRec] [GetRecBuf] [GetRLData] [ReadHeaderData:BIGA] "
                  "[ReadMoreIntoHarFile] [ReadHarFile]");
        EXPECT_EQ(HF, nullptr);
      }
    }
  }
}

// ---- strings -------------------------------------------------------------------------

// Strings of 256 characters on disk: 254 and 255 are kept whole, 256 loses
// its last character; a 256-character string in memory is written as 255.
TEST_F(Limits, StringsAroundTheCutAt255) {
  const std::string s254(254, 'a'), s255 = std::string(254, 'b') + "B", s256 = std::string(255, 'c') + "C";
  FileBytes f(FlavourFujitsu);
  f.Start("STRS", "1C", "FULL", Ints({2, 3, 256}));
  f.Rec(Concat({Lead, Ints({1, 3, 3}), Text(s254, 256), Text(s255, 256), Text(s256, 256)}));
  ASSERT_TRUE(Read(f.bytes())) << err;
  EXPECT_EQ(StringAt(1, 1), s254);
  EXPECT_EQ(StringAt(1, 2), s255);
  EXPECT_EQ(StringAt(1, 3), s256.substr(0, 255));

  // Written from memory, where a slot may hold a longer text than SetPStr keeps.
  THeadRec* h = HF->Headers[1];
  h->HeadStrings[3] = s256;
  const std::string path = dir.file("out.har");
  ASSERT_TRUE(WriteHarFile(path, "PROG", "DATE", HF, err)) << err;
  const Bytes disk = testutil::ReadFileBytes(path);
  const std::string text(disk.begin(), disk.end());
  EXPECT_NE(text.find(s256.substr(0, 255) + " "), std::string::npos);
  EXPECT_EQ(text.find(s256), std::string::npos);
  ASSERT_TRUE(Read(disk)) << err;
  EXPECT_EQ(StringAt(1, 3), s256.substr(0, 255));
}

// A string header whose NStrings x LenString is exactly MaxHarBuf reads (its
// strings spread over two records, as no single record can carry them); one
// byte more is refused before its data is read.
TEST_F(Limits, StringHeaderTotalAtMaxHarBuf) {
  const std::int32_t len = MaxHarBuf / 2;
  const std::string first = "first" + std::string(len - 10, ' ') + "end1";
  const std::string second(len, 'z');
  FileBytes ok(FlavourLahey);
  ok.Start("BIGS", "1C", "FULL", Ints({2, 2, len}));
  ok.Rec(Concat({Lead, Ints({2, 2, 1}), Text(first, static_cast<std::size_t>(len))}));
  ok.Rec(Concat({Lead, Ints({1, 2, 1}), Text(second, static_cast<std::size_t>(len))}));
  ASSERT_TRUE(Read(ok.bytes())) << err;
  EXPECT_EQ(StringAt(1, 1), "first");
  EXPECT_EQ(StringAt(1, 2), std::string(255, 'z'));

  FileBytes over(FlavourLahey);
  over.Start("BIGS", "1C", "FULL", Ints({2, 1, MaxHarBuf + 1}));
  over.Rec(Concat({Lead, Ints({1, 1, 1}), Text("x", 16)}));
  EXPECT_FALSE(Read(over.bytes()));
  EXPECT_EQ(err,
            "Cannot read 1 strings length 8000001 (total size 8000001) since buffer size MaxHarBuf is set to just "
            "8000000 [GetHarStrings] [Get1CData] [ReadHeaderData:BIGS] [ReadMoreIntoHarFile] [ReadHarFile]");
}

// ---- real arrays -----------------------------------------------------------------------

// The element limit reached through two dimensions, and products that a
// 32-bit multiplication would bring back under it. The header record is
// read and completed without allocating the array.
TEST_F(Limits, ElementLimitAcrossDimensions) {
  const std::string tooLarge = ") too large: max is 268435455 elements [GetHeaderDetails]";
  struct Case {
    std::vector<std::int32_t> Dims;  // file order
    std::string Err;                 // empty: accepted
  };
  const Case cases[] = {
      {{16383, 16385}, ""},                                        // 268435455 = 2^28 - 1
      {{1, 1, 1, 16385, 1, 1, 16383}, ""},
      {{16384, 16384}, "Array size (16384*16384" + tooLarge},      // 2^28
      {{65536, 65537}, "Array size (65536*65537" + tooLarge},      // 65536 in 32 bits
      {{2, 2, 2, 2, 65536, 65536, 2}, "Array size (2*2*2*2*65536*65536*2" + tooLarge},  // 0 in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Err);
    std::vector<std::int32_t> d = c.Dims;
    d.resize(7, 1);
    FileBytes f(FlavourFujitsu);
    f.Start("HUGE", "RL", "FULL", Ints({7, d[0], d[1], d[2], d[3], d[4], d[5], d[6]}));
    const std::string path = dir.file("huge.har");
    testutil::WriteFileBytes(path, f.bytes());  // no data records: reading stops after the header record
    TLaheyFile F;
    TFileFlavour fl = 9;
    ASSERT_TRUE(OpenLaheyFile(F, path, fl, err)) << err;
    THeadRec* h = nullptr;
    ASSERT_TRUE(NewHeadRec(h, err));
    const std::int64_t before = BytesAllocated;
    bool found = false, bad = false;
    const bool ok = GetHeaderRecord(F, found, bad, fl, false, err, h);
    if (c.Err.empty()) {
      ASSERT_TRUE(ok) << err;
      EXPECT_TRUE(found);
      EXPECT_EQ(h->HeadType, "RE");
      EXPECT_EQ(h->NElements, MaxRealElements);
      EXPECT_EQ(h->HeadMat.Root, nullptr);
      EXPECT_LT(BytesAllocated - before, std::int64_t{1} << 20);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, "At header HUGE\r\n" + c.Err + " [GetHeaderRecord]");
    }
    FreeHead(h, err);
    F.Close();
  }
}

}  // namespace
