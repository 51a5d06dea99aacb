// Windows: the file store with UTF-16 names, the replacement of a file, the
// registry as the settings store and the machine facts. Built for Windows
// only and run under Wine by scripts/windows_tests.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <korvast/har.h>

#include "api/console.h"
#include "api/fileops.h"
#include "env/env.h"
#include "harfile/readfile.h"
#include "memory/memory.h"
#include "memory/utf16_win.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::TempDir;

constexpr const char* kChildVar = "HAR_WINDOWS_TEST_WRITE";  // the child's target
constexpr std::size_t kChildValues = 1'000'000;               // per header
constexpr int kChildHeaders = 48;                              // about 190 MB

std::vector<float> Values(std::size_t n, float seed) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = seed + static_cast<float>(i % 1000) * 0.5f;
  return v;
}

// The child of KilledWriteLeavesTheOldFile: writes a large file over the
// target named by kChildVar, and ends before the tests run.
const bool kChild = [] {
  const char* target = std::getenv(kChildVar);
  if (target == nullptr || *target == '\0') return false;
  const std::vector<float> v = Values(kChildValues, 7.0f);
  Writer out(target);
  for (int i = 0; i < kChildHeaders; ++i) {
    std::string name = "H";
    name += std::to_string(i);
    out.add(Header::reals(name, "child", {v.size()}, v));
  }
  out.commit();
  std::_Exit(0);
}();

std::string TempNameIn(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".har-write-", 0) == 0) return e.path().string();
  }
  return std::string();
}

void WriteSmall(const std::string& path, float seed) {
  const std::vector<float> v = Values(10, seed);
  Writer out(path);
  out.add(Header::reals("DATA", "values", {v.size()}, v));
  out.commit();
}

float FirstValue(const std::string& path) { return File::read(path)["DATA"].reals()[0]; }

HKEY OpenSettingsKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KORVAST", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

}  // namespace

TEST(WindowsFileStore, NonAsciiNamesReachTheSystemAsUtf16) {
  TempDir tmp;
  // "données-Ω-東京.har" in UTF-8.
  const std::string name = tmp.file("donn\xC3\xA9" "es-\xCE\xA9-\xE6\x9D\xB1\xE4\xBA\xAC.har");
  WriteSmall(name, 1.0f);
  EXPECT_EQ(FirstValue(name), 1.0f);
  // The file carries the UTF-16 name, not the bytes of the UTF-8 one.
  const std::wstring wide = Utf16Of(name);
  EXPECT_NE(wide.find(L"donn\u00E9es-\u03A9-\u6771\u4EAC.har"), std::wstring::npos);
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Utf8Of(wide), name);
  // The programs' own file calls take the same name.
  EXPECT_EQ(PathOfName(name).native(), wide);
  EXPECT_EQ(NameOfPath(PathOfName(name)), name);
  EXPECT_EQ(NameOfPath(PathOfName(name).filename()), "donn\xC3\xA9" "es-\xCE\xA9-\xE6\x9D\xB1\xE4\xBA\xAC.har");
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOfName(name)));
  if (std::FILE* f = OpenStreamNamed(name, "rb")) {
    char lead = 0;
    EXPECT_EQ(std::fread(&lead, 1, 1, f), 1u);
    std::fclose(f);
  } else {
    ADD_FAILURE() << "OpenStreamNamed: " << std::strerror(errno);
  }
  EXPECT_TRUE(FileExists(name));
  // Replaced in place of the old one, nothing left beside it.
  WriteSmall(name, 2.0f);
  EXPECT_EQ(FirstValue(name), 2.0f);
  EXPECT_EQ(TempNameIn(tmp.path()), "");
}

TEST(WindowsFileStore, RefusalsLeaveTheTargetAlone) {
  TempDir tmp;
  const std::string name = tmp.file("locked.har");
  WriteSmall(name, 1.0f);
  ASSERT_TRUE(SetFileAttributesW(Utf16Of(name).c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    WriteSmall(name, 2.0f);
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Can't create file: " + name), std::string::npos) << e.what();
  }
  SetFileAttributesW(Utf16Of(name).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(FirstValue(name), 1.0f);
  EXPECT_EQ(TempNameIn(tmp.path()), "");
  // A missing file and a directory do not open for reading.
  EXPECT_THROW(File::open(tmp.file("missing.har")), Error);
  EXPECT_THROW(File::open(tmp.path()), Error);
}

TEST(WindowsFileStore, KilledWriteLeavesTheOldFile) {
  TempDir tmp;
  const std::string target = tmp.file("target.har");
  WriteSmall(target, 1.0f);
  const Bytes before = testutil::ReadFileBytes(target);

  // A child writes a large file over the target; it is killed once its
  // temporary holds part of the data.
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(Utf16Of(kChildVar).c_str(), Utf16Of(target).c_str()));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Appended piece by piece (a false -Wrestrict of g++ 12, GCC bug 105651).
  std::wstring cmd;
  cmd += L'"';
  cmd += self;
  cmd += L'"';
  const BOOL started = CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(Utf16Of(kChildVar).c_str(), nullptr);
  ASSERT_TRUE(started);
  std::string temp;
  long long seen = 0;
  for (int i = 0; i < 60000 && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; ++i) {
    temp = TempNameIn(tmp.path());
    std::error_code ec;
    seen = temp.empty() ? 0 : static_cast<long long>(std::filesystem::file_size(temp, ec));
    if (seen > (1 << 20)) break;
    Sleep(1);
  }
  const bool killed = TerminateProcess(pi.hProcess, 9) != 0;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(killed);
  ASSERT_EQ(code, 9u) << "the child ended before it was killed";
  ASSERT_GT(seen, 1 << 20) << "the child was killed before its temporary held data";

  // The old file, whole; the killed writer's temporary is still there.
  EXPECT_EQ(testutil::ReadFileBytes(target), before);
  EXPECT_EQ(FirstValue(target), 1.0f);
  EXPECT_NE(TempNameIn(tmp.path()), "");
  // The next writer in the directory removes it.
  WriteSmall(target, 3.0f);
  EXPECT_EQ(FirstValue(target), 3.0f);
  EXPECT_EQ(TempNameIn(tmp.path()), "");
}

TEST(WindowsSettings, TheRegistryOfTheCurrentUser) {
  if (HKEY key = OpenSettingsKey()) {
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KORVAST"), ERROR_SUCCESS);
  }
  // Reading creates the missing key and finds no value.
  EXPECT_FALSE(ReadBoolSetting("UseSparse"));
  HKEY key = OpenSettingsKey();
  ASSERT_NE(key, nullptr);

  struct Case {
    DWORD type;
    std::vector<BYTE> data;
    bool expected;
  };
  const Case cases[] = {
      {REG_DWORD, {0, 0, 0, 0}, false},
      {REG_DWORD, {1, 0, 0, 0}, true},
      {REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true},  // -1
      {REG_DWORD, {0, 0, 0, 0x80}, true},
      {REG_SZ, {'1', 0, 0, 0}, false},  // not an integer
      {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, L"usesparse", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadBoolSetting("UseSparse"), c.expected) << "type " << c.type;
  }
  // Written as the registry's own DWORD.
  ASSERT_TRUE(WriteIntSetting("FlashTaskBar", 5));
  DWORD type = 0, value = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, L"FlashTaskBar", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(WantFlashTaskBar());
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KORVAST");
}

TEST(WindowsFacts, GatheredAtStart) {
  EnvModuleStart();
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  std::string expected = Utf8Of(std::wstring(buf, n));
  while (!expected.empty() && expected.back() == '\\') expected.pop_back();
  EXPECT_EQ(WinDir, expected);
  EXPECT_EQ(WinDrive, WinDriveOf(expected));
  EXPECT_EQ(WinDrive.size(), 2u);
  EXPECT_EQ(OSVersion.PlatformId, PlatformWin32NT);
  EXPECT_GE(OSVersion.Major, 5);
  EXPECT_TRUE(NewerWindows());
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(NumProcessors, static_cast<std::int32_t>(si.dwNumberOfProcessors));
  EXPECT_GT(TotalPhysKB, 0);
  EXPECT_EQ(TotalPhysMB, TotalPhysKB / 1024);
  EXPECT_FALSE(UnderDebugger);
  {
    testutil::ScopedEnv comspec("COMSPEC", "  C:\\windows\\system32\\cmd.exe ");
    testutil::ScopedEnv dev("DeveloperPC", "yes");
    EnvModuleStart();
    EXPECT_EQ(ComSpec, "C:\\windows\\system32\\cmd.exe");
    EXPECT_TRUE(IsDeveloperPC);
  }
  EnvModuleStop();
  EXPECT_EQ(WinDir, "");
  EXPECT_EQ(ComSpec, "");
}

TEST(WindowsConsole, ArgumentsAsUtf8) {
  // The test's own command line, as the system gives it, in UTF-8.
  const std::vector<std::string> args = ProgramArguments(__argc, __argv);
  ASSERT_FALSE(args.empty());
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_NE(args[0].find("windows_test"), std::string::npos) << args[0];
}

// MinGW frees a thread's emulated thread_local storage before the
// destructors of its thread_local objects run; a thread_local string then
// read from memory already given back crashed a thread's exit now and then
// (threads_test about one run in twenty). Many short threads, each reading a
// file and leaving a long text of its own in ScratchErrMsg, must end
// cleanly, under Wine with its debugger off (a crash ends the program).
class WindowsThreads : public testutil::LibraryTest<testutil::Modules::All> {};

TEST_F(WindowsThreads, EndCleanlyAfterReadingAndUsingTheirScratchText) {
  const std::string source = testutil::DataFile("example-lahey.har");
  const std::string text(200, 'x');
  ScratchErrMsg = "main";
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    std::vector<int> own(8, 0);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        THarFile* hf = nullptr;
        bool bad = false;
        std::string err;
        const bool read = ReadHarFile(source, hf, false, false, bad, err);
        if (read) FreeHarData(hf, ScratchErrMsg);
        ScratchErrMsg = text + std::to_string(i);
        std::this_thread::yield();
        own[static_cast<std::size_t>(i)] = read && ScratchErrMsg == text + std::to_string(i);
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(own.begin(), own.end(), 1), 8) << "round " << round;
  }
  EXPECT_EQ(ScratchErrMsg, "main");
}
