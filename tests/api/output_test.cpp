// OutputFile: the replacement of a target by chunks, by stream or by name,
// with the library's promises (old or new, mode kept or from the umask,
// links followed, stale temporaries removed), and its failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/har_api.h"
#include "support/testutil.h"

using namespace korvast::har;
using testutil::TempDir;

namespace {

// A file that cannot be opened gives "", the same as an empty one, so the tests that care about
// absence ask std::filesystem::exists instead.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
// closed before the next line runs.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. stat follows
// a link, so the mode is that of the file it points to.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The entries of dir other than the given names.
std::size_t OtherEntries(const std::string& dir, std::initializer_list<std::string> names) {
  std::size_t n = 0;
  // The iterator skips just "." and "..", so a temporary whose name starts with a dot is counted
  // too.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (std::find(names.begin(), names.end(), e.path().filename().string()) == names.end()) ++n;
  return n;
}

TEST(OutputFile, OldUntilCommitThenNewInEveryWayOfWriting) {
  TempDir dir;
  const std::string target = dir.file("out.csv");
  std::string big(300000, 'x');  // more than every buffer
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    Put(target, "old");
    OutputFile f(target, false);
    std::string expected;
    if (way == 0) {
      f.write("a,b\r\n");
      f.write(big);
      f.write("", 0);
      expected = "a,b\r\n" + big;
    } else if (way == 1) {
      f.stream() << "n=" << 42 << '\n' << big;
      f.write("|");
      // Text sent through stream() and write() in turn must land in call order: "n=42\n", the big
      // text, "|", then "z".
      f.stream() << 'z';
      expected = "n=42\n" + big + "|z";
    } else {
      std::ofstream(f.written_path(), std::ios::binary | std::ios::trunc) << "by name";
      expected = "by name";
    }
    EXPECT_EQ(Slurp(target), "old");
    f.commit();
    EXPECT_EQ(Slurp(target), expected);
    EXPECT_EQ(OtherEntries(dir.path(), {"out.csv"}), 0u);  // no temporary left
    // f is still alive here, so it is the commit, not the destructor, that ends writing.
    EXPECT_THROW(f.write("more"), Error);
  }
}

#ifndef _WIN32
// A library handed the name makes the file itself; one that makes nothing
// leaves the target as it was, rather than an empty file in its place.
TEST(OutputFile, ByNameWithNothingMadeIsRefusedAtCommit) {
  TempDir dir;
  const std::string target = dir.file("out.nc");
  Put(target, "old");
  OutputFile f(target);
  // Asking for written_path() creates nothing, and after it commit() expects a file there.
  EXPECT_FALSE(std::filesystem::exists(f.written_path()));
  EXPECT_THROW(f.commit(), Error);
  EXPECT_EQ(Slurp(target), "old");
}
#endif

TEST(OutputFile, DroppedWithoutCommitLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string target = dir.file("out.json");
  {
    OutputFile f(target);
    f.write("{}");
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  Put(target, "old");
  {
    OutputFile f(target);
    f.stream() << "new";
  }
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(OtherEntries(dir.path(), {"out.json"}), 0u);
}

TEST(OutputFile, KeepsTheModeOfTheReplacedFileAndGivesNewFilesTheUmasks) {
  TempDir dir;
  const std::string kept = dir.file("kept.csv"), made = dir.file("made.csv");
  Put(kept, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
  // 0604 under umask 027 would come out as 0600, so finding 0604 afterwards shows that the old
  // mode was kept and not masked.
  const mode_t before = ::umask(027);
  {
    OutputFile f(kept);
    f.write("new");
    f.commit();
    OutputFile g(made);
    g.write("new");
    g.commit();
  }
  ::umask(before);
  EXPECT_EQ(ModeOf(kept), 0604u);
  // 0666 without the bits of 027 is 0640.
  EXPECT_EQ(ModeOf(made), 0640u);
}

TEST(OutputFile, FollowsASymbolicLink) {
  TempDir dir;
  const std::string real = dir.file("real.csv"), link = dir.file("link.csv");
  Put(real, "old");
  // The link holds a relative name, which is resolved from the link's own directory and not from
  // the working directory.
  std::filesystem::create_symlink("real.csv", link);
  OutputFile f(link);
  f.write("new");
  f.commit();
  // Renaming the new file over the link's own path would have turned it into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Slurp(real), "new");
}

TEST(OutputFile, RemovesTheTemporariesOfAKilledWriter) {
  TempDir dir;
  // The process id of a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child keeps its process id and still looks present. Reaping
  // it first makes the id in the directory name below that of no process.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string stale = dir.file(".har-write-" + std::to_string(child) + "-Ab3dE6");
  std::filesystem::create_directory(stale);
  Put(stale + "/new.har", "half");
  OutputFile f(dir.file("out.csv"));
  f.write("new");
  f.commit();
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(OutputFile, FailuresNameTheFile) {
  TempDir dir;
  const std::string missing = dir.file("no/such/dir/out.csv");
  try {
    OutputFile f(missing);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.classic().c_str(), ("Can't create file: " + missing + " [CreateLaheyFile] [OutputFile]").c_str());
  }
  OutputFile f(dir.file("out.csv"));
  // Nothing was written and written_path() was not asked for, yet this first commit must succeed;
  // an exception here would fail the test.
  f.commit();
  try {
    f.commit();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.classic().c_str(), "The file is committed already [OutputFile]");
  }
}

}  // namespace
