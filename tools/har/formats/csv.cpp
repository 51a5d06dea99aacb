/*
 * Writes CSV records, and splits CSV text that arrives in pieces of any size into records. feed()
 * runs a state machine whose state, partial field and finished fields carry over from one piece to
 * the next, while whole lines without quotes take a faster path that splits them in place. Both
 * paths hand a record to the callback as views, with the line it starts on. finish() must follow
 * the last piece: it delivers a record that has no line break after it and reports a quote left
 * open.
 */
#include "tools/har/formats/csv.h"

#include <cstring>

#include "tools/har/common.h"

namespace korvast::har::tool {

void AppendCsvField(std::string& out, std::string_view f, char delimiter) {
  // Only the delimiter in use forces quotes: 1,5 is quoted when fields end in a comma but not when
  // they end in a semicolon.
  const char special[] = {delimiter, '"', '\r', '\n'};
  if (f.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
    out += f;
    return;
  }
  out += '"';
  for (const char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
}

CsvReader::CsvReader(std::string source, OnRecord on_record, char delimiter)
    : source_(std::move(source)), on_record_(std::move(on_record)), delimiter_(delimiter) {
  // The cast matters: where char is signed, a byte above 127 would be a negative index.
  for (const char c : {delimiter, '"', '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
}

void CsvReader::EndField() {
  // record_ never shrinks; used_ says how many of its strings belong to the current record. The
  // swap trades buffers with an old string, so memory is reused between records.
  if (used_ == record_.size()) record_.emplace_back();
  record_[used_++].swap(field_);
  field_.clear();
}

void CsvReader::EndRecord() {
  // any_ tells a record of empty fields from a blank line: a lone "" sets it and is delivered, a
  // bare line break is not.
  if (any_ || !field_.empty()) {
    EndField();
    views_.assign(record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(used_));
    on_record_(views_, record_line_);
  }
  used_ = 0;
  field_.clear();
  any_ = false;
  ++line_;
  record_line_ = line_;
}

// One pass over the bytes of each line: the fields are split at its delimiters
// as it is scanned. A quote or a carriage return that does not end the line
// leaves the line (from its start) to the state machine, and so does a line
// whose end has not arrived yet.
const char* CsvReader::PlainLines(const char* p, const char* const end) {
  while (p < end) {
    views_.clear();
    const char* field = p;
    const char* q = p;
    const char* stop = nullptr;  // the line's end, its CR LF or LF excluded
    for (; q < end; ++q) {
      if (!special_[static_cast<unsigned char>(*q)]) continue;
      if (*q == delimiter_) {
        views_.emplace_back(field, static_cast<std::size_t>(q - field));
        field = q + 1;
        continue;
      }
      if (*q == '\n') {
        stop = q;
      } else if (*q == '\r' && q + 1 < end && q[1] == '\n') {
        // stop stays on the carriage return while q moves to the line feed, so p = q + 1 below
        // fits both line endings.
        stop = q++;
      } else {
        return p;
      }
      break;
    }
    // The views gathered for this line are dropped undelivered; the caller reads it again from p.
    if (stop == nullptr) return p;
    if (stop > p) {
      views_.emplace_back(field, static_cast<std::size_t>(stop - field));
      on_record_(views_, line_);
    }
    ++line_;
    record_line_ = line_;
    p = q + 1;
  }
  return p;
}

void CsvReader::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  auto after_quote = [&] {
    throw Failure(source_ + ": line " + std::to_string(line_) + ": text after a closing quote");
  };
  while (p < end) {
    // At the start of a record, whole plain lines are split in place.
    if (state_ == State::kFieldStart && used_ == 0 && !any_ && field_.empty()) {
      p = PlainLines(p, end);
      if (p == end) break;
    }
    switch (state_) {
      case State::kFieldStart:
        if (*p == '"') {
          state_ = State::kQuoted;
          // Kept for finish(), since line_ moves on with each break inside the quotes.
          quote_line_ = line_;
          ++p;
          break;
        }
        state_ = State::kPlain;
        [[fallthrough]];
      case State::kPlain: {
        // A quote past the start of a field is plain text here: a"b is read as it stands.
        const char* q = p;
        while (q < end && *q != delimiter_ && *q != '\n' && *q != '\r') ++q;
        field_.append(p, q);
        p = q;
        if (p == end) break;
        const char c = *p++;
        if (c == delimiter_) {
          EndField();
          any_ = true;
          state_ = State::kFieldStart;
        } else if (c == '\n') {
          EndRecord();
          state_ = State::kFieldStart;
        } else {
          state_ = State::kCr;
        }
        break;
      }
      case State::kCr:
        // A carriage return ends the record only before a line feed.
        if (*p == '\n') {
          ++p;
          EndRecord();
          state_ = State::kFieldStart;
        } else {
          // The character at p is not consumed, so kPlain handles it next, be it text, a delimiter
          // or another carriage return.
          field_ += '\r';
          state_ = State::kPlain;
        }
        break;
      case State::kQuoted: {
        const char* q = p;
        while (q < end && *q != '"') {
          if (*q == '\n') ++line_;
          ++q;
        }
        field_.append(p, q);
        p = q;
        if (p < end) {
          ++p;
          state_ = State::kQuoteInQuoted;
        }
        break;
      }
      case State::kQuoteInQuoted: {
        // Whether the quote before closed the field or began a pair shows only now, perhaps in a
        // later piece.
        const char c = *p++;
        if (c == '"') {  // "" stands for one quote
          field_ += '"';
          state_ = State::kQuoted;
          break;
        }
        any_ = true;
        if (c == delimiter_) {
          EndField();
          state_ = State::kFieldStart;
        } else if (c == '\n') {
          EndRecord();
          state_ = State::kFieldStart;
        } else if (c == '\r') {
          state_ = State::kCrAfterQuote;
        } else {
          after_quote();
        }
        break;
      }
      case State::kCrAfterQuote:
        if (*p != '\n') after_quote();
        ++p;
        EndRecord();
        state_ = State::kFieldStart;
        break;
    }
  }
}

void CsvReader::finish() {
  switch (state_) {
    case State::kQuoted:
      throw Failure(source_ + ": line " + std::to_string(quote_line_) + ": a quoted field is not closed");
    case State::kQuoteInQuoted:
    case State::kCrAfterQuote:
      any_ = true;
      break;
    case State::kCr:  // a final carriage return ends the last record
    case State::kFieldStart:
    case State::kPlain:
      break;
  }
  // After a final line break nothing is held, so this adds no empty record.
  EndRecord();
  state_ = State::kFieldStart;
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text, const std::string& source) {
  std::vector<std::vector<std::string>> records;
  CsvReader reader(source, [&](CsvReader::Fields fields, std::size_t) {
    // The views last only for this call, as the reader reuses its buffers, so the fields are
    // copied.
    records.emplace_back(fields.begin(), fields.end());
  });
  reader.feed(text);
  reader.finish();
  return records;
}

}  // namespace korvast::har::tool
