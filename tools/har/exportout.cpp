#include "tools/har/exportout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/har/common.h"

namespace korvast::har::tool {

TextOut::TextOut() = default;

TextOut::TextOut(const std::string& path, std::ostream& out) : path_(path), out_(&out) {
  buf_.reserve(kBlock + kBlock / 4);
  if (path == "-") return;
  const std::filesystem::path target(path);
  temporary_ = (target.has_parent_path() ? target.parent_path().string() + "/" : std::string()) + "." +
               target.filename().string() + ".XXXXXX";
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) throw Failure(path + ": cannot create a temporary file: " + std::strerror(errno));
}

TextOut::~TextOut() {
  if (fd_ >= 0) {
    ::close(fd_);
    std::remove(temporary_.c_str());
  }
}

void TextOut::Drain() {
  if (fd_ < 0) {
    out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!*out_) throw Failure("cannot write to standard output");
    buf_.clear();
    return;
  }
  const char* p = buf_.data();
  std::size_t left = buf_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path_ + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buf_.clear();
}

void TextOut::commit() {
  if (out_ == nullptr) return;
  Drain();
  if (fd_ < 0) {
    out_->flush();
    if (!*out_) throw Failure("cannot write to standard output");
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  // mkostemp makes the file 0600; give it the usual mode.
  const bool ok = ::fchmod(fd, 0644) == 0;
  const int err = ok ? 0 : errno;
  if (::close(fd) != 0 || !ok || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int e = err != 0 ? err : errno;
    std::remove(temporary_.c_str());
    throw Failure(path_ + ": cannot write: " + std::strerror(e));
  }
}

}  // namespace korvast::har::tool
