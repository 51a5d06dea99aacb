// har convert from SQLite: a database as har export writes it (sqlite.h),
// given back as the file it came from. Every text, size and value is
// checked as it is read; a header's values are the only thing that grows
// with it (and a bit each to find a repeated row).
#include "tools/har/formats/importformats.h"

#ifdef HAR_HAVE_SQLITE

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "tools/har/common.h"
#include "tools/har/formats/sqlite.h"

namespace korvast::har::tool {

namespace {

using sqlite::Quoted;
using sqlite::Statement;

// The cap History puts on its table. The count is raised before the test, so 65536 strings pass
// and the next one fails.
constexpr std::size_t kMaxLines = std::size_t{1} << 16;

// Reads the database for one conversion. Headers takes the rows of the headers table in order and
// gives each to Reals or Other, which read the header's own table. Text, Int and Position end in
// Fail on a bad value, so a single bad row stops the whole conversion.
class Reader {
 public:
  Reader(const sqlite::Db& db, std::string in) : db_(db), in_(std::move(in)) {}

  // Being noreturn, it lets callers use a value right after its check, and lets Text end in a
  // catch without a return. The message goes from the outside in: database, place, fault.
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw Failure(in_ + ": " + where + ": " + what);
  }

  // Column i of the row as a checked Latin-1 text.
  std::string Text(Statement& s, int i, const std::string& where, const char* what, std::size_t max_chars) const {
    // The type is asked before the value, because sqlite3_column_text would turn a number into a
    // text and leave the type undefined. NULL is refused here too.
    if (sqlite3_column_type(s.s, i) != SQLITE_TEXT) Fail(where, std::string(what) + " is not a text");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.s, i));
    // The length comes from SQLite and not from a closing zero, so a zero byte inside the text is
    // still part of what gets checked.
    const std::string_view utf8(p, static_cast<std::size_t>(sqlite3_column_bytes(s.s, i)));
    try {
      return SourceText(utf8, what, max_chars);
    } catch (const Failure& e) {
      // SourceText is not told the place, so its message is thrown again with the database and the
      // place in front.
      Fail(where, e.what());
    }
  }
  // Column i as a whole number from low to high.
  std::int64_t Int(Statement& s, int i, const std::string& where, const char* what, std::int64_t low,
                   std::int64_t high) const {
    // Without this test a text such as "abc" would be read as 0 and could pass the range. Both
    // ends of the range are allowed.
    if (sqlite3_column_type(s.s, i) != SQLITE_INTEGER) Fail(where, std::string(what) + " is not a whole number");
    const std::int64_t v = sqlite3_column_int64(s.s, i);
    if (v < low || v > high)
      Fail(where, std::string(what) + " " + std::to_string(v) + " is not from " + std::to_string(low) + " to " +
                      std::to_string(high));
    return v;
  }

  SourceHistory History() const {
    SourceHistory h;
    // The order by position within a header gives the three lists their order, as rows are only
    // appended below.
    Statement s(db_, "SELECT header, string FROM history ORDER BY header, position", in_ + ": history");
    std::size_t lines = 0;
    while (s.Step()) {
      if (++lines > kMaxLines) Fail("history", "more than " + std::to_string(kMaxLines) + " strings");
      const std::string header = Text(s, 0, "history", "header", 4);
      std::vector<std::string>* to = header == "XXHS"   ? &h.history
                                     : header == "XXCD" ? &h.created
                                     : header == "XXCR" ? &h.program
                                                        : nullptr;
      if (to == nullptr) Fail("history", "\"" + latin1_to_utf8(header) + "\" is not a history header");
      to->push_back(Text(s, 1, "history", "string", header == "XXHS" ? 60 : 70));
    }
    Statement f(db_, "SELECT value FROM har_file WHERE key = 'framing'", in_ + ": har_file");
    // Without a framing row, h.framing stays as SourceHistory sets it. An empty text passes the
    // next test as well.
    if (f.Step()) h.framing = Text(f, 0, "har_file", "framing", 3);
    if (!h.framing.empty() && h.framing != "old" && h.framing != "new") Fail("har_file", "framing must be old or new");
    return h;
  }

  // The element names of a key, positions 1 to size, each once.
  std::vector<std::string> Elements(const std::string& key, std::size_t size, const std::string& where) const {
    Statement s(db_, "SELECT position, element FROM elements WHERE \"set\" = ? ORDER BY position", in_ + ": elements");
    s.Text(1, key);
    std::vector<std::string> out;
    std::unordered_map<std::string, std::size_t> seen;
    while (s.Step()) {
      // Tested before a name is added, so the list never grows past the declared size.
      if (out.size() == size) Fail(where, "more element names than the " + std::to_string(size) + " of its size");
      // Low and high are the same number, so positions must run 1, 2, 3 without a gap. After two
      // names, a row with position 4 fails because only 3 is allowed; a repeated position fails
      // the same way.
      Int(s, 0, where, "element position", static_cast<std::int64_t>(out.size() + 1),
          static_cast<std::int64_t>(out.size() + 1));
      std::string e = Text(s, 1, where, "element name", 12);
      // emplace does not replace a name that is already there, and its false tells of the repeat.
      if (!seen.emplace(e, out.size()).second) Fail(where, "element \"" + latin1_to_utf8(e) + "\" is given twice");
      out.push_back(std::move(e));
    }
    if (out.size() != size)
      Fail(where, std::to_string(out.size()) + " element names for a size of " + std::to_string(size));
    return out;
  }

  // What Reals needs to turn one label column into a position. The names are kept in UTF-8, as
  // SQLite returns the labels, so Position can compare them without converting each row.
  struct Column {
    std::string name;                                    // UTF-8
    std::unordered_map<std::string, std::size_t> index;  // element name (UTF-8) -> position; empty: 1-based numbers
    std::size_t size = 0;
  };

  // The position a label of a column names.
  std::size_t Position(Statement& s, int i, const Column& c, const std::string& where) const {
    if (sqlite3_column_type(s.s, i) != SQLITE_TEXT)
      Fail(where, "column " + c.name + " holds a value that is not a text");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.s, i));
    const std::string_view label(p, static_cast<std::size_t>(sqlite3_column_bytes(s.s, i)));
    if (!c.index.empty()) {
      const auto found = c.index.find(std::string(label));
      if (found == c.index.end())
        Fail(where, "\"" + std::string(label.substr(0, 40)) + "\" is not an element of " + c.name);
      return found->second;
    }
    std::size_t n = 0;
    const auto r = std::from_chars(label.data(), label.data() + label.size(), n);
    // The number must fill the whole label: "3" gives 2, while "0", "+3", "3x", an empty text and
    // a number too large for size_t all fail.
    if (r.ec != std::errc() || r.ptr != label.data() + label.size() || n == 0 || n > c.size)
      Fail(where, "\"" + std::string(label.substr(0, 40)) + "\" in column " + c.name + " is not a position from 1 to " +
                      std::to_string(c.size));
    return n - 1;
  }

  // Builds a real header in two passes: header_dims gives the shape and the label columns, then
  // the rows of the header's table are placed by their labels, so they may come in any order.
  Header Reals(const std::string& name, const std::string& description, const std::string& table,
               const std::string& stored, BuildOptions options) {
    const std::string where = "header \"" + latin1_to_utf8(name) + "\"";
    Statement d(db_, "SELECT \"set\", elements, size, column_name FROM header_dims WHERE header = ? ORDER BY dim",
                in_ + ": header_dims");
    const std::string uname = latin1_to_utf8(name);
    d.Text(1, uname);
    std::vector<Dim> dims;
    std::vector<std::size_t> shape;
    std::vector<Column> columns;
    while (d.Step()) {
      if (dims.size() == 7) Fail(where, "more than 7 dimensions");
      // dims, shape and columns grow together, one entry for each dimension. The references dim
      // and c hold only for this round, since the next emplace_back may move the entries.
      Dim& dim = dims.emplace_back();
      dim.set = Text(d, 0, where, "set", 12);
      const std::string key = latin1_to_utf8(Text(d, 1, where, "elements", 60));
      shape.push_back(static_cast<std::size_t>(Int(d, 2, where, "size", 0, 268435455)));
      Column& c = columns.emplace_back();
      c.name = latin1_to_utf8(Text(d, 3, where, "column name", 60));
      c.size = shape.back();
      // An empty key means a dimension without element names; its index stays empty and its labels
      // are read as numbers.
      if (!key.empty()) dim.elements = Elements(key, shape.back(), where + ", set \"" + latin1_to_utf8(dim.set) + "\"");
      for (std::size_t i = 0; i < dim.elements.size(); ++i) c.index.emplace(latin1_to_utf8(dim.elements[i]), i);
    }
    const std::size_t count = CheckedCount(shape, in_ + ": " + where + ": its shape");
    std::string select = "SELECT ";
    for (const Column& c : columns) select += Quoted(c.name) + ", ";
    // Table and column names cannot be bound as parameters, so they are quoted into the statement.
    // With no dimensions the select is for value alone, and its row goes to index 0.
    Statement s(db_, select + "value FROM " + Quoted(table), in_ + ": " + where);
    const int value_column = static_cast<int>(columns.size());
    return Guarded(in_ + ": " + where, [&] {
      return Header::reals_in_place(
          name, description, shape,
          [&](std::span<float> values) {
            // One bit for each value, to find a row that names the same elements as an earlier
            // one.
            std::vector<bool> seen(count);
            std::size_t rows = 0;
            while (s.Step()) {
              ++rows;
              const std::string at = where + ", row " + std::to_string(rows);
              // The first dimension moves fastest. With sizes 3 and 4, labels at 0-based positions
              // 2 and 1 give 2 + 1 * 3 = 5.
              std::size_t index = 0, stride = 1;
              for (std::size_t k = 0; k < columns.size(); ++k) {
                index += Position(s, static_cast<int>(k), columns[k], at) * stride;
                stride *= columns[k].size;
              }
              // count is tested first because seen has no entries when it is 0 and must not be
              // indexed.
              if (count == 0 || seen[index]) Fail(at, "the same elements as an earlier row");
              seen[index] = true;
              // As in Text, the type is read before the value can be converted.
              const int type = sqlite3_column_type(s.s, value_column);
              const double v = sqlite3_column_double(s.s, value_column);
              // The value must survive the trip through float and back. 0.5 and the integer 3
              // pass; 16777217 fails, as the nearest float is 16777216.
              if ((type != SQLITE_FLOAT && type != SQLITE_INTEGER) || !std::isfinite(v) ||
                  static_cast<double>(static_cast<float>(v)) != v)
                Fail(at, "the value is not a 32-bit float");
              values[index] = static_cast<float>(v);
            }
            // Rows are distinct and in range by now, so an equal count means that no value is
            // missing. Only SPSE may leave rows out, and those values are not written here.
            if (stored != "SPSE" && rows != count)
              Fail(where, std::to_string(rows) + " rows for the " + std::to_string(count) + " values of a full header");
          },
          dims, options);
    });
  }

  // Builds a string header for "1C" and an integer matrix for any other type, so the caller must
  // let only "1C" and "2I" through.
  Header Other(const std::string& type, const std::string& name, const std::string& description,
               const std::string& table, const std::string& shape_text, std::int64_t length,
               const BuildOptions& options) {
    const std::string where = "header \"" + latin1_to_utf8(name) + "\"";
    std::vector<std::size_t> shape;
    // "3*4" gives 3, then 4, and ends with from at 4. The test is <= so that an empty text or a
    // closing '*' still yields an empty piece, which from_chars refuses.
    for (std::size_t from = 0; from <= shape_text.size();) {
      const std::size_t to = std::min(shape_text.find('*', from), shape_text.size());
      std::size_t n = 0;
      const auto r = std::from_chars(shape_text.data() + from, shape_text.data() + to, n);
      if (r.ec != std::errc() || r.ptr != shape_text.data() + to)
        Fail(where, "its shape \"" + shape_text + "\" is not sizes");
      shape.push_back(n);
      from = to + 1;
    }
    const std::size_t count = CheckedCount(shape, in_ + ": " + where + ": its shape");
    if (type == "1C") {
      if (shape.size() != 1) Fail(where, "a string header has one size");
      // What the rows hold first, so that memory follows them, not the size declared.
      std::vector<std::pair<std::size_t, std::string>> rows;
      Statement s(db_, "SELECT \"index\", string FROM " + Quoted(table), in_ + ": " + where);
      while (s.Step()) {
        if (rows.size() == count) Fail(where, "more rows than its " + std::to_string(count) + " strings");
        const auto i = static_cast<std::size_t>(Int(s, 0, where, "index", 1, static_cast<std::int64_t>(count)) - 1);
        rows.emplace_back(i, Text(s, 1, where, "string", 255));
      }
      // With exactly count rows, indexes in range and no repeats (tested below), every string is
      // given once.
      if (rows.size() != count)
        Fail(where, std::to_string(rows.size()) + " rows for the " + std::to_string(count) + " strings");
      std::vector<std::string> strings(count);
      std::vector<bool> seen(count);
      for (auto& [i, text] : rows) {
        if (seen[i]) Fail(where, "string " + std::to_string(i + 1) + " is given twice");
        seen[i] = true;
        strings[i] = std::move(text);
      }
      return Guarded(in_ + ": " + where, [&] {
        return Header::strings(name, description, strings, static_cast<std::size_t>(length), options);
      });
    }
    if (shape.size() != 2) Fail(where, "an integer matrix has two sizes");
    // One row of the matrix, with its place already worked out, held until the number of rows is
    // known to match the shape.
    struct Cell {
      std::size_t at;
      std::int32_t value;
    };
    std::vector<Cell> cells;  // what the rows hold, first
    Statement s(db_, "SELECT \"row\", col, value FROM " + Quoted(table), in_ + ": " + where);
    while (s.Step()) {
      if (cells.size() == count) Fail(where, "more rows than its " + std::to_string(count) + " values");
      const auto r = static_cast<std::size_t>(Int(s, 0, where, "row", 1, static_cast<std::int64_t>(shape[0])) - 1);
      const auto c = static_cast<std::size_t>(Int(s, 1, where, "col", 1, static_cast<std::int64_t>(shape[1])) - 1);
      // Columns lie one after another: with 3 rows, row 2 and col 3 give 1 + 2 * 3 = 7. The range
      // given to Int lets the cast to 32 bits keep the value.
      cells.push_back({r + c * shape[0], static_cast<std::int32_t>(Int(s, 2, where, "value", INT32_MIN, INT32_MAX))});
    }
    if (cells.size() != count)
      Fail(where, std::to_string(cells.size()) + " rows for the " + std::to_string(count) + " values");
    std::vector<std::int32_t> values(count);
    std::vector<bool> seen(count);
    for (const Cell& cell : cells) {
      if (seen[cell.at]) Fail(where, "a value is given twice");
      seen[cell.at] = true;
      values[cell.at] = cell.value;
    }
    return Guarded(in_ + ": " + where,
                   [&] { return Header::integers(name, description, shape[0], shape[1], values, options); });
  }

  // Adds the headers to the sink in the order of position, each one built in full before the next
  // row is read.
  void Headers(HarSink& sink) {
    Statement s(db_,
                "SELECT name, type, storage, description, shape, coefficient, string_length, table_name FROM headers "
                "ORDER BY position",
                in_ + ": headers");
    while (s.Step()) {
      // The name is read first, under the place "headers", because later messages name the header
      // by it.
      const std::string name = Text(s, 0, "headers", "name", 4), where = "header \"" + latin1_to_utf8(name) + "\"";
      const std::string type = Text(s, 1, where, "type", 2), stored = Text(s, 2, where, "storage", 4);
      const std::string description = Text(s, 3, where, "description", 70), shape = Text(s, 4, where, "shape", 80);
      BuildOptions options;
      options.reserved_name = true;
      options.coefficient = Text(s, 5, where, "coefficient", 12);
      const std::int64_t length = Int(s, 6, where, "string_length", 0, 255);
      const std::string table = latin1_to_utf8(Text(s, 7, where, "table_name", 60));
      // Real headers take their shape from header_dims; the shape and string_length columns are
      // checked for them but not used.
      if (type == "RE" || type == "RL" || type == "2R")
        sink.add(Reals(name, description, table, stored, options), stored);
      else if (type == "1C" || type == "2I")
        sink.add(Other(type, name, description, table, shape, length, options), stored);
      else
        Fail(where, "type \"" + latin1_to_utf8(type) + "\" is not 1C, 2I, RE, RL or 2R");
    }
  }

 private:
  // Not owned: the Db must outlive the Reader, as it does in ReadSqlite.
  const sqlite::Db& db_;
  std::string in_;
};

}  // namespace

void ReadSqlite(const std::string& in, const ConvertChoice& choice, const std::string& out) {
  sqlite::Db db;
  // Opened for reading only, so a missing file is an error and not a new, empty database.
  if (sqlite3_open_v2(in.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) db.Fail(in);
  Reader r(db, in);
  // The sink takes the history when it is made, so a bad history table fails before there is a
  // sink. A failure in Headers skips the commit.
  HarSink sink(out, choice, r.History());
  r.Headers(sink);
  sink.commit();
}

}  // namespace korvast::har::tool

#endif
