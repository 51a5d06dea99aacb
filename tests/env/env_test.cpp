// Settings store, environment variables and the facts gathered at start.
#include "env/env.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

// These tests check settings kept in a text file, environment lookups with a default, and global
// facts about the machine. The settings tests swap the file's text between calls and expect the
// next read to see it, so the store can't rely on values remembered from an earlier read. The
// facts are globals that EnvModuleStart fills and EnvModuleStop partly empties, so they are
// checked between those calls. Detection of a tracer needs a process of its own and runs in a
// forked child.
std::string ReadText(const std::string& path) { return testutil::AsText(testutil::ReadFileBytes(path)); }
void WriteText(const std::string& path, const std::string& text) { testutil::WriteFileBytes(path, testutil::Str(text)); }
// The struct is read only after stat succeeds, so a missing path gives false. Links are followed.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory override is shared by the whole process, so SetUp points it into this test's own
// TempDir and TearDown withdraws it. The tmp member lives until the fixture is destroyed, after
// TearDown, so the override doesn't outlast its directory.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsDirOverride(dir()); }
  void TearDown() override { SetSettingsDirOverride(""); }
  // Two levels that do not exist yet, so that creating the key is visible.
  std::string dir() const { return tmp.path() + "/config/korvast"; }
  std::string file() const { return dir() + "/settings"; }
  TempDir tmp;
};

TEST_F(SettingsTest, MissingKeyReadsFalseAndIsCreated) {
  ASSERT_FALSE(IsDir(dir()));
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  EXPECT_EQ(SettingsFilePath(), file());
  ASSERT_TRUE(IsFile(file()));
  // Reading creates the section line alone. The missing value is not written back as UseSparse=0.
  EXPECT_EQ(ReadText(file()), "[\\Software\\KORVAST]\n");
  // An existing key is left as it is by reading.
  WriteText(file(), "[\\Software\\KORVAST]\nOther=3\n");
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  EXPECT_EQ(ReadText(file()), "[\\Software\\KORVAST]\nOther=3\n");
}

TEST_F(SettingsTest, StoredValuesReadAsBooleans) {
  struct Case {
    const char* content;
    bool expected;
  };
  // A value counts only if the whole trimmed text is a decimal number within 32 signed bits, and
  // any such number except 0 reads true. So -2147483648, the lowest, is true, while 2147483648,
  // one above the highest, is treated as malformed and reads false.
  const Case cases[] = {
      {"UseSparse=0\n", false},
      {"UseSparse=1\n", true},
      {"UseSparse=7\n", true},
      {"UseSparse=-1\n", true},
      {"UseSparse=-2147483648\n", true},
      {"  usesparse =  1 \r\n", true},          // names ignore case, blanks ignored
      {"UseSparse=1\nUseSparse=0\n", false},    // the last line counts
      {"UseSparse=\n", false},                  // malformed values read False
      {"UseSparse=abc\n", false},
      {"UseSparse=1x\n", false},
      {"UseSparse=0x1\n", false},
      {"UseSparse=2147483648\n", false},        // beyond 32 bits
      {"UseSparse 1\n", false},
      {"UseSparseX=1\nX=1\n", false},           // other names
      {"# UseSparse=1\n[UseSparse=1]\n", false},
      {"UseSparse=1", true},                    // no final line break
  };
  ReadBoolSetting("UseSparse");  // creates the directory
  ASSERT_TRUE(IsDir(dir()));
  for (const Case& c : cases) {
    // The whole file is replaced for each case, so no line of an earlier case can decide a later
    // one.
    WriteText(file(), std::string("[\\Software\\KORVAST]\n") + c.content);
    EXPECT_EQ(ReadBoolSetting("UseSparse"), c.expected) << c.content;
  }
}

TEST_F(SettingsTest, WriteIntSettingReplacesTheValueAndKeepsOthers) {
  // The settings directory doesn't exist yet at this point, so writing, like reading, has to
  // create it.
  ASSERT_TRUE(WriteIntSetting("UseSparse", 1));
  EXPECT_TRUE(ReadBoolSetting("UseSparse"));
  WriteText(file(), "[\\Software\\KORVAST]\nFlashTaskBar=1\nusesparse=5\nUseSparse=6\n");
  ASSERT_TRUE(WriteIntSetting("UseSparse", 0));
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  EXPECT_TRUE(WantFlashTaskBar());
  // Both earlier lines for the name, in either spelling, give way to a single line with the
  // spelling passed in. A remaining duplicate could win, because the last line counts.
  EXPECT_EQ(ReadText(file()), "[\\Software\\KORVAST]\nFlashTaskBar=1\nUseSparse=0\n");
  // The lowest 32-bit value is written as a subtraction because 2147483648 doesn't fit an int
  // before the minus is applied.
  ASSERT_TRUE(WriteIntSetting("UseSparse", -2147483647 - 1));
  EXPECT_TRUE(ReadBoolSetting("UseSparse"));
  // Names that the line format cannot hold are refused.
  EXPECT_FALSE(WriteIntSetting("", 1));
  // Each of these names would be read back as something else: "A=B" would split at its own equals
  // sign, a line break would start a second line, and a leading bracket would look like a section.
  EXPECT_FALSE(WriteIntSetting("A=B", 1));
  EXPECT_FALSE(WriteIntSetting("A\nB", 1));
  EXPECT_FALSE(WriteIntSetting("[A", 1));
}

TEST_F(SettingsTest, UnreachableStoreIsSilent) {
  // The settings directory would have to live below a regular file.
  WriteText(tmp.file("plain"), "x");
  // Neither obstacle here is a matter of permissions, so the test also holds when run as root.
  // Failure shows only in the results: false for a read and false for a write.
  SetSettingsDirOverride(tmp.file("plain") + "/korvast");
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  EXPECT_FALSE(WriteIntSetting("UseSparse", 1));
  // The settings "file" is a directory.
  SetSettingsDirOverride(tmp.path());
  ASSERT_EQ(mkdir(tmp.file("settings").c_str(), 0700), 0);
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  EXPECT_FALSE(WriteIntSetting("UseSparse", 1));
}

TEST_F(SettingsTest, DefaultLocationFollowsXdgThenHome) {
  SetSettingsDirOverride("");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
    EXPECT_EQ(SettingsFilePath(), tmp.path() + "/korvast/settings");
    EXPECT_FALSE(ReadBoolSetting("UseSparse"));
    // The default location is created on first read just as an overridden one is.
    EXPECT_TRUE(IsFile(tmp.path() + "/korvast/settings"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/nonexistent-home");
    // Only the path is computed here. No setting is read, so nothing tries to create this home
    // directory.
    EXPECT_EQ(SettingsFilePath(), "/nonexistent-home/.config/korvast/settings");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(SettingsFilePath(), "/h/.config/korvast/settings");
  }
}

TEST(EnvVarTest, EmptyUnsetAndOverlongValuesGiveTheDefault) {
  const std::string name = "KORVAST_ENV_TEST_VAR";
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // The longest accepted value has 4095 bytes. At 4096 the default replaces the value as a whole;
  // it is not cut to fit.
  const Case cases[] = {
      {std::nullopt, "dflt"},
      {"", "dflt"},
      {"x", "x"},
      {std::string(4095, 'a'), std::string(4095, 'a')},
      {std::string(4096, 'a'), "dflt"},
      {std::string(10000, 'a'), "dflt"},
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable, which keeps that case apart from one set to
    // empty text.
    ScopedEnv e(name.c_str(), c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(GetEnvVar(name, "dflt"), c.expected) << (c.value ? c.value->size() : -1);
  }
}

TEST(EnvFactsTest, StartFillsFactsAndStopEmptiesTexts) {
  ScopedEnv com("COMSPEC", "  /bin/sh \t");
  {
    ScopedEnv dev("DeveloperPC", "");
    EnvModuleStart();
    EXPECT_FALSE(IsDeveloperPC);
  }
  ScopedEnv dev("DeveloperPC", "yes");
  // The second start follows without a stop between, so starting again must work out the facts
  // afresh: IsDeveloperPC turns from false to true.
  EnvModuleStart();
  EXPECT_TRUE(IsDeveloperPC);
  EXPECT_EQ(ComSpec, "/bin/sh");
  EXPECT_EQ(WinDir, "");
  EXPECT_EQ(WinDrive, "C:");
  EXPECT_FALSE(ExtHidden);
  EXPECT_FALSE(NewerWindows());
  EXPECT_GE(NumProcessors, 1);
  EXPECT_GT(TotalPhysKB, 0);
  // Whole megabytes, rounded down by the integer division.
  EXPECT_EQ(TotalPhysMB, TotalPhysKB / 1024);
  EXPECT_EQ(OSVersion.PlatformId, PlatformPosix);
  EXPECT_FALSE(OSVersion.CSDVersion.empty());
  EnvModuleStop();
  EXPECT_EQ(ComSpec, "");
  EXPECT_EQ(WinDir, "");
}

TEST(EnvFactsTest, WinDriveOfDirectory) {
  // Only a letter followed by a colon names a drive, returned in upper case. Everything else, a
  // network path or a lone letter included, falls back to "C:".
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\windows", "C:"}, {"D:", "D:"}, {"\\\\server\\share", "C:"}, {"", "C:"}, {"x", "C:"}};
  for (const auto& [dir, drive] : cases) EXPECT_EQ(WinDriveOf(dir), drive) << dir;
}

TEST(EnvFactsTest, ParseOSRelease) {
  struct Case {
    const char* release;
    std::int32_t major, minor, build;
  };
  // Each part is read up to its first non-digit, and a part that is absent becomes 0: "4.19" gives
  // 4, 19, 0. A number too large stops at 2147483647 without disturbing the parts after it, so the
  // last case still yields 2 and 3.
  const Case cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.153.1-microsoft", 5, 15, 153},
      {"4.19", 4, 19, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"99999999999.2.3", 2147483647, 2, 3},
  };
  for (const Case& c : cases) {
    TOSVersion v{};
    ParseOSRelease(c.release, v);
    EXPECT_EQ(v.Major, c.major) << c.release;
    EXPECT_EQ(v.Minor, c.minor) << c.release;
    EXPECT_EQ(v.Build, c.build) << c.release;
  }
}

TEST(EnvFactsTest, DebuggerAttachedSeesATracer) {
  // A child asks its parent (this test) to trace it, then reports what it saw.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool before = DebuggerAttached();
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    bool after = DebuggerAttached();
    // The exit code is the child's only report: 0 for success, otherwise 4, 2 or their sum 6. That
    // leaves 3 free to mean that tracing was refused. _exit ends the child without running the
    // test program's own shutdown a second time.
    _exit((before ? 4 : 0) | (after ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code, so this must hold before the code is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: traced before asking, 2: tracer not seen";
}

}  // namespace
