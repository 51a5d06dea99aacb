// The file store of Windows: a handle of CreateFileW. Reads name their
// offset (OVERLAPPED on a synchronous handle), so they do not move the
// write position; writes go at the handle's position.
#include "recfile/bytestore.h"

#include <windows.h>

#include <cerrno>

#include "memory/utf16_win.h"

namespace korvast::har {

namespace {

constexpr DWORD kMostPerCall = DWORD{1} << 30;  // bytes handed to one ReadFile or WriteFile

HANDLE H(std::intptr_t Fd) { return reinterpret_cast<HANDLE>(Fd); }

bool Fail() {
  SetErrnoFromWin(GetLastError());
  return false;
}

// Reads up to N bytes at Pos; the count that arrived (short only at the
// end), or -1 with errno set.
std::int64_t ReadSpan(HANDLE h, std::int64_t Pos, void* Dst, std::int64_t N) {
  auto* dst = static_cast<unsigned char*>(Dst);
  std::int64_t done = 0;
  while (done < N) {
    const std::int64_t at = Pos + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    const std::int64_t left = N - done;
    const DWORD want = left < static_cast<std::int64_t>(kMostPerCall) ? static_cast<DWORD>(left) : kMostPerCall;
    DWORD got = 0;
    if (!ReadFile(h, dst + done, want, &got, &ov)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
      SetErrnoFromWin(e);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

bool TFileStore::OpenRead(const std::string& Name) {
  Close();
  const std::wstring name = Utf16Of(Name);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  // Others may read, write, rename or delete the file meanwhile, as on
  // POSIX systems. A directory does not open without backup semantics.
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  fd_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool TFileStore::Create(const std::string& Name) {
  Close();
  const std::wstring name = Utf16Of(Name);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  fd_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

std::int64_t TFileStore::ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) {
  const std::int64_t n1 = ReadSpan(H(fd_), Pos, Dst1, N1);
  if (n1 < N1 || N2 <= 0) return n1;
  const std::int64_t n2 = ReadSpan(H(fd_), Pos + n1, Dst2, N2);
  return n2 < 0 ? -1 : n1 + n2;
}

std::int64_t TFileStore::Size() {
  // A pipe or a console has no size: it reads as empty.
  if (GetFileType(H(fd_)) != FILE_TYPE_DISK) return GetLastError() == NO_ERROR ? 0 : (Fail(), -1);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(fd_), &size)) return Fail(), -1;
  return size.QuadPart;
}

bool TFileStore::Write(const void* Src, std::int64_t Count) {
  auto* src = static_cast<const unsigned char*>(Src);
  while (Count > 0) {
    const DWORD want = Count < static_cast<std::int64_t>(kMostPerCall) ? static_cast<DWORD>(Count) : kMostPerCall;
    DWORD put = 0;
    if (!WriteFile(H(fd_), src, want, &put, nullptr)) return Fail();
    if (put == 0) {
      errno = EIO;
      return false;
    }
    src += put;
    Count -= put;
  }
  return true;
}

// Windows has no gathered write for buffered handles: piece by piece.
bool TFileStore::WriteGathered(const TPiece* Pieces, int Count) { return TByteStore::WriteGathered(Pieces, Count); }

// Nor a scattered read into memory of any kind: piece by piece, and readers
// take the path of one run at a time.
std::int64_t TFileStore::ReadScattered(std::int64_t Pos, const TPieceOut* Pieces, int Count, std::int64_t Skip) {
  return TByteStore::ReadScattered(Pos, Pieces, Count, Skip);
}

int TFileStore::ScatterLimit() const { return 0; }

bool TFileStore::SeekWrite(std::int64_t Pos) {
  LARGE_INTEGER to;
  to.QuadPart = Pos;
  return SetFilePointerEx(H(fd_), to, nullptr, FILE_BEGIN) ? true : Fail();
}

bool TFileStore::Sync() {
  if (FlushFileBuffers(H(fd_))) return true;
  // A pipe or a console cannot be flushed to disk: nothing to wait for.
  const DWORD e = GetLastError();
  if (e == ERROR_INVALID_HANDLE || e == ERROR_INVALID_FUNCTION) return GetFileType(H(fd_)) != FILE_TYPE_DISK;
  SetErrnoFromWin(e);
  return false;
}

int TFileStore::Close() {
  if (fd_ == -1) return 0;
  const HANDLE h = H(fd_);
  fd_ = -1;
  if (CloseHandle(h)) return 0;
  SetErrnoFromWin(GetLastError());
  return errno;
}

}  // namespace korvast::har
