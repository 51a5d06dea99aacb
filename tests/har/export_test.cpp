// har export: CSV, JSON and xlsx outputs, exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// History headers are shown and exported as any "1C" header, by name.
TEST_F(HarCli, HistoryHeadersShowAndExport) {
  const std::string example = HAR_TEST_DATA_DIR "/example-fujitsu.har";
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"show", example, "XXHS"}, "fixture for the test driver\nvariant default\n"},
      {{"show", example, "xxcr"}, "refhar fixture generator\nHARFILE not known\n"},
      {{"export", example, "XXHS", "-o", "-"},
       "index,string\r\n1,fixture for the test driver\r\n2,variant default\r\n"},
      {{"export", example, "XXCD", "-o", "-"}, "index,string\r\n1,at 01/02/2024 10:11:12\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  const RunResult json = Run({"export", example, "XXCR", "XXHS", "-o", "history.json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(ReadText(work.file("history.json")));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["name"], "XXHS");
  EXPECT_EQ(j[1]["values"], (std::vector<std::string>{"fixture for the test driver", "variant default"}));
}

// Exports small files with har export and compares the results with exact expectations: CSV as
// text, JSON after parsing, and workbook cells as openpyxl reads them. The CSV texts stand once in
// a table and are checked on three ways out: standard output, a named file and a directory.
// Exported files land in work, while the scripts and intermediate files of the tests themselves
// are kept apart in aux. Refused exports must leave nothing behind.
TEST_F(HarCli, ExportCsvIsExact) {
  // The first dimension runs fastest, so both GOODS come for column 1 before column 2. A dimension
  // with element names is headed by its set and shows those names; one without is dim2 and counts
  // from 1. The element a,"b holds a comma and a quote, so it is written in quotes with its own
  // quote doubled.
  const struct {
    const char* name;
    const char* csv;
  } cases[] = {
      {"PRIC",
       "GOODS,dim2,value\r\nfood,1,0.1\r\n\"a,\"\"b\",1,-2.5\r\nfood,2,1e-45\r\n\"a,\"\"b\",2,3.4028235e+38\r\n"
       "food,3,0\r\n\"a,\"\"b\",3,100\r\n"},
      {"CNTS", "row,col,value\r\n1,1,10\r\n2,1,20\r\n1,2,30\r\n2,2,-40\r\n"},
      {"NAMS", "index,string\r\n1,north\r\n2,\"say \"\"hi\"\"\"\r\n"},
      {"SCAL", "value\r\n7.5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult to_stdout = Run({"export", "small.har", c.name, "-o", "-"});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, c.csv);
    const RunResult to_file = Run({"export", "small.har", c.name, "-o", std::string(c.name) + ".csv"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(ReadText(work.file(std::string(c.name) + ".csv")), c.csv);
  }
  // A directory gets one NAME.csv per header, the same texts.
  const RunResult dir = Run({"export", "small.har", "-o", "all"});
  ASSERT_EQ(dir.status, 0) << dir.err;
  for (const auto& c : cases) EXPECT_EQ(ReadText(work.file("all/" + std::string(c.name) + ".csv")), c.csv);
  // The loop has found the four expected files; the count shows that there is no fifth entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.file("all")), {}), 4);
}

// Excel's habits: a byte-order mark first with --excel; semicolons between
// fields (quoting a field that holds one, not one with a comma) and a
// decimal comma; read back by import as the same header.
TEST_F(HarCli, ExportCsvInExcelsHabits) {
  const std::string pric = "GOODS;dim2;value\r\nfood;1;0,1\r\n\"a,\"\"b\";1;-2,5\r\nfood;2;1e-45\r\n"
                           "\"a,\"\"b\";2;3,4028235e+38\r\nfood;3;0\r\n\"a,\"\"b\";3;100\r\n";
  RunResult r = Run({"export", "small.har", "PRIC", "-o", "-", "--excel", "--delimiter", ";", "--decimal", ","});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xEF\xBB\xBF" + pric);
  r = Run({"export", "small.har", "CNTS", "-o", "-", "--excel"});
  EXPECT_EQ(r.out, "\xEF\xBB\xBFrow,col,value\r\n1,1,10\r\n2,1,20\r\n1,2,30\r\n2,2,-40\r\n");
  r = Run({"export", "small.har", "-o", "excel/", "--excel", "--delimiter", ";", "--decimal", ","});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(work.file("excel/PRIC.csv")), "\xEF\xBB\xBF" + pric);
  EXPECT_EQ(ReadText(work.file("excel/NAMS.csv")), "\xEF\xBB\xBFindex;string\r\n1;north\r\n2;\"say \"\"hi\"\"\"\r\n");
  std::vector<std::string> args{"import", "back.har", "--decimal", ","};
  for (const char* name : {"PRIC", "CNTS", "NAMS", "SCAL"}) args.push_back("excel/" + std::string(name) + ".csv");
  r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The same values, labels and storage: only the descriptions, which a CSV
  // does not hold, differ.
  r = Run({"diff", "small.har", "back.har"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::istringstream lines(r.out);
  int described = 0;
  for (std::string line; std::getline(lines, line); ++described) EXPECT_NE(line.find(": description \""), std::string::npos) << line;
  EXPECT_EQ(described, 4) << r.out;
  // A comma cannot be both; the other formats have no such habits.
  r = Run({"export", "small.har", "PRIC", "-o", "x.csv", "--decimal", ","});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--decimal , needs --delimiter ';'"), std::string::npos) << r.err;
  r = Run({"export", "small.har", "-o", "x.json", "--excel"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("shape CSV output, not JSON"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work.file("x.csv")));
  EXPECT_FALSE(std::filesystem::exists(work.file("x.json")));
}

// A file holding two headers of one name (two files end to end): a
// directory of NAME.csv files cannot hold both, and nothing is written.
TEST_F(HarCli, ExportToADirectoryRefusesTwoHeadersOfOneName) {
  testutil::Bytes both;
  // Each pass writes one.har anew and appends its bytes, so both ends up as two complete files,
  // DUPL holding 1 and then DUPL holding 2.
  for (const float v : {1.0f, 2.0f}) {
    const std::vector<float> one{v};
    Writer w(aux.file("one.har"));
    w.add(Header::reals("DUPL", "", {1}, one));
    w.commit();
    const testutil::Bytes bytes = testutil::ReadFileBytes(aux.file("one.har"));
    both.insert(both.end(), bytes.begin(), bytes.end());
  }
  testutil::WriteFileBytes(work.file("two.har"), both);
  const RunResult r = Run({"export", "two.har", "-o", "out/"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("two headers are called \"DUPL\""), std::string::npos) << r.err;
  // The directory itself must not be created either, so the clash has to be found before any
  // output is made.
  EXPECT_FALSE(std::filesystem::exists(work.file("out")));
}

TEST_F(HarCli, ExportJsonHoldsLabelsAndShortestValues) {
  const RunResult r = Run({"export", "small.har", "PRIC", "NAMS", "-o", "out.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadText(work.file("out.json"));
  // Looked for in the raw text, since the digits as written are lost once the JSON is parsed; the
  // comma rules out further digits after 0.1.
  EXPECT_NE(text.find("0.1,"), std::string::npos) << text;  // not 0.10000000149011612
  const nlohmann::json j = nlohmann::json::parse(text);
  // small.har holds four headers, and only the two named on the command line are exported.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["name"], "PRIC");
  EXPECT_EQ(j[0]["elements"][0], nlohmann::json({"food", "a,\"b"}));
  // The values are one flat list with the first dimension fastest: index 3 is 1 + 1*2, the second
  // element in column 2.
  EXPECT_EQ(j[0]["values"][3].get<float>(), 3.4028235e38f);
  EXPECT_EQ(j[1]["values"], nlohmann::json({"north", "say \"hi\""}));
}

// The workbook read back with openpyxl: the sheet names and every cell.
TEST_F(HarCli, ExportXlsxHasASheetPerHeader) {
  BuildTrade(work.file("trade.har"));
  // The two files share no header name, so the merge needs no renames and gives one workbook with
  // real, integer, string, single-value and three-dimensional headers.
  RunResult r = Run({"edit", "small.har", "both.har", "--merge", "trade.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"export", "both.har", "-o", "both.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(aux.file("read.py"),
            "import json, sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "print(json.dumps({'sheets': wb.sheetnames, 'cells': {ws.title: [list(row) for row in "
            "ws.iter_rows(values_only=True)] for ws in wb.worksheets}}))\n");
  const std::string json_path = aux.file("cells.json");
  const std::string command = "/usr/bin/python3 " + aux.file("read.py") + " " + work.file("both.xlsx") + " > " + json_path;
  ASSERT_EQ(std::system(command.c_str()), 0) << "reading the workbook needs /usr/bin/python3 with openpyxl";
  const nlohmann::json j = nlohmann::json::parse(ReadText(json_path));
  EXPECT_EQ(j["sheets"], nlohmann::json({"PRIC", "CNTS", "NAMS", "SCAL", "TRDE"}));
  // Each sheet starts with the header's name and description and a blank row. Rows are read at the
  // full width of the sheet, so shorter ones end in nulls. The three-dimensional TRDE becomes one
  // table per YEAR, with a blank row between them.
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "PRIC": [["PRIC", "Prices", null, null], [null, null, null, null],
             ["GOODS", "1", "2", "3"], ["food", 0.1, 1e-45, 0], ["a,\"b", -2.5, 3.4028235e38, 100]],
    "CNTS": [["CNTS", "Counts", null], [null, null, null], ["dim1", "1", "2"], ["1", 10, 30], ["2", 20, -40]],
    "NAMS": [["NAMS", "Names"], [null, null], ["index", "string"], [1, "north"], [2, "say \"hi\""]],
    "SCAL": [["SCAL", "One value"], [null, null], [null, "value"], [null, 7.5]],
    "TRDE": [["TRDE", "Trade", null, null], [null, null, null, null],
             ["YEAR = y1", null, null, null], ["REG", "food", "fuel", "services"],
             ["north", 0.1, 2.5, 1000000], ["south", 1, -3, 0.25], [null, null, null, null],
             ["YEAR = y2", null, null, null], ["REG", "food", "fuel", "services"],
             ["north", 0.2, 0.5, 1], ["south", 2, 3, 0.5]]
  })");
  // Numbers are compared as doubles, so a cell must hold 0.1 itself and not the float nearest to
  // it widened to a double.
  for (const auto& [sheet, cells] : expected.items()) EXPECT_EQ(j["cells"][sheet], cells) << sheet;
  // A header that is not there leaves no workbook.
  r = Run({"export", "both.har", "NONE", "-o", "none.xlsx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(work.file("none.xlsx")));
}

// A sheet of many blocks of compressed XML (each 1 MiB of the sheet's text,
// compressed side by side): the zip's CRCs check out, and the cells at the
// blocks' seams are where they belong. Texts are escaped for XML.
TEST_F(HarCli, ExportXlsxOfManyBlocks) {
  const std::size_t nr = 400, nc = 300, nb = 2;
  std::vector<float> values(nr * nc * nb);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f;
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("big.har"), o);
    w.add(Header::reals("BIGA", "a&b <c>", {nr, nc, nb}, values));
    w.commit();
  }
  const RunResult r = Run({"export", "big.har", "-o", "big.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(aux.file("read.py"),
            "import json, sys, zipfile, openpyxl\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "sheet = z.getinfo('xl/worksheets/sheet1.xml')\n"
            "rows = list(openpyxl.load_workbook(sys.argv[1]).worksheets[0].iter_rows(values_only=True))\n"
            "print(json.dumps({'bad': z.testzip(), 'xml': sheet.file_size, 'rows': len(rows), 'head': rows[0][:2],\n"
            "                  'cells': [rows[i][j] for i, j in json.loads(sys.argv[2])]}))\n");
  // (row, column) of the sheet: block k of the third dimension starts with
  // its title at row 2 + k * (nr + 3), its column labels below it.
  const std::string at = "[[4, 1], [5, 1], [403, 300], [405, 0], [406, 0], [407, 1], [806, 300]]";
  const std::string command = "/usr/bin/python3 " + aux.file("read.py") + " " + work.file("big.xlsx") + " '" + at +
                              "' > " + aux.file("cells.json");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const nlohmann::json j = nlohmann::json::parse(ReadText(aux.file("cells.json")));
  EXPECT_TRUE(j["bad"].is_null()) << j["bad"];
  EXPECT_GT(j["xml"].get<std::uint64_t>(), 4u << 20);
  EXPECT_EQ(j["rows"], 2 + nb * (nr + 3) - 1);
  EXPECT_EQ(j["head"], nlohmann::json({"BIGA", "a&b <c>"}));
  const float last = static_cast<float>(nr * nc - 1) * 0.25f, second = static_cast<float>(nr * nc) * 0.25f;
  EXPECT_EQ(j["cells"], nlohmann::json({0, 0.25, last, "dim3 = 2", "dim1", second, values.back()}));
}

// A header wider than a sheet is refused before any of it is written: the
// workbook already there stays as it was.
TEST_F(HarCli, ExportXlsxRefusesAHeaderWiderThanASheet) {
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("wide.har"), o);
    w.add(Header::reals("WIDE", "Wide", {1, 16384}, std::vector<float>(16384, 1.5f)));
    w.commit();
  }
  WriteText(work.file("wide.xlsx"), "old");
  const RunResult r = Run({"export", "wide.har", "-o", "wide.xlsx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("header \"WIDE\" needs 5 rows and 16385 columns; a sheet holds at most 1048576 and 16384"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadText(work.file("wide.xlsx")), "old");
}

}  // namespace
}  // namespace harcli
