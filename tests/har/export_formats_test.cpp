// The table of har export's formats: OUT's ending chooses its row, and the
// texts drawn from it (the help of `har export`, the refusal of another
// ending, the guide's list) name every format.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/har/formats/exportformats.h"

using namespace korvast::har::tool;

namespace {

// Runs of blanks and line ends as one space.
std::string Collapsed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(ExportFormats, EndingsChooseTheirRowAndTheDirectoryHasNone) {
  int directories = 0;
  for (const ExportFormat& f : ExportFormats()) {
    EXPECT_NE(f.write, nullptr);
    if (f.extension.empty()) {
      ++directories;
      EXPECT_EQ(&DirectoryFormat(), &f);
      continue;
    }
    EXPECT_EQ(FormatOf("out/data" + std::string(f.extension)), &f) << f.extension;
    EXPECT_EQ(FormatOf("data" + std::string(f.extension) + ".txt"), nullptr) << f.extension;
  }
  EXPECT_EQ(directories, 1);
  EXPECT_EQ(FormatOf("data.txt"), nullptr);
  EXPECT_EQ(FormatOf("csv"), nullptr);
}

// The texts as `har export --help` and its refusals have always printed them.
TEST(ExportFormats, HelpTextsComeFromTheTable) {
  EXPECT_EQ(ExportSummary(), "Headers to CSV (long form), JSON or xlsx");
  EXPECT_EQ(ExportTargetHelp(),
            "OUT.csv (one header), a directory (NAME.csv per header), OUT.json, OUT.xlsx (a sheet per header), or - "
            "(CSV to standard output)");
  EXPECT_EQ(ExportExamples(),
            "Examples:\n  har export example.har 1MAR -o 1MAR.csv\n  har export example.har -o csv/\n"
            "  har export example.har -o example.json\n  har export example.har -o example.xlsx");
  EXPECT_EQ(ExportEndings(), ".csv, .json or .xlsx");
}

// The guide's list of export formats (the har program in full): a line per
// row, its ending (or "directory") then its description.
TEST(ExportFormats, TheGuideListsEveryFormat) {
  std::ifstream in(std::string(HAR_TEST_DATA_DIR) + "/../../docs/guide/program.rst");
  ASSERT_TRUE(in) << "docs/guide/program.rst not found";
  std::ostringstream s;
  s << in.rdbuf();
  const std::string readme = Collapsed(s.str());
  for (const ExportFormat& f : ExportFormats()) {
    const std::string entry =
        (f.extension.empty() ? std::string("directory") : std::string(f.extension)) + " " + std::string(f.description);
    EXPECT_NE(readme.find(Collapsed(entry)), std::string::npos) << "docs/guide/program.rst lacks: " << entry;
  }
}

}  // namespace
