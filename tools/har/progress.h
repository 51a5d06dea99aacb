// A progress bar on standard error for reading and writing large files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "api/har_api.h"

namespace korvast::har::tool {

// Files of more bytes than this get a progress bar (when standard error is
// a terminal).
inline constexpr std::uint64_t kProgressMinBytes = std::uint64_t{100} << 20;

// One line on standard error, "LABEL  42% [#####....]", redrawn as work is
// done and erased when the bar is destroyed; with steps off (work done in
// one call that reports nothing) just "LABEL ...". Shown only when total
// (bytes) exceeds kProgressMinBytes and standard error is a terminal;
// otherwise every call does nothing.
class Progress {
 public:
  Progress(std::string label, std::uint64_t total, bool steps = true);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  bool shown() const { return shown_; }
  void advance(std::uint64_t amount);

 private:
  void Draw();
  std::string label_;
  std::uint64_t total_, done_ = 0;
  int drawn_ = -1;  // the percentage on the screen
  bool shown_, steps_;
};

// The bytes of a header's values, estimated from its shape (four per value;
// a string counts as one value).
std::uint64_t ValueBytes(const Header& h);
std::uint64_t ValueBytes(std::span<const Header* const> headers);
std::uint64_t ValueBytes(const File& file);

// Reads the values of headers of a lazily opened file (path) one by one
// under a progress bar when they are large. Without a bar it does nothing:
// the values are read when first used. A failure to read is a Failure
// naming path.
void LoadValues(std::span<const Header* const> headers, const std::string& path);
// Every header of the file.
void LoadValues(const File& file, const std::string& path);

}  // namespace korvast::har::tool
