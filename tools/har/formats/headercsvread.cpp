// Long-form CSV to a header, in two passes over the text: the first checks
// every row and finds the shape and labels, the second puts each value in
// its place. Nothing but the values built (and a bit each to find repeated
// rows) grows with the number of rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "tools/har/common.h"
#include "tools/har/formats/csv.h"
#include "tools/har/formats/headercsv.h"

namespace korvast::har::tool {

namespace {

// The largest index a label is taken as (a larger one is a name).
constexpr std::size_t kMaxValues = CsvImport{}.max_values;

// A positive whole number written plainly (no sign, no leading zero). Up to
// 18 digits cannot overflow: those are added up here, the labels of every
// row of a long CSV; longer ones go to from_chars, which tells.
bool PositiveIndex(std::string_view s, std::size_t& value) {
  if (s.empty() || s[0] == '0') return false;
  if (s.size() > 18) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  }
  std::size_t v = 0;
  for (const char c : s) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// A number as strtof and from_chars read it, with a '+' allowed before it:
// one sign at most, so "+-5" is refused as they refuse it.
template <typename T>
bool Number(std::string_view s, T& value) {
  if (s.empty()) return false;
  const char* first = s.data();
  const char* const end = s.data() + s.size();
  if (*first == '+' && ++first != end && *first == '-') return false;
  const auto r = std::from_chars(first, end, value);
  if (r.ec != std::errc() || r.ptr != end) return false;
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  return true;
}

// Whether Number would take s as a float, the value itself not needed: the
// first pass only checks. A plain decimal (after an optional sign, at most
// 19 digits and at most one '.', a digit at least, no exponent) is a finite
// float for certain, its magnitude below 1e19 and, when not zero, at least
// 1e-18; anything else is read.
bool IsNumber(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.size() <= 19) {
    bool digit = false, point = false, plain = true;
    for (const char c : t) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        plain = false;
        break;
      }
    }
    if (plain) return digit;
  }
  float v = 0;
  return Number(s, v);
}

// A real value written with the decimal sign ',' (and no '.'), read as
// Number reads it written with '.'.
bool Real(std::string_view s, float& value, char decimal) {
  if (decimal == '.') return Number(s, value);
  if (s.find('.') != std::string_view::npos) return false;
  std::string t(s);
  std::replace(t.begin(), t.end(), decimal, '.');
  return Number(std::string_view(t), value);
}

bool IsReal(std::string_view s, char decimal) {
  if (decimal == '.') return IsNumber(s);
  float v = 0;
  return Real(s, v, decimal);
}

// row: the record's number, the names of the columns being 0.
std::string At(const std::string& source, std::size_t row) {
  return source + ": row " + std::to_string(row + 1) + ": ";
}

// The Latin-1 text of a UTF-8 field.
std::string Latin1(std::string_view utf8, std::string_view what, const std::string& where) {
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80)
      return Guarded(where, [&] { return utf8_to_latin1(std::string(utf8), what); });
  return std::string(utf8);
}

using Fields = CsvReader::Fields;

// A text read more than once: each reading must find what the first found.
struct Reading {
  const CsvText& text;
  const std::string& source;
  TextEncoding encoding;
  char decimal;
  std::size_t max_values;
  char delimiter = ',';
  std::vector<std::string> head;  // the names of the columns
};

[[noreturn]] void Changed(const Reading& in, const std::string& what) {
  throw Failure(in.source + ": it changed while it was read (" + what +
                "); import it once it is written whole");
}

// The text through its decoder to sink.
void Decode(const Reading& in, const CsvDecoder::Sink& sink) {
  CsvDecoder decoder(in.source, in.encoding, sink);
  in.text([&](std::string_view piece) { decoder.feed(piece); });
  decoder.finish();
}

// Reads the text once, calling row with each data record and its number
// (from 1), after checking that the first record names the columns as the
// first reading found them and that each has as many fields. Returns the
// number of data records.
template <typename Row>
std::size_t Pass(const Reading& in, Row&& row) {
  std::size_t r = 0;
  const std::size_t width = in.head.size();
  CsvReader reader(
      in.source,
      [&](Fields fields, std::size_t) {
        if (r == 0) {
          if (!std::ranges::equal(fields, in.head)) Changed(in, "the names of its columns");
        } else {
          if (fields.size() != width)
            throw Failure(At(in.source, r) + std::to_string(fields.size()) + " fields where the first row has " +
                          std::to_string(width) + (fields.size() < width ? " (a missing value)" : ""));
          row(fields, r);
        }
        ++r;
      },
      in.delimiter);
  Decode(in, [&](std::string_view t) { reader.feed(t); });
  reader.finish();
  if (r == 0) Changed(in, "it is empty now");
  return r - 1;
}

// The second pass has each row the first pass checked, and no other.
void SameRows(const Reading& in, std::size_t first, std::size_t second) {
  if (first != second)
    Changed(in, std::to_string(first) + " rows, then " + std::to_string(second));
}

Header StringsFromCsv(const Reading& in, const std::string& name, const std::string& description) {
  const std::string& source = in.source;
  const std::size_t rows = Pass(in, [&](Fields, std::size_t) {});
  std::vector<std::string> strings(rows);
  std::vector<bool> seen(rows, false);
  const std::size_t again = Pass(in, [&](Fields f, std::size_t r) {
    if (r > rows) SameRows(in, rows, r);
    std::size_t i = 0;
    if (!PositiveIndex(f[0], i) || i > rows)
      throw Failure(At(source, r) + "index \"" + std::string(f[0]) + "\" is not one of 1 to " + std::to_string(rows));
    if (seen[i - 1]) throw Failure(At(source, r) + "index " + std::string(f[0]) + " repeated");
    seen[i - 1] = true;
    strings[i - 1] = Latin1(f[1], "string", At(source, r));
  });
  SameRows(in, rows, again);
  return Header::strings(name, description, strings);
}

Header IntegersFromCsv(const Reading& in, const std::string& name, const std::string& description) {
  const std::string& source = in.source;
  std::size_t rows = 0, cols = 0;
  const std::size_t count = Pass(in, [&](Fields f, std::size_t r) {
    std::size_t row = 0, col = 0;
    std::int32_t value = 0;
    if (!PositiveIndex(f[0], row) || !PositiveIndex(f[1], col))
      throw Failure(At(source, r) + "row and col must be whole numbers from 1");
    if (!Number(f[2], value))
      throw Failure(At(source, r) + "\"" + std::string(f[2]) + "\" is not a whole number of 32 bits");
    if (row > kMaxValues || col > kMaxValues) throw Failure(At(source, r) + "row or col too large");
    rows = std::max(rows, row);
    cols = std::max(cols, col);
  });
  if (rows != 0 && cols > in.max_values / rows) throw Failure(source + ": the matrix would be too large");
  std::vector<std::int32_t> values(rows * cols, 0);
  std::vector<bool> seen(rows * cols, false);
  const std::size_t again = Pass(in, [&](Fields f, std::size_t r) {
    std::size_t row = 0, col = 0;
    std::int32_t value = 0;
    if (r > count) SameRows(in, count, r);
    if (!PositiveIndex(f[0], row) || !PositiveIndex(f[1], col) || row > rows || col > cols || !Number(f[2], value))
      Changed(in, "row " + std::to_string(r + 1) + " differs");
    const std::size_t at = (row - 1) + (col - 1) * rows;
    if (seen[at])
      throw Failure(At(source, r) + "row " + std::to_string(row) + ", col " + std::to_string(col) + " repeated");
    seen[at] = true;
    values[at] = value;
  });
  SameRows(in, count, again);
  return Header::integers(name, description, rows, cols, values);
}

// A dimension of a real array as the first pass finds it: while every label
// is a plain index (1, 2, ...) only the largest is kept, and the dimension
// has no element names; once a label is not, every label is kept in order
// of first appearance (and the pass starts again, to find that order).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Labels {
  bool named = false;
  std::size_t largest = 0;
  std::vector<std::string> order;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> where;

  std::size_t size() const { return named ? order.size() : largest; }
  // The 0-based position of a label the first pass has seen; false for any
  // other.
  bool position(std::string_view label, std::size_t& at) const {
    if (named) {
      const auto it = where.find(label);
      if (it == where.end()) return false;
      at = it->second;
      return true;
    }
    std::size_t i = 0;
    if (!PositiveIndex(label, i) || i > largest) return false;
    at = i - 1;
    return true;
  }
};

struct Restart {};

Header RealsFromCsv(const Reading& in, const std::string& name, const std::string& description) {
  const std::string& source = in.source;
  const std::vector<std::string>& head = in.head;
  if (head.back() != "value") throw Failure(source + ": the last column must be \"value\"");
  const std::size_t rank = head.size() - 1;
  if (rank > 7) throw Failure(source + ": " + std::to_string(rank) + " dimensions; at most 7");
  std::vector<Labels> labels(rank);
  std::size_t count = 0;
  for (bool done = false; !done;) {
    for (Labels& l : labels) {
      l.largest = 0;
      l.order.clear();
      l.where.clear();
    }
    try {
      count = Pass(in, [&](Fields f, std::size_t r) {
        for (std::size_t k = 0; k < rank; ++k) {
          const std::string_view label = f[k];
          if (label.empty()) throw Failure(At(source, r) + "column \"" + head[k] + "\" is empty");
          Labels& l = labels[k];
          if (!l.named) {
            std::size_t i = 0;
            if (PositiveIndex(label, i) && i <= kMaxValues) {
              l.largest = std::max(l.largest, i);
              continue;
            }
            l.named = true;
            throw Restart{};
          }
          if (l.where.find(label) == l.where.end()) {
            l.where.emplace(label, l.order.size());
            l.order.emplace_back(label);
          }
        }
        if (f[rank].empty()) throw Failure(At(source, r) + "the value is missing");
        if (!IsReal(f[rank], in.decimal))
          throw Failure(At(source, r) + "\"" + std::string(f[rank]) + "\" is not a number" +
                        (in.decimal == '.' && f[rank].find(',') != std::string_view::npos
                             ? " (one with a decimal comma needs --decimal ,)"
                             : ""));
      });
      done = true;
    } catch (const Restart&) {
    }
  }
  // A column named dimK has no set name.
  std::vector<Dim> dims(rank);
  std::vector<std::size_t> shape(rank);
  std::size_t total = 1;
  for (std::size_t k = 0; k < rank; ++k) {
    if (head[k] != "dim" + std::to_string(k + 1)) dims[k].set = Latin1(head[k], "set name", source);
    if (labels[k].named)
      for (const std::string& e : labels[k].order) dims[k].elements.push_back(Latin1(e, "element name", source));
    shape[k] = labels[k].size();
    if (shape[k] != 0 && total > in.max_values / shape[k]) throw Failure(source + ": the array would be too large");
    total *= shape[k];
  }
  // The second pass writes the values straight into the header's array,
  // each label and value checked against what the first pass found.
  auto fill = [&](std::span<float> values) {
    std::vector<bool> seen(total, false);
    const std::size_t again = Pass(in, [&](Fields f, std::size_t r) {
      if (r > count) SameRows(in, count, r);
      std::size_t at = 0, stride = 1;
      for (std::size_t k = 0; k < rank; ++k) {
        std::size_t i = 0;
        if (!labels[k].position(f[k], i)) Changed(in, "row " + std::to_string(r + 1) + " differs");
        at += i * stride;
        stride *= shape[k];
      }
      if (seen[at]) throw Failure(At(source, r) + "the same combination appears on an earlier row");
      seen[at] = true;
      if (!Real(f[rank], values[at], in.decimal)) Changed(in, "row " + std::to_string(r + 1) + " differs");
    });
    SameRows(in, count, again);
  };
  return Header::reals_in_place(name, description, shape, fill, dims);
}

}  // namespace

Header HeaderFromCsv(const CsvText& text, const std::string& source, const std::string& name,
                     const std::string& description, const CsvImport& how) {
  Reading in{text, source, how.encoding, how.decimal, how.max_values, ',', {}};
  // The delimiter, from the first line; then the first record, which names
  // the columns: each read up to the end of that line only.
  struct Stop {};
  DelimiterGuess guess;
  try {
    Decode(in, [&](std::string_view t) {
      guess.feed(t);
      if (guess.done()) throw Stop{};
    });
  } catch (const Stop&) {
  }
  in.delimiter = guess.delimiter(in.decimal);
  CsvReader first(
      source,
      [&](Fields fields, std::size_t) {
        in.head.assign(fields.begin(), fields.end());
        throw Stop{};
      },
      in.delimiter);
  try {
    Decode(in, [&](std::string_view t) { first.feed(t); });
    first.finish();
  } catch (const Stop&) {
  }
  if (in.head.empty()) throw Failure(source + ": empty; the first row names the columns");
  return Guarded(source, [&] {
    if (in.head == std::vector<std::string>{"index", "string"}) return StringsFromCsv(in, name, description);
    if (in.head == std::vector<std::string>{"row", "col", "value"}) return IntegersFromCsv(in, name, description);
    return RealsFromCsv(in, name, description);
  });
}

}  // namespace korvast::har::tool
