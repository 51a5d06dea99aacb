// har diff: what differs between two files, with its elements.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

TEST_F(HarCli, DiffFindsAChangedValueWithItsElements) {
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("changed.har"), o);
    const File small = File::read(work.file("small.har"));
    const std::vector<float> prices{0.1f, -2.5f, 1e-45f, 3.4028235e38f, 0.5f, 100.0f};
    w.add(Header::reals("PRIC", "Prices", {2, 3}, prices, {{"GOODS", {"food", "a,\"b"}}, {"", {}}}));
    w.add(small["CNTS"]);
    w.add(small["NAMS"]);
    w.add(Header::reals("EXTR", "Only here", {}, std::vector<float>{1.0f}));
    w.commit();
  }
  RunResult r = Run({"diff", "small.har", "changed.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "only in small.har: SCAL\nonly in changed.har: EXTR\n"
            "PRIC: 1 of 6 values differ; largest absolute difference 0.5 at (food,3); largest relative difference "
            "1 at (food,3)\n");
  r = Run({"diff", "small.har", "changed.har", "--json"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["headers"][0]["largest_absolute"]["at"], nlohmann::json({"food", "3"}));
  EXPECT_EQ(j["only_in_b"], nlohmann::json({"EXTR"}));
  // Within the tolerance only the missing headers remain.
  r = Run({"diff", "small.har", "changed.har", "--atol", "0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("PRIC"), std::string::npos) << r.out;
  r = Run({"diff", "small.har", "small.har"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "small.har and small.har agree\n");
  r = Run({"diff", "small.har", "missing.har"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.har"), std::string::npos) << r.err;
}

// What differs besides the values is reported too, in text and JSON alike,
// with status 1: description, storage, the type in the file, sets and
// element names.
TEST_F(HarCli, DiffReportsDifferencesThatAreNotValues) {
  const std::vector<float> v{1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::int32_t> ints{1, 2};
  const auto build = [&](const std::string& name, const std::string& description, Storage storage,
                         const std::vector<Dim>& dims, bool matrix) {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file(name), o);
    w.add(Header::reals("VALS", description, {2, 5}, v, dims), storage);
    if (matrix) w.add(Header::reals("MATX", "", {2, 1}, std::vector<float>{1, 2}));
    else w.add(Header::integers("MATX", "", 2, 1, ints));
    w.commit();
  };
  const std::vector<Dim> labelled{{"ROW", {"a", "b"}}, {"", {}}};
  build("a.har", "Values", Storage::full, labelled, false);
  const struct {
    const char* what;
    std::string description;
    Storage storage;
    std::vector<Dim> dims;
    bool matrix;
    std::string out;
  } cases[] = {
      {"description", "Other values", Storage::full, labelled, false,
       "VALS: description \"Values\" and \"Other values\"\n"},
      {"storage", "Values", Storage::sparse, labelled, false, "VALS: storage FULL and SPSE\n"},
      {"element names", "Values", Storage::full, {{"ROW", {"a", "c"}}, {"", {}}}, false,
       "VALS: dimension 1 (ROW): element 2 is \"b\" and \"c\"\n"},
      {"no element names", "Values", Storage::full, {{"ROW", {}}, {"", {}}}, false,
       "VALS: dimension 1 (ROW): element names in the first file only\n"},
      {"set", "Values", Storage::full, {{"COL", {"a", "b"}}, {"", {}}}, false, "VALS: dimension 1: set ROW and COL\n"},
      {"type", "Values", Storage::full, labelled, true, "MATX: type 2I and RE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build("b.har", c.description, c.storage, c.dims, c.matrix);
    RunResult r = Run({"diff", "a.har", "b.har"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.out);
    r = Run({"diff", "a.har", "b.har", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["same"], false);
    ASSERT_EQ(j["headers"].size(), 1u);
    EXPECT_EQ(c.out, j["headers"][0]["name"].get<std::string>() + ": " +
                         j["headers"][0]["problems"][0].get<std::string>() + "\n");
  }
  // The case: a header imported again with another description.
  ASSERT_EQ(Run({"export", "a.har", "VALS", "-o", "vals.csv"}).status, 0);
  ASSERT_EQ(Run({"edit", "a.har", "c.har"}).status, 0);
  ASSERT_EQ(Run({"import", "c.har", "vals.csv", "--name", "VALS", "--description", "Renamed"}).status, 0);
  const RunResult r = Run({"diff", "a.har", "c.har", "--atol", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "VALS: description \"Values\" and \"Renamed\"\n");
  EXPECT_EQ(Run({"diff", "a.har", "a.har", "--rtol", "0.1"}).out, "a.har and a.har agree within the tolerances\n");
}

// Long arrays are compared a run of values at a time where their bytes are
// equal: differences at the first and last value of a run and in the short
// run at the end are all found, and +0 against -0 (other bytes, equal
// values) is no difference.
TEST_F(HarCli, DiffFindsChangesAtTheEdgesOfLongRuns) {
  std::vector<float> a(1500), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 10 + 1);
  a[700] = 0.0f;
  b = a;
  b[0] += 1.0f;
  b[512] += 2.0f;
  b[1023] += 10.0f;
  b[1499] *= 0.25f;
  b[700] = -0.0f;
  for (const auto& [name, values] : {std::pair{"a.har", a}, std::pair{"b.har", b}}) {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file(name), o);
    w.add(Header::reals("BIGA", "", {values.size()}, values));
    w.commit();
  }
  const RunResult r = Run({"diff", "a.har", "b.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "BIGA: 4 of 1500 values differ; largest absolute difference 10 at (1024); largest relative difference 3 "
            "at (1500)\n");
}

// The tolerance is atol + rtol*|B|, B the second file's value: pairs with
// |A| < |B| and |A| > |B| fall on opposite sides of it when the files are
// swapped, and a difference exactly at the bound is no difference. The
// positions come out in text and JSON as UTF-8, their Latin-1 element names
// intact.
TEST_F(HarCli, DiffToleranceIsTakenOfTheSecondValue) {
  auto build = [&](const std::string& name, std::vector<float> tols, float atol_value) {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file(name), o);
    w.add(Header::reals("TOLS", "", {4}, tols, {{"PAIR", {"ab", "ba", "l\xF6", "h\xEF"}}}));
    w.add(Header::reals("ATOL", "", {1}, std::vector<float>{atol_value}, {{"ONE", {"\xE9t\xE9\xFF"}}}));
    w.commit();
  };
  build("a.har", {1, 2, 4, 10}, 0);
  build("b.har", {2, 1, 7, 6}, 2);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      // |1-2| = 1 is the bound 0.5*2; 2 vs 1 and 10 vs 6 exceed 0.5*1 and 0.5*6; 4 vs 7 is within 0.5*7.
      {{"a.har", "b.har", "--rtol", "0.5"}, 1,
       "TOLS: 2 of 4 values differ; largest absolute difference 4 at (h\xEF); largest relative difference 1 at (ba)\n"
       "ATOL: 1 of 1 values differ; largest absolute difference 2 at (\xE9t\xE9\xFF); largest relative difference 1 at "
       "(\xE9t\xE9\xFF)\n"},
      {{"b.har", "a.har", "--rtol", "0.5"}, 1,
       "TOLS: 2 of 4 values differ; largest absolute difference 3 at (l\xF6); largest relative difference 1 at (ab)\n"
       "ATOL: 1 of 1 values differ; largest absolute difference 2 at (\xE9t\xE9\xFF); largest relative difference inf "
       "at (\xE9t\xE9\xFF)\n"},
      // 0 vs 2 is exactly at 0.5 + 0.75*2; 2 vs 0 is beyond 0.5 + 0.75*0.
      {{"a.har", "b.har", "--atol", "0.5", "--rtol", "0.75"}, 0, "a.har and b.har agree within the tolerances\n"},
      {{"b.har", "a.har", "--atol", "0.5", "--rtol", "0.75"}, 1,
       "ATOL: 1 of 1 values differ; largest absolute difference 2 at (\xE9t\xE9\xFF); largest relative difference inf "
       "at (\xE9t\xE9\xFF)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[4]);
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, latin1_to_utf8(c.out));  // the elements' Latin-1 as UTF-8
  }
  RunResult r = Run({"diff", "a.har", "b.har", "--rtol", "0.5", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["headers"].size(), 2u) << r.out;
  EXPECT_EQ(j["headers"][0]["differing"], 2);
  EXPECT_EQ(j["headers"][0]["largest_absolute"]["at"], nlohmann::json({"h\u00ef"}));
  EXPECT_EQ(j["headers"][0]["largest_relative"]["at"], nlohmann::json({"ba"}));
  EXPECT_EQ(j["headers"][1]["largest_absolute"]["at"], nlohmann::json({"\u00e9t\u00e9\u00ff"}));
}

}  // namespace
}  // namespace harcli
