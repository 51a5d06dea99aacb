// One header as long-form CSV, and back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/har_api.h"
#include "tools/har/formats/csvdecode.h"

namespace korvast::har::tool {

class TextOut;

// The long-form CSV of a header: one column per dimension (set name, or
// dimK), then "value"; one row per value in file order, the first dimension
// fastest. "2I": row,col,value. "1C": index,string.
// Texts are UTF-8. WriteHeaderCsv writes it to out a block at a time.
// Excel's habits are a style: a byte-order mark first (so that it reads the
// text as UTF-8), ';' between fields and ',' as the decimal sign (as
// European Excel writes them).
struct CsvStyle {
  char delimiter = ',';
  char decimal = '.';
  bool mark = false;
};
void WriteHeaderCsv(const Header& h, TextOut& out, const CsvStyle& style = {});
std::string HeaderCsv(const Header& h);

// Gives the bytes of a CSV file to sink in pieces, the same bytes each time
// it is called: a header is read from them more than once, so that memory
// holds only the values built.
using CsvSink = std::function<void(std::string_view piece)>;
using CsvText = std::function<void(const CsvSink& sink)>;

// The file at path, "-" standing for standard input, opened now. A regular
// file is read again from its start on each call; any other input (a pipe,
// a FIFO, a terminal) is read once, now, into a private temporary file
// (removed when the last copy of the CsvText goes), so that it works like a
// file. Throws Failure when it cannot be opened or read.
CsvText CsvFile(const std::string& path);

struct CsvImport {
  TextEncoding encoding = TextEncoding::kUtf8;
  char decimal = '.';  // ',': values written 1,5 (and none with a '.')
  // The most values the header may hold: missing combinations are zeros,
  // so a few rows could otherwise ask for any amount of memory.
  std::size_t max_values = std::size_t{1} << 28;
};

// A header built from long-form CSV text (as WriteHeaderCsv writes it, texts
// UTF-8 of Latin-1 characters, or in the code page how names). A byte-order
// mark is left out; a first line with semicolons and no comma makes ';' the
// delimiter. Throws Failure naming source on anything it cannot take: a
// missing value, a repeated row, a value that is not a number, a text that
// is not Latin-1 or not in its encoding, a header the library refuses, or a
// text that differs from one reading to the next (a file changed while it
// was read). name and description are Latin-1. Memory: the values built, a
// bit per value, and the labels of each named dimension.
Header HeaderFromCsv(const CsvText& text, const std::string& source, const std::string& name,
                     const std::string& description, const CsvImport& how = {});

}  // namespace korvast::har::tool
