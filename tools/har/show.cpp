// har show: one array as a labelled two-dimensional table, aligned to the
// width of the terminal, or as CSV.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "api/console.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/csv.h"
#include "tools/har/headercsv.h"
#include "tools/har/progress.h"
#include "tools/har/slice.h"

namespace korvast::har::tool {

namespace {

// What is printed: a title, then rows of cells under column labels.
struct Table {
  std::string title;
  std::string corner;  // above the row labels: the row dimension's name
  std::vector<std::string> col_labels, row_labels;
  std::vector<std::string> cells;  // row by row
};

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

std::string PadRight(const std::string& s, std::size_t w) { return s + std::string(w - std::min(w, s.size()), ' '); }
std::string PadLeft(const std::string& s, std::size_t w) { return std::string(w - std::min(w, s.size()), ' ') + s; }

// Labels left-aligned, cells right-aligned; the columns that do not fit in
// width go into further blocks below, each with the row labels again.
void PrintTable(const Table& t, std::size_t width, std::ostream& out) {
  out << t.title << '\n';
  const std::size_t nc = t.col_labels.size(), nr = t.row_labels.size();
  if (nc == 0 || nr == 0) return;
  std::size_t label_w = t.corner.size();
  for (const std::string& l : t.row_labels) label_w = std::max(label_w, l.size());
  std::vector<std::size_t> col_w(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    col_w[c] = t.col_labels[c].size();
    for (std::size_t r = 0; r < nr; ++r) col_w[c] = std::max(col_w[c], t.cells[r * nc + c].size());
  }
  for (std::size_t c0 = 0; c0 < nc;) {
    std::size_t c1 = c0, used = label_w;
    while (c1 < nc && (c1 == c0 || used + 2 + col_w[c1] <= width)) used += 2 + col_w[c1++];
    if (c0 > 0) out << '\n';
    // Without row labels (a single unlabelled row) there is no label column.
    auto sep = [&](std::size_t c) { return label_w == 0 && c == c0 ? "" : "  "; };
    std::string line = PadRight(t.corner, label_w);
    for (std::size_t c = c0; c < c1; ++c) line += sep(c) + PadLeft(t.col_labels[c], col_w[c]);
    out << line << '\n';
    for (std::size_t r = 0; r < nr; ++r) {
      line = PadRight(t.row_labels[r], label_w);
      for (std::size_t c = c0; c < c1; ++c) line += sep(c) + PadLeft(t.cells[r * nc + c], col_w[c]);
      out << line << '\n';
    }
    c0 = c1;
  }
}

void PrintCsv(const Table& t, std::ostream& out) {
  std::string text;
  std::vector<std::string> record{t.corner};
  record.insert(record.end(), t.col_labels.begin(), t.col_labels.end());
  AppendCsvRecord(text, record);
  const std::size_t nc = t.col_labels.size();
  for (std::size_t r = 0; r < t.row_labels.size(); ++r) {
    record.assign(1, t.row_labels[r]);
    record.insert(record.end(), t.cells.begin() + static_cast<std::ptrdiff_t>(r * nc),
                  t.cells.begin() + static_cast<std::ptrdiff_t>((r + 1) * nc));
    AppendCsvRecord(text, record);
  }
  out << text;
}

std::vector<std::string> Labels(const std::vector<Dim>& dims, int dim, std::size_t n, const char* none) {
  if (dim == kNoDim) return {none};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ElementLabel(dims[static_cast<std::size_t>(dim)], i));
  return out;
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

  const Slice slice(h.reals(), shape, layout);
  t.corner = layout.rows == kNoDim ? "" : DimName(dims[static_cast<std::size_t>(layout.rows)], layout.rows);
  t.row_labels = Labels(dims, layout.rows, slice.rows(), "");
  t.col_labels = Labels(dims, layout.cols, slice.cols(), "value");
  if (slice.rows() == 0 || slice.cols() == 0) t.row_labels.clear();
  for (const double v : slice.window(0, slice.rows(), 0, slice.cols())) t.cells.push_back(CellText(v));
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
  t.row_labels = Labels(dims, layout.rows, nr, "");
  t.col_labels = Labels(dims, layout.cols, nc, "");
  for (std::size_t r = 0; r < nr; ++r)
    for (std::size_t c = 0; c < nc; ++c) {
      // Values are held rows (the first dimension) fastest.
      const std::size_t i = layout.rows == 0 ? r + c * shape[0] : c + r * shape[0];
      t.cells.push_back(std::to_string(values[i]));
    }
  return t;
}

}  // namespace

int RunShow(const std::string& path, const std::string& name, const ShowOptions& o, std::ostream& out) {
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
          out << HeaderCsv(h);
        } else {
          for (const std::string& s : h.strings()) out << s << '\n';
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
