// Reading header records from a file and completing header records.
#include "harfile/headerrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::DescRec;
using testutil::LE32;
using testutil::RecordFile;
using testutil::Str;

namespace {

// Checks two ways of arriving at a finished header record. The completion tests fill a THeadRec by
// hand, run CompleteHeaderRecord on it and compare a snapshot of the derived fields. The reading
// tests build raw records with the small helpers below, frame them as a RecordFile and pull
// headers out one at a time through Reader::Next, which wraps GetHeaderRecord. Three results
// matter together there: the return value, Found and BadSeen, since a clean end of file is a
// success with Found false. The static initialiser registers the modules environment before the
// tests run, and googletest owns it from then on.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// Writes a dimension count of 7 and then exactly seven sizes, padding with 1, so a test names only
// the sizes it cares about: {4, 3} becomes {7, 4, 3, 1, 1, 1, 1, 1}. Sizes past the seventh would
// be dropped.
Bytes RealDesc(std::string_view Type, std::string_view Text, std::vector<std::int32_t> FileDims) {
  std::vector<std::int32_t> ints = {7};
  for (int k = 0; k < 7; ++k) ints.push_back(k < static_cast<int>(FileDims.size()) ? FileDims[k] : 1);
  return DescRec(Type, "FULL", Text, ints);
}
// String record of a header whose strings fit in one record.
Bytes StrRec(std::int32_t NStrings, const std::vector<std::string>& S, std::size_t Len) {
  return testutil::StrRec(1, NStrings, S, Len);
}
// Set-label record of 'k' and 'u' dimensions, no element names.
Bytes SetLabels(std::int32_t SetsToRead, std::string_view Coeff, const std::vector<std::string>& Names,
                std::string_view Kinds) {
  testutil::SetLabelRec L;
  L.SetsToRead = SetsToRead;
  L.Coeff = Coeff;
  L.Names = Names;
  L.Kinds = Kinds;
  return L.Record();
}
// Any data record: header reading skips it unread.
Bytes Data(std::size_t n) { return Bytes(n, 0x5A); }

// One header record reused for every GetHeaderRecord of a file, as a reader
// that hands each header on would use fresh ones; released between reads.
struct Reader {
  RecordFile File;
  TFileFlavour Flavour;
  // Owned by the Reader and replaced on each Next, so anything taken from the header by pointer or
  // view must be used before the next call.
  THeadRec* H = nullptr;
  bool Found = false, BadSeen = false;
  std::string Err;
  Reader(TFileFlavour Fl, const std::vector<Bytes>& Records) : File(Fl, Records), Flavour(Fl) {}
  // Runs also when a failed ASSERT leaves the test early, so the current header is released on
  // that path too.
  ~Reader() { Release(); }
  // The release writes its message into a local string; Err keeps the text of the last read for
  // the assertions.
  void Release() {
    std::string e;
    FreeHead(H, e);
  }
  // Found, BadSeen and Err are handed over as the previous call left them. A test that sees
  // BadSeen go from true back to false therefore shows that GetHeaderRecord itself resets it.
  bool Next(bool SkipBad) {
    Release();
    std::string e;
    // An ASSERT cannot stand here, because it returns without a value and Next returns bool.
    EXPECT_TRUE(NewHeadRec(H, e));
    return GetHeaderRecord(File.F, Found, BadSeen, Flavour, SkipBad, Err, H);
  }
};

class HeadersByFlavour : public ::testing::TestWithParam<TFileFlavour> {};
INSTANTIATE_TEST_SUITE_P(Flavours, HeadersByFlavour, ::testing::Values(FlavourLahey, FlavourFujitsu));

// ---- CleanDesc and CompleteHeaderRecord ------------------------------------

TEST(CleanDesc, BlanksControlCharactersAndTrims) {
  // In the first case the leading blank and tab and the trailing bytes are trimmed, while inside
  // the text each control character becomes one blank and runs are kept: \x7f followed by a blank
  // gives the two blanks after "Cost". The two bytes above 0x7f turn blank as well and vanish with
  // the trim.
  const std::pair<std::string, std::string> cases[] = {
      {" \tCost\x7f of\x01trade\xc3\xa9  ", "Cost  of trade"},
      {"\t\r\n", ""},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanDesc(in), want) << in;
}

// A plain copy of the fields that completion derives, so that one comparison covers them all,
// before and after the second pass.
struct Completed {
  std::string Name, Desc, Type, DimText, DimTextShort;
  std::int32_t OrigNDim, NElements;
  std::vector<std::int32_t> OrigDims;  // slots 1..7
  bool operator==(const Completed&) const = default;
};
// Googletest finds this operator by argument lookup and prints both sides with it when a
// comparison fails.
std::ostream& operator<<(std::ostream& o, const Completed& c) {
  o << "[" << c.Name << "|" << c.Desc << "|" << c.Type << "|" << c.DimText << "|" << c.DimTextShort << "|"
    << c.OrigNDim << "|" << c.NElements << "|";
  for (auto d : c.OrigDims) o << d << ",";
  return o << "]";
}
Completed Fields(const THeadRec& H) {
  Completed c{H.HeadName.str(), H.HeadDesc.str(), H.HeadType.str(), H.DimText.str(), H.DimTextShort.str(),
              H.OrigNDim, H.NElements, {}};
  // Slot 0 is left out: dimensions live in slots 1 to 7.
  for (int s = 1; s <= 7; ++s) c.OrigDims.push_back(H.OrigDims[s]);
  return c;
}

TEST(CompleteHeaderRecord, DerivesFieldsAndIsIdempotent) {
  struct Case {
    const char* What;
    void (*Make)(THeadRec&);
    Completed Want;
  };
  // Dimensions are stored from the right, the first one in slot 7: 3 x 4 gives slot 7 = 3, slot 6
  // = 4 and 12 elements. A size of 1 in a matrix is dropped, so 1 x 5 and 5 x 1 both end as one
  // dimension of 5, but a zero is kept: 0 x 5 stays two-dimensional with no elements.
  const Case cases[] = {
      {"2I of 3 x 4",
       [](THeadRec& H) { H.HeadType = "2I"; H.NRows = 3; H.NCols = 4; H.HeadName = "ab"; H.HeadDesc = " x "; },
       {"AB  ", "x", "2I", "3*4", "3*4", 2, 12, {1, 1, 1, 1, 1, 4, 3}}},
      {"2I of 1 x 5", [](THeadRec& H) { H.HeadType = "2I"; H.NRows = 1; H.NCols = 5; H.HeadName = "M"; },
       {"M   ", "", "2I", "5", "5", 1, 5, {1, 1, 1, 1, 1, 1, 5}}},
      {"2R of 5 x 1", [](THeadRec& H) { H.HeadType = "2R"; H.NRows = 5; H.NCols = 1; H.HeadName = "M"; },
       {"M   ", "", "2R", "5", "5", 1, 5, {1, 1, 1, 1, 1, 1, 5}}},
      {"2I of 1 x 1", [](THeadRec& H) { H.HeadType = "2I"; H.NRows = 1; H.NCols = 1; H.HeadName = "M"; },
       {"M   ", "", "2I", "1", "1", 1, 1, {1, 1, 1, 1, 1, 1, 1}}},
      {"2I of 0 x 5", [](THeadRec& H) { H.HeadType = "2I"; H.NRows = 0; H.NCols = 5; H.HeadName = "M"; },
       {"M   ", "", "2I", "0*5", "0*5", 2, 0, {1, 1, 1, 1, 1, 5, 0}}},
      {"1C", [](THeadRec& H) {
         // For strings the text comes from the count and length, and NElements stays 0 although
         // there are three strings. The slots are set to 1 beforehand and are expected to come
         // through unchanged.
         H.HeadType = "1C"; H.NStrings = 3; H.LenString = 12; H.HeadName = "s1";
         for (int s = 1; s <= 7; ++s) H.OrigDims[s] = 1;
       },
       {"S1  ", "", "1C", "3 length 12", "3 length 12", 1, 0, {1, 1, 1, 1, 1, 1, 1}}},
      {"RE, empty description, coefficient '?'", [](THeadRec& H) {
         // An empty description is filled from the coefficient name, except that "?" yields a
         // single blank. The set name in slot 7 replaces the size 3 in DimText, while DimTextShort
         // keeps to sizes.
         H.HeadType = "RE"; H.HeadName = "ZZ"; H.OrgRE.CoeffName = "?"; H.OrigNDim = 2;
         H.OrigDims = {0, 1, 1, 1, 1, 1, 4, 3};
         H.SetNames[7] = "COMMODITIES";
       },
       {"ZZ  ", " ", "RE", "COMMODITIES*4", "3*4", 2, 12, {1, 1, 1, 1, 1, 4, 3}}},
      {"RE, empty description, coefficient 'TRADE'", [](THeadRec& H) {
         H.HeadType = "RE"; H.HeadName = "ZZ"; H.OrgRE.CoeffName = "TRADE"; H.OrigNDim = 1;
         H.OrigDims = {0, 1, 1, 1, 1, 1, 1, 6};
       },
       {"ZZ  ", "TRADE", "RE", "6", "6", 1, 6, {1, 1, 1, 1, 1, 1, 6}}},
      {"RE with seven long set names", [](THeadRec& H) {
         // Slot 7 gets the letter H and slot 1 the letter B. Seven names of 12 and six stars would
         // need 90 characters; the expected text stops at 80, after two letters of the last name.
         H.HeadType = "RE"; H.HeadName = "ZZ"; H.HeadDesc = "d"; H.OrigNDim = 7;
         H.OrigDims = {0, 7, 6, 5, 4, 3, 2, 1};
         for (int s = 1; s <= 7; ++s) H.SetNames[s] = std::string(12, static_cast<char>('A' + s));
       },
       {"ZZ  ", "d", "RE",
        "HHHHHHHHHHHH*GGGGGGGGGGGG*FFFFFFFFFFFF*EEEEEEEEEEEE*DDDDDDDDDDDD*CCCCCCCCCCCC*BB",
        "1*2*3*4*5*6*7", 7, 5040, {7, 6, 5, 4, 3, 2, 1}}},
      {"RL becomes RE", [](THeadRec& H) {
         // The type changes on the first pass, so the second pass takes this record in as an RE
         // and must still leave it the same.
         H.HeadType = "RL"; H.HeadName = "rl"; H.HeadDesc = "Par\tam"; H.OrigNDim = 2;
         H.OrigDims = {0, 1, 1, 1, 1, 1, 5, 2};
       },
       {"RL  ", "Par am", "RE", "2*5", "2*5", 2, 10, {1, 1, 1, 1, 1, 5, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    THeadRec H{};
    c.Make(H);
    std::string err;
    ASSERT_TRUE(CompleteHeaderRecord(&H, err)) << err;
    EXPECT_EQ(Fields(H), c.Want);
    // The second pass starts from the padded, upper-case name and the filled-in description, and
    // must not alter them again.
    ASSERT_TRUE(CompleteHeaderRecord(&H, err)) << err;
    EXPECT_EQ(Fields(H), c.Want);
  }
}

TEST(CompleteHeaderRecord, RLGetsTheUnlabelledState) {
  THeadRec H{};
  H.HeadType = "RL";
  H.OrigNDim = 3;
  // A different value is planted first, so that finding 'u' in this slot proves it was
  // overwritten.
  H.OrgRE.RDelst[1] = 'k';
  std::string err;
  ASSERT_TRUE(CompleteHeaderRecord(&H, err)) << err;
  EXPECT_EQ(H.OrgRE.acdim, 3);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(H.OrgRE.RDelst[i], 'u');
  EXPECT_FALSE(H.OrgRE.stknow);
}

TEST(CompleteHeaderRecord, Refusals) {
  std::string err;
  EXPECT_FALSE(CompleteHeaderRecord(nullptr, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [CompleteHeaderRecord]");
  THeadRec H{};
  H.HeadType = "XY";
  EXPECT_FALSE(CompleteHeaderRecord(&H, err));
  EXPECT_EQ(err, "Unrecognized Header Type \"XY\" [CompleteHeaderRecord]");
  H.HeadType = "RE";
  // One more than the seven slots that OrigDims offers.
  H.OrigNDim = 8;
  EXPECT_FALSE(CompleteHeaderRecord(&H, err));
  EXPECT_EQ(err, "OrigNDim out of range 0 to 7: 8 [CompleteHeaderRecord]");
}

// ---- GetHeaderRecord --------------------------------------------------------

TEST_P(HeadersByFlavour, ReadsEachKindAndSkipsDataRecords) {
  // Each header is a name record followed by its description and whatever that type needs. No
  // filler block is four bytes long like the names, so none can pass for one. In LAB1 only COM is
  // of kind 'k', hence SetsToRead 1 and a single element record; "Unk2" is 'u', so its size stands
  // in the text and "COM*2" results.
  Reader r(GetParam(), {
                           Str("ints"), DescRec("2I", "FULL", "Integers", {2, 3, 4}), Data(60),
                           Str("STR1"), DescRec("1C", "FULL", "  Some\tstrings  ", {2, 2, 5}), StrRec(2, {"a", "b"}, 5),
                           Str("RLHD"), RealDesc("RL", "Real", {4, 3}), Data(52), Data(12),
                           Str("LAB1"), RealDesc("RE", "", {3, 2}), SetLabels(1, "TRADE", {"COM", "Unk2"}, "ku"),
                           StrRec(3, {"c1", "c2", "c3"}, 12), Data(28),
                       });
  struct Want {
    const char* Name;
    const char* Type;
    const char* Desc;
    const char* DimText;
  };
  const Want want[] = {
      {"INTS", "2I", "Integers", "3*4"},
      {"STR1", "1C", "Some strings", "2 length 5"},
      {"RLHD", "RE", "Real", "4*3"},
      {"LAB1", "RE", "TRADE", "COM*2"},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.Name);
    ASSERT_TRUE(r.Next(false)) << r.Err;
    ASSERT_TRUE(r.Found);
    EXPECT_FALSE(r.BadSeen);
    EXPECT_EQ(r.H->HeadName.view(), w.Name);
    EXPECT_EQ(r.H->HeadType.view(), w.Type);
    EXPECT_EQ(r.H->Storage.view(), "FULL");
    EXPECT_EQ(r.H->HeadDesc.view(), w.Desc);
    EXPECT_EQ(r.H->DimText.view(), w.DimText);
  }
  // These look at LAB1, the last header of the loop, and must come before the next call to Next,
  // which frees it.
  EXPECT_EQ(r.H->OrgRE.CoeffName.view(), "TRADE");
  EXPECT_EQ(PStrVecAt(r.H->SetElements[7], 3), "c3");
  EXPECT_EQ(r.H->NElements, 6);
  ASSERT_TRUE(r.Next(false)) << r.Err;
  EXPECT_FALSE(r.Found);
  EXPECT_FALSE(r.BadSeen);
}

TEST_P(HeadersByFlavour, BadDetailsAreSkippedOrReported) {
  // The middle header claims to be RE but carries 3 integers instead of the 8 that RealDesc
  // writes, so its description has the wrong length.
  const std::vector<Bytes> recs = {
      Str("GOOD"), DescRec("2I", "FULL", "g", {2, 1, 1}), Data(32),
      Str("AB  "), DescRec("RE", "FULL", "three integers", {2, 3, 4}), Data(40), Data(40),
      Str("LAST"), DescRec("1C", "FULL", "l", {2, 1, 3}), StrRec(1, {"xyz"}, 3),
  };
  {
    Reader r(GetParam(), recs);
    ASSERT_TRUE(r.Next(true)) << r.Err;
    EXPECT_EQ(r.H->HeadName.view(), "GOOD");
    EXPECT_FALSE(r.BadSeen);
    // One call passes over "AB  " and returns the header after it; BadSeen is the only trace of
    // the skipped one.
    ASSERT_TRUE(r.Next(true)) << r.Err;
    EXPECT_TRUE(r.Found);
    EXPECT_TRUE(r.BadSeen);
    EXPECT_EQ(r.H->HeadName.view(), "LAST");
    ASSERT_TRUE(r.Next(true)) << r.Err;
    EXPECT_FALSE(r.Found);
    EXPECT_FALSE(r.BadSeen);
  }
  {
    Reader r(GetParam(), recs);
    ASSERT_TRUE(r.Next(false)) << r.Err;
    EXPECT_FALSE(r.Next(false));
    EXPECT_FALSE(r.Found);
    EXPECT_TRUE(r.BadSeen);
    EXPECT_EQ(r.Err,
              "Bad details at header \"AB  \"\r\nDescription Record wrong length [GetDesc] [GetHeaderDetails] "
              "[GetHeaderRecord]");
  }
}

TEST_P(HeadersByFlavour, NameRecordAtTheEnd) {
  {
    // With nothing after the name, the same file is an error when bad headers are reported, and a
    // normal end with BadSeen set when they are skipped.
    Reader r(GetParam(), {Str("abcd")});
    EXPECT_FALSE(r.Next(false));
    EXPECT_EQ(r.Err, "Bad details at header \"ABCD\"\r\nunexpected end of file [GetHeaderRecord]");
  }
  {
    Reader r(GetParam(), {Str("abcd")});
    EXPECT_TRUE(r.Next(true)) << r.Err;
    EXPECT_FALSE(r.Found);
    EXPECT_TRUE(r.BadSeen);
  }
  {
    Reader r(GetParam(), {});
    EXPECT_TRUE(r.Next(false)) << r.Err;
    EXPECT_FALSE(r.Found);
  }
  {
    // Data without any name record counts as a file with no headers, not as a bad one.
    Reader r(GetParam(), {Data(20), Data(30)});
    EXPECT_TRUE(r.Next(false)) << r.Err;
    EXPECT_FALSE(r.Found);
  }
}

TEST(GetHeaderRecord, NilHeader) {
  RecordFile rf(FlavourFujitsu, {Str("ABCD")});
  bool found = true, bad = true;
  std::string err;
  EXPECT_FALSE(GetHeaderRecord(rf.F, found, bad, FlavourFujitsu, true, err, nullptr));
  EXPECT_EQ(err, "Unexpected Nil Pointer [GetHeaderRecord]");
  THeadName name("ABCD");
  // Starts true so that the last check shows the refusal cleared it.
  bool good = true;
  EXPECT_FALSE(GetHeaderDetails(rf.F, name, FlavourFujitsu, good, err, nullptr));
  EXPECT_EQ(err, "At header ABCD\r\nUnexpected Nil Pointer [GetHeaderDetails]");
  EXPECT_FALSE(good);
}

// Sizes and labels from the description on are trusted by nothing: every
// refusal is fatal and names the header. What a failing header read owns is
// released with it (checked by the sanitizer build).
TEST(GetHeaderRecord, FatalFailuresAfterTheDescription) {
  // The limit is 2^28 - 1, so 268435455 passes and 268435456 does not.
  const std::string Max = ") too large: max is 268435455 elements";
  struct Case {
    std::vector<Bytes> Records;
    std::string Err;  // "": the header reads; "+": the whole text follows
  };
  // Several sizes are picked to defeat a narrow product: 65536*65536 is 2^32, which is 0 in 32
  // bits, and seven times 2147483647 overflows 64 bits too. A zero dimension makes 0*2147483647
  // acceptable. In the set-label cases two 'k' sets need two element records, of 3 and 2 strings
  // to match the dimensions; a missing record, a wrong count or a SetsToRead of 3 is refused.
  const std::vector<Case> cases = {
      {{RealDesc("RL", "", {1000, 1000, 1000})}, "Array size (1000*1000*1000" + Max},
      {{RealDesc("RE", "", {2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647})},
       "Array size (2147483647*2147483647*2147483647*2147483647*2147483647*2147483647*2147483647" + Max},
      {{RealDesc("RL", "", {268435455})}, ""},
      {{RealDesc("RL", "", {268435456})}, "Array size (268435456" + Max},
      {{RealDesc("RL", "", {5, -2})}, "Dimension < 0 [FindNDim]"},
      {{RealDesc("RL", "", {-5, 3})}, "Dimension < 0 (-5*3*1*1*1*1*1)"},
      {{RealDesc("RE", "", {-1})}, "Dimension < 0 (-1*1*1*1*1*1*1)"},
      {{DescRec("2I", "FULL", "", {2, 65536, 65536})}, "Array size (65536*65536" + Max},
      {{DescRec("2R", "FULL", "", {2, 16384, 16385})}, "Array size (16384*16385" + Max},
      {{DescRec("2I", "FULL", "", {2, 1, 268435455})}, ""},
      {{DescRec("2R", "FULL", "", {2, 0, 2147483647})}, ""},
      {{DescRec("2I", "FULL", "", {2, -1, 5})}, "Dimension < 0 (-1*5)"},
      {{DescRec("2R", "FULL", "", {2, 4, -2147483647 - 1})}, "Dimension < 0 (4*-2147483648)"},
      {{RealDesc("RE", "", {3, 2}), SetLabels(2, "C", {"COM", "REG"}, "kk"), StrRec(3, {"a", "b", "c"}, 12)},
       "+Unexpected end-of-file [FileRead] [FujiGetRecLen] [GetLaheyRec] [GetRecBuf] [GetHarStrings] [GetOrgREData] "
       "[GetREData] [GetHeaderDetails] [GetHeaderRecord]"},
      {{RealDesc("RE", "", {3, 2}), SetLabels(2, "C", {"COM", "REG"}, "kk"), StrRec(3, {"a", "b", "c"}, 12),
        StrRec(3, {"x", "y", "z"}, 12)},
       "Unexpected number of strings in record [GetHarStrings] [GetOrgREData] [GetREData]"},
      {{RealDesc("RE", "", {3, 2}), SetLabels(2, "C", {"COM", "REG"}, "kk"), StrRec(3, {"a", "b", "c"}, 12),
        StrRec(2, {"x", "y"}, 12)},
       ""},
      {{RealDesc("RE", "", {3, 2}), SetLabels(3, "C", {"COM", "REG"}, "kk"), StrRec(3, {"a", "b", "c"}, 12),
        StrRec(2, {"x", "y"}, 12)},
       "SetsToRead mismatch [GetOrgREData] [GetREData]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    // The name record goes in front of every case, which is why each message opens with "At header
    // BIG".
    std::vector<Bytes> recs = {Str("BIG ")};
    recs.insert(recs.end(), c.Records.begin(), c.Records.end());
    Reader r(FlavourFujitsu, recs);
    const bool ok = r.Next(false);
    if (c.Err.empty()) {
      EXPECT_TRUE(ok) << r.Err;
      EXPECT_TRUE(r.Found);
    } else if (c.Err[0] == '+') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(r.Err, "At header BIG \r\n" + c.Err.substr(1));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(r.Found);
      EXPECT_EQ(r.Err, "At header BIG \r\n" + c.Err + " [GetHeaderDetails] [GetHeaderRecord]");
    }
  }
}

}  // namespace
