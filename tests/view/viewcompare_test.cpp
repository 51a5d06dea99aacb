// The viewer's requests of two files compared, asked of the handler itself
// (no HTTP): the marks of the header list when only element names differ, a
// compared window in which a cell is in one file only, and the memory budget
// read from the store's own account while comparisons run.
#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"
#include "tools/har/common.h"
#include "tools/har/slice.h"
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
  explicit Compared(const Pair& p) : Compared(p.base_path, p.other_path, p.store) {}
  Compared(const std::string& base_path, const std::string& other_path, const std::shared_ptr<ValueStore>& store)
      : base_file(OpenFile(base_path)),
        other_file(OpenFile(other_path)),
        base(base_file, base_path, store),
        other(other_file, other_path, store),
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

// ---- the memory budget ---------------------------------------------------------

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kSide = 2000;  // BIG1, BIG2: 2000 x 2000, 15.3 MiB each once read

// Both files hold BIG1 and BIG2, mostly zeros (stored sparse, small files):
// BIG<k> holds k at (1, 1) in BASE and 10k in OTHER.
struct BigPair {
  BigPair() {
    for (const auto& [path, scale] : {std::pair{base_path, 1.0f}, std::pair{other_path, 10.0f}})
      Write(path, [scale = scale](Writer& w) {
        for (int k = 1; k <= 2; ++k) {
          std::vector<float> v(kSide * kSide, 0.0f);
          v[0] = scale * static_cast<float>(k);
          w.add(Header::reals("BIG" + std::to_string(k), "", {kSide, kSide}, v));
        }
      });
  }
  testutil::TempDir dir;
  std::string base_path = dir.file("base.har"), other_path = dir.file("other.har");
};

// The difference at (1, 1) of BIG<k>, or the refusal's text.
std::string FirstDifference(const CompareApi& c, int k) {
  try {
    const Json j = Json::parse(
        c.Slice({{"name", "BIG" + std::to_string(k)}, {"compare", "diff"}, {"nr", "1"}, {"nc", "1"}}).body);
    return std::to_string(j["cells"][0].get<double>());
  } catch (const SliceError& e) {
    return std::string(e.kind() == SliceError::Kind::kTooLarge ? "too large: " : "refused: ") + e.what();
  }
}

// A comparison holds both files' values at once, wherever the store stands:
// the values it holds count in the budget until it lets them go, however
// many answers run at once.
TEST(ViewCompareBudget, BothSidesOfAComparisonStayWithinTheBudget) {
  const BigPair p;
  {
    SCOPED_TRACE("a budget below both sides");
    const auto store = std::make_shared<ValueStore>(24 * kMiB);
    const Compared c(p.base_path, p.other_path, store);
    const std::string refused = FirstDifference(c.compare, 1);
    EXPECT_EQ(refused.rfind("too large: comparing BIG1 needs 31 MB of memory for both files", 0), 0u) << refused;
    EXPECT_LE(store->peak(), 24 * kMiB);
    // One side alone fits.
    const Json one = Json::parse(c.other.Slice({{"name", "BIG1"}, {"nr", "1"}, {"nc", "1"}}).body);
    EXPECT_EQ(one["cells"][0], 10.0);
    EXPECT_LE(store->peak(), 24 * kMiB);
  }
  SCOPED_TRACE("four answers at once, a pair each");
  const auto store = std::make_shared<ValueStore>(40 * kMiB);
  const Compared c(p.base_path, p.other_path, store);
  std::vector<std::string> got(4 * 6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t r = 0; r < 6; ++r) got[t * 6 + r] = FirstDifference(c.compare, static_cast<int>(1 + (t + r) % 2));
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], std::to_string(9.0 * static_cast<double>(1 + (i / 6 + i % 6) % 2))) << i;
  Json marks = Json::parse(c.compare.Marks().body)["marks"];
  EXPECT_EQ(marks["BIG1"], "values");
  EXPECT_EQ(marks["BIG2"], "values");
  EXPECT_GT(store->peak(), 30 * kMiB);  // a pair was held
  EXPECT_LE(store->peak(), 40 * kMiB);
  EXPECT_LE(store->bytes(), 40 * kMiB);
}

// Values another answer holds are not dropped from memory by dropping them
// from the store: a request that needs their room waits for them, and is
// refused once it has waited long enough.
TEST(ViewCompareBudget, ARequestWaitsForTheValuesOthersHold) {
  const BigPair p;
  for (const bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "let go meanwhile" : "held throughout");
    const auto store = std::make_shared<ValueStore>(40 * kMiB, std::chrono::milliseconds(let_go ? 20000 : 300));
    const Compared c(p.base_path, p.other_path, store);
    auto held = c.base.Load(*c.base_file.find("BIG1"));
    EXPECT_GT(store->bytes(), 15 * kMiB);
    std::thread release([&] {
      if (!let_go) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      held.reset();
    });
    const std::string answer = FirstDifference(c.compare, 2);
    release.join();
    if (let_go) {
      EXPECT_EQ(answer, std::to_string(18.0));
    } else {
      EXPECT_EQ(answer.rfind("too large: the viewer's memory budget of 40 MB is held by other answers", 0), 0u)
          << answer;
    }
    EXPECT_LE(store->peak(), 40 * kMiB);
    held.reset();
    EXPECT_EQ(FirstDifference(c.compare, 1), std::to_string(9.0));
  }
}

// Values of no bytes (a size of 0) are read and held like any others.
TEST(ViewCompareBudget, HeadersOfNoValuesAreServed) {
  testutil::TempDir dir;
  const std::string base = dir.file("base.har"), other = dir.file("other.har");
  for (const std::string& path : {base, other})
    Write(path, [](Writer& w) { w.add(Header::reals("NONE", "", {0, 2}, std::vector<float>{})); });
  const auto store = std::make_shared<ValueStore>(kMiB);
  const Compared c(base, other, store);
  for (const ViewApi* api : {&c.base, &c.other}) {
    const Json one = Json::parse(api->Slice({{"name", "NONE"}}).body);
    EXPECT_EQ(one["rows"], 0);
    EXPECT_EQ(one["cells"], Json::array());
  }
  const Json both = Json::parse(c.compare.Slice({{"name", "NONE"}, {"compare", "diff"}}).body);
  EXPECT_EQ(both["cells"], Json::array());
  EXPECT_EQ(Json::parse(c.compare.Marks().body)["marks"]["NONE"], "same");
}

// A read that fails (the file changed since it was opened) gives its room
// back: nothing stays counted, and the next request is served.
TEST(ViewCompareBudget, AReadThatFailsGivesItsRoomBack) {
  const Pair p;
  const Compared c(p);
  Write(p.other_path, [](Writer& w) { w.add(Header::reals("ZZZZ", "", {1}, std::vector<float>{1})); });
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_THROW(c.compare.Slice({{"name", "ELEM"}, {"compare", "diff"}}), Failure);
  EXPECT_EQ(p.store->bytes(), 0u);
  const Json one = Json::parse(c.base.Slice({{"name", "ELEM"}, {"rows", "REG"}, {"cols", "COM"}}).body);
  EXPECT_EQ(one["cells"], Json::parse("[1, 3, 2, 4]"));
  EXPECT_EQ(p.store->bytes(), 16u);
}

}  // namespace
