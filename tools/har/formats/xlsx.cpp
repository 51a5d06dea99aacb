#include "tools/har/formats/xlsx.h"

#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"

#ifdef HAR_HAVE_XLSXWRITER

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

// A sheet name from a header name: characters a sheet name may not hold
// (and anything outside printable ASCII) become '_', at most 31 long, and
// unique without regard to case ("History" is taken by the application).
std::string SheetName(const std::string& name, std::set<std::string>& used) {
  std::string base;
  for (const char c : name) {
    const bool bad = c < 0x21 || c > 0x7E || std::string_view("[]:*?/\\").find(c) != std::string_view::npos;
    base += bad ? '_' : c;
  }
  if (base.empty()) base.push_back('_');
  if (base.front() == '\'') base.front() = '_';
  if (base.back() == '\'') base.back() = '_';
  base = base.substr(0, LXW_SHEETNAME_MAX);
  auto folded = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  std::string sheet = base;
  for (int n = 2; used.count(folded(sheet)) > 0 || folded(sheet) == "history"; ++n) {
    std::string tail(1, '~');
    tail += std::to_string(n);
    sheet = base.substr(0, LXW_SHEETNAME_MAX - tail.size()) + tail;
  }
  used.insert(folded(sheet));
  return sheet;
}

// Writes cells of one sheet row after row (the workbook keeps only the
// current row in memory).
class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* sheet, std::string name) : sheet_(sheet), name_(std::move(name)) {}

  // A text of the file (Latin-1) as UTF-8; control characters, which XML
  // cannot hold, in the workbook's own escape (_x0001_).
  void Text(lxw_col_t col, std::string_view latin1) {
    std::string text;
    for (const char ch : latin1) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        static constexpr char kHex[] = "0123456789ABCDEF";
        ((text += "_x00") += kHex[c >> 4]) += kHex[c & 15];
        text += '_';
      } else {
        text += latin1_to_utf8(std::string_view(&ch, 1));
      }
    }
    Check(worksheet_write_string(sheet_, row_, col, text.c_str(), nullptr));
  }
  void Number(lxw_col_t col, double v) { Check(worksheet_write_number(sheet_, row_, col, v, nullptr)); }
  // A value of the file: the number its shortest text reads as, so that
  // 0.1 shows as 0.1; a value that is not finite, as text.
  void Value(lxw_col_t col, float v) {
    if (std::isfinite(v)) Number(col, std::strtod(FloatText(v).c_str(), nullptr));
    else Text(col, FloatText(v));
  }
  void NextRow(lxw_row_t n = 1) { row_ += n; }

 private:
  void Check(lxw_error e) {
    if (e != LXW_NO_ERROR) throw Failure("sheet " + name_ + ": " + lxw_strerror(e));
  }
  lxw_worksheet* sheet_;
  std::string name_;
  lxw_row_t row_ = 0;
};

void Fits(const std::string& name, std::uint64_t rows, std::uint64_t cols) {
  if (rows > LXW_ROW_MAX || cols > LXW_COL_MAX)
    throw Failure("header \"" + latin1_to_utf8(name) + "\" needs " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                  " columns; a sheet holds at most " + std::to_string(LXW_ROW_MAX) + " and " +
                  std::to_string(LXW_COL_MAX));
}

// Labels are text: element names, or 1-based positions where there are none.
void RealSheet(const Header& h, SheetWriter& w) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  const std::size_t rank = shape.size();
  const std::size_t nr = rank >= 1 ? shape[0] : 1, nc = rank >= 2 ? shape[1] : 1;
  std::uint64_t blocks = 1;
  for (std::size_t k = 2; k < rank; ++k) blocks *= shape[k];
  const std::span<const float> values = h.reals();
  if (values.empty()) return;
  Fits(h.name(), 2 + blocks * (nr + (rank > 2 ? 3 : 2)), nc + 1);
  std::vector<std::size_t> index(rank, 0);  // of the further dimensions
  for (std::uint64_t b = 0; b < blocks; ++b) {
    if (rank > 2) {
      std::string title;
      for (std::size_t k = 2; k < rank; ++k)
        title += (k > 2 ? ", " : "") + DimName(dims[k], k) + " = " + ElementLabel(dims[k], index[k]);
      w.Text(0, title);
      w.NextRow();
    }
    if (rank >= 1) w.Text(0, DimName(dims[0], 0));
    for (std::size_t c = 0; c < nc; ++c)
      w.Text(static_cast<lxw_col_t>(c + 1), rank >= 2 ? ElementLabel(dims[1], c) : "value");
    w.NextRow();
    const std::size_t base = static_cast<std::size_t>(b) * nr * nc;
    for (std::size_t r = 0; r < nr; ++r) {
      if (rank >= 1) w.Text(0, ElementLabel(dims[0], r));
      for (std::size_t c = 0; c < nc; ++c) w.Value(static_cast<lxw_col_t>(c + 1), values[base + r + c * nr]);
      w.NextRow();
    }
    w.NextRow();
    for (std::size_t k = 2; k < rank && ++index[k] == shape[k]; ++k) index[k] = 0;
  }
}

void IntegerSheet(const Header& h, SheetWriter& w) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  const std::span<const std::int32_t> values = h.integers();
  const std::size_t nr = shape[0], nc = shape[1];
  Fits(h.name(), nr + 3, nc + 1);
  w.Text(0, DimName(dims[0], 0));
  for (std::size_t c = 0; c < nc; ++c) w.Text(static_cast<lxw_col_t>(c + 1), ElementLabel(dims[1], c));
  w.NextRow();
  for (std::size_t r = 0; r < nr; ++r) {
    w.Text(0, ElementLabel(dims[0], r));
    for (std::size_t c = 0; c < nc; ++c) w.Number(static_cast<lxw_col_t>(c + 1), values[r + c * nr]);
    w.NextRow();
  }
}

void StringSheet(const Header& h, SheetWriter& w) {
  const std::span<const std::string> strings = h.strings();
  Fits(h.name(), strings.size() + 3, 2);
  w.Text(0, "index");
  w.Text(1, "string");
  w.NextRow();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    w.Number(0, static_cast<double>(i + 1));
    w.Text(1, strings[i]);
    w.NextRow();
  }
}

}  // namespace

void WriteXlsx(std::span<const Header* const> headers, const std::string& path) {
  Progress bar("writing " + path, ValueBytes(headers));
  ReplaceFile(path, [&](const std::string& temporary) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(temporary.c_str(), &options);
    if (book == nullptr) throw Failure(path + ": cannot start the workbook");
    std::set<std::string> used;
    try {
      for (const Header* h : headers) {
        const std::string sheet_name = SheetName(h->name(), used);
        lxw_worksheet* sheet = workbook_add_worksheet(book, sheet_name.c_str());
        if (sheet == nullptr) throw Failure(path + ": cannot add the sheet " + sheet_name);
        SheetWriter w(sheet, sheet_name);
        w.Text(0, h->name());
        w.Text(1, h->description());
        w.NextRow(2);
        Guarded(h->name(), [&] {
          switch (h->kind()) {
            case Kind::Strings:
              StringSheet(*h, w);
              return;
            case Kind::Integers:
              IntegerSheet(*h, w);
              return;
            case Kind::Reals:
              RealSheet(*h, w);
              return;
          }
        });
        bar.advance(ValueBytes(*h));
      }
    } catch (...) {
      workbook_close(book);
      throw;
    }
    const lxw_error e = workbook_close(book);
    if (e != LXW_NO_ERROR) throw Failure(path + ": " + lxw_strerror(e));
  });
}

}  // namespace korvast::har::tool

#else

namespace korvast::har::tool {

void WriteXlsx(std::span<const Header* const>, const std::string&) {
  throw Failure("xlsx export is not available in this build");
}

}  // namespace korvast::har::tool

#endif

namespace korvast::har::tool {

// The .xlsx row of the export formats.
void WriteXlsxFile(const ExportJob& job) { WriteXlsx(job.headers, job.target); }

}  // namespace korvast::har::tool
