// har aggregate, extract, stack and diff --cells/--summary/-o/--rtol-of end
// to end: the options read, the reports printed, the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// These tests run the har commands aggregate, extract, stack and diff on two small files and check
// the exit status, the printed text and the values read back from what was written. SetUp makes
// a.har and b.har anew for each test, so every expected number below follows from the values given
// there. The runs expect status 0 for success, 2 for a refused request and, from diff, 1 when the
// files differ. Within a test the runs build on one another: a file that one command writes is
// often the input of the next.
class Workbench : public HarCli {
 protected:
  const Dim reg{"REG", {"north", "south", "east"}};
  void SetUp() override {
    HarCli::SetUp();
    Make("a.har", {1, 2, 4}, {10, 20, 40});
    // Against a.har only V differs, at south (2 to 2.5) and east (4 to 0); W and RNAM are the
    // same. The 0 gives diff a cell with no percentage when b.har is taken as A.
    Make("b.har", {1, 2.5f, 0}, {10, 20, 40});
  }
  // V and W over REG, and the list of regions.
  void Make(const std::string& name, const std::vector<float>& v, const std::vector<float>& w) {
    WriteOptions o;
    o.durable = false;
    Writer wr(work.file(name), o);
    wr.add(Header::reals("V", "values", {3}, v, {reg}));
    wr.add(Header::reals("W", "weights", {3}, w, {reg}));
    const std::vector<std::string> names{"north", "south", "east"};
    wr.add(Header::strings("RNAM", "regions", names));
    wr.commit();
  }
  // The floats are copied out, so the result may outlive a File that is only a temporary in the
  // caller's expression.
  static std::vector<float> Values(const File& f, const char* name) {
    return {f[name].reals().begin(), f[name].reals().end()};
  }
};

TEST_F(Workbench, AggregatesThroughCsvAndHeaderMaps) {
  WriteText(work.file("map.csv"), "element,group\nnorth,N\nsouth,SE\neast,SE\n");
  RunResult r = Run({"aggregate", "a.har", "agg.har", "--map", "REG=map.csv", "--rename", "REG=AREA", "--average",
                     "V=W"});
  ASSERT_EQ(r.status, 0) << r.err;
  File f = File::read(work.file("agg.har"));
  EXPECT_EQ(f["V"].dims()[0], (Dim{"AREA", {"N", "SE"}}));
  // SE is the mean of south and east weighted by W: (2*20 + 4*40) / 60, about 3.33. A plain sum
  // would give 6.
  EXPECT_EQ(Values(f, "V"), (std::vector<float>{1, (2 * 20 + 4 * 40) / 60.0f}));
  // W is not named in --average, so its groups are sums: 20 + 40 = 60.
  EXPECT_EQ(Values(f, "W"), (std::vector<float>{10, 60}));
  // The same map on the command line.
  r = Run({"aggregate", "a.har", "agg3.har", "--group", "REG=N:north", "--group", "REG=SE:south,east", "--rename",
           "REG=AREA", "--average", "V=W"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Values(File::read(work.file("agg3.har")), "V"), Values(f, "V"));
  // The groups as a header of the map's file, following its own list of elements.
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("maps.har"), o);
    // Groups and elements pair by position: east to SE, north to N, south to SE. The order differs
    // from REG's own on purpose: matched against REG directly, the groups would give V as 5 and 2
    // instead of 6 and 1.
    const std::vector<std::string> groups{"SE", "N", "SE"}, order{"east", "north", "south"};
    w.add(Header::strings("MREG", "", groups));
    w.add(Header::strings("EREG", "", order));
    w.commit();
  }
  r = Run({"aggregate", "a.har", "agg2.har", "--map", "REG=maps.har:MREG", "--map-set", "REG=EREG"});
  ASSERT_EQ(r.status, 0) << r.err;
  f = File::read(work.file("agg2.har"));
  // The groups stand in the order the map first names them, SE before N, although north comes
  // first in REG.
  EXPECT_EQ(f["V"].dims()[0], (Dim{"REG", {"SE", "N"}}));
  EXPECT_EQ(Values(f, "V"), (std::vector<float>{6, 1}));
}

TEST_F(Workbench, RefusalsNameWhatIsWrongAndWriteNothing) {
  WriteText(work.file("short.csv"), "north,N\nsouth,N\n");
  WriteText(work.file("twice.csv"), "north,N\nsouth,N\nnorth,S\n");
  const struct {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"aggregate", "a.har", "out.har", "--map", "REG=short.csv"},
       "header \"V\": set \"REG\": element \"east\" not mapped to a group by short.csv"},
      {{"aggregate", "a.har", "out.har", "--map", "REG=twice.csv"},
       "twice.csv: map line 3: element \"north\" is named twice (also on line 1)"},
      {{"aggregate", "a.har", "out.har", "--map", "REG"}, "--map takes SET=MAP.csv"},
      {{"aggregate", "a.har", "out.har"}, "give a map"},
      {{"aggregate", "a.har", "out.har", "--group", "REG=N:north,south"}, "element \"east\" not mapped"},
      {{"aggregate", "a.har", "out.har", "--group", "REG=N:north,south", "--group", "REG=E:east,north"},
       "element \"north\" is named twice in --group"},
      {{"aggregate", "a.har", "out.har", "--group", "REG=north"}, "--group takes SET=GROUP:E1,E2,..."},
      {{"extract", "a.har", "out.har", "--where", "REG=west"}, "header \"V\": set \"REG\" has no element \"west\""},
      {{"stack", "out.har", "x=a.har", "y=nofile.har"}, "nofile.har"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.words;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    // All cases share the name out.har, so a file left by one would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(work.file("out.har"))) << c.words;
  }
}

TEST_F(Workbench, ExtractsAndStacks) {
  // The elements are asked for against the file's order, and the values must follow the request: 4
  // for east, then 1 for north.
  RunResult r = Run({"extract", "a.har", "part.har", "V", "--where", "REG=east,north"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File part = File::read(work.file("part.har"));
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(Values(part, "V"), (std::vector<float>{4, 1}));
  r = Run({"stack", "runs.har", "base=a.har", "cut=part.har", "--set", "RUN"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("header \"V\" is of another shape in run \"cut\""), std::string::npos) << r.err;
  // With --skip-missing the same mismatch is reported on standard output instead of refused, and
  // the run succeeds even though all three headers are left out.
  r = Run({"stack", "runs.har", "base=a.har", "cut=part.har", "policy=b.har", "--set", "RUN", "--skip-missing"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "left out V: of another shape in run \"cut\"\nleft out W: not in run \"cut\"\n"
            "left out RNAM: not in run \"cut\"\n");
  r = Run({"stack", "runs.har", "base=a.har", "policy=b.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File runs = File::read(work.file("runs.har"));
  EXPECT_EQ(runs["V"].dims()[1], (Dim{"SCEN", {"base", "policy"}}));
  // The run is the last dimension and varies slowest: the three values of base, then the three of
  // policy. Without --set it is named SCEN.
  EXPECT_EQ(Values(runs, "V"), (std::vector<float>{1, 2, 4, 1, 2.5f, 0}));
}

TEST_F(Workbench, DiffListsCellsSummarisesAndWritesChanges) {
  ASSERT_EQ(Run({"extract", "a.har", "part.har", "V", "--where", "REG=east"}).status, 0);
  RunResult r = Run({"diff", "a.har", "b.har", "--cells"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "V (south): 2 -> 2.5, B-A 0.5, change 25%\n"
            "V (east): 4 -> 0, B-A -4, change -100%\n");
  // A header that differs otherwise is named beside the cells.
  r = Run({"diff", "a.har", "part.har", "--cells"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "V: not compared cell by cell (of other shapes)\nW: not compared cell by cell (only in A)\n"
            "RNAM: not compared cell by cell (only in A)\n");
  // With the files swapped the percentages are of b.har's values: -0.5 of 2.5 is -20, and a change
  // from 0 has none, hence n/a.
  r = Run({"diff", "b.har", "a.har", "--cells", "-o", "cells.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadText(work.file("cells.csv")),
            "header,elements,A,B,B-A,percent\r\nV,south,2.5,2,-0.5,-20\r\nV,east,0,4,4,n/a\r\n");
  r = Run({"diff", "a.har", "b.har", "--summary"});
  EXPECT_EQ(r.status, 1);
  // The largest change is taken by size: the -100% at east is printed as 100% and outranks the 25%
  // at south.
  EXPECT_EQ(r.out,
            "V: 2 of 3 cells differ; largest difference 4 at (east); largest change 100% at (east)\n"
            "W: no cells differ (of 3)\nRNAM: not compared (strings)\n");
  r = Run({"diff", "a.har", "a.har", "--summary"});
  EXPECT_EQ(r.status, 0);
  // Within rtol 0.2 of |B| south (0.5 <= 0.5) is the same; of the smaller, not.
  r = Run({"diff", "a.har", "b.har", "--cells", "--rtol", "0.2"});
  EXPECT_EQ(r.out, "V (east): 4 -> 0, B-A -4, change -100%\n");
  // The smaller of 2 and 2.5 allows only 0.2 * 2 = 0.4, less than the difference of 0.5, so south
  // is listed again, and first.
  r = Run({"diff", "a.har", "b.har", "--cells", "--rtol", "0.2", "--rtol-of", "min"});
  EXPECT_EQ(r.out.find("V (south)"), 0u) << r.out;
  r = Run({"diff", "a.har", "b.har", "-o", "changes.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "left out of changes.har: RNAM: strings\n");
  const File c = File::read(work.file("changes.har"));
  // Each cell holds B-A, with 0 where the files agree.
  EXPECT_EQ(Values(c, "V"), (std::vector<float>{0, 0.5f, -4}));
  EXPECT_EQ(c["V"].dims()[0], reg);
  // The ending of the output name matters: .har takes the changes as headers, while .csv is
  // refused without --cells, with status 2 although the files differ.
  r = Run({"diff", "a.har", "b.har", "-o", "x.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("needs --cells"), std::string::npos);
}

}  // namespace
}  // namespace harcli
