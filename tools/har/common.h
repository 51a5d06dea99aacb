// Shared pieces of the har program's subcommands: failures with an exit
// status, number and shape texts, labels of positions, whole-file output.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api/har_api.h"

namespace korvast::har::tool {

// Exit statuses shared by every subcommand.
inline constexpr int kOk = 0;
inline constexpr int kDifferent = 1;  // diff: files differ; check: problems found
inline constexpr int kTrouble = 2;    // bad use or unreadable input

// A failure that ends the subcommand: its text goes to standard error and
// the program exits with kTrouble. classic() is the library's text behind
// it, with its routine tags, when it came from one (har --debug shows it).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what, std::string classic = {})
      : std::runtime_error(what), classic_(std::move(classic)) {}
  const std::string& classic() const noexcept { return classic_; }

 private:
  std::string classic_;
};

// Runs work and returns what it returns, turning a failure of the library
// (Error) or of the system (std::system_error) into a Failure whose text is
// "where: " and the original text ("where" left out when empty, or when the
// library's text names its file already).
template <typename Work>
decltype(auto) Guarded(std::string_view where, Work&& work) {
  const auto text = [where](const char* what) {
    return where.empty() ? std::string(what) : std::string(where) + ": " + what;
  };
  try {
    return std::forward<Work>(work)();
  } catch (const std::system_error& e) {
    throw Failure(text(e.what()));
  } catch (const Error& e) {
    throw Failure(e.file().empty() ? text(e.what()) : std::string(e.what()), e.classic());
  }
}

// The shortest decimal text that reads back to the same 32-bit float.
std::string FloatText(float v);
// "3*2*4"; "1" for a single value.
std::string ShapeText(const std::vector<std::size_t>& shape);
// The column name of dimension k (0-based): its set name or "dimK+1".
std::string DimName(const Dim& d, std::size_t k);
// The label of position i of a dimension: its element name or 1-based index.
std::string ElementLabel(const Dim& d, std::size_t i);

// Whether a header is a real array stored sparse, whose values the outputs
// take from its entries (Header::entries) so that memory and time follow
// what the file stores rather than the size it declares.
bool StoredSparse(const Header& h);

// A real array's values in file order: its entries with zeros between when
// it is stored sparse, else reals().
class RealValues {
 public:
  explicit RealValues(const Header& h);
  std::size_t size() const { return size_; }
  bool sparse() const { return sparse_; }
  // Sparse: the entries, by position.
  const std::vector<Header::Entry>& entries() const { return entries_; }
  // The value at i. Sparse, the calls must come in rising order of i (the
  // entries are walked once).
  float at(std::size_t i) {
    if (!sparse_) return dense_[i];
    while (next_ < entries_.size() && entries_[next_].index < i) ++next_;
    return next_ < entries_.size() && entries_[next_].index == i ? entries_[next_].value : 0.0f;
  }

 private:
  std::span<const float> dense_;
  std::vector<Header::Entry> entries_;
  std::size_t size_ = 0, next_ = 0;
  bool sparse_ = false;
};

// Reads a header's values now, so that a fault in its data records is
// met before any output is written: a sparse array's entries are read (and
// let go), any other header's values loaded.
void CheckValues(const Header& h);

// Opens a file for reading through the interface, turning any failure into
// a Failure carrying the library's text.
File OpenFile(const std::string& path, bool whole = false, const ReadOptions& options = {});
// The header called name, or a Failure naming the file.
const Header& FindHeader(const File& file, const std::string& path, std::string_view name);

// Writes text to path through OutputFile (path replaced only once
// everything is written, durably, keeping its mode); "-" writes to out.
void WriteText(const std::string& path, std::string_view text, std::ostream& out);
// Makes path by calling fill with the name of a new empty temporary file
// (OutputFile::written_path), which fill writes by name (truncating it);
// path is replaced by it once fill returns, as OutputFile replaces a file.
// When fill throws, the temporary is removed and path stays as it was.
void ReplaceFile(const std::string& path, const std::function<void(const std::string& temporary)>& fill);

// Parses "old"/"new".
Framing ParseFraming(const std::string& text);
// Parses "keep"/"auto"/"full"/"sparse".
Storage ParseStorage(const std::string& text);

}  // namespace korvast::har::tool
