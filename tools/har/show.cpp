// har show: one array as a labelled two-dimensional table, aligned to the
// width of the terminal, or as CSV.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

#include "api/console.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/csv.h"
#include "tools/har/exportout.h"
#include "tools/har/formats/headercsv.h"
#include "tools/har/progress.h"
#include "tools/har/slice.h"

namespace korvast::har::tool {

namespace {

// What is printed: a title, then rows of cells under column labels. Labels
// and cells are made when printed, a block at a time, so that memory
// follows the block and not the table. Texts are Latin-1 until printed.
struct Table {
  std::string title;
  std::string corner;  // above the row labels: the row dimension's name
  std::size_t rows = 0, cols = 0;
  std::function<std::string(std::size_t)> row_label, col_label;
  // The cells of rows [r0, r0+nr) and columns [c0, c0+nc), row by row.
  std::function<void(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::vector<std::string>& out)>
      cells;
};

// The cells asked for at a time: a block of rows of a block of columns.
constexpr std::size_t kBlockCells = std::size_t{1} << 16;

// Calls each(r0, nr, c0, nc) over the rectangle [0, rows) x [c_begin, c_end),
// rows in order, a block of cells at a time.
template <typename Each>
void ByBlocks(std::size_t rows, std::size_t c_begin, std::size_t c_end, const Each& each) {
  const std::size_t width = c_end - c_begin;
  if (width == 0) return;
  const std::size_t nr = std::max<std::size_t>(1, kBlockCells / width);
  const std::size_t nc = std::min(width, kBlockCells);
  for (std::size_t r0 = 0; r0 < rows; r0 += nr)
    for (std::size_t c0 = c_begin; c0 < c_end; c0 += nc)
      each(r0, std::min(nr, rows - r0), c0, std::min(nc, c_end - c0));
}

// A cell: the shortest text of the value as a 32-bit float, the type of the
// values, so that sums (taken in double) look like the values they add up.
// Beyond the float range, the shortest text of the double.
std::string CellText(double v) {
  if (std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max())
    return FloatText(static_cast<float>(v));
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A Latin-1 text for the terminal: control characters (C0, DEL and C1) as
// \xHH, so that a file cannot send escape sequences, and the rest as UTF-8.
std::string TerminalText(std::string_view latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      static constexpr char kHex[] = "0123456789abcdef";
      ((out += "\\x") += kHex[c >> 4]) += kHex[c & 15];
    } else if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The columns a UTF-8 text takes: one per character.
std::size_t Width(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t TerminalWidth() {
  if (const int cols = TerminalColumns(); cols > 0) return static_cast<std::size_t>(cols);
  if (const char* c = std::getenv("COLUMNS")) {
    std::size_t n = 0;
    const std::string_view text(c);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && n > 0) return n;
  }
  return 80;
}

void Pad(std::string& line, std::size_t used, std::size_t w) { line.append(w - std::min(w, used), ' '); }

// Labels left-aligned, cells right-aligned; the columns that do not fit in
// width go into further blocks below, each with the row labels again. A
// first pass over the cells finds the width of each column.
void PrintTable(const Table& t, std::size_t width, std::ostream& out) {
  out << TerminalText(t.title) << '\n';
  const std::size_t nc = t.cols, nr = t.rows;
  if (nc == 0 || nr == 0) return;
  const std::string corner = TerminalText(t.corner);
  std::size_t label_w = Width(corner);
  for (std::size_t r = 0; r < nr; ++r) label_w = std::max(label_w, Width(TerminalText(t.row_label(r))));
  std::vector<std::uint32_t> col_w(nc);  // a cell is a few characters: 4 bytes a column
  auto widen = [&](std::size_t c, std::size_t w) {
    col_w[c] = static_cast<std::uint32_t>(std::max<std::size_t>(col_w[c], w));
  };
  for (std::size_t c = 0; c < nc; ++c) widen(c, Width(TerminalText(t.col_label(c))));
  std::vector<std::string> cells;
  ByBlocks(nr, 0, nc, [&](std::size_t r0, std::size_t rn, std::size_t c0, std::size_t cn) {
    t.cells(r0, rn, c0, cn, cells);
    for (std::size_t i = 0; i < cells.size(); ++i) widen(c0 + i % cn, Width(cells[i]));
  });
  std::string text;
  for (std::size_t c0 = 0; c0 < nc;) {
    std::size_t c1 = c0, used = label_w;
    while (c1 < nc && (c1 == c0 || used + 2 + col_w[c1] <= width)) used += 2 + col_w[c1++];
    if (c0 > 0) out << '\n';
    // Without row labels (a single unlabelled row) there is no label column.
    auto sep = [&](std::size_t c) { return label_w == 0 && c == c0 ? "" : "  "; };
    text = corner;
    Pad(text, Width(corner), label_w);
    for (std::size_t c = c0; c < c1; ++c) {
      const std::string l = TerminalText(t.col_label(c));
      text += sep(c);
      Pad(text, Width(l), col_w[c]);
      text += l;
    }
    out << text << '\n';
    text.clear();
    // Whole rows of this block of columns, a block of rows at a time.
    const std::size_t rows_at_once = std::max<std::size_t>(1, kBlockCells / (c1 - c0));
    for (std::size_t r0 = 0; r0 < nr; r0 += rows_at_once) {
      const std::size_t rn = std::min(rows_at_once, nr - r0);
      t.cells(r0, rn, c0, c1 - c0, cells);
      for (std::size_t r = 0; r < rn; ++r) {
        const std::string l = TerminalText(t.row_label(r0 + r));
        text += l;
        Pad(text, Width(l), label_w);
        for (std::size_t c = c0; c < c1; ++c) {
          const std::string& cell = cells[r * (c1 - c0) + (c - c0)];
          text += sep(c);
          Pad(text, Width(cell), col_w[c]);
          text += cell;
        }
        text += '\n';
      }
      out << text;
      text.clear();
    }
    c0 = c1;
  }
}

void PrintCsv(const Table& t, std::ostream& out) {
  TextOut text("-", out);
  std::string& buf = text.buffer();
  AppendCsvField(buf, latin1_to_utf8(t.corner));
  for (std::size_t c = 0; c < t.cols; ++c) {
    buf += ',';
    AppendCsvField(buf, latin1_to_utf8(t.col_label(c)));
    text.flow();
  }
  buf += "\r\n";
  std::vector<std::string> cells;
  auto put = [&](std::size_t from, std::size_t n) {
    for (std::size_t c = from; c < from + n; ++c) {
      buf += ',';
      AppendCsvField(buf, cells[c]);
    }
    text.flow();
  };
  if (t.cols <= kBlockCells) {
    // Whole rows, a block of rows at a time.
    const std::size_t rows_at_once = std::max<std::size_t>(1, kBlockCells / std::max<std::size_t>(1, t.cols));
    for (std::size_t r0 = 0; r0 < t.rows; r0 += rows_at_once) {
      const std::size_t rn = std::min(rows_at_once, t.rows - r0);
      t.cells(r0, rn, 0, t.cols, cells);
      for (std::size_t r = 0; r < rn; ++r) {
        AppendCsvField(buf, latin1_to_utf8(t.row_label(r0 + r)));
        put(r * t.cols, t.cols);
        buf += "\r\n";
      }
    }
  } else {
    // Rows wider than a block: each a block of columns at a time.
    for (std::size_t r = 0; r < t.rows; ++r) {
      AppendCsvField(buf, latin1_to_utf8(t.row_label(r)));
      for (std::size_t c0 = 0; c0 < t.cols; c0 += kBlockCells) {
        const std::size_t cn = std::min(kBlockCells, t.cols - c0);
        t.cells(r, 1, c0, cn, cells);
        put(0, cn);
      }
      buf += "\r\n";
    }
  }
  text.commit();
}

// The labels of a dimension's positions; none (one position) without it.
std::function<std::string(std::size_t)> Labels(const std::vector<Dim>& dims, int dim, const char* none) {
  if (dim == kNoDim) return [none](std::size_t) { return std::string(none); };
  return [d = dims[static_cast<std::size_t>(dim)]](std::size_t i) { return ElementLabel(d, i); };
}

// The row and column dimensions: those asked for, else the first dimensions
// neither fixed nor summed. Every other free dimension is summed.
void ChooseAxes(SliceLayout& s, const std::vector<Dim>& dims, const std::vector<bool>& taken,
                const ShowOptions& o) {
  auto axis = [&](const std::string& text, const char* option) {
    if (text.empty()) return kNoDim;
    const int d = ResolveDim(dims, text);
    if (taken[static_cast<std::size_t>(d)])
      throw Failure(std::string(option) + " " + text + ": that dimension is fixed or summed already");
    return d;
  };
  s.rows = axis(o.rows, "--rows");
  s.cols = axis(o.cols, "--cols");
  if (s.rows != kNoDim && s.rows == s.cols) throw Failure("--rows and --cols name the same dimension");
  auto first_free = [&](int other) {
    for (std::size_t k = 0; k < taken.size(); ++k)
      if (!taken[k] && static_cast<int>(k) != other) return static_cast<int>(k);
    return kNoDim;
  };
  if (o.rows.empty()) s.rows = first_free(s.cols);
  if (o.cols.empty()) s.cols = first_free(s.rows);
}

// The cells of a view of a sparse array, made from its entries: only the
// cells the entries reach are held, each the sum of its entries (in double,
// in file order, the additions Slice makes, whose zeros change nothing), or
// the one entry itself when nothing is summed; every other cell is 0.
// Memory follows the entries, whatever the size of the view.
class SparseCells {
 public:
  SparseCells(const std::vector<Header::Entry>& entries, std::size_t count, const std::vector<std::size_t>& shape,
              const SliceLayout& layout) {
    const auto size_of = [&](int d) { return d == kNoDim ? std::size_t{1} : shape[static_cast<std::size_t>(d)]; };
    rows_ = count == 0 ? 0 : size_of(layout.rows);
    cols_ = count == 0 ? 0 : size_of(layout.cols);
    bool sums = false;
    for (std::size_t k = 0; k < shape.size(); ++k)
      sums = sums || (static_cast<int>(k) != layout.rows && static_cast<int>(k) != layout.cols &&
                      layout.pick[k] == kSumOver);
    std::vector<std::pair<std::size_t, float>> taken;  // cell, value; in file order
    for (const Header::Entry& e : entries) {
      std::size_t rest = e.index, r = 0, c = 0;
      bool in = true;
      for (std::size_t k = 0; k < shape.size(); ++k) {
        const std::size_t i = rest % shape[k];
        rest /= shape[k];
        if (static_cast<int>(k) == layout.rows) r = i;
        else if (static_cast<int>(k) == layout.cols) c = i;
        else if (layout.pick[k] != kSumOver) in = in && i == static_cast<std::size_t>(layout.pick[k]);
      }
      if (in) taken.emplace_back(r * cols_ + c, e.value);
    }
    std::stable_sort(taken.begin(), taken.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < taken.size();) {
      const std::size_t cell = taken[i].first;
      double v = sums ? 0.0 : static_cast<double>(taken[i].second);
      for (; i < taken.size() && taken[i].first == cell; ++i)
        if (sums) v += taken[i].second;
      cells_.push_back(cell);
      values_.push_back(v);
    }
  }
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  // Rows [r0, r0+nr) and columns [c0, c0+nc), row by row.
  void window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::vector<std::string>& out) const {
    out.assign(nr * nc, "0");
    for (std::size_t r = 0; r < nr; ++r) {
      const std::size_t from = (r0 + r) * cols_ + c0;
      for (auto it = std::lower_bound(cells_.begin(), cells_.end(), from); it != cells_.end() && *it < from + nc; ++it)
        out[r * nc + (*it - from)] = CellText(values_[static_cast<std::size_t>(it - cells_.begin())]);
    }
  }

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<std::size_t> cells_;  // rising
  std::vector<double> values_;
};

Table RealTable(const Header& h, const ShowOptions& o) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  SliceLayout layout = DefaultLayout(shape.size());
  std::vector<bool> taken(shape.size(), false);
  auto take = [&](int d, const std::string& option) {
    if (taken[static_cast<std::size_t>(d)])
      throw Failure(option + ": dimension " + DimName(dims[static_cast<std::size_t>(d)], static_cast<std::size_t>(d)) +
                    " is fixed or summed twice");
    taken[static_cast<std::size_t>(d)] = true;
  };
  for (const std::string& w : o.where) {
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) throw Failure("--where takes DIM=ELEMENT, not \"" + w + "\"");
    const int d = ResolveDim(dims, std::string_view(w).substr(0, eq));
    take(d, "--where " + w);
    layout.pick[static_cast<std::size_t>(d)] =
        static_cast<std::ptrdiff_t>(ResolveElement(dims, shape, d, std::string_view(w).substr(eq + 1)));
  }
  for (const std::string& s : o.sum) take(ResolveDim(dims, s), "--sum " + s);
  ChooseAxes(layout, dims, taken, o);

  Table t;
  std::string view;
  if (layout.rows != kNoDim) view = "rows " + DimName(dims[static_cast<std::size_t>(layout.rows)], layout.rows);
  if (layout.cols != kNoDim)
    view += (view.empty() ? "" : ", ") + std::string("columns ") +
            DimName(dims[static_cast<std::size_t>(layout.cols)], layout.cols);
  std::string others;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (static_cast<int>(k) == layout.rows || static_cast<int>(k) == layout.cols) continue;
    others += (others.empty() ? "" : ", ") + DimName(dims[k], k) +
              (layout.pick[k] == kSumOver ? " summed"
                                        : " = " + ElementLabel(dims[k], static_cast<std::size_t>(layout.pick[k])));
  }
  if (!others.empty()) view += (view.empty() ? "" : "; ") + others;
  t.title = h.name() + (view.empty() ? "" : ": " + view);

  t.corner = layout.rows == kNoDim ? "" : DimName(dims[static_cast<std::size_t>(layout.rows)], layout.rows);
  t.row_label = Labels(dims, layout.rows, "");
  t.col_label = Labels(dims, layout.cols, "value");
  if (StoredSparse(h)) {
    auto cells = std::make_shared<const SparseCells>(h.entries(), h.size(), shape, layout);
    t.cols = cells->cols();
    t.rows = cells->cols() == 0 ? 0 : cells->rows();
    t.cells = [cells](std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::vector<std::string>& out) {
      cells->window(r0, nr, c0, nc, out);
    };
    return t;
  }
  auto slice = std::make_shared<const Slice>(h.reals(), shape, layout);
  t.cols = slice->cols();
  t.rows = slice->cols() == 0 ? 0 : slice->rows();
  t.cells = [slice](std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::vector<std::string>& out) {
    out.clear();
    for (const double v : slice->window(r0, nr, c0, nc)) out.push_back(CellText(v));
  };
  return t;
}

Table IntegerTable(const Header& h, const ShowOptions& o) {
  if (!o.where.empty() || !o.sum.empty()) throw Failure("--where and --sum apply to real arrays, not to \"2I\"");
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  SliceLayout layout;
  ChooseAxes(layout, dims, std::vector<bool>(2, false), o);
  const std::span<const std::int32_t> values = h.integers();
  Table t;
  t.title = h.name() + ": rows " + DimName(dims[static_cast<std::size_t>(layout.rows)], layout.rows) + ", columns " +
            DimName(dims[static_cast<std::size_t>(layout.cols)], layout.cols);
  t.corner = DimName(dims[static_cast<std::size_t>(layout.rows)], layout.rows);
  const std::size_t nr = shape[static_cast<std::size_t>(layout.rows)];
  const std::size_t nc = shape[static_cast<std::size_t>(layout.cols)];
  t.row_label = Labels(dims, layout.rows, "");
  t.col_label = Labels(dims, layout.cols, "");
  t.rows = nr;
  t.cols = nc;
  const bool by_rows = layout.rows == 0;
  const std::size_t stride = shape[0];
  t.cells = [values, by_rows, stride](std::size_t r0, std::size_t rn, std::size_t c0, std::size_t cn,
                                      std::vector<std::string>& out) {
    out.clear();
    for (std::size_t r = r0; r < r0 + rn; ++r)
      for (std::size_t c = c0; c < c0 + cn; ++c) {
        // Values are held rows (the first dimension) fastest.
        const std::size_t i = by_rows ? r + c * stride : c + r * stride;
        out.push_back(std::to_string(values[i]));
      }
  };
  return t;
}

// The options' set and element names, typed in UTF-8, as the file's Latin-1;
// a text no Latin-1 can hold is kept, to be named as not found.
ShowOptions Latin1Options(ShowOptions o) {
  auto latin1 = [](std::string& text) {
    std::string l;
    if (utf8_to_latin1(text, l)) text = std::move(l);
  };
  latin1(o.rows);
  latin1(o.cols);
  for (std::string& w : o.where) latin1(w);
  for (std::string& s : o.sum) latin1(s);
  return o;
}

}  // namespace

int RunShow(const std::string& path, const std::string& name, const ShowOptions& options, std::ostream& out) {
  const ShowOptions o = Latin1Options(options);
  const File file = OpenFile(path);
  const Header& h = FindHeader(file, path, name);
  const Header* const one[] = {&h};
  LoadValues(one, path);
  return Guarded(path, [&] {
    switch (h.kind()) {
      case Kind::Strings:
        if (!o.rows.empty() || !o.cols.empty() || !o.where.empty() || !o.sum.empty())
          throw Failure("--rows, --cols, --where and --sum apply to arrays, not to the strings of \"1C\"");
        if (o.csv) {
          TextOut text("-", out);
          WriteHeaderCsv(h, text);
          text.commit();
        } else {
          TextOut text("-", out);
          for (const std::string& s : h.strings()) text << TerminalText(s) << "\n";
          text.commit();
        }
        return kOk;
      case Kind::Integers: {
        const Table t = IntegerTable(h, o);
        if (o.csv) PrintCsv(t, out);
        else PrintTable(t, TerminalWidth(), out);
        return kOk;
      }
      case Kind::Reals:
        break;
    }
    const Table t = RealTable(h, o);
    if (o.csv) PrintCsv(t, out);
    else PrintTable(t, TerminalWidth(), out);
    return kOk;
  });
}

}  // namespace korvast::har::tool
