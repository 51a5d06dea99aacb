// The viewer's requests of two files compared, asked of the handler itself
// (no HTTP): the marks of the header list when only element names differ,
// and a compared window in which a cell is in one file only.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"
#include "tools/har/common.h"
#include "tools/har/view/viewcompare.h"

using namespace korvast::har;
using namespace korvast::har::tool;
using Json = nlohmann::json;

namespace {

void Write(const std::string& path, const std::function<void(Writer&)>& add) {
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  add(w);
  w.commit();
}

// BASE and OTHER: SAME alike; ELEM of the same type, shape and sets, its
// regions (n, s) in BASE but (n, w) in OTHER; ONLY in BASE alone.
struct Pair {
  explicit Pair(std::size_t budget = std::size_t{64} << 20) : store(std::make_shared<ValueStore>(budget)) {
    const std::vector<Dim> base_dims{{"REG", {"n", "s"}}, {"COM", {"food", "mnfcs"}}};
    const std::vector<Dim> other_dims{{"REG", {"n", "w"}}, {"COM", {"food", "mnfcs"}}};
    Write(base_path, [&](Writer& w) {
      w.add(Header::reals("SAME", "", {2}, std::vector<float>{1, 2}));
      w.add(Header::reals("ELEM", "", {2, 2}, std::vector<float>{1, 2, 3, 4}, base_dims));
      w.add(Header::reals("ONLY", "", {1}, std::vector<float>{5}));
    });
    Write(other_path, [&](Writer& w) {
      w.add(Header::reals("SAME", "", {2}, std::vector<float>{1, 2}));
      w.add(Header::reals("ELEM", "", {2, 2}, std::vector<float>{10, 20, 30, 40}, other_dims));
    });
  }
  testutil::TempDir dir;
  std::string base_path = dir.file("base.har"), other_path = dir.file("other.har");
  std::shared_ptr<ValueStore> store;
};

struct Compared {
  explicit Compared(const Pair& p)
      : base_file(OpenFile(p.base_path)),
        other_file(OpenFile(p.other_path)),
        base(base_file, p.base_path, p.store),
        other(other_file, p.other_path, p.store),
        compare(base, other, DiffOptions{}) {}
  File base_file, other_file;
  ViewApi base, other;
  CompareApi compare;
};

Json MarksOfList(const Json& list) {
  Json marks = Json::object();
  for (const Json& h : list["headers"]) marks[h["name"].get<std::string>()] = h["mark"];
  return marks;
}

TEST(ViewCompareApi, OnlyElementNamesDifferingMarksTheShape) {
  const Pair p;
  const Compared c(p);
  EXPECT_EQ(MarksOfList(Json::parse(c.compare.Headers().body)),
            Json::parse(R"({"SAME":"","ELEM":"shape","ONLY":"only-base"})"));
  Json marks = Json::parse(c.compare.Marks().body)["marks"];
  for (const char* history : {"XXCD", "XXCR", "XXHS"}) marks.erase(history);
  EXPECT_EQ(marks, Json::parse(R"({"SAME":"same","ELEM":"shape","ONLY":"only-base"})"));
  // The elements of both, each marked with the file it is in alone.
  const Json info = Json::parse(c.compare.HeaderInfo({{"name", "ELEM"}}).body);
  EXPECT_EQ(info["dims"][0]["elements"], Json::array({"n", "s", "w"}));
  EXPECT_EQ(info["dims"][0]["only_base"], Json::array({"s"}));
  EXPECT_EQ(info["dims"][0]["only_other"], Json::array({"w"}));
  EXPECT_EQ(info["dims"][1]["only_base"], Json::array());
}

// ELEM by regions: n in both, s in BASE alone, w in OTHER alone. A cell
// present in one file only is that file's value in its own view and null
// in the other and in the difference; the totals count what each file has.
TEST(ViewCompareApi, ACellInOneFileOnlyIsNullWhereTheOtherIsNeeded) {
  const Pair p;
  const Compared c(p);
  const Json null;
  const struct {
    const char* mode;
    Json cells, row_totals, total;
  } cases[] = {
      {"base", {1.0, 3.0, 2.0, 4.0, null, null}, {4.0, 6.0, 0.0}, 10.0},
      {"other", {10.0, 30.0, null, null, 20.0, 40.0}, {40.0, 0.0, 60.0}, 100.0},
      {"diff", {9.0, 27.0, null, null, null, null}, {36.0, -6.0, 60.0}, 90.0},
      {"pct", {900.0, 900.0, null, null, null, null}, {900.0, -100.0, null}, 900.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    const Json j = Json::parse(c.compare.Slice({{"name", "ELEM"}, {"compare", k.mode}, {"rows", "REG"}, {"cols", "COM"}}).body);
    EXPECT_EQ(j["row_labels"], Json::array({"n", "s", "w"}));
    EXPECT_EQ(j["row_only"], Json::array({"", "base", "other"}));
    EXPECT_EQ(j["col_only"], Json::array({"", ""}));
    EXPECT_EQ(j["cells"], k.cells);
    EXPECT_EQ(j["row_totals"], k.row_totals);
    EXPECT_EQ(j["total"], k.total);
  }
  // An element fixed that one file lacks: that side has no cells at all.
  const Json fixed = Json::parse(
      c.compare.Slice({{"name", "ELEM"}, {"compare", "other"}, {"rows", "COM"}, {"cols", "-"}, {"where", "REG=w"}}).body);
  EXPECT_EQ(fixed["cells"], Json::array({20.0, 40.0}));
  const Json gone = Json::parse(
      c.compare.Slice({{"name", "ELEM"}, {"compare", "diff"}, {"rows", "COM"}, {"cols", "-"}, {"where", "REG=w"}}).body);
  EXPECT_EQ(gone["cells"], Json::array({null, null}));
}

}  // namespace
