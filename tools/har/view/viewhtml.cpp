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

// Where har-viewer.html holds the files inside it, empty: {}.
constexpr std::string_view kFilesOpen = R"(<script id="har-files" type="application/json">)";
constexpr std::string_view kFilesMark = R"(<script id="har-files" type="application/json">{}</script>)";

// Appends bytes in base64 to out, a block at a time.
void AppendBase64(TextOut& out, std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string& buf = out.buffer();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (const int shift : {18, 12, 6, 0}) buf += kDigits[(v >> shift) & 63];
    if (i % 3072 == 0) out.flow();
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    buf += kDigits[v >> 18];
    buf += kDigits[(v >> 12) & 63];
    buf += two ? kDigits[(v >> 6) & 63] : '=';
    buf += '=';
  }
  out.flow();
}

// A text as a JSON string that cannot end the script element it is in.
std::string JsonText(const std::string& utf8) {
  std::string text = nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (const char c : text) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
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
  // Each file read whole once, and checked as har view would open it: a
  // damaged file is refused before anything is written.
  const std::uintmax_t limit = static_cast<std::uintmax_t>(options.max_mb) << 20;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  for (const std::string* p : {&path, &options.other}) {
    if (p->empty()) continue;
    const std::string too_big = *p + ": more than " + std::to_string(options.max_mb) +
                                " MB, too much for a browser to hold inside a page: open it in har-viewer.html "
                                "(which reads a file without holding it whole), or raise --max-mb";
    std::string bytes = ReadAll(*p, limit, too_big);
    (void)Guarded(*p, [&] {
      try {
        return File::read(std::as_bytes(std::span(bytes.data(), bytes.size())));
      } catch (const Error& e) {
        throw Error(e.classic(), *p);  // named as the file, not as the image read of it
      }
    });
    files.emplace_back(NameOfPath(PathOfName(*p).filename()), std::move(bytes));
  }
  // {"rtol": R, "atol": A, "files": [{"name": NAME, "data": BASE64}, ...]}
  TextOut file(options.html, out);
  file << std::string_view(page).substr(0, mark) << kFilesOpen;
  file << "{\"rtol\":" + nlohmann::json(options.diff.rtol).dump() + ",\"atol\":" +
              nlohmann::json(options.diff.atol).dump() + ",\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    file << (i ? ",{\"name\":" : "{\"name\":") << JsonText(files[i].first) << ",\"data\":\"";
    AppendBase64(file, files[i].second);
    file << "\"}";
  }
  file << "]}</script>" << std::string_view(page).substr(mark + kFilesMark.size());
  file.commit();
  return kOk;
}

}  // namespace korvast::har::tool
