// The viewer's HTTP server with a gate in front of the HTTP library: each
// connection carries one request, whose head (request line and header lines)
// is read here under one deadline. A request line without the token is
// refused at once, before any header line is read, and a client that sends
// its head slowly holds a thread for the deadline at most.
#pragma once

#include <chrono>
#include <cstddef>
#include <httplib.h>
#include <string>
#include <utility>

namespace korvast::har::tool {

class GatedServer : public httplib::Server {
 public:
  struct Limits {
    std::chrono::milliseconds head{5000};  // the whole head of a request
    std::size_t head_bytes = 16384;
    std::size_t threads = 32;
  };
  // token: the one every request line must carry as token=... in its query.
  // headers: sent with the gate's own refusals too.
  GatedServer(std::string token, httplib::Headers headers, Limits limits);

  // The Host header a request may carry: 127.0.0.1:port or localhost:port.
  void set_port(int port) { port_ = port; }
  bool HostAllowed(const std::string& host) const;
  // Behind the gate, the second check of a request: its token parameter as
  // the HTTP library decoded it, and its Host header. Empty when it may be
  // answered, else the text of its refusal (403).
  std::string Refusal(const httplib::Request& req) const;

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Reads the head into head, refusing (and answering) a request line
  // without the token, a head too long or too slow; false when refused.
  bool ReadHead(socket_t sock, std::string& head) const;
  void Refuse(socket_t sock, int status, const std::string& what) const;

  std::string token_;
  httplib::Headers headers_;
  Limits limits_;
  int port_ = 0;
};

// Whether given is the token, compared without stopping at the first
// difference, so that the time taken tells nothing about how much of a guess
// was right.
bool SameToken(std::string_view given, const std::string& token);
// Whether the target of a request line (path and query) carries token=T in
// its query, as it came (not decoded).
bool TargetHasToken(std::string_view target, const std::string& token);

}  // namespace korvast::har::tool
