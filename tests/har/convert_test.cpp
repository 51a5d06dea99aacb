// har convert: the data kept in both framings, and the progress bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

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
    r = Run({"diff", in, out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // In place, back to the other framing.
  RunResult r = Run({"convert", "old.har", "old.har", "--framing", "new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(File::open(work.file("old.har")).framing(), Framing::new_fujitsu);
  EXPECT_EQ(Run({"diff", in, "old.har"}).status, 0);
}

// A progress bar for a file over 100 MB, on standard error only when it is
// a terminal.
TEST_F(HarCli, ProgressBarOnlyOnATerminal) {
  {
    WriteOptions o;
    o.storage = Storage::full;
    o.durable = false;
    Writer w(work.file("big.har"), o);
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
  for (const char* text : {"reading big.har  50% [###############...............]", "reading big.har 100%",
                           "writing shown.har ...", "\033[K"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  EXPECT_EQ(ReadText(work.file("quiet.har")).size(), ReadText(work.file("shown.har")).size());
  // Small files get no bar, on a terminal too.
  EXPECT_EQ(RunOnTerminal(work.path(), {"convert", "small.har", "small2.har"}, status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace harcli
