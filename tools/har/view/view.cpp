// har view: the HTTP side of the viewer. Binds 127.0.0.1 only; every request
// must carry the token printed at start in the query of its request line and
// name the server as 127.0.0.1:PORT or localhost:PORT in its Host header; the
// page and the JSON requests are read-only.
#include "tools/har/view/view.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/har/common.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewapi.h"
#include "tools/har/view/viewcompare.h"
#include "tools/har/view/viewgate.h"
#include "tools/har/view/viewroutes.h"

extern char** environ;

namespace korvast::har::tool {

namespace {

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// 128 bits from the system's generator, as hex.
std::string NewToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure("cannot read the system's random generator");
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

void Send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  if (!reply.filename.empty())
    res.set_header("Content-Disposition", "attachment; filename=\"" + reply.filename + "\"");
  // A refusal's few bytes as the body itself, which the error handler leaves
  // as it is.
  if (reply.status != 200 && !reply.chunks && reply.tail.empty())
    return res.set_content(reply.body, reply.type.c_str());
  if (!reply.chunks) {
    // Sent from where they are: the HTTP library's set_content would copy
    // the body, a few megabytes for a large window.
    const std::size_t size = reply.body.size() + reply.tail.size();
    if (size == 0) return res.set_content(std::string(), reply.type.c_str());
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    res.set_content_provider(size, reply.type,
                             [body, tail = reply.tail, owner = std::move(reply.tail_owner)](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < body->size())
                                 return sink.write(body->data() + offset, body->size() - offset);
                               const std::size_t at = offset - body->size();
                               return at >= tail.size() || sink.write(tail.data() + at, tail.size() - at);
                             });
    return;
  }
  res.set_chunked_content_provider(reply.type, [chunks = std::move(reply.chunks)](std::size_t, httplib::DataSink& sink) {
    std::string piece;
    const bool more = chunks(piece);
    if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
    if (!more) sink.done();
    return true;
  });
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

}  // namespace

int RunView(const std::string& path, const ViewOptions& options, std::ostream& out) {
  if (options.port < 0 || options.port > 65535) throw Failure("the port must be from 0 to 65535");
  if (options.memory_mb < 1) throw Failure("the memory budget must be at least 1 MB");
#ifdef __GLIBC__
  // Values of a header dropped from the budget go back to the system: the
  // allocator would otherwise raise its threshold for mapping large blocks
  // apart after the first is freed, and keep later ones in its heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // The budget is all the values the viewer holds: none kept for reuse
  // beside it.
  set_kept_memory_limit(0);
  const File file = OpenFile(path);
  const auto store = std::make_shared<ValueStore>(static_cast<std::size_t>(options.memory_mb) << 20);
  const ViewApi api(file, path, store);
  // A second file, compared with the first: its values share the budget.
  std::optional<File> other_file;
  std::optional<ViewApi> other;
  std::optional<CompareApi> compare;
  if (!options.other.empty()) {
    if (!(options.diff.rtol >= 0) || !(options.diff.atol >= 0)) throw Failure("tolerances must be 0 or more");
    other_file.emplace(OpenFile(options.other));
    other.emplace(*other_file, options.other, store);
    compare.emplace(api, *other, options.diff);
  }
  const std::string token = NewToken();

  GatedServer server(token,
                     {{"Content-Security-Policy", kPolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"},
                      {"X-Frame-Options", "DENY"},
                      {"Cache-Control", "no-store"}},
                     {});
  server.set_read_timeout(5);
  server.set_write_timeout(10);
  server.set_payload_max_length(1 << 16);
  server.set_pre_routing_handler([&server](const httplib::Request& req, httplib::Response& res) {
    // Answers go over the loopback interface, where compressing them only
    // costs time: the HTTP library compresses with brotli at its slowest
    // setting, seconds for a large window or CSV. So a client's offer of
    // compressed answers is set aside. (The server's request object is not
    // itself const; the handler is only handed a const view of it.)
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Behind the gate, the token as the HTTP library decoded it and the Host
    // header (a page of another site whose name was made to lead here, DNS
    // rebinding, sends its own name as Host).
    const std::string refused = server.Refusal(req);
    if (refused.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Send(res, ErrorReply(403, refused));
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) Send(res, ErrorReply(res.status, res.status == 404 ? "no such page" : "bad request"));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Send(res, ErrorReply(500, "internal error"));
  });

  const ViewRoutes routes(api, other ? &*other : nullptr, compare ? &*compare : nullptr, token);
  server.Get(R"(/.*)", [&routes](const httplib::Request& req, httplib::Response& res) {
    Send(res, routes.Get(req.path, req.params));
  });

  errno = 0;
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    const int err = errno;
    std::string what = "cannot listen on 127.0.0.1" + (options.port ? ":" + std::to_string(options.port) : "");
    if (err == EADDRINUSE) what += ": the port is in use";
    else if (err != 0) what += std::string(": ") + std::strerror(err);
    throw Failure(what);
  }
  server.set_port(port);

  // SIGINT and SIGTERM are taken by one thread, which stops the server; every
  // other thread (the server's too) has them blocked. A broken connection
  // must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals, old_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask);
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // The server may not be listening yet: stop until it has returned.
    while (!finished.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  out << "Serving " << path << (options.other.empty() ? "" : " and " + options.other) << " at " << url << std::endl;
  if (!options.no_browser) OpenBrowser(url);
  const bool listened = server.listen_after_bind();
  finished = true;
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes it when no signal came
  waiter.join();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (!listened) throw Failure("the server stopped on an error");
  return kOk;
}

}  // namespace korvast::har::tool
