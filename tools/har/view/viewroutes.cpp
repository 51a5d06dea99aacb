#include "tools/har/view/viewroutes.h"

#include <new>
#include <nlohmann/json.hpp>

#include "tools/har/common.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewpage.h"

namespace korvast::har::tool {

namespace {

std::string MimeType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// A file of the page with the token in place of {{TOKEN}}: the page's
// scripts are modules, which import each other by addresses that must carry
// it as every request does.
Reply PageReply(const std::string& name, const std::string& token) {
  for (const PageFile& f : PageFiles())
    if (f.name == name) {
      Reply r;
      r.type = MimeType(f.name);
      r.body = std::string(f.body);
      for (std::size_t at = 0; (at = r.body.find("{{TOKEN}}", at)) != std::string::npos; at += token.size())
        r.body.replace(at, 9, token);
      return r;
    }
  return ErrorReply(404, "no such page");
}

// A name of the page's scripts and style sheets: [a-z][a-z.]*\.(js|css).
bool PageName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z' || !(name.ends_with(".js") || name.ends_with(".css")))
    return false;
  const std::size_t stem = name.size() - (name.ends_with(".js") ? 3 : 4);
  if (stem == 0) return false;
  for (std::size_t i = 0; i < stem; ++i)
    if ((name[i] < 'a' || name[i] > 'z') && name[i] != '.') return false;
  return true;
}

}  // namespace

Reply ErrorReply(int status, const std::string& what) {
  Reply r;
  r.status = status;
  r.body = nlohmann::json{{"error", message_to_utf8(what)}}.dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
  return r;
}

// file=other: a request of the second file alone.
const ViewApi& ViewRoutes::Of(const Params& q) const {
  const auto it = q.find("file");
  if (it == q.end() || it->second == "base") return api_;
  if (it->second == "other" && other_ != nullptr) return *other_;
  throw SliceError(SliceError::Kind::kBadRequest, "file must be base" + std::string(other_ ? " or other" : ""));
}

Reply ViewRoutes::Api(const std::string& path, const Params& q) const {
  if (path == "/api/headers") return compare_ ? compare_->Headers() : api_.Headers();
  if (path == "/api/marks") {
    if (!compare_) throw SliceError(SliceError::Kind::kNotFound, "one file: nothing to compare");
    return compare_->Marks();
  }
  if (path == "/api/header") return compare_ && q.count("file") == 0 ? compare_->HeaderInfo(q) : Of(q).HeaderInfo(q);
  if (path == "/api/slice") return compare_ && q.count("compare") != 0 ? compare_->Slice(q) : Of(q).Slice(q);
  if (path == "/api/csv") return Of(q).Csv(q);
  return ErrorReply(404, "no such page");
}

Reply ViewRoutes::Get(const std::string& path, const Params& q) const {
  if (path == "/") return PageReply("index.html", token_);
  if (!path.starts_with("/api/"))
    return path.starts_with('/') && PageName(std::string_view(path).substr(1)) ? PageReply(path.substr(1), token_)
                                                                                : ErrorReply(404, "no such page");
  try {
    return Api(path, q);
  } catch (const SliceError& e) {
    return ErrorReply(
        e.kind() == SliceError::Kind::kNotFound ? 404 : e.kind() == SliceError::Kind::kTooLarge ? 507 : 400, e.what());
  } catch (const Error& e) {
    return ErrorReply(500, e.what());
  } catch (const Failure& e) {
    return ErrorReply(500, e.what());
  } catch (const std::bad_alloc&) {
    return ErrorReply(500, "out of memory");
  }
}

}  // namespace korvast::har::tool
