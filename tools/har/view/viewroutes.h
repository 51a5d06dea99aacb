// The viewer's answers by path, apart from HTTP: the page's files, and the
// JSON requests of one file or of two compared (ApiAnswer, which the
// WebAssembly module answers through too). The HTTP side (view.cpp) and the
// fuzz target of the requests both answer through it.
#pragma once

#include <string>

#include "tools/har/view/viewapi.h"
#include "tools/har/view/viewcompare.h"
#include "tools/har/view/viewroute.h"

namespace korvast::har::tool {

class ViewRoutes {
 public:
  // other and compare: set when two files are compared. token: put into
  // the page's files in place of {{TOKEN}}.
  ViewRoutes(const ViewApi& api, const ViewApi* other, const CompareApi* compare, std::string token)
      : api_(api), other_(other), compare_(compare), token_(std::move(token)) {}

  // The answer to GET path (as the HTTP library decoded it) with the
  // query's parameters: 200, or 400, 404 or 507 for a request refused and
  // 500 for a file that cannot be read, each with {"error": TEXT}.
  Reply Get(const std::string& path, const Params& q) const;

 private:
  const ViewApi& api_;
  const ViewApi* other_;
  const CompareApi* compare_;
  std::string token_;
};

}  // namespace korvast::har::tool
