/*
 * Writes and reads comma-separated records in memory. AppendCsvRecord quotes just the fields that
 * need it and ends the record with CRLF. ParseCsv walks the text once, gathering characters into
 * field, fields into record and records into the result, and takes LF as well as CRLF as a line
 * end.
 */
#include "tools/har/csv.h"

#include "tools/har/common.h"

namespace korvast::har::tool {

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    // Separators, quotes and line ends force quoting: a"b is written as "a""b".
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (const char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text, const std::string& source) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool any = false;  // the record has a field or a comma so far
  auto end_record = [&] {
    // A blank line adds no record, while "" alone gives one empty field and a lone comma gives
    // two.
    if (any || !field.empty()) {
      record.push_back(std::move(field));
      records.push_back(std::move(record));
    }
    record.clear();
    field.clear();
    any = false;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '"' && field.empty()) {
      // A quoted field: up to the closing quote, "" standing for one quote.
      const std::size_t start_line = line;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        if (text[i] == '\n') ++line;
        field += text[i++];
      }
      // The opening line is named, since line has moved past the line ends inside the quotes.
      if (!closed) throw Failure(source + ": line " + std::to_string(start_line) + ": a quoted field is not closed");
      any = true;
      if (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') &&
          !(text[i] == '\r' && i + 1 == n))
        throw Failure(source + ": line " + std::to_string(line) + ": text after a closing quote");
      // The separator stays unread, so the next pass ends the field or the record.
      continue;
    }
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      any = true;
      ++i;
    } else if (c == '\n' || (c == '\r' && (i + 1 == n || text[i + 1] == '\n'))) {
      end_record();
      i += (c == '\r' && i + 1 < n) ? 2 : 1;
      ++line;
    } else {
      // A carriage return before other text lands here as data, as does a quote inside an unquoted
      // field.
      field += c;
      ++i;
    }
  }
  // Keeps a last record that has no line end; after a final line end there is nothing to add.
  end_record();
  return records;
}

}  // namespace korvast::har::tool
