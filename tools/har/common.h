// Shared pieces of the har program's subcommands: failures with an exit
// status, number and shape texts, labels of positions, whole-file output.
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/har_api.h"

namespace korvast::har::tool {

// Exit statuses shared by every subcommand.
inline constexpr int kOk = 0;
inline constexpr int kDifferent = 1;  // diff: files differ; check: problems found
inline constexpr int kTrouble = 2;    // bad use or unreadable input

// A failure that ends the subcommand: its text goes to standard error and
// the program exits with kTrouble.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// The shortest decimal text that reads back to the same 32-bit float.
std::string FloatText(float v);
// "3*2*4"; "1" for a single value.
std::string ShapeText(const std::vector<std::size_t>& shape);
// The column name of dimension k (0-based): its set name or "dimK+1".
std::string DimName(const Dim& d, std::size_t k);
// The label of position i of a dimension: its element name or 1-based index.
std::string ElementLabel(const Dim& d, std::size_t i);

// Opens a file for reading through the interface, turning any failure into
// a Failure carrying the library's text.
File OpenFile(const std::string& path, bool whole = false, const ReadOptions& options = {});
// The header called name, or a Failure naming the file.
const Header& FindHeader(const File& file, const std::string& path, std::string_view name);

// Writes text to path through a temporary beside it, replacing path only
// once everything is written; "-" writes to out.
void WriteText(const std::string& path, std::string_view text, std::ostream& out);

// Parses "old"/"new".
Framing ParseFraming(const std::string& text);

}  // namespace korvast::har::tool
