// har view: the HTTP side of the viewer. Binds 127.0.0.1 only; every request
// must carry the token printed at start in the query of its request line and
// name the server as 127.0.0.1:PORT or localhost:PORT in its Host header; the
// page and the JSON requests are read-only.
#include "tools/har/view/view.h"

#include <httplib.h>
#include <malloc.h>

#include "tools/har/common.h"
#include "tools/har/view/viewgate.h"
#include "tools/har/view/viewpage.h"
#include "tools/har/view/viewroute.h"
#include "tools/har/view/viewsys.h"

namespace korvast::har::tool {

namespace {

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// 128 bits from the system's generator, as hex.
std::string NewToken() {
  unsigned char bytes[16];
  viewsys::RandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

void SendError(httplib::Response& res, int status, const std::string& what) {
  res.status = status;
  res.set_content(ErrorBody(what), "application/json");
}

void Send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  if (!reply.filename.empty())
    res.set_header("Content-Disposition", "attachment; filename=\"" + reply.filename + "\"");
  if (!reply.chunks) {
    // Sent from where they are: the HTTP library's set_content would copy
    // the body, a few megabytes for a large window.
    // (A refusal's text is set as the body, which the server's handler of
    // errors keeps.)
    const std::size_t size = reply.body.size() + reply.tail.size();
    if (size == 0 || reply.status >= 400) return res.set_content(reply.body, reply.type.c_str());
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

std::string MimeType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// A file of the page with the token in place of {{TOKEN}}: the page's
// scripts are modules, which import each other by addresses that must carry
// it as every request does.
std::string WithToken(std::string_view body, const std::string& token) {
  std::string page(body);
  for (std::size_t at = 0; (at = page.find("{{TOKEN}}", at)) != std::string::npos; at += token.size())
    page.replace(at, 9, token);
  return page;
}

const PageFile* PagePart(std::string_view name) {
  for (const PageFile& f : PageFiles())
    if (f.name == name) return &f;
  return nullptr;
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
  const Viewer viewer(path, options.other, options.diff, static_cast<std::size_t>(options.memory_mb) << 20);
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
  server.set_pre_routing_handler([&token, &server](const httplib::Request& req, httplib::Response& res) {
    // Answers go over the loopback interface, where compressing them only
    // costs time: the HTTP library compresses with brotli at its slowest
    // setting, seconds for a large window or CSV. So a client's offer of
    // compressed answers is set aside. (The server's request object is not
    // itself const; the handler is only handed a const view of it.)
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!SameToken(req.get_param_value("token"), token)) {
      SendError(res, 403, "forbidden: open the address har view printed, with its token");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page of another site whose name was made to lead here (DNS
    // rebinding) sends its own name as Host.
    if (!server.HostAllowed(req.get_header_value("Host"))) {
      SendError(res, 403, "forbidden: the Host header must be 127.0.0.1:PORT or localhost:PORT");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) SendError(res, res.status, res.status == 404 ? "no such page" : "bad request");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendError(res, 500, "internal error");
  });

  server.Get("/", [&token](const httplib::Request&, httplib::Response& res) {
    res.set_content(WithToken(PagePart("index.html")->body, token), MimeType("index.html").c_str());
  });
  server.Get(R"(/([a-z][a-z.]*\.(js|css)))", [&token](const httplib::Request& req, httplib::Response& res) {
    const PageFile* f = PagePart(req.matches[1].str());
    if (f == nullptr) return SendError(res, 404, "no such page");
    res.set_content(WithToken(f->body, token), MimeType(f->name).c_str());
  });
  server.Get(R"(/api/(headers|marks|header|slice|csv))", [&viewer](const httplib::Request& req, httplib::Response& res) {
    Send(res, viewer.Answer(req.matches[1].str(), req.params));
  });

  viewsys::ClearSocketError();
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0)
    throw Failure("cannot listen on 127.0.0.1" + (options.port ? ":" + std::to_string(options.port) : "") +
                  viewsys::ListenError());
  server.set_port(port);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  bool listened = false;
  {
    // Made before the server's threads, which then never take the request.
    const viewsys::StopRequests stop([&server] { server.stop(); });
    out << "Serving " << path << (options.other.empty() ? "" : " and " + options.other) << " at " << url << std::endl;
    if (!options.no_browser) viewsys::OpenBrowser(url);
    listened = server.listen_after_bind();
  }
  if (!listened) throw Failure("the server stopped on an error");
  return kOk;
}

}  // namespace korvast::har::tool
