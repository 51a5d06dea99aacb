// har list: the text table and the JSON form.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// Runs har list and compares its output with fixed expectations: the JSON of small.har in full,
// the text table by a few rows and the order of its parts. Each test asserts a zero exit status
// first, so a failed run shows its error text rather than mismatches.
TEST_F(HarCli, ListJsonIsExact) {
  const RunResult r = Run({"list", "small.har", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the keys as written here, so the comparison covers their order too; parsing
  // drops only this text's layout.
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"name": "PRIC", "type": "RE", "storage": "FULL", "shape": [2, 3], "sets": ["GOODS", ""], "description": "Prices",
     "framing": "new"},
    {"name": "CNTS", "type": "2I", "storage": "FULL", "shape": [2, 2], "sets": ["", ""], "description": "Counts",
     "framing": "new"},
    {"name": "NAMS", "type": "1C", "storage": "FULL", "shape": [2], "sets": [""], "description": "Names",
     "framing": "new"},
    {"name": "SCAL", "type": "RE", "storage": "FULL", "shape": [], "sets": [], "description": "One value",
     "framing": "new"}
  ])");
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST_F(HarCli, ListTextShowsShapeSetsAndHistoryApart) {
  const RunResult r = Run({"list", HAR_TEST_DATA_DIR "/example-lahey.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1MAR  RE  FULL  3*2*4*2         IND*SRC*REG*YEAR                Imports by industry, source, "
                       "region and year\n"),
            std::string::npos)
      << r.out;
  // The newlines on both sides match a line that is history: and nothing else. Its offset then
  // divides the ordinary headers from the history's.
  const std::size_t history = r.out.find("\nhistory:\n");
  ASSERT_NE(history, std::string::npos);
  EXPECT_GT(r.out.find("XXCD  1C"), history);
  EXPECT_LT(r.out.find("SPRL  RE  SPSE"), history);
  EXPECT_TRUE(r.out.ends_with("\nframing: old\n")) << r.out;
}

}  // namespace
}  // namespace harcli
