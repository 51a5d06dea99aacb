/*
 * Carries out the same operations through Windows wide-character calls, converting UTF-8 names to
 * UTF-16 first. Testing, syncing and opening a name all give up early when the converted name is
 * empty.
 */
#include "api/fileops.h"

#include <windows.h>

#include <cerrno>

#include "memory/utf16_win.h"

namespace korvast::har {

bool FileExists(const std::string& Name) {
  const std::wstring name = Utf16Of(Name);
  return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SyncFileNamed(const std::string& Name) {
  const std::wstring name = Utf16Of(Name);
  if (name.empty()) return false;
  // FlushFileBuffers needs write access, so a file that cannot be opened for writing gives false
  // here.
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(h) != FILE_TYPE_DISK || FlushFileBuffers(h) != 0;
  // CloseHandle stands first so that it runs even when the flush failed.
  return CloseHandle(h) != 0 && ok;
}

std::FILE* OpenPrivateTemporary() {
  // The user's temporary directory; "D" deletes the file when it is closed.
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  // A length above MAX_PATH means the path did not fit in dir.
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"har", 0, name) == 0) {
    errno = EACCES;
    return nullptr;
  }
  std::FILE* file = _wfopen(name, L"w+bTD");
  // GetTempFileNameW has already created the file, so a failed open must remove it.
  if (file == nullptr) DeleteFileW(name);
  return file;
}

std::FILE* OpenStreamNamed(const std::string& Name, const char* Mode) {
  const std::wstring name = Utf16Of(Name);
  if (name.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(name.c_str(), Utf16Of(Mode).c_str());
}

std::filesystem::path PathOfName(const std::string& Name) { return std::filesystem::path(Utf16Of(Name)); }

std::string NameOfPath(const std::filesystem::path& Path) { return Utf8Of(Path.native()); }

}  // namespace korvast::har
