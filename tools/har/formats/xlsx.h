// Headers to an xlsx workbook, one sheet per header.
#pragma once

#include <span>
#include <string>

#include "api/har_api.h"

namespace korvast::har::tool {

// Writes the headers to path (through a temporary beside it). A sheet,
// named after its header, starts with the name and description; a real
// array follows as a table, the first dimension down and the second across,
// with a block (titled by the fixed elements) for every element of the
// further dimensions; "2I" is one table, "1C" a numbered list. Throws
// Failure when a header does not fit in a sheet, on a failure to write, and
// when the program was built without libxlsxwriter.
void WriteXlsx(std::span<const Header* const> headers, const std::string& path);

// Appends the text a sheet holds for the finite value v: the decimal of
// FloatText (the shortest that reads back as v), in the form C's "%.16G"
// gives a decimal of up to 15 digits (fixed for exponents -4 to 15, else
// D.DDDE+XX), the form of the workbooks of earlier versions.
void AppendSheetNumber(std::string& out, float v);

}  // namespace korvast::har::tool
