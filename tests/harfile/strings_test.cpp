// String headers: reading string records, writing whole "1C" headers,
// building them in memory.
#include "harfile/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harfile/headerrec.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::Concat;
using testutil::DescRec;
using testutil::Framed;
using testutil::LE32;
using testutil::MakePStrVec;
using testutil::PStrVecStrings;
using testutil::RecordFile;
using testutil::Str;
using testutil::StrRec;

namespace {

// Registered while globals are initialised, before main can run the tests. googletest takes
// ownership of the environment, so it is not deleted here.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// Builds a "1C" header whose count is the size of S. V is not freed here because Create1C takes
// the vector over. The check is an EXPECT because a googletest ASSERT can only be used in a
// function returning void.
THeadRec* MakeHeader(std::string_view Name, const std::vector<std::string>& S, std::int32_t LenString) {
  THeadRec* H = nullptr;
  TPStrVec V = MakePStrVec(S);
  std::string err;
  EXPECT_TRUE(Create1C(H, Name, "Some strings", V, static_cast<std::int32_t>(S.size()), LenString, err)) << err;
  return H;
}

// Takes the pointer by reference, as FreeHead does, and drops the error text.
void FreeH(THeadRec*& H) {
  std::string err;
  FreeHead(H, err);
}

// Every TEST_P on this class runs twice, once with Lahey and once with Fujitsu framing, and
// GetParam() tells which.
class StringsByFlavour : public ::testing::TestWithParam<TFileFlavour> {};
INSTANTIATE_TEST_SUITE_P(Flavours, StringsByFlavour, ::testing::Values(FlavourLahey, FlavourFujitsu));

// ---- reading ------------------------------------------------------------

struct ReadCase {
  const char* What;
  // Record contents without length markers; RecordFile adds the framing of the flavour under test.
  std::vector<Bytes> Records;
  // What the caller asks for. These are passed separately from the counts inside the records, so a
  // case can make the two disagree.
  std::int32_t NStrings, LenString;
  std::vector<std::string> Want;  // when the read succeeds
  const char* Err;                // nullptr: success
};

// Each case feeds hand-made records to GetHarStrings and checks strings, error text and memory. A
// refusal must leave the vector pointer null and the allocation counter where it was, even when
// earlier records of the case were good.
TEST_P(StringsByFlavour, ReadsOrRefusesStringRecords) {
  const std::string s300(300, 'x');
  // StrRec takes KREC, the total count, the number of strings in this record, the strings and
  // their length. In the first case 3 + 2 strings make the 5 asked for; two records of 2 strings
  // give "Too few" against 5 and "Too many" against 3. The partial string has 3 bytes after the
  // head, which is no multiple of the length 2.
  const std::vector<ReadCase> cases = {
      {"strings over two records",
       {StrRec(2, 5, 3, {"a", "bb", "ccc"}, 4), StrRec(1, 5, 2, {"dddd", " e"}, 4)},
       5, 4, {"a", "bb", "ccc", "dddd", " e"}, nullptr},
      {"KREC of earlier records is not checked",
       {StrRec(7, 3, 1, {"a"}, 2), StrRec(7, 3, 1, {"b"}, 2), StrRec(1, 3, 1, {"c"}, 2)},
       3, 2, {"a", "b", "c"}, nullptr},
      {"each string keeps its first 255 characters", {StrRec(1, 1, 1, {s300}, 300)}, 1, 300,
       {std::string(255, 'x')}, nullptr},
      {"a blank string reads empty", {StrRec(1, 2, 2, {"   ", "x  "}, 3)}, 2, 3, {"", "x"}, nullptr},
      {"no strings", {StrRec(1, 0, 0, {}, 4)}, 0, 4, {}, nullptr},
      {"no strings of length 0", {StrRec(1, 0, 0, {}, 0)}, 0, 0, {}, nullptr},
      {"last record short of the count", {StrRec(2, 5, 2, {"a", "b"}, 4), StrRec(1, 5, 2, {"c", "d"}, 4)}, 5, 4,
       {}, "Too few strings in 1C record [GetHarStrings]"},
      {"head announces another count", {StrRec(1, 6, 5, {"a", "b", "c", "d", "e"}, 4)}, 5, 4, {},
       "Unexpected number of strings in record [GetHarStrings]"},
      {"fewer elements than Nhere", {StrRec(1, 3, 3, {"a", "b"}, 4)}, 3, 4, {},
       "1C record wrong length [GetHarStrings]"},
      {"negative Nhere", {StrRec(1, 3, -1, {}, 4)}, 3, 4, {}, "1C record wrong length [GetHarStrings]"},
      {"strings run past NStrings", {StrRec(2, 3, 2, {"a", "b"}, 4), StrRec(1, 3, 2, {"c", "d"}, 4)}, 3, 4, {},
       "Too many strings in 1C record: 4 of 3 [GetHarStrings]"},
      {"strings of a record with no strings announced", {StrRec(1, 0, 1, {"abcd"}, 4)}, 0, 4, {},
       "Too many strings in 1C record: 1 of 0 [GetHarStrings]"},
      {"a string record with a partial string", {Concat({StrRec(1, 1, 1, {"ab"}, 2), Str("c")})}, 1, 2, {},
       "Non-Unit Record Length [GetRecBuf] [GetHarStrings]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    RecordFile rf(GetParam(), c.Records);
    // Taken before the read, so that the comparison at the end of the case covers whatever
    // GetHarStrings allocates.
    const std::int64_t before = BytesAllocated;
    TPStrVec V = nullptr;
    // The exact comparison of the error below fails if the old text is kept or merely appended to.
    std::string err = "stale";
    const bool ok = GetHarStrings(rf.F, V, c.NStrings, c.LenString, GetParam(), err);
    if (c.Err == nullptr) {
      ASSERT_TRUE(ok) << err;
      // The vector may have room for more than NStrings, so only a lower bound is checked.
      EXPECT_GE(PStrVecHigh(V), c.NStrings);
      EXPECT_EQ(PStrVecStrings(V, c.NStrings), c.Want);
      // Every record has been consumed, so a header that followed would be read from the right
      // place.
      EXPECT_TRUE(rf.F.Eof());
      // Must come before the allocation check, since a successful read leaves the vector with the
      // caller.
      FreePStrVec(V, c.NStrings, err);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.Err);
      // With a null pointer the caller has nothing to release after a failure.
      EXPECT_EQ(V, nullptr);
    }
    EXPECT_EQ(BytesAllocated, before);
  }
}

// KREC 2 promises another record, but the file ends after 2 of the 4 strings. Each layer appends
// its own tag to the error, innermost first, and only the routine that reads the length differs
// between the flavours.
TEST_P(StringsByFlavour, MissingRecordFailsInTheRecordLayer) {
  RecordFile rf(GetParam(), {StrRec(2, 4, 2, {"a", "b"}, 4)});
  TPStrVec V = nullptr;
  std::string err;
  EXPECT_FALSE(GetHarStrings(rf.F, V, 4, 4, GetParam(), err));
  EXPECT_EQ(err, std::string("Unexpected end-of-file [FileRead] ") +
                     (GetParam() == FlavourLahey ? "[GetRecLen]" : "[FujiGetRecLen]") +
                     " [GetLaheyRec] [GetRecBuf] [GetHarStrings]");
  EXPECT_EQ(V, nullptr);
}

// Counts from a file are refused before anything is allocated or read.
TEST(GetHarStrings, RefusesBadCountsBeforeReading) {
  struct Case {
    std::int32_t NStrings, LenString;
    const char* Err;
  };
  // The size test needs a 64-bit product: 65536 * 65536 is 4294967296, which would wrap to 0 in 32
  // bits and pass. A negative count is reported ahead of a bad length, as the case with both
  // shows. A negative length is refused even when no strings are asked for. The smallest 32-bit
  // value is written as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {
      {2000, 5000,
       "Cannot read 2000 strings length 5000 (total size 10000000) since buffer size MaxHarBuf is set to just "
       "8000000 [GetHarStrings]"},
      {65536, 65536,  // the product is 0 in 32 bits
       "Cannot read 65536 strings length 65536 (total size 4294967296) since buffer size MaxHarBuf is set to just "
       "8000000 [GetHarStrings]"},
      {2147483647, 2147483647,
       "Cannot read 2147483647 strings length 2147483647 (total size 4611686014132420609) since buffer size "
       "MaxHarBuf is set to just 8000000 [GetHarStrings]"},
      {8000001, 1,
       "Cannot read 8000001 strings length 1 (total size 8000001) since buffer size MaxHarBuf is set to just "
       "8000000 [GetHarStrings]"},
      {-1, 12, "NStrings<0 (-1) [GetHarStrings]"},
      {-2147483647 - 1, -1, "NStrings<0 (-2147483648) [GetHarStrings]"},
      {1000000000, 0, "LenString<=0 [GetHarStrings]"},
      {3, -4, "LenString<=0 [GetHarStrings]"},
      {0, -4, "LenString<=0 [GetHarStrings]"},
  };
  // One file serves the whole loop, because a refused call must not move the position. A Fujitsu
  // file has no lead byte, so its first record starts at 0.
  RecordFile rf(FlavourFujitsu, {StrRec(1, 1, 1, {"a"}, 1)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    const std::int64_t before = BytesAllocated;
    TPStrVec V = nullptr;
    std::string err;
    EXPECT_FALSE(GetHarStrings(rf.F, V, c.NStrings, c.LenString, FlavourFujitsu, err));
    EXPECT_EQ(err, c.Err);
    EXPECT_EQ(V, nullptr);
    EXPECT_EQ(rf.F.Position(), 0);
    EXPECT_EQ(BytesAllocated, before);
  }
}

TEST(GetHarStrings, RefusesAVectorThatIsAlreadyThere) {
  RecordFile rf(FlavourFujitsu, {StrRec(1, 1, 1, {"a"}, 1)});
  TPStrVec V = MakePStrVec({"keep"});
  // A copy of the pointer, to show below that the call neither replaced nor cleared the caller's
  // vector.
  const TPStrVec was = V;
  std::string err;
  EXPECT_FALSE(GetHarStrings(rf.F, V, 1, 1, FlavourFujitsu, err));
  EXPECT_EQ(err, "Expected Nil Pointer [GetHarStrings]");
  EXPECT_EQ(V, was);
  // Strings are numbered from 1. Reading the old text also shows that the contents were left
  // alone.
  EXPECT_EQ(PStrVecAt(V, 1), "keep");
  FreePStrVec(V, 1, err);
}

// The second refusal reuses err and still matches exactly, so the error text is set afresh and not
// added to the previous one.
TEST(Get1CData, RefusesOtherTypes) {
  RecordFile rf(FlavourFujitsu, {StrRec(1, 1, 1, {"a"}, 1)});
  THeadRec H{};
  H.HeadType = "2I";
  std::string err;
  EXPECT_FALSE(Get1CData(rf.F, &H, FlavourFujitsu, err));
  EXPECT_EQ(err, "Not a String Header [Get1CData]");
  EXPECT_FALSE(Get1CData(rf.F, nullptr, FlavourFujitsu, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [Get1CData]");
}

// ---- writing --------------------------------------------------------------

struct WrittenFile {
  // Must stay ahead of Path: members are initialised in the order of declaration, and Path is made
  // from Dir.
  testutil::TempDir Dir;
  std::string Path = Dir.file("w.har");
};

// Writes H into a fresh file; returns the result of Write1CData.
bool WriteOne(WrittenFile& W, THeadRec* H, TFileFlavour Flavour, std::string& err) {
  bool ok = false;
  // MakeFile supplies the open file of the wanted flavour; the result of the write comes back
  // through the captured ok.
  testutil::MakeFile(W.Path, Flavour, [&](TLaheyFile& F) { ok = Write1CData(F, H, Flavour, err); });
  return ok;
}

// Compares the bytes on disk with hand-made records, then reads them back. With length 4,
// "ABCDEFG" is cut to "ABCD" and "x  " reads back as "x". The description carries the sizes 5 and
// 4, and the name is padded to "abc ".
TEST_P(StringsByFlavour, WritesOneRecordAndReadsItBack) {
  THeadRec* H = MakeHeader("abc", {"AB", "CDEF", "", "ABCDEFG", "x  "}, 4);
  WrittenFile W;
  std::string err;
  ASSERT_TRUE(WriteOne(W, H, GetParam(), err)) << err;
  // Compared as hex text so that a mismatch can be read in the test output.
  EXPECT_EQ(testutil::ToHex(testutil::ReadFileBytes(W.Path)),
            testutil::ToHex(Framed(GetParam(), {Str("abc "), DescRec("1C", "FULL", "Some strings", {2, 5, 4}),
                                                StrRec(1, 5, 5, {"AB", "CDEF", "", "ABCD", "x"}, 4)})));

  TLaheyFile F;
  // A start value that OpenLaheyFile has to replace with the flavour it detects in the file.
  TFileFlavour fl = 9;
  ASSERT_TRUE(OpenLaheyFile(F, W.Path, fl, err)) << err;
  EXPECT_EQ(fl, GetParam());
  THeadRec* R = nullptr;
  // The record must exist before GetHeaderRecord fills it. Get1CData then takes the type, count
  // and length from it, so the calls have to keep this order.
  ASSERT_TRUE(NewHeadRec(R, err));
  bool found = false, bad = true;
  ASSERT_TRUE(GetHeaderRecord(F, found, bad, fl, false, err, R)) << err;
  ASSERT_TRUE(found);
  ASSERT_TRUE(Get1CData(F, R, fl, err)) << err;
  // R->NStrings comes from the file, so the comparison covers the count as well as the texts.
  EXPECT_EQ(PStrVecStrings(R->HeadStrings, R->NStrings), (std::vector<std::string>{"AB", "CDEF", "", "ABCD", "x"}));
  EXPECT_TRUE(F.Eof());
  FreeH(R);
  FreeH(H);
}

// Zero strings still produce one string record, with KREC 1 and no strings in it. The reader
// expects that record, so leaving it out would make an empty header unreadable.
TEST(Write1CData, NoStringsIsOneEmptyRecord) {
  THeadRec* H = MakeHeader("NONE", {}, 8);
  WrittenFile W;
  std::string err;
  ASSERT_TRUE(WriteOne(W, H, FlavourFujitsu, err)) << err;
  EXPECT_EQ(testutil::ReadFileBytes(W.Path),
            Framed(FlavourFujitsu,
                   {Str("NONE"), DescRec("1C", "FULL", "Some strings", {2, 0, 8}), StrRec(1, 0, 0, {}, 8)}));
  RecordFile rf(FlavourFujitsu, {StrRec(1, 0, 0, {}, 8)});
  TPStrVec V = nullptr;
  EXPECT_TRUE(GetHarStrings(rf.F, V, 0, 8, FlavourFujitsu, err)) << err;
  // Reading no strings still yields a vector, which the caller has to free with count 0.
  EXPECT_NE(V, nullptr);
  FreePStrVec(V, 0, err);
  FreeH(H);
}

// Refusals come before the first byte of the header is written.
TEST(Write1CData, RefusesWithoutWriting) {
  struct Case {
    const char* Type;
    std::int32_t NStrings, LenString;
    // Passes a null header instead of H.
    bool Nil;
    const char* Err;
  };
  // The last case is within MaxHarBuf, as 1 * 8000000 is not above 8000000. It is refused because
  // a record has only 8000000 - 16 = 7999984 bytes for strings and a string is not divided between
  // records.
  const Case cases[] = {
      {"1C", 1, 0, false, "LenString<=0 [Write1CData]"},
      {"1C", 0, -1, false, "LenString<=0 [Write1CData]"},
      {"2I", 1, 4, false, "Not a String Header [Write1CData]"},
      {"1C", 1, 4, true, "Unexpected Nil Pointer [Write1CData]"},
      {"1C", -3, 4, false, "NStrings<0 (-3) [Write1CData]"},
      {"1C", 2000, 5000, false,
       "Cannot write 2000 strings length 5000 (total size 10000000) since buffer size MaxHarBuf is set to just "
       "8000000 [Write1CData]"},
      {"1C", 1, 8000000, false,
       "Cannot write strings of length 8000000: a record holds at most 7999984 bytes of strings [Write1CData]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    // No string vector is attached; the refusals depend only on the type, the count and the
    // length. H is on the stack and owns nothing that has to be freed.
    THeadRec H{};
    H.HeadName = "STRS";
    H.HeadType = c.Type;
    H.Storage = "FULL";
    H.NStrings = c.NStrings;
    H.LenString = c.LenString;
    WrittenFile W;
    std::string err;
    EXPECT_FALSE(WriteOne(W, c.Nil ? nullptr : &H, FlavourLahey, err));
    EXPECT_EQ(err, c.Err);
    // The lead byte belongs to the empty Lahey file itself, so one further byte would mean that
    // part of the header was written.
    EXPECT_EQ(testutil::ReadFileBytes(W.Path), Bytes{LaheyLeadByte});
  }
}

// Heads (KREC, NStrings, Nhere) of the string records that follow the
// name and description records of a written header.
std::vector<std::vector<std::int32_t>> StringRecordHeads(const std::string& Path, TFileFlavour Flavour) {
  TLaheyFile F;
  EXPECT_TRUE(F.OpenRead(Path));
  // A Lahey file starts with one lead byte; the first record follows it.
  if (Flavour == FlavourLahey) F.Seek(1);
  std::string err;
  std::int32_t len = 0;
  std::vector<std::uint8_t> buf(MaxRecLen);
  // The name and description are read only to move the file position past them. Both reads must
  // stay, or their bytes would be taken for string record heads.
  EXPECT_TRUE(GetLaheyRec(F, buf.data(), len, Flavour, err)) << err;  // name
  EXPECT_TRUE(GetLaheyRec(F, buf.data(), len, Flavour, err)) << err;  // description
  std::vector<std::vector<std::int32_t>> heads;
  while (!F.Eof()) {
    const std::uint8_t* head = nullptr;
    const std::uint8_t* elms = nullptr;
    std::int32_t n = 0;
    // With an element size of 1, any number of string bytes counts as whole elements, so the
    // string length need not be known here.
    if (!GetRecBuf(F, head, 12, elms, n, 1, Flavour, err)) {
      ADD_FAILURE() << err;
      // Leaving the loop matters: after a failed read the position might not reach the end of the
      // file.
      break;
    }
    heads.push_back({LoadI32(head), LoadI32(head + 4), LoadI32(head + 8)});
  }
  return heads;
}

// A record holds at most 8,000,000 bytes: 16 of lead and head, the rest
// strings. Headers that fit are written as one record; larger ones are
// split with KREC counting down, and read back whole.
struct SplitCase {
  std::int32_t NStrings, LenString;
  // One entry of KREC, NStrings and Nhere for each string record, in file order.
  std::vector<std::vector<std::int32_t>> Heads;
};

// Writes NStrings numbered strings, checks how they were divided over records, then reads the
// header back and compares the strings.
void CheckSplit(const SplitCase& c, TFileFlavour Flavour) {
  SCOPED_TRACE(std::to_string(c.NStrings) + " x " + std::to_string(c.LenString));
  std::vector<std::string> S(static_cast<std::size_t>(c.NStrings));
  // Each string is its own number, so one that is lost, repeated or moved at a record boundary
  // shows up in the comparison.
  for (std::size_t i = 0; i < S.size(); ++i) S[i] = std::to_string(i + 1);
  THeadRec* H = MakeHeader("BIG", S, c.LenString);
  WrittenFile W;
  std::string err;
  EXPECT_TRUE(WriteOne(W, H, Flavour, err)) << err;
  // The header is no longer needed; what follows works from the file alone.
  FreeH(H);
  EXPECT_EQ(StringRecordHeads(W.Path, Flavour), c.Heads);

  TLaheyFile F;
  TFileFlavour fl = 9;
  // An ASSERT here ends only CheckSplit; the calling test goes on with its next case.
  ASSERT_TRUE(OpenLaheyFile(F, W.Path, fl, err)) << err;
  THeadRec* R = nullptr;
  ASSERT_TRUE(NewHeadRec(R, err));
  bool found = false, bad = false;
  EXPECT_TRUE(GetHeaderRecord(F, found, bad, fl, false, err, R)) << err;
  EXPECT_TRUE(Get1CData(F, R, fl, err)) << err;
  // Compared as a plain bool, so a failure does not print the two long vectors.
  EXPECT_TRUE(PStrVecStrings(R->HeadStrings, R->NStrings) == S);
  FreeH(R);
}

TEST_P(StringsByFlavour, SplitsLongStringsOnePerRecord) {
  // Together the strings take 8000000 bytes, which MaxHarBuf allows. A record has room for
  // 7999984, so only one string of 4000000 fits in each.
  CheckSplit({2, 4000000, {{2, 2, 1}, {1, 2, 1}}}, GetParam());
}

TEST(Write1CData, SplitsAtTheRecordLimit) {
  // The strings in a full record number 7999984 divided by the length, rounded down. Length 16
  // gives 499999, so string 500000 needs a second record; length 10 gives 799998, which leaves 2
  // of 800000 for the last record.
  const SplitCase cases[] = {
      {499999, 16, {{1, 499999, 499999}}},                  // a record of exactly 8,000,000 bytes
      {500000, 16, {{2, 500000, 499999}, {1, 500000, 1}}},  // one byte of strings too many
      {800000, 10, {{2, 800000, 799998}, {1, 800000, 2}}},  // MaxHarBuf bytes of strings in all
  };
  for (const auto& c : cases) CheckSplit(c, FlavourFujitsu);
}

// ---- building ---------------------------------------------------------------

TEST(Create1C, ReplacesTheHeaderAndTakesTheVector) {
  // H already holds a header when Create1C is called again, so fields of the old one would show up
  // in the checks below.
  THeadRec* H = MakeHeader("OLD", {"x", "y"}, 10);
  ASSERT_NE(H, nullptr);
  TPStrVec V = MakePStrVec({"one", "two", "three"});
  // Create1C clears V, so the address is kept to prove that the header holds the same vector and
  // not a copy.
  const TPStrVec was = V;
  std::string err;
  ASSERT_TRUE(Create1C(H, "abcdef", std::string(80, 'd'), V, 3, 12, err)) << err;
  EXPECT_EQ(V, nullptr);
  EXPECT_EQ(H->HeadStrings, was);
  // Create1C cuts the name to 4 characters and the description from 80 to 70, but does not change
  // the case of letters.
  EXPECT_EQ(H->HeadName.view(), "abcd");
  EXPECT_EQ(H->HeadDesc.view(), std::string(70, 'd'));
  EXPECT_EQ(H->HeadType.view(), "1C");
  EXPECT_EQ(H->Storage.view(), "FULL");
  EXPECT_EQ(H->NStrings, 3);
  EXPECT_EQ(H->LenString, 12);
  EXPECT_TRUE(H->DimText.empty());
  // This step turns the name into upper case and makes the size text from the count and the
  // length: 3 and 12 become "3 length 12".
  ASSERT_TRUE(CompleteHeaderRecord(H, err)) << err;
  EXPECT_EQ(H->HeadName.view(), "ABCD");
  EXPECT_EQ(H->DimText.view(), "3 length 12");
  FreeH(H);
}

// A refused vector is released, never left to leak with a caller that
// believes it handed it over.
TEST(Create1C, ReleasesTheVectorWhenItFails) {
  struct Case {
    std::int32_t NStrings;
    std::vector<std::string> S;
    const char* Err;
  };
  const Case cases[] = {
      {-1, {"a"}, "NStrings<0 (-1) [Create1C]"},
      {3, {"a", "b"}, "String vector holds fewer than 3 strings [Create1C]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    // Has to be read before MakePStrVec allocates. Otherwise a vector that was never released
    // would go unnoticed in the last check.
    const std::int64_t before = BytesAllocated;
    THeadRec* H = nullptr;
    TPStrVec V = MakePStrVec(c.S);
    std::string err;
    EXPECT_FALSE(Create1C(H, "NAME", "d", V, c.NStrings, 8, err));
    EXPECT_EQ(err, c.Err);
    EXPECT_EQ(V, nullptr);
    EXPECT_EQ(H, nullptr);
    EXPECT_EQ(BytesAllocated, before);
  }
}

// A null vector is valid with a count of 0, and the header then keeps a null HeadStrings.
TEST(Create1C, AcceptsNoStringsWithoutAVector) {
  THeadRec* H = nullptr;
  TPStrVec V = nullptr;
  std::string err;
  ASSERT_TRUE(Create1C(H, "NONE", "", V, 0, 8, err)) << err;
  EXPECT_EQ(H->HeadStrings, nullptr);
  FreeH(H);
}

}  // namespace
