// History headers, completing file objects, new file objects and the
// placeholder header.
#include "harfile/history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/strings.h"
#include "support/fixtures.h"

using namespace korvast::har;

namespace {

// Checks how a file object gets its creation date, creating program and history headers, whether
// from NewHarFile, from CompleteHarFile filling gaps, or from the setters. Most tests work on the
// HF pointer of the fixture, which is released after each test, and compare headers through
// CheckHistory, where this conversion of a header's strings to a vector makes them comparable.
// Both the header table and string vectors count from 1, unlike the vectors returned here.
std::vector<std::string> Strings(const THeadRec* h) { return testutil::PStrVecStrings(h->HeadStrings, h->NStrings); }

class HistoryTest : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  // HF goes first, while the base fixture is still set up. It is null here after a test that never
  // made a file object.
  void TearDown() override {
    FreeHarData(HF, ScratchErrMsg);
    LibraryTest::TearDown();
  }
  THarFile* HF = nullptr;
  std::string err;
};

struct Expect {
  const char* name;
  const char* desc;
  std::int32_t len;
  std::vector<std::string> strings;
};

// The ASSERT on a null header only leaves this helper; the calling test goes on with its next
// check.
void CheckHistory(const THeadRec* h, const Expect& e) {
  SCOPED_TRACE(e.name);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->HeadName, e.name);
  EXPECT_EQ(h->HeadDesc, e.desc);
  EXPECT_EQ(h->HeadType, "1C");
  EXPECT_EQ(h->Storage, "FULL");
  EXPECT_EQ(h->LenString, e.len);
  EXPECT_EQ(Strings(h), e.strings);
}

TEST_F(HistoryTest, NewHarFileWithoutPlaceholder) {
  ASSERT_TRUE(NewHarFile(HF, "Darnoly", "01/02/2024 10:11:12", false, false, err)) << err;
  EXPECT_EQ(HF->NHeaders, 0);
  EXPECT_EQ(HF->Flavour, FlavourFujitsu);
  // The date is stored behind the prefix "at ", which counts towards the length when a long text
  // is cut.
  CheckHistory(HF->XXCDHead, {"XXCD", "Creation Date and Time", 70, {"at 01/02/2024 10:11:12"}});
  CheckHistory(HF->XXCRHead, {"XXCR", "Creating Program", 70, {"Darnoly", "HARFILE not known"}});
  CheckHistory(HF->XXHSHead, {"XXHS", "File History", 60, {"no previous history"}});
  EXPECT_EQ(HF->XXFFHead, nullptr);
  EXPECT_EQ(HF->RETotal, 0.0);
}

TEST_F(HistoryTest, NewHarFileWithPlaceholder) {
  ASSERT_TRUE(NewHarFile(HF, "p", "d", true, true, err)) << err;
  ASSERT_EQ(HF->NHeaders, 1);
  const THeadRec* h = HF->Headers[1];
  CheckHistory(h, {"TEMP", "String Data", 42, {"If", "all", "else", "fails,", "read the", "online", "help"}});
  EXPECT_EQ(h->DimText, "7 length 42");  // completed
}

TEST_F(HistoryTest, NewHarFileRefusesAHeldPointer) {
  ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
  // Overwriting a pointer in use would lose the first object, so a non-nil one is refused; HF
  // still holds it for TearDown.
  THarFile* held = HF;
  EXPECT_FALSE(NewHarFile(HF, "p", "d", false, false, err));
  EXPECT_EQ(err, "pointer should be nil [SafeGetMem] [NewHarFile]");
  EXPECT_EQ(HF, held);  // left as it was, not dropped
}

TEST_F(HistoryTest, CreateFakeHeaderRefusesAHeldHeader) {
  THeadRec* h = nullptr;
  ASSERT_TRUE(CreateFakeHeader(h, err)) << err;
  THeadRec* held = h;
  EXPECT_FALSE(CreateFakeHeader(h, err));
  EXPECT_EQ(err, "Expected Nil Pointer [CreateFakeHeader]");
  EXPECT_EQ(h, held);
  // This header was never added to HF, so the fixture does not release it.
  FreeHead(h, err);
}

TEST_F(HistoryTest, CompleteHarFileFillsOnlyWhatIsMissing) {
  ASSERT_TRUE(NewHarFileObject(HF, err));
  // An existing history is kept as it is.
  TPStrVec v = nullptr;
  ASSERT_TRUE(AllocPStrVec(v, 1, err));
  SetPStr(v[1], "made by hand", err);
  ASSERT_TRUE(Create1C(HF->XXHSHead, "XXHS", "File History", v, 1, 60, err));
  // Kept to compare addresses: an equal but rebuilt header would not pass.
  const THeadRec* hs = HF->XXHSHead;
  // Real arrays count in RETotal, other headers do not.
  for (auto [name, size] : {std::pair{"B", 12}, std::pair{"A", 5}}) {
    THeadRec* h = nullptr;
    ASSERT_TRUE(CreateUnLabelledRE(h, name, "d", 1, {0, 1, 1, 1, 1, 1, 1, size}, false, err));
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
  }
  THeadRec* fake = nullptr;
  ASSERT_TRUE(CreateFakeHeader(fake, err));
  ASSERT_TRUE(AddHeaderNil(HF, fake, err));

  ASSERT_TRUE(CompleteHarFile(HF, true, err)) << err;
  EXPECT_EQ(HF->XXHSHead, hs);
  EXPECT_EQ(Strings(HF->XXHSHead), std::vector<std::string>{"made by hand"});
  CheckHistory(HF->XXCDHead, {"XXCD", "Creation Date and Time", 70, {"at unknown time"}});
  CheckHistory(HF->XXCRHead, {"XXCR", "Creating Program", 70, {"unknown", "HARFILE not known"}});
  EXPECT_EQ(HF->RETotal, 17.0);
  EXPECT_EQ(HF->Headers[1]->HeadName, "A   ");  // sorted
  EXPECT_EQ(HF->Headers[3]->HeadName, "TEMP");

  // Run again: nothing is replaced; the total follows the table.
  const THeadRec* cd = HF->XXCDHead;
  // After the sort entry 1 is A, which goes from 5 to 6 elements. The expected 18 is 12 + 6, so
  // the total is computed afresh, not added to the old 17.
  HF->Headers[1]->NElements = 6;
  ASSERT_TRUE(CompleteHarFile(HF, false, err));
  EXPECT_EQ(HF->XXCDHead, cd);
  EXPECT_EQ(HF->RETotal, 18.0);
}

TEST_F(HistoryTest, SettersReplaceTheirHeaderAndCutLongTexts) {
  ASSERT_TRUE(NewHarFile(HF, "first", "then", false, false, err));
  ASSERT_TRUE(SetCreationDateHeader(HF, std::string(300, 'd'), err));
  ASSERT_TRUE(SetCreatingProgHeader(HF, std::string(300, 'p'), err));
  // Texts are cut at 255 characters with the prefix included: 3 for "at " leave room for 252 of
  // the 300.
  EXPECT_EQ(Strings(HF->XXCDHead)[0], "at " + std::string(252, 'd'));
  EXPECT_EQ(Strings(HF->XXCRHead)[0], std::string(255, 'p'));
  EXPECT_EQ(Strings(HF->XXCRHead)[1], "HARFILE not known");
}

TEST_F(HistoryTest, NilFileObjects) {
  struct Case {
    std::function<bool(std::string&)> call;
    const char* msg;
  } cases[] = {
      {[](std::string& e) { return SetCreationDateHeader(nullptr, "d", e); },
       "Unexpected Nil Pointer [SetCreationDateHeader]"},
      {[](std::string& e) { return SetCreatingProgHeader(nullptr, "p", e); },
       "Unexpected Nil Pointer [SetCreatingProgHeader]"},
      {[](std::string& e) { return CreateHistoryHeader(nullptr, e); }, "Unexpected Nil Pointer [CreateHistoryHeader]"},
      {[](std::string& e) { return CompleteHarFile(nullptr, true, e); }, "Unexpected Nil Pointer [CompleteHarFile]"},
  };
  for (const auto& c : cases) {
    // Old text is planted so that the comparison shows each message replaces it and is not
    // appended.
    err = "old";
    EXPECT_FALSE(c.call(err));
    EXPECT_EQ(err, c.msg);
  }
}

}  // namespace
