// har import: CSV files into a file, exactly and all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// Elements and strings with every byte 0x20 to 0xFF (Latin-1 in the file):
// exported to CSV they are UTF-8, and imported back they are the same bytes;
// JSON and the workbook hold the same characters. (Set names and
// descriptions hold printable ASCII only.)
TEST_F(HarCli, Latin1TextsRoundTrip) {
  auto piece = [](unsigned first, std::size_t n) {
    std::string s;
    for (unsigned c = first; c <= 0xFF && s.size() < n; ++c) s += static_cast<char>(c);
    return s;
  };
  std::vector<std::string> elements, strings;
  for (unsigned c = 0x20; c <= 0xFF; c += 12) elements.push_back(piece(c, 12));
  for (unsigned c = 0x20; c <= 0xFF; c += 50) strings.push_back(piece(c, 50));
  std::vector<float> values(elements.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) + 0.5f;
  const std::string set = "SET_1", description = piece(0x21, 70);
  {
    Writer w(work.file("latin.har"));
    w.add(Header::reals("LATN", "", {elements.size()}, values, {{set, elements}}));
    w.add(Header::strings("STRS", "", strings));
    w.commit();
  }
  RunResult r = Run({"export", "latin.har", "-o", "csv/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadText(work.file("csv/LATN.csv")).find(latin1_to_utf8(set) + ",value\r\n"), std::string::npos);
  r = Run({"import", "back.har", "csv/LATN.csv", "--description", latin1_to_utf8(description)});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"import", "back.har", "csv/STRS.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File back = File::read(work.file("back.har"));
  EXPECT_EQ(back["LATN"].dims(), (std::vector<Dim>{{set, elements}}));
  EXPECT_EQ(back["LATN"].description(), description);
  EXPECT_TRUE(std::ranges::equal(back["STRS"].strings(), strings));
  // A text that is no Latin-1 character is refused, naming the file.
  WriteText(work.file("EURO.csv"), "index,string\n1,\xE2\x82\xAC\n");
  r = Run({"import", "back.har", "EURO.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("EURO.csv"), std::string::npos) << r.err;

  r = Run({"export", "latin.har", "-o", "latin.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(ReadText(work.file("latin.json")));
  EXPECT_EQ(utf8_to_latin1(j[0]["sets"][0].get<std::string>()), set);
  for (std::size_t i = 0; i < strings.size(); ++i)
    EXPECT_EQ(utf8_to_latin1(j[1]["values"][i].get<std::string>()), strings[i]);

  r = Run({"export", "latin.har", "-o", "latin.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(aux.file("read.py"),
            "import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "sys.stdout.buffer.write('\\n'.join(str(c.value) for c in wb['STRS']['B'][3:]).encode('latin-1'))\n");
  const std::string command =
      "/usr/bin/python3 " + aux.file("read.py") + " " + work.file("latin.xlsx") + " > " + aux.file("strings.txt");
  ASSERT_EQ(std::system(command.c_str()), 0) << "reading the workbook needs /usr/bin/python3 with openpyxl";
  std::string joined;
  for (const std::string& s : strings) joined += (joined.empty() ? "" : "\n") + s;
  EXPECT_EQ(ReadText(aux.file("strings.txt")), joined);
}

// Every header of every fixture, exported to a directory and imported back:
// the same types, values and labels (diff finds nothing and the interface
// sees equal labels).
TEST_F(HarCli, ExportThenImportIsExact) {
  for (const char* fixture : {"example-lahey.har", "fortran-written.har", "layouts-lahey.har", "small.har"}) {
    SCOPED_TRACE(fixture);
    const std::string in = std::string(fixture) == "small.har" ? work.file(fixture)
                                                               : std::string(HAR_TEST_DATA_DIR "/") + fixture;
    const std::string dir = work.file(std::string("csv-") + fixture + "/");
    RunResult r = Run({"export", in, "-o", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args{"import", "back.har"};
    const File original = File::read(in);
    // Names starting "XX" are the library's own: it builds no header so named.
    std::size_t imported = 0;
    for (const Header& h : original)
      if (!h.name().starts_with("XX")) args.push_back(dir + h.name() + ".csv"), ++imported;
    std::filesystem::remove(work.file("back.har"));
    r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"diff", in, "back.har"});
    std::string expected;
    for (const Header& h : original)
      if (h.name().starts_with("XX")) expected += "only in " + in + ": " + h.name() + "\n";
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
    const File back = File::read(work.file("back.har"));
    ASSERT_EQ(back.size(), imported);
    for (const Header& h : original) {
      if (h.name().starts_with("XX")) continue;
      const Header& b = back[h.name()];
      EXPECT_EQ(b.type(), h.type()) << h.name();
      EXPECT_EQ(b.shape(), h.shape()) << h.name();
      EXPECT_EQ(b.dims(), h.dims()) << h.name();
    }
  }
}

TEST_F(HarCli, ImportAddsAndReplacesKeepingTheRest) {
  WriteText(work.file("PRIC.csv"), "GOODS,value\nfood,1.5\nfuel,2\n");
  WriteText(work.file("new.csv"), "REG,value\r\nnorth,3\r\n");
  RunResult r = Run({"import", "small.har", "PRIC.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"import", "small.har", "new.csv", "--name", "NEWH", "--description", "Added"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File f = File::read(work.file("small.har"));
  std::vector<std::string> names;
  for (const Header& h : f) names.push_back(h.name());
  EXPECT_EQ(names, (std::vector<std::string>{"PRIC", "CNTS", "NAMS", "SCAL", "NEWH"}));
  EXPECT_EQ(f["PRIC"].dims(), (std::vector<Dim>{{"GOODS", {"food", "fuel"}}}));
  EXPECT_EQ(f["PRIC"].at({"fuel"}), 2.0f);
  EXPECT_EQ(f["NEWH"].description(), "Added");
  EXPECT_EQ(f["NAMS"].strings()[1], "say \"hi\"");
  // Missing combinations are zeros; elements in order of first appearance.
  WriteText(work.file("GAPS.csv"), "A,B,value\nx,q,1\ny,p,2\n");
  r = Run({"import", "small.har", "GAPS.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File g = File::read(work.file("small.har"));
  EXPECT_EQ(g["GAPS"].dims(), (std::vector<Dim>{{"A", {"x", "y"}}, {"B", {"q", "p"}}}));
  EXPECT_EQ(std::vector<float>(g["GAPS"].reals().begin(), g["GAPS"].reals().end()),
            (std::vector<float>{1, 0, 0, 2}));
}

// The values go from the CSV straight into the header's array: the file is
// byte for byte the one written from the same values given to Header::reals
// (labels, gaps as zeros, numbered dimensions, a mostly zero array, a single
// value), in sparse storage as asked.
TEST_F(HarCli, ImportWritesWhatTheBuilderWrites) {
  std::string many = "dim1,dim2,value\n";
  std::vector<float> manyValues(40 * 50, 0.0f);
  for (std::size_t j = 0; j < 50; ++j)
    for (std::size_t i = 0; i < 40; ++i)
      if ((i * 7 + j) % 13 == 0) {
        const float v = static_cast<float>(i) - static_cast<float>(j) / 8.0f;
        many += std::to_string(i + 1) + "," + std::to_string(j + 1) + "," + std::to_string(v) + "\n";
        manyValues[i + 40 * j] = v;
      }
  WriteText(work.file("GAPS.csv"), "A,B,value\nx,q,1.5\ny,p,-2\nz,q,0.1\n");
  WriteText(work.file("MANY.csv"), many);
  WriteText(work.file("ONE.csv"), "dim1,value\n1,3.25\n");
  const RunResult r = Run({"import", "imp.har", "GAPS.csv", "MANY.csv", "ONE.csv", "--framing", "old",
                           "--storage", "sparse"},
                          {{"SOURCE_DATE_EPOCH", "86400"}});
  ASSERT_EQ(r.status, 0) << r.err;

  File f;
  f.add(Header::reals("GAPS", "", {3, 2}, std::vector<float>{1.5f, 0, 0.1f, 0, -2, 0},
                      {{"A", {"x", "y", "z"}}, {"B", {"q", "p"}}}));
  f.add(Header::reals("MANY", "", {40, 50}, manyValues));
  f.add(Header::reals("ONE", "", {1}, std::vector<float>{3.25f}));
  WriteOptions o;
  o.program = "har import";
  o.framing = Framing::old_lahey;
  o.storage = Storage::sparse;
  setenv("SOURCE_DATE_EPOCH", "86400", 1);
  f.write(work.file("built.har"), o);
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(File::read(work.file("imp.har"))["MANY"].storage(), "SPSE");
  EXPECT_EQ(ReadText(work.file("imp.har")), ReadText(work.file("built.har")));
}

// Bad input: status 2, a message naming the trouble, the target untouched.
TEST_F(HarCli, BadInputLeavesTheTargetAlone) {
  const struct {
    const char* csv;
    const char* message;
  } cases[] = {
      {"A,value\nx,1\ny\n", "row 3: 1 fields where the first row has 2 (a missing value)"},
      {"A,value\nx,1\ny,\n", "row 3: the value is missing"},
      {"A,value\nx,1\nx,2\n", "row 3: the same combination appears on an earlier row"},
      {"A,value\nx,1\ny,abc\n", "row 3: \"abc\" is not a number"},
      {"A,value\nx,1\ny,1e99\n", "row 3: \"1e99\" is not a number"},
      {"A,value\nx,1\ny,nan\n", "row 3: \"nan\" is not a number"},
      // One sign at most, as strtof and from_chars read numbers.
      {"A,value\nx,1\ny,+-5\n", "row 3: \"+-5\" is not a number"},
      {"A,value\nx,+-0.25e1\n", "row 2: \"+-0.25e1\" is not a number"},
      {"row,col,value\n1,1,+-7\n", "row 2: \"+-7\" is not a whole number of 32 bits"},
      // A decimal comma only when asked for.
      {"A,value\nx,1,5\n", "row 2: 3 fields where the first row has 2"},
      {"A;value\nx;1,5\n", "\"1,5\" is not a number (one with a decimal comma needs --decimal ,)"},
      // Indexes above 2^64 are no index (read digit by digit they would
      // wrap around to 1 and 0, and be taken).
      {"dim1,value\n18446744073709551617,2\n", "Element name \"18446744073709551617\" longer than 12 characters"},
      {"dim1,value\n18446744073709551616,2\n", "Element name \"18446744073709551616\" longer than 12 characters"},
      {"index,string\n18446744073709551617,a\n", "index \"18446744073709551617\" is not one of 1 to 1"},
      {"row,col,value\n18446744073709551617,1,5\n", "row and col must be whole numbers from 1"},
      {"row,col,value\n1,18446744073709551617,5\n", "row and col must be whole numbers from 1"},
      {"A,value\n\"x,1\n", "line 2: a quoted field is not closed"},
      {"A,B\nx,1\n", "the last column must be \"value\""},
      {"row,col,value\n1,1,5\n1,1,6\n", "row 3: row 1, col 1 repeated"},
      {"row,col,value\n1,1,5000000000\n", "is not a whole number of 32 bits"},
      {"row,col,value\n100000,100000,1\n", "too large"},
      {"index,string\n1,a\n3,b\n", "row 3: index \"3\" is not one of 1 to 2"},
      {"", "empty"},
      {"a,b,c,d,e,f,g,h,value\n", "8 dimensions; at most 7"},
      // Texts the file cannot hold as they are: refused, never cut or blanked.
      // The library's refusal quotes the set name: its Latin-1 printed as UTF-8.
      {"S\xC3\xA9T,value\nx,1\n", "set name \"S\xC3\xA9T\" of dimension 1 holds the character 0xE9, which a set name cannot hold"},
      {"A,value\n\xE2\x82\xAC,1\n", "BAD.csv"},  // no Latin-1 character
      {"A,value\nabcdefghijklm,1\n", "abcdefghijklm"},
  };
  const std::string before = ReadText(work.file("small.har"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    WriteText(work.file("BAD.csv"), c.csv);
    const RunResult r = Run({"import", "small.har", "BAD.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(work.file("small.har")), before);
  }
  // An unknown header to export, and a header name the library refuses.
  RunResult r = Run({"export", "small.har", "NONE", "-o", "none.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no header \"NONE\""), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work.file("none.csv")));
  WriteText(work.file("ok.csv"), "A,value\nx,1\n");
  r = Run({"import", "small.har", "ok.csv", "--name", "a/b!"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(ReadText(work.file("small.har")), before);
  r = Run({"import", "small.har", "ok.csv", "--description", std::string(71, 'd')});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("description of 71 characters: max is 70"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(work.file("small.har")), before);
  // No temporary is left behind.
  for (const auto& e : std::filesystem::directory_iterator(work.path()))
    EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();
}

}  // namespace
}  // namespace harcli
