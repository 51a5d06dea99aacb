// Latin-1 to UTF-8 and back.
#include "api/text.h"

#include "api/error.h"

namespace korvast::har {

namespace {

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The Latin-1 of utf8 in out, or the offset of the first byte that is not
// part of a well-formed character up to U+00FF.
bool Decode(std::string_view utf8, std::string& out, std::size_t& bad) {
  out.clear();
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    // U+0080..U+00FF are exactly the two-byte sequences C2 80 .. C3 BF;
    // anything else is either above U+00FF, overlong or malformed.
    if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      const auto c = static_cast<unsigned char>(utf8[i + 1]);
      if ((c & 0xC0) == 0x80) {
        out.push_back(static_cast<char>(((b & 0x1F) << 6) | (c & 0x3F)));
        ++i;
        continue;
      }
    }
    bad = i;
    return false;
  }
  return true;
}

}  // namespace

std::string latin1_to_utf8(std::string_view latin1) {
  if (IsAscii(latin1)) return std::string(latin1);
  std::string out;
  out.reserve(latin1.size() * 2);
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 character of two to four bytes at
// s[i] (no overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    if (i + k >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i + k]);
    return c >= lo && c <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const bool first = b == 0xE0 ? cont(1, 0xA0) : b == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
    return first && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const bool first = b == 0xF0 ? cont(1, 0x90) : b == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
    return first && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string message_to_utf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(text[i++]);
    } else if (const std::size_t n = Utf8Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

bool utf8_to_latin1(std::string_view utf8, std::string& out) {
  std::size_t bad = 0;
  return Decode(utf8, out, bad);
}

std::string utf8_to_latin1(std::string_view utf8, std::string_view what) {
  std::string out;
  std::size_t bad = 0;
  if (!Decode(utf8, out, bad))
    throw Error(std::string(what) + ": byte " + std::to_string(bad + 1) +
                " starts a character that cannot be stored (a file holds only Latin-1 characters, U+0000 to U+00FF, in UTF-8 here)");
  return out;
}

}  // namespace korvast::har
