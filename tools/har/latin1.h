// Texts of a file (names, elements, strings) are Latin-1: a byte at or above
// 0x80 is the character of that number. Outside they travel as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvast::har::tool {

// The UTF-8 form of a Latin-1 text.
inline std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Whether every byte is below 0x80 (the text is the same in both forms).
inline bool IsAscii(std::string_view s) {
  for (const char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// Decodes UTF-8. nullopt when s is not well-formed UTF-8; else the code
// points, each appended to out as Latin-1 when every one is below 0x100,
// with beyond set when one is not.
inline std::optional<std::string> Utf8ToLatin1(std::string_view s, bool& beyond) {
  std::string out;
  beyond = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      out += s[i++];
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return std::nullopt;
    if (i + n >= s.size()) return std::nullopt;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    if (cp > 0xFF) beyond = true;
    else out += static_cast<char>(cp);
    i += n + 1;
  }
  return out;
}

// A text for a JSON or CSV answer: kept when it is UTF-8 already (a message
// quoting what a client sent), else taken as Latin-1.
inline std::string ForOutput(std::string_view s) {
  bool beyond = false;
  if (IsAscii(s) || Utf8ToLatin1(s, beyond)) return std::string(s);
  return Latin1ToUtf8(s);
}

}  // namespace korvast::har::tool
