/*
 * Turns a header into long-form CSV text and builds a header back from such text. Writing picks
 * one of three layouts by the header's kind; reading picks a builder by the exact column names of
 * the first row. The reading path parses the text, checks that every row is as wide as the first,
 * and only then calls a builder, since the builders index fields without testing the width again.
 * Each builder refuses a second row for the same place by keeping a seen flag per place.
 */
#include "tools/har/headercsv.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "tools/har/common.h"
#include "tools/har/csv.h"

namespace korvast::har::tool {

namespace {

// The most values a header built from CSV may hold: missing combinations are
// zeros, so a few rows could otherwise ask for any amount of memory.
constexpr std::size_t kMaxValues = std::size_t{1} << 28;

std::string Reals(const Header& h) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  std::string out;
  std::vector<std::string> row;
  for (std::size_t k = 0; k < dims.size(); ++k) row.push_back(DimName(dims[k], k));
  row.push_back("value");
  AppendCsvRecord(out, row);
  const std::span<const float> values = h.reals();
  std::vector<std::size_t> index(shape.size(), 0);
  for (const float v : values) {
    row.clear();
    for (std::size_t k = 0; k < shape.size(); ++k) row.push_back(ElementLabel(dims[k], index[k]));
    row.push_back(FloatText(v));
    AppendCsvRecord(out, row);
    // Steps the position like an odometer: the first index goes up, and one that reaches its size
    // returns to 0 and carries into the next. For shape 2 by 3 the rows run (0,0), (1,0), (0,1),
    // (1,1), (0,2), (1,2).
    for (std::size_t k = 0; k < shape.size() && ++index[k] == shape[k]; ++k) index[k] = 0;
  }
  return out;
}

std::string Integers(const Header& h) {
  const std::vector<std::size_t> shape = h.shape();
  std::string out;
  AppendCsvRecord(out, {"row", "col", "value"});
  const std::span<const std::int32_t> values = h.integers();
  const std::size_t rows = shape.empty() ? 0 : shape[0];
  // Values lie column by column, so the remainder is the row and the quotient the column: with 2
  // rows, i = 3 gives row 2, col 2. The test on rows keeps an empty shape from dividing by zero.
  for (std::size_t i = 0; i < values.size() && rows > 0; ++i)
    AppendCsvRecord(out, {std::to_string(i % rows + 1), std::to_string(i / rows + 1), std::to_string(values[i])});
  return out;
}

std::string Strings(const Header& h) {
  std::string out;
  AppendCsvRecord(out, {"index", "string"});
  std::size_t i = 0;
  for (const std::string& s : h.strings()) AppendCsvRecord(out, {std::to_string(++i), s});
  return out;
}

// A positive whole number written plainly (no sign, no leading zero).
bool PositiveIndex(const std::string& s, std::size_t& value) {
  // Each index has one spelling, so "1" and "01" cannot both name an element. from_chars stops at
  // the first character it cannot use, hence the check below that it reached the end: "2x" fails
  // there, and a number too big for size_t fails on ec.
  if (s.empty() || s[0] == '0') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

template <typename T>
bool Number(const std::string& s, T& value) {
  if (s.empty()) return false;
  const char* first = s.data();
  // from_chars takes no leading plus sign, so it is stepped over here.
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // from_chars also reads "inf" and "nan"; neither is accepted as a value.
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  return true;
}

// row is an index into the records, where 0 holds the column names, so the first data record is
// reported as row 2.
std::string At(const std::string& source, std::size_t row) {
  return source + ": row " + std::to_string(row + 1) + ": ";
}

// Checks the field count of every data row.
void CheckWidths(const std::vector<std::vector<std::string>>& records, const std::string& source) {
  const std::size_t width = records[0].size();
  for (std::size_t r = 1; r < records.size(); ++r)
    if (records[r].size() != width)
      throw Failure(At(source, r) + std::to_string(records[r].size()) + " fields where the first row has " +
                    std::to_string(width) + (records[r].size() < width ? " (a missing value)" : ""));
}

Header StringsFromCsv(const std::vector<std::vector<std::string>>& records, const std::string& source,
                      const std::string& name, const std::string& description) {
  // With n data rows, each index within 1 to n and none repeated, every string is set by the last
  // row. Rows may come in any order, and no separate check for gaps is needed.
  const std::size_t n = records.size() - 1;
  std::vector<std::string> strings(n);
  std::vector<bool> seen(n, false);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::size_t i = 0;
    if (!PositiveIndex(records[r][0], i) || i > n)
      throw Failure(At(source, r) + "index \"" + records[r][0] + "\" is not one of 1 to " + std::to_string(n));
    if (seen[i - 1]) throw Failure(At(source, r) + "index " + records[r][0] + " repeated");
    seen[i - 1] = true;
    strings[i - 1] = records[r][1];
  }
  return Header::strings(name, description, strings);
}

Header IntegersFromCsv(const std::vector<std::vector<std::string>>& records, const std::string& source,
                       const std::string& name, const std::string& description) {
  struct Cell {
    std::size_t row, col;
    std::int32_t value;
  };
  // Cells are held back until the largest row and col are known, because a value's place depends
  // on the number of rows.
  std::vector<Cell> cells;
  std::size_t rows = 0, cols = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    Cell c{};
    if (!PositiveIndex(records[r][0], c.row) || !PositiveIndex(records[r][1], c.col))
      throw Failure(At(source, r) + "row and col must be whole numbers from 1");
    if (!Number(records[r][2], c.value))
      throw Failure(At(source, r) + "\"" + records[r][2] + "\" is not a whole number of 32 bits");
    if (c.row > kMaxValues || c.col > kMaxValues) throw Failure(At(source, r) + "row or col too large");
    rows = std::max(rows, c.row);
    cols = std::max(cols, c.col);
    cells.push_back(c);
  }
  // Compared by division so that the product cannot overflow before it is tested. Without data
  // rows both counts are 0 and the matrix is empty.
  if (rows != 0 && cols > kMaxValues / rows) throw Failure(source + ": the matrix would be too large");
  std::vector<std::int32_t> values(rows * cols, 0);
  std::vector<bool> seen(rows * cols, false);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Of 4 rows, row 2, col 3 lands at 1 + 2 * 4 = 9. Places that no CSV row names keep their 0.
    const std::size_t at = (cells[i].row - 1) + (cells[i].col - 1) * rows;
    if (seen[at]) throw Failure(At(source, i + 1) + "row " + std::to_string(cells[i].row) + ", col " +
                                std::to_string(cells[i].col) + " repeated");
    seen[at] = true;
    values[at] = cells[i].value;
  }
  return Header::integers(name, description, rows, cols, values);
}

// Works in two passes, as sizes and strides are known only once every row has been read: the first
// stores each label as a position, the second turns positions into places in the array. A lone
// "value" column means rank 0, an array of one value.
Header RealsFromCsv(const std::vector<std::vector<std::string>>& records, const std::string& source,
                    const std::string& name, const std::string& description) {
  const std::vector<std::string>& head = records[0];
  if (head.back() != "value") throw Failure(source + ": the last column must be \"value\"");
  const std::size_t rank = head.size() - 1;
  if (rank > 7) throw Failure(source + ": " + std::to_string(rank) + " dimensions; at most 7");
  // Each dimension's labels in order of first appearance.
  std::vector<std::vector<std::string>> labels(rank);
  std::vector<std::unordered_map<std::string, std::size_t>> where(rank);
  std::vector<std::size_t> positions;  // rank per row
  std::vector<float> read;
  for (std::size_t r = 1; r < records.size(); ++r) {
    for (std::size_t k = 0; k < rank; ++k) {
      const std::string& label = records[r][k];
      if (label.empty()) throw Failure(At(source, r) + "column \"" + head[k] + "\" is empty");
      // A new label gets the next free position and a known one returns its old position: "b",
      // "a", "b" give 0, 1, 0.
      const auto [it, fresh] = where[k].try_emplace(label, labels[k].size());
      if (fresh) labels[k].push_back(label);
      positions.push_back(it->second);
    }
    float v = 0;
    if (records[r][rank].empty()) throw Failure(At(source, r) + "the value is missing");
    if (!Number(records[r][rank], v)) throw Failure(At(source, r) + "\"" + records[r][rank] + "\" is not a number");
    read.push_back(v);
  }
  // A column named dimK has no set name. A dimension whose labels are all
  // plain indices (1, 2, ...) has no element names: its size is the largest
  // index. Any other takes its labels as its element names.
  std::vector<Dim> dims(rank);
  std::vector<std::size_t> shape(rank);
  std::vector<std::vector<std::size_t>> remap(rank);
  for (std::size_t k = 0; k < rank; ++k) {
    // The number must match the column's own place: "dim2" over the first column is taken as a set
    // name.
    const bool unlabelled = head[k] == "dim" + std::to_string(k + 1);
    bool indices = !labels[k].empty();
    std::size_t largest = 0;
    for (const std::string& l : labels[k]) {
      std::size_t i = 0;
      // One label that is not a plain index makes the whole dimension a named one, so "1", "2",
      // "x" become three element names. An index above kMaxValues has the same effect.
      if (!indices || !PositiveIndex(l, i) || i > kMaxValues) {
        indices = false;
        break;
      }
      // Maps a label's position to its zero-based index: "3", "1" at positions 0, 1 become 2, 0 in
      // a dimension of size 3, where index 2 has no row and stays zero.
      remap[k].push_back(i - 1);
      largest = std::max(largest, i);
    }
    if (!unlabelled) dims[k].set = head[k];
    if (indices) {
      shape[k] = largest;
    } else {
      // It may be partly filled when the loop broke off. An empty remap tells the last loop to use
      // the position as it is.
      remap[k].clear();
      dims[k].elements = labels[k];
      shape[k] = labels[k].size();
    }
  }
  std::size_t total = 1;
  for (const std::size_t n : shape) {
    // A size is 0 when there are no data rows; it is let through without dividing, and the total
    // becomes 0.
    if (n != 0 && total > kMaxValues / n) throw Failure(source + ": the array would be too large");
    total *= n;
  }
  std::vector<float> values(total, 0.0f);
  std::vector<bool> seen(total, false);
  for (std::size_t r = 0; r < read.size(); ++r) {
    std::size_t at = 0, stride = 1;
    for (std::size_t k = 0; k < rank; ++k) {
      std::size_t p = positions[r * rank + k];
      if (!remap[k].empty()) p = remap[k][p];
      // For shape 2 by 3, zero-based indices 1 and 2 give 1 + 2 * 2 = 5, the last of the six
      // places.
      at += p * stride;
      stride *= shape[k];
    }
    if (seen[at]) throw Failure(At(source, r + 1) + "the same combination appears on an earlier row");
    seen[at] = true;
    values[at] = read[r];
  }
  return Header::reals(name, description, shape, values, dims);
}

}  // namespace

std::string HeaderCsv(const Header& h) {
  switch (h.kind()) {
    case Kind::Strings:
      return Strings(h);
    case Kind::Integers:
      return Integers(h);
    case Kind::Reals:
      break;
  }
  return Reals(h);
}

Header HeaderFromCsv(const std::string& text, const std::string& source, const std::string& name,
                     const std::string& description) {
  std::string_view body = text;
  // Left in, the mark would become part of the first column's name and "index" or "row" would not
  // match below.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);  // a byte-order mark
  const std::vector<std::vector<std::string>> records = ParseCsv(body, source);
  if (records.empty()) throw Failure(source + ": empty; the first row names the columns");
  CheckWidths(records, source);
  const std::vector<std::string>& head = records[0];
  // The names must match exactly, in this order; any other first row is read as reals. Values
  // under row, col, value must therefore be whole numbers.
  return Guarded(source, [&] {
    if (head == std::vector<std::string>{"index", "string"}) return StringsFromCsv(records, source, name, description);
    if (head == std::vector<std::string>{"row", "col", "value"})
      return IntegersFromCsv(records, source, name, description);
    return RealsFromCsv(records, source, name, description);
  });
}

}  // namespace korvast::har::tool
