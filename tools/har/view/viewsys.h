// What the viewer's server needs of the system, apart from the HTTP library:
// random bytes, the user's browser, the request to stop, threads that never
// take that request, and the socket calls of the gate in front of the HTTP
// library (viewsys_posix.cpp, viewsys_win.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace korvast::har::tool::viewsys {

// Fills out with bytes from the system's generator; throws Failure if it
// cannot.
void RandomBytes(unsigned char* out, std::size_t size);

// Opens url in the user's default browser (xdg-open; on Windows the shell),
// without waiting for it and without a word if there is none.
void OpenBrowser(const std::string& url);

// Until it is destroyed, a request to end the program (SIGINT or SIGTERM; on
// Windows Ctrl+C, Ctrl+Break or the closing of the console) calls stop, again
// every 10 ms (the server may not be listening yet), on a thread of its own.
// Made before any other thread of the server: on POSIX systems the signals
// are blocked for every thread made after it.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A thread that runs f with the stop requests kept away from it, from its
// first instruction on: they are for StopRequests alone.
std::thread QuietThread(std::function<void()> f);

// What the last failed bind or listen call of this thread says, as words
// for the end of "cannot listen on 127.0.0.1:PORT" (": the port is in use"),
// empty when it says nothing.
void ClearSocketError();
std::string ListenError();

// The options of the listening socket: a port in use is refused, never
// shared with a second server.
void SetListenOptions(socket_t sock);

using Clock = std::chrono::steady_clock;
// Waits until sock can be read (or written) or the deadline passes.
bool WaitFor(socket_t sock, bool write, Clock::time_point deadline);
// One send or recv call, repeated when a signal broke it off: the bytes
// moved (for a send, 0 when the socket would block), 0 at the end of the
// stream, below 0 on an error. A broken connection raises no signal.
long SendSome(socket_t sock, const char* data, std::size_t size);
long RecvSome(socket_t sock, char* data, std::size_t size, bool peek);
// Shuts sock down both ways and closes it.
void CloseSocket(socket_t sock);

}  // namespace korvast::har::tool::viewsys
