// The files that har convert reads besides header array files: those that
// har export writes as netCDF-4 (.nc) and SQLite (.sqlite), read back into
// a header array file. The input's ending chooses the reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/har_api.h"

namespace korvast::har::tool {

// What convert asks of the file it writes.
struct ConvertChoice {
  std::optional<Framing> framing;   // unset: the exported file's, else new
  Storage storage = Storage::keep;  // keep: each header as its source says it was stored
};

// What a source says of the file it came from: the history headers'
// strings and the framing, each empty where it does not say.
struct SourceHistory {
  std::vector<std::string> history, created, program;  // XXHS, XXCD, XXCR (Latin-1)
  std::string framing;                                 // "old", "new" or empty
};

// Writes the headers read from a source into OUT.har, one at a time,
// through the library's Writer: OUT is replaced only at commit().
class HarSink {
 public:
  HarSink(const std::string& out, const ConvertChoice& choice, const SourceHistory& source);
  // stored: "FULL", "SPSE", or empty (the automatic rule) for keep.
  void add(const Header& h, std::string_view stored);
  void commit();

 private:
  std::optional<Writer> writer_;
  Storage storage_;
};

// A reader of one kind of source: every header of in, written to out.
using SourceReader = void (*)(const std::string& in, const ConvertChoice& choice, const std::string& out);

// The reader for in's ending (.nc, .sqlite), or null for a header array file.
SourceReader SourceReaderFor(std::string_view in);

// Built where libnetcdf and libsqlite3 are (SourceReaderFor offers only those).
void ReadNetcdf(const std::string& in, const ConvertChoice& choice, const std::string& out);  // netcdfread.cpp
void ReadSqlite(const std::string& in, const ConvertChoice& choice, const std::string& out);  // sqliteread.cpp

// The checks every reader makes of what a source declares before it builds
// anything. A text of the source (UTF-8) as the Latin-1 of a header array
// file, or a Failure naming what when it is not Latin-1 or is longer than
// max_chars (its bytes measured before it is converted).
std::string SourceText(std::string_view utf8, std::string_view what, std::size_t max_chars);
// The product of sizes, or a Failure naming what when it is over the most
// values a header holds.
std::size_t CheckedCount(const std::vector<std::size_t>& sizes, const std::string& what);

}  // namespace korvast::har::tool
