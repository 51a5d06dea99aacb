// The viewer's page (HTML, style sheet, script), built into the program from
// the files of tools/har/view.
#pragma once

#include <span>
#include <string_view>

namespace korvast::har::tool {

struct PageFile {
  std::string_view name;  // "index.html", "view.js", ...
  std::string_view body;
};

std::span<const PageFile> PageFiles();

}  // namespace korvast::har::tool
