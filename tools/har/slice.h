// A labelled two-dimensional view of a real array: one dimension down the
// rows, one across the columns, and every other dimension fixed to one
// element or summed over. Shared by "har show" and the viewer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/har/common.h"

namespace korvast::har::tool {

// A request that cannot be served: a malformed one, one naming a dimension
// or element that does not exist, or one needing more memory than the
// viewer may take. The viewer answers 400, 404 and 507 for them.
class SliceError : public Failure {
 public:
  enum class Kind { kBadRequest, kNotFound, kTooLarge };
  SliceError(Kind kind, const std::string& what) : Failure(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

inline constexpr int kNoDim = -1;
inline constexpr std::ptrdiff_t kSumOver = -1;

// Which dimensions make rows and columns (0-based, kNoDim for none), and
// for every dimension the element it is fixed to or kSumOver. Entries of
// pick for the row and column dimensions are not used.
struct SliceLayout {
  int rows = kNoDim;
  int cols = kNoDim;
  std::vector<std::ptrdiff_t> pick;
};

// The usual view of an array of the given rank: the first dimension down,
// the second across, every other one summed.
SliceLayout DefaultLayout(std::size_t rank);

// A dimension given by its set name (when exactly one dimension has it) or
// by its 1-based number. Throws SliceError: kNotFound for a name no
// dimension has, kBadRequest for a repeated set name or a number out of range.
int ResolveDim(const std::vector<Dim>& dims, std::string_view text);
// An element of dimension dim given by its name, or by its 1-based position
// when the text is a number and no element has that name. kNotFound when
// there is no such element.
std::size_t ResolveElement(const std::vector<Dim>& dims, const std::vector<std::size_t>& shape, int dim,
                           std::string_view text);

class Slice {
 public:
  // values hold the array in file order (first dimension fastest), shape its
  // sizes. Throws SliceError when layout does not fit the shape (rows equal to
  // cols, a dimension or element out of range, pick of the wrong length).
  Slice(std::span<const float> values, std::vector<std::size_t> shape, SliceLayout layout);

  // The number of rows and columns: the size of the row (column) dimension,
  // or 1 when there is none.
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  const SliceLayout& layout() const { return layout_; }
  // Whether cells add up values of summed dimensions (else each is one value).
  bool sums() const { return !sum_sizes_.empty(); }

  // One cell: the value at that row and column, summed over every summed
  // dimension in file order (accumulated in double).
  double at(std::size_t r, std::size_t c) const;
  // The cells of rows [r0, r0+nr) and columns [c0, c0+nc), row by row,
  // clipped to the view. Costs time in proportion to the cells and the
  // summed elements, never to the whole array.
  std::vector<double> window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc) const;
  // The same cells written to out, which must hold exactly as many (else
  // std::invalid_argument). Without summed dimensions each cell is one
  // stored value, copied straight; only then may out be float (else
  // std::logic_error), which holds them exactly.
  void window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::span<double> out) const;
  void window(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::span<float> out) const;
  // Sum of one row over every column, of one column over every row, and of
  // the whole view.
  double row_total(std::size_t r) const;
  double col_total(std::size_t c) const;
  double total() const;
  // Every row total and every column total in one pass over the view, equal
  // to row_total and col_total (the same additions in the same order).
  void totals(std::vector<double>& row_totals, std::vector<double>& col_totals) const;

 private:
  template <typename F>
  void ForEachSummed(std::size_t start, F f) const;
  // A window clipped to the view.
  struct Box {
    std::size_t r0, nr, c0, nc;
  };
  Box Clip(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc) const;
  // The same, checked to have exactly room cells (else std::invalid_argument).
  Box Fit(std::size_t r0, std::size_t nr, std::size_t c0, std::size_t nc, std::size_t room) const;
  // Sets (or, with kAdd, adds to) the cells of a clipped window the values
  // at offset start from each cell's own.
  template <bool kAdd, typename T>
  void Pass(std::size_t start, const Box& b, T* out) const;

  std::span<const float> values_;
  std::vector<std::size_t> shape_;
  SliceLayout layout_;
  std::size_t rows_ = 1, cols_ = 1;
  std::size_t row_stride_ = 0, col_stride_ = 0, base_ = 0;
  std::vector<std::size_t> sum_sizes_, sum_strides_;  // the summed dimensions
};

}  // namespace korvast::har::tool
