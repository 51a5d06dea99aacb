// The viewer's requests answered inside the browser: the library and the
// viewer's router compiled into a WebAssembly module, run in a Web Worker
// whose files (the File objects the user chose, or the files inside the
// page) are mounted as /in/0/NAME and /in/1/NAME and read a slice at a time.
// The worker's script (tools/har/view/wasm/worker.js) calls these functions.
#include <emscripten/emscripten.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/har/common.h"
#include "tools/har/view/viewroute.h"

namespace korvast::har::tool {
namespace {

// The values held at once: the module's memory is at most 2 GiB.
constexpr std::size_t kBudget = std::size_t{512} << 20;

std::unique_ptr<Viewer> viewer;
std::string base_path, other_path;
std::string error;
Reply reply;

// What the user knows a file by: its own name, not where it is mounted.
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Shown(std::string text) {
  for (const std::string* p : {&base_path, &other_path}) {
    if (p->empty()) continue;
    for (std::size_t at = 0; (at = text.find(*p, at)) != std::string::npos;) {
      text.replace(at, p->size(), Name(*p));
      at += Name(*p).size();
    }
  }
  return text;
}

}  // namespace
}  // namespace korvast::har::tool

using namespace korvast::har::tool;

extern "C" {

// Opens base (and other when not empty, compared with it within the
// tolerances of har diff): "" or the error as har prints it after "har: ".
EMSCRIPTEN_KEEPALIVE const char* har_view_open(const char* base, const char* other, double rtol, double atol) {
  viewer.reset();
  base_path = base;
  other_path = other;
  error.clear();
  try {
    DiffOptions diff;
    diff.rtol = rtol;
    diff.atol = atol;
    viewer = std::make_unique<Viewer>(base_path, other_path, diff, kBudget);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = Shown(korvast::har::message_to_utf8(e.what()));
  }
  return error.c_str();
}

// Answers the request /api/ROUTE whose parameters are size bytes of
// "NAME\0VALUE\0" pairs (UTF-8): gives the status; the type, body and file
// name of the answer follow.
EMSCRIPTEN_KEEPALIVE int har_view_request(const char* route, const char* params, int size) {
  Params q;
  const std::string all(params, static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t k = all.find('\0', at);
    const std::size_t v = k == std::string::npos ? std::string::npos : all.find('\0', k + 1);
    if (v == std::string::npos) break;
    q.emplace(all.substr(at, k - at), all.substr(k + 1, v - k - 1));
    at = v + 1;
  }
  reply = Reply();
  if (!viewer) {
    reply.status = 404;
    reply.body = ErrorBody("no file is open");
    return reply.status;
  }
  try {
    reply = viewer->Answer(route, q);
    if (reply.chunks)
      while (reply.chunks(reply.body)) {
      }
    reply.chunks = nullptr;
    reply.body.append(reply.tail);
    reply.tail = {};
    reply.tail_owner.reset();
    if (reply.status != 200) {
      reply.body = Shown(reply.body);
    } else if (std::string_view(route) == "headers") {
      auto j = nlohmann::ordered_json::parse(reply.body);
      j["file"] = Name(base_path);
      if (j.contains("other")) j["other"] = Name(other_path);
      reply.body = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
  } catch (const std::bad_alloc&) {
    reply = Reply();
    reply.status = 500;
    reply.body = ErrorBody("out of memory");
  }
  return reply.status;
}

EMSCRIPTEN_KEEPALIVE const char* har_view_type() { return reply.type.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* har_view_body() { return reply.body.data(); }
EMSCRIPTEN_KEEPALIVE int har_view_size() { return static_cast<int>(reply.body.size()); }
EMSCRIPTEN_KEEPALIVE const char* har_view_filename() { return reply.filename.c_str(); }
}
