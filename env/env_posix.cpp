// Machine facts of POSIX systems. There is no Windows directory and no
// shell that hides extensions; the version is the kernel's.
#include "env/env.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace korvast::har {

// Answers the machine questions EnvModuleStart asks at start, from uname, sysconf and /proc; a
// fact that cannot be read comes back as false, 0 or an untouched field, not as an error.
std::string GetWindowsDir() { return std::string(); }

bool ExtensionsHidden() { return false; }

bool DebuggerAttached() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("TracerPid:", 0) == 0) {
      // 10 is the length of "TracerPid:"; a rest of "\t0" trims to "0", which means no tracer.
      const std::string v = line.substr(10);
      const std::size_t b = v.find_first_not_of(" \t\r\n\v\f");
      if (b == std::string::npos) return false;
      const std::string id = v.substr(b, v.find_last_not_of(" \t\r\n\v\f") - b + 1);
      return id != "0";
    }
  }
  return false;
}

void ReadOSVersion(TOSVersion& V) {
  // Set before uname, so the platform is known even when that call fails.
  V.PlatformId = PlatformPosix;
  utsname u;
  if (uname(&u) == 0) {
    ParseOSRelease(u.release, V);
    V.CSDVersion = u.version;
  }
}

std::int32_t ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // 0 stands for unknown; EnvModuleStart turns it into 1.
  return n > 0 ? static_cast<std::int32_t>(std::min<long>(n, INT32_MAX)) : 0;
}

std::int64_t PhysicalMemoryKB() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes give
  // 16777216.
  return (static_cast<std::int64_t>(pages) * pageSize) >> 10;
}

std::tm LocalTimeOf(std::time_t T) {
  std::tm t{};
  localtime_r(&T, &t);
  return t;
}

std::tm UtcTimeOf(std::time_t T) {
  std::tm t{};
  gmtime_r(&T, &t);
  return t;
}

}  // namespace korvast::har
