// Windows only: the library's UTF-8 names and texts as the UTF-16 of the
// system calls, and the system's error codes as errno values.
#pragma once

#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Utf16Of(const std::string& Utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8Of(const std::wstring& Utf16);
// Sets errno from a code of GetLastError (EIO for codes without a
// counterpart).
void SetErrnoFromWin(unsigned long Code);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
