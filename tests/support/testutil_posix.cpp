// The helpers that differ between platforms: POSIX systems.
#include "support/testutil.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// A fresh directory $TMPDIR/<stem>-XXXXXX.
std::string MakeTempDir(const std::string& stem) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable copy that ends in a null.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}


ScratchSettings::ScratchSettings() : dir_(MakeTempDir("hartest-config")), owner_(::getpid()) {
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
}

ScratchSettings::~ScratchSettings() {
  if (::getpid() != owner_) return;  // a forked child that exits normally leaves it to the program
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned; an empty old_ means the variable was unset.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}
ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

bool InChild(const std::function<std::string()>& Body, std::string& Text) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string t = Body();
    // The child leaves through _exit, so static destructors and output buffers inherited from the
    // parent do not run a second time; a short write makes its status 1.
    const ssize_t w = ::write(fds[1], t.data(), t.size());
    ::_exit(w == static_cast<ssize_t>(t.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  Text.clear();
  char buf[512];
  // Reading to the end of the pipe comes before waitpid: a text larger than the pipe's capacity
  // would block the child's write while the parent waited for its exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) Text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testutil
