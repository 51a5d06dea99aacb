// End-to-end runs of the real `har` program in a scratch directory, on the
// shipped fixtures and on files built here through the C++ interface: its
// exact output, its exit statuses and the files it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"

using namespace korvast::har;
using testutil::TempDir;

namespace {

// Runs the built har program as a child process and judges it by exit status, captured text and
// the files it leaves, often read back through the library. Each test gets a fresh fixture object,
// so SetUp puts a new small.har into an empty work directory, and a test may overwrite it freely.
// Run forks, redirects the child's streams to files in aux and reads them once the child has
// ended; RunOnTerminal does the same job with a pseudo-terminal for behaviour that depends on one.
// Inputs come from the Build helpers or from CSV text, and Writer is used as add, then commit,
// before har opens the file.
struct RunResult {
  // Also stays -1 when fork or waitpid fails, because Run then returns early. The tests expect
  // only 0, 1 or 2, so such a run fails its status check.
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// A file that can't be opened gives an empty string, not an exception, so a missing output shows
// up as a failed comparison. Binary mode keeps CR LF pairs as they are, which the exact CSV checks
// rely on.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file that is already there. The stream is a temporary, so it is flushed and closed at
// the end of the statement and the next Run sees the whole text.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class HarCli : public ::testing::Test {
 protected:
  // The child runs in work, where tests look at what har leaves behind. Captured streams and
  // helper scripts go to aux so that they don't mix with those files.
  TempDir work, aux;

  void SetUp() override { BuildSmall(work.file("small.har")); }

  // Runs har with args in the work directory, with env added to its
  // environment.
  RunResult Run(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Each call reuses and truncates the same two files. That is sound because runs follow one
    // another and both texts are copied into the result before Run returns.
    const std::string out_path = aux.file("stdout"), err_path = aux.file("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      // Relative names in args resolve against work from here on. The capture files are opened
      // after this, so their paths must be absolute. The child leaves through _exit, not exit, so
      // it doesn't run the test process's exit handlers or flush its copied buffers a second time.
      if (chdir(work.path().c_str()) != 0) _exit(126);
      // Standard input is empty, so a program that reads it gets end of file at once and can't
      // wait on the terminal of whoever runs the tests.
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // 126 marks a failed setup and 127 below a failed exec. Both lie outside the 0, 1 and 2 that
      // the tests expect from har, so neither can pass for a result.
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // Set before the caller's pairs, which also overwrite, so a test can replace this value
      // through env.
      setenv("KORVAST_HAR_SYNC", "0", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // execv wants pointers to non-const char but doesn't change the strings, hence the casts.
      // The pointers refer to the strings in args, which outlive the call, and the list must end
      // with a null pointer.
      std::vector<char*> argv{const_cast<char*>("har")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // Returns only on failure; on success the program replaces this process and the next line is
      // not reached.
      execv(HAR_BINARY_DIR "/har", argv.data());
      _exit(127);
    }
    RunResult r;
    int ws = 0;
    // Waiting for this very child comes before the files are read, since until it ends they may be
    // incomplete. There is no time limit: a command that doesn't end by itself would hang the
    // test.
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return r;
    // A child killed by a signal has no exit status, so the -1 stays and a crash isn't taken for a
    // refusal.
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    r.out = ReadText(out_path);
    r.err = ReadText(err_path);
    return r;
  }

  // Four headers covering each kind of CSV: a labelled real array with an
  // unlabelled dimension and an element needing quotes, an integer matrix,
  // strings, and a single value.
  static void BuildSmall(const std::string& path) {
    WriteOptions o;
    // Asked for explicitly because ListJsonIsExact expects "FULL" for all four headers.
    o.storage = Storage::full;
    o.durable = false;
    Writer w(path, o);
    // The first dimension runs fastest: element (i, j), counted from 0, is at i + 2*j. So (food,
    // 2) is index 2, 1e-45, and (food, 3) is index 4, 0. The two extremes are the smallest
    // positive and the largest finite float, which test that printed values read back exactly.
    const std::vector<float> prices{0.1f, -2.5f, 1e-45f, 3.4028235e38f, 0.0f, 100.0f};
    w.add(Header::reals("PRIC", "Prices", {2, 3}, prices, {{"GOODS", {"food", "a,\"b"}}, {"", {}}}));
    // Column by column as well: 10 and 20 are rows 1 and 2 of column 1, 30 and -40 those of column
    // 2. The differing values reveal a swapped row and column.
    const std::vector<std::int32_t> counts{10, 20, 30, -40};
    w.add(Header::integers("CNTS", "Counts", 2, 2, counts));
    const std::vector<std::string> names{"north", "say \"hi\""};
    w.add(Header::strings("NAMS", "Names", names));
    const std::vector<float> one{7.5f};
    w.add(Header::reals("SCAL", "One value", {}, one));
    w.commit();
  }
};

TEST_F(HarCli, ListJsonIsExact) {
  const RunResult r = Run({"list", "small.har", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the keys in the order written here, so the comparison of the dumped text
  // also fixes the key order and the two-blank indentation of the program's output.
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"name": "PRIC", "type": "RE", "storage": "FULL", "shape": [2, 3], "sets": ["GOODS", ""], "description": "Prices"},
    {"name": "CNTS", "type": "2I", "storage": "FULL", "shape": [2, 2], "sets": ["", ""], "description": "Counts"},
    {"name": "NAMS", "type": "1C", "storage": "FULL", "shape": [2], "sets": [""], "description": "Names"},
    {"name": "SCAL", "type": "RE", "storage": "FULL", "shape": [], "sets": [], "description": "One value"}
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
  const std::size_t history = r.out.find("\nhistory:\n");
  // Stops here if the heading is missing, as the two position checks below mean nothing without
  // it.
  ASSERT_NE(history, std::string::npos);
  EXPECT_GT(r.out.find("XXCD  1C"), history);
  // Also fails when SPRL isn't listed at all, since npos is larger than any position in the text.
  EXPECT_LT(r.out.find("SPRL  RE  SPSE"), history);
}

TEST_F(HarCli, ExportCsvIsExact) {
  // One row per value, the first dimension running fastest. The unlabelled second dimension of
  // PRIC is headed dim2 and its elements are numbered from 1. An element with a comma or a quote
  // is quoted and its quotes doubled, so a,"b becomes "a,""b". The values are the shortest
  // decimals that give the same float.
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
  // Each text is checked on both ways out, "-" for standard output and a named file, so a
  // difference between the two paths shows.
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
  // The {} becomes a default directory_iterator, which is the end of the range. Four entries mean
  // that nothing beside the four CSV files was left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.file("all")), {}), 4);
}

TEST_F(HarCli, ExportJsonHoldsLabelsAndShortestValues) {
  const RunResult r = Run({"export", "small.har", "PRIC", "NAMS", "-o", "out.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadText(work.file("out.json"));
  EXPECT_NE(text.find("0.1,"), std::string::npos) << text;  // not 0.10000000149011612
  const nlohmann::json j = nlohmann::json::parse(text);
  // Stops before the indexing below, which needs both headers to be there. They come in the order
  // of the arguments.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["name"], "PRIC");
  EXPECT_EQ(j[0]["elements"][0], nlohmann::json({"food", "a,\"b"}));
  // JSON numbers are parsed as double; narrowed to float, the printed decimal must give exactly
  // the largest finite float. Index 3 is the second element of GOODS at position 2.
  EXPECT_EQ(j[0]["values"][3].get<float>(), 3.4028235e38f);
  EXPECT_EQ(j[1]["values"], nlohmann::json({"north", "say \"hi\""}));
}

// Every header of every fixture, exported to a directory and imported back:
// the same types, values and labels (diff finds nothing and the interface
// sees equal labels).
TEST_F(HarCli, ExportThenImportIsExact) {
  // small.har comes from the work directory, the others from the shipped data. It brings in an
  // element with a comma and a quote, and float values at both ends of the range.
  for (const char* fixture : {"example-lahey.har", "fortran-written.har", "layouts-lahey.har", "small.har"}) {
    SCOPED_TRACE(fixture);
    const std::string in = std::string(fixture) == "small.har" ? work.file(fixture)
                                                               : std::string(HAR_TEST_DATA_DIR "/") + fixture;
    // The closing slash lets a file name be appended directly when the import arguments are built.
    const std::string dir = work.file(std::string("csv-") + fixture + "/");
    RunResult r = Run({"export", in, "-o", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args{"import", "back.har"};
    const File original = File::read(in);
    // Names starting "XX" are the library's own: it builds no header so named.
    std::size_t imported = 0;
    // The comma operator puts both steps under the if, so imported counts exactly the files passed
    // to import. They go in the order of the original file.
    for (const Header& h : original)
      if (!h.name().starts_with("XX")) args.push_back(dir + h.name() + ".csv"), ++imported;
    // Import keeps the headers its target already has, so those of the previous fixture would stay
    // in back.har and show up in the diff. On the first pass there is nothing to remove, which is
    // not an error.
    std::filesystem::remove(work.file("back.har"));
    r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"diff", in, "back.har"});
    // Headers left out of the import are the only difference allowed. One line is expected for
    // each, in file order and with the path as it was given to diff; if there are none, the
    // expected output is empty and the status 0, otherwise 1.
    std::string expected;
    for (const Header& h : original)
      if (h.name().starts_with("XX")) expected += "only in " + in + ": " + h.name() + "\n";
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
    const File back = File::read(work.file("back.har"));
    // A wrong count stops the test before headers are looked up by name.
    ASSERT_EQ(back.size(), imported);
    for (const Header& h : original) {
      if (h.name().starts_with("XX")) continue;
      const Header& b = back[h.name()];
      EXPECT_EQ(b.type(), h.type()) << h.name();
      EXPECT_EQ(b.shape(), h.shape()) << h.name();
      // Compares set names and element labels along with the dimensions, so a label changed by
      // quoting on its way through the CSV is caught here even if diff accepted it.
      EXPECT_EQ(b.dims(), h.dims()) << h.name();
    }
  }
}

TEST_F(HarCli, ImportAddsAndReplacesKeepingTheRest) {
  // Without --name the header takes its name from the file, here PRIC, and so replaces the one in
  // small.har. This text ends its lines with LF and the next with CR LF; import takes both.
  WriteText(work.file("PRIC.csv"), "GOODS,value\nfood,1.5\nfuel,2\n");
  WriteText(work.file("new.csv"), "REG,value\r\nnorth,3\r\n");
  RunResult r = Run({"import", "small.har", "PRIC.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"import", "small.har", "new.csv", "--name", "NEWH", "--description", "Added"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File f = File::read(work.file("small.har"));
  std::vector<std::string> names;
  for (const Header& h : f) names.push_back(h.name());
  // A replaced header keeps its place and a new one goes to the end.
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
  // In storage order the cells are (x,q), (y,q), (x,p), (y,p). The two rows fill the first and the
  // last, and the two between stay 0.
  EXPECT_EQ(std::vector<float>(g["GAPS"].reals().begin(), g["GAPS"].reals().end()),
            (std::vector<float>{1, 0, 0, 2}));
}

// Bad input: status 2, a message naming the trouble, the target untouched.
TEST_F(HarCli, BadInputLeavesTheTargetAlone) {
  // "row" counts the records with the heading as row 1, so the second data row is row 3; "line"
  // counts lines of text. The limits show in the values: 1e99 is beyond float, 5000000000 beyond
  // 2147483647, and 100000 by 100000 would be 10^10 cells. An index must lie within the number of
  // data rows, so 3 is refused when there are two.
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
      {"A,value\n\"x,1\n", "line 2: a quoted field is not closed"},
      {"A,B\nx,1\n", "the last column must be \"value\""},
      {"row,col,value\n1,1,5\n1,1,6\n", "row 3: row 1, col 1 repeated"},
      {"row,col,value\n1,1,5000000000\n", "is not a whole number of 32 bits"},
      {"row,col,value\n100000,100000,1\n", "too large"},
      {"index,string\n1,a\n3,b\n", "row 3: index \"3\" is not one of 1 to 2"},
      {"", "empty"},
      {"a,b,c,d,e,f,g,h,value\n", "8 dimensions; at most 7"},
  };
  // Taken once, before the loop, so that each later comparison also catches a change left by an
  // earlier case.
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
  // A refused export must not leave an empty or partial output file either.
  EXPECT_FALSE(std::filesystem::exists(work.file("none.csv")));
  WriteText(work.file("ok.csv"), "A,value\nx,1\n");
  r = Run({"import", "small.har", "ok.csv", "--name", "a/b!"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(ReadText(work.file("small.har")), before);
  // No temporary is left behind.
  for (const auto& e : std::filesystem::directory_iterator(work.path()))
    EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();
}

TEST_F(HarCli, DiffFindsAChangedValueWithItsElements) {
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("changed.har"), o);
    // Lives in the same block as the writer, so the headers taken from it still exist when commit
    // runs. The block ends before har opens the new file.
    const File small = File::read(work.file("small.har"));
    // Only index 4 differs from BuildSmall, 0.5 for 0, which is (food, 3). The absolute difference
    // is 0.5. The relative one is 1, that is 0.5 measured against 0.5 and not against the zero.
    // SCAL is left out and EXTR added, one header missing on each side.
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
  // The unlabelled dimension is reported by its number, counted from 1 and given as text.
  EXPECT_EQ(j["headers"][0]["largest_absolute"]["at"], nlohmann::json({"food", "3"}));
  EXPECT_EQ(j["only_in_b"], nlohmann::json({"EXTR"}));
  // Within the tolerance only the missing headers remain.
  r = Run({"diff", "small.har", "changed.har", "--atol", "0.5"});
  // The one changed value differs by exactly 0.5, so a difference equal to the tolerance counts as
  // within it. SCAL and EXTR still keep the status at 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("PRIC"), std::string::npos) << r.out;
  r = Run({"diff", "small.har", "small.har"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"diff", "small.har", "missing.har"});
  // Status 2 is for a run that failed, 1 for files that were compared and differ. A script can
  // tell the two apart.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.har"), std::string::npos) << r.err;
}

TEST_F(HarCli, ConvertKeepsTheDataInBothFramings) {
  const std::string in = HAR_TEST_DATA_DIR "/example-lahey.har";
  for (const auto& [framing, expected] :
       {std::pair{"old", Framing::old_lahey}, std::pair{"new", Framing::new_fujitsu}}) {
    SCOPED_TRACE(framing);
    const std::string out = std::string(framing) + ".har";
    RunResult r = Run({"convert", in, out, "--framing", framing, "--storage", "sparse"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File::open(work.file(out)).framing(), expected);
    EXPECT_EQ(File::open(work.file(out))["CSTL"].storage(), "SPSE");
    // Framing and storage have changed but the data must not have: diff reports only what the
    // headers hold, so it must find nothing.
    r = Run({"diff", in, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // In place, back to the other framing.
  RunResult r = Run({"convert", "old.har", "old.har", "--framing", "new"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Input and output were the same path, so the source had to be read before it was replaced.
  // old.har comes from the first pass of the loop above.
  EXPECT_EQ(File::open(work.file("old.har")).framing(), Framing::new_fujitsu);
  EXPECT_EQ(Run({"diff", in, "old.har"}).status, 0);
}

TEST_F(HarCli, EditKeepsDropsRenamesAndMerges) {
  const auto names = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const Header& h : File::read(work.file(file))) out.push_back(h.name());
    return out;
  };
  // Names match without regard to case, nams finding NAMS. The result keeps the order of the file,
  // not that of the list.
  RunResult r = Run({"edit", "small.har", "kept.har", "--keep", "PRIC,nams"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("kept.har"), (std::vector<std::string>{"PRIC", "NAMS"}));
  r = Run({"edit", "small.har", "dropped.har", "--drop", "CNTS", "--rename", "SCAL=ONE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("dropped.har"), (std::vector<std::string>{"PRIC", "NAMS", "ONE"}));
  EXPECT_EQ(File::read(work.file("dropped.har"))["ONE"].reals()[0], 7.5f);
  // Merging a file with the same names: refused, then settled by renames.
  r = Run({"edit", "small.har", "merged.har", "--merge", "kept.har"});
  // A clash refuses the whole merge and no header is silently replaced. PRIC and NAMS are in both
  // files.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"PRIC\" would appear twice"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work.file("merged.har")));
  r = Run({"edit", "small.har", "merged.har", "--merge", "kept.har", "--rename", "PRIC=PRC2", "--rename",
           "NAMS=NAM2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The renames reach the headers merged in, not those of the same name in small.har: PRIC and
  // NAMS stay in place, while PRC2 and NAM2 come after them.
  EXPECT_EQ(names("merged.har"), (std::vector<std::string>{"PRIC", "CNTS", "NAMS", "SCAL", "PRC2", "NAM2"}));
  const File merged = File::read(work.file("merged.har"));
  EXPECT_EQ(merged["PRC2"].dims(), merged["PRIC"].dims());
  // Positions count from 0 here, so (1, 1) is index 1 + 2*1 = 3 of the prices. The explicit size_t
  // values ask for lookup by position rather than by label.
  EXPECT_EQ(merged["PRC2"].at({std::size_t{1}, std::size_t{1}}), 3.4028235e38f);
  // Dropping an unknown name and a rename without "=" are both errors, and neither may create
  // x.har.
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--drop", "NONE"}).status, 2);
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--rename", "PRIC"}).status, 2);
  EXPECT_FALSE(std::filesystem::exists(work.file("x.har")));
}

TEST_F(HarCli, CheckCountsReplacedValues) {
  // The single value 7.5 of SCAL turned into a NaN in the file's bytes.
  testutil::Bytes bytes = testutil::ReadFileBytes(work.file("small.har"));
  // Both are little-endian floats: 7.5 is 0x40F00000 and the NaN 0x7FC00000. As they are equally
  // long, the replacement leaves the file's size and record lengths as they were.
  const testutil::Bytes seven{0x00, 0x00, 0xF0, 0x40}, nan{0x00, 0x00, 0xC0, 0x7F};
  const auto at = std::search(bytes.begin(), bytes.end(), seven.begin(), seven.end());
  // Guards the copy below, which would write past the end of the bytes if the pattern were not
  // found. The expected message names SCAL and so confirms that the right value was hit.
  ASSERT_NE(at, bytes.end());
  std::copy(nan.begin(), nan.end(), at);
  testutil::WriteFileBytes(work.file("nan.har"), bytes);
  const RunResult r = Run({"check", "nan.har"});
  // The file can still be read, so this is status 1, a finding, and not the 2 of an unreadable
  // file.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "header \"SCAL\": 1 values not finite, replaced\n");
}

TEST_F(HarCli, CheckAndUsageStatuses) {
  WriteText(work.file("junk.har"), "not a header array file at all");
  // Run waits without a limit, so the view cases are ones that end by themselves: help, an absent
  // file and a port above 65535. The empty argument list is har called with nothing after it.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output or standard error
  } cases[] = {
      {{"check", "small.har"}, 0, "no problems"},
      {{"check", "junk.har"}, 2, "junk.har"},
      {{"check", "absent.har"}, 2, "absent.har"},
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "subcommand"},
      {{"--help"}, 0, "Example"},
      {{"list", "--help"}, 0, "har list data.har --json"},
      {{"export", "--help"}, 0, "har export data.har 1MAR -o 1MAR.csv"},
      {{"show", "--help"}, 0, "har show data.har 1MAR --rows REG"},
      {{"import", "--help"}, 0, "har import data.har"},
      {{"diff", "--help"}, 0, "har diff before.har after.har"},
      {{"convert", "--help"}, 0, "har convert data.har"},
      {{"check", "--help"}, 0, "har check data.har"},
      {{"edit", "--help"}, 0, "har edit data.har out.har"},
      {{"view", "--help"}, 0, "har view data.har --no-browser"},
      {{"view", "absent.har", "--no-browser"}, 2, "absent.har"},
      {{"view", "small.har", "--port", "70000"}, 2, "70000"},
      {{"list"}, 2, "FILE is required"},
      {{"export", "small.har", "-o", "two.csv"}, 2, "exactly one header"},
      {{"export", "small.har", "-o", "out.txt"}, 2, "must end in .csv, .json or .xlsx"},
      {{"convert", "small.har", "x.har", "--framing", "odd"}, 2, "odd"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Help goes with status 0 and complaints with 2. Joining both streams lets one table cover
    // them without saying which stream carries the text.
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
  // Commands refused for their options must fail before they create their output.
  EXPECT_FALSE(std::filesystem::exists(work.file("two.csv")));
  EXPECT_FALSE(std::filesystem::exists(work.file("x.har")));
}

// A labelled three-dimensional array whose sums over YEAR show the number
// format: 0.1 + 0.2 in double is not 0.3, but shows as 0.3 once rounded to
// float like the values themselves.
void BuildTrade(const std::string& path) {
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  // REG runs fastest, then COM, then YEAR: an element is at r + 2*c + 6*y. Summed over YEAR, south
  // and fuel give -3 + 3 = 0, north and services 1000000 + 1 = 1000001. A mistaken order of
  // dimensions would change these sums.
  const std::vector<float> values{0.1f, 1, 2.5f, -3, 1000000, 0.25f,  // YEAR y1
                                  0.2f, 2, 0.5f, 3,  1,       0.5f};  // YEAR y2
  w.add(Header::reals("TRDE", "Trade", {2, 3, 2}, values,
                      {{"REG", {"north", "south"}}, {"COM", {"food", "fuel", "services"}}, {"YEAR", {"y1", "y2"}}}));
  w.commit();
}

TEST_F(HarCli, ShowIsExact) {
  BuildTrade(work.file("trade.har"));
  // Shared by two cases below that must print the same table, one naming dimensions and elements
  // and the other giving their numbers.
  const std::string by_year =
      "TRDE: rows COM, columns REG; YEAR = y2\n"
      "COM       north  south\n"
      "food        0.2      2\n"
      "fuel        0.5      3\n"
      "services      1    0.5\n";
  // The columns field becomes COLUMNS, as Run's output is a file without a width of its own. The
  // full TRDE table is 27 characters wide: 5 for the labels, then 4, 4 and 8 for the columns, with
  // two blanks before each. At 20 only food and fuel fit, taking 17, so services moves to a second
  // block that repeats the labels.
  const struct {
    std::vector<std::string> args;
    const char* columns;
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
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    // The width is passed for CSV and string output too, where the expected text has no blocks to
    // split.
    const RunResult r = Run(args, {{"COLUMNS", c.columns}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HarCli, ShowRefusesBadUse) {
  BuildTrade(work.file("trade.har"));
  // A dimension may be used once: as rows, as columns, fixed or summed. Some cases give it once by
  // name and once by number, REG and 1, so the check has to compare the dimensions found and not
  // the words typed.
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
    // Refusal comes before any printing, so a script that reads standard output doesn't get part
    // of a table.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The options of arrays on strings and integers.
  EXPECT_EQ(Run({"show", "small.har", "NAMS", "--rows", "1"}).status, 2);
  // CNTS accepts --rows in ShowIsExact, so it is the summing that is refused for integers.
  EXPECT_EQ(Run({"show", "small.har", "CNTS", "--sum", "1"}).status, 2);
}

// The workbook read back with openpyxl: the sheet names and every cell.
TEST_F(HarCli, ExportXlsxHasASheetPerHeader) {
  BuildTrade(work.file("trade.har"));
  // Merging gives one file with all the kinds: reals of two dimensions, three and none, integers
  // and strings.
  RunResult r = Run({"edit", "small.har", "both.har", "--merge", "trade.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"export", "both.har", "-o", "both.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The script prints the sheet names and the cell values as JSON. Empty cells become null, and
  // each row is padded to the width of its sheet, which is why short rows in the expected text end
  // in nulls.
  WriteText(aux.file("read.py"),
            "import json, sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "print(json.dumps({'sheets': wb.sheetnames, 'cells': {ws.title: [list(row) for row in "
            "ws.iter_rows(values_only=True)] for ws in wb.worksheets}}))\n");
  const std::string json_path = aux.file("cells.json");
  // The paths go to the shell unquoted, so the scratch directories must not have blanks or shell
  // characters in their names.
  const std::string command = "/usr/bin/python3 " + aux.file("read.py") + " " + work.file("both.xlsx") + " > " + json_path;
  ASSERT_EQ(std::system(command.c_str()), 0) << "reading the workbook needs /usr/bin/python3 with openpyxl";
  const nlohmann::json j = nlohmann::json::parse(ReadText(json_path));
  EXPECT_EQ(j["sheets"], nlohmann::json({"PRIC", "CNTS", "NAMS", "SCAL", "TRDE"}));
  // Numbers of unlabelled dimensions are text cells, "1", while the index of a string is the
  // number 1. A third dimension becomes one table per element, YEAR = y1 and then YEAR = y2, with
  // an empty row between. Values are written as their shortest decimals, 0.1 and not the longer
  // double of the float.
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
  for (const auto& [sheet, cells] : expected.items()) EXPECT_EQ(j["cells"][sheet], cells) << sheet;
  // A header that is not there leaves no workbook.
  r = Run({"export", "both.har", "NONE", "-o", "none.xlsx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(work.file("none.xlsx")));
}

// Runs har in dir with standard error on a new terminal of the given width,
// and standard output too when both_outputs (else to a file); returns what
// the terminal showed, its line ends as "\n".
std::string RunOnTerminal(const std::string& dir, const std::vector<std::string>& args, int& status,
                          bool both_outputs = false, unsigned short width = 80) {
  // The child gets the slave end as its terminal, and this process reads from the master end what
  // was shown there.
  int master = -1, slave = -1;
  status = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = width;
  // No test expects this text, and status is still -1, so a missing pseudo-terminal fails the test
  // visibly.
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Opened after chdir, so the file named stdout lands in dir. Standard error goes to the
    // terminal in both modes.
    const int out = both_outputs ? slave : open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(126);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    setenv("KORVAST_HAR_SYNC", "0", 1);
    setenv("COLUMNS", "200", 1);  // the terminal's width comes first
    std::vector<char*> argv{const_cast<char*>("har")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HAR_BINARY_DIR "/har", argv.data());
    _exit(127);
  }
  // The child has its own copy. Were this one left open, the terminal would never lose its last
  // writer and the read loop below would wait forever.
  close(slave);
  // Read while the program runs (the terminal holds little); the read
  // fails once the program has closed its end.
  std::string shown;
  char buf[4096];
  for (;;) {
    // Reading has to come before waitpid: a child blocked on a full terminal buffer could not end
    // while this process waited for it. An interrupted read is tried again; any other failure, or
    // 0, ends the loop.
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(master);
  int ws = 0;
  // After a failed fork the read loop ends at once, as no slave end is open, and status keeps its
  // -1.
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) status = WEXITSTATUS(ws);
  // The terminal turns each "\n" into "\r\n". Removing every "\r" undoes that, and also takes out
  // those the program writes itself to redraw a line.
  std::erase(shown, '\r');
  return shown;
}

TEST_F(HarCli, ShowFollowsTheTerminalWidth) {
  BuildTrade(work.file("trade.har"));
  int status = -1;
  // RunOnTerminal sets COLUMNS to 200, at which the table would fit in one block. The split at 20
  // shows that the width of the terminal was used.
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

// A progress bar for a file over 100 MB, on standard error only when it is
// a terminal.
TEST_F(HarCli, ProgressBarOnlyOnATerminal) {
  {
    WriteOptions o;
    o.storage = Storage::full;
    o.durable = false;
    Writer w(work.file("big.har"), o);
    // Two headers of 14 * 2^20 floats of 4 bytes make about 117 million bytes, just over the size
    // from which a bar is shown. Full storage is asked for above so that the file really gets this
    // large.
    std::vector<float> values(std::size_t{14} << 20);  // 56 MiB a header
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977);
    w.add(Header::reals("BIG1", "", {values.size()}, values));
    w.add(Header::reals("BIG2", "", {values.size()}, values));
    w.commit();
  }
  // Run sends standard error to a file, so the same large conversion must stay silent.
  const RunResult quiet = Run({"convert", "big.har", "quiet.har", "--framing", "old"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  int status = -1;
  const std::string shown = RunOnTerminal(work.path(), {"convert", "big.har", "shown.har", "--framing", "old"}, status);
  EXPECT_EQ(status, 0) << shown;
  // At 50% the bar has 15 of its 30 places filled. The last text is the terminal sequence that
  // erases to the end of the line, which clears the bar away.
  for (const char* text : {"reading big.har  50% [###############...............]", "reading big.har 100%",
                           "writing shown.har ...", "\033[K"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  // Showing progress must not affect what is written; the two outputs are compared by size.
  EXPECT_EQ(ReadText(work.file("quiet.har")).size(), ReadText(work.file("shown.har")).size());
  // Small files get no bar, on a terminal too.
  EXPECT_EQ(RunOnTerminal(work.path(), {"convert", "small.har", "small2.har"}, status), "");
  EXPECT_EQ(status, 0);
}

// A file of 8000 headers, the most a file holds, through list, export,
// convert and show.
TEST_F(HarCli, EightThousandHeaders) {
  constexpr int kHeaders = 8000;
  // A letter for the thousands and three digits for the rest: 5 gives A005 and 7999 gives H999.
  // Adding 1000 and cutting the first digit keeps the leading zeros, so the names are four
  // characters long and differ for all 8000.
  auto name = [](int i) { return std::string(1, static_cast<char>('A' + i / 1000)) + std::to_string(1000 + i % 1000).substr(1); };
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("many.har"), o);
    for (int i = 0; i < kHeaders; ++i) {
      // The first value is the header's own number, so a header mixed up with another shows in the
      // export and show checks below.
      const std::vector<float> values{static_cast<float>(i), 0.5f};
      w.add(Header::reals(name(i), "Header " + std::to_string(i), {2}, values, {{"SIDE", {"in", "out"}}}));
    }
    w.commit();
  }
  RunResult r = Run({"list", "many.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kHeaders + 5);  // and "history:" with 3 headers
  EXPECT_NE(r.out.find("\nH999  RE  FULL  2               SIDE                            Header 7999\n"),
            std::string::npos);
  r = Run({"export", "many.har", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One file per header, none missing and none extra.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.file("csv")), {}), kHeaders);
  EXPECT_EQ(ReadText(work.file("csv/H999.csv")), "SIDE,value\r\nin,7999\r\nout,0.5\r\n");
  r = Run({"convert", "many.har", "old.har", "--framing", "old"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"diff", "many.har", "old.har"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Reads a header near the end of the converted file, whose framing differs from the one exported
  // above.
  r = Run({"show", "old.har", "H998", "--csv"});
  EXPECT_EQ(r.out, "SIDE,value\r\nin,7998\r\nout,0.5\r\n");
}

// A file of more than 2 GB: the headers beyond the first 2 GB are listed,
// shown, exported and converted. Writing and reading over 4 GB, so only in
// an optimised build without sanitizers.
TEST_F(HarCli, FileOverTwoGigabytes) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  // Returns from the test at once, so in such a build the rest is compiled but not run.
  GTEST_SKIP() << "only in an optimised build without sanitizers";
#endif
  // Eight of them fill 2 GiB exactly, so the data of the ninth, BIG8, and of LAST lie beyond it,
  // where a signed 32-bit offset no longer reaches.
  constexpr int kHeaders = 9;  // of 256 MiB each
  const std::vector<std::size_t> shape{1024, 1024, 64};
  // The header number is added in, so reading the right position of the wrong header gives a
  // different value. The results are small whole numbers, which float holds exactly.
  auto value = [](std::size_t i, int h) { return static_cast<float>(i % 1000 + static_cast<std::size_t>(h)); };
  {
    WriteOptions o;
    o.storage = Storage::full;
    o.durable = false;
    Writer w(work.file("big.har"), o);
    // 2^26 floats, the product of shape, refilled for each header so that the test needs one such
    // buffer and not nine.
    std::vector<float> values(std::size_t{1} << 26);
    for (int h = 0; h < kHeaders; ++h) {
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = value(i, h);
      w.add(Header::reals("BIG" + std::to_string(h), "", shape, values));
    }
    w.add(Header::reals("LAST", "After 2 GB", {2}, std::vector<float>{1.5f, -2}, {{"SIDE", {"in", "out"}}}));
    w.commit();
  }
  // 9 << 28 is the size of the nine arrays' values alone. The file must be larger, since it also
  // holds LAST and its own records.
  EXPECT_GT(std::filesystem::file_size(work.file("big.har")), std::uintmax_t{9} << 28);
  // One column of the last big header: (5, 7, k) for every k.
  std::string column = "dim3,value\r\n";
  // (5, 7, k) counted from 1 is index 4 + 6*1024 + (k-1)*1024*1024. For k = 1 that is 6148, so
  // BIG8 holds 148 + 8 and the row is 1,156; for k = 2 it is 1054724, which gives 2,732.
  for (std::size_t k = 0; k < shape[2]; ++k)
    column += std::to_string(k + 1) + "," + std::to_string(static_cast<int>(value(4 + 6 * 1024 + k * 1024 * 1024, 8))) +
              "\r\n";
  const std::string last = "SIDE,value\r\nin,1.5\r\nout,-2\r\n";
  RunResult r = Run({"list", "big.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BIG8  RE  FULL  1024*1024*64"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LAST  RE  FULL  2               SIDE                            After 2 GB\n"),
            std::string::npos) << r.out;
  // The order matters: old.har is made at the end of the first pass, after big.har has been
  // checked, and is then checked in the same way.
  for (const char* file : {"big.har", "old.har"}) {
    SCOPED_TRACE(file);
    r = Run({"show", file, "BIG8", "--where", "1=5", "--where", "2=7", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, column);
    r = Run({"export", file, "LAST", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, last);
    if (std::string(file) == "big.har") {
      r = Run({"convert", "big.har", "old.har", "--framing", "old"});
      ASSERT_EQ(r.status, 0) << r.err;
      // Frees over 2 GB of disk before the second pass, which no longer needs the original.
      std::filesystem::remove(work.file("big.har"));
    }
  }
}

}  // namespace
