// Texts between R and the library, and the package's error.
#include "glue.h"

#include <limits>

namespace korvastHar {

// Throws on every path, so callers such as WriteText need no return after it; header comes in as
// Latin-1 and is converted here, while why is joined on unchanged.
void Refuse(const std::string& header, const std::string& why) {
  throw harError("header \"" + har::latin1_to_utf8(header) + "\": " + why);
}

// Relies on a length that fits an int and on no NUL byte, at which R raises its own error;
// ReadText tests both first.
SEXP Latin1(std::string_view s) {
  return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_LATIN1);
}

SEXP ReadText(std::string_view s, const std::string& header, const char* what) {
  if (s.find('\0') != std::string_view::npos) Refuse(header, std::string(what) + " holds a NUL byte, which R texts cannot hold");
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) Refuse(header, std::string(what) + " is too long for R");
  return Latin1(s);
}

// Strings marked as bytes or Latin-1, and ASCII ones, are taken as they are;
// any other through UTF-8.
bool ToLatin1(SEXP s, std::string& out) {
  out.clear();
  // CHAR(NA_STRING) is the text "NA", so without this test a missing value would pass as those two
  // letters.
  if (s == NA_STRING) return false;
  const std::string_view bytes(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
  const cetype_t ce = Rf_getCharCE(s);
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII bytes are the same in Latin-1 and UTF-8, so "abc" needs no conversion whatever its mark.
  if (ascii || ce == CE_LATIN1 || ce == CE_BYTES) {
    out.assign(bytes);
    return true;
  }
  return har::utf8_to_latin1(Rf_translateCharUTF8(s), out);
}

std::string WriteText(SEXP s, const std::string& header, const std::string& what) {
  std::string out;
  if (s == NA_STRING) Refuse(header, what + " is NA");
  if (!ToLatin1(s, out))
    Refuse(header, what + " \"" + std::string(Rf_translateCharUTF8(s)) + "\" has a character that Latin-1 cannot hold");
  return out;
}

}  // namespace korvastHar

// The mark is added only when classic is not empty, and separates the two texts within one
// message.
harError::harError(std::string_view what, std::string_view classic)
    : std::runtime_error(har::message_to_utf8(what) +
                         (classic.empty() ? std::string() : kClassicMark + har::message_to_utf8(classic))) {}
