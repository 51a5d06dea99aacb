// What the SQLite export and its way back share: the schema's tables, a
// connection that closes itself, statements that finalize themselves, and
// identifiers quoted for SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvast::har::tool::sqlite {

// The tables beside one table (and one view) per header:
//   headers(position, name, type, storage, description, shape, sets, coefficient, string_length, table_name, view_name)
//   header_dims(header, dim, "set", elements, size, column_name): one row per dimension of a real array; elements
//     is the key of its element names in elements, empty when it has none
//   elements("set", position, element): the element names of each key, in order
//   history(header, position, string): the strings of the history headers XXCD, XXCR and XXHS
//   har_file(key, value): "framing" (old or new)
inline constexpr char kSchema[] =
    "CREATE TABLE headers(position INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, type TEXT NOT NULL, "
    "storage TEXT NOT NULL, description TEXT NOT NULL, shape TEXT NOT NULL, sets TEXT NOT NULL, "
    "coefficient TEXT NOT NULL, string_length INTEGER NOT NULL, table_name TEXT NOT NULL, view_name TEXT);"
    "CREATE TABLE header_dims(header TEXT NOT NULL, dim INTEGER NOT NULL, \"set\" TEXT NOT NULL, "
    "elements TEXT NOT NULL, size INTEGER NOT NULL, column_name TEXT NOT NULL, PRIMARY KEY(header, dim));"
    "CREATE TABLE elements(\"set\" TEXT NOT NULL, position INTEGER NOT NULL, element TEXT NOT NULL, "
    "PRIMARY KEY(\"set\", position));"
    "CREATE TABLE history(header TEXT NOT NULL, position INTEGER NOT NULL, string TEXT NOT NULL);"
    "CREATE TABLE har_file(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// A name as an SQL identifier: in double quotes, a quote doubled.
inline std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { sqlite3_close(db); }
  // A failure of the last call as a Failure naming what.
  [[noreturn]] void Fail(const std::string& what) const;
  void Check(int status, const std::string& what) const {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) Fail(what);
  }
  void Exec(const std::string& sql, const std::string& what) const;
  sqlite3* db = nullptr;
};

class Statement {
 public:
  Statement(const Db& db, const std::string& sql, const std::string& what);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s); }
  // Steps once: true for a row, false at the end.
  bool Step();
  // Steps a statement that gives no rows, and resets it for the next binding.
  void Run();
  void Text(int i, std::string_view utf8) {
    db_.Check(sqlite3_bind_text(s, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC), what_);
  }
  void Int(int i, std::int64_t v) { db_.Check(sqlite3_bind_int64(s, i, v), what_); }
  void Real(int i, double v) { db_.Check(sqlite3_bind_double(s, i, v), what_); }
  sqlite3_stmt* s = nullptr;

 private:
  const Db& db_;
  std::string what_;
};

}  // namespace korvast::har::tool::sqlite
