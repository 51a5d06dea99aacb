/*
 * Converts texts between UTF-8 and UTF-16 through the Windows API and maps Windows error codes to
 * errno. Both conversions work alike: one call measures the result, a string of that size is made,
 * and a second call fills it. Empty input, input too long to measure and a failed measurement all
 * give an empty string.
 */
#include "memory/utf16_win.h"

#include <windows.h>

#include <cerrno>
#include <climits>

namespace korvast::har {

std::wstring Utf16Of(const std::string& Utf8) {
  // The API takes lengths as int and treats a length of 0 as an error.
  if (Utf8.empty() || Utf8.size() > INT_MAX) return std::wstring();
  const int len = static_cast<int>(Utf8.size());
  // With an explicit length no terminator is added, so n is the exact text size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), len, w.data(), n);
  return w;
}

std::string Utf8Of(const std::wstring& Utf16) {
  if (Utf16.empty() || Utf16.size() > INT_MAX) return std::string();
  const int len = static_cast<int>(Utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), len, s.data(), n, nullptr, nullptr);
  return s;
}

// Several codes share one errno value, so the Windows code cannot be recovered from it.
void SetErrnoFromWin(unsigned long Code) {
  switch (Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      errno = EINVAL;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_DIRECTORY:
      errno = EISDIR;
      break;
    default:
      errno = EIO;
  }
}

}  // namespace korvast::har
