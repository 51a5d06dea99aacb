// Putting a newly written file in the place of its target: Windows.
//
// The temporary is created new (CREATE_NEW: never a file someone planted)
// beside the target, named after the writer's process id so that one left by
// a writer that was killed can be recognised and removed by a later writer.
#include "harfile/replace.h"

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "memory/memory.h"
#include "memory/utf16_win.h"

namespace korvast::har {

namespace {

constexpr std::wstring_view kTempPrefix = L".har-write-";  // then the process id, '-', six characters, ".tmp"
constexpr std::wstring_view kTempSuffix = L".tmp";

// A name of kTempPrefix, a process id (decimal, no leading zero), '-', six
// letters or digits and kTempSuffix; Pid := the process id.
bool TempName(std::wstring_view Name, DWORD& Pid) {
  if (Name.size() <= kTempPrefix.size() + kTempSuffix.size() || Name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      Name.substr(Name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  Name = Name.substr(kTempPrefix.size(), Name.size() - kTempPrefix.size() - kTempSuffix.size());
  const std::size_t dash = Name.find(L'-');
  if (dash == std::wstring_view::npos || dash == 0 || dash > 10 || Name[0] == L'0' || Name.size() != dash + 7)
    return false;
  std::uint64_t pid = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (Name[i] < L'0' || Name[i] > L'9') return false;
    pid = pid * 10 + static_cast<std::uint64_t>(Name[i] - L'0');
  }
  for (wchar_t c : Name.substr(dash + 1))
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return false;
  if (pid > 0xFFFFFFFFu) return false;
  Pid = static_cast<DWORD>(pid);
  return true;
}

// True only when the system says there is no such process.
bool ProcessGone(DWORD Pid) {
  if (Pid == GetCurrentProcessId()) return false;
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, Pid);
  if (h != nullptr) {
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
  }
  return GetLastError() == ERROR_INVALID_PARAMETER;
}

// Six letters or digits that differ from call to call.
std::wstring SixCharacters() {
  static const wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t state = 0;
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  state += static_cast<std::uint64_t>(t.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentThreadId()) << 32);
  std::uint64_t x = state * 0x9E3779B97F4A7C15ULL;
  std::wstring s;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    s += kChars[x % 62];
  }
  return s;
}

std::string DirOf(const std::string& Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  if (slash == std::string::npos) return Path.size() >= 2 && Path[1] == ':' ? Path.substr(0, 2) : ".";
  if (slash == 0) return Path.substr(0, 1);
  if (slash == 2 && Path[1] == ':') return Path.substr(0, 3);  // "C:\name": the root
  return Path.substr(0, slash);
}

std::wstring Joined(const std::wstring& Dir, std::wstring_view Name) {
  std::wstring p = Dir;
  if (!p.empty() && p.back() != L'\\' && p.back() != L'/' && p.back() != L':') p += L'\\';
  p += Name;
  return p;
}

// The name of the file at the end of Path's links, as the system names the
// open file ("\\?\C:\dir\name" given as "C:\dir\name", "\\?\UNC\server\..."
// as "\\server\..."), or Path itself when it opens as nothing.
std::string FinalName(const std::string& Path) {
  const std::wstring path = Utf16Of(Path);
  if (path.empty()) return Path;
  const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Path;
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  if (n >= name.size()) {
    name.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return Path;
  name.resize(n);
  if (name.starts_with(L"\\\\?\\UNC\\")) name.erase(2, 6);
  else if (name.starts_with(L"\\\\?\\") && name.size() > 6 && name[5] == L':') name.erase(0, 4);
  return Utf8Of(name);
}

}  // namespace

void RemoveStaleWriteDirs(const std::string& Dir) {
  const std::wstring dir = Utf16Of(Dir);
  if (dir.empty()) return;
  WIN32_FIND_DATAW e;
  const HANDLE find = FindFirstFileW(Joined(dir, L".har-write-*.tmp").c_str(), &e);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    DWORD pid = 0;
    if ((e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        TempName(e.cFileName, pid) && ProcessGone(pid))
      DeleteFileW(Joined(dir, e.cFileName).c_str());
  } while (FindNextFileW(find, &e));
  FindClose(find);
}

bool TReplacement::Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  if (given_.empty() || given_.back() == '/' || given_.back() == '\\') return CantCreate(ErrMsg);  // no file name
  // Replace the file a link leads to, not the link.
  final_ = FinalName(given_);
  const std::wstring target = Utf16Of(final_);
  const DWORD attrs = target.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target.c_str());
  exists_ = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists_) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      regular_ = false;
      return CreateLaheyFile(F, given_, Flavour, ErrMsg);
    }
    // Replacing the file must not bypass its protection.
    if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return CantCreate(ErrMsg);
    mode_ = attrs & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    const HANDLE h = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      const bool known = GetFileInformationByHandle(h, &info) != 0;
      const DWORD type = GetFileType(h);
      CloseHandle(h);
      if (type != FILE_TYPE_DISK) {  // a device
        regular_ = false;
        return CreateLaheyFile(F, given_, Flavour, ErrMsg);
      }
      // Renaming would cut the file off from its other names.
      if (known && info.nNumberOfLinks > 1) return inPlace_ ? OpenInPlace(F, Flavour, ErrMsg) : CantCreate(ErrMsg);
    }
  }

  dir_ = DirOf(final_);
  const std::wstring dir = Utf16Of(dir_);
  std::wstring temp;
  DWORD err = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && err == ERROR_FILE_EXISTS; ++attempt) {
    temp = Joined(dir, std::wstring(kTempPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" + SixCharacters() +
                           std::wstring(kTempSuffix));
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (err != ERROR_SUCCESS) {
    // The directory refuses a new file; a target this user may write is
    // still written, in place.
    if (inPlace_ && exists_ && err == ERROR_ACCESS_DENIED) return OpenInPlace(F, Flavour, ErrMsg);
    return CantCreate(ErrMsg);
  }
  temp_ = Utf8Of(temp);
  RemoveStaleWriteDirs(dir_);
  return OpenNamed(F, temp_, Flavour, ErrMsg);
}

bool TReplacement::Commit(TLaheyFile& F, std::string& ErrMsg) {
  if (!CloseWritten(F, ErrMsg)) return false;
  if (temp_.empty()) return true;  // written in place
  KeepOwnerAndMode();
  const std::wstring from = Utf16Of(temp_), to = Utf16Of(final_);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync_ ? MOVEFILE_WRITE_THROUGH : 0);
  // A reader that holds the target open without sharing its deletion (a
  // virus scanner, an indexer) makes the rename fail for a moment: try again
  // for about a second.
  bool moved = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
  for (int i = 0; !moved && i < 20; ++i) {
    const DWORD e = GetLastError();
    if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
    Sleep(50);
    moved = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
  }
  if (!moved) return FailWith(ErrMsg, "Can't create file: " + given_, "WriteHarFile");
  temp_.clear();
  return true;
}

// The new file takes the attributes of the file it replaces that a new file
// would not have (hidden, archive, not indexed).
void TReplacement::KeepOwnerAndMode() const {
  if (!exists_ || mode_ == 0) return;
  SetFileAttributesW(Utf16Of(temp_).c_str(), mode_);
}

// Windows writes out no file at its close for having been truncated: the
// temporary stays, and the library opens it as it is.
void TReplacement::HandOverByName(TLaheyFile& F) {
  if (byName_) return;
  byName_ = true;
  F.CloseChecked();  // nothing was written through F
}

void TReplacement::Discard() {
  if (!temp_.empty()) DeleteFileW(Utf16Of(temp_).c_str());
  temp_.clear();
  privateDir_.clear();
}

}  // namespace korvast::har
