// Machine facts of Windows.
#include "env/env.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>

#include "memory/utf16_win.h"

namespace korvast::har {

// Asks Windows for facts about the machine and the running program and hands them back as UTF-8
// strings, 32-bit or 64-bit integers and std::tm values. Each function stands alone: no state is
// shared and no order of calls is needed. Failures checked here give no error text, but an empty
// string, false, zero or an untouched output record.
std::string GetWindowsDir() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string dir = Utf8Of(std::wstring(buf, n));
  const char* ws = " \t\r\n\v\f";
  const std::size_t b = dir.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  dir = dir.substr(b, dir.find_last_not_of(ws) - b + 1);
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

// The shell hides known extensions when the display title of the program's
// own file has none.
bool ExtensionsHidden() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  // A path that does not fit is cut and the count returned equals the buffer size, so 32768 means
  // failure too.
  if (n == 0 || n >= 32768) return false;
  wchar_t title[MAX_PATH + 1];
  if (GetFileTitleW(path, title, MAX_PATH + 1) != 0) return false;
  const std::wstring t(title);
  return t.find(L'.') == std::wstring::npos;
}

bool DebuggerAttached() { return IsDebuggerPresent() != 0; }

// RtlGetVersion reports the real version; GetVersionExW reports the version
// a program without a manifest is told (Windows 8 from 8.1 on).
void ReadOSVersion(TOSVersion& V) {
  OSVERSIONINFOW vi{};
  // The call reads this size to learn which structure it was given, so it must be set first.
  vi.dwOSVersionInfoSize = sizeof vi;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  bool known = false;
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (const FARPROC p = GetProcAddress(ntdll, "RtlGetVersion")) {
      // Going through a plain function pointer type keeps GCC from warning about a cast between
      // unlike signatures.
      auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(p));
      known = fn(&vi) == 0;
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!known) known = GetVersionExW(&vi) != 0;
#pragma GCC diagnostic pop
  // With both calls failed, V keeps whatever the caller put there.
  if (!known) return;
  // Capped before the cast, since a larger DWORD would come out negative.
  V.Major = static_cast<std::int32_t>(std::min<DWORD>(vi.dwMajorVersion, INT32_MAX));
  V.Minor = static_cast<std::int32_t>(std::min<DWORD>(vi.dwMinorVersion, INT32_MAX));
  V.Build = static_cast<std::int32_t>(std::min<DWORD>(vi.dwBuildNumber, INT32_MAX));
  V.PlatformId = static_cast<std::int32_t>(std::min<DWORD>(vi.dwPlatformId, INT32_MAX));
  V.CSDVersion = Utf8Of(vi.szCSDVersion);
}

std::int32_t ProcessorCount() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return static_cast<std::int32_t>(std::min<DWORD>(si.dwNumberOfProcessors, INT32_MAX));
}

std::int64_t PhysicalMemoryKB() {
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) return 0;
  // Bytes to units of 1024: 8589934592 becomes 8388608.
  return static_cast<std::int64_t>(ms.ullTotalPhys >> 10);
}

std::tm LocalTimeOf(std::time_t T) {
  std::tm t{};
  // The Windows order of arguments, result first, is the reverse of C11's localtime_s.
  localtime_s(&t, &T);
  return t;
}

std::tm UtcTimeOf(std::time_t T) {
  std::tm t{};
  gmtime_s(&t, &T);
  return t;
}

}  // namespace korvast::har
