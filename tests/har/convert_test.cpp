// har convert: the data kept in both framings, and the progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// The old framing is written first, then the new one, and each copy must agree with the example
// under diff, which exits 0 although the framings may differ. The in-place step afterwards works
// on the old.har that the first pass leaves behind.
TEST_F(HarCli, ConvertKeepsTheDataInBothFramings) {
  const std::string in = HAR_TEST_DATA_DIR "/example-lahey.har";
  for (const auto& [framing, expected] :
       {std::pair{"old", Framing::old_lahey}, std::pair{"new", Framing::new_fujitsu}}) {
    SCOPED_TRACE(framing);
    const std::string out = std::string(framing) + ".har";
    RunResult r = Run({"convert", in, out, "--framing", framing});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File::open(work.file(out)).framing(), expected);
    r = Run({"diff", in, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // In place, back to the other framing.
  RunResult r = Run({"convert", "old.har", "old.har", "--framing", "new"});
  // Input and output are the same file here, so the diff below against the untouched example shows
  // that the data survived replacing the file it was read from.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(File::open(work.file("old.har")).framing(), Framing::new_fujitsu);
  EXPECT_EQ(Run({"diff", in, "old.har"}).status, 0);
}

// Without --storage each header keeps its storage, in either framing; edit
// changes the framing too.
TEST_F(HarCli, ConvertAndEditKeepTheStorageAndChangeOnlyTheFraming) {
  const std::string example = HAR_TEST_DATA_DIR "/example-lahey.har";
  // One entry per header in file order, such as SPRL:SPSE, so comparing two lists catches a
  // changed order or a lost header as well as a changed storage.
  const auto storages = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const Header& h : File::open(path)) out.push_back(h.name() + ":" + std::string(h.storage()));
    return out;
  };
  const std::vector<std::string> before = storages(example);
  // Without a sparse header in the example, a conversion that stored everything in full would go
  // unnoticed.
  ASSERT_NE(std::find(before.begin(), before.end(), "SPRL:SPSE"), before.end());
  // The order of the rows matters: each one reads a file that the row before it wrote, and the
  // last edits its input in place.
  const struct {
    std::vector<std::string> args;
    const char* out;
    Framing framing;
    // The whole entry as storages builds it, not the bare name that --drop takes.
    const char* dropped = "";
  } cases[] = {
      {{"convert", example, "new.har", "--framing", "new"}, "new.har", Framing::new_fujitsu},
      {{"convert", "new.har", "old.har", "--framing", "old", "--storage", "keep"}, "old.har", Framing::old_lahey},
      {{"edit", "old.har", "edited.har", "--framing", "new"}, "edited.har", Framing::new_fujitsu},
      {{"edit", "edited.har", "edited.har", "--framing", "old", "--drop", "CSTL"}, "edited.har", Framing::old_lahey,
       "CSTL:FULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.out);
    const RunResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File::open(work.file(c.out)).framing(), c.framing);
    // A fresh copy for each row, so a dropped entry does not carry over.
    std::vector<std::string> expected = before;
    std::erase(expected, c.dropped);
    EXPECT_EQ(storages(work.file(c.out)), expected);
  }
  // The same headers, history and values: only the framing changed.
  EXPECT_EQ(Run({"diff", example, "old.har"}).status, 0);
  const auto history = [](const File& f) {
    for (const Header& h : f.history())
      if (h.name() == "XXHS") return std::vector<std::string>(h.strings().begin(), h.strings().end());
    return std::vector<std::string>{};
  };
  EXPECT_EQ(history(File::read(work.file("old.har"))), history(File::read(example)));
  // A missing XXHS yields an empty list on both sides, which would make the comparison above pass
  // without comparing anything.
  EXPECT_FALSE(history(File::read(example)).empty());
  // Asked for, the storage changes, and diff names the change.
  ASSERT_EQ(Run({"convert", "old.har", "full.har", "--storage", "full"}).status, 0);
  EXPECT_EQ(File::open(work.file("full.har"))["SPRL"].storage(), "FULL");
  ASSERT_EQ(Run({"convert", "old.har", "sparse.har", "--storage", "sparse"}).status, 0);
  // Both files come from the same old.har, so status 1 is due to storage alone; a header not
  // listed has the same storage in both.
  const RunResult r = Run({"diff", "full.har", "sparse.har"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "CSTL: storage FULL and SPSE\n1MAR: storage FULL and SPSE\nP018: storage FULL and SPSE\n"
            "R2MX: storage FULL and SPSE\nSPRL: storage FULL and SPSE\n");
}

// A progress bar for a file over 100 MB, on standard error only when it is
// a terminal.
TEST_F(HarCli, ProgressBarOnlyOnATerminal) {
  {
    WriteOptions o;
    o.storage = Storage::full;
    o.durable = false;
    Writer w(work.file("big.har"), o);
    // 14 * 2^20 floats of 4 bytes are 58,720,256 bytes; one header stays under 100 MB, the two
    // together reach 117,440,512.
    std::vector<float> values(std::size_t{14} << 20);  // 56 MiB a header
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977);
    w.add(Header::reals("BIG1", "", {values.size()}, values));
    w.add(Header::reals("BIG2", "", {values.size()}, values));
    w.commit();
  }
  const RunResult quiet = Run({"convert", "big.har", "quiet.har", "--framing", "old"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  int status = -1;
  const std::string shown = RunOnTerminal(work.path(), {"convert", "big.har", "shown.har", "--framing", "old"}, status);
  EXPECT_EQ(status, 0) << shown;
  // At 50% the bar fills 15 of its 30 cells; the last text is the terminal sequence that erases to
  // the end of the line.
  for (const char* text : {"reading big.har  50% [###############...............]", "reading big.har 100%",
                           "writing shown.har  50%", "\033[K"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  EXPECT_EQ(ReadText(work.file("quiet.har")).size(), ReadText(work.file("shown.har")).size());
  // Small files get no bar, on a terminal too.
  EXPECT_EQ(RunOnTerminal(work.path(), {"convert", "small.har", "small2.har"}, status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace harcli
