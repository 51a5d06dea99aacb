// One header as long-form CSV, and back.
#pragma once

#include <functional>
#include <string>

#include "api/har_api.h"

namespace korvast::har::tool {

class TextOut;
class CsvReader;

// The long-form CSV of a header: one column per dimension (set name, or
// dimK), then "value"; one row per value in file order, the first dimension
// fastest. "2I": row,col,value. "1C": index,string.
// Texts are UTF-8. WriteHeaderCsv writes it to out a block at a time.
void WriteHeaderCsv(const Header& h, TextOut& out);
std::string HeaderCsv(const Header& h);

// Gives the CSV text to a reader in pieces (reader.feed), each time it is
// called: a header is read from it twice, so that memory holds only the
// values built.
using CsvText = std::function<void(CsvReader& reader)>;

// The pieces of the file at path, a block at a time, a byte-order mark left
// out. Throws Failure when the file cannot be read.
CsvText CsvFile(const std::string& path);

// A header built from long-form CSV text (as WriteHeaderCsv writes it, texts
// UTF-8 of Latin-1 characters). Throws Failure naming source on anything it
// cannot take: a missing value, a repeated row, a value that is not a
// number, a text that is not Latin-1, or a header the library refuses.
// name and description are Latin-1. Memory: the values built, a bit per
// value, and the labels of each named dimension.
Header HeaderFromCsv(const CsvText& text, const std::string& source, const std::string& name,
                     const std::string& description);

}  // namespace korvast::har::tool
