// Putting a newly written file in the place of its target: POSIX systems.
//
// The temporary is created fresh inside a private directory (mode 0700)
// made next to the target, named after the writer's process id: nobody else
// can plant a file or a link under its name, it is never opened with
// truncation (which on some file systems, ext4, would start writing the
// whole file back at close), and a directory left by a writer that was
// killed can be recognised and removed by a later writer.
#include "harfile/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "memory/memory.h"
#include "recfile/syscalls.h"

namespace korvast::har {

namespace {

constexpr const char* kNoSpace = "cannot write to disk (probably no space)";
constexpr std::string_view kDirPrefix = ".har-write-";  // then the process id, '-' and six characters of mkdtemp
constexpr const char* kTempName = "new.har";

// A name of kDirPrefix, a process id (decimal, no leading zero), '-' and six
// letters or digits; Pid := the process id.
bool WriteDirName(std::string_view Name, pid_t& Pid) {
  if (Name.substr(0, kDirPrefix.size()) != kDirPrefix) return false;
  Name.remove_prefix(kDirPrefix.size());
  const std::size_t dash = Name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || Name[0] == '0' || Name.size() != dash + 7)
    return false;
  long long pid = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (Name[i] < '0' || Name[i] > '9') return false;
    pid = pid * 10 + (Name[i] - '0');
  }
  for (char c : Name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  if (pid > std::numeric_limits<pid_t>::max()) return false;
  Pid = static_cast<pid_t>(pid);
  return true;
}

// True only when the system says there is no such process (a process of
// another user counts as alive).
bool ProcessGone(pid_t Pid) { return Pid != ::getpid() && ::kill(Pid, 0) != 0 && errno == ESRCH; }

// Removes the directory Name in the directory DirFd when it is a directory
// (not a link), owned by this user, holding nothing but the temporary.
void RemoveWriteDir(int DirFd, const char* Name) {
  struct stat st, opened;
  if (::fstatat(DirFd, Name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return;
  const int fd = ::openat(DirFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  bool onlyTemp = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && n != kTempName) onlyTemp = false;
  }
  if (onlyTemp) ::unlinkat(::dirfd(d), kTempName, 0);  // a name, never followed; fails on a directory
  ::closedir(d);
  if (onlyTemp) ::unlinkat(DirFd, Name, AT_REMOVEDIR);  // fails, harmlessly, if anything is left
}

// Puts the entries of Dir on disk. A directory this user may not open for
// reading cannot be synced and is passed over; a file system that cannot
// sync directories says EINVAL.
bool SyncDir(const std::string& Dir) {
  int fd;
  do fd = SysCalls().Open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EACCES;
  int r;
  do r = SysCalls().FSync(fd);
  while (r != 0 && errno == EINTR);
  const bool ok = r == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

}  // namespace

void RemoveStaleWriteDirs(const std::string& Dir) {
  const int fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::string> stale;
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd)) {
    while (const dirent* e = ::readdir(d)) {
      pid_t pid = 0;
      if (WriteDirName(e->d_name, pid) && ProcessGone(pid)) stale.emplace_back(e->d_name);
    }
    ::closedir(d);
  } else if (listFd >= 0) {
    ::close(listFd);
  }
  for (const std::string& name : stale) RemoveWriteDir(fd, name.c_str());
  ::close(fd);
}

bool TReplacement::Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  if (given_.empty() || given_.back() == '/') return CantCreate(ErrMsg);  // no file name
  final_ = given_;
  struct stat st;
  if (::lstat(given_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link.
    if (char* real = ::realpath(given_.c_str(), nullptr)) {
      final_ = real;
      std::free(real);
    }
  }
  exists_ = ::stat(final_.c_str(), &st) == 0;
  if (exists_) {
    if (!S_ISREG(st.st_mode)) {
      regular_ = false;
      return CreateLaheyFile(F, given_, Flavour, ErrMsg);
    }
    // Replacing the file must not bypass the permission to write it.
    if (::access(final_.c_str(), W_OK) != 0) return CantCreate(ErrMsg);
    mode_ = static_cast<std::uint32_t>(st.st_mode & 07777);
    uid_ = static_cast<std::uint32_t>(st.st_uid);
    gid_ = static_cast<std::uint32_t>(st.st_gid);
    // Renaming would cut the file off from its other names.
    if (st.st_nlink > 1) return inPlace_ ? OpenInPlace(F, Flavour, ErrMsg) : CantCreate(ErrMsg);
  }

  const std::size_t slash = final_.rfind('/');
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : final_.substr(0, slash);
  std::string templ = dir_ + "/" + std::string(kDirPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    // The directory refuses a new file; a target this user may write is
    // still written, in place.
    if (inPlace_ && exists_ && (errno == EACCES || errno == EPERM)) return OpenInPlace(F, Flavour, ErrMsg);
    return CantCreate(ErrMsg);
  }
  privateDir_ = name.data();
  RemoveStaleWriteDirs(dir_);
  temp_ = privateDir_ + "/" + kTempName;
  return OpenNamed(F, temp_, Flavour, ErrMsg);
}

bool TReplacement::Commit(TLaheyFile& F, std::string& ErrMsg) {
  if (!CloseWritten(F, ErrMsg)) return false;
  if (temp_.empty()) return true;  // written in place
  KeepOwnerAndMode();
  if (SysCalls().Rename(temp_.c_str(), final_.c_str()) != 0)
    return FailWith(ErrMsg, "Can't create file: " + given_, "WriteHarFile");
  temp_.clear();
  Discard();
  // The new name (and the private directory gone) on disk.
  if (sync_ && !SyncDir(dir_)) return FailWith(ErrMsg, kNoSpace, "WriteHarFile");
  return true;
}

// The temporary takes the owner, group and mode of the file it replaces, as
// far as this user may give them. A set-user-id or set-group-id bit is kept
// only together with the owner or group it stands for.
void TReplacement::KeepOwnerAndMode() const {
  if (!exists_) return;
  const auto uid = static_cast<uid_t>(uid_);
  const auto gid = static_cast<gid_t>(gid_);
  bool ownerKept = ::chown(temp_.c_str(), uid, gid) == 0;
  bool groupKept = ownerKept || ::chown(temp_.c_str(), static_cast<uid_t>(-1), gid) == 0;
  ownerKept = ownerKept || uid == ::geteuid();
  auto mode = static_cast<mode_t>(mode_);
  if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
  ::chmod(temp_.c_str(), mode);  // chown may have cleared the set-id bits; on failure the default mode stays
}

void TReplacement::HandOverByName(TLaheyFile& F) {
  if (byName_) return;
  byName_ = true;
  F.CloseChecked();  // nothing was written through F
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void TReplacement::Discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (!privateDir_.empty()) ::rmdir(privateDir_.c_str());
  temp_.clear();
  privateDir_.clear();
}

}  // namespace korvast::har
