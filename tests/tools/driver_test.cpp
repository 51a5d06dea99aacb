// The test driver's phases on file objects built in memory: the report
// formats, the checks that keep the reports from reading values that are not
// there, the random generator, the date hook, and the building phase's state
// when writing fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/history.h"
#include "harfile/strings.h"
#include "support/fixtures.h"
#include "support/testutil.h"
#include "support/textshape.h"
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

// Values over 2^-30 .. 2^30 of both signs: a total that depends on the order
// of its additions.
std::vector<float> SpreadValues(std::int64_t N) {
  std::vector<float> V(static_cast<std::size_t>(N));
  std::uint32_t Seed = 12345;
  for (float& X : V) {
    Seed = Seed * 1664525u + 1013904223u;
    const int Exp = static_cast<int>(Seed >> 26) - 30;  // -30 .. 33
    const float Mant = 1.0f + static_cast<float>((Seed >> 8) & 0xFFFF) / 65536.0f;
    X = std::ldexp((Seed & 1u) != 0 ? -Mant : Mant, Exp);
  }
  return V;
}

// The total as the loops read: a over the first dimension outermost, d over
// the fourth innermost, element (a, b, c, d) at a + N1*(b + N2*(c + N3*d)).
double PlainTotal(const std::vector<float>& V, std::int64_t N1, std::int64_t N2, std::int64_t N3, std::int64_t N4) {
  double Total = 0.0;
  for (std::int64_t a = 0; a < N1; ++a)
    for (std::int64_t b = 0; b < N2; ++b)
      for (std::int64_t c = 0; c < N3; ++c)
        for (std::int64_t d = 0; d < N4; ++d) Total += V[static_cast<std::size_t>(a + N1 * (b + N2 * (c + N3 * d)))];
  return Total;
}

TEST(DriverTotalTest, SameAdditionsInTheSameOrderAsThePlainLoops) {
  struct Shape {
    std::int32_t N1, N2, N3, N4;
  };
  // First dimensions below, at and above the gather's block of 16, sizes of 1
  // in front and behind, and a single value.
  for (const Shape& S : {Shape{37, 19, 11, 23}, Shape{5, 300, 7, 3}, Shape{16, 64, 1, 1}, Shape{1, 1, 50, 40},
                         Shape{1, 70, 1, 30}, Shape{33, 1, 1, 1}, Shape{3, 1, 1, 500}, Shape{1, 1, 1, 1}}) {
    SCOPED_TRACE(std::to_string(S.N1) + "x" + std::to_string(S.N2) + "x" + std::to_string(S.N3) + "x" +
                 std::to_string(S.N4));
    const std::vector<float> V = SpreadValues(std::int64_t{S.N1} * S.N2 * S.N3 * S.N4);
    EXPECT_EQ(TotalFirstDimOutermost(V.data(), S.N1, S.N2, S.N3, S.N4), PlainTotal(V, S.N1, S.N2, S.N3, S.N4));
  }
  const float One = 1.0f;
  EXPECT_EQ(TotalFirstDimOutermost(&One, 3, 0, 4, 5), 0.0);
}

TEST_F(DriverTest, TotalOfALargerArrayIsPrintedFromTheGivenOrder) {
  AddReal("CSTL", 2, TInt7{0, 1, 1, 1, 1, 1, 0, 0}, true);
  AddStrings("ASEC", {}, 4);
  const std::int32_t N1 = 41, N2 = 30, N3 = 20, N4 = 12;
  const std::vector<float> V = SpreadValues(std::int64_t{N1} * N2 * N3 * N4);
  const double Expected = PlainTotal(V, N1, N2, N3, N4);
  // The case is one where the order shows: memory order gives another total.
  double InMemoryOrder = 0.0;
  for (float X : V) InMemoryOrder += X;
  ASSERT_NE(InMemoryOrder, Expected);
  AddReal("1MAR", 4, TInt7{0, 1, 1, 1, N4, N3, N2, N1}, true, V);
  ASSERT_TRUE(InspectHeaders(T)) << T.ErrMsg;
  char Line[64];
  std::snprintf(Line, sizeof Line, "Matrix total: %.6f\n", Expected);
  EXPECT_TRUE(Out.str().ends_with(Line)) << Out.str();
}

// Each cell of the "CSTL" report is what printf's "%8.1Lf" makes of the value
// divided by 100 in extended precision.
TEST(DriverCellTest, CellsAreWhatPrintfWrites) {
  std::vector<float> Values{0.0f, -0.0f, 25.0f, 75.0f, -25.0f, 125.0f, 5.0f, -4.99f, 0.01f, -0.01f, 1234.0f,
                            99999.99f, 1e15f, -1e16f, 1.1259e17f, 3.4e38f, -3.4e38f, 1e-20f, 0x1p-149f,
                            -0x1p-126f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // Ties of the rounding: odd multiples of 25 divide by 100 exactly into odd
  // quarters, each halfway between two tenths.
  for (int j = -300; j < 300; ++j) Values.push_back(25.0f * static_cast<float>(2 * j + 1));
  std::uint32_t Seed = 7;
  for (int i = 0; i < 200000; ++i) {
    Seed = Seed * 1664525u + 1013904223u;
    float X;
    std::memcpy(&X, &Seed, 4);
    Values.push_back(X);  // any bit pattern
    Values.push_back(static_cast<float>(static_cast<std::int32_t>(Seed) >> (Seed & 31)));  // whole numbers
  }
  int Differences = 0;
  for (float X : Values) {
    char Want[64];
    std::snprintf(Want, sizeof Want, "%8.1Lf", static_cast<long double>(X) / 100.0L);
    std::string Got = "|";
    AppendMatrixCell(Got, X);
    if (Got.substr(1) != Want && ++Differences <= 5)
      ADD_FAILURE() << X << ": \"" << Got.substr(1) << "\" for \"" << Want << "\"";
  }
  EXPECT_EQ(Differences, 0);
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
  EXPECT_TRUE(testutil::MatchesShape(DriverDateText(), "99/99/9999 99:99:99"))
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
