// The viewer's files and its answers to the page's requests, whichever way
// they come: over HTTP (view.cpp) or as messages to the WebAssembly module
// of the viewer in one HTML file (viewmodule_wasm.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/har/commands.h"
#include "tools/har/view/viewapi.h"
#include "tools/har/view/viewcompare.h"

namespace korvast::har::tool {

class Viewer {
 public:
  // Opens path lazily, and other (when not empty) compared with it; the
  // values of both share a budget of bytes. Throws Failure as OpenFile does.
  Viewer(const std::string& path, const std::string& other, const DiffOptions& diff, std::size_t budget);
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // ApiAnswer of the file or files opened.
  Reply Answer(std::string_view route, const Params& q) const;

 private:

  File file_;
  ViewApi api_;
  std::optional<File> other_file_;
  std::optional<ViewApi> other_;
  std::optional<CompareApi> compare_;
};

// The answer to the page's request route ("headers", "marks", "header",
// "slice" or "csv": the address after /api/) of one file (other and compare
// null) or of two compared: 200, or 400, 404 or 507 for a request refused and
// 500 for values that cannot be read, each with the body ErrorBody gives.
Reply ApiAnswer(const ViewApi& api, const ViewApi* other, const CompareApi* compare, std::string_view route,
                const Params& q);

// {"error": TEXT} with TEXT as UTF-8 (the file's Latin-1 texts as their
// characters); ErrorReply: an answer of that status with it.
std::string ErrorBody(const std::string& what);
Reply ErrorReply(int status, const std::string& what);

}  // namespace korvast::har::tool
