// The two byte stores: a POSIX file and an image in memory.
#include "recfile/bytestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "recfile/syscalls.h"

namespace korvast::har {

bool TByteStore::WriteGathered(const TPiece* Pieces, int Count) {
  for (int i = 0; i < Count; ++i)
    if (!Write(Pieces[i].Data, Pieces[i].Size)) return false;
  return true;
}

// ---- TPosixStore ------------------------------------------------------------

bool TPosixStore::Open(const std::string& Name, int Flags) {
  Close();
  int fd;
  do fd = SysCalls().Open(Name.c_str(), Flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if ((Flags & O_ACCMODE) == O_RDONLY) {
    struct stat st;
    // A directory opens on this platform but is not a file of bytes.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  return true;
}

std::int64_t TPosixStore::ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) {
  ssize_t r;
  if (N2 <= 0) {
    do r = ::pread(fd_, Dst1, static_cast<std::size_t>(N1), static_cast<off_t>(Pos));
    while (r < 0 && errno == EINTR);
  } else {
    struct iovec iov[2];
    iov[0].iov_base = Dst1;
    iov[0].iov_len = static_cast<std::size_t>(N1);
    iov[1].iov_base = Dst2;
    iov[1].iov_len = static_cast<std::size_t>(N2);
    do r = ::preadv(fd_, iov, 2, static_cast<off_t>(Pos));
    while (r < 0 && errno == EINTR);
  }
  return r;
}

std::int64_t TPosixStore::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TPosixStore::Write(const void* Src, std::int64_t Count) {
  auto* src = static_cast<const unsigned char*>(Src);
  while (Count > 0) {
    ssize_t w = SysCalls().Write(fd_, src, static_cast<std::size_t>(Count));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    src += w;
    Count -= w;
  }
  return true;
}

bool TPosixStore::WriteGathered(const TPiece* Pieces, int Count) {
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
    const ssize_t w = SysCalls().Writev(fd_, iov, n);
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

bool TPosixStore::Sync() {
  int r;
  do r = SysCalls().FdataSync(fd_);
  while (r != 0 && errno == EINTR);
  // EINVAL: a file that cannot be synchronised (a pipe or device), so there is nothing to wait for.
  return r == 0 || errno == EINVAL;
}

bool TPosixStore::SeekWrite(std::int64_t Pos) { return ::lseek(fd_, static_cast<off_t>(Pos), SEEK_SET) >= 0; }

int TPosixStore::Close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) != 0 ? errno : 0;
}

// ---- TMemoryStore -----------------------------------------------------------

void TMemoryStore::OpenRead(std::span<const std::byte> Image) {
  image_ = Image;
  out_ = nullptr;
  pos_ = 0;
}

void TMemoryStore::OpenWrite(std::vector<std::byte>& Out) {
  Out.clear();
  image_ = {};
  out_ = &Out;
  pos_ = 0;
}

std::int64_t TMemoryStore::ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) {
  const auto size = static_cast<std::int64_t>(image_.size());
  if (Pos < 0 || Pos >= size) return 0;
  std::int64_t n1 = N1 < size - Pos ? N1 : size - Pos;
  if (n1 > 0) std::memcpy(Dst1, image_.data() + Pos, static_cast<std::size_t>(n1));
  if (n1 < N1 || N2 <= 0) return n1;
  const std::int64_t at = Pos + n1;
  const std::int64_t n2 = N2 < size - at ? N2 : size - at;
  if (n2 > 0) std::memcpy(Dst2, image_.data() + at, static_cast<std::size_t>(n2));
  return n1 + n2;
}

std::int64_t TMemoryStore::Size() {
  return out_ != nullptr ? static_cast<std::int64_t>(out_->size()) : static_cast<std::int64_t>(image_.size());
}

bool TMemoryStore::Write(const void* Src, std::int64_t Count) {
  if (out_ == nullptr || Count < 0) return false;
  if (Count == 0) return true;
  if (pos_ > static_cast<std::int64_t>(out_->max_size()) - Count) return false;
  const std::int64_t end = pos_ + Count;
  try {
    if (end > static_cast<std::int64_t>(out_->size())) out_->resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::memcpy(out_->data() + pos_, Src, static_cast<std::size_t>(Count));
  pos_ = end;
  return true;
}

bool TMemoryStore::SeekWrite(std::int64_t Pos) {
  if (Pos < 0) {
    errno = EINVAL;
    return false;
  }
  pos_ = Pos;  // a later write past the end fills the gap with zeros, as a file does
  return true;
}

bool TMemoryStore::Sync() { return out_ != nullptr; }

int TMemoryStore::Close() {
  image_ = {};
  out_ = nullptr;
  pos_ = 0;
  return 0;
}

}  // namespace korvast::har
