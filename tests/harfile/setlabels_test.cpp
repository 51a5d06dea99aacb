// Set labels of real arrays: the set-label record, the set-element records,
// the unlabelled state and the check before writing labels.
#include "harfile/setlabels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::HeaderDims;
using testutil::LE32;
using testutil::PStrVecStrings;
using testutil::RecordFile;
using testutil::SetLabelRec;
using testutil::StrRec;

namespace {

// The variable exists only for its initializer, which registers the environment during static
// initialization, before any test runs. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// A header record owning what GetREData reads, released with FreeHead.
struct Header {
  THeadRec* H = nullptr;
  Header(const TInt7& OrigDims) {
    std::string err;
    EXPECT_TRUE(NewHeadRec(H, err)) << err;
    H->OrigDims = OrigDims;
    H->HeadType = "RE";
  }
  ~Header() {
    std::string err;
    FreeHead(H, err);
  }
  // Passes the record's own fields as outputs, so whatever GetREData has stored by the time it
  // fails already hangs on H and goes when the destructor calls FreeHead.
  bool Read(TLaheyFile& F, TFileFlavour Flavour, std::string& err) {
    return GetREData(F, H->OrgRE, H->OrigNDim, H->OrigDims, H->SetElements, H->SetNames, Flavour, err);
  }
};

// Supplies only the parameter. Each TEST_P runs once per framing, and the test must hand the same
// value to RecordFile and to Read, or the reader would expect a framing the file does not have.
class LabelsByFlavour : public ::testing::TestWithParam<TFileFlavour> {};
INSTANTIATE_TEST_SUITE_P(Flavours, LabelsByFlavour, ::testing::Values(FlavourLahey, FlavourFujitsu));

// SetsToRead counts distinct sets, not dimensions: COM labels dimensions 1 and 3, so three
// dimensions need two set-element records, in the order in which the sets first appear.
TEST_P(LabelsByFlavour, ReadsSetsAndSharesARepeatedSet) {
  SetLabelRec L;
  L.SetsToRead = 2;
  L.Coeff = "TRADE";
  L.Names = {"COM", "REG", "COM"};
  L.Kinds = "kkk";
  // Four leading bytes, then 83 of fields: a fixed 32 plus 17 for each of the three dimensions.
  // The "fields need" figures in the failure cases below leave out the leading four.
  ASSERT_EQ(L.Record().size(), 4u + 83u);
  RecordFile rf(GetParam(), {L.Record(), StrRec(1, 3, {"c1", "c2", "c3"}, 12), StrRec(1, 2, {"r1", "r2"}, 12)});
  Header h(HeaderDims({3, 2, 3}));
  std::string err;
  ASSERT_TRUE(h.Read(rf.F, GetParam(), err)) << err;
  // The end of the file is reached after two element records, so the second COM was filled without
  // reading another.
  EXPECT_TRUE(rf.F.Eof());
  const THeadRec& H = *h.H;
  EXPECT_EQ(H.OrigNDim, 3);
  EXPECT_EQ(H.OrgRE.acdim, 3);
  EXPECT_TRUE(H.OrgRE.acdmkn);
  EXPECT_TRUE(H.OrgRE.stknow);
  EXPECT_EQ(H.OrgRE.CoeffName.view(), "TRADE");
  EXPECT_EQ(H.OrgRE.NEltrd, 0);
  // Elements and names are stored from the back: dimension i is in slot 8 - i, so dimensions 1, 2
  // and 3 are in slots 7, 6 and 5. StName, RDelst and elno in OrgRE are indexed by i itself.
  EXPECT_EQ(PStrVecStrings(H.SetElements[7]), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(PStrVecStrings(H.SetElements[6]), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(PStrVecStrings(H.SetElements[5]), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_NE(H.SetElements[5], H.SetElements[7]);  // its own copy
  EXPECT_EQ(H.SetNames[7].view(), "COM");
  EXPECT_EQ(H.SetNames[6].view(), "REG");
  EXPECT_EQ(H.SetNames[5].view(), "COM");
  // Slots the record does not describe keep the marks of a fresh read.
  EXPECT_EQ(H.OrgRE.StName[4].view(), "?");
  EXPECT_EQ(H.OrgRE.RDelst[4], '!');
  EXPECT_EQ(H.OrgRE.eltnam[1].view(), "#");
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(H.SetElements[s], nullptr);
}

// Each case fails; whatever was read before the failure stays with the
// header and is released with it (the sanitizer build checks for leaks).
TEST_P(LabelsByFlavour, RefusesBadLabelRecords) {
  // More holds the records that follow the label record, and Err is the whole expected message,
  // including the trail of function names.
  struct Case {
    const char* What;
    SetLabelRec L;
    std::vector<Bytes> More;
    TInt7 OrigDims;
    std::string Err;
  };
  auto K = [](std::vector<std::string> names, std::string kinds, std::int32_t sets) {
    SetLabelRec L;
    L.Names = std::move(names);
    L.Kinds = std::move(kinds);
    L.SetsToRead = sets;
    return L;
  };
  // Each function on the way out appends its own name, innermost first, so a failure inside
  // GetOrgREData ends with these two tags. Deeper calls put theirs in front.
  const std::string Tags = " [GetOrgREData] [GetREData]";
  // The record layer's text at the end of the file, in the framing of the test.
  const std::string EndOfFile = std::string("Unexpected end-of-file [FileRead] ") +
                                (GetParam() == FlavourLahey ? "[GetRecLen]" : "[FujiGetRecLen]") + " [GetLaheyRec]";
  // A vector, because the block below adds cases that adjust single fields of a record. In the
  // size case, 666667 strings of 12 bytes make 8000004, just over the 8000000 limit; 666666 would
  // make 7999992 and fit.
  std::vector<Case> cases = {
      {"more sets announced than read", K({"COM", "REG", "COM"}, "kkk", 3),
       {StrRec(1, 3, {"a", "b", "c"}, 12), StrRec(1, 2, {"x", "y"}, 12)}, HeaderDims({3, 2, 3}),
       "SetsToRead mismatch" + Tags},
      {"one set with two sizes", K({"COM", "COM"}, "kk", 1), {StrRec(1, 3, {"a", "b", "c"}, 12)}, HeaderDims({3, 4}),
       "Set COM has 2 different sizes in same header. " + Tags},
      {"unknown kind", K({"COM"}, "x", 0), {}, HeaderDims({3}), "RDelst not k, e, u or n" + Tags},
      {"element names without 'e' dimensions", [] {
         // K sets no element names, so this record is built in place. J in the message counts the
         // 'e' dimensions, and it has to equal NEltrd: here there are none against one announced
         // name.
         SetLabelRec L;
         L.Names = {"COM"};
         L.Kinds = "u";
         L.Eltnam = {"AGR"};
         return L;
       }(), {}, HeaderDims({3}), "neltrd mismatch: J=0,NEltrd=1" + Tags},
      {"an 'e' dimension without element names", K({"COM"}, "e", 0), {}, HeaderDims({1}),
       "neltrd mismatch: J=1,NEltrd=0" + Tags},
      {"set-element record of another size", K({"COM"}, "k", 1), {StrRec(1, 2, {"a", "b"}, 12)}, HeaderDims({3}),
       "Unexpected number of strings in record [GetHarStrings]" + Tags},
      {"set too large for a string record", K({"BIG"}, "k", 1), {}, HeaderDims({666667}),
       "Cannot read 666667 strings length 12 (total size 8000004) since buffer size MaxHarBuf is set to just "
       "8000000 [GetHarStrings]" + Tags},
      {"negative set size", K({"NEG"}, "k", 1), {}, HeaderDims({-3}), "NStrings<0 (-3) [GetHarStrings]" + Tags},
      {"set-element record missing", K({"COM"}, "k", 1), {}, HeaderDims({3}), EndOfFile + " [GetRecBuf] [GetHarStrings]" + Tags},
  };
  // Counts and lengths of the record itself.
  {
    // L is reused from case to case, so it is built afresh whenever an earlier override, such as
    // acdim = -1, must not carry over.
    SetLabelRec L = K({"A", "B"}, "uu", 0);
    L.acdim = 8;
    cases.push_back({"acdim above 7", L, {}, HeaderDims({2, 2}), "acdim out of range 0 to 7: 8" + Tags});
    L.acdim = -1;
    cases.push_back({"negative acdim", L, {}, HeaderDims({2, 2}), "acdim out of range 0 to 7: -1" + Tags});
    L = K({"A"}, "u", 0);
    L.NEltrd = 8;
    cases.push_back({"NEltrd above 7", L, {}, HeaderDims({2}), "NEltrd out of range 0 to 7: 8" + Tags});
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the smallest value
    // cannot be written as a plain negated literal.
    L.NEltrd = -2147483647 - 1;
    cases.push_back(
        {"negative NEltrd", L, {}, HeaderDims({2}), "NEltrd out of range 0 to 7: -2147483648" + Tags});
    L = K({"A"}, "e", 0);
    L.Elno = {1};
    L.Eltnam = {"X"};
    // Cut drops bytes from the end of the record. One dimension and one element name need 32 + 17
    // + 12 = 61 bytes, so one byte less leaves 60.
    L.Cut = 1;
    cases.push_back({"last element name cut", L, {}, HeaderDims({1}),
                     "Set-label record too short: 60 bytes, fields need 61" + Tags});
    L = K({"A", "B"}, "uu", 0);
    L.Cut = 1;
    cases.push_back(
        {"NEltrd cut", L, {}, HeaderDims({2, 2}), "Set-label record too short: 65 bytes, fields need 66" + Tags});
    // Two dimensions need 32 + 2 * 17 = 66 bytes, and 60 less leaves 6. The message asks for 32,
    // not 66, since acdim cannot be relied on until the fixed part is known to be there.
    L.Cut = 60;
    cases.push_back(
        {"cut before acdim", L, {}, HeaderDims({2, 2}), "Set-label record too short: 6 bytes, fields need 32" + Tags});
    // Seven dimensions take 32 + 7 * 17 = 151 bytes, all present. The seven announced names would
    // add 7 * 12 = 84, giving 235, so the length must be checked again once NEltrd is known.
    L = K({"A", "B", "C", "D", "E", "F", "G"}, "uuuuuuu", 0);
    L.NEltrd = 7;
    cases.push_back({"seven element names announced, none there", L, {}, HeaderDims({2, 2}),
                     "Set-label record too short: 151 bytes, fields need 235" + Tags});
  }
  // Every case gets its own file, header and err, so neither a partly read header nor an old
  // message can affect the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<Bytes> recs = {c.L.Record()};
    recs.insert(recs.end(), c.More.begin(), c.More.end());
    RecordFile rf(GetParam(), recs);
    Header h(c.OrigDims);
    std::string err;
    EXPECT_FALSE(h.Read(rf.F, GetParam(), err));
    EXPECT_EQ(err, c.Err);
  }
}

// Only the 'k' dimension has a set-element record. An 'e' dimension takes the next entry of
// Eltnam, which becomes both its single element and its name in SetNames, while StName keeps the
// set it came from.
TEST(GetREData, SingleElementDimensions) {
  SetLabelRec L;
  L.SetsToRead = 1;
  L.Names = {"COM", "REG", "SRC"};
  L.Kinds = "kee";
  L.Elno = {0, 2, 7};
  L.Eltnam = {"AGR", "imp"};
  // The third dimension is an 'e' of size 3: it still gets a one-name vector.
  RecordFile rf(FlavourFujitsu, {L.Record(), StrRec(1, 2, {"c1", "c2"}, 12)});
  Header h(HeaderDims({2, 1, 3}));
  std::string err;
  ASSERT_TRUE(h.Read(rf.F, FlavourFujitsu, err)) << err;
  const THeadRec& H = *h.H;
  EXPECT_EQ(PStrVecStrings(H.SetElements[6]), std::vector<std::string>{"AGR"});
  EXPECT_EQ(PStrVecStrings(H.SetElements[5]), std::vector<std::string>{"imp"});
  EXPECT_EQ(H.SetNames[7].view(), "COM");
  EXPECT_EQ(H.SetNames[6].view(), "AGR");
  EXPECT_EQ(H.SetNames[5].view(), "imp");
  EXPECT_EQ(H.OrgRE.StName[2].view(), "REG");
  EXPECT_EQ(H.OrgRE.elno[2], 2);
  EXPECT_EQ(H.OrgRE.elno[3], 7);
  EXPECT_EQ(H.OrgRE.NEltrd, 2);
}

// Names are cleaned on the way in; "Unk" plus the size of a dimension
// without element names stands for no name; 'n' reads as 'u'.
TEST(GetREData, CleansNamesAndEmptiesUnkNames) {
  // A name is emptied only if its number equals the size of its own dimension and the kind is 'u'
  // or 'n', whatever the case of the letters. "UNK5" on size 5 goes, "unk5" on size 4 stays, and
  // "Unk3" and "Unk1" match their sizes but stay because their kinds are 'k' and 'e'.
  SetLabelRec L;
  L.SetsToRead = 2;
  L.Coeff = "co.ef 1";
  L.Names = {"a-b c", "UNK5", "unk5", "Unk2", "Unk3", "Unk1"};
  L.Kinds = "kuunke";
  L.Eltnam = {"e l-1"};
  L.Elno = {0, 0, 0, 0, 0, 1};
  RecordFile rf(FlavourLahey, {L.Record(), StrRec(1, 2, {" x-y ", "z"}, 12), StrRec(1, 3, {"p", "q", "r"}, 12)});
  Header h(HeaderDims({2, 5, 4, 2, 3, 1}));
  std::string err;
  ASSERT_TRUE(h.Read(rf.F, FlavourLahey, err)) << err;
  const TOrgREData& R = h.H->OrgRE;
  EXPECT_EQ(R.CoeffName.view(), "coef1");
  // Entry 0 is a filler, as is the blank that starts kinds, so that both can be indexed from 1
  // like the record's arrays.
  const char* want[] = {"", "abc", "", "unk5", "", "Unk3", "Unk1"};
  const char kinds[] = " kuuuke";
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(R.StName[i].view(), want[i]);
    EXPECT_EQ(R.RDelst[i], kinds[i]);
  }
  EXPECT_EQ(R.eltnam[1].view(), "el1");
  EXPECT_EQ(h.H->SetNames[7].view(), "abc");
  EXPECT_EQ(h.H->SetNames[6].view(), "");
  EXPECT_EQ(h.H->SetNames[5].view(), "unk5");
  // Dimension 6 is in slot 8 - 6 = 2 and is named after its cleaned element, not after its set
  // "Unk1".
  EXPECT_EQ(h.H->SetNames[2].view(), "el1");
  // Element names of sets are kept as written, trailing blanks removed.
  EXPECT_EQ(PStrVecStrings(h.H->SetElements[7]), (std::vector<std::string>{" x-y", "z"}));
  EXPECT_EQ(UnkSetName(5), "Unk5");
  EXPECT_EQ(UnkSetName(0), "Unk0");
}

// The label fields are filled with leftovers first, some beyond the two dimensions in use, so the
// test fails if any of them survives.
TEST(TurnRLtoRE, GivesTheUnlabelledState) {
  THeadRec H{};
  H.HeadType = "RL";
  H.OrigNDim = 2;
  H.OrgRE.stknow = true;
  H.OrgRE.StName[1] = "OLD";
  H.OrgRE.eltnam[3] = "X";
  H.OrgRE.elno[7] = 9;
  H.OrgRE.CoeffName = "C";
  H.OrgRE.NEltrd = 3;
  std::string err;
  ASSERT_TRUE(TurnRLtoRE(&H, err)) << err;
  EXPECT_EQ(H.HeadType.view(), "RE");
  EXPECT_EQ(H.OrgRE.acdim, 2);
  EXPECT_TRUE(H.OrgRE.acdmkn);
  EXPECT_FALSE(H.OrgRE.stknow);
  EXPECT_EQ(H.OrgRE.NEltrd, 0);
  EXPECT_TRUE(H.OrgRE.CoeffName.empty());
  // All seven slots are checked, not just the two that acdim covers: eltnam[3] and elno[7] were
  // set above.
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(H.OrgRE.RDelst[i], 'u');
    EXPECT_TRUE(H.OrgRE.StName[i].empty());
    EXPECT_TRUE(H.OrgRE.eltnam[i].empty());
    EXPECT_EQ(H.OrgRE.elno[i], 0);
  }
  // The unlabelled state is a legal header but not one whose labels can be written: ValidREDetails
  // refuses it for stknow alone.
  EXPECT_FALSE(ValidREDetails(&H, err));
  EXPECT_EQ(err, "stknow false [ValidREDetails]");
  EXPECT_FALSE(TurnRLtoRE(nullptr, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [TurnRLtoRE]");
}

TEST(ValidREDetails, ChecksLabelsBeforeWriting) {
  // A header as read: 'k', 'e', 'u' dimensions, the 'e' one not first.
  THeadRec Good{};
  Good.OrigNDim = 3;
  TOrgREData& R = Good.OrgRE;
  R.acdim = 3;
  R.stknow = R.acdmkn = true;
  R.StName[1] = "COM";
  R.StName[2] = "REG";
  R.StName[3] = "YR";
  R.RDelst[1] = 'k';
  R.RDelst[2] = 'e';
  R.RDelst[3] = 'u';
  R.elno[2] = 2;
  R.NEltrd = 1;
  R.eltnam[1] = "north";
  R.eltnam[2] = "";  // the name of the 'e' dimension is the first entry, not the second
  std::string err;
  EXPECT_TRUE(ValidREDetails(&Good, err)) << err;

  // A null Spoil marks the case that passes a null header. The other entries are lambdas without
  // captures, which convert to plain function pointers.
  struct Case {
    const char* Err;
    void (*Spoil)(THeadRec&);
  };
  // Each entry breaks one rule of the valid header. The case with 9 sets OrigNDim as well, since
  // otherwise the acdim<>OrigNDim mismatch would apply too. Kind 'n' is accepted on reading, where
  // it becomes 'u', but refused here.
  const Case cases[] = {
      {"Unexpected Nil Pointer [ValidREDetails]", nullptr},
      {"acdmkn false [ValidREDetails]", [](THeadRec& H) { H.OrgRE.acdmkn = false; }},
      {"acdim<>OrigNDim [ValidREDetails]", [](THeadRec& H) { H.OrigNDim = 2; }},
      {"acdim out of range 0 to 7: 9 [ValidREDetails]", [](THeadRec& H) { H.OrigNDim = H.OrgRE.acdim = 9; }},
      {"StName blank [ValidREDetails]", [](THeadRec& H) { H.OrgRE.StName[3].clear(); }},
      {"elno<=0 [ValidREDetails]", [](THeadRec& H) { H.OrgRE.elno[2] = 0; }},
      {"eltnam blank [ValidREDetails]", [](THeadRec& H) { H.OrgRE.eltnam[1] = "   "; }},
      {"RDelst not e,u, or k [ValidREDetails]", [](THeadRec& H) { H.OrgRE.RDelst[3] = 'n'; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    // A fresh copy per case keeps one spoiled field from showing up in the next.
    THeadRec H = Good;
    if (c.Spoil) c.Spoil(H);
    EXPECT_FALSE(ValidREDetails(c.Spoil ? &H : nullptr, err));
    // The same err serves all the calls, so an exact match also requires a failing call to replace
    // the old text rather than add to it.
    EXPECT_EQ(err, c.Err);
  }
}

}  // namespace
