/*
 * Text collects in buf_ and leaves through Drain(), to the stream or the temporary file; commit()
 * drains the rest before finishing either one.
 */
#include "tools/har/exportout.h"

#include "tools/har/common.h"

namespace korvast::har::tool {

TextOut::TextOut() = default;

TextOut::TextOut(const std::string& path, std::ostream& out) : out_(&out) {
  // The spare quarter takes the piece that carries the buffer past kBlock, as flow() checks only
  // after an append.
  buf_.reserve(kBlock + kBlock / 4);
  if (path != "-") file_.emplace(Guarded("", [&] { return OutputFile(path); }));
}

TextOut::~TextOut() = default;

void TextOut::Drain() {
  if (file_) {
    Guarded("", [&] { file_->write(buf_); });
  } else {
    out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!*out_) throw Failure("cannot write to standard output");
  }
  buf_.clear();
}

void TextOut::commit() {
  if (out_ == nullptr) return;
  Drain();
  if (file_) {
    Guarded("", [&] { file_->commit(); });
    return;
  }
  out_->flush();
  if (!*out_) throw Failure("cannot write to standard output");
}

}  // namespace korvast::har::tool
