#include "tools/har/view/viewroutes.h"

#include <string_view>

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

Reply ViewRoutes::Get(const std::string& path, const Params& q) const {
  if (path == "/") return PageReply("index.html", token_);
  if (!path.starts_with("/api/"))
    return path.starts_with('/') && PageName(std::string_view(path).substr(1)) ? PageReply(path.substr(1), token_)
                                                                                : ErrorReply(404, "no such page");
  return ApiAnswer(api_, other_, compare_, std::string_view(path).substr(5), q);
}

}  // namespace korvast::har::tool
