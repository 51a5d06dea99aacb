// The viewer's system calls: POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/har/common.h"
#include "tools/har/view/programdir.h"
#include "tools/har/view/viewsys.h"

extern char** environ;

namespace korvast::har::tool::viewsys {

void RandomBytes(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure("cannot read the system's random generator");
    got += static_cast<std::size_t>(n);
  }
}

std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Starts xdg-open on url when it is on the PATH, its output discarded; the
// child is reaped by a thread of its own.
void OpenBrowser(const std::string& url) {
  const char* path = std::getenv("PATH");
  bool found = false;
  for (std::string_view rest = path != nullptr ? path : ""; !found && !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    found = !dir.empty() && ::access((dir + "/xdg-open").c_str(), X_OK) == 0;
  }
  if (!found) return;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // The child gets the usual signal handling back, not the server's.
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  for (const int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&deflt, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ) == 0)
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

// SIGINT and SIGTERM are taken by one thread, which stops the server; every
// thread made later (the server's too) has them blocked. A broken
// connection must not end the program.
struct StopRequests::State {
  sigset_t signals, old_mask;
  std::atomic<bool> finished{false};
  std::thread waiter;
};

StopRequests::StopRequests(std::function<void()> stop) : state_(std::make_unique<State>()) {
  ::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  sigemptyset(&s.signals);
  sigaddset(&s.signals, SIGINT);
  sigaddset(&s.signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s.signals, &s.old_mask);
  s.waiter = std::thread([&s, stop = std::move(stop)] {
    int sig = 0;
    sigwait(&s.signals, &sig);
    while (!s.finished.load()) {
      stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

StopRequests::~StopRequests() {
  state_->finished = true;
  pthread_kill(state_->waiter.native_handle(), SIGTERM);  // wakes it when no signal came
  state_->waiter.join();
  pthread_sigmask(SIG_SETMASK, &state_->old_mask, nullptr);
}

// The thread is made with every signal blocked, so that it has them blocked
// from its first instruction: a signal to the process (SIGTERM to stop the
// server) that came before the thread had blocked them itself could
// otherwise be taken by it, and its default action end the program.
std::thread QuietThread(std::function<void()> f) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&old};
  return std::thread(std::move(f));
}

void ClearSocketError() { errno = 0; }

std::string ListenError() {
  const int err = errno;
  if (err == EADDRINUSE) return ": the port is in use";
  return err != 0 ? std::string(": ") + std::strerror(err) : std::string();
}

// Without SO_REUSEPORT (the HTTP library's default), which would let a
// second server share the port.
void SetListenOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool WaitFor(socket_t sock, bool write, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

long SendSome(socket_t sock, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return static_cast<long>(n);
  }
}

long RecvSome(socket_t sock, char* data, std::size_t size, bool peek) {
  for (;;) {
    const ssize_t n = ::recv(sock, data, size, peek ? MSG_PEEK : 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void CloseSocket(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace korvast::har::tool::viewsys
