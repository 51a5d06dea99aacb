// The bytes of a CSV file as UTF-8 text for the CSV reader: a byte-order
// mark left out, the text checked to be UTF-8, or a single-byte code page
// (Windows-1252, Latin-1) turned into UTF-8. Pieces may split a character
// anywhere; what comes out does not depend on where they split.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvast::har::tool {

enum class TextEncoding { kUtf8, kCp1252, kLatin1 };

// "utf-8", "cp1252" or "latin-1"; a Failure on anything else.
TextEncoding ParseTextEncoding(const std::string& text);

class CsvDecoder {
 public:
  using Sink = std::function<void(std::string_view text)>;
  CsvDecoder(std::string source, TextEncoding encoding, Sink sink);
  // Throws Failure (naming source and the line) on a byte that is not UTF-8
  // (suggesting --encoding cp1252), a byte no character of Windows-1252
  // stands for, or a byte-order mark before text said to be a code page.
  void feed(std::string_view piece);
  // The end of the text: a character cut short at the end is refused.
  void finish();

 private:
  void Utf8(std::string_view piece);
  void CodePage(std::string_view piece);
  void Emit(std::string_view text);
  [[noreturn]] void NotUtf8(unsigned char byte, std::string_view before);
  std::string source_;
  TextEncoding encoding_;
  Sink sink_;
  bool start_ = true;    // no byte of text has gone out yet
  std::string pending_;  // the start of a byte-order mark or of a character, held until it is whole
  std::string out_;      // a code page's text as UTF-8
  std::size_t line_ = 1;
};

// The delimiter of a CSV: ';' when its first line holds no comma outside
// quotes but a semicolon (European Excel), or when its values are written
// with a decimal comma; else ','. Blank lines before it are passed over.
// utf8 is read only up to the end of that line; call with the first pieces
// until done() is true.
class DelimiterGuess {
 public:
  void feed(std::string_view utf8);
  bool done() const { return done_; }
  char delimiter(char decimal) const { return commas_ == 0 && (semicolons_ > 0 || decimal == ',') ? ';' : ','; }

 private:
  bool quoted_ = false, done_ = false, any_ = false;
  std::size_t commas_ = 0, semicolons_ = 0;
};

}  // namespace korvast::har::tool
