// har export to long-form CSV: one header to a file or standard output, or
// every chosen header to a directory of NAME.csv files.
#include <filesystem>
#include <set>

#include "api/fileops.h"
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"
#include "tools/har/exportout.h"
#include "tools/har/formats/headercsv.h"

namespace korvast::har::tool {

namespace {

// A header name as a file name, refused where it could leave the directory
// or hide: it must be letters, digits and _-@#$%&+ only, not starting with
// a dot.
std::string SafeFileStem(const std::string& name) {
  bool ok = !name.empty();
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("_-@#$%&+").find(c) != std::string_view::npos;
    ok = ok && plain;
  }
  if (!ok) throw Failure("header \"" + latin1_to_utf8(name) + "\" cannot be used as a file name");
  return name;
}

}  // namespace

void WriteCsv(const ExportJob& job) {
  if (job.headers.size() != 1)
    throw Failure("a CSV holds exactly one header: name one (the file has " + std::to_string(job.file.size()) + ")");
  TextOut out(job.target, job.out);
  WriteHeaderCsv(*job.headers[0], out, job.csv);
  out.commit();
}

void WriteCsvDirectory(const ExportJob& job) {
  // Every name is checked and every value read first, so that a bad header
  // leaves the directory alone. Each file is written a block at a time.
  std::vector<std::string> files;
  std::set<std::string> stems;
  for (const Header* h : job.headers) {
    const std::string stem = SafeFileStem(h->name());
    if (!stems.insert(stem).second)
      throw Failure(job.path + ": two headers are called \"" + stem + "\"; they cannot both be " + stem + ".csv");
    files.push_back(NameOfPath(PathOfName(job.target) / PathOfName(stem + ".csv")));
  }
  Guarded(job.path, [&] {
    for (const Header* h : job.headers) CheckValues(*h);
  });
  std::error_code ec;
  std::filesystem::create_directories(PathOfName(job.target), ec);
  if (ec) throw Failure(job.target + ": cannot make the directory: " + ec.message());
  for (std::size_t i = 0; i < job.headers.size(); ++i) {
    TextOut out(files[i], job.out);
    WriteHeaderCsv(*job.headers[i], out, job.csv);
    out.commit();
  }
}

}  // namespace korvast::har::tool
