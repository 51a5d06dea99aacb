// What har says when something is wrong: files that are missing, not header
// array files or damaged, in words (the library's own text under --debug);
// names that are not there, with the ones that are; a mistyped subcommand;
// the version.
#include <gtest/gtest.h>

#include <fstream>
#include <korvast/har/version.h>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

const std::string kExample = HAR_TEST_DATA_DIR "/../../examples/example.har";

class HarMessages : public HarCli {
 protected:
  void SetUp() override {
    HarCli::SetUp();
    testutil::WriteFileBytes(work.file("example.har"), testutil::ReadFileBytes(kExample));
  }
};

TEST_F(HarMessages, FilesThatCannotBeReadAreNamedInWords) {
  WriteText(work.file("notes.txt"), "a line of text\nand another\n");
  // The example with the length that opens the description record of INTM
  // made far too large: the header's records run past the end of the file.
  testutil::Bytes bytes = testutil::ReadFileBytes(kExample);
  const std::string intm = "INTM";
  const auto at = std::search(bytes.begin(), bytes.end(), intm.begin(), intm.end(),
                              [](auto b, char c) { return static_cast<char>(b) == c; });
  ASSERT_NE(at, bytes.end());
  at[9] = 0xFF;  // after the name (4 bytes) and its closing length (4), the second byte of the next length
  testutil::WriteFileBytes(work.file("damaged.har"), bytes);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"show", "nofile.har", "CSTL"}, "har: nofile.har: no such file\n"},
      {{"list", "notes.txt"}, "har: notes.txt: not a header array file\n"},
      {{"list", "damaged.har"}, "har: damaged.har: header \"INTM\" is damaged (its data records are cut short)\n"},
      {{"export", "damaged.har", "CSTL", "-o", "-"},
       "har: damaged.har: header \"INTM\" is damaged (its data records are cut short)\n"},
      {{"--debug", "show", "nofile.har", "CSTL"},
       "har: nofile.har: no such file\n"
       "har: the library's text: No such file:nofile.har [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]\n"},
      {{"list", "notes.txt", "--debug"},
       "har: notes.txt: not a header array file\n"
       "har: the library's text: File record too long [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}

TEST_F(HarMessages, NamesThatAreNotThereListTheOnesThatAre) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"show", "example.har", "1MAR", "--where", "YEAR=2020"}, "har: no element \"2020\" in YEAR (it has 1, 2)\n"},
      {{"show", "example.har", "1MAR", "--where", "REG=wst"},
       "har: no element \"wst\" in REG (it has north, south, east, west)\n"},
      {{"show", "example.har", "1MAR", "--rows", "YR"}, "har: no dimension \"YR\" (it has IND, SRC, REG, YEAR)\n"},
      {{"show", "example.har", "SPRL", "--where", "2=31"},
       "har: no element \"31\" in dim2 (it has 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, "
       "20 and 10 more)\n"},
      {{"export", "example.har", "1MAR", "CSTL", "-o", "two.csv"},
       "har: a CSV holds one header, not 2: export them to a folder (-o two/) or a workbook (-o two.xlsx)\n"},
      {{"export", "example.har", "-o", "all.csv"},
       "har: a CSV holds one header, and the file has 7: name one, or export them all to a folder (-o all/) or a "
       "workbook (-o all.xlsx)\n"},
      {{"lst", "example.har"}, "har: unknown subcommand \"lst\" (did you mean list?)\n"},
      {{"--debug", "shwo", "example.har"}, "har: unknown subcommand \"shwo\" (did you mean show?)\n"},
      {{"chek", "example.har"}, "har: unknown subcommand \"chek\" (did you mean check?)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  const RunResult far = Run({"frobnicate"});
  EXPECT_EQ(far.status, 2);
  EXPECT_TRUE(far.err.starts_with("har: unknown subcommand \"frobnicate\" (the subcommands are list, show, export,"))
      << far.err;
  EXPECT_FALSE(std::filesystem::exists(work.file("two.csv")));
}

// The version of har, of the library and of the R package are one.
TEST_F(HarMessages, VersionIsTheProjects) {
  const RunResult r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("har ") + KORVAST_HAR_VERSION + "\n");
  std::ifstream description(HAR_TEST_DATA_DIR "/../../r/DESCRIPTION");
  std::string line, version;
  while (std::getline(description, line))
    if (line.starts_with("Version: ")) version = line.substr(9);
  EXPECT_EQ(version, KORVAST_HAR_VERSION);
}

}  // namespace
}  // namespace harcli
