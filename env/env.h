// Per-user settings and facts about the machine, gathered once at start.
//
// Settings live in a small per-user file: $XDG_CONFIG_HOME/korvast/settings
// (else ~/.config/korvast/settings), one "Name=integer" line per value under
// the key path "\Software\KORVAST". Reading a setting never fails the program.
#pragma once

#include <cstdint>
#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Platform kinds of TOSVersion::PlatformId.
inline constexpr std::int32_t PlatformWin32Windows = 1;  // the Windows 95 family
inline constexpr std::int32_t PlatformWin32NT = 2;       // the Windows NT family
inline constexpr std::int32_t PlatformPosix = 3;         // this platform

struct TOSVersion {
  std::int32_t Major;
  std::int32_t Minor;
  std::int32_t Build;       // major.minor.build parsed from the kernel release
  std::int32_t PlatformId;
  std::string CSDVersion;  // kernel release/version text on this platform
};

// Major, minor and build from a kernel release text ("6.1.0-18-amd64" gives
// 6, 1, 0); missing parts are 0, numbers beyond 32 bits saturate.
void ParseOSRelease(const char* Release, TOSVersion& V);

extern std::string WinDir;     // empty on this platform
extern std::string WinDrive;   // "C:" when WinDir has no drive
extern std::string ComSpec;
extern bool IsDeveloperPC;
extern bool ExtHidden;
extern bool UnderDebugger;
extern TOSVersion OSVersion;
extern std::int32_t NumProcessors;
extern std::int32_t TotalPhysKB;
extern std::int32_t TotalPhysMB;

// Directory of the settings file; tests point it elsewhere. Empty: the default.
void SetSettingsDirOverride(const std::string& Dir);
std::string SettingsFilePath();

bool ReadBoolSetting(const std::string& Name);
// Stores a value (used by tests and by users who switch "UseSparse" on).
bool WriteIntSetting(const std::string& Name, std::int32_t Value);
bool WantFlashTaskBar();
std::string GetEnvVar(const std::string& Name, const std::string& Default);
std::string GetWindowsDir();
// Drive of a Windows directory: its first two characters upper-cased when the
// second is ':', otherwise "C:".
std::string WinDriveOf(const std::string& Dir);
bool ExtensionsHidden();
bool NewerWindows();
bool DebuggerAttached();  // true when a tracer is attached to this process

void EnvModuleStart();  // gathers the facts
void EnvModuleStop();   // empties WinDir and ComSpec

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
