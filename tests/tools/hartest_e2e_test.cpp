// End-to-end runs of the real `hartest` program in a scratch directory: its
// whole standard output, its exit status, and the bytes of the files it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "env/env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "support/fixtures.h"
#include "support/testutil.h"
#include "support/textshape.h"
#include "support/totals.h"

using namespace korvast::har;

using namespace testutil;

namespace {

struct RunResult {
  int Status = -1;  // exit status, or -1 when the program did not exit normally
  std::string Out, Err;
};

class HartestE2E : public LibraryTest<Modules::All> {
 protected:

  // Runs hartest with Work as its current directory, the date hook set to
  // Date (unset when nullopt), settings from a private directory holding
  // UseSparse, and standard output sent to StdoutPath (a file of Aux when empty).
  RunResult Run(std::optional<std::string> Date = "DATE", bool UseSparse = false, std::string StdoutPath = "") {
    const std::string Config = Aux.file("config");
    std::filesystem::create_directories(Config);
    WriteSetting(Config, UseSparse);
    const bool Captured = StdoutPath.empty();
    if (Captured) StdoutPath = Aux.file("stdout");
    const std::string ErrPath = Aux.file("stderr");

    const pid_t Pid = fork();
    if (Pid == 0) {
      if (chdir(Work.path().c_str()) != 0) _exit(126);
      const int In = open("/dev/null", O_RDONLY);
      const int Out = open(StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (In < 0 || Out < 0 || Err < 0) _exit(126);
      dup2(In, 0);
      dup2(Out, 1);
      dup2(Err, 2);
      if (Date) setenv("HARTEST_DATE", Date->c_str(), 1);
      else unsetenv("HARTEST_DATE");
      setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
      execl(HAR_BINARY_DIR "/hartest", "hartest", static_cast<char*>(nullptr));
      _exit(127);
    }
    RunResult R;
    int WStatus = 0;
    if (Pid < 0 || waitpid(Pid, &WStatus, 0) != Pid) return R;
    if (WIFEXITED(WStatus)) R.Status = WEXITSTATUS(WStatus);
    if (Captured) R.Out = AsText(ReadFileBytes(StdoutPath));
    R.Err = AsText(ReadFileBytes(ErrPath));
    return R;
  }

  // Stores "UseSparse" through the settings module itself, pointed at Config
  // as the program will be.
  static void WriteSetting(const std::string& Config, bool UseSparse) {
    ScopedEnv Xdg("XDG_CONFIG_HOME", Config.c_str());
    SetSettingsDirOverride("");
    EXPECT_TRUE(WriteIntSetting("UseSparse", UseSparse ? 1 : 0));
    EXPECT_EQ(ReadBoolSetting("UseSparse"), UseSparse);
  }

  void PutInput(const Bytes& B) { WriteFileBytes(Work.file("example.har"), B); }
  bool Exists(const char* Name) const { return std::filesystem::exists(Work.file(Name)); }

  TempDir Work, Aux;
};

// The new-framing example with the header-name record Old renamed New.
Bytes RenameHeader(Bytes B, const std::string& Old, const std::string& New) {
  const Bytes From = Concat({LE32(4), Str(Old), LE32(4)});
  const auto At = std::search(B.begin(), B.end(), From.begin(), From.end());
  EXPECT_NE(At, B.end()) << Old;
  if (At != B.end()) std::copy(New.begin(), New.end(), At + 4);
  return B;
}

// The lines of Text up to and including the N-th line that equals Line.
std::string UpTo(const std::string& Text, const std::string& Line, int N = 1) {
  std::size_t Pos = 0;
  for (int i = 0; i < N; ++i) {
    Pos = Text.find(Line + "\n", Pos);
    if (Pos == std::string::npos) return "(line not found: " + Line + ")";
    Pos += Line.size() + 1;
  }
  return Text.substr(0, Pos);
}

// Offset of the first byte where A and B differ (the shorter length when one
// is a prefix of the other), or -1 when they are equal.
long FirstDifference(const Bytes& A, const Bytes& B) {
  const auto M = std::mismatch(A.begin(), A.end(), B.begin(), B.end());
  if (M.first == A.end() && M.second == B.end()) return -1;
  return static_cast<long>(M.first - A.begin());
}

TFileFlavour FlavourOf(const std::string& Path) {
  TFileFlavour F = 255;
  std::string E;
  EXPECT_TRUE(IsWhichLaheyFile(Path, F, E)) << Path << ": " << E;
  return F;
}

TEST_F(HartestE2E, FixtureInputsGiveTheirOutputAndFiles) {
  struct Case {
    const char* Input;
    bool UseSparse;
    const char* OutputHar;  // expected bytes of Output.har, or nullptr
    const char* CopyHar;    // expected bytes of copy.har, or nullptr
  };
  const Case Cases[] = {
      {"example-lahey", false, "example-lahey.Output.har", "example-lahey.copy.har"},
      {"example-fujitsu", true, "example-fujitsu.Output-sparse.har", "example-fujitsu.copy-sparse.har"},
      {"example-fujitsu", false, nullptr, nullptr},
      {"layouts-lahey", false, nullptr, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Input) + (C.UseSparse ? " UseSparse" : ""));
    const std::string Input = DataFile(std::string(C.Input) + ".har");
    PutInput(ReadFileBytes(Input));
    const RunResult R = Run("DATE", C.UseSparse);
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(R.Out, AsText(ReadFileBytes(DataFile(std::string(C.Input) + ".expected"))));
    ASSERT_TRUE(Exists("Output.har") && Exists("copy.har"));
    if (C.OutputHar) {
      EXPECT_EQ(FirstDifference(ReadFileBytes(Work.file("Output.har")), ReadFileBytes(DataFile(C.OutputHar))), -1);
    }
    if (C.CopyHar) {
      EXPECT_EQ(FirstDifference(ReadFileBytes(Work.file("copy.har")), ReadFileBytes(DataFile(C.CopyHar))), -1);
    }

    // "Output.har" in the new framing, "copy.har" in the input's, holding the
    // input's headers except "P018".
    EXPECT_EQ(FlavourOf(Work.file("Output.har")), FlavourFujitsu);
    EXPECT_EQ(FlavourOf(Work.file("copy.har")), FlavourOf(Input));
    THarFile *In = nullptr, *Copy = nullptr;
    bool Bad = false;
    std::string E;
    ASSERT_TRUE(ReadHarFile(Input, In, false, false, Bad, E)) << E;
    ASSERT_TRUE(ReadHarFile(Work.file("copy.har"), Copy, false, false, Bad, E)) << E;
    EXPECT_EQ(Copy->NHeaders, In->NHeaders - 1);
    EXPECT_EQ(FindHeader(Copy, "P018"), 0);
    // The one header sparse enough for the threshold of "UseSparse" (70).
    const std::int32_t Sprl = FindHeader(Copy, "SPRL");
    ASSERT_GT(Sprl, 0);
    EXPECT_EQ(Copy->Headers[Sprl]->Storage, C.UseSparse ? "SPSE" : "FULL");
    for (std::int32_t i = 1, j = 1; i <= In->NHeaders && j <= Copy->NHeaders; ++i) {
      if (In->Headers[i]->HeadName == "P018") continue;
      EXPECT_EQ(Copy->Headers[j++]->HeadName, In->Headers[i]->HeadName);
    }
    FreeHarData(In, E);
    FreeHarData(Copy, E);
  }
}

// The "Matrix total" of arrays of 1 to 7 dimensions (the first four summed,
// the others at index 1), of sizes that fill neither whole vectors nor whole
// groups of the fast totals, against the plain loops' total of the same
// values (whose total needs every bit of its 64 bits: ties and roundings
// in the last place).
TEST_F(HartestE2E, TotalsOfArraysOfOneToSevenDimensions) {
  struct Case {
    std::vector<std::int32_t> Sizes;  // in file order, first dimension first
  };
  const Case Cases[] = {{{5000}},           {{37, 300}},           {{20, 9, 70}},          {{37, 3, 5, 13}},
                        {{16, 2, 3, 70, 2}}, {{17, 1, 65, 1, 2, 2}}, {{20, 9, 1, 70, 2, 1, 3}}};
  for (const Case& C : Cases) {
    const auto NDim = static_cast<std::int32_t>(C.Sizes.size());
    SCOPED_TRACE(std::to_string(NDim) + " dimensions");
    TInt7 Dims{0, 1, 1, 1, 1, 1, 1, 1};
    std::int64_t Count = 1;
    for (std::int32_t k = 0; k < NDim; ++k) {
      Dims[7 - k] = C.Sizes[static_cast<std::size_t>(k)];
      Count *= C.Sizes[static_cast<std::size_t>(k)];
    }
    const std::vector<float> V = HalfUnitValues(Count, 1.5f * 1099511627776.0f, 31 + static_cast<std::uint32_t>(NDim));
    std::int64_t N[4] = {1, 1, 1, 1};
    for (std::int32_t k = 0; k < NDim && k < 4; ++k) N[k] = C.Sizes[static_cast<std::size_t>(k)];
    char Expected[80];
    std::snprintf(Expected, sizeof Expected, "Matrix total: %.6f\n", LoopTotal(V.data(), N[0], N[1], N[2], N[3]));

    std::string E;
    THarFile* HF = nullptr;
    ASSERT_TRUE(NewHarFile(HF, "test", "today", false, false, E)) << E;
    THeadRec* H = nullptr;
    ASSERT_TRUE(CreateUnLabelledRE(H, "CSTL", "a matrix", 2, TInt7{0, 1, 1, 1, 1, 1, 1, 1}, true, E)) << E;
    ASSERT_TRUE(AddHeaderNil(HF, H, E)) << E;
    for (const char* Name : {"ASEC", "P018"}) {
      TPStrVec Strings = MakePStrVec({"one"});
      ASSERT_TRUE(Create1C(H, Name, "strings", Strings, 1, 4, E)) << E;
      ASSERT_TRUE(AddHeaderNil(HF, H, E)) << E;
    }
    ASSERT_TRUE(CreateUnLabelledRE(H, "1MAR", "the array", NDim, Dims, true, E)) << E;
    std::copy(V.begin(), V.end(), Mat7Data(H->HeadMat));
    ASSERT_TRUE(AddHeaderNil(HF, H, E)) << E;
    ASSERT_TRUE(WriteHarFile(Work.file("example.har"), "test", "today", HF, E)) << E;
    FreeHarData(HF, E);

    const RunResult R = Run();
    EXPECT_EQ(R.Status, 0);
    EXPECT_NE(R.Out.find(Expected), std::string::npos) << R.Out;
    EXPECT_TRUE(R.Out.ends_with("Finished OK\n")) << R.Out;
  }
}

TEST_F(HartestE2E, InputsThatCannotBeOpened) {
  const RunResult Missing = Run();
  EXPECT_EQ(Missing.Status, 0);
  EXPECT_EQ(Missing.Out, "Input file \"example.har\" does not exist.\nError: \n");

  PutInput({});
  const RunResult Empty = Run();
  EXPECT_EQ(Empty.Status, 0);
  EXPECT_EQ(Empty.Out, "Input file \"example.har\" is not a Header Array file.\nError: Empty file:example.har [IsWhichLaheyFile]\n");
  EXPECT_EQ(Empty.Err, "");
  EXPECT_FALSE(Exists("Output.har"));
}

TEST_F(HartestE2E, MissingOrUnusableHeadersTakeTheErrorPath) {
  const Bytes Example = ReadFileBytes(DataFile("example-fujitsu.har"));
  const std::string Expected = AsText(ReadFileBytes(DataFile("example-fujitsu.expected")));
  const std::string Opened = "Opened HAR file example.har     flavour: New Fujitsu\n";
  struct Case {
    const char* Name;
    Bytes Input;
    std::string Out;
  };
  const Case Cases[] = {
      {"no CSTL", RenameHeader(Example, "CSTL", "ZZZZ"), Opened + "Error: Cannot locate header: \"CSTL\"\n"},
      {"strings named CSTL", RenameHeader(RenameHeader(Example, "CSTL", "ZZZZ"), "ASEC", "CSTL"),
       Opened + "Located header: \"CSTL\"\nError: Header \"CSTL\" is not a real array: its data type is \"1C\"\n"},
      {"no P018", RenameHeader(Example, "P018", "ZZZZ"),
       UpTo(Expected, "Located header: \"ASEC\"", 2) + "Error: Cannot locate header: \"P018\"\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PutInput(C.Input);
    const RunResult R = Run();
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, C.Out);
    EXPECT_EQ(R.Err, "");
    EXPECT_FALSE(Exists("Output.har"));
    EXPECT_FALSE(Exists("copy.har"));
  }
}

TEST_F(HartestE2E, WithoutTheHookTheDateIsTheLocalDateAndTime) {
  PutInput(ReadFileBytes(DataFile("example-lahey.har")));
  const RunResult R = Run(std::nullopt);
  ASSERT_EQ(R.Status, 0) << R.Err;
  for (const char* Name : {"Output.har", "copy.har"}) {
    THarFile* HF = nullptr;
    bool Bad = false;
    std::string E;
    ASSERT_TRUE(ReadHarFile(Work.file(Name), HF, false, false, Bad, E)) << E;
    ASSERT_NE(HF->XXCDHead, nullptr);
    EXPECT_TRUE(testutil::MatchesShape(PStrVecAt(HF->XXCDHead->HeadStrings, 1), "at 99/99/9999 99:99:99"))
        << PStrVecAt(HF->XXCDHead->HeadStrings, 1);
    FreeHarData(HF, E);
  }
}

TEST_F(HartestE2E, AFailingConsoleEndsTheRunWithANonZeroStatus) {
  PutInput(ReadFileBytes(DataFile("example-lahey.har")));
  const RunResult R = Run("DATE", false, "/dev/full");
  EXPECT_NE(R.Status, 0);
  EXPECT_EQ(R.Err.rfind("hartest: run stopped: ", 0), 0u) << R.Err;
}

}  // namespace
