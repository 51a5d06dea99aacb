// har show: one array as a table, exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// Each case runs show on trade.har or on the fixture's small.har and compares the whole output, so
// spacing, alignment and number format all count.
TEST_F(HarCli, ShowIsExact) {
  BuildTrade(work.file("trade.har"));
  // Shared by two cases that ask for the same view, one by names and one mostly by numbers; the
  // second also gives the header name in lower case.
  const std::string by_year =
      "TRDE: rows COM, columns REG; YEAR = y2\n"
      "COM       north  south\n"
      "food        0.2      2\n"
      "fuel        0.5      3\n"
      "services      1    0.5\n";
  const struct {
    std::vector<std::string> args;
    // Passed as COLUMNS, which sets the width here because Run sends standard output to a file. At
    // 20, REG with food and fuel takes 17 characters; services would bring it to 27, so it moves
    // to a second block.
    const char* columns;
    // Sums can be checked against BuildTrade: north/services is 1000000 + 1 = 1000001, south/fuel
    // is -3 + 3 = 0 and south/services is 0.25 + 0.5 = 0.75.
    std::string out;
  } cases[] = {
      // The first two dimensions, the third summed.
      {{"trade.har", "TRDE"}, "80",
       "TRDE: rows REG, columns COM; YEAR summed\n"
       "REG    food  fuel  services\n"
       "north   0.3     3   1000001\n"
       "south     3     0      0.75\n"},
      // Columns that do not fit go into a block below.
      {{"trade.har", "TRDE"}, "20",
       "TRDE: rows REG, columns COM; YEAR summed\n"
       "REG    food  fuel\n"
       "north   0.3     3\n"
       "south     3     0\n"
       "\n"
       "REG    services\n"
       "north   1000001\n"
       "south      0.75\n"},
      // Dimensions and elements by name and by number.
      {{"trade.har", "TRDE", "--rows", "COM", "--cols", "1", "--where", "YEAR=y2"}, "80", by_year},
      {{"trade.har", "trde", "--rows", "2", "--cols", "REG", "--where", "3=2"}, "80", by_year},
      // Columns default to the first dimension left.
      {{"trade.har", "TRDE", "--sum", "3", "--rows", "2"}, "80",
       "TRDE: rows COM, columns REG; YEAR summed\n"
       "COM         north  south\n"
       "food          0.3      3\n"
       "fuel            3      0\n"
       "services  1000001   0.75\n"},
      // One dimension left: a single column.
      {{"trade.har", "TRDE", "--where", "REG=south", "--where", "COM=fuel"}, "80",
       "TRDE: rows YEAR; REG = south, COM = fuel\n"
       "YEAR  value\n"
       "y1       -3\n"
       "y2        3\n"},
      {{"trade.har", "TRDE", "--csv"}, "80", "REG,food,fuel,services\r\nnorth,0.3,3,1000001\r\nsouth,3,0,0.75\r\n"},
      {{"small.har", "PRIC", "--csv"}, "80",
       "GOODS,1,2,3\r\nfood,0.1,1e-45,0\r\n\"a,\"\"b\",-2.5,3.4028235e+38,100\r\n"},
      {{"small.har", "SCAL"}, "80", "SCAL\nvalue\n  7.5\n"},
      {{"small.har", "CNTS"}, "80",
       "CNTS: rows dim1, columns dim2\n"
       "dim1   1    2\n"
       "1     10   30\n"
       "2     20  -40\n"},
      {{"small.har", "CNTS", "--rows", "2", "--csv"}, "80", "dim2,1,2\r\n1,10,20\r\n2,30,-40\r\n"},
      {{"small.har", "NAMS"}, "80", "north\nsay \"hi\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    // The joined command line labels a failure, since the cases share the same assertions.
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = Run(args, {{"COLUMNS", c.columns}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Strings reach the terminal with control characters escaped and Latin-1
// as UTF-8; their CSV keeps them as they are.
TEST_F(HarCli, ShowEscapesControlCharacters) {
  {
    Writer w(work.file("ctl.har"));
    // Covers an escape sequence, a bell and a tab, and two bytes above 0x7F: 0xE9 is a printable
    // Latin-1 letter, 0x9B a control character.
    const std::vector<std::string> strings{"red \x1b[31m", "bell\x07 tab\t", "caf\xE9 \x9B", "plain"};
    w.add(Header::strings("CTLS", "", strings));
    w.commit();
  }
  RunResult r = Run({"show", "ctl.har", "CTLS"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The tab is escaped too, so only line ends remain as control characters. 0xE9 becomes the UTF-8
  // pair C3 A9, whereas 0x9B is shown as the four characters \x9b.
  EXPECT_EQ(r.out, "red \\x1b[31m\nbell\\x07 tab\\x09\ncaf\xC3\xA9 \\x9b\nplain\n");
  r = Run({"show", "ctl.har", "CTLS", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // In CSV nothing is escaped: 0x9B is converted like any other Latin-1 character, to C2 9B.
  EXPECT_EQ(r.out, "index,string\r\n1,red \x1b[31m\r\n2,bell\x07 tab\t\r\n3,caf\xC3\xA9 \xC2\x9B\r\n4,plain\r\n");
}

// Element names typed in UTF-8 pick the file's Latin-1 elements; one the
// file lacks is named in UTF-8 in the refusal.
TEST_F(HarCli, ShowTakesElementNamesInUtf8) {
  {
    Writer w(work.file("lat.har"));
    // REG varies fastest, so its second element, 0xFF, holds 2 under a and 4 under b.
    w.add(Header::reals("LATN", "", {2, 2}, std::vector<float>{1, 2, 3, 4}, {{"REG", {"l\xF6", "\xFF"}}, {"C", {"a", "b"}}}));
    w.commit();
  }
  // C3 BF is the UTF-8 form of U+00FF, the character that the file stores as the single byte 0xFF.
  RunResult r = Run({"show", "lat.har", "LATN", "--where", "REG=\xC3\xBF", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "C,value\r\na,2\r\nb,4\r\n");
  r = Run({"show", "lat.har", "LATN", "--where", "REG=n\xC3\xA9"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no element \"n\xC3\xA9\" in REG"), std::string::npos) << r.err;
}

// Every refusal must give status 2, leave standard output empty and put the reason on standard
// error.
TEST_F(HarCli, ShowRefusesBadUse) {
  BuildTrade(work.file("trade.har"));
  // REG is dimension 1, so the cases that mix REG with 1 check that a clash is noticed when one
  // dimension is given once by name and once by number.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"NONE"}, "no header \"NONE\""},
      {{"TRDE", "--where", "YEAR=y3"}, "no element \"y3\" in YEAR"},
      {{"TRDE", "--where", "YEAR"}, "--where takes DIM=ELEMENT"},
      {{"TRDE", "--rows", "FOO"}, "no dimension \"FOO\""},
      {{"TRDE", "--rows", "4"}, "out of range 1..3"},
      {{"TRDE", "--rows", "REG", "--cols", "1"}, "--rows and --cols name the same dimension"},
      {{"TRDE", "--where", "REG=north", "--sum", "1"}, "fixed or summed twice"},
      {{"TRDE", "--sum", "YEAR", "--cols", "YEAR"}, "fixed or summed already"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"show", "trade.har"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The options of arrays on strings and integers.
  EXPECT_EQ(Run({"show", "small.har", "NAMS", "--rows", "1"}).status, 2);
  // Integer matrices do accept --rows, as ShowIsExact checks with this same header; it is --sum
  // that is refused.
  EXPECT_EQ(Run({"show", "small.har", "CNTS", "--sum", "1"}).status, 2);
}

TEST_F(HarCli, ShowFollowsTheTerminalWidth) {
  BuildTrade(work.file("trade.har"));
  int status = -1;
  // Both outputs are on a terminal 20 columns wide while RunOnTerminal sets COLUMNS to 200. The
  // two blocks, the same as in the 20-column case of ShowIsExact, show that the terminal's width
  // wins; at 200 the table would fit in one.
  EXPECT_EQ(RunOnTerminal(work.path(), {"show", "trade.har", "TRDE"}, status, true, 20),
            "TRDE: rows REG, columns COM; YEAR summed\n"
            "REG    food  fuel\n"
            "north   0.3     3\n"
            "south     3     0\n"
            "\n"
            "REG    services\n"
            "north   1000001\n"
            "south      0.75\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace harcli
