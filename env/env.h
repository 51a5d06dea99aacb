// Facts about the machine, gathered once at start, and the environment.
// The settings store is env/settings.h; what differs between platforms is
// in env_posix.cpp and env_win.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "settings.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Platform kinds of TOSVersion::PlatformId.
inline constexpr std::int32_t PlatformWin32Windows = 1;  // the Windows 95 family
inline constexpr std::int32_t PlatformWin32NT = 2;       // the Windows NT family
inline constexpr std::int32_t PlatformPosix = 3;         // POSIX systems

struct TOSVersion {
  std::int32_t Major;
  std::int32_t Minor;
  std::int32_t Build;       // POSIX systems: major.minor.build parsed from the kernel release
  std::int32_t PlatformId;
  std::string CSDVersion;  // the service pack; POSIX systems: the kernel's version text
};

// Major, minor and build from a kernel release text ("6.1.0-18-amd64" gives
// 6, 1, 0); missing parts are 0, numbers beyond 32 bits saturate.
void ParseOSRelease(const char* Release, TOSVersion& V);

extern std::string WinDir;     // empty on POSIX systems
extern std::string WinDrive;   // "C:" when WinDir has no drive
extern std::string ComSpec;
extern bool IsDeveloperPC;
extern bool ExtHidden;
extern bool UnderDebugger;
extern TOSVersion OSVersion;
extern std::int32_t NumProcessors;
extern std::int32_t TotalPhysKB;
extern std::int32_t TotalPhysMB;

std::string GetEnvVar(const std::string& Name, const std::string& Default);
std::string GetWindowsDir();
// Drive of a Windows directory: its first two characters upper-cased when the
// second is ':', otherwise "C:".
std::string WinDriveOf(const std::string& Dir);
bool ExtensionsHidden();
bool NewerWindows();
bool DebuggerAttached();  // true when a debugger (a tracer) is attached to this process
// The system's version, processors and physical memory (in units of 1024
// bytes), as EnvModuleStart records them.
void ReadOSVersion(TOSVersion& V);
std::int32_t ProcessorCount();
std::int64_t PhysicalMemoryKB();
// The calendar time of T on the local clock and in UTC (thread-safe).
std::tm LocalTimeOf(std::time_t T);
std::tm UtcTimeOf(std::time_t T);

void EnvModuleStart();  // gathers the facts
void EnvModuleStop();   // empties WinDir and ComSpec

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
