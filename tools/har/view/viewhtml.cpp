// har view --html OUT.html FILE [OTHER]: har-viewer.html (the viewer in one
// HTML file, built by cmake --preset wasm) with the file or files inside it,
// to be sent and opened anywhere without har.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "api/fileops.h"
#include "tools/har/common.h"
#include "tools/har/exportout.h"
#include "tools/har/view/programdir.h"
#include "tools/har/view/view.h"

namespace korvast::har::tool {

namespace {

// Where the empty list of files of har-viewer.html is.
constexpr std::string_view kFilesMark = R"(<script id="har-files" type="application/json">{}</script>)";

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (const int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The whole of a file, read once; a Failure naming it when it cannot be.
std::string ReadAll(const std::string& path, std::uintmax_t limit, const std::string& too_big) {
  std::FILE* f = OpenStreamNamed(path, "rb");
  if (f == nullptr) throw Failure(path + ": cannot open: " + std::generic_category().message(errno));
  std::string bytes;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
    if (bytes.size() > limit) {
      std::fclose(f);
      throw Failure(too_big);
    }
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw Failure(path + ": cannot read");
  return bytes;
}

// har-viewer.html: HAR_VIEWER_HTML, else beside the program (the Windows
// zip), else in the installed package's share/korvast-har.
std::string ViewerPage() {
  std::vector<std::string> tried;
  if (const char* env = std::getenv("HAR_VIEWER_HTML"); env != nullptr && *env != '\0') tried.push_back(env);
  const std::string dir = viewsys::ProgramDirectory();
  if (!dir.empty()) {
    tried.push_back(dir + "/har-viewer.html");
    tried.push_back(dir + "/../share/korvast-har/har-viewer.html");
  }
  for (const std::string& p : tried)
    if (FileExists(p)) return ReadAll(p, std::uintmax_t{64} << 20, p + ": too large for har-viewer.html");
  std::string where;
  for (const std::string& p : tried) where += (where.empty() ? "" : ", ") + p;
  throw Failure("har-viewer.html not found (looked for " + where +
                "): build it with cmake --preset wasm, or set HAR_VIEWER_HTML to its path");
}

}  // namespace

int RunViewHtml(const std::string& path, const ViewOptions& options, std::ostream& out) {
  if (options.max_mb < 1) throw Failure("--max-mb must be at least 1");
  if (!(options.diff.rtol >= 0) || !(options.diff.atol >= 0)) throw Failure("tolerances must be 0 or more");
  std::string page = ViewerPage();
  const std::size_t mark = page.find(kFilesMark);
  if (mark == std::string::npos || page.find(kFilesMark, mark + 1) != std::string::npos)
    throw Failure("har-viewer.html has no place for the files: it is not of this version of har");
  nlohmann::json inside = {{"files", nlohmann::json::array()}, {"rtol", options.diff.rtol}, {"atol", options.diff.atol}};
  const std::uintmax_t limit = static_cast<std::uintmax_t>(options.max_mb) << 20;
  for (const std::string* p : {&path, &options.other}) {
    if (p->empty()) continue;
    const std::string too_big = *p + ": more than " + std::to_string(options.max_mb) +
                                " MB, too much for a browser to hold inside a page: open it in har-viewer.html "
                                "(which reads a file without holding it whole), or raise --max-mb";
    const std::string bytes = ReadAll(*p, limit, too_big);
    // Checked as har view would open it: a damaged file is refused here.
    (void)Guarded(*p, [&] { return File::read(std::as_bytes(std::span(bytes.data(), bytes.size()))); });
    inside["files"].push_back({{"name", NameOfPath(PathOfName(*p).filename())}, {"data", Base64(bytes)}});
  }
  std::string text = inside.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  // Nothing inside may end the script element early.
  for (std::size_t at = 0; (at = text.find('<', at)) != std::string::npos;) text.replace(at, 1, "\\u003c");
  page.replace(mark, kFilesMark.size(),
               std::string(kFilesMark.substr(0, kFilesMark.size() - 11)) + text + "</script>");
  TextOut file(options.html, out);
  file << page;
  file.commit();
  return kOk;
}

}  // namespace korvast::har::tool
