/*
 * Turns names and numbers typed by a user into positions, and reads a two-dimensional view out of
 * a flat array held first dimension fastest. ResolveDim and ResolveElement give the zero-based
 * numbers that go into a SliceLayout. The Slice constructor checks that layout once and reduces it
 * to a base offset, a row stride, a column stride and a list of summed strides. Everything after
 * it works from these alone: at() reads one cell, the window() overloads read a rectangle, and the
 * totals are built on the two.
 */
#include "tools/har/slice.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <stdexcept>
#include <utility>

namespace korvast::har::tool {

namespace {

// A positive decimal number, or 0 when text is anything else.
std::size_t Position(std::string_view text) {
  // Positions count from 1, so 0 is free to mean "not a position". Empty text, "0", "-1", "3x" and
  // a number too large for size_t all give 0.
  std::size_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  return n;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// " (it has a, b, c)": the first 20 of what may be given, and the count of
// the others.
std::string ValidOnes(std::size_t count, const std::function<std::string(std::size_t)>& label) {
  // With 25 labels, 20 are listed and the text ends in "and 5 more)".
  constexpr std::size_t kShown = 20;
  if (count == 0) return " (it has none)";
  std::string text = " (it has ";
  for (std::size_t i = 0; i < std::min(count, kShown); ++i) text += (i == 0 ? "" : ", ") + label(i);
  if (count > kShown) text += " and " + std::to_string(count - kShown) + " more";
  return text + ")";
}

}  // namespace

SliceLayout DefaultLayout(std::size_t rank) {
  SliceLayout s;
  s.rows = rank >= 1 ? 0 : kNoDim;
  s.cols = rank >= 2 ? 1 : kNoDim;
  // The entries for the row and column dimensions are ignored by Slice, so only those from the
  // third dimension on mean a sum here.
  s.pick.assign(rank, kSumOver);
  return s;
}

// A set name wins over a number: with a set called "2", the text "2" means that set, wherever it
// stands. The loop runs on after a match, since a second match makes the name ambiguous. The
// result is zero-based, so "1" gives 0.
int ResolveDim(const std::vector<Dim>& dims, std::string_view text) {
  int found = kNoDim;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    if (!dims[k].set.empty() && dims[k].set == text) {
      if (found != kNoDim)
        throw SliceError(SliceError::Kind::kBadRequest,
                         "set " + Quoted(text) + " names more than one dimension: give its number");
      found = static_cast<int>(k);
    }
  }
  if (found != kNoDim) return found;
  const std::size_t n = Position(text);
  if (n >= 1 && n <= dims.size()) return static_cast<int>(n - 1);
  // Digits alone were meant as a number (0, or beyond the last dimension), hence a bad request;
  // other text is a name that was not found.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos)
    throw SliceError(SliceError::Kind::kBadRequest, "dimension " + Quoted(text) + " is out of range 1.." +
                                                        std::to_string(dims.size()));
  throw SliceError(SliceError::Kind::kNotFound,
                   "no dimension " + Quoted(text) + ValidOnes(dims.size(), [&](std::size_t k) {
                     return dims[k].set.empty() ? std::to_string(k + 1) : dims[k].set;
                   }));
}

std::size_t ResolveElement(const std::vector<Dim>& dims, const std::vector<std::size_t>& shape, int dim,
                           std::string_view text) {
  if (dim < 0 || static_cast<std::size_t>(dim) >= shape.size())
    throw SliceError(SliceError::Kind::kBadRequest, "no dimension " + std::to_string(dim + 1));
  const auto k = static_cast<std::size_t>(dim);
  if (k < dims.size()) {
    const auto& el = dims[k].elements;
    // Element names also go before positions, but here the first of several equal names is taken
    // without an error.
    const auto it = std::find(el.begin(), el.end(), text);
    if (it != el.end()) return static_cast<std::size_t>(it - el.begin());
  }
  const std::size_t n = Position(text);
  if (n >= 1 && n <= shape[k]) return n - 1;
  const std::string set = k < dims.size() && !dims[k].set.empty() ? dims[k].set : "dim" + std::to_string(k + 1);
  // An empty Dim stands in when dims describes fewer dimensions than shape has, so that labels can
  // still be made for the message.
  const Dim none;
  const Dim& d = k < dims.size() ? dims[k] : none;
  throw SliceError(SliceError::Kind::kNotFound, "no element " + Quoted(text) + " in " + set +
                                                    ValidOnes(shape[k], [&](std::size_t i) { return ElementLabel(d, i); }));
}

Slice::Slice(std::span<const float> values, std::vector<std::size_t> shape, SliceLayout layout)
    : values_(values), shape_(std::move(shape)), layout_(std::move(layout)) {
  const std::size_t rank = shape_.size();
  auto bad = [](const std::string& what) { return SliceError(SliceError::Kind::kBadRequest, what); };
  if (layout_.pick.size() != rank) throw bad("one choice per dimension is needed");
  auto in_range = [&](int d) { return d == kNoDim || (d >= 0 && static_cast<std::size_t>(d) < rank); };
  if (!in_range(layout_.rows) || !in_range(layout_.cols)) throw bad("a row or column dimension is out of range");
  if (layout_.rows != kNoDim && layout_.rows == layout_.cols)
    throw bad("rows and columns need two different dimensions");

  std::size_t count = 1;
  for (const std::size_t n : shape_)
    if (__builtin_mul_overflow(count, n, &count)) throw bad("the shape is too large");
  // With the sizes matching, an offset made of one in-range position per dimension stays inside
  // values_; the reads below rely on it and check nothing themselves.
  if (count != values_.size()) throw bad("the values do not fill the shape");

  // The stride of a dimension is the product of the sizes before it. For shape {2, 3, 4} the
  // strides are 1, 2 and 6; with rows 0, columns 1 and pick[2] = 3, the base is 18, and cell (1,
  // 2) is value 18 + 1 + 4 = 23.
  std::size_t stride = 1;
  for (std::size_t k = 0; k < rank; ++k) {
    const int d = static_cast<int>(k);
    if (d == layout_.rows) {
      rows_ = shape_[k];
      row_stride_ = stride;
    } else if (d == layout_.cols) {
      cols_ = shape_[k];
      col_stride_ = stride;
    } else if (layout_.pick[k] == kSumOver) {
      sum_sizes_.push_back(shape_[k]);
      sum_strides_.push_back(stride);
    } else {
      if (layout_.pick[k] < 0 || static_cast<std::size_t>(layout_.pick[k]) >= shape_[k])
        throw SliceError(SliceError::Kind::kNotFound,
                         "element " + std::to_string(layout_.pick[k] + 1) + " of dimension " + std::to_string(k + 1) +
                             " is out of range");
      base_ += static_cast<std::size_t>(layout_.pick[k]) * stride;
    }
    stride *= shape_[k];
  }
  // A summed dimension of size 0 would leave rows and columns to ask for, yet ForEachSummed calls
  // f at least once and would read a value that does not exist. An empty view prevents that.
  if (values_.empty()) rows_ = cols_ = 0;
}

// Calls f with the offset of every combination of the summed dimensions
// added to start, in file order (first dimension fastest); once with start
// when nothing is summed.
template <typename F>
void Slice::ForEachSummed(std::size_t start, F f) const {
  // Counts like an odometer. With sizes {3, 2} and strides {2, 12} from 0, the offsets are 0, 2,
  // 4, 12, 14, 16: after 4 the first digit runs over, its 6 is taken back, and the second digit
  // adds 12.
  std::vector<std::size_t> idx(sum_sizes_.size(), 0);
  std::size_t off = start;
  for (;;) {
    f(off);
    std::size_t k = 0;
    for (; k < idx.size(); ++k) {
      off += sum_strides_[k];
      if (++idx[k] < sum_sizes_[k]) break;
      off -= sum_strides_[k] * sum_sizes_[k];
      idx[k] = 0;
    }
    if (k == idx.size()) return;
  }
}

// r must be below rows_ and c below cols_; unlike window(), this does not clip.
double Slice::at(std::size_t r, std::size_t c) const {
  const std::size_t start = base_ + r * row_stride_ + c * col_stride_;
  if (sum_sizes_.empty()) return values_[start];
  double sum = 0;
  ForEachSummed(start, [&](std::size_t off) { sum += values_[off]; });
  return sum;
}

Slice::Box Slice::Clip(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc) const {
  // The start is clipped first so that the subtraction below cannot wrap. With 10 rows, r0 = 8 and
  // nr = 5 give 2 rows, and r0 = 12 gives none.
  r0 = std::min(r0, rows_);
  c0 = std::min(c0, cols_);
  return {r0, std::min(nr, rows_ - r0), c0, std::min(nc, cols_ - c0)};
}

Slice::Box Slice::Fit(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::size_t room) const {
  const Box b = Clip(r0, nr, c0, nc);
  // The buffer must match the clipped rectangle, not the one asked for.
  if (room != b.nr * b.nc)
    throw std::invalid_argument("the window holds " + std::to_string(b.nr * b.nc) + " cells, not " +
                                std::to_string(room));
  return b;
}

// The loops run along the smaller stride innermost, so that reads follow
// memory. Going down the rows, a block of them at a time keeps the cells
// written few.
template <bool kAdd, typename T>
void Slice::Pass(std::size_t start, const Box& b, T* out) const {
  auto put = [](T& cell, float v) {
    if constexpr (kAdd)
      cell += v;
    else
      cell = v;
  };
  // out is row by row whichever way the values are read, so this branch writes with a step of
  // b.nc. p already includes b.r0, and r counts from the top of the box.
  if (row_stride_ <= col_stride_) {
    constexpr std::size_t kBlock = 64;
    for (std::size_t rb = 0; rb < b.nr; rb += kBlock) {
      const std::size_t re = std::min(b.nr, rb + kBlock);
      for (std::size_t c = 0; c < b.nc; ++c) {
        const float* p = values_.data() + start + (b.c0 + c) * col_stride_ + b.r0 * row_stride_;
        for (std::size_t r = rb; r < re; ++r) put(out[r * b.nc + c], p[r * row_stride_]);
      }
    }
  } else {
    for (std::size_t r = 0; r < b.nr; ++r) {
      const float* p = values_.data() + start + (b.r0 + r) * row_stride_ + b.c0 * col_stride_;
      T* o = out + r * b.nc;
      for (std::size_t c = 0; c < b.nc; ++c) put(o[c], p[c * col_stride_]);
    }
  }
}

std::vector<double> Slice::window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc) const {
  const Box b = Clip(r0, nr, c0, nc);
  std::vector<double> out(b.nr * b.nc);
  window(r0, nr, c0, nc, std::span<double>(out));
  return out;
}

void Slice::window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::span<double> out) const {
  // The size is checked before the early return, so an empty buffer for a window that has cells
  // still throws.
  const Box b = Fit(r0, nr, c0, nc, out.size());
  if (out.empty()) return;
  if (sum_sizes_.empty()) return Pass<false>(base_, b, out.data());
  // Each cell adds the summed elements in the order at() does.
  std::fill(out.begin(), out.end(), 0.0);
  ForEachSummed(base_, [&](std::size_t start) { Pass<true>(start, b, out.data()); });
}

void Slice::window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::span<float> out) const {
  if (!sum_sizes_.empty()) throw std::logic_error("a window of sums needs double cells");
  const Box b = Fit(r0, nr, c0, nc, out.size());
  if (!out.empty()) Pass<false>(base_, b, out.data());
}

void Slice::totals(std::vector<double>& row_totals, std::vector<double>& col_totals) const {
  row_totals.assign(rows_, 0.0);
  col_totals.assign(cols_, 0.0);
  // A block of rows at a time, so that memory stays small and reads follow it.
  constexpr std::size_t kBlock = 64;
  for (std::size_t r0 = 0; r0 < rows_; r0 += kBlock) {
    const std::size_t nr = std::min(kBlock, rows_ - r0);
    // Cells are added to each total in the order row_total() and col_total() use, so the rounding
    // agrees with theirs.
    const std::vector<double> cells = window(r0, nr, 0, cols_);
    for (std::size_t r = 0; r < nr; ++r)
      for (std::size_t c = 0; c < cols_; ++c) {
        row_totals[r0 + r] += cells[r * cols_ + c];
        col_totals[c] += cells[r * cols_ + c];
      }
  }
}

double Slice::row_total(std::size_t r) const {
  double s = 0;
  for (std::size_t c = 0; c < cols_; ++c) s += at(r, c);
  return s;
}

double Slice::col_total(std::size_t c) const {
  double s = 0;
  for (std::size_t r = 0; r < rows_; ++r) s += at(r, c);
  return s;
}

double Slice::total() const {
  double s = 0;
  // Adds row by row; adding column totals instead could differ in the last digits.
  for (std::size_t r = 0; r < rows_; ++r) s += row_total(r);
  return s;
}

}  // namespace korvast::har::tool
