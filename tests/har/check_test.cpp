// har check, and the statuses and help of every subcommand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

TEST_F(HarCli, CheckCountsReplacedValues) {
  // The single value 7.5 of SCAL turned into a NaN in the file's bytes.
  testutil::Bytes bytes = testutil::ReadFileBytes(work.file("small.har"));
  const testutil::Bytes seven{0x00, 0x00, 0xF0, 0x40}, nan{0x00, 0x00, 0xC0, 0x7F};
  const auto at = std::search(bytes.begin(), bytes.end(), seven.begin(), seven.end());
  ASSERT_NE(at, bytes.end());
  std::copy(nan.begin(), nan.end(), at);
  testutil::WriteFileBytes(work.file("nan.har"), bytes);
  const RunResult r = Run({"check", "nan.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "header \"SCAL\": 1 values not finite, replaced\n");
}

// A header declaring far more values than the file's bytes could carry: a
// "2I" whose column count had a byte changed (records carry 3 x 4 values of
// 3 x 1,572,868), and a sparse array of a few entries.
TEST_F(HarCli, CheckReportsDeclaredSizesFarBeyondTheBytes) {
  testutil::Bytes bytes = testutil::ReadFileBytes(HAR_TEST_DATA_DIR "/example-lahey.har");
  const std::string type = "2IFULL";
  const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end(),
                              [](auto b, char c) { return static_cast<char>(b) == c; });
  ASSERT_NE(at, bytes.end());
  const auto cols = at + 6 + 70 + 8;  // after the type, storage, description, 2 and the row count
  ASSERT_EQ(testutil::Bytes(cols, cols + 4), (testutil::Bytes{4, 0, 0, 0}));
  cols[2] = 0x18;
  testutil::WriteFileBytes(work.file("wide.har"), bytes);
  RunResult r = Run({"check", "wide.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("header \"INTM\": declares 3*1572868 = 4718604 values in a file of "), std::string::npos)
      << r.out;

  std::vector<float> values(2048 * 2048, 0.0f);
  values[7] = 1.5f;
  WriteOptions o;
  o.storage = Storage::sparse;
  Writer w(work.file("sparse.har"), o);
  w.add(Header::reals("SPRS", "", {2048, 2048}, values));
  w.commit();
  r = Run({"check", "sparse.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("header \"SPRS\": declares 2048*2048 = 4194304 values"), std::string::npos) << r.out;
  // The example file, the same headers at their true sizes, has no problems.
  EXPECT_EQ(Run({"check", HAR_TEST_DATA_DIR "/example-lahey.har"}).status, 0);
}

TEST_F(HarCli, CheckAndUsageStatuses) {
  WriteText(work.file("junk.har"), "not a header array file at all");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output or standard error
  } cases[] = {
      {{"check", "small.har"}, 0, "no problems"},
      {{"check", "junk.har"}, 2, "junk.har"},
      {{"check", "absent.har"}, 2, "absent.har"},
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "subcommand"},
      {{"--help"}, 0, "Example"},
      {{"list", "--help"}, 0, "har list example.har --json"},
      {{"export", "--help"}, 0, "har export example.har 1MAR -o 1MAR.csv"},
      {{"show", "--help"}, 0, "har show example.har 1MAR --rows REG"},
      {{"import", "--help"}, 0, "har import example.har"},
      {{"diff", "--help"}, 0, "har diff example.har old.har"},
      {{"convert", "--help"}, 0, "har convert example.har"},
      {{"check", "--help"}, 0, "har check example.har"},
      {{"edit", "--help"}, 0, "har edit example.har out.har"},
      {{"view", "--help"}, 0, "har view example.har --no-browser"},
      {{"view", "absent.har", "--no-browser"}, 2, "absent.har"},
      {{"view", "small.har", "--port", "70000"}, 2, "70000"},
      {{"list"}, 2, "FILE is required"},
      {{"export", "small.har", "-o", "two.csv"}, 2, "holds one header"},
      {{"export", "small.har", "-o", "out.txt"}, 2, "must end in .csv, .json or .xlsx"},
      {{"convert", "small.har", "x.har", "--framing", "odd"}, 2, "odd"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(work.file("two.csv")));
  EXPECT_FALSE(std::filesystem::exists(work.file("x.har")));
}

}  // namespace
}  // namespace harcli
