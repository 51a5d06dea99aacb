#include "api/fileops.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "memory/utf16_win.h"

namespace korvast::har {

namespace {

int LastErrno() {
  SetErrnoFromWin(GetLastError());
  return errno;
}

}  // namespace

bool FileExists(const std::string& Name) {
  const std::wstring name = Utf16Of(Name);
  return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int CreateTemporaryFile(std::string& Template) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (Template.size() < 6 || Template.compare(Template.size() - 6, 6, "XXXXXX") != 0) return EINVAL;
  const std::string stem = Template.substr(0, Template.size() - 6);
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  std::uint64_t x = static_cast<std::uint64_t>(t.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kChars[(x >> 33) % 62];
    }
    const std::wstring wide = Utf16Of(name);
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      Template = name;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return LastErrno();
  }
  return EEXIST;
}

int WriteWholeFile(const std::string& Name, std::string_view Bytes) {
  const std::wstring name = Utf16Of(Name);
  const HANDLE h =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  const char* p = Bytes.data();
  std::size_t left = Bytes.size();
  int err = 0;
  while (left > 0) {
    const DWORD want = left < (DWORD{1} << 30) ? static_cast<DWORD>(left) : (DWORD{1} << 30);
    DWORD put = 0;
    if (!WriteFile(h, p, want, &put, nullptr)) {
      err = LastErrno();
      break;
    }
    if (put == 0) {
      err = EIO;
      break;
    }
    p += put;
    left -= put;
  }
  if (!CloseHandle(h) && err == 0) err = LastErrno();
  return err;
}

int PutInPlace(const std::string& Temporary, const std::string& Target) {
  const std::wstring from = Utf16Of(Temporary), to = Utf16Of(Target);
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return LastErrno();
  return 0;
}

void RemoveFileNamed(const std::string& Name) { DeleteFileW(Utf16Of(Name).c_str()); }

}  // namespace korvast::har
