// har export to SQLite: the tables of sqlite.h, a long-form table per header
// and a view of it in element order, all in one transaction, written to a
// temporary that replaces the target once complete.
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"

#ifdef HAR_HAVE_SQLITE

#include <algorithm>
#include <map>

#include "tools/har/formats/sqlite.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace sqlite {

void Db::Fail(const std::string& what) const {
  throw Failure(what + ": " + (db == nullptr ? "out of memory" : sqlite3_errmsg(db)));
}

void Db::Exec(const std::string& sql, const std::string& what) const {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), what);
}

Statement::Statement(const Db& db, const std::string& sql, const std::string& what) : db_(db), what_(what) {
  db.Check(sqlite3_prepare_v2(db.db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), what);
}

bool Statement::Step() {
  const int status = sqlite3_step(s);
  db_.Check(status, what_);
  return status == SQLITE_ROW;
}

void Statement::Run() {
  Step();
  db_.Check(sqlite3_reset(s), what_);
}

}  // namespace sqlite

namespace {

using sqlite::Quoted;
using sqlite::Statement;

std::string Joined(const std::vector<std::string>& parts, std::string_view joint) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) (out += i == 0 ? "" : joint) += parts[i];
  return out;
}

class Exporter {
 public:
  explicit Exporter(const sqlite::Db& db)
      : db_(db),
        header_(db, "INSERT INTO headers VALUES(?,?,?,?,?,?,?,?,?,?,?)", "headers"),
        dim_(db, "INSERT INTO header_dims VALUES(?,?,?,?,?,?)", "header_dims"),
        element_(db, "INSERT INTO elements VALUES(?,?,?)", "elements") {}

  void History(const File& file) {
    Statement s(db_, "INSERT INTO history VALUES(?,?,?)", "history");
    for (const Header& h : file.history()) {
      const std::string name = h.name();
      for (std::size_t i = 0; i < h.strings().size(); ++i) {
        const std::string text = latin1_to_utf8(h.strings()[i]);
        s.Text(1, name);
        s.Int(2, static_cast<std::int64_t>(i + 1));
        s.Text(3, text);
        s.Run();
      }
    }
    db_.Exec("INSERT INTO har_file VALUES('framing', '" + std::string(to_string(file.framing())) + "')", "har_file");
  }

  void Add(std::int64_t position, const Header& h) {
    const std::string name = latin1_to_utf8(h.name());
    const std::vector<std::size_t> shape = h.shape();
    const std::vector<Dim> dims = h.dims();
    std::vector<std::string> sets, columns;
    std::vector<std::vector<std::string>> labels;  // each dimension's labels, UTF-8
    std::string order, joins;
    for (std::size_t k = 0; k < dims.size() && h.is_real(); ++k) {
      sets.push_back(latin1_to_utf8(dims[k].set));
      std::string column = latin1_to_utf8(DimName(dims[k], k));
      while (std::find(columns.begin(), columns.end(), column) != columns.end()) column += "_" + std::to_string(k + 1);
      columns.push_back(column);
      const std::string key = Elements(name, k, dims[k]);
      dim_.Text(1, name);
      dim_.Int(2, static_cast<std::int64_t>(k + 1));
      dim_.Text(3, sets.back());
      dim_.Text(4, key);
      dim_.Int(5, static_cast<std::int64_t>(shape[k]));
      dim_.Text(6, column);
      dim_.Run();
      std::vector<std::string>& l = labels.emplace_back();
      for (std::size_t i = 0; i < shape[k]; ++i) l.push_back(latin1_to_utf8(ElementLabel(dims[k], i)));
      const std::string e = "e" + std::to_string(k + 1), c = "t." + Quoted(column);
      std::string by = key.empty() ? "CAST(" + c + " AS INTEGER)" : e + ".position";
      if (!key.empty())
        joins += " JOIN elements " + e + " ON " + e + ".\"set\" = " + Literal(key) + " AND " + e + ".element = " + c;
      order = k == 0 ? by : by + ", " + order;
    }
    // Longer than any header's name, so never a table's.
    const std::string view = h.is_real() ? name + "_view" : "";
    const std::string text[] = {name,
                                std::string(h.original_type()),
                                std::string(h.storage()),
                                latin1_to_utf8(h.description()),
                                ShapeText(shape),
                                Joined(sets, "*"),
                                latin1_to_utf8(h.coefficient())};
    header_.Int(1, position);
    for (int i = 0; i < 7; ++i) header_.Text(i + 2, text[i]);
    header_.Int(9, static_cast<std::int64_t>(h.string_length()));
    header_.Text(10, name);
    if (view.empty())
      db_.Check(sqlite3_bind_null(header_.s, 11), "headers");
    else
      header_.Text(11, view);
    header_.Run();
    switch (h.kind()) {
      case Kind::Strings:
        return Strings(name, h);
      case Kind::Integers:
        return Integers(name, h);
      case Kind::Reals:
        break;
    }
    std::string create = "CREATE TABLE " + Quoted(name) + "(", select;
    for (const std::string& c : columns) {
      create += Quoted(c) + " TEXT NOT NULL, ";
      select += "t." + Quoted(c) + ", ";
    }
    // No declared type: a value stays the REAL it was bound as (with REAL
    // affinity, whole numbers are stored as integers and -0 loses its sign).
    db_.Exec(create + "value NOT NULL)", name);
    if (!view.empty())
      db_.Exec("CREATE VIEW " + Quoted(view) + " AS SELECT " + select + "t.value FROM " + Quoted(name) + " t" + joins +
                   (order.empty() ? "" : " ORDER BY " + order),
               name);
    Reals(name, h, labels);
  }

 private:
  static std::string Literal(std::string_view text) {
    std::string out = "'";
    for (const char c : text) (out += c) += c == '\'' ? "'" : "";
    return out + "'";
  }

  // The key of a dimension's element names in elements (written when new):
  // the set's name, or SET__HEADER where a set of that name has other
  // elements (HEADER_dimK for elements without a set); empty for a
  // dimension without element names.
  std::string Elements(const std::string& header, std::size_t k, const Dim& d) {
    if (d.elements.empty()) return {};
    const std::string set = latin1_to_utf8(d.set);
    const std::string base = set.empty() ? header + "_dim" + std::to_string(k + 1) : set;
    if (const auto found = keys_.find(base); found != keys_.end() && found->second == d.elements) return base;
    const std::string other = keys_.count(base) == 0 ? base : set + "__" + header;
    std::string key = other;
    for (int n = 2; keys_.count(key) > 0; ++n) key = other + "_" + std::to_string(n);
    keys_.emplace(key, d.elements);
    for (std::size_t i = 0; i < d.elements.size(); ++i) {
      const std::string e = latin1_to_utf8(d.elements[i]);
      element_.Text(1, key);
      element_.Int(2, static_cast<std::int64_t>(i + 1));
      element_.Text(3, e);
      element_.Run();
    }
    return key;
  }

  void Strings(const std::string& name, const Header& h) {
    db_.Exec("CREATE TABLE " + Quoted(name) + "(\"index\" INTEGER PRIMARY KEY, string TEXT NOT NULL)", name);
    Statement s(db_, "INSERT INTO " + Quoted(name) + " VALUES(?,?)", name);
    for (std::size_t i = 0; i < h.strings().size(); ++i) {
      const std::string text = latin1_to_utf8(h.strings()[i]);
      s.Int(1, static_cast<std::int64_t>(i + 1));
      s.Text(2, text);
      s.Run();
    }
  }

  void Integers(const std::string& name, const Header& h) {
    db_.Exec(
        "CREATE TABLE " + Quoted(name) + "(\"row\" INTEGER NOT NULL, col INTEGER NOT NULL, value INTEGER NOT NULL)",
        name);
    Statement s(db_, "INSERT INTO " + Quoted(name) + " VALUES(?,?,?)", name);
    const std::size_t rows = h.shape()[0];
    const std::span<const std::int32_t> v = h.integers();
    for (std::size_t i = 0; i < v.size(); ++i) {
      s.Int(1, static_cast<std::int64_t>(i % rows + 1));
      s.Int(2, static_cast<std::int64_t>(i / rows + 1));
      s.Int(3, v[i]);
      s.Run();
    }
  }

  // Every value of a full array, or the entries of a sparse one, by row.
  void Reals(const std::string& name, const Header& h, const std::vector<std::vector<std::string>>& labels) {
    std::string insert = "INSERT INTO " + Quoted(name) + " VALUES(";
    for (std::size_t k = 0; k <= labels.size(); ++k) insert += k == 0 ? "?" : ",?";
    Statement s(db_, insert + ")", name);
    const int value_column = static_cast<int>(labels.size()) + 1;
    const auto row = [&](std::size_t index, double value) {
      for (std::size_t k = 0; k < labels.size(); ++k) {
        const std::size_t n = labels[k].size();
        s.Text(static_cast<int>(k + 1), labels[k][index % n]);
        index /= n;
      }
      s.Real(value_column, value);
      s.Run();
    };
    if (StoredSparse(h)) {
      for (const Header::Entry& e : h.entries()) row(e.index, e.value);
      return;
    }
    // Read straight from the file into the buffer: the File keeps no copy.
    std::vector<float> values(h.size());
    h.reals_into(values);
    for (std::size_t i = 0; i < values.size(); ++i) row(i, values[i]);
  }

  const sqlite::Db& db_;
  Statement header_, dim_, element_;
  std::map<std::string, std::vector<std::string>> keys_;  // element names by key
};

}  // namespace

void WriteSqlite(const ExportJob& job) {
  Progress bar("writing " + job.target, ValueBytes(job.headers));
  ReplaceFile(job.target, [&](const std::string& temporary) {
    sqlite::Db db;
    if (sqlite3_open_v2(temporary.c_str(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) db.Fail(job.target);
    // The temporary is the library's to put in place: no journal is needed,
    // and its data reaches the disk before it replaces the target.
    db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", job.target);
    db.Exec(sqlite::kSchema, job.target);
    {
      Exporter e(db);
      e.History(job.file);
      std::int64_t position = 0;
      for (const Header* h : job.headers) {
        Guarded(h->name(), [&] { e.Add(++position, *h); });
        bar.advance(ValueBytes(*h));
      }
    }
    db.Exec("COMMIT", job.target);
    const int status = sqlite3_close(db.db);
    db.db = nullptr;
    if (status != SQLITE_OK) throw Failure(job.target + ": the database could not be closed");
  });
}

}  // namespace korvast::har::tool

#endif
