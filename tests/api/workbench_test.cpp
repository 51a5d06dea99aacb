// The modeller's operations of the C++ interface on small files whose
// results are worked out by hand: aggregate (sums, weighted means, maps from
// CSV and from headers, every refusal), extract, stack and the cell-by-cell
// comparison.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"

namespace {

using namespace korvast::har;
using testutil::TempDir;

// Writes headers to path; the ones named in sparse stored sparse.
void Write(const std::string& path, const std::vector<Header>& headers, const std::vector<std::string>& sparse = {}) {
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  for (const Header& h : headers)
    w.add(h, std::find(sparse.begin(), sparse.end(), h.name()) != sparse.end() ? Storage::sparse : Storage::full);
  w.commit();
}

// Headers (which are not copied) into a vector.
template <typename... T>
std::vector<Header> Hs(T&&... h) {
  std::vector<Header> v;
  (v.push_back(std::move(h)), ...);
  return v;
}

std::vector<float> Values(const Header& h) { return {h.reals().begin(), h.reals().end()}; }

// Three regions over two commodities, a weight of the same shape, the list
// of regions as strings, and a header without the set.
class Workbench : public ::testing::Test {
 protected:
  TempDir dir;
  std::string in = dir.file("in.har"), out = dir.file("out.har");
  const Dim reg{"REG", {"north", "south", "east"}};
  const Dim com{"COM", {"food", "cars"}};

  void SetUp() override {
    // V(REG, COM), REG fastest: food 1 2 4, cars 8 16 32.
    std::vector<Header> hs;
    hs.push_back(Header::reals("V", "values", {3, 2}, std::vector<float>{1, 2, 4, 8, 16, 32}, {reg, com}));
    // S(COM, REG), stored sparse: only (cars,south) = 5 and (food,east) = 7.
    hs.push_back(Header::reals("S", "sparse", {2, 3}, std::vector<float>{0, 0, 0, 5, 7, 0}, {com, reg}));
    hs.push_back(Header::reals("P", "prices", {3}, std::vector<float>{10, 20, 40}, {reg}));
    hs.push_back(Header::reals("W", "weights", {3}, std::vector<float>{1, 3, 0}, {reg}));
    const std::vector<std::string> names{"north", "south", "east"};
    hs.push_back(Header::strings("RNAM", "regions", names));
    hs.push_back(Header::reals("K", "a constant", {}, std::vector<float>{2.5f}));
    Write(in, hs, {"S"});
  }

  Mapping Map(std::vector<MapEntry> entries, std::string rename = "") {
    Mapping m;
    m.set = "reg";  // matched whatever the case
    m.entries = std::move(entries);
    m.rename = std::move(rename);
    m.source = "the test's map";
    return m;
  }
  // south -> S, north -> NE, east -> NE: the groups in the order first named.
  Mapping ThreeToTwo(std::string rename = "") { return Map({{"south", "S"}, {"north", "NE"}, {"east", "NE"}}, rename); }

  void ExpectRefused(const AggregateOptions& o, const std::vector<std::string>& words) {
    try {
      aggregate(in, out, o);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      for (const std::string& w : words) EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
};

TEST_F(Workbench, AggregatesThreeRegionsIntoTwoGroups) {
  AggregateOptions o;
  o.maps.push_back(ThreeToTwo("AREA"));
  o.durable = false;
  aggregate(in, out, o);
  const File f = File::read(out);
  const Dim area{"AREA", {"S", "NE"}};
  EXPECT_EQ(f["V"].dims(), (std::vector<Dim>{area, com}));
  EXPECT_EQ(Values(f["V"]), (std::vector<float>{2, 1 + 4, 16, 8 + 32}));
  EXPECT_EQ(f["S"].dims(), (std::vector<Dim>{com, area}));
  EXPECT_EQ(Values(f["S"]), (std::vector<float>{0, 5, 7, 0}));
  EXPECT_EQ(f["S"].storage(), "SPSE");
  EXPECT_EQ(Values(f["P"]), (std::vector<float>{20, 50}));
  // The list of the set's elements became the list of groups.
  EXPECT_EQ(std::vector<std::string>(f["RNAM"].strings().begin(), f["RNAM"].strings().end()),
            (std::vector<std::string>{"S", "NE"}));
  EXPECT_EQ(Values(f["K"]), std::vector<float>{2.5f});
  // The history says what was done.
  ASSERT_EQ(f.history().size(), 3u);
  const auto lines = f.history()[2].strings();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("aggregated REG->AREA:2", 0), 0u) << lines.back();
}

// Every result is the double sum of its values in file order, rounded once:
// the mapped set first (runs summed side by side, or one after the other
// where a second mapped set sends them to the same results), second, or
// alone; groups whose elements lie apart; values whose sum depends on the
// order of the additions.
TEST(Aggregate, SumsInFileOrderWhereverTheMappedSetsLie) {
  TempDir dir;
  const std::string in = dir.file("in.har"), out = dir.file("out.har");
  const auto set = [](const std::string& name, std::size_t n) {
    Dim d{name, {}};
    for (std::size_t i = 0; i < n; ++i) d.elements.push_back(name + std::to_string(i));
    return d;
  };
  const Dim a = set("A", 12), b = set("B", 9), c = set("C", 5);
  // 0 0 0 0 0 1 1 1 0 0 2 2: group 0 in two stretches apart
  const auto group_a = [](std::size_t i) -> std::size_t { return i < 5 ? 0 : i < 8 ? 1 : i < 10 ? 0 : 2; };
  const auto group_b = [](std::size_t i) { return i < 4 ? 0 : 1; };
  const std::vector<std::vector<Dim>> layouts{{a, c, b}, {a, b, c}, {c, a}, {a}, {b, a, c}};
  std::vector<Header> hs;
  std::vector<std::vector<float>> values;
  std::uint32_t seed = 12345;
  for (std::size_t h = 0; h < layouts.size(); ++h) {
    std::vector<std::size_t> shape;
    for (const Dim& d : layouts[h]) shape.push_back(d.elements.size());
    std::size_t n = 1;
    for (const std::size_t k : shape) n *= k;
    std::vector<float> v(n);
    for (float& x : v) {
      seed = seed * 1664525u + 1013904223u;
      // Far enough apart that a double sum loses the small ones in one order and not in another.
      const float big[] = {1e18f, -1e18f, 1.0f, 0.1f, -7.25f, 1e-12f};
      x = big[(seed >> 16) % 6];
    }
    values.push_back(v);
    hs.push_back(Header::reals("H" + std::to_string(h), "", shape, v, layouts[h]));
  }
  Write(in, hs);
  AggregateOptions o;
  o.durable = false;
  Mapping ma, mb;
  ma.set = "A";
  mb.set = "B";
  for (std::size_t i = 0; i < 12; ++i) ma.entries.push_back({a.elements[i], "g" + std::to_string(group_a(i))});
  for (std::size_t i = 0; i < 9; ++i) mb.entries.push_back({b.elements[i], "h" + std::to_string(group_b(i))});
  o.maps = {ma, mb};
  aggregate(in, out, o);
  const File f = File::read(out);
  for (std::size_t h = 0; h < layouts.size(); ++h) {
    SCOPED_TRACE(h);
    // The result of each position, walking the positions in file order.
    std::vector<std::size_t> out_shape;
    for (const Dim& d : layouts[h]) out_shape.push_back(d.set == "A" ? 3 : d.set == "B" ? 2 : d.elements.size());
    std::size_t m = 1;
    for (const std::size_t k : out_shape) m *= k;
    std::vector<double> sums(m, 0.0);
    for (std::size_t i = 0; i < values[h].size(); ++i) {
      std::size_t rest = i, t = 0, stride = 1;
      for (std::size_t k = 0; k < layouts[h].size(); ++k) {
        const std::size_t e = rest % layouts[h][k].elements.size();
        rest /= layouts[h][k].elements.size();
        const std::string& s = layouts[h][k].set;
        t += (s == "A" ? group_a(e) : s == "B" ? group_b(e) : e) * stride;
        stride *= out_shape[k];
      }
      sums[t] += static_cast<double>(values[h][i]);
    }
    std::vector<float> expected;
    for (const double x : sums) expected.push_back(static_cast<float>(x));
    EXPECT_EQ(Values(f["H" + std::to_string(h)]), expected);
  }
}

TEST_F(Workbench, AveragesWithWeights) {
  AggregateOptions o;
  o.maps.push_back(Map({{"north", "A"}, {"south", "A"}, {"east", "B"}}));
  o.averages.push_back({"P", "W"});
  o.durable = false;
  // Group B's only weight is 0.
  ExpectRefused(o, {"\"P\"", "\"W\"", "B", "sum to 0"});
  // With weights 1 and 3 over north and south: (10*1 + 20*3) / 4 = 17.5.
  o.maps[0] = Map({{"north", "A"}, {"south", "A"}, {"east", "A"}});
  aggregate(in, out, o);
  const File f = File::read(out);
  EXPECT_EQ(Values(f["P"]), std::vector<float>{17.5f});
  EXPECT_EQ(Values(f["W"]), std::vector<float>{4});  // the weights themselves are summed
}

TEST_F(Workbench, RefusesBadMapsNamingHeaderSetAndElements) {
  struct Case {
    const char* what;
    std::vector<MapEntry> entries;
    std::vector<std::string> words;
  } cases[] = {
      {"an unmapped element", {{"north", "A"}, {"south", "A"}}, {"\"V\"", "\"REG\"", "\"east\"", "not mapped"}},
      {"an element named twice", {{"north", "A"}, {"south", "A"}, {"east", "B"}, {"north", "B"}},
       {"\"REG\"", "\"north\"", "twice"}},
      {"an element no set has", {{"north", "A"}, {"south", "A"}, {"east", "B"}, {"west", "B"}},
       {"\"REG\"", "\"west\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AggregateOptions o;
    o.maps.push_back(Map(c.entries));
    ExpectRefused(o, c.words);
  }
  AggregateOptions o;
  o.maps.push_back(ThreeToTwo());
  o.maps[0].set = "SEC";
  ExpectRefused(o, {"no header has the set \"SEC\""});
  // A header whose set lacks every element of a group.
  Write(in, Hs(Header::reals("V", "", {2}, std::vector<float>{1, 2}, {{"REG", {"north", "east"}}}),
             Header::reals("U", "", {3}, std::vector<float>{1, 2, 3}, {reg})));
  o.maps[0] = ThreeToTwo();
  ExpectRefused(o, {"\"V\"", "\"REG\"", "\"S\"", "left empty"});
  // A set without element names.
  Write(in, Hs(Header::reals("U", "", {3}, std::vector<float>{1, 2, 3}, {reg}),
               Header::reals("V", "", {3}, std::vector<float>{1, 2, 3}, {{"REG", {}}})));
  ExpectRefused(o, {"\"V\"", "\"REG\"", "no element names"});
  // A result beyond single precision.
  Write(in, Hs(Header::reals("V", "", {3}, std::vector<float>{3e38f, 1, 3e38f}, {reg})));
  ExpectRefused(o, {"\"V\"", "single precision"});
}

TEST_F(Workbench, ExistingOutputStaysWhenRefused) {
  Write(out, Hs(Header::reals("OLD", "", {}, std::vector<float>{1})));
  AggregateOptions o;
  o.maps.push_back(Map({{"north", "A"}}));
  EXPECT_THROW(aggregate(in, out, o), Error);
  EXPECT_NE(File::read(out).find("OLD"), nullptr);
}

TEST_F(Workbench, MapsFromHeaders) {
  const std::vector<std::string> groups{"NE", "S", "NE"}, order{"east", "south", "north"};
  const Header g = Header::strings("MAPR", "", groups);
  AggregateOptions o;
  o.durable = false;
  // In the set's own order: north -> NE, south -> S, east -> NE.
  o.maps.push_back(mapping_from_header("REG", g));
  aggregate(in, out, o);
  EXPECT_EQ(Values(File::read(out)["V"]), (std::vector<float>{1 + 4, 2, 8 + 32, 16}));
  // Following another list: east -> NE, south -> S, north -> NE, the same groups.
  const Header e = Header::strings("ORDR", "", order);
  o.maps[0] = mapping_from_header("REG", g, &e);
  aggregate(in, out, o);
  EXPECT_EQ(Values(File::read(out)["V"]), (std::vector<float>{1 + 4, 2, 8 + 32, 16}));
  std::filesystem::remove(out);
  const std::vector<std::string> two{"A", "B"};
  o.maps[0] = mapping_from_header("REG", Header::strings("MAPR", "", two));
  ExpectRefused(o, {"2 groups", "3 elements", "\"REG\""});
}

TEST(ReadMappingCsv, ReadsTheFormsOfCsv) {
  const std::vector<MapEntry> want{{"north", "NE"}, {"so\"uth", "S"}, {"\xE9st", "NE"}};
  for (const char* text : {"element,group\nnorth,NE\n\"so\"\"uth\",S\n\xC3\xA9st,NE\n",
                           "\xEF\xBB\xBFnorth , NE\r\n\r\n \"so\"\"uth\" ,\"S\"\r\n\xC3\xA9st,NE"}) {
    const std::vector<MapEntry> got = read_mapping_csv(text);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].element, want[i].element);
      EXPECT_EQ(got[i].group, want[i].group);
    }
  }
}

TEST(ReadMappingCsv, RefusesNamingTheLine) {
  const struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"a,b\na\n", "line 2: one field"},
      {"a,b,c\n", "line 1: more than two"},
      {"a,\n", "line 1: the group is empty"},
      {"a,\"b\n", "line 1: a quote is not closed"},
      {"a,\"b\"c\n", "text after a closing quote"},
      {"a,b\"c\n", "a quote inside"},
      {"abcdefghijklm,b\n", "over 12 characters"},
      {"a,\xE2\x82\xAC\n", "Latin-1"},
      {"a,\xFF\n", "Latin-1"},
      {"a\x01,b\n", "control character"},
      {"a,b\nc,d\na,e\n", "line 3: element \"a\" is named twice (also on line 1)"},
      {"element,group\n\n", "names no element"},
  };
  for (const auto& c : cases) {
    try {
      read_mapping_csv(c.text);
      ADD_FAILURE() << "not refused: " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

TEST_F(Workbench, ExtractKeepsElementsInTheOrderGiven) {
  ExtractOptions o;
  o.headers = {"v", "S", "RNAM"};
  o.where = {{"REG", {"east", "north"}}};
  o.durable = false;
  extract(in, out, o);
  const File f = File::read(out);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f["V"].dims()[0], (Dim{"REG", {"east", "north"}}));
  EXPECT_EQ(Values(f["V"]), (std::vector<float>{4, 1, 32, 8}));
  EXPECT_EQ(Values(f["S"]), (std::vector<float>{7, 0, 0, 0}));
  EXPECT_EQ(f["RNAM"].strings()[0], "east");
  struct {
    std::vector<std::string> headers;
    std::vector<Selection> where;
    const char* words;
  } refused[] = {
      {{"V"}, {{"REG", {"north", "west"}}}, "header \"V\": set \"REG\" has no element \"west\""},
      {{"NONE"}, {}, "no header \"NONE\""},
      {{"V"}, {{"REG", {"north", "north"}}}, "\"north\" is selected twice"},
      {{"K"}, {{"REG", {"north"}}}, "no header kept has the set \"REG\""},
  };
  std::filesystem::remove(out);
  for (const auto& c : refused) {
    ExtractOptions bad;
    bad.headers = c.headers;
    bad.where = c.where;
    try {
      extract(in, out, bad);
      ADD_FAILURE() << "not refused: " << c.words;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(Workbench, StacksThreeRunsOneLackingAHeader) {
  const std::string a = dir.file("a.har"), b = dir.file("b.har"), c = dir.file("c.har");
  const std::vector<std::string> names{"x", "y"};
  Write(a, Hs(Header::reals("V", "v", {2}, std::vector<float>{1, 2}, {{"R", names}}), Header::strings("N", "", names),
            Header::reals("Q", "", {}, std::vector<float>{9})));
  Write(b, Hs(Header::reals("V", "v", {2}, std::vector<float>{0, 4}, {{"R", names}}), Header::strings("N", "", names)),
        {"V"});
  Write(c, Hs(Header::reals("V", "v", {2}, std::vector<float>{5, 6}, {{"R", names}}), Header::strings("N", "", names),
            Header::reals("Q", "", {}, std::vector<float>{7})));
  const std::vector<korvast::har::Run> runs{{"base", a}, {"low", b}, {"high", c}};
  StackOptions o;
  o.durable = false;
  try {
    stack(out, runs, o);
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("header \"Q\" is not in run \"low\""), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  o.skip_missing = true;
  o.set = "RUN";
  EXPECT_EQ(stack(out, runs, o), std::vector<std::string>{"Q: not in run \"low\""});
  const File f = File::read(out);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f["V"].dims(), (std::vector<Dim>{{"R", names}, {"RUN", {"base", "low", "high"}}}));
  EXPECT_EQ(Values(f["V"]), (std::vector<float>{1, 2, 0, 4, 5, 6}));
  EXPECT_EQ(f["N"].strings()[1], "y");
  // Strings that differ between runs are refused, whatever skip_missing says.
  const std::vector<std::string> other{"x", "z"};
  Write(c, Hs(Header::reals("V", "v", {2}, std::vector<float>{5, 6}, {{"R", names}}), Header::strings("N", "", other)));
  EXPECT_THROW(stack(out, runs, o), Error);
  EXPECT_THROW(stack(out, {{"base", a}, {"base", c}}, o), Error);  // a name twice
}

TEST(Tolerance, TheRuleAndWhatRtolIsTakenOf) {
  const struct {
    double a, b, rtol, atol;
    RtolOf of;
    bool differ;
  } cases[] = {
      {1, 1, 0, 0, RtolOf::b, false},       {1, 1.5, 0, 0.5, RtolOf::b, false},
      {1, 1.5, 0, 0.49, RtolOf::b, true},   {100, 110, 0.1, 0, RtolOf::b, false},   // 10 <= 0.1*110
      {110, 100, 0.1, 0, RtolOf::b, false},  // 10 <= 0.1*100
      {100, 110, 0.095, 0, RtolOf::b, false}, {100, 110, 0.095, 0, RtolOf::min, true},  // 10 > 9.5
      {110, 100, 0.095, 0, RtolOf::b, true},  {110, 100, 0.095, 0, RtolOf::max, false},  // 10 <= 10.45
      {0, 1e-9, 0, 1e-9, RtolOf::min, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(differs(c.a, c.b, {c.rtol, c.atol, c.of}), c.differ) << c.a << " " << c.b << " " << c.rtol;
}

TEST_F(Workbench, ComparesCellByCellAndWritesTheChanges) {
  const std::string b = dir.file("b.har");
  Write(b, Hs(Header::reals("V", "values", {3, 2}, std::vector<float>{1, 3, 4, 8, 16, 0}, {reg, com}),
            Header::reals("S", "sparse", {2, 3}, std::vector<float>{0, 0, 0, 5, 0, 1}, {com, reg}),
            Header::reals("P", "prices", {2}, std::vector<float>{10, 20}), Header::reals("X", "", {}, std::vector<float>{1})),
        {"S"});  // S sparse in both: compared entry by entry
  const File fa = File::open(in), fb = File::open(b);
  std::vector<CellDifference> cells;
  const std::vector<HeaderSummary> s = diff_cells(fa, fb, {}, [&](const CellDifference& c) { cells.push_back(c); });
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].header, "V");
  EXPECT_EQ(cells[0].at, (std::vector<std::string>{"south", "food"}));
  EXPECT_EQ(cells[0].a, 2);
  EXPECT_EQ(cells[0].b, 3);
  EXPECT_EQ(cells[1].at, (std::vector<std::string>{"east", "cars"}));
  // A stored value gone, and one where neither stored one: (food,east) 7 -> 0, (cars,east) 0 -> 1.
  EXPECT_EQ(cells[2].header, "S");
  EXPECT_EQ(cells[2].at, (std::vector<std::string>{"food", "east"}));
  EXPECT_EQ(cells[2].a, 7);
  EXPECT_EQ(cells[2].b, 0);
  EXPECT_EQ(cells[3].at, (std::vector<std::string>{"cars", "east"}));
  EXPECT_EQ(cells[3].b, 1);
  ASSERT_EQ(s.size(), 7u);  // the six of A, and X of B only
  EXPECT_EQ(s[0].differing, 2u);
  EXPECT_EQ(s[0].largest, 32);
  EXPECT_EQ(s[0].largest_at, cells[1].at);
  EXPECT_EQ(*s[0].largest_percent, 100);  // 32 -> 0 is -100%, 2 -> 3 is 50%
  EXPECT_EQ(s[1].differing, 2u);
  EXPECT_EQ(s[1].cells, 6u);
  EXPECT_EQ(s[2].not_compared, "of other shapes");
  EXPECT_EQ(s[6].header, "X");
  EXPECT_EQ(s[6].not_compared, "only in B");
  // Within an absolute tolerance of 1 only the large change is left.
  EXPECT_EQ(diff_cells(fa, fb, {0, 1}).at(0).differing, 1u);
  EXPECT_EQ(diff_cells(fa, fb, {0, 1}).at(1).differing, 1u);

  const std::string changes = dir.file("changes.har");
  const std::vector<std::string> left = write_changes(fa, fb, changes, false);
  EXPECT_EQ(left.size(), 5u);  // P (another shape), W and K (only in A), RNAM (strings), X (only in B)
  const File c = File::read(changes);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(Values(c["V"]), (std::vector<float>{0, 1, 0, 0, 0, -32}));
  EXPECT_EQ(Values(c["S"]), (std::vector<float>{0, 0, 0, 0, -7, 1}));
  EXPECT_EQ(c["V"].dims(), (std::vector<Dim>{reg, com}));
  EXPECT_EQ(c["V"].description(), "values");
}

// Every cell that differs is found wherever it lies among the values (the
// first, at the ends of runs of equal ones, in the last few), a -0 against a
// 0 is no difference, and a NaN against itself is one.
TEST_F(Workbench, ComparesEveryCellOfALongArray) {
  const std::vector<std::size_t> at = {0, 15, 16, 31, 33, 47, 64, 65};
  std::vector<float> va(66, 2.5f), vb(66, 2.5f);
  for (const std::size_t k : at) vb[k] = static_cast<float>(k) + 100;
  va[20] = -0.0f, vb[20] = 0.0f;
  // a NaN among values otherwise equal
  va[56] = vb[56] = std::numeric_limits<float>::quiet_NaN();
  BuildOptions nan;
  nan.allow_nonfinite = true;
  File fa, fb;  // in memory: a file read gives no NaN
  fa.add(Header::reals("L", "", {66}, va, {}, nan));
  fb.add(Header::reals("L", "", {66}, vb, {}, nan));
  std::vector<std::size_t> found;
  const std::vector<HeaderSummary> s = diff_cells(fa, fb, {}, [&](const CellDifference& c) {
    found.push_back(static_cast<std::size_t>(std::stoul(c.at.at(0))) - 1);
  });
  const std::vector<std::size_t> want = {0, 15, 16, 31, 33, 47, 56, 64, 65};
  EXPECT_EQ(found, want);
  EXPECT_EQ(s.at(0).differing, want.size());
}

}  // namespace
