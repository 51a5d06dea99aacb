// Text outputs written a block at a time: to standard output, or to a file
// that replaces its target only once everything is written. Writers append
// to buffer() and call flow() after each piece; memory stays at one block
// whatever the size of the output.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/har_api.h"

namespace korvast::har::tool {

class TextOut {
 public:
  // A block: what is held before it is written out.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // "-" writes to out; any other path through the library's OutputFile: a
  // temporary beside it, which replaces path at commit() (and is removed
  // when TextOut goes without a commit).
  TextOut(const std::string& path, std::ostream& out);
  // Everything held in memory, for take().
  TextOut();
  ~TextOut();
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  std::string& buffer() { return buf_; }
  TextOut& operator<<(std::string_view text) {
    buf_ += text;
    flow();
    return *this;
  }
  // Writes the buffer out once it holds a block.
  void flow() {
    if (buf_.size() >= kBlock && out_ != nullptr) Drain();
  }
  // Writes what is left and puts the file in place.
  void commit();
  // The text held, of a TextOut made without a target.
  std::string take() { return std::move(buf_); }

 private:
  void Drain();
  std::ostream* out_ = nullptr;
  std::optional<OutputFile> file_;
  std::string buf_;
};

}  // namespace korvast::har::tool
