// CSV (RFC 4180): writing fields and records, and reading a text into
// records of fields, whole or a record at a time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvast::har::tool {

// Appends one field, quoted where it holds the delimiter, a double quote, a
// carriage return or a line feed.
void AppendCsvField(std::string& out, std::string_view field, char delimiter = ',');
// Appends one record: fields separated by commas, ended by CRLF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

// Reads CSV text (fields separated by delimiter) given in pieces (feed() as often as needed, then finish()),
// calling on_record with each record's fields and its first line (1-based).
// Lines may end in CRLF or LF; a final line break is optional; blank lines
// are skipped. Throws Failure (naming source and the line) on an
// unterminated quote or text after a closing quote. Holds one record at a
// time. The fields are valid during the call only: a line that lies whole
// in one piece and holds no quote and no carriage return but its last is
// split in place; other records are gathered field by field.
class CsvReader {
 public:
  using Fields = std::span<const std::string_view>;
  using OnRecord = std::function<void(Fields fields, std::size_t line)>;
  CsvReader(std::string source, OnRecord on_record, char delimiter = ',');
  void feed(std::string_view piece);
  void finish();

 private:
  enum class State { kFieldStart, kPlain, kCr, kQuoted, kQuoteInQuoted, kCrAfterQuote };
  void EndField();
  void EndRecord();
  // The whole lines at p (up to end) that need no state, each given to
  // on_record_; returns where it stopped.
  const char* PlainLines(const char* p, const char* end);
  std::string source_;
  OnRecord on_record_;
  char delimiter_;
  std::array<bool, 256> special_{};  // the bytes that end a plain field or call for the state machine
  std::vector<std::string> record_;
  std::vector<std::string_view> views_;  // the fields given to on_record_
  std::size_t used_ = 0;  // fields of record_ in use (the rest kept for their capacity)
  std::string field_;
  State state_ = State::kFieldStart;
  bool any_ = false;  // the record has a field or a comma so far
  std::size_t line_ = 1, record_line_ = 1, quote_line_ = 1;
};

// The records of a whole CSV text, as CsvReader reads them.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, const std::string& source);

}  // namespace korvast::har::tool
