// Replacing the target of WriteHarFile: the order of writing, syncing and
// renaming (seen through a recording table of system calls), the switch
// that turns syncing off, writing in place where renaming would cut a file
// off from its other names, the owner, group and mode of a replaced file,
// and the removal of private directories left by killed writers.
#include "harfile/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/history.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "recfile/syscalls.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;

namespace {

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::All));

// ---- a table of system calls that records what is done to which file --------

std::vector<std::string> gCalls;
int gFailFdataSync = 0;  // errno for the next fdatasync calls to fail with; 0: none
int gFailFSync = 0;

std::string PathOf(int Fd) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(Fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
}

std::int64_t SizeOf(int Fd) {
  struct stat st;
  return ::fstat(Fd, &st) == 0 ? st.st_size : -1;
}

const TSysCalls kRecording = {
    [](const char* Path, int Flags, mode_t Mode) {
      const int fd = RealSysCalls().Open(Path, Flags, Mode);
      if (fd >= 0) gCalls.push_back("open " + PathOf(fd));
      return fd;
    },
    [](int Fd, const void* Buf, std::size_t Count) {
      const std::string entry = "write " + PathOf(Fd);
      if (gCalls.empty() || gCalls.back() != entry) gCalls.push_back(entry);  // a run of writes is one entry
      return RealSysCalls().Write(Fd, Buf, Count);
    },
    [](int Fd) {
      gCalls.push_back("fdatasync " + PathOf(Fd) + " " + std::to_string(SizeOf(Fd)));
      if (gFailFdataSync != 0) {
        errno = gFailFdataSync;
        return -1;
      }
      return RealSysCalls().FdataSync(Fd);
    },
    [](int Fd) {
      gCalls.push_back("fsync " + PathOf(Fd));
      if (gFailFSync != 0) {
        errno = gFailFSync;
        return -1;
      }
      return RealSysCalls().FSync(Fd);
    },
    [](const char* From, const char* To) {
      gCalls.push_back(std::string("rename ") + From + " " + To);
      return RealSysCalls().Rename(From, To);
    },
    [](int Fd, const iovec* Iov, int Count) {
      const std::string entry = "write " + PathOf(Fd);
      if (gCalls.empty() || gCalls.back() != entry) gCalls.push_back(entry);
      return RealSysCalls().Writev(Fd, Iov, Count);
    },
};

// Every other call that may be interrupted is: open, write, fdatasync and
// fsync return EINTR before they are let through.
bool gInterruptNext = false;
bool Interrupted() {
  gInterruptNext = !gInterruptNext;
  if (gInterruptNext) errno = EINTR;
  return gInterruptNext;
}
const TSysCalls kInterrupting = {
    [](const char* Path, int Flags, mode_t Mode) { return Interrupted() ? -1 : RealSysCalls().Open(Path, Flags, Mode); },
    [](int Fd, const void* Buf, std::size_t Count) -> ssize_t {
      return Interrupted() ? -1 : RealSysCalls().Write(Fd, Buf, Count);
    },
    [](int Fd) { return Interrupted() ? -1 : RealSysCalls().FdataSync(Fd); },
    [](int Fd) { return Interrupted() ? -1 : RealSysCalls().FSync(Fd); },
    [](const char* From, const char* To) { return RealSysCalls().Rename(From, To); },
    [](int Fd, const iovec* Iov, int Count) -> ssize_t {
      return Interrupted() ? -1 : RealSysCalls().Writev(Fd, Iov, Count);
    },
};

class Replace : public ::testing::Test {
 public:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(NewHarFile(HF, "PROG", "DATE", false, false, err)) << err;
    THeadRec* H = nullptr;
    TPStrVec v = testutil::MakePStrVec({"one", "two"});
    ASSERT_TRUE(Create1C(H, "ZZ01", "strings", v, 2, 12, err)) << err;
    ASSERT_TRUE(AddHeaderNil(HF, H, err)) << err;
    char* real = ::realpath(dir.path().c_str(), nullptr);
    realDir = real;
    std::free(real);
  }
  void TearDown() override {
    SetSysCalls(nullptr);
    std::string err;
    FreeHarData(HF, err);
  }

  bool Write(const std::string& Path, std::string& Err, std::optional<bool> Sync = std::nullopt) {
    return WriteHarFile(Path, "PROG", "DATE", HF, TWriteOptions{Sync}, Err);
  }
  // Records the calls of one write; the calls with the test directory shown
  // as D and this process's private directory as T.
  std::vector<std::string> Recorded(const std::string& Path, std::optional<bool> Sync, std::string& Err,
                                    bool* Ok = nullptr) {
    gCalls.clear();
    SetSysCalls(&kRecording);
    const bool ok = Write(Path, Err, Sync);
    SetSysCalls(nullptr);
    if (Ok) *Ok = ok;
    const std::regex privateDir("/\\.har-write-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}");
    std::vector<std::string> out;
    for (std::string c : gCalls) {
      for (const std::string& d : {realDir, dir.path()})
        for (std::size_t at; (at = c.find(d)) != std::string::npos;) {
          // Not replace(at, n, "D"): g++ 12 at -O3 sees a false overlap there
          // (-Wrestrict, GCC bug 105651).
          c.erase(at, d.size());
          c.insert(at, 1, 'D');
        }
      out.push_back(std::regex_replace(c, privateDir, "/T"));
    }
    return out;
  }
  std::string FileSize(const std::string& Path) { return std::to_string(testutil::ReadFileBytes(Path).size()); }

  THarFile* HF = nullptr;
  testutil::TempDir dir;
  std::string realDir;
};

struct StatOf {
  explicit StatOf(const std::string& Path) { ok = ::stat(Path.c_str(), &st) == 0; }
  struct stat st{};
  bool ok = false;
};

// ---- order of writing, syncing and renaming ------------------------------------

TEST_F(Replace, DataOnDiskBeforeRenameDirectoryAfter) {
  struct Case {
    const char* What;
    bool Existing;
    bool Linked;  // a second name for the target
    bool Sync;
    std::vector<std::string> Calls;  // "N": the size of the file written
  };
  const std::vector<Case> cases = {
      {"new file",
       false,
       false,
       true,
       {"open D/T/new.har", "write D/T/new.har", "fdatasync D/T/new.har N", "rename D/T/new.har D/t.har", "open D",
        "fsync D"}},
      {"replaced file",
       true,
       false,
       true,
       {"open D/T/new.har", "write D/T/new.har", "fdatasync D/T/new.har N", "rename D/T/new.har D/t.har", "open D",
        "fsync D"}},
      {"replaced file, syncing off",
       true,
       false,
       false,
       {"open D/T/new.har", "write D/T/new.har", "rename D/T/new.har D/t.har"}},
      {"hard-linked file, in place", true, true, true, {"open D/t.har", "write D/t.har", "fdatasync D/t.har N"}},
      {"hard-linked file, syncing off", true, true, false, {"open D/t.har", "write D/t.har"}},
  };
  const std::string target = dir.file("t.har");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(target);
    std::filesystem::remove(dir.file("u.har"));
    if (c.Existing) testutil::WriteFileBytes(target, testutil::Hex("AA BB CC"));
    if (c.Linked) {
      ASSERT_EQ(::link(target.c_str(), dir.file("u.har").c_str()), 0);
    }
    std::string err;
    bool ok = false;
    const std::vector<std::string> calls = Recorded(target, c.Sync, err, &ok);
    ASSERT_TRUE(ok) << err;
    std::vector<std::string> expected = c.Calls;
    for (std::string& e : expected)
      if (e.back() == 'N') e.replace(e.size() - 1, 1, FileSize(target));
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(Replace, SyncSettingAndOption) {
  struct Case {
    const char* Env;  // KORVAST_HAR_SYNC; nullptr: unset
    std::optional<bool> Option;
    bool Synced;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, true}, {"0", std::nullopt, false}, {"1", std::nullopt, true},
      {"", std::nullopt, true},      {"0", true, true},          {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KORVAST_HAR_SYNC=") + (c.Env ? c.Env : "(unset)") + ", option " +
                 (c.Option ? (*c.Option ? "on" : "off") : "unset"));
    {
      testutil::ScopedEnv env(SyncEnvVar, c.Env);
      HarFileModuleStart();  // the setting is read when the modules start
    }
    std::string err;
    const std::vector<std::string> calls = Recorded(dir.file("t.har"), c.Option, err);
    const auto synced = [&](const char* Call) {
      return std::any_of(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(Call, 0) == 0; });
    };
    EXPECT_EQ(synced("fdatasync "), c.Synced);
    EXPECT_EQ(synced("fsync "), c.Synced);
  }
  HarFileModuleStart();
  EXPECT_TRUE(SyncWritesByDefault());
}

TEST_F(Replace, FailedSyncReported) {
  const std::string target = dir.file("t.har");
  const Bytes old = testutil::Hex("AA BB CC");
  testutil::WriteFileBytes(target, old);
  std::string err;
  bool ok = true;

  // The data cannot be put on disk: the target stays as it was.
  gFailFdataSync = EIO;
  Recorded(target, true, err, &ok);
  gFailFdataSync = 0;
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "cannot write to disk (probably no space) [WriteHarFile]");
  EXPECT_EQ(testutil::ReadFileBytes(target), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The rename cannot be put on disk: the new file is in place, but the
  // caller learns that it may not survive a power cut.
  gFailFSync = EIO;
  Recorded(target, true, err, &ok);
  gFailFSync = 0;
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "cannot write to disk (probably no space) [WriteHarFile]");
  EXPECT_NE(testutil::ReadFileBytes(target), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Interrupted calls are repeated: with syncing on (the directory opened and
// synced after the rename) the write succeeds with the same bytes.
TEST_F(Replace, InterruptedCallsRepeated) {
  const std::string plain = dir.file("plain.har");
  const std::string target = dir.file("t.har");
  std::string err;
  ASSERT_TRUE(Write(plain, err, true)) << err;
  gInterruptNext = false;
  SetSysCalls(&kInterrupting);
  const bool ok = Write(target, err, true);
  SetSysCalls(nullptr);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(testutil::ReadFileBytes(target), testutil::ReadFileBytes(plain));
}

// ---- writing in place ---------------------------------------------------------------

TEST_F(Replace, HardLinkedTargetWrittenInPlace) {
  const std::string a = dir.file("a.har"), b = dir.file("b.har");
  const Bytes old = testutil::Hex("01 02 03");
  testutil::WriteFileBytes(a, old);
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  const StatOf before(a);

  // A refused file object does not touch the target, though it is written in place.
  std::string err;
  HF->Headers[1]->HeadType = "2R";
  EXPECT_FALSE(Write(a, err));
  EXPECT_EQ(err, "unknown header type: \"2R\" [WriteHead:ZZ01] [WriteHarFile]");
  EXPECT_EQ(testutil::ReadFileBytes(a), old);
  HF->Headers[1]->HeadType = "1C";

  ASSERT_TRUE(Write(a, err)) << err;
  const Bytes now = testutil::ReadFileBytes(b);
  EXPECT_EQ(testutil::ReadFileBytes(a), now);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 8), testutil::Hex("04000000 58584344"));  // "XXCD" first
  const StatOf after(a);
  EXPECT_EQ(after.st.st_ino, before.st.st_ino);
  EXPECT_EQ(after.st.st_nlink, 2u);
  EXPECT_EQ(after.st.st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(b).st.st_ino, before.st.st_ino);
}

// ---- owner, group and mode of a replaced file ------------------------------------------

TEST_F(Replace, OwnerGroupAndModeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string target = dir.file("t.har");
  testutil::WriteFileBytes(target, testutil::Hex("00"));
  ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(target.c_str(), 02640), 0);
  const StatOf before(target);
  std::string err;
  ASSERT_TRUE(Write(target, err)) << err;
  const StatOf after(target);
  EXPECT_NE(after.st.st_ino, before.st.st_ino);  // replaced, not written in place
  EXPECT_EQ(after.st.st_uid, 12345u);
  EXPECT_EQ(after.st.st_gid, 23456u);
  EXPECT_EQ(after.st.st_mode & 07777, 02640u);

  // A user who may not keep the owner and group gets the file, without the
  // set-user-id and set-group-id bits that stood for them.
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string root = shared + "/root.har";
  testutil::WriteFileBytes(root, testutil::Hex("00"));
  ASSERT_EQ(::chmod(root.c_str(), 06666), 0);
  std::string text;
  ASSERT_TRUE(testutil::InChild(
      [&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid failed");
        std::string e;
        return Write(root, e) ? std::string("succeeded") : e;
      },
      text));
  EXPECT_EQ(text, "succeeded");
  const StatOf given(root);
  EXPECT_EQ(given.st.st_uid, 65534u);
  EXPECT_EQ(given.st.st_mode & 07777, 0666u);
}

// ---- private directories of killed writers ------------------------------------------

TEST_F(Replace, StaleWriteDirsOfDeadWritersRemoved) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  namespace fs = std::filesystem;
  auto mkdir = [&](const std::string& Name, std::initializer_list<const char*> Files) {
    ASSERT_EQ(::mkdir(dir.file(Name).c_str(), 0700), 0) << Name;
    for (const char* f : Files) testutil::WriteFileBytes(dir.file(Name) + "/" + f, testutil::Hex("01"));
  };
  // Removed: a dead writer's directory, with its temporary or empty, or with
  // a temporary that is a link (the link goes, what it points to stays).
  mkdir(".har-write-" + d + "-abc123", {"new.har"});
  mkdir(".har-write-" + d + "-Empty0", {});
  mkdir("victim", {"new.har", "keep.har"});
  mkdir(".har-write-" + d + "-link00", {});
  ASSERT_EQ(::symlink("../victim/keep.har", dir.file(".har-write-" + d + "-link00/new.har").c_str()), 0);
  // Kept: a live writer's, one holding something else, a link to a
  // directory, names outside the pattern, and another user's.
  mkdir(".har-write-1-abc123", {"new.har"});
  mkdir(".har-write-" + d + "-other0", {"new.har", "notes.txt"});
  ASSERT_EQ(::symlink("victim", dir.file(".har-write-" + d + "-sym000").c_str()), 0);
  mkdir(".har-write-" + d + "-abc12", {"new.har"});
  mkdir(".har-write-0" + d + "-abc123", {"new.har"});
  mkdir("har-write-" + d + "-abc123", {"new.har"});
  std::vector<std::string> kept = {".har-write-1-abc123",        ".har-write-" + d + "-other0",
                                   ".har-write-" + d + "-sym000", ".har-write-" + d + "-abc12",
                                   ".har-write-0" + d + "-abc123", "har-write-" + d + "-abc123",
                                   "victim",                      "t.har"};
  if (::geteuid() == 0) {
    mkdir(".har-write-" + d + "-users0", {"new.har"});
    ASSERT_EQ(::chown(dir.file(".har-write-" + d + "-users0").c_str(), 65534, 65534), 0);
    kept.push_back(".har-write-" + d + "-users0");
  }

  std::string err;
  ASSERT_TRUE(Write(dir.file("t.har"), err)) << err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  EXPECT_TRUE(fs::exists(dir.file("victim/new.har")));
  EXPECT_TRUE(fs::exists(dir.file("victim/keep.har")));
  EXPECT_TRUE(fs::exists(dir.file(".har-write-1-abc123/new.har")));
  EXPECT_TRUE(fs::exists(dir.file(".har-write-" + d + "-other0/new.har")));
}

}  // namespace
