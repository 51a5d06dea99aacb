/*
 * A constant table drives the choice of an export format and the help texts about it. Lookups by
 * ending or for a directory return a row, whose write pointer carries out the job. The help
 * builders walk the same rows but keep just those whose writer is built in, so a new row reaches
 * the help without further edits. Nothing here changes after start-up, and calls may come in any
 * order.
 */
#include "tools/har/formats/exportformats.h"

#include <vector>

namespace korvast::har::tool {

// The writers, each in its own file.
void WriteCsv(const ExportJob& job);           // exportcsv.cpp
void WriteCsvDirectory(const ExportJob& job);  // exportcsv.cpp
void WriteJson(const ExportJob& job);          // json.cpp
void WriteXlsxFile(const ExportJob& job);      // xlsx.cpp

namespace {

constexpr ExportFormat kFormats[] = {
    {".csv", "CSV (long form)", "OUT.csv (one header)", "1MAR -o 1MAR.csv",
     "exactly one header, in long form (below); \"-\" writes that CSV to standard output", &WriteCsv},
    {"", "", "a directory (NAME.csv per header)", "-o csv/",
     "one NAME.csv per header, in long form (an existing directory, a path ending in \"/\", or a new path without "
     "an extension)",
     &WriteCsvDirectory},
    {".json", "JSON", "OUT.json", "-o data.json",
     "an array of objects with name, type, storage, description, shape, sets, elements and values", &WriteJson},
    {".xlsx", "xlsx", "OUT.xlsx (a sheet per header)", "-o data.xlsx",
     "one sheet per header, named after it (when har is built with libxlsxwriter)", &WriteXlsxFile},
};

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "a, b or c".
std::string Listed(const std::vector<std::string_view>& items, std::string_view last_joint) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last joint replaces the comma: csv, json, xlsx gives "csv, json or xlsx", two items give
    // "csv or json", and a single item gets no joint.
    if (i != 0) out += i + 1 == items.size() ? last_joint : ", ";
    out += items[i];
  }
  return out;
}

// Whether this build has the format's writer (xlsx needs libxlsxwriter): the
// help offers only those. (An OUT.xlsx without it is still known, and
// refused in words that say why.)
bool Built(const ExportFormat& f) {
#ifndef HAR_HAVE_XLSXWRITER
  if (f.write == &WriteXlsxFile) return false;
#endif
  return f.write != nullptr;
}

}  // namespace

std::span<const ExportFormat> ExportFormats() { return kFormats; }

const ExportFormat& DirectoryFormat() {
  for (const ExportFormat& f : kFormats)
    if (f.extension.empty()) return f;
  // Reached only if no row had an empty extension.
  return kFormats[0];
}

// The match is case-sensitive, so OUT.CSV gives null. Rows without an extension must be skipped:
// EndsWith is true for an empty tail, so the directory row would take every target that does not
// end in .csv.
const ExportFormat* FormatOf(std::string_view target) {
  for (const ExportFormat& f : kFormats)
    if (!f.extension.empty() && EndsWith(target, f.extension)) return &f;
  return nullptr;
}

std::string ExportSummary() {
  std::vector<std::string_view> names;
  for (const ExportFormat& f : kFormats)
    if (!f.name.empty() && Built(f)) names.push_back(f.name);
  return "Headers to " + Listed(names, " or ");
}

std::string ExportTargetHelp() {
  std::string out;
  for (const ExportFormat& f : kFormats)
    if (Built(f)) (out += f.target) += ", ";
  // Each row leaves a trailing comma and space, which this last item continues.
  return out + "or - (CSV to standard output)";
}

std::string ExportExamples() {
  std::string out = "Examples:";
  for (const ExportFormat& f : kFormats)
    if (Built(f)) (out += "\n  har export data.har ") += f.example;
  return out;
}

std::string ExportEndings() {
  std::vector<std::string_view> endings;
  for (const ExportFormat& f : kFormats)
    if (!f.extension.empty() && Built(f)) endings.push_back(f.extension);
  return Listed(endings, " or ");
}

}  // namespace korvast::har::tool
