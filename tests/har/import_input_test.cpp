// har import's inputs: a pipe, a FIFO and standard input read once, like a
// file; a text that changes between the readings of an import refused; the
// habits of Excel (a byte-order mark, Windows-1252, semicolons and decimal
// commas); a replaced header keeps its description and the file its history.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "har/harcli.h"
#include "support/testutil.h"
#include "tools/har/common.h"
#include "tools/har/formats/headercsv.h"

namespace harcli {
namespace {

namespace tool = korvast::har::tool;

// A header as text: its name, description, kind, shape, labels and values
// (bit for bit), to compare two of them whole.
std::string Whole(const Header& h) {
  std::string s = std::string(h.name()) + "|" + std::string(h.description()) + "|" + std::string(h.type()) + "|";
  for (const std::size_t n : h.shape()) s += std::to_string(n) + ",";
  for (const Dim& d : h.dims()) {
    s += "|" + d.set + ":";
    for (const std::string& e : d.elements) s += e + ",";
  }
  s += "|";
  switch (h.kind()) {
    case Kind::Strings:
      for (const std::string& t : h.strings()) s += t + "\n";
      break;
    case Kind::Integers:
      for (const std::int32_t v : h.integers()) s += std::to_string(v) + ",";
      break;
    case Kind::Reals:
      for (const float v : h.reals()) s += std::to_string(testutil::Bits(v)) + ",";
      break;
  }
  return s;
}

// Runs a shell command line in the work directory; its exit status.
int Shell(const TempDir& dir, const std::string& line) {
  const std::string command = "cd '" + dir.path() + "' && HAR='" HAR_BINARY_DIR "/har' /bin/bash -c '" + line + "'";
  const int ws = std::system(command.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// Standard input ("-" and /dev/stdin) and a process substitution give their
// bytes once: the header is the one the same text gives as a file, and it
// replaces the header of that name.
TEST_F(HarCli, PipesAndStandardInputWorkLikeAFile) {
  std::string csv = "GOODS,REG,value\r\n";
  for (int i = 0; i < 3000; ++i)
    csv += "g" + std::to_string(i % 50) + ",r" + std::to_string(i / 50) + "," + std::to_string(i) + ".25\r\n";
  WriteText(work.file("prices.csv"), csv);
  BuildSmall(work.file("file.har"));
  RunResult r = Run({"import", "file.har", "prices.csv", "--name", "PRIC"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = Whole(File::read(work.file("file.har"))["PRIC"]);
  for (const char* line : {"cat prices.csv | $HAR import small.har - --name PRIC 2>err",
                           "cat prices.csv | $HAR import small.har /dev/stdin --name PRIC 2>err",
                           "$HAR import small.har <(cat prices.csv) --name PRIC 2>err"}) {
    SCOPED_TRACE(line);
    BuildSmall(work.file("small.har"));
    ASSERT_EQ(Shell(work, line), 0) << ReadText(work.file("err"));
    const File f = File::read(work.file("small.har"));
    EXPECT_TRUE(Whole(f["PRIC"]) == expected);  // (too long to print)
    EXPECT_EQ(f["PRIC"].shape(), (std::vector<std::size_t>{50, 60}));
    EXPECT_EQ(f.size(), 4u);
  }
  // The private copy leaves nothing behind in the temporary directory.
  std::filesystem::create_directory(aux.file("tmp"));
  ASSERT_EQ(Shell(work, "cat prices.csv | TMPDIR=" + aux.file("tmp") + " $HAR import small.har - --name PRIC 2>err"), 0)
      << ReadText(work.file("err"));
  EXPECT_TRUE(std::filesystem::is_empty(aux.file("tmp")));
  // Standard input has no name to give the header.
  EXPECT_EQ(Shell(work, "cat prices.csv | $HAR import small.har - 2>err"), 2);
  EXPECT_NE(ReadText(work.file("err")).find("standard input (-) needs --name"), std::string::npos);
  // Its faults are named as standard input's.
  EXPECT_EQ(Shell(work, "printf \"A,value\\nx,abc\\n\" | $HAR import small.har - --name BAD 2>err"), 2);
  EXPECT_NE(ReadText(work.file("err")).find("standard input: row 2: \"abc\" is not a number"), std::string::npos)
      << ReadText(work.file("err"));
}

// A FIFO that gives one text to its first reader and another to any later
// one: the import opens it once and takes the first text whole.
TEST_F(HarCli, AFifoIsOpenedOnce) {
  const std::string fifo = work.file("fifo.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string first = "REG,value\nnorth,1\nsouth,2\n", later = "REG,value\nnorth,1\nsouth,2\nwest,3\neast,4\n";
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::thread feeder([&] {
    // An opening without a reader fails (O_NONBLOCK): each text goes to a
    // reader that has the FIFO open, and the feeder stops with the import.
    auto serve = [&](const std::string& text) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return false;
      if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) ++served;
      ::close(fd);
      return true;
    };
    auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    while (!done && !serve(first)) wait();
    // Until the first reader has let go, then a later text to every later
    // reader.
    for (;;) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) break;
      ::close(fd);
      wait();
    }
    while (!done)
      if (!serve(later)) wait();
  });
  const RunResult r = Run({"import", "small.har", "fifo.csv", "--name", "FIFO"});
  done = true;
  feeder.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(served, 1);
  const File f = File::read(work.file("small.har"));
  EXPECT_EQ(f["FIFO"].dims(), (std::vector<Dim>{{"REG", {"north", "south"}}}));
  EXPECT_EQ(std::vector<float>(f["FIFO"].reals().begin(), f["FIFO"].reals().end()), (std::vector<float>{1, 2}));
}

// A text read several times (the delimiter, the names of the columns, the
// first pass, its restarts, the second pass) that changes after the first n
// readings: the header is the one the later text gives alone, or that
// text's own refusal, or a refusal saying it changed; a change before the
// last reading is always the last. Never a crash, never values of both.
TEST(ImportPasses, ATextChangedBetweenReadingsIsRefused) {
  const struct {
    const char* first;
    const char* later;
  } cases[] = {
      {"REG,value\nnorth,1\nsouth,2\n", "REG,value\nnorth,1\nsouth,2\nwest,3\n"},  // a row appended
      {"REG,value\nnorth,1\nsouth,2\n", "REG,value\nnorth,1\n"},                   // a row gone
      {"REG,value\nnorth,1\nsouth,2\n", "REG,value\nnorth,1\nwest,2\n"},           // a label changed
      {"REG,value\nnorth,1\nsouth,2\n", "REG,value\nnorth,1\nsouth,two\n"},        // a value became text
      {"REG,value\nnorth,1\nsouth,2\n", "REG,COM,value\nnorth,a,1\nsouth,a,2\n"},  // the columns changed
      {"dim1,value\n1,1\n2,2\n", "dim1,value\n1,1\n2,2\n3,3\n"},
      {"dim1,value\n1,1\n2,2\n", "dim1,value\n1,1\n5,2\n"},
      {"row,col,value\n1,1,5\n2,2,6\n", "row,col,value\n1,1,5\n2,2,6\n3,3,7\n"},
      {"row,col,value\n1,1,5\n2,2,6\n", "row,col,value\n1,1,5\n2,9,6\n"},
      {"row,col,value\n1,1,5\n2,2,6\n", "row,col,value\n1,1,5\n2,2,x\n"},
      {"index,string\n1,a\n2,b\n", "index,string\n1,a\n2,b\n3,c\n"},
      {"index,string\n1,a\n2,b\n", "index,string\n1,a\n"},
      {"index,string\n1,a\n2,b\n", ""},  // emptied
  };
  auto outcome = [](const tool::CsvText& text) {
    try {
      return Whole(tool::HeaderFromCsv(text, "t.csv", "TEST", ""));
    } catch (const tool::Failure& e) {
      return std::string("refused: ") + e.what();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + std::string(" then ") + c.later);
    std::size_t readings = 0;
    const std::string alone = outcome([&](const tool::CsvSink& sink) { ++readings, sink(c.first); });
    ASSERT_EQ(alone.find("refused"), std::string::npos) << alone;
    const std::string later = outcome([&](const tool::CsvSink& sink) { sink(c.later); });
    for (std::size_t n = 1; n < readings; ++n) {
      SCOPED_TRACE(n);
      std::size_t calls = 0;
      const std::string got = outcome([&](const tool::CsvSink& sink) { sink(calls++ < n ? c.first : c.later); });
      const bool changed = got.find("it changed while it was read") != std::string::npos;
      EXPECT_TRUE(changed || got == later) << got;
      if (n + 1 == readings) {
        EXPECT_TRUE(changed) << got;
      }
    }
  }
}

// Excel's habits: a byte-order mark, the Windows code page, semicolons and
// decimal commas are read; a byte that is not UTF-8 is refused with the way
// out; a character the file cannot hold is refused, never altered.
TEST_F(HarCli, ImportReadsExcelsHabits) {
  const struct {
    const char* csv;
    std::vector<std::string> options;
    std::string element;  // Latin-1; empty: refused
    float value;
    const char* message;
  } cases[] = {
      {"\xEF\xBB\xBFREG,value\nC\xC3\xB4te,1.5\n", {}, "C\xF4te", 1.5f, ""},
      {"REG;value\r\nC\xF4te;1,5\r\n", {"--encoding", "cp1252", "--decimal", ","}, "C\xF4te", 1.5f, ""},
      {"REG;value\nC\xF4te;-2\n", {"--encoding", "latin-1"}, "C\xF4te", -2.0f, ""},
      {"\xEF\xBB\xBF\"REG\";value\n\"a;b\";1,25\n", {"--decimal", ","}, "a;b", 1.25f, ""},
      {"\n\nREG;value\nx;1\n", {}, "x", 1.0f, ""},
      {"REG,value\nC\xF4te,1\n", {}, "", 0, "line 2: the byte 0xF4 is not UTF-8 text (a CSV saved by Excel on "
                                             "Windows is in its code page: try --encoding cp1252)"},
      {"REG,value\nx,1\nC\xC3", {}, "", 0, "line 3: the byte 0xC3 is not UTF-8 text"},
      {"REG,value\n\xED\xA0\x80,1\n", {}, "", 0, "line 2: the byte 0xED is not UTF-8 text"},  // a surrogate
      {"REG,value\n\x80uro,1\n", {"--encoding", "cp1252"}, "", 0, "element name: byte 1 starts a character that cannot be stored"},
      {"REG,value\nx\x81,1\n", {"--encoding", "cp1252"}, "", 0, "line 2: the byte 0x81 stands for no character in cp1252"},
      {"\xEF\xBB\xBFREG,value\nx,1\n", {"--encoding", "cp1252"}, "", 0, "byte-order mark of UTF-8: leave out --encoding"},
      {"REG,value\nx,1.5\n", {"--decimal", ","}, "", 0, "row 2: \"1.5\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    BuildSmall(work.file("small.har"));
    WriteText(work.file("EXCL.csv"), c.csv);
    std::vector<std::string> args{"import", "small.har", "EXCL.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = Run(args);
    if (c.element.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(File::read(work.file("small.har")).size(), 4u);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const File f = File::read(work.file("small.har"));
    const Header& h = f["EXCL"];
    EXPECT_EQ(h.dims()[0].elements, std::vector<std::string>{c.element});
    EXPECT_EQ(h.reals()[0], c.value);
  }
  // The line of a fault after many lines, whatever their lengths.
  std::string many = "REG,value\n";
  for (int i = 0; i < 300; ++i) many += std::string(1 + i % 23, 'a') + std::to_string(i) + "," + std::to_string(i) + "\n";
  WriteText(work.file("EXCL.csv"), many + "C\xF4te,1\n");
  const RunResult r = Run({"import", "small.har", "EXCL.csv"});
  EXPECT_NE(r.err.find("EXCL.csv: line 302: the byte 0xF4 is not UTF-8"), std::string::npos) << r.err;
}

// A header replaced keeps its description unless one is given, and the
// file keeps its history (its newest entry the import's own).
TEST_F(HarCli, ImportKeepsTheDescriptionAndTheHistory) {
  const std::string run = std::string(HAR_TEST_DATA_DIR) + "/example-fujitsu.har";
  const File in = File::read(run);
  ASSERT_EQ(in.history().size(), 3u);
  std::filesystem::copy_file(run, work.file("run.har"));
  ASSERT_EQ(Run({"export", "run.har", "CSTL", "-o", "CSTL.csv"}).status, 0);
  RunResult r = Run({"import", "run.har", "CSTL.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  File out = File::read(work.file("run.har"));
  EXPECT_EQ(out["CSTL"].description(), "Cost table");
  ASSERT_EQ(out.history().size(), 3u);
  EXPECT_EQ(out.history()[1].strings()[0].substr(0, 10), "har import");
  EXPECT_TRUE(std::ranges::equal(out.history()[2].strings(), in.history()[2].strings()));
  EXPECT_EQ(Run({"diff", run, "run.har"}).status, 0);
  // Given, the description replaces it (an empty one too); a new header has
  // none unless given.
  r = Run({"import", "run.har", "CSTL.csv", "--description", "Costs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(File::read(work.file("run.har"))["CSTL"].description(), "Costs");
  r = Run({"import", "run.har", "CSTL.csv", "--description", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(File::read(work.file("run.har"))["CSTL"].description(), "");
  r = Run({"import", "run.har", "CSTL.csv", "--name", "NEWC"});
  ASSERT_EQ(r.status, 0) << r.err;
  out = File::read(work.file("run.har"));
  EXPECT_EQ(out["NEWC"].description(), "");
  EXPECT_TRUE(std::ranges::equal(out.history()[2].strings(), in.history()[2].strings()));
}

}  // namespace
}  // namespace harcli
