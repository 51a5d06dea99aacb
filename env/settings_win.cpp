// The settings store of Windows: the registry of the current user,
// HKEY_CURRENT_USER\Software\KORVAST, one REG_DWORD per setting. Names
// compare without regard to case, as the registry's do.
#include "env/settings.h"

#include <windows.h>

#include "memory/utf16_win.h"

namespace korvast::har {

namespace {

constexpr const wchar_t* kKey = L"Software\\KORVAST";

// Opens the key with Access, creating it when missing; nullptr when it cannot.
HKEY OpenKey(REGSAM Access) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, Access, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

bool ReadBoolSetting(const std::string& Name) {
  const HKEY key = OpenKey(KEY_QUERY_VALUE);
  if (key == nullptr) return false;
  const std::wstring name = Utf16Of(Name);
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG r = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type (a text, a 64-bit number) is not a setting.
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}

bool WriteIntSetting(const std::string& Name, std::int32_t Value) {
  if (Name.empty()) return false;
  const HKEY key = OpenKey(KEY_SET_VALUE);
  if (key == nullptr) return false;
  const std::wstring name = Utf16Of(Name);
  const auto value = static_cast<DWORD>(Value);
  const LONG r =
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// The registry has no file: nothing to point elsewhere.
void SetSettingsDirOverride(const std::string&) {}
std::string SettingsFilePath() { return std::string(); }

}  // namespace korvast::har
