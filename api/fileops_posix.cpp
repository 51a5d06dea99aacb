/*
 * Carries out the named-file operations with POSIX calls, passing names on byte for byte. The
 * functions share no state and report failure as false or null; the two that open streams leave
 * the reason in errno.
 */
#include "api/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvast::har {

bool FileExists(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0;
}

bool SyncFileNamed(const std::string& Name) {
  int fd;
  // A signal can interrupt open, so EINTR alone is retried.
  do fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // Anything but a regular file, such as a directory, skips fsync and counts as success.
  if (ok && S_ISREG(st.st_mode)) {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    ok = r == 0;
  }
  ::close(fd);
  return ok;
}

std::FILE* OpenPrivateTemporary() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "korvast-har-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return nullptr;
  ::unlink(name.c_str());
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    // close may overwrite errno, so fdopen's reason is kept for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

std::FILE* OpenStreamNamed(const std::string& Name, const char* Mode) { return std::fopen(Name.c_str(), Mode); }

std::filesystem::path PathOfName(const std::string& Name) { return std::filesystem::path(Name); }

std::string NameOfPath(const std::filesystem::path& Path) { return Path.string(); }

}  // namespace korvast::har
