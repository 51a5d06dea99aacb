// The formats of har export, one row each: what chooses a format, its
// writer, and the texts that describe it (the subcommand's help, the
// README's list). A new format is a file with its writer and a row in
// exportformats.cpp.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "api/har_api.h"
#include "tools/har/formats/headercsv.h"

namespace korvast::har::tool {

// What a writer is given: the chosen headers (their values read), the file
// and path they come from, the target OUT, and standard output for "-".
struct ExportJob {
  const File& file;
  const std::string& path;
  std::span<const Header* const> headers;
  const std::string& target;
  std::ostream& out;
  CsvStyle csv{};  // of CSV outputs
};
using ExportWriter = void (*)(const ExportJob& job);

struct ExportFormat {
  std::string_view extension;    // the ending of OUT that chooses it; empty: chosen as a directory
  std::string_view name;         // in the subcommand's summary; empty: not named there
  std::string_view target;       // OUT as the help of -o shows it
  std::string_view example;      // the arguments after FILE in the help's example
  std::string_view description;  // what OUT gets (the README's list)
  ExportWriter write;
};

// Every format, in the order the help lists them.
std::span<const ExportFormat> ExportFormats();
// The format of a directory OUT (the row without an extension).
const ExportFormat& DirectoryFormat();
// The format OUT ends in, or null.
const ExportFormat* FormatOf(std::string_view target);

// "-": one header's CSV to standard output (the .csv row's writer).
inline constexpr std::string_view kStdoutTarget = "-";

// The texts of `har export --help`: the summary line, the help of -o, the
// examples, and the list of endings in the refusal of another OUT.
std::string ExportSummary();
std::string ExportTargetHelp();
std::string ExportExamples();
std::string ExportEndings();

}  // namespace korvast::har::tool
