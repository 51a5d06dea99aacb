// The per-user settings store: named 32-bit integers under the key
// "\Software\KORVAST", read as Booleans. Reading a setting never fails the
// program: a store that cannot be reached reads as "no value".
//
// Windows: the registry, HKEY_CURRENT_USER\Software\KORVAST, values of type
// REG_DWORD (settings_win.cpp).
// Elsewhere: a small per-user file, $XDG_CONFIG_HOME/korvast/settings (else
// ~/.config/korvast/settings), one "Name=integer" line per value
// (settings_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Opens the key, creating it when it does not exist yet, and reads Name:
// non-zero is true; false when the key cannot be opened or the value does
// not exist (on Windows also when it is not a REG_DWORD).
bool ReadBoolSetting(const std::string& Name);
// Stores a value (used by tests and by users who switch "UseSparse" on).
bool WriteIntSetting(const std::string& Name, std::int32_t Value);
bool WantFlashTaskBar();  // ReadBoolSetting("FlashTaskBar")

// The settings file (not on Windows). Its directory can be pointed
// elsewhere (tests do); an empty Dir goes back to the default.
void SetSettingsDirOverride(const std::string& Dir);
std::string SettingsFilePath();

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
