/// @file
/// The texts of a file are Latin-1: each byte is one character, U+0000 to
/// U+00FF. Everything a user reads or types (JSON, CSV, workbooks, pages,
/// Python and R strings) is UTF-8. These two convert between them without
/// losing or replacing a character.
#pragma once

#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// Each byte of latin1 as the UTF-8 of its character.
std::string latin1_to_utf8(std::string_view latin1);

/// A message for a user (an error text) as UTF-8, where a file's Latin-1
/// texts may stand beside names the user gave in UTF-8 (paths): a
/// well-formed UTF-8 character of two to four bytes is kept as it is, every
/// other byte taken as its Latin-1 character. A text that is UTF-8 already
/// comes back unchanged.
std::string message_to_utf8(std::string_view text);

/// The Latin-1 bytes of a UTF-8 text. Throws Error, naming what (e.g.
/// "header name") and the position of the first offending byte, when utf8 is
/// not well-formed UTF-8 or holds a character above U+00FF.
std::string utf8_to_latin1(std::string_view utf8, std::string_view what = "text");

/// As utf8_to_latin1(std::string_view, std::string_view), but puts the bytes in
/// out and returns false (out unspecified) instead of throwing.
bool utf8_to_latin1(std::string_view utf8, std::string& out);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
