// The viewer's requests: an arbitrary request target (path and query, as a
// request line carries it) asked of the viewer of a fixed pair of small
// files, compared, through the checks of the token and the Host header and
// the answers by path that the HTTP side uses. Every request is answered,
// with 200, 400, 403 or 404 only; a JSON answer (the JSON part of a binary
// one too) parses, and a CSV answer comes to its end.
//
// The first input byte holds flags: bit 0 adds the token to the query (so
// that mutations need not keep it whole), bit 1 sends another Host header;
// the target is the bytes after it.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/fuzzutil.h"
#include "tools/har/common.h"
#include "tools/har/view/viewgate.h"
#include "tools/har/view/viewroutes.h"

// A namespace of its own: the replay of the regressions compiles the
// targets together.
namespace viewfuzz {

using korvast::har::tool::ViewApi;

const std::string kViewToken = "0123456789abcdef0123456789abcdef";

// Stops the run, naming the target (its bytes outside printable ASCII as \xNN).
void Fail(const std::string& what, const std::string& target) {
  std::string shown;
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", u);
    shown += u >= 0x20 && u < 0x7F && c != '\\' ? std::string(1, c) : std::string(hex);
  }
  std::fprintf(stderr, "%s\nfor the target: %s\n", what.c_str(), shown.c_str());
  __builtin_trap();
}

void WriteFile(const std::string& path, bool other) {
  korvast::har::WriteOptions o;
  o.durable = false;
  korvast::har::Writer w(path, o);
  const float k = other ? 10.0f : 1.0f;
  using korvast::har::Header;
  std::vector<float> elem{1, 2, 3, 4, 5, 6}, cube(other ? 12 : 8);
  for (float& v : elem) v *= k;
  for (std::size_t i = 0; i < cube.size(); ++i) cube[i] = k * static_cast<float>(i) - 3.5f;
  w.add(Header::reals("ELEM", "regions and goods", {3, 2}, elem,
                      {{"REG", other ? std::vector<std::string>{"n", "w", "s"} : std::vector<std::string>{"n", "s", "e"}},
                       {"COM", {"food", "mnfcs"}}}));
  w.add(Header::reals("CUBE", "a third set unnamed", {2, 2, other ? std::size_t{3} : std::size_t{2}}, cube,
                      {{"REG", {"n", "s"}}, {"COM", {"food", "mnfcs"}}, {"SRC", {}}}));
  w.add(Header::integers("CNTS", "counts", other ? 3 : 2, other ? 2 : 3, std::vector<std::int32_t>{1, -2, 3, 40, 50, 60}));
  w.add(Header::strings("NAMS", "names", std::vector<std::string>{"alpha", "caf\xE9", other ? "\xFF" : "gamma \"g\""}));
  w.add(Header::reals("LAT1", "Latin-1 elements", {2}, std::vector<float>{1.5f, other ? 0.0f : 2.5f},
                      {{"REG", {"caf\xE9", "\xFF" "end"}}}));
  w.add(Header::reals(other ? "OTHR" : "BASE", "one file only", {1}, std::vector<float>{k}));
  w.add(Header::reals("NONE", "no values", {0, 2}, std::vector<float>{}));
  w.commit();
}

// The viewer of the two files, made once per process.
struct Viewer {
  Viewer()
      : base_path(fuzzutil::ScratchPath("view-base.har")),
        other_path(fuzzutil::ScratchPath("view-other.har")),
        base_file((WriteFile(base_path, false), korvast::har::tool::OpenFile(base_path))),
        other_file((WriteFile(other_path, true), korvast::har::tool::OpenFile(other_path))),
        store(std::make_shared<korvast::har::tool::ValueStore>(std::size_t{64} << 20)),
        base(base_file, base_path, store),
        other(other_file, other_path, store),
        compare(base, other, korvast::har::tool::DiffOptions{}),
        routes(base, &other, &compare, kViewToken),
        server(kViewToken, {}, {}) {
    server.set_port(8080);
  }
  std::string base_path, other_path;
  korvast::har::File base_file, other_file;
  std::shared_ptr<korvast::har::tool::ValueStore> store;
  ViewApi base, other;
  korvast::har::tool::CompareApi compare;
  korvast::har::tool::ViewRoutes routes;
  korvast::har::tool::GatedServer server;
};

Viewer& TheViewer() {
  static Viewer* v = new Viewer;  // never destroyed: its reading thread stays to the end
  return *v;
}

bool ParsesAsJson(std::string_view text) {
  return !nlohmann::json::parse(text.begin(), text.end(), nullptr, false).is_discarded();
}

// The status of the answer to target, checking what it carries.
int Answer(const std::string& target, bool other_host) {
  Viewer& v = TheViewer();
  if (!korvast::har::tool::TargetHasToken(target, kViewToken)) return 403;
  // The request as the HTTP library reads it from the request line.
  httplib::Request req;
  const std::size_t q = target.find('?');
  req.path = httplib::detail::decode_url(target.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  req.headers.emplace("Host", other_host ? "evil.example:8080" : "127.0.0.1:8080");
  if (!v.server.Refusal(req).empty()) return 403;
  const korvast::har::tool::Reply r = v.routes.Get(req.path, req.params);
  if (r.type == "application/json" && !ParsesAsJson(r.body)) Fail("an answer that is not JSON: " + r.body, target);
  if (r.type == "application/octet-stream") {
    if (r.body.size() < 4) Fail("a binary answer without its length", target);
    const std::size_t n = static_cast<unsigned char>(r.body[0]) | static_cast<unsigned char>(r.body[1]) << 8 |
                          static_cast<std::size_t>(static_cast<unsigned char>(r.body[2])) << 16 |
                          static_cast<std::size_t>(static_cast<unsigned char>(r.body[3])) << 24;
    if (n > r.body.size() - 4 || !ParsesAsJson(std::string_view(r.body).substr(4, n)))
      Fail("a binary answer whose JSON part does not parse", target);
    if (r.body.size() % 8 != 0 || r.tail.size() % 4 != 0) Fail("a binary answer out of step", target);
  }
  if (r.chunks) {
    std::string csv;
    int pieces = 0;
    while (r.chunks(csv))
      if (++pieces > 100000) Fail("a CSV answer that never ends", target);
  }
  return r.status;
}

}  // namespace viewfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  if (size == 0 || size > 4096) return 0;
  std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0)
    target += (target.find('?') == std::string::npos ? "?token=" : "&token=") + viewfuzz::kViewToken;
  const int status = viewfuzz::Answer(target, (data[0] & 2) != 0);
  if (status != 200 && status != 400 && status != 403 && status != 404)
    viewfuzz::Fail("status " + std::to_string(status), target);
  return 0;
}
