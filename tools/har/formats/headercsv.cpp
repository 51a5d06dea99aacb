/*
 * A header is written as CSV rows by one of three writers, picked by the kind of its values. Each
 * writer appends a heading line and then its rows straight to the buffer of the TextOut, calling
 * flow() after each row so that output can leave in blocks. Texts pass through conversion to UTF-8
 * and CSV quoting, while numbers are appended bare. The caller finishes the output: a file is
 * committed elsewhere, and the string form takes the text at the end.
 */
#include "tools/har/formats/headercsv.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "tools/har/common.h"
#include "tools/har/formats/csv.h"
#include "tools/har/exportout.h"
#include "tools/har/numtext.h"

namespace korvast::har::tool {

namespace {

// Appends a field of the file's text (Latin-1) as UTF-8.
void TextField(std::string& out, std::string_view latin1, char delimiter) {
  AppendCsvField(out, latin1_to_utf8(latin1), delimiter);
}

template <typename T>
void AppendNumber(std::string& out, T v, char decimal = '.') {
  char buf[48];
  char* end = nullptr;
  if constexpr (std::is_floating_point_v<T>)
    end = ShortestText(buf, v);
  else
    end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  // With ',' as decimal, 1.5 becomes 1,5. The number is not quoted, so the delimiter must then be
  // another character.
  if (decimal != '.') std::replace(buf, end, '.', decimal);
  out.append(buf, end);
}

// One row per value, the first dimension fastest: the labels of the other
// dimensions change once in shape[0] rows, so they are made only then.
void Reals(const Header& h, TextOut& out, const CsvStyle& style) {
  const char d = style.delimiter;
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  std::string& buf = out.buffer();
  for (std::size_t k = 0; k < dims.size(); ++k) {
    TextField(buf, DimName(dims[k], k), d);
    buf += d;
  }
  buf += "value\r\n";
  // Each labelled dimension's labels as CSV fields; unlabelled ones are
  // numbered as they are written.
  std::vector<std::vector<std::string>> labels(dims.size());
  // Converted and quoted once here, so that the rows only copy finished text.
  for (std::size_t k = 0; k < dims.size(); ++k)
    for (const std::string& e : dims[k].elements) {
      labels[k].emplace_back();
      TextField(labels[k].back(), e, d);
    }
  // Each label brings its own delimiter, so the value can follow directly. A position past the end
  // of the label list is written as its 1-based number.
  auto label = [&](std::string& to, std::size_t k, std::size_t i) {
    if (i < labels[k].size()) to += labels[k][i];
    else AppendNumber(to, i + 1);
    to += d;
  };
  // A sparse array from its entries, zeros written between them.
  RealValues values(h);
  // Without dimensions the run is 1, so the loop below still advances and a row holds just the
  // value.
  const std::size_t run = shape.empty() ? 1 : shape[0];
  std::vector<std::size_t> index(shape.size(), 0);
  std::string tail;  // the labels of dimensions 2 onwards
  for (std::size_t at = 0; at < values.size(); at += run) {
    tail.clear();
    for (std::size_t k = 1; k < shape.size(); ++k) label(tail, k, index[k]);
    for (std::size_t i = 0; i < run; ++i) {
      if (!shape.empty()) label(buf, 0, i);
      buf += tail;
      AppendNumber(buf, values.at(at + i), style.decimal);
      buf += "\r\n";
      out.flow();
    }
    // Counts like an odometer from the second dimension, as the inner loop has covered the first.
    // With shape 2x3x2, index[1] going from 2 to 3 resets to 0 and carries into index[2].
    for (std::size_t k = 1; k < shape.size() && ++index[k] == shape[k]; ++k) index[k] = 0;
  }
}

void Integers(const Header& h, TextOut& out, const CsvStyle& style) {
  const char d = style.delimiter;
  const std::vector<std::size_t> shape = h.shape();
  std::string& buf = out.buffer();
  ((((buf += "row") += d) += "col") += d) += "value\r\n";
  const std::span<const std::int32_t> values = h.integers();
  const std::size_t rows = shape.empty() ? 0 : shape[0];
  // Values lie column by column: with 2 rows, i = 3 is row 2, column 2. The test of rows keeps the
  // remainder and division below from dividing by zero.
  for (std::size_t i = 0; i < values.size() && rows > 0; ++i) {
    AppendNumber(buf, i % rows + 1);
    buf += d;
    AppendNumber(buf, i / rows + 1);
    buf += d;
    AppendNumber(buf, values[i]);
    buf += "\r\n";
    out.flow();
  }
}

void Strings(const Header& h, TextOut& out, const CsvStyle& style) {
  const char d = style.delimiter;
  std::string& buf = out.buffer();
  ((buf += "index") += d) += "string\r\n";
  std::size_t i = 0;
  for (const std::string& s : h.strings()) {
    AppendNumber(buf, ++i);
    buf += d;
    TextField(buf, s, d);
    buf += "\r\n";
    out.flow();
  }
}

}  // namespace

void WriteHeaderCsv(const Header& h, TextOut& out, const CsvStyle& style) {
  // This must come before the writer adds its heading, since the mark counts only as the first
  // bytes of the text.
  if (style.mark) out.buffer() += "\xEF\xBB\xBF";
  switch (h.kind()) {
    case Kind::Strings:
      return Strings(h, out, style);
    case Kind::Integers:
      return Integers(h, out, style);
    case Kind::Reals:
      return Reals(h, out, style);
  }
}

std::string HeaderCsv(const Header& h) {
  TextOut out;
  WriteHeaderCsv(h, out);
  return out.take();
}

}  // namespace korvast::har::tool
