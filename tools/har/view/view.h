// har view: a viewer in the browser. A local HTTP server on a lazily opened
// file, answering the built-in page and its JSON requests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "tools/har/commands.h"

namespace korvast::har::tool {

struct ViewOptions {
  int port = 0;             // 0: a free port
  bool no_browser = false;  // do not open the browser
  std::int64_t memory_mb = 1024;  // the budget of header values held at once
  std::string other;        // a second file, compared with the first
  DiffOptions diff;         // the tolerances of the comparison, as har diff's
  std::string html;         // set: write har-viewer.html with the files inside here
  std::int64_t max_mb = 100;  // the largest file put inside that page
};

// Serves path (and options.other) until SIGINT or SIGTERM (on Windows Ctrl+C
// or the closing of its console); prints the one line "Serving FILE at
// http://127.0.0.1:PORT/?token=TOKEN" (with two files, "Serving FILE and
// OTHER at ...") to out first.
int RunView(const std::string& path, const ViewOptions& options, std::ostream& out);

// har view --html: writes options.html, har-viewer.html with path (and
// options.other) inside it, through the library's atomic replace; refuses a
// file over options.max_mb megabytes, or one har view could not open.
int RunViewHtml(const std::string& path, const ViewOptions& options, std::ostream& out);

}  // namespace korvast::har::tool
