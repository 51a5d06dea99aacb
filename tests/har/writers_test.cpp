// The text writers and the CSV reader of the har program on their own: the
// JSON writer against nlohmann::json's dump of the same array, the CSV
// writer against the reader, the reader fed in pieces against the reader fed
// whole, and outputs larger than a block.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "har/harcli.h"
#include "tools/har/common.h"
#include "tools/har/formats/csv.h"
#include "tools/har/exportout.h"
#include "tools/har/formats/headercsv.h"
#include "tools/har/formats/jsonwrite.h"

namespace harcli {
namespace {

namespace tool = korvast::har::tool;

// Every Latin-1 character from the blank up, a piece of at most n of them
// starting at the k-th.
std::string Latin1Piece(std::size_t k, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && 0x20 + k + i <= 0xFF; ++i) s += static_cast<char>(0x20 + k + i);
  return s;
}

// Headers of each kind whose elements and strings hold every byte 0x20 to
// 0xFF (set names and descriptions: what a file holds, printable ASCII).
std::vector<Header> Latin1Headers() {
  std::vector<Header> out;
  std::vector<std::string> elements;
  for (std::size_t k = 0; 0x20 + k <= 0xFF; k += 12) elements.push_back(Latin1Piece(k, 12));
  std::vector<float> values(elements.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.1f - 3;
  out.push_back(Header::reals("LAT1", Latin1Piece(0x21 - 0x20, 70), {elements.size(), 2}, values,
                              {{"LAB_1@", elements}, {"", {}}}));
  std::vector<std::string> strings;
  for (std::size_t k = 0; 0x20 + k <= 0xFF; k += 40) strings.push_back(Latin1Piece(k, 40));
  out.push_back(Header::strings("STR1", Latin1Piece(0x30 - 0x20, 64), strings));
  const std::vector<std::int32_t> ints{1, -2, 2147483647, -2147483647 - 1, 0, 7};
  out.push_back(Header::integers("INT1", "", 3, 2, ints));
  out.push_back(Header::reals("EMPT", "", {0, 3}, {}));
  const std::vector<float> one{1e-45f};
  out.push_back(Header::reals("ONE1", "", {}, one));
  return out;
}

// The JSON as har export wrote it before it was streamed: nlohmann's dump.
std::string DumpJson(const std::vector<Header>& headers) {
  using J = nlohmann::ordered_json;
  auto text = [](std::string_view s) { return latin1_to_utf8(s); };
  J all = J::array();
  for (const Header& h : headers) {
    J sets = J::array(), elements = J::array(), values = J::array();
    for (const Dim& d : h.dims()) {
      sets.push_back(text(d.set));
      J e = J::array();
      for (const std::string& x : d.elements) e.push_back(text(x));
      elements.push_back(e);
    }
    switch (h.kind()) {
      case Kind::Strings:
        for (const std::string& s : h.strings()) values.push_back(text(s));
        break;
      case Kind::Integers:
        for (const std::int32_t v : h.integers()) values.push_back(v);
        break;
      case Kind::Reals:
        for (const float v : h.reals()) values.push_back(std::strtod(tool::FloatText(v).c_str(), nullptr));
        break;
    }
    all.push_back({{"name", text(h.name())},
                   {"type", std::string(h.type())},
                   {"storage", std::string(h.storage())},
                   {"description", text(h.description())},
                   {"shape", h.shape()},
                   {"sets", sets},
                   {"elements", elements},
                   {"values", values}});
  }
  return all.dump(2) + "\n";
}

std::string WrittenJson(const std::vector<Header>& headers) {
  std::vector<const Header*> chosen;
  for (const Header& h : headers) chosen.push_back(&h);
  tool::TextOut out;
  tool::WriteHeadersJson(chosen, out);
  return out.take();
}

TEST(Writers, JsonIsTheDumpOfTheSameArray) {
  const std::vector<Header> headers = Latin1Headers();
  EXPECT_EQ(WrittenJson(headers), DumpJson(headers));
  EXPECT_EQ(WrittenJson({}), "[]\n");
  // Every character comes back as the byte it was.
  const nlohmann::json j = nlohmann::json::parse(WrittenJson(headers));
  EXPECT_EQ(utf8_to_latin1(j[0]["sets"][0].get<std::string>()), headers[0].dims()[0].set);
  EXPECT_EQ(utf8_to_latin1(j[1]["values"][5].get<std::string>()), headers[1].strings()[5]);
}

std::size_t ValueCount(const Header& h) {
  std::size_t n = 1;
  for (const std::size_t k : h.shape()) n *= k;
  return n;
}

// The CSV of each header read back gives the same header.
TEST(Writers, CsvReadsBackAsTheSameHeader) {
  for (const Header& h : Latin1Headers()) {
    SCOPED_TRACE(h.name());
    const std::string csv = tool::HeaderCsv(h);
    const Header back = tool::HeaderFromCsv([&](const tool::CsvSink& feed) { feed(csv); }, "t.csv", h.name(),
                                            std::string(h.description()));
    ASSERT_EQ(back.kind(), h.kind());
    // An empty array has no rows to give its shape; others come back whole.
    if (ValueCount(h) > 0) {
      EXPECT_EQ(back.shape(), h.shape());
    }
    switch (h.kind()) {
      case Kind::Strings:
        EXPECT_TRUE(std::ranges::equal(back.strings(), h.strings()));
        break;
      case Kind::Integers:
        EXPECT_TRUE(std::ranges::equal(back.integers(), h.integers()));
        break;
      case Kind::Reals:
        if (ValueCount(h) > 0) {
          EXPECT_EQ(back.dims(), h.dims());
        }
        EXPECT_TRUE(std::ranges::equal(back.reals(), h.reals()));
        break;
    }
  }
}

// A dimension whose labels are all plain indices (digits, no sign, no
// leading zero, none past the largest array) has no element names and is as
// long as its largest; any other label names every element, in order of
// first appearance.
TEST(Writers, CsvLabelsThatAreNotPlainIndicesNameTheElements) {
  const struct {
    std::vector<std::string> labels;
    std::size_t size;
    bool named;
  } cases[] = {
      {{"1", "2", "3"}, 3, false},
      {{"3", "1"}, 3, false},
      {{"12", "7"}, 12, false},
      {{"01", "2"}, 2, true},
      {{"+1", "2"}, 2, true},
      {{"1", "2a"}, 2, true},
      {{"1", "-2"}, 2, true},
      {{"1", "2.0"}, 2, true},
      {{"1", "100000000000"}, 2, true},  // past the largest array
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels.back());
    std::string csv = "REG,value\r\n";
    for (std::size_t i = 0; i < c.labels.size(); ++i) csv += c.labels[i] + "," + std::to_string(i + 1) + ".5\r\n";
    const Header h = tool::HeaderFromCsv([&](const tool::CsvSink& feed) { feed(csv); }, "t.csv", "TEST", "");
    ASSERT_EQ(h.shape(), std::vector<std::size_t>{c.size});
    EXPECT_EQ(h.dims()[0].elements, c.named ? c.labels : std::vector<std::string>{});
    const std::vector<float> values(h.reals().begin(), h.reals().end());
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      const std::size_t at = c.named ? i : std::stoul(c.labels[i]) - 1;
      EXPECT_EQ(values[at], static_cast<float>(i + 1) + 0.5f) << c.labels[i];
    }
  }
}

// A value is taken when from_chars reads all of it (after one '+', not
// followed by a second sign: strtof refuses "+-5") as a finite float, and
// refused otherwise, whichever way the reader checks it.
TEST(Writers, CsvValuesAreTakenAsFromCharsReadsThem) {
  const char* texts[] = {"5",   "5.",   ".5",  "-.5", "-5.",  "+5",   "+-5",   "+-0.25e1", "+-0", "00012", "-0",    ".",
                         "-",   "+",    "..5", "1.2.3", "5-",  "1e5",  "1E-3",  "1e39",  "-1e39", "1e-50",
                         "inf", "-nan", "0x10", " 5",  "5 ",   "++5",  "9999999999999999999", "99999999999999999999",
                         "0.000000000000000001", "340282356779733661637539395458142568448"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string_view t = text;
    if (t.starts_with('+')) t.remove_prefix(1);
    float expected = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), expected);
    const bool taken = r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(expected) &&
                       !std::string_view(text).starts_with("+-");
    const std::string csv = std::string("REG,value\r\n1,") + text + "\r\n2,1\r\n";
    try {
      const Header h = tool::HeaderFromCsv([&](const tool::CsvSink& feed) { feed(csv); }, "t.csv", "TEST", "");
      EXPECT_TRUE(taken) << "taken";
      EXPECT_EQ(testutil::Bits(h.reals()[0]), testutil::Bits(expected));
    } catch (const tool::Failure& e) {
      EXPECT_FALSE(taken) << e.what();
      EXPECT_NE(std::string(e.what()).find("is not a number"), std::string::npos) << e.what();
    }
  }
}

// The reader fed a byte at a time, and split at every place, finds the
// records (and their lines) it finds in the whole text, and the same faults:
// fed whole, plain lines are split in place and the others gathered field by
// field, so the cases mix both.
TEST(Writers, CsvReaderInPiecesReadsAsWhole) {
  const struct {
    const char* text;
    const char* fault;  // empty: none
  } cases[] = {
      {"a,b\r\n1,\"x,\"\"y\"\"\r\nz\"\n\n2,\r\n", ""},
      {"a,b\rc\r", ""},
      {"\"\"\n,\n\"q\"\r\n", ""},
      {"h\r\n\r\n1,a\"b\r\n2,\"c\"\n3,x\ry\n4,,\n", ""},
      {"a\n\"open", "line 2: a quoted field is not closed"},
      {"a\n\"x\"y\n", "line 2: text after a closing quote"},
      {"a\n\"x\"\ry\n", "line 2: text after a closing quote"},
      {"a\nb\n\nc\n\"x\"y\n", "line 5: text after a closing quote"},
      {"a\n1,\"two\nlines\"\n2\n\"open", "line 5: a quoted field is not closed"},
      {"a,b\n,,\n1,2\r\r\n3\r\n\r\n4,\r", ""},
  };
  using Records = std::vector<std::pair<std::size_t, std::vector<std::string>>>;
  auto read = [](std::string_view text, std::size_t piece, std::string& fault) {
    Records records;
    fault.clear();
    try {
      tool::CsvReader r("s", [&](tool::CsvReader::Fields f, std::size_t line) {
        records.emplace_back(line, std::vector<std::string>(f.begin(), f.end()));
      });
      for (std::size_t i = 0; i < text.size(); i += piece) r.feed(text.substr(i, piece));
      r.finish();
    } catch (const tool::Failure& e) {
      fault = e.what();
    }
    return records;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    std::string whole_fault;
    const auto whole = read(text, text.size() + 1, whole_fault);
    EXPECT_EQ(whole_fault, *c.fault ? "s: " + std::string(c.fault) : "");
    for (std::size_t piece = 1; piece < text.size(); ++piece) {
      std::string fault;
      EXPECT_EQ(read(text, piece, fault), whole) << piece;
      EXPECT_EQ(fault, whole_fault) << piece;
    }
  }
  std::string fault;
  EXPECT_EQ(read("a,b\r\n1,\"x,\"\"y\"\"\r\nz\"\n\n2,\r\n", 1000, fault),
            (Records{{1, {"a", "b"}}, {2, {"1", "x,\"y\"\r\nz"}}, {5, {"2", ""}}}));
  EXPECT_EQ(read("a,b\rc\r", 1000, fault), (Records{{1, {"a", "b\rc"}}}));
  EXPECT_EQ(read("h\r\n\r\n1,a\"b\r\n2,\"c\"\n3,x\ry\n4,,\n", 1000, fault),
            (Records{{1, {"h"}}, {3, {"1", "a\"b"}}, {4, {"2", "c"}}, {5, {"3", "x\ry"}}, {6, {"4", "", ""}}}));
}

// An output of many blocks, to standard output and to a file, is the text
// made in memory.
TEST(Writers, OutputsOfManyBlocksAreWhole) {
  std::vector<float> values(3 * tool::TextOut::kBlock / 8);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 7.0f;
  const Header h = Header::reals("MANY", "", {values.size() / 4, 4}, values);
  const std::string whole = tool::HeaderCsv(h);
  ASSERT_GT(whole.size(), 3 * tool::TextOut::kBlock);
  std::ostringstream stdout_text;
  tool::TextOut to_stdout("-", stdout_text);
  tool::WriteHeaderCsv(h, to_stdout);
  to_stdout.commit();
  EXPECT_EQ(stdout_text.str(), whole);
  TempDir dir;
  tool::TextOut to_file(dir.file("many.csv"), stdout_text);
  tool::WriteHeaderCsv(h, to_file);
  EXPECT_FALSE(std::filesystem::exists(dir.file("many.csv")));  // not before commit
  to_file.commit();
  EXPECT_EQ(ReadText(dir.file("many.csv")), whole);
  // Without commit, nothing is left behind.
  {
    tool::TextOut dropped(dir.file("dropped.csv"), stdout_text);
    tool::WriteHeaderCsv(h, dropped);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace harcli
