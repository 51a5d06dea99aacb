// The header array model: names, lookup, bad reals, text routines, release of
// headers and file objects, and the start-up of the modules.
#include "harfile/harfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "env/env.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bits;
using testutil::FromBits;

// Fixture for tests that own allocated objects. They end by comparing BytesAllocated with the
// baseline, so whatever a test allocates must be released before that check.
class HarFileTest : public testutil::LibraryTest<testutil::Modules::Memory> {
 protected:
  // The name is stored just as given, without normalising, which lets a test plant a name that no
  // lookup can match. The caller owns the result and must free it or hang it on a file object that
  // is freed.
  THeadRec* NewHead(std::string_view name) {
    THeadRec* h = nullptr;
    std::string err;
    EXPECT_TRUE(NewHeadRec(h, err)) << err;
    h->HeadName = name;
    return h;
  }
};

// Blanks and characters outside 33..126 are dropped before the cut to four, so " x y z w v" gives
// "XYZW". Letters become upper case and short names are padded with blanks.
TEST(NameTest, NormHeadName) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b ", "AB  "},   {"abcdef", "ABCD"},     {"", "    "},
      {" x y z w v", "XYZW"}, {"\t\x01z\x7f\xe9q", "ZQ  "}, {"a~!}", "A~!}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormHeadName(in), out) << in;
}

TEST(NameTest, ValidHeaderNameLeavesTheNameModified) {
  const char* Blank = "Header must not be blank or all spaces";
  const char* Chars = "Header must only contain letters A-Z or digits 0-9";
  const char* Reserved = "Header names beginning with \"XX\" are reserved for KORVAST internal use";
  struct Case {
    std::string in;
    bool ok;
    std::string name;  // as left behind
    std::string msg;
  };
  // The name comes back normalised even when it is refused, except that input of nothing but
  // spaces comes back empty. The XX test sees the normalised form, so "x x" is reserved. Besides
  // letters and digits, '_' and '@' pass.
  const Case cases[] = {
      {"a1", true, "A1  ", ""},
      {"A_B", true, "A_B ", ""},
      {"@9z", true, "@9Z ", ""},
      {" a b", true, "AB  ", ""},
      {"A-B", false, "A-B ", Chars},
      {"a.b", false, "A.B ", Chars},
      {"xxab", false, "XXAB", Reserved},
      {"x x", false, "XX  ", Reserved},
      {"    ", false, "", Blank},
      {"", false, "", Blank},
      // Only characters outside 33..126: not empty after removing blanks, but
      // four blanks once normalised.
      {"\t\t", false, "    ", Blank},
      {"\x01\x7f\xff", false, "    ", Blank},
      {"\tA", true, "A   ", ""},
  };
  for (const Case& c : cases) {
    THeadName name(c.in);
    std::string err = "stale";
    EXPECT_EQ(ValidHeaderName(name, err), c.ok) << c.in;
    EXPECT_EQ(name.str(), c.name) << c.in;
    EXPECT_EQ(err, c.msg) << c.in;
  }
}

// IsXXHeader ignores case, spaces and the tab, whereas RemoveBlanks takes out spaces only and
// keeps the tab.
TEST(NameTest, IsXXHeaderAndRemoveBlanks) {
  EXPECT_TRUE(IsXXHeader("xxcd"));
  EXPECT_TRUE(IsXXHeader(" X\tX"));
  EXPECT_FALSE(IsXXHeader("AXXX"));
  EXPECT_FALSE(IsXXHeader("X"));
  EXPECT_EQ(RemoveBlanks(" a b\tc "), "ab\tc");
}

TEST_F(HarFileTest, FindHeaderComparesStoredNamesExactly) {
  THarFile* hf = nullptr;
  std::string err;
  ASSERT_TRUE(NewHarFileObject(hf, err)) << err;
  // Slots count from 1, because FindHeader returns 0 for "not found".
  hf->Headers[1] = NewHead("CSTL");
  hf->Headers[2] = nullptr;  // a nil slot among the used ones
  hf->Headers[3] = NewHead("abcd");  // not normalised: cannot be found
  hf->Headers[4] = NewHead("AB  ");
  hf->Headers[5] = NewHead("CSTL");  // the first match wins
  hf->NHeaders = 5;
  // This header sits in its own field and not in the table, so looking up "XXCD" gives 0.
  hf->XXCDHead = NewHead("XXCD");
  const std::pair<const char*, std::int32_t> cases[] = {
      {"cstl", 1}, {"CSTL", 1}, {" c s t l", 1}, {"ab", 4}, {"AB  ", 4},
      {"abcd", 0}, {"ABCD", 0}, {"XXCD", 0},     {"", 0},
  };
  // Only the name asked for is normalised: " c s t l" finds "CSTL", but the stored "abcd" matches
  // neither spelling.
  for (const auto& [name, idx] : cases) EXPECT_EQ(FindHeader(hf, name), idx) << name;
  EXPECT_EQ(FindHeader(nullptr, "CSTL"), 0);
  // A header count beyond the table never reads past it.
  hf->NHeaders = MaxHeaders + 50;
  EXPECT_EQ(FindHeader(hf, "ZZZZ"), 0);
  // The count is made true again before the object is released.
  hf->NHeaders = 5;
  EXPECT_TRUE(FreeHarData(hf, err)) << err;
  EXPECT_EQ(hf, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);
}

TEST(RealTest, FixBadRealReplacesEveryAllOnesExponent) {
  // Both infinities and NaNs of either sign, quiet and signalling.
  const std::uint32_t bad[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                               0x7F800001u, 0xFFFFFFFFu, 0x7FBFFFFFu};
  for (std::uint32_t b : bad) {
    float x = FromBits(b);
    EXPECT_TRUE(FixBadReal(x)) << std::hex << b;
    // The replacement is 424242.0f. Bits are compared because a NaN never equals itself and -0.0
    // equals 0.0.
    EXPECT_EQ(Bits(x), 0x48CF2640u) << std::hex << b;
  }
  // The neighbours that must stay untouched: the largest finite values, both zeros, the smallest
  // subnormal, and 1.
  const std::uint32_t good[] = {0x7F7FFFFFu, 0xFF7FFFFFu, 0x00000000u, 0x80000000u, 0x00000001u, 0x3F800000u};
  for (std::uint32_t b : good) {
    float x = FromBits(b);
    EXPECT_FALSE(FixBadReal(x)) << std::hex << b;
    EXPECT_EQ(Bits(x), b) << std::hex << b;
  }
}

TEST(TextTest, StrToCharsPadsOrCuts) {
  char field[8];
  // The '#' filling shows that nothing is written past the given width, not even a terminating
  // zero. The later calls reuse the field, so "abc" is followed by the two blanks left from the
  // first call.
  std::memset(field, '#', sizeof field);
  StrToChars("ab", field, 5);
  EXPECT_EQ(std::string(field, 8), "ab   ###");
  StrToChars("abcdefg", field, 3);
  EXPECT_EQ(std::string(field, 8), "abc  ###");
  StrToChars("", field, 0);
  EXPECT_EQ(std::string(field, 8), "abc  ###");
}

TEST(TextTest, TrimRightStrAndCleanName) {
  // Only spaces are trimmed; a tab ends the trimming, so "A\t " keeps its tab.
  const std::pair<std::string, std::string> trims[] = {
      {std::string(32, ' '), ""}, {"AB  ", "AB"}, {"  A B", "  A B"}, {"A\t ", "A\t"}, {"", ""}};
  for (auto [in, out] : trims) {
    std::string s = in;
    TrimRightStr(s);
    EXPECT_EQ(s, out) << '"' << in << '"';
  }
  // Letters keep their case here, unlike in NormHeadName. The explicit length of 3 is needed to
  // get the zero byte into the string.
  const std::pair<std::string, std::string> cleans[] = {
      {"A.B C ", "ABC"},
      {"Az_09@", "Az_09@"},
      {std::string("a\0b", 3), "ab"},
      {"\t-+ ", ""},
      {"     ", ""},
  };
  for (auto [in, out] : cleans) {
    std::string s = in;
    CleanName(s);
    EXPECT_EQ(s, out) << '"' << in << '"';
  }
}

// Slot 0 is 0 in every row and must not enter the product. 65536 * 32768 is 2^31, one more than
// INT32_MAX, so it is clamped, while -2^31 just fits. Seven factors can overflow 64 bits as well,
// so the running product needs limiting too, yet a zero in the last slot must still give 0.
TEST(Product7Test, ProductSaturatesInsteadOfWrapping) {
  struct Case {
    TInt7 s;
    std::int32_t expected;
  };
  const Case cases[] = {
      {{0, 1, 1, 1, 1, 2, 4, 3}, 24},
      {{0, 1, 1, 1, 1, 1, 1, 1}, 1},
      {{0, 1, 1, 1, 1, 1, 0, 7}, 0},
      {{0, 1, 1, 1, 1, 1, 1, 268435455}, 268435455},
      {{0, 1, 1, 1, 1, 1, -2, 3}, -6},
      {{0, 65536, 65536, 1, 1, 1, 1, 1}, INT32_MAX},
      {{0, 65536, 32768, 1, 1, 1, 1, 1}, INT32_MAX},        // exactly 2^31
      {{0, 65536, -32768, 1, 1, 1, 1, 1}, INT32_MIN},       // exactly -2^31
      {{0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MAX},
      {{0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MIN},
      {{0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0}, 0},
      {{0, -1, -1, -1, -1, -1, -1, -1}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Product7(c.s), c.expected) << c.s[1] << " " << c.s[2] << " " << c.s[7];
}

TEST_F(HarFileTest, FreeHeadReleasesSharedAndMismatchedVectorsOnce) {
  std::string err;
  THeadRec* h = NewHead("ABCD");
  // File dimensions 1 and 2 (slots 7 and 6) share one vector of three names;
  // slot 5 claims 1000 names for a vector of 2.
  h->OrigNDim = 3;
  h->OrigDims = {0, 1, 1, 1, 1, 1000, 3, 3};
  ASSERT_TRUE(AllocPStrVec(h->SetElements[7], 3, err)) << err;
  // Two slots now point to the same vector, so FreeHead must recognise the sharing and release it
  // a single time.
  h->SetElements[6] = h->SetElements[7];
  h->SetElements[7][3] = std::string(100, 'n');  // a heap-held string
  ASSERT_TRUE(AllocPStrVec(h->SetElements[5], 2, err)) << err;
  h->SetElements[5][2] = std::string(100, 'm');
  // Strings: the record's count disagrees with the vector.
  ASSERT_TRUE(AllocPStrVec(h->HeadStrings, 2, err)) << err;
  h->HeadStrings[2] = std::string(100, 's');
  // Release has to go by the vector's own length of 2; trusting this count would run far past its
  // end.
  h->NStrings = 500;
  h->NRows = 2;
  h->NCols = 3;
  ASSERT_TRUE(AllocLongIntArr(h->HeadIntArr, 2, 3, err)) << err;
  ASSERT_TRUE(AllocMat7(h->HeadMat, TInt7{0, 1, 1, 1, 1, 2, 2, 2}, err)) << err;
  EXPECT_TRUE(FreeHead(h, err)) << err;
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);
  // The first call set h to nil, and freeing nil is a success that does nothing.
  EXPECT_TRUE(FreeHead(h, err));
}

TEST_F(HarFileTest, FreeHarDataReleasesEverythingItOwns) {
  std::string err;
  THarFile* hf = nullptr;
  EXPECT_TRUE(FreeHarData(hf, err));
  ASSERT_TRUE(NewHarFileObject(hf, err)) << err;
  hf->Headers[1] = NewHead("AAAA");
  hf->Headers[3] = NewHead("CCCC");  // slot 2 stays nil
  // The count includes the nil slot 2, so release must step over it and still reach slot 3.
  hf->NHeaders = 3;
  hf->XXCDHead = NewHead("XXCD");
  hf->XXCRHead = NewHead("XXCR");
  hf->XXHSHead = NewHead("XXHS");
  hf->XXFFHead = NewHead("XXFF");
  ASSERT_TRUE(AllocPStrVec(hf->XXHSHead->HeadStrings, 2, err)) << err;
  hf->XXHSHead->NStrings = 2;
  // The list is a separate block of pointers, and each set record is allocated on its own, so both
  // levels have to be released.
  ASSERT_TRUE(SafeGetMemT(hf->SetRecs, sizeof(TSetRecArr), err)) << err;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(NewSetRec((*hf->SetRecs)[i], err)) << err;
  TSetRec& s1 = *(*hf->SetRecs)[1];
  s1.Text = std::string(200, 't');
  s1.Size = 2;
  s1.HasElements = true;
  ASSERT_TRUE(AllocPStrVec(s1.Elements, 2, err)) << err;
  s1.Elements[1] = std::string(100, 'e');
  // Elements present although HasElements was left unset: still released.
  TSetRec& s2 = *(*hf->SetRecs)[2];
  ASSERT_TRUE(AllocPStrVec(s2.Elements, 1, err)) << err;
  hf->NSetRecs = 3;
  ASSERT_TRUE(AllocPStrVec(hf->Strs, 4, err)) << err;
  hf->NStrs = 9;  // disagrees with the vector
  EXPECT_TRUE(FreeHarData(hf, err)) << err;
  EXPECT_EQ(hf, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);
}

// A count that is too large must be limited to MaxSetRecs. The only record is in the very last
// slot, so stopping one short would leak it and going further would read outside the block.
TEST_F(HarFileTest, FreeSetRecArrStaysWithinTheList) {
  std::string err;
  TSetRecArr* arr = nullptr;
  std::int32_t count = 7;
  EXPECT_TRUE(FreeSetRecArr(arr, count, err));
  ASSERT_TRUE(SafeGetMemT(arr, sizeof(TSetRecArr), err)) << err;
  ASSERT_TRUE(NewSetRec((*arr)[MaxSetRecs], err)) << err;
  (*arr)[MaxSetRecs]->Text = std::string(100, 'x');
  count = MaxSetRecs + 500;
  EXPECT_TRUE(FreeSetRecArr(arr, count, err)) << err;
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(BytesAllocated, baseline);
  TSetRec* s = nullptr;
  EXPECT_TRUE(FreeSetRec(s, err));
}

TEST(ModuleTest, SparseThresholdFollowsUseSparse) {
  testutil::TempDir tmp;
  // A new temporary directory holds no stored UseSparse, so the first start shows the default.
  SetSettingsDirOverride(tmp.path());
  EXPECT_EQ(SparseThreshold, 100);
  StartModules();
  EXPECT_EQ(SparseThreshold, 100);  // no value stored
  EXPECT_NE(RecordBuffer, nullptr);
  StopModules();
  EXPECT_EQ(RecordBuffer, nullptr);
  // The setting is read by StartModules, so it is written while the modules are stopped. A value
  // of 1 gives 70 and 0 gives 100, the same as no value.
  ASSERT_TRUE(WriteIntSetting("UseSparse", 1));
  StartModules();
  EXPECT_EQ(SparseThreshold, 70);
  StopModules();
  // StopModules puts the threshold back, so one session's setting does not carry over.
  EXPECT_EQ(SparseThreshold, 100);
  ASSERT_TRUE(WriteIntSetting("UseSparse", 0));
  StartModules();
  EXPECT_EQ(SparseThreshold, 100);
  StopModules();
  SetSettingsDirOverride("");
}

}  // namespace
