// The two-dimensional view of a real array: which values land in which cell,
// sums over the other dimensions, totals, windows, and the requests refused.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <utility>
#include <numeric>
#include <vector>

#include "tools/har/slice.h"

using namespace korvast::har;
using namespace korvast::har::tool;

namespace {

// A 3*2*4 array whose value at (i, j, k) is 100i + 10j + k, file order.
std::vector<float> Cube() {
  std::vector<float> v;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) v.push_back(static_cast<float>(100 * i + 10 * j + k));
  return v;
}

const std::vector<std::size_t> kShape{3, 2, 4};
const std::vector<Dim> kDims{{"REG", {"AUS", "USA", "EU"}}, {"COM", {"food", "mnfcs"}}, {"SRC", {}}};

TEST(Slice, CellsFollowTheChosenDimensionsAndSumTheRest) {
  const std::vector<float> v = Cube();
  // Rows SRC, columns REG, COM fixed to "mnfcs": value 100i + 10 + k.
  SliceLayout layout = DefaultLayout(3);
  layout.rows = ResolveDim(kDims, "3");
  layout.cols = ResolveDim(kDims, "REG");
  layout.pick[1] = static_cast<std::ptrdiff_t>(ResolveElement(kDims, kShape, 1, "mnfcs"));
  const Slice s(v, kShape, layout);
  ASSERT_EQ(s.rows(), 4u);
  ASSERT_EQ(s.cols(), 3u);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(s.at(r, c), 100.0 * c + 10 + r) << r << "," << c;

  // Default view: rows REG, columns COM, SRC summed: 4(100i + 10j) + 6.
  const Slice d(v, kShape, DefaultLayout(3));
  EXPECT_EQ(d.at(2, 1), 4 * 210.0 + 6);
  EXPECT_EQ(d.row_total(1), d.at(1, 0) + d.at(1, 1));
  EXPECT_EQ(d.col_total(0), d.at(0, 0) + d.at(1, 0) + d.at(2, 0));
  EXPECT_EQ(d.total(), std::accumulate(v.begin(), v.end(), 0.0));
}

TEST(Slice, WindowsAreClippedToTheView) {
  const std::vector<float> v = Cube();
  const Slice d(v, kShape, DefaultLayout(3));
  const std::vector<double> w = d.window(1, 10, 1, 10);  // rows 1..2, column 1
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], d.at(1, 1));
  EXPECT_EQ(w[1], d.at(2, 1));
  EXPECT_TRUE(d.window(5, 3, 0, 2).empty());
}

TEST(Slice, LowRanksGiveOneColumnOrOneCell) {
  const std::vector<float> one{7.5f};
  const Slice scalar(one, {}, DefaultLayout(0));
  EXPECT_EQ(scalar.rows() * scalar.cols(), 1u);
  EXPECT_EQ(scalar.at(0, 0), 7.5);
  const std::vector<float> vec{1, 2, 3};
  const Slice column(vec, {3}, DefaultLayout(1));
  EXPECT_EQ(column.rows(), 3u);
  EXPECT_EQ(column.cols(), 1u);
  EXPECT_EQ(column.at(2, 0), 3.0);
}

TEST(Slice, RefusesWhatDoesNotFit) {
  const std::vector<float> v = Cube();
  struct Case {
    const char* what;
    SliceError::Kind kind;
    std::function<void()> call;
  };
  const std::vector<Case> cases{
      {"unknown set", SliceError::Kind::kNotFound, [] { ResolveDim(kDims, "XYZ"); }},
      {"dimension 0", SliceError::Kind::kBadRequest, [] { ResolveDim(kDims, "0"); }},
      {"dimension 4", SliceError::Kind::kBadRequest, [] { ResolveDim(kDims, "4"); }},
      {"unknown element", SliceError::Kind::kNotFound, [] { ResolveElement(kDims, kShape, 0, "CHN"); }},
      {"position 4 of 3", SliceError::Kind::kNotFound, [] { ResolveElement(kDims, kShape, 0, "4"); }},
      {"same rows and cols", SliceError::Kind::kBadRequest,
       [&] {
         SliceLayout s = DefaultLayout(3);
         s.cols = 0;
         Slice(v, kShape, s);
       }},
      {"picked element out of range", SliceError::Kind::kNotFound,
       [&] {
         SliceLayout s = DefaultLayout(3);
         s.pick[2] = 4;
         Slice(v, kShape, s);
       }},
      {"values short of the shape", SliceError::Kind::kBadRequest,
       [&] { Slice(std::span<const float>(v).first(23), kShape, DefaultLayout(3)); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const SliceError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
    }
  }
  // A set that names two dimensions must be given by number.
  const std::vector<Dim> twice{{"REG", {}}, {"REG", {}}};
  EXPECT_THROW(ResolveDim(twice, "REG"), SliceError);
  EXPECT_EQ(ResolveDim(twice, "2"), 1);
}

}  // namespace

// The whole-view window and the one-pass totals give exactly what at(),
// row_total() and col_total() give, whichever dimension runs down the rows
// (the window loops follow the smaller stride) and with sums in between.
TEST(Slice, WindowsAndTotalsAgreeWithSingleCells) {
  std::vector<float> v(kShape[0] * kShape[1] * kShape[2]);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.1f * static_cast<float>(i * 7 % 13) + 1e-3f * static_cast<float>(i);
  const struct {
    int rows, cols;
    std::ptrdiff_t pick0, pick1, pick2;
  } cases[] = {
      {0, 1, 0, 0, kSumOver},        // rows faster than columns, one sum
      {2, 0, 0, kSumOver, 0},        // rows slower than columns
      {1, kNoDim, kSumOver, 0, kSumOver},  // one column, two sums
      {2, 1, 1, 0, 0},               // first dimension fixed
  };
  for (const auto& k : cases) {
    SliceLayout layout;
    layout.rows = k.rows;
    layout.cols = k.cols;
    layout.pick = {k.pick0, k.pick1, k.pick2};
    const Slice s(v, kShape, layout);
    const std::vector<double> w = s.window(0, s.rows(), 0, s.cols());
    ASSERT_EQ(w.size(), s.rows() * s.cols());
    std::vector<double> rt, ct;
    s.totals(rt, ct);
    ASSERT_EQ(rt.size(), s.rows());
    ASSERT_EQ(ct.size(), s.cols());
    for (std::size_t r = 0; r < s.rows(); ++r) {
      EXPECT_EQ(rt[r], s.row_total(r)) << k.rows << k.cols << " row " << r;
      for (std::size_t c = 0; c < s.cols(); ++c) EXPECT_EQ(w[r * s.cols() + c], s.at(r, c)) << r << "," << c;
    }
    for (std::size_t c = 0; c < s.cols(); ++c) EXPECT_EQ(ct[c], s.col_total(c)) << k.rows << k.cols << " col " << c;
  }
}

// Windows of a view without sums are copied straight, as float or double:
// across the 64-row blocks, from both stride orders, clipped at the edges;
// a float window of sums and a wrong-sized buffer are refused.
TEST(Slice, StraightWindowsAsFloatAndDouble) {
  const std::vector<std::size_t> shape{150, 3, 70};
  std::vector<float> v(150 * 3 * 70);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.37f - 500.0f;
  for (const auto& [rows, cols] : {std::pair{0, 2}, std::pair{2, 0}}) {
    SliceLayout layout = DefaultLayout(3);
    layout.rows = rows;
    layout.cols = cols;
    layout.pick[1] = 2;
    const Slice s(v, shape, layout);
    ASSERT_FALSE(s.sums());
    for (const auto& [r0, nr, c0, nc] : {std::array<std::size_t, 4>{0, 1000, 0, 1000}, {5, 130, 3, 60},
                                         {s.rows() - 2, 9, s.cols() - 1, 9}}) {
      SCOPED_TRACE(testing::Message() << rows << cols << " window " << r0 << "+" << nr << ", " << c0 << "+" << nc);
      const std::size_t n = std::min(nr, s.rows() - r0) * std::min(nc, s.cols() - c0);
      std::vector<float> f(n);
      s.window(r0, nr, c0, nc, std::span<float>(f));
      const std::vector<double> d = s.window(r0, nr, c0, nc);
      ASSERT_EQ(d.size(), n);
      const std::size_t w = std::min(nc, s.cols() - c0);
      for (std::size_t i = 0; i < n; ++i) {
        const double want = s.at(r0 + i / w, c0 + i % w);
        ASSERT_EQ(f[i], want) << i;
        ASSERT_EQ(d[i], want) << i;
      }
    }
    std::vector<float> wrong(5);
    EXPECT_THROW(s.window(0, 2, 0, 2, std::span<float>(wrong)), std::invalid_argument);
  }
  const Slice sums(v, shape, DefaultLayout(3));
  std::vector<float> f(4);
  EXPECT_THROW(sums.window(0, 2, 0, 2, std::span<float>(f)), std::logic_error);
}
