// The shared part of the package's compiled code: the library's failures as
// R errors, and texts between R and the library.
//
// Texts cross as Latin-1, one character per byte: read texts are marked
// Latin-1 (ASCII ones carry no mark), and texts to write are taken from any
// encoding R marks and refused when a character has no Latin-1 byte.
//
// Every failure reaches R as a C++ exception of class harError, which Rcpp
// turns into a condition whose first class is "harError"; the R functions
// signal it again with the caller's call. Its text is the library's own, or
// for a header this package refuses before writing, 'header "NAME": ...'.
#pragma once

#include <Rcpp.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <korvast/har/api/har_api.h>

namespace har = korvast::har;

// The messages reach R as UTF-8 (RCPP_USING_UTF8_ERROR_STRING, set in
// Makevars). The library's texts hold paths (UTF-8 here) and names (Latin-1):
// a text that is not UTF-8 is taken as Latin-1.
//
// A failure of the library carries its classic text (with the routines'
// tags) after the plain words, behind the separator kClassicMark; the R
// functions (with_har_errors) split the two into the condition's message
// and its field `classic`.
class harError : public std::runtime_error {
 public:
  explicit harError(std::string_view what, std::string_view classic = {});
};
inline constexpr char kClassicMark = '\x1f';

namespace korvastHar {

// Runs f, turning the library's failures into harError. An operating-system
// failure of a read arrives from the library as a std::system_error.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const har::Error& e) {
    throw harError(e.what(), e.classic());
  } catch (const std::system_error& e) {
    throw harError(e.what());
  }
}

// A refusal naming the header: header is Latin-1, why UTF-8.
[[noreturn]] void Refuse(const std::string& header, const std::string& why);

// A Latin-1 text as an R string marked Latin-1.
SEXP Latin1(std::string_view s);
// A text read from a file as an R string: refused where R cannot hold it (a
// NUL byte, or more than R's longest string).
SEXP ReadText(std::string_view s, const std::string& header, const char* what);
// An R string as the bytes of its Latin-1 text; false when it is NA or has a
// character that Latin-1 lacks.
bool ToLatin1(SEXP s, std::string& out);
// A text to write, refused (naming the header) when Latin-1 cannot hold it.
std::string WriteText(SEXP s, const std::string& header, const std::string& what);

// One header of a file as an R value (read.cpp).
SEXP ValueOf(const har::Header& h);
// Makes the class of the large real vectors ValueOf gives (read.cpp); called
// once, when the package is loaded.
void RegisterBlocks(DllInfo* dll);
// One header to write, from the list the R side lays out (write.cpp).
har::Header Build(SEXP fields);

}  // namespace korvastHar
