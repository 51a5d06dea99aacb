// Per-user settings and facts about the machine, gathered once at start.
//
// Settings live in a small per-user file: $XDG_CONFIG_HOME/korvast/settings
// (else ~/.config/korvast/settings), one "Name=integer" line per value under
// the key path "\Software\KORVAST". Reading a setting never fails the program.
#pragma once

#include <cstdint>
#include <string>

struct TOSVersion {
  std::int32_t Major;
  std::int32_t Minor;
  std::int32_t Build;
  std::int32_t PlatformId;
  std::string CSDVersion;  // kernel release/version text on this platform
};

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
bool ExtensionsHidden();
bool NewerWindows();
bool DebuggerAttached();  // true when a tracer is attached to this process

void EnvModuleStart();  // gathers the facts
void EnvModuleStop();   // empties WinDir and ComSpec
