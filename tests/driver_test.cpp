// The test driver's phases on file objects built in memory: the report
// formats, the checks that keep the reports from reading values that are not
// there, the random generator, the date hook, and the building phase's state
// when writing fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/history.h"
#include "harfile/strings.h"
#include "support/fixtures.h"
#include "support/testutil.h"
#include "tools/lib/driver.h"

using namespace korvast::har;

using namespace testutil;

namespace {

class DriverTest : public LibraryTest<Modules::All> {
 public:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(NewHarFile(T.InFile, "test", "today", false, false, E)) << E;
  }
  void TearDown() override {
    ReleaseHarTest(T);
    LibraryTest::TearDown();
  }

  // Adds an "RE" header: sizes in header order, values in file order (when
  // Alloc), names of the first dimension (none when Names is empty).
  void AddReal(const char* Name, std::int32_t NDim, const TInt7& Dims, bool Alloc, std::vector<float> Values = {},
               std::vector<std::string> Names = {}) {
    THeadRec* H = nullptr;
    ASSERT_TRUE(CreateUnLabelledRE(H, Name, "a real array", NDim, Dims, Alloc, E)) << E;
    if (!Values.empty()) std::copy(Values.begin(), Values.end(), Mat7Data(H->HeadMat));
    if (!Names.empty()) SetDimSet(H, 1, "ROWS", MakePStrVec(Names));
    ASSERT_TRUE(AddHeaderNil(T.InFile, H, E)) << E;
  }
  void AddStrings(const char* Name, std::vector<std::string> Strings, std::int32_t Len) {
    THeadRec* H = nullptr;
    TPStrVec V = MakePStrVec(Strings);
    ASSERT_TRUE(Create1C(H, Name, "strings", V, static_cast<std::int32_t>(Strings.size()), Len, E)) << E;
    ASSERT_TRUE(AddHeaderNil(T.InFile, H, E)) << E;
  }

  std::ostringstream Out;
  THarTest T{Out};
  std::string E;
};

const TInt7 Dims2x3{0, 1, 1, 1, 1, 1, 3, 2};  // 2 rows, 3 columns

TEST_F(DriverTest, MatrixRowsWithAndWithoutNames) {
  const std::string Report =
      "Located header: \"CSTL\"\n"
      "Dimensions: 2*3\n"
      "Data Type: RE\n"
      "No of dims: 2\n"
      "OrigDims: 1  1  1  1  1  3  2  \n"
      "Matrix contents (div 100) are:\n";
  // (r, c) in file order: (1,1) (2,1) (1,2) (2,2) (1,3) (2,3).
  const std::vector<float> Values{1234, -2350, 50, 0, 7, 123456789.0f};
  struct Case {
    std::vector<std::string> Names;
    std::string Rows;
  };
  for (const Case& C : {Case{{"FOOD", "MANUF"},
                             "        FOOD      12.3     0.5     0.1\n"
                             "       MANUF     -23.5     0.01234567.9\n"},
                        Case{{},
                             "    12.3     0.5     0.1\n"
                             "   -23.5     0.01234567.9\n"}}) {
    SCOPED_TRACE(C.Names.size());
    ReleaseHarTest(T);
    Out.str("");
    ASSERT_TRUE(NewHarFile(T.InFile, "test", "today", false, false, E)) << E;
    AddReal("CSTL", 2, Dims2x3, true, Values, C.Names);
    EXPECT_FALSE(InspectHeaders(T));
    EXPECT_EQ(Out.str(), Report + C.Rows);
    EXPECT_EQ(T.ErrMsg, "Cannot locate header: \"ASEC\"");
  }
}

TEST_F(DriverTest, NameColumnStopsAtTheNamesThatExist) {
  // One name for two rows: the second row gets a blank name column.
  AddReal("CSTL", 2, Dims2x3, true, {100, 200, 300, 400, 500, 600}, {"ONLY"});
  EXPECT_FALSE(InspectHeaders(T));
  EXPECT_TRUE(Out.str().ends_with("Matrix contents (div 100) are:\n"
                                  "        ONLY       1.0     3.0     5.0\n"
                                  "                   2.0     4.0     6.0\n"))
      << Out.str();
}

TEST_F(DriverTest, EmptyStringsAndATotalInTheGivenLoopOrder) {
  AddReal("CSTL", 2, TInt7{0, 1, 1, 1, 1, 1, 0, 0}, true);
  AddStrings("ASEC", {}, 40);
  // 2 x 2 in file order (1,1) (2,1) (1,2) (2,2). With the first dimension as
  // the outer loop the two large values cancel before the ones are added
  // (total 2); in file order the first 1 would be lost against 2^60.
  AddReal("1MAR", 2, TInt7{0, 1, 1, 1, 1, 1, 2, 2}, true, {0x1p60f, 1.0f, -0x1p60f, 1.0f});
  EXPECT_TRUE(InspectHeaders(T)) << T.ErrMsg;
  EXPECT_EQ(Out.str(),
            "Located header: \"CSTL\"\n"
            "Dimensions: 0*0\n"
            "Data Type: RE\n"
            "No of dims: 2\n"
            "OrigDims: 1  1  1  1  1  0  0  \n"
            "Matrix contents (div 100) are:\n"
            "Located header: \"ASEC\"\n"
            "Data Type: 1C\n"
            "0 strings length 40\n"
            "Strings are:\n"
            "Located header: \"1MAR\"\n"
            "Dimensions: 2*2\n"
            "Data Type: RE\n"
            "No of dims: 2\n"
            "OrigDims: 1  1  1  1  1  2  2  \n"
            "Matrix total: 2.000000\n");
}

TEST_F(DriverTest, StringLinesRightAlignTheirIndex) {
  std::vector<std::string> S(10, "s");
  S[9] = "  tenth";
  AddReal("CSTL", 2, TInt7{0, 1, 1, 1, 1, 1, 0, 0}, true);
  AddStrings("ASEC", S, 12);
  EXPECT_FALSE(InspectHeaders(T));
  EXPECT_TRUE(Out.str().ends_with("  9 s\n 10   tenth\n")) << Out.str();
  EXPECT_EQ(T.ErrMsg, "Cannot locate header: \"1MAR\"");
}

void ValidCstlAndAsec(DriverTest& D) {
  D.AddReal("CSTL", 2, TInt7{0, 1, 1, 1, 1, 1, 1, 1}, true, {1});
  D.AddStrings("ASEC", {"a"}, 4);
}

// Headers that the reports cannot read end the run through the error path,
// before a single value is read.
TEST_F(DriverTest, ReportsRefuseHeadersWithoutReadableValues) {
  struct Case {
    const char* Name;
    void (*Build)(DriverTest&);
    std::string Err;
  };
  const Case Cases[] = {
      {"strings named CSTL", [](DriverTest& D) { D.AddStrings("CSTL", {"x"}, 4); },
       "Header \"CSTL\" is not a real array: its data type is \"1C\""},
      {"no value array", [](DriverTest& D) { D.AddReal("CSTL", 2, Dims2x3, false); },
       "Header \"CSTL\" holds no values"},
      {"size 0 in a third dimension",
       [](DriverTest& D) { D.AddReal("CSTL", 3, TInt7{0, 1, 1, 1, 1, 0, 3, 2}, true); },
       "Header \"CSTL\" has size 0 in dimension 3, which the report reads at index 1"},
      {"more rows than values",
       [](DriverTest& D) {
         D.AddReal("CSTL", 2, Dims2x3, true);
         D.T.InFile->Headers[1]->OrigDims[7] = 1000;
       },
       "Header \"CSTL\" holds values whose sizes differ from its dimensions"},
      {"size 0 in a fifth dimension of 1MAR",
       [](DriverTest& D) {
         ValidCstlAndAsec(D);
         D.AddReal("1MAR", 5, TInt7{0, 1, 1, 0, 2, 2, 2, 2}, true);
       },
       "Header \"1MAR\" has size 0 in dimension 5, which the report reads at index 1"},
      {"1MAR without values",
       [](DriverTest& D) {
         ValidCstlAndAsec(D);
         D.AddReal("1MAR", 1, TInt7{0, 1, 1, 1, 1, 1, 1, 3}, false);
       },
       "Header \"1MAR\" holds no values"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ReleaseHarTest(T);
    ASSERT_TRUE(NewHarFile(T.InFile, "test", "today", false, false, E)) << E;
    C.Build(*this);
    EXPECT_FALSE(InspectHeaders(T));
    EXPECT_EQ(T.ErrMsg, C.Err);
  }
}

TEST(DriverRandomTest, DrawsFollowTheLinearCongruence) {
  std::uint32_t Seed = 0;
  std::vector<std::uint32_t> Seeds;
  std::vector<float> Values;
  for (int i = 0; i < 12; ++i) {
    Values.push_back(NextRandom(Seed));
    Seeds.push_back(Seed);
  }
  EXPECT_EQ(Seeds[0], 1u);
  EXPECT_EQ(Seeds[1], 134775814u);
  EXPECT_EQ(Seeds[2], 3698175007u);
  EXPECT_EQ(Seeds[11], 2039224980u);
  EXPECT_EQ(Values[0], 0x1p-32f);
  EXPECT_FLOAT_EQ(Values[1], 0.031379938f);
  EXPECT_FLOAT_EQ(Values[2], 0.86104846f);
  EXPECT_FLOAT_EQ(Values[11], 0.47479406f);
}

TEST(DriverDateTest, HookOrLocalDateAndTime) {
  {
    ScopedEnv Hook(DateHookVar, "DATE");
    EXPECT_EQ(DriverDateText(), "DATE");
  }
  ScopedEnv NoHook(DateHookVar, nullptr);
  EXPECT_TRUE(std::regex_match(DriverDateText(), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
      << DriverDateText();
}

// The state the building phase leaves when "Output.har" cannot be created
// (a directory of that name is in the way): the output file object holds the
// seven headers in order, and "P018" has left the input file object.
TEST_F(DriverTest, BuildingPhaseStateWhenOutputCannotBeWritten) {
  TempDir Dir;
  std::filesystem::create_directory(Dir.file("Output.har"));
  ReleaseHarTest(T);
  T.InputName = DataFile("example-lahey.har");
  ASSERT_TRUE(InspectPhase(T)) << T.ErrMsg;
  const std::int32_t InHeaders = T.InFile->NHeaders;
  const std::int32_t P018Slot = FindHeader(T.InFile, "P018");
  Out.str("");
  {
    // The building phase writes into the current directory.
    ScopedCwd Scope(Dir.path());
    EXPECT_FALSE(BuildPhase(T));
  }

  EXPECT_EQ(Out.str(), "Located header: \"ASEC\"\nLocated header: \"P018\"\n");
  EXPECT_TRUE(T.ErrMsg.ends_with(" [WriteHarFile]")) << T.ErrMsg;
  EXPECT_FALSE(std::filesystem::exists(Dir.file("copy.har")));
  EXPECT_EQ(T.InFile->NHeaders, InHeaders);
  EXPECT_EQ(T.InFile->Headers[P018Slot], nullptr);

  const THarFile* O = T.OutFile;
  ASSERT_NE(O, nullptr);
  ASSERT_EQ(O->NHeaders, 7);
  const char* Order[] = {"ETA ", "ASEC", "P018", "M6  ", "RN20", "IM4D", "ODD1"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(O->Headers[i + 1]->HeadName.view(), Order[i]);
  const THeadRec* M6 = O->Headers[4];
  EXPECT_EQ(M6->HeadType.view(), "2I");
  for (std::int32_t r = 1; r <= 5; ++r) EXPECT_EQ(M6->HeadIntArr[r][1], r);
  const THeadRec* IM4D = O->Headers[6];
  EXPECT_EQ(IM4D->DimText.view(), "SET3*SET4*SET5*TheFanClub");
  EXPECT_EQ(IM4D->DimTextShort.view(), "3*4*5*100");
  EXPECT_EQ(IM4D->NElements, 6000);
  const float* V = Mat7Data(IM4D->HeadMat);
  EXPECT_EQ(V[0], 11.101f);
  EXPECT_EQ(V[5999], 34.6f);
  EXPECT_EQ(O->Headers[7]->NElements, 0);
  EXPECT_EQ(O->XXCRHead->HeadStrings[1], "Darnoly");
}

}  // namespace
