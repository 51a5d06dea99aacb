// har view on Windows: the viewer's HTTP server library (cpp-httplib as
// Debian builds it, a compiled library) has no Windows build here, so the
// subcommand says so.
#include "tools/har/common.h"
#include "tools/har/view/view.h"

namespace korvast::har::tool {

int RunView(const std::string&, const ViewOptions&, std::ostream&) {
  throw Failure("har view is not available in this build");
}

}  // namespace korvast::har::tool
