// Machine facts and environment variables: what every platform shares.
#include "env/env.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace korvast::har {

std::string WinDir;
std::string WinDrive = "C:";
std::string ComSpec;
bool IsDeveloperPC = false;
bool ExtHidden = false;
bool UnderDebugger = false;
TOSVersion OSVersion{};
std::int32_t NumProcessors = 0;
std::int32_t TotalPhysKB = 0;
std::int32_t TotalPhysMB = 0;

namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void ParseOSRelease(const char* rel, TOSVersion& v) {
  std::int32_t* parts[3] = {&v.Major, &v.Minor, &v.Build};
  for (std::int32_t* p : parts) *p = 0;
  const char* c = rel;
  for (std::int32_t* p : parts) {
    if (*c < '0' || *c > '9') break;
    std::int64_t acc = 0;
    for (; *c >= '0' && *c <= '9'; ++c) acc = std::min<std::int64_t>(acc * 10 + (*c - '0'), INT32_MAX);
    *p = static_cast<std::int32_t>(acc);
    if (*c != '.') break;
    ++c;
  }
}

bool WantFlashTaskBar() { return ReadBoolSetting("FlashTaskBar"); }

std::string GetEnvVar(const std::string& Name, const std::string& Default) {
  const char* v = std::getenv(Name.c_str());
  if (v == nullptr) return Default;
  std::size_t len = std::strlen(v);
  if (len == 0 || len >= 4096) return Default;  // must fit 4096 characters with the terminating null
  return std::string(v, len);
}

std::string WinDriveOf(const std::string& Dir) {
  if (Dir.size() >= 2 && Dir[1] == ':') {
    std::string d = Dir.substr(0, 2);
    if (d[0] >= 'a' && d[0] <= 'z') d[0] = static_cast<char>(d[0] - 32);
    return d;
  }
  return "C:";
}

bool NewerWindows() {
  if (OSVersion.PlatformId == PlatformWin32NT) return OSVersion.Major >= 5;
  if (OSVersion.PlatformId == PlatformWin32Windows)
    return OSVersion.Major > 4 || (OSVersion.Major == 4 && OSVersion.Minor > 0);
  return false;
}

void EnvModuleStart() {
  // The two desktop adjustments (the foreground-lock time-out and the
  // keyboard cues) and the default font of new windows belong to programs
  // with windows; this library's programs have none, so they are left out
  // on every platform.
  ExtHidden = ExtensionsHidden();
  WinDir = GetWindowsDir();
  WinDrive = WinDriveOf(WinDir);
  UnderDebugger = DebuggerAttached();

  OSVersion = TOSVersion{};
  ReadOSVersion(OSVersion);
  const std::int32_t nproc = ProcessorCount();
  NumProcessors = nproc > 0 ? nproc : 1;
  const std::int64_t kb = PhysicalMemoryKB();
  TotalPhysKB = Clamp32(kb);
  TotalPhysMB = Clamp32(kb / 1024);

  ComSpec = Trim(GetEnvVar("COMSPEC", ""));
  IsDeveloperPC = !GetEnvVar("DeveloperPC", "").empty();
}

void EnvModuleStop() {
  WinDir.clear();
  ComSpec.clear();
}

}  // namespace korvast::har
