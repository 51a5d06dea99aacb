// CSV (RFC 4180): writing fields and records, and reading a whole text into
// records of fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvast::har::tool {

// Appends one record: fields separated by commas, quoted where they hold a
// comma, a double quote, a carriage return or a line feed, ended by CRLF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

// The records of a CSV text. Lines may end in CRLF or LF; a final line break
// is optional; blank lines are skipped. Throws Failure (naming source and
// the line) on an unterminated quote or text after a closing quote.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, const std::string& source);

}  // namespace korvast::har::tool
