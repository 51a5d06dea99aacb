// har export: the chosen headers to the format OUT names (see
// exportformats.cpp for the formats).
#include <filesystem>

#include "api/fileops.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

// The headers to export: those named, in the order given, or every one.
std::vector<const Header*> Chosen(const File& file, const std::string& path, const std::vector<std::string>& names) {
  std::vector<const Header*> out;
  if (names.empty()) {
    for (const Header& h : file) out.push_back(&h);
  } else {
    for (const std::string& n : names) out.push_back(&FindHeader(file, path, n));
  }
  return out;
}

// "-" is standard output (a CSV); then a directory: one that exists, a path
// ending in a slash, or a new path without an extension; then OUT's ending.
const ExportFormat& FormatFor(const std::string& target) {
  if (target == kStdoutTarget) return *FormatOf(".csv");
  std::error_code ec;
  const std::filesystem::path path = PathOfName(target);
  if (std::filesystem::is_directory(path, ec) || target.ends_with('/') ||
      (!std::filesystem::exists(path, ec) && !path.has_extension()))
    return DirectoryFormat();
  if (const ExportFormat* f = FormatOf(target)) return *f;
  throw Failure(target + ": the output must end in " + ExportEndings() +
                ", be a directory (new ones: no extension), or be - (standard output)");
}

// The style of CSV outputs; refused for any other format, and where the
// decimal sign would be the delimiter.
CsvStyle CsvStyleOf(const ExportCsvOptions& csv, const ExportFormat& format) {
  CsvStyle style;
  style.mark = csv.excel;
  style.delimiter = csv.delimiter.size() == 1 ? csv.delimiter[0] : ',';
  style.decimal = csv.decimal.size() == 1 ? csv.decimal[0] : '.';
  const bool plain = !style.mark && style.delimiter == ',' && style.decimal == '.';
  if (!plain && format.extension != ".csv" && !format.extension.empty())
    throw Failure("--excel, --delimiter and --decimal shape CSV output, not " + std::string(format.name));
  if (style.decimal == style.delimiter)
    throw Failure("--decimal , needs --delimiter ';' (a comma cannot both end fields and sit in numbers)");
  return style;
}

}  // namespace

int RunExport(const std::string& path, const std::vector<std::string>& names, const std::string& target,
              std::ostream& out, const ExportCsvOptions& csv) {
  const ExportFormat& format = FormatFor(target);
  const CsvStyle style = CsvStyleOf(csv, format);
  const File file = OpenFile(path);
  const std::vector<const Header*> headers = Chosen(file, path, names);
  LoadValues(headers, path);
  ExportJob job{file, path, headers, target, out};
  job.csv = style;
  format.write(job);
  return kOk;
}

}  // namespace korvast::har::tool
