/// @file
/// Comparing two runs cell by cell: the cells that differ, a summary per
/// header, and the differences as a file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// What the relative tolerance is taken of.
enum class RtolOf {
  b,    ///< |B| (the default)
  min,  ///< the smaller of |A| and |B|
  max,  ///< the larger of |A| and |B|
};

/// When two values count as the same: |A - B| <= atol + rtol * |X|, X as
/// RtolOf says. Values with the same bits are always the same.
struct Tolerance {
  double rtol = 0;          ///< relative tolerance, 0 or more
  double atol = 0;          ///< absolute tolerance, 0 or more
  RtolOf of = RtolOf::b;    ///< what rtol is taken of
};

/// Whether a and b differ beyond the tolerance t.
bool differs(double a, double b, const Tolerance& t);

/// One cell that differs: the header, the cell's labels (an element name
/// per dimension, or its position from 1 where a dimension has no names),
/// and the two values.
struct CellDifference {
  std::string header;           ///< the header's name
  std::vector<std::string> at;  ///< the cell's labels, one per dimension
  double a = 0;                 ///< the value in A
  double b = 0;                 ///< the value in B
};

/// The cells of one header compared, or why it was not.
struct HeaderSummary {
  std::string header;         ///< the header's name
  std::string not_compared;   ///< empty when compared; else the reason (only in A, another shape, ...)
  std::size_t cells = 0;      ///< cells compared
  std::size_t differing = 0;  ///< of them, beyond the tolerance
  double largest = 0;         ///< the largest |B - A|
  std::vector<std::string> largest_at;  ///< the labels of its cell
  /// The largest |B - A| / |A| in percent among cells whose A is not 0
  /// (none when every differing cell has A = 0).
  std::optional<double> largest_percent;
  std::vector<std::string> largest_percent_at;  ///< the labels of its cell
};

/// Calls each for every cell of the real arrays and integer matrices that
/// both files hold alike (same name, type, shape, sets and elements) and
/// whose values differ beyond t, header by header in A's order, cells in
/// file order. Returns a summary of every header of A and of B (those of
/// only one file, of another type or shape, or of strings: not compared).
/// Memory: one header's values of each file.
std::vector<HeaderSummary> diff_cells(const File& a, const File& b, const Tolerance& t,
                                      const std::function<void(const CellDifference&)>& each = {});

/// Writes B - A to out for every real array both files hold alike, with the
/// same names, descriptions, sets and elements (differences taken in double
/// precision and rounded once); history: B's with one line added. Returns
/// the headers left out, each with the reason. A difference beyond single
/// precision is refused, naming the header, with nothing written.
std::vector<std::string> write_changes(const File& a, const File& b, const std::string& out,
                                       std::optional<bool> durable = std::nullopt);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
