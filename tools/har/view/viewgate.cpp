/*
 * Checks the request line's token and the size of the head before the HTTP library sees a request.
 * For each connection, process_and_close_socket lets ReadHead collect the head; if it passes,
 * HeadFirstStream replays those bytes to the library and goes on with the socket. Refusals are
 * written straight to the socket, with the same default headers as the library's answers. The
 * socket is closed here on both paths.
 */
#include "tools/har/view/viewgate.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/har/view/viewsys.h"

namespace korvast::har::tool {

namespace {

using viewsys::Clock;
using viewsys::WaitFor;

// False on a failed send or once the deadline passes; the deadline covers the whole text, not each
// piece. A partial send drops the bytes sent and waits again for the rest.
bool SendAll(socket_t sock, std::string_view s, Clock::time_point deadline) {
  while (!s.empty()) {
    if (!WaitFor(sock, true, deadline)) return false;
    const long n = viewsys::SendSome(sock, s.data(), s.size());
    if (n < 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request's stream for the HTTP library: first the head read by the
// gate, then the socket, each wait bounded by the server's timeouts.
class HeadFirstStream : public httplib::Stream {
 public:
  HeadFirstStream(socket_t sock, std::string head, std::chrono::milliseconds read, std::chrono::milliseconds write)
      : sock_(sock), head_(std::move(head)), read_(read), write_(write) {}

  // Bytes left in head_ count as readable without a wait: the socket may stay silent after a
  // request that has no body.
  bool is_readable() const override { return at_ < head_.size() || WaitFor(sock_, false, Clock::now() + read_); }
  bool is_writable() const override { return WaitFor(sock_, true, Clock::now() + write_); }
  ssize_t read(char* ptr, size_t size) override {
    // A read never mixes the two sources: with a head of 100 bytes, reads of 60 give 60, then 40,
    // and only the next one touches the socket.
    if (at_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - at_);
      std::memcpy(ptr, head_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    return viewsys::RecvSome(sock_, ptr, size, false);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return viewsys::SendSome(sock_, ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  std::string head_;
  std::size_t at_ = 0;
  std::chrono::milliseconds read_, write_;
};

}  // namespace

// For "/?a=1&token=T" the pairs tried are "a=1", then "token=T". Nothing is decoded, so a
// percent-encoded token does not match; with several token parameters, one that matches is enough.
bool TargetHasToken(std::string_view target, const std::string& token) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  bool found = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (!pair.starts_with("token=")) continue;
    const std::string_view given = pair.substr(6);
    if (given.size() != token.size()) continue;
    // diff gathers the differing bits of all the bytes, so it stays 0 only when every byte is
    // equal.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    found = found || diff == 0;
  }
  return found;
}

GatedServer::GatedServer(std::string token, httplib::Headers headers, Limits limits)
    : token_(std::move(token)), headers_(std::move(headers)), limits_(limits) {
  const std::size_t threads = limits_.threads;
  // threads is captured by value, so the factory does not depend on this object; the library owns
  // the pool it returns.
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  set_default_headers(headers_);
  // Not the library's default options, which let a second server share the
  // port: a port in use is refused.
  set_socket_options(viewsys::SetListenOptions);
}

// The port is required and the match is exact: with port 8080, "localhost:8080" passes and
// "localhost" does not. set_port must come first, as port_ starts at 0.
bool GatedServer::HostAllowed(const std::string& host) const {
  const std::string port = ":" + std::to_string(port_);
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

void GatedServer::Refuse(socket_t sock, int status, const std::string& what) const {
  const std::string body = nlohmann::json{{"error", what}}.dump();
  std::string r = "HTTP/1.1 " + std::to_string(status) + (status == 403 ? " Forbidden" : " Bad Request") + "\r\n";
  for (const auto& [k, v] : headers_) r += k + ": " + v + "\r\n";
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\nConnection: close\r\n\r\n" + body;
  // Sent within a second at most; the result is ignored because the caller closes the connection
  // either way.
  SendAll(sock, r, Clock::now() + std::chrono::seconds(1));
}

bool GatedServer::ReadHead(socket_t sock, std::string& head) const {
  const Clock::time_point deadline = Clock::now() + limits_.head;
  bool line_checked = false;
  char buf[4096];
  for (;;) {
    if (!line_checked) {
      const std::size_t eol = head.find("\r\n");
      if (eol != std::string::npos) {
        // METHOD SP TARGET SP VERSION
        const std::string_view line(head.data(), eol);
        // In "GET /?token=T HTTP/1.1" a is 3 and b is 13, so the target is the 9 characters from
        // 4. With a single space a equals b, and the line is refused.
        const std::size_t a = line.find(' '), b = line.rfind(' ');
        if (a == std::string_view::npos || b <= a || !TargetHasToken(line.substr(a + 1, b - a - 1), token_)) {
          Refuse(sock, 403, "forbidden: open the address har view printed, with its token");
          return false;
        }
        line_checked = true;
      }
    }
    if (line_checked && head.find("\r\n\r\n") != std::string::npos) return true;
    // Tested after the search for the blank line, so a head of exactly head_bytes that is complete
    // still passes. It also keeps want below above 0.
    if (head.size() >= limits_.head_bytes) {
      Refuse(sock, 400, "the request's head is too long");
      return false;
    }
    if (!WaitFor(sock, false, deadline)) return false;  // too slow: closed without an answer
    const std::size_t want = std::min(sizeof buf, limits_.head_bytes - head.size());
    // This receive only peeks: the bytes stay in the socket until the second one takes as many as
    // belong to the head.
    const long n = viewsys::RecvSome(sock, buf, want, true);
    if (n <= 0) return false;
    // Only the head is taken from the socket: a body stays for the library.
    const std::string_view got(buf, static_cast<std::size_t>(n));
    std::string joined = head;
    joined.append(got);
    std::size_t take = got.size();
    // The blank line may be split between receives, so the search starts 3 bytes back. If head
    // ends in "\r\n\r" and got starts with "\n", end is head.size() - 3 and take is 1.
    const std::size_t end = joined.find("\r\n\r\n", head.size() >= 3 ? head.size() - 3 : 0);
    if (end != std::string::npos) take = end + 4 - head.size();
    const long r = viewsys::RecvSome(sock, buf, take, false);
    if (r <= 0) return false;
    head.append(buf, static_cast<std::size_t>(r));
  }
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  std::string head;
  bool served = false;
  if (ReadHead(sock, head)) {
    HeadFirstStream stream(sock, std::move(head), std::chrono::seconds(read_timeout_sec_),
                           std::chrono::seconds(write_timeout_sec_));
    bool closed = false;
    // The true asks the library to close after this request, so the connection carries just one.
    served = process_request(stream, true, closed, nullptr);
  }
  viewsys::CloseSocket(sock);
  return served;
}

}  // namespace korvast::har::tool
