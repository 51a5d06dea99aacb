#include "api/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvast::har {

bool FileExists(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0;
}

int CreateTemporaryFile(std::string& Template) {
  const int fd = mkstemp(Template.data());
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int WriteWholeFile(const std::string& Name, std::string_view Bytes) {
  const int fd = ::open(Name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  const char* p = Bytes.data();
  std::size_t left = Bytes.size();
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int PutInPlace(const std::string& Temporary, const std::string& Target) {
  // mkstemp makes the file 0600; give it the usual mode.
  if (::chmod(Temporary.c_str(), 0644) != 0 || std::rename(Temporary.c_str(), Target.c_str()) != 0) return errno;
  return 0;
}

void RemoveFileNamed(const std::string& Name) { std::remove(Name.c_str()); }

}  // namespace korvast::har
