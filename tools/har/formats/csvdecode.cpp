#include "tools/har/formats/csvdecode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/har/common.h"

namespace korvast::har::tool {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// The UTF-8 character at p (avail bytes there): its length; 0 when it is
// cut short by the end of what is there; -1 when it is no character
// (a stray continuation byte, an overlong form, a surrogate, above U+10FFFF).
int Character(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= avail) return 0;
    const unsigned char b = p[k];
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return -1;
  }
  return length;
}

// The characters Windows-1252 puts at 0x80 to 0x9F (0: none).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char16_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

constexpr std::uint64_t kHigh = 0x8080808080808080u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// The bytes 0x0A in eight ASCII bytes: a byte is 0 after the xor exactly
// when adding 0x7F to its low seven bits leaves its top bit clear.
unsigned LineFeeds(std::uint64_t word) {
  const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Au;
  const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  // One bit per such byte, at its top: summed into the top byte.
  return static_cast<unsigned>(((zero >> 7) * 0x0101010101010101u) >> 56);
}

std::string Hex(unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", byte);
  return buf;
}

}  // namespace

TextEncoding ParseTextEncoding(const std::string& text) {
  if (text == "utf-8") return TextEncoding::kUtf8;
  if (text == "cp1252") return TextEncoding::kCp1252;
  if (text == "latin-1") return TextEncoding::kLatin1;
  throw Failure("--encoding takes utf-8, cp1252 or latin-1, not \"" + text + "\"");
}

CsvDecoder::CsvDecoder(std::string source, TextEncoding encoding, Sink sink)
    : source_(std::move(source)), encoding_(encoding), sink_(std::move(sink)) {}

void CsvDecoder::Emit(std::string_view text) {
  if (!text.empty()) sink_(text);
}

void CsvDecoder::NotUtf8(unsigned char byte, std::string_view before) {
  // What comes before goes out first, as it does when it lies in another
  // piece (its lines are counted).
  Emit(before);
  throw Failure(source_ + ": line " + std::to_string(line_) + ": the byte " + Hex(byte) +
                " is not UTF-8 text (a CSV saved by Excel on Windows is in its code page: try --encoding cp1252)");
}

void CsvDecoder::feed(std::string_view piece) {
  // The first bytes are held until it is clear whether they are the mark.
  while (start_ && !piece.empty()) {
    pending_ += piece[0];
    piece.remove_prefix(1);
    if (!kMark.starts_with(pending_)) {
      start_ = false;
      std::string held;
      held.swap(pending_);
      feed(held);
    } else if (pending_.size() == kMark.size()) {
      start_ = false;
      pending_.clear();
      if (encoding_ != TextEncoding::kUtf8)
        throw Failure(source_ + ": it begins with the byte-order mark of UTF-8: leave out --encoding");
    }
  }
  if (start_ || piece.empty()) return;
  if (encoding_ == TextEncoding::kUtf8) Utf8(piece);
  else CodePage(piece);
}

void CsvDecoder::Utf8(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t i = 0;
  if (!pending_.empty()) {
    // A character begun in an earlier piece: completed from this one.
    const std::size_t held = pending_.size();
    std::string joined = pending_ + std::string(piece.substr(0, 4 - held));
    const int n = Character(reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
    if (n < 0) NotUtf8(static_cast<unsigned char>(joined[0]), {});
    if (n == 0) {
      pending_ = joined;
      return;
    }
    Emit(std::string_view(joined).substr(0, static_cast<std::size_t>(n)));
    pending_.clear();
    i = static_cast<std::size_t>(n) - held;
  }
  const std::size_t from = i;
  while (i < piece.size()) {
    // ASCII eight bytes at a time, its line feeds counted.
    std::uint64_t word = 0;
    if (piece.size() - i >= sizeof word) {
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & kHigh) == 0) {
        line_ += LineFeeds(word);
        i += sizeof word;
        continue;
      }
    }
    if (bytes[i] < 0x80) {
      line_ += bytes[i] == '\n';
      ++i;
      continue;
    }
    const int n = Character(bytes + i, piece.size() - i);
    if (n < 0) NotUtf8(bytes[i], piece.substr(from, i - from));
    if (n == 0) {
      pending_.assign(piece.substr(i));
      break;
    }
    i += static_cast<std::size_t>(n);
  }
  Emit(piece.substr(from, i - from));
}

void CsvDecoder::CodePage(std::string_view piece) {
  out_.clear();
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    line_ += c == '\n';
    if (c < 0x80 || encoding_ == TextEncoding::kLatin1 || c >= 0xA0) {
      AppendUtf8(out_, c);
      continue;
    }
    const char16_t u = kCp1252High[c - 0x80];
    if (u == 0) {
      Emit(out_);
      out_.clear();
      throw Failure(source_ + ": line " + std::to_string(line_) + ": the byte " + Hex(c) +
                    " stands for no character in cp1252");
    }
    AppendUtf8(out_, u);
  }
  Emit(out_);
}

void CsvDecoder::finish() {
  if (start_) {
    // Fewer bytes than a mark: they are the text.
    start_ = false;
    std::string held;
    held.swap(pending_);
    feed(held);
  }
  if (!pending_.empty()) NotUtf8(static_cast<unsigned char>(pending_[0]), {});
}

void DelimiterGuess::feed(std::string_view utf8) {
  for (const char c : utf8) {
    if (done_) return;
    if (c == '"') quoted_ = !quoted_;
    else if (quoted_) continue;
    else if (c == ',') ++commas_;
    else if (c == ';') ++semicolons_;
    else if (c == '\n') done_ = any_;  // blank lines before it are skipped
    if (c != '\r' && c != '\n') any_ = true;
  }
}

}  // namespace korvast::har::tool
