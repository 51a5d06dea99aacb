// The viewer's system calls: Windows.
#include <httplib.h>  // winsock2.h before windows.h
// (the order of these matters)
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "api/fileops.h"
#include "tools/har/common.h"
#include "tools/har/view/programdir.h"
#include "tools/har/view/viewsys.h"

namespace korvast::har::tool::viewsys {

void RandomBytes(unsigned char* out, std::size_t size) {
  if (size > ULONG_MAX || BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw Failure("cannot read the system's random generator");
}

std::string ProgramDirectory() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (n == 0 || n >= name.size()) return std::string();
  name.resize(n);
  return NameOfPath(std::filesystem::path(name).parent_path());
}

// The shell opens the address with the program the user chose for it (with
// COM started on this thread, as the shell's handlers may need). The
// address is ASCII (a port and a token in hex).
void OpenBrowser(const std::string& url) {
  const std::wstring wide(url.begin(), url.end());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

namespace {

// The console's handler runs on a thread the system makes for it: it only
// passes the request on to the waiting thread.
std::mutex stop_mutex;
std::condition_variable stop_wake;
bool stop_asked = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      {
        const std::lock_guard<std::mutex> lock(stop_mutex);
        stop_asked = true;
      }
      stop_wake.notify_all();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

struct StopRequests::State {
  bool finished = false;  // under stop_mutex
  std::thread waiter;
};

StopRequests::StopRequests(std::function<void()> stop) : state_(std::make_unique<State>()) {
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> lock(stop_mutex);
    stop_asked = false;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  s.waiter = std::thread([&s, stop = std::move(stop)] {
    std::unique_lock<std::mutex> lock(stop_mutex);
    stop_wake.wait(lock, [&s] { return stop_asked || s.finished; });
    while (!s.finished) {
      lock.unlock();
      stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
  });
}

StopRequests::~StopRequests() {
  {
    const std::lock_guard<std::mutex> lock(stop_mutex);
    state_->finished = true;
  }
  stop_wake.notify_all();
  state_->waiter.join();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

// Console events come on a thread of their own: no thread of the program
// takes them.
std::thread QuietThread(std::function<void()> f) { return std::thread(std::move(f)); }

void ClearSocketError() { WSASetLastError(0); }

std::string ListenError() {
  const int err = WSAGetLastError();
  if (err == WSAEADDRINUSE || err == WSAEACCES) return ": the port is in use";
  return err != 0 ? ": error " + std::to_string(err) + " of the sockets" : std::string();
}

// Exclusive use of the port: SO_REUSEADDR would let a second server take it.
void SetListenOptions(socket_t sock) {
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool WaitFor(socket_t sock, bool write, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  WSAPOLLFD p{};
  p.fd = sock;
  p.events = write ? POLLOUT : POLLIN;
  return ::WSAPoll(&p, 1, static_cast<INT>(left)) > 0;
}

long SendSome(socket_t sock, const char* data, std::size_t size) {
  const int n = ::send(sock, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  return n;
}

long RecvSome(socket_t sock, char* data, std::size_t size, bool peek) {
  const int n = ::recv(sock, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), peek ? MSG_PEEK : 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void CloseSocket(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

}  // namespace korvast::har::tool::viewsys
