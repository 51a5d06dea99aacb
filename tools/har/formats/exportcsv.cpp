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

// Why one CSV cannot take the headers chosen, and where they can go: a
// folder, or a workbook where this build writes them, named after OUT.
std::string OneHeaderOnly(const ExportJob& job) {
  const bool named = job.target != kStdoutTarget;
  const std::string stem = named ? std::filesystem::path(job.target).stem().string() : std::string();
  std::string where = "a folder (-o " + (named ? stem : std::string("DIR")) + "/)";
  if (FormatOf(".xlsx") != nullptr) where += " or a workbook (-o " + (named ? stem : std::string("FILE")) + ".xlsx)";
  const std::string count = std::to_string(job.headers.size());
  if (job.headers.empty()) return "a CSV holds one header, and the file has none";
  if (job.headers.size() == job.file.size())
    return "a CSV holds one header, and the file has " + count + ": name one, or export them all to " + where;
  return "a CSV holds one header, not " + count + ": export them to " + where;
}

}  // namespace

void WriteCsv(const ExportJob& job) {
  if (job.headers.size() != 1) throw Failure(OneHeaderOnly(job));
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
