// The file store of POSIX systems: a file descriptor.
#include "recfile/bytestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>

#include "recfile/syscalls.h"

namespace korvast::har {

namespace {

int OpenFd(const std::string& Name, int Flags) {
  int fd;
  do fd = SysCalls().Open(Name.c_str(), Flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// Without O_NONBLOCK, opening a pipe that has no writer waits for one; with
// it the open returns at once, and a pipe or device (size 0) is refused as
// an empty file before anything is read. Reads of regular files ignore it.
bool TFileStore::OpenRead(const std::string& Name) {
  Close();
  const int fd = OpenFd(Name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // A directory opens on this platform but is not a file of bytes.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  return true;
}

bool TFileStore::Create(const std::string& Name) {
  Close();
  const int fd = OpenFd(Name, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  fd_ = fd;
  regular_ = false;
  return true;
}

std::int64_t TFileStore::ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) {
  ssize_t r;
  if (N2 <= 0) {
    do r = ::pread(static_cast<int>(fd_), Dst1, static_cast<std::size_t>(N1), static_cast<off_t>(Pos));
    while (r < 0 && errno == EINTR);
  } else {
    struct iovec iov[2];
    iov[0].iov_base = Dst1;
    iov[0].iov_len = static_cast<std::size_t>(N1);
    iov[1].iov_base = Dst2;
    iov[1].iov_len = static_cast<std::size_t>(N2);
    do r = ::preadv(static_cast<int>(fd_), iov, 2, static_cast<off_t>(Pos));
    while (r < 0 && errno == EINTR);
  }
  return r;
}

namespace {

#ifdef IOV_MAX
constexpr int ScatterMost = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
constexpr int ScatterMost = 16;  // the least every system allows
#endif

}  // namespace

int TFileStore::ScatterLimit() const { return fd_ >= 0 && regular_ ? ScatterMost : 0; }

std::int64_t TFileStore::ReadScattered(std::int64_t Pos, const TPieceOut* Pieces, int Count, std::int64_t Skip) {
  iovec iov[ScatterMost];
  int next = 0;           // first piece not yet filled
  std::int64_t skip = Skip;  // bytes of Pieces[next] already filled
  std::int64_t got = 0;
  while (next < Count) {
    int n = 0;
    for (int i = next; i < Count && n < ScatterMost; ++i) {
      const std::int64_t from = i == next ? skip : 0;
      if (Pieces[i].Size - from <= 0) continue;
      iov[n].iov_base = static_cast<unsigned char*>(Pieces[i].Data) + from;
      iov[n].iov_len = static_cast<std::size_t>(Pieces[i].Size - from);
      ++n;
    }
    if (n == 0) break;
    const ssize_t r = ::preadv(static_cast<int>(fd_), iov, n, static_cast<off_t>(Pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;  // the end of the file
    got += r;
    // Step over what arrived, whole pieces and then part of one.
    std::int64_t left = r;
    while (next < Count && left >= Pieces[next].Size - skip) {
      left -= Pieces[next].Size - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return got;
}

std::int64_t TFileStore::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(fd_), &st) != 0) return -1;
  return st.st_size;
}

bool TFileStore::Write(const void* Src, std::int64_t Count) {
  auto* src = static_cast<const unsigned char*>(Src);
  while (Count > 0) {
    ssize_t w = SysCalls().Write(static_cast<int>(fd_), src, static_cast<std::size_t>(Count));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    src += w;
    Count -= w;
  }
  return true;
}

bool TFileStore::WriteGathered(const TPiece* Pieces, int Count) {
  constexpr int Most = 64;  // pieces handed to one call
  iovec iov[Most];
  int next = 0;          // first piece not yet in iov
  std::int64_t skip = 0;  // bytes of Pieces[next] already written
  while (next < Count) {
    int n = 0;
    for (int i = next; i < Count && n < Most; ++i) {
      const std::int64_t from = i == next ? skip : 0;
      if (Pieces[i].Size - from <= 0) continue;
      iov[n].iov_base = const_cast<unsigned char*>(static_cast<const unsigned char*>(Pieces[i].Data) + from);
      iov[n].iov_len = static_cast<std::size_t>(Pieces[i].Size - from);
      ++n;
    }
    if (n == 0) return true;
    const ssize_t w = SysCalls().Writev(static_cast<int>(fd_), iov, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // Step over what went out, whole pieces and then part of one.
    std::int64_t left = w;
    while (next < Count && left >= Pieces[next].Size - skip) {
      left -= Pieces[next].Size - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return true;
}

bool TFileStore::Sync() {
  int r;
  do r = SysCalls().FdataSync(static_cast<int>(fd_));
  while (r != 0 && errno == EINTR);
  // EINVAL: a file that cannot be synchronised (a pipe or device), so there is nothing to wait for.
  return r == 0 || errno == EINVAL;
}

bool TFileStore::SeekWrite(std::int64_t Pos) { return ::lseek(static_cast<int>(fd_), static_cast<off_t>(Pos), SEEK_SET) >= 0; }

int TFileStore::Close() {
  if (fd_ < 0) return 0;
  const int fd = static_cast<int>(fd_);
  fd_ = -1;
  regular_ = false;
  return ::close(fd) != 0 ? errno : 0;
}

}  // namespace korvast::har
