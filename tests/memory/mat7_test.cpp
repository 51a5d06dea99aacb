// Seven-dimensional real arrays and real matrices.
#include "memory/mat7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "support/fixtures.h"

using namespace korvast::har;

namespace {

// Checks a seven-level real array, held as a tree of pointers over one run of floats, and a plain
// matrix of rows. Tests build a descriptor with AllocMat7, reach its values through Mat7Data,
// Mat7Leaf or the tree itself, and release it with FreeMat7. Sizes builds the shapes and IsEmpty
// defines what a cleared descriptor looks like. Error texts gather in the shared err_, where
// failing calls may append their names, so it is cleared or overwritten before a text is compared.
// BytesAllocated against the fixture's baseline shows whether blocks were given back.
class Mat7Test : public testutil::LibraryTest<testutil::Modules::Memory> {
 protected:
  // Bytes a freshly built array of these sizes holds.
  std::int64_t FreshBytes(const TInt7& s) {
    // The difference in BytesAllocated takes in the pointer levels as well as the values, so
    // callers need not know how the tree is laid out. The array is freed again, which leaves the
    // count ready for a comparison with baseline.
    TMat7 m{};
    const std::int64_t start = BytesAllocated;
    EXPECT_TRUE(AllocMat7(m, s, err_)) << err_;
    const std::int64_t bytes = BytesAllocated - start;
    FreeMat7(m, err_);
    return bytes;
  }

  std::string err_;
};

// Slot 0 of a TInt7 is unused and set to 0, so that s[1] to s[7] match the level numbers. The last
// argument is the fastest file dimension: a file array of 4 x 3 is written as 1, 1, 1, 1, 1, 3, 4.
TInt7 Sizes(std::int32_t s1, std::int32_t s2, std::int32_t s3, std::int32_t s4, std::int32_t s5, std::int32_t s6,
            std::int32_t s7) {
  return TInt7{0, s1, s2, s3, s4, s5, s6, s7};
}

// The counters are compared too, so a descriptor that lost its tree but kept an old NBadReals does
// not pass as empty.
bool IsEmpty(const TMat7& m) {
  return m.Root == nullptr && m.Dims == TInt7{} && m.NBadReals == 0 && m.NNZ == 0 && m.NTotal == 0;
}

// Element (k1..k7) reached through the tree of pointers alone.
float& At(const TMat7& m, int k1, int k2, int k3, int k4, int k5, int k6, int k7) {
  // Five steps go from one pointer array to the next, the sixth index picks a leaf and k7 a value
  // in it. Indexes count from 1, hence the - 1 at each level. Nothing is checked here: an index
  // outside the sizes, or a nil slot on the way, is undefined behaviour.
  void** p = static_cast<void**>(m.Root);
  const int k[6] = {k1, k2, k3, k4, k5, k6};
  for (int i = 0; i < 5; ++i) p = static_cast<void**>(p[k[i] - 1]);
  return static_cast<float*>(p[k[5] - 1])[k7 - 1];
}

TEST_F(Mat7Test, ChainOfSinglePointersDownToLeaves) {
  // A file array of 4 x 3.
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 1, 1, 1, 3, 4), err_)) << err_;
  EXPECT_EQ(m.Dims, Sizes(1, 1, 1, 1, 1, 3, 4));
  void** level = static_cast<void**>(m.Root);
  // Levels 1 to 5 have one slot each, so following slot 0 five times ends at the level 6 array,
  // whose three slots point to the leaves.
  for (int n = 1; n <= 5; ++n) {
    ASSERT_NE(level, nullptr);
    level = static_cast<void**>(level[0]);
  }
  for (int k6 = 0; k6 < 3; ++k6) {
    const float* leaf = static_cast<const float*>(level[k6]);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf, Mat7Leaf(m, 1, 1, 1, 1, 1, k6 + 1));
    for (int k7 = 0; k7 < 4; ++k7) EXPECT_EQ(leaf[k7], 0.0f);
  }
  EXPECT_TRUE(FreeMat7(m, err_));
  EXPECT_TRUE(IsEmpty(m));
}

// The whole array is one run in file order: file dimension 1 (Dims[7])
// fastest, and the leaves follow each other in (k1..k6) order.
TEST_F(Mat7Test, DataRunMatchesTreeIndexing) {
  // The last shape has leaves of a single value, so that neighbouring leaves lie just one float
  // apart.
  for (const TInt7& s : {Sizes(1, 1, 1, 1, 2, 3, 4), Sizes(2, 1, 3, 1, 2, 2, 3), Sizes(2, 2, 2, 2, 2, 2, 1)}) {
    SCOPED_TRACE(DimsText(s, 7));
    TMat7 m{};
    ASSERT_TRUE(AllocMat7(m, s, err_)) << err_;
    float* data = Mat7Data(m);
    ASSERT_NE(data, nullptr);
    float next = 1.0f;
    std::int64_t pos = 0;
    for (int k1 = 1; k1 <= s[1]; ++k1)
      for (int k2 = 1; k2 <= s[2]; ++k2)
        for (int k3 = 1; k3 <= s[3]; ++k3)
          for (int k4 = 1; k4 <= s[4]; ++k4)
            for (int k5 = 1; k5 <= s[5]; ++k5)
              for (int k6 = 1; k6 <= s[6]; ++k6) {
                // pos moves on by s[7] per leaf, so here it is the offset of the leaf's first
                // value. With sizes 2, 3, 4 in the last three levels, leaf (2, 1) follows three
                // leaves of four and starts at 12.
                EXPECT_EQ(Mat7Leaf(m, k1, k2, k3, k4, k5, k6), data + pos);
                for (int k7 = 1; k7 <= s[7]; ++k7, ++pos) At(m, k1, k2, k3, k4, k5, k6, k7) = next++;
              }
    ASSERT_EQ(pos, Mat7ElmCount(s));
    // Values were stored through the pointers and are read back through the flat run, so a leaf
    // linked to the wrong place shows up as a number out of sequence.
    for (std::int64_t i = 0; i < pos; ++i) ASSERT_EQ(data[i], static_cast<float>(i + 1)) << i;
    FreeMat7(m, err_);
  }
}

// For a reader that writes every value: only values of a mapping of their
// own may come with old bytes (a block released a moment ago), and it says
// so; smaller ones, and the pointer levels, are zeros as AllocMat7 gives them.
TEST_F(Mat7Test, UnzeroedValuesOnlyFromABlockOfTheirOwn) {
  // The limit is shared by the whole process, so it is put back at the end. 64 MiB leaves ample
  // room to keep the 6 MiB block released below.
  const std::int64_t savedLimit = KeptMemoryLimit();
  SetKeptMemoryLimit(std::int64_t{64} << 20);
  const TInt7 large = Sizes(1, 1, 1, 1, 3, 1024, 512);  // 6 MiB of values
  // The byte count is that of the large shape in both rounds. The small shape therefore also runs
  // with a big dirty block on offer, and must not take it.
  const std::int64_t bytes = 4 * Mat7ElmCount(large);
  for (const TInt7& s : {Sizes(1, 1, 1, 1, 2, 3, 4), large}) {
    SCOPED_TRACE(DimsText(s, 7));
    void* old = nullptr;
    ASSERT_TRUE(SafeGetMem(old, bytes, err_));
    // A pattern other than zero makes old bytes tell apart from cleared ones.
    std::memset(old, 0x7F, static_cast<std::size_t>(bytes));
    const void* oldAt = old;
    SafeFreeMem(old, bytes, err_);
    TMat7 m{};
    bool zeroed = true;
    ASSERT_TRUE(AllocMat7Unzeroed(m, s, zeroed, err_)) << err_;
    const float* data = Mat7Data(m);
    // The same threshold decides both expectations: values of at least LargeBlockBytes reuse the
    // released block and report zeroed as false, smaller ones lie elsewhere and report true.
    const bool own = 4 * Mat7ElmCount(s) >= LargeBlockBytes;
    EXPECT_EQ(zeroed, !own);
    EXPECT_EQ(data == oldAt, own);
    if (zeroed) {
      EXPECT_TRUE(std::all_of(data, data + Mat7ElmCount(s), [](float v) { return v == 0.0f; }));
    }
    // Even with unzeroed values the pointers must be right. For sizes 2, 3, 4 the last leaf is
    // number 6 and starts at (6 - 1) * 4 = 20.
    EXPECT_EQ(Mat7Leaf(m, 1, 1, 1, 1, s[5], s[6]), data + (s[5] * s[6] - 1) * s[7]);
    FreeMat7(m, err_);
    // Drops whatever is still kept, so the next shape can only meet the block its own round
    // releases.
    ReleaseKeptMemory();
  }
  SetKeptMemoryLimit(savedLimit);
}

TEST_F(Mat7Test, LeafOutsideTheSizesIsNil) {
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 1, 1, 2, 3, 4), err_));
  EXPECT_NE(Mat7Leaf(m, 1, 1, 1, 1, 2, 3), nullptr);
  // With sizes 2 and 3 at levels 5 and 6, these calls go one past the end of level 5, of level 6,
  // below 1 and past level 1.
  EXPECT_EQ(Mat7Leaf(m, 1, 1, 1, 1, 3, 1), nullptr);
  EXPECT_EQ(Mat7Leaf(m, 1, 1, 1, 1, 1, 4), nullptr);
  EXPECT_EQ(Mat7Leaf(m, 0, 1, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(Mat7Leaf(m, 2, 1, 1, 1, 1, 1), nullptr);
  FreeMat7(m, err_);
  EXPECT_EQ(Mat7Leaf(m, 1, 1, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(Mat7Data(m), nullptr);
}

TEST_F(Mat7Test, ElementCountSaturates) {
  struct Case {
    TInt7 s;
    std::int64_t count;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // A size of 0 gives 0 wherever it stands, although the other six multiply to 2^96, so saturation
  // must not win over it. A negative size is not refused here: 3 * -5 stays -15.
  const Case cases[] = {
      {Sizes(1, 1, 1, 1, 2, 3, 4), 24},
      {Sizes(1024, 1024, 1024, 1024, 1024, 1024, 1024), max},  // 2^70 wraps to 0 naively
      {Sizes(MaxPtr, MaxPtr, MaxPtr, MaxPtr, MaxPtr, MaxPtr, MaxPtr), max},
      {Sizes(65536, 65536, 65536, 65536, 65536, 65536, 0), 0},
      {Sizes(0, 65536, 65536, 65536, 65536, 65536, 65536), 0},
      {Sizes(1, 1, 1, 1, 1, 3, -5), -15},
  };
  for (const Case& c : cases) EXPECT_EQ(Mat7ElmCount(c.s), c.count) << DimsText(c.s, 7);
}

TEST_F(Mat7Test, DimsText) {
  const TInt7 s = Sizes(9, 8, 7, 6, 2, 4, 3);
  // The second argument says how many dimensions to print, starting from s[7] and going down; with
  // none the text is "1".
  EXPECT_EQ(DimsText(s, 0), "1");
  EXPECT_EQ(DimsText(s, 2), "3*4");
  EXPECT_EQ(DimsText(s, 3), "3*4*2");
  EXPECT_EQ(DimsText(s, 7), "3*4*2*6*7*8*9");
}

// Refusals happen before anything is allocated and leave the descriptor
// cleared, even when it held an array before.
TEST_F(Mat7Test, AllocRefusals) {
  struct Case {
    TInt7 s;
    const char* text;
  };
  // 16384*16384 is 268435456, one element over the limit. 16384*16385 has no elements but needs
  // 268451840 leaf pointers, so pointer levels are held to the same limit. Where a size is too
  // large and another negative, the text for the large one wins.
  const Case cases[] = {
      {Sizes(1, 1, 1, 1, 1, 1, 67108863), "Dimension too large(67108863), max is 67108862 [AllocMat7]"},
      {Sizes(-1, 67108863, 1, 1, 1, 1, 1), "Dimension too large(67108863), max is 67108862 [AllocMat7]"},
      {Sizes(1, 1, 1, 1, 1, 16384, 16384),
       "Array size (16384*16384*1*1*1*1*1) too large: max is 268435455 elements [AllocMat7]"},
      {Sizes(1024, 1024, 1024, 1024, 1024, 1024, 1024),
       "Array size (1024*1024*1024*1024*1024*1024*1024) too large: max is 268435455 elements [AllocMat7]"},
      // No elements, but 2^32 level-2 pointers.
      {Sizes(65536, 65536, 0, 1, 1, 1, 1),
       "Array size (1*1*1*1*0*65536*65536) too large: max is 268435455 elements [AllocMat7]"},
      {Sizes(1, 1, 1, 1, 16384, 16385, 0),
       "Array size (0*16385*16384*1*1*1*1) too large: max is 268435455 elements [AllocMat7]"},
      {Sizes(1, 1, 1, 1, 1, 3, -5), "Size<0 [SafeGetMem] [AllocMat7]"},
      {Sizes(-1, 1, 1, 1, 1, 1, 1), "Size<0 [SafeGetMem] [AllocMat7]"},
      {Sizes(2, 3, -1, 4, 1, 1, 1), "Size<0 [SafeGetMem] [AllocMat7]"},
      // Below a level of size 0 nothing would be built; still refused, so a
      // built descriptor never carries a negative size.
      {Sizes(2, 0, -5, 1, 1, 1, 1), "Size<0 [SafeGetMem] [AllocMat7]"},
      {Sizes(0, 1, 1, 1, 1, 1, -1), "Size<0 [SafeGetMem] [AllocMat7]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DimsText(c.s, 7));
    TMat7 m{};
    // The descriptor holds a real array and a counter that is not zero, so clearing it on refusal
    // can be told from leaving it alone. The byte count then shows that the old array was
    // released, not merely forgotten.
    ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 1, 1, 1, 2, 2), err_));
    m.NBadReals = 3;
    err_.clear();
    EXPECT_FALSE(AllocMat7(m, c.s, err_));
    EXPECT_EQ(err_, c.text);
    EXPECT_TRUE(IsEmpty(m));
    EXPECT_EQ(BytesAllocated, baseline);
  }
}

TEST_F(Mat7Test, LargestShapesPass) {
  // Exactly 268435455 elements (15*1247*14351): 1 GiB of leaves, barely touched.
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 1, 1, 15, 1247, 14351), err_)) << err_;
  float* data = Mat7Data(m);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Mat7Leaf(m, 1, 1, 1, 1, 15, 1247), data + (std::int64_t{15} * 1247 - 1) * 14351);
  // Writing the very last value shows that the mapping reaches its full length, while touching
  // next to none of it.
  data[MaxMat7Elements - 1] = 2.0f;
  FreeMat7(m, err_);

  // The most pointer slots a level may have, with leaves of size 0: the
  // pointers stay nil and there is no data.
  ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 4, 1, 1, MaxPtr, 0), err_)) << err_;
  EXPECT_EQ(Mat7Data(m), nullptr);
  EXPECT_EQ(Mat7Leaf(m, 1, 1, 4, 1, 1, MaxPtr), nullptr);
  ASSERT_TRUE(CountNonZero(m, err_));
  EXPECT_EQ(m.NTotal, 0);
  EXPECT_EQ(m.NNZ, 0);
  FreeMat7(m, err_);
  EXPECT_TRUE(IsEmpty(m));
}

TEST_F(Mat7Test, SizeZeroLevels) {
  // Dims[1] = 0: nothing built, nothing to copy or count.
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, Sizes(0, 3, 4, 1, 1, 1, 1), err_));
  EXPECT_EQ(m.Root, nullptr);
  EXPECT_EQ(m.Dims, Sizes(0, 3, 4, 1, 1, 1, 1));
  EXPECT_EQ(BytesAllocated, baseline);

  TMat7 dest{};
  ASSERT_TRUE(AllocMat7(dest, Sizes(1, 1, 1, 1, 1, 2, 2), err_));
  err_.clear();
  // A nil Root counts as an error for copying and counting, unlike a tree whose lower levels are
  // empty, and the failed copy still clears what dest held.
  EXPECT_FALSE(copymat7(m, dest, err_));
  EXPECT_EQ(err_, "Unexpected nil Root [copymat7]");
  EXPECT_TRUE(IsEmpty(dest));
  err_.clear();
  EXPECT_FALSE(CountNonZero(m, err_));
  EXPECT_EQ(err_, "Unexpected Nil Pointer");
  FreeMat7(m, err_);

  // A size of 0 further down: the levels above exist, their slots stay nil.
  for (const TInt7& s : {Sizes(2, 3, 0, 4, 1, 1, 1), Sizes(2, 1, 1, 1, 1, 3, 0)}) {
    SCOPED_TRACE(DimsText(s, 7));
    ASSERT_TRUE(AllocMat7(m, s, err_));
    ASSERT_NE(m.Root, nullptr);
    EXPECT_EQ(Mat7Data(m), nullptr);
    EXPECT_EQ(Mat7Leaf(m, 2, 1, 1, 1, 1, 1), nullptr);
    ASSERT_TRUE(copymat7(m, dest, err_));
    EXPECT_EQ(dest.Dims, s);
    ASSERT_TRUE(CountNonZero(m, err_));
    EXPECT_EQ(m.NTotal, 0);
    FreeMat7(dest, err_);
    FreeMat7(m, err_);
  }
}

TEST_F(Mat7Test, ReallocationReleasesTheOldTree) {
  const TInt7 first = Sizes(2, 1, 3, 1, 2, 5, 7);
  const TInt7 second = Sizes(1, 1, 1, 1, 1, 4, 3);
  // Measured before m exists, so that the figure covers only the second shape.
  const std::int64_t secondBytes = FreshBytes(second);
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, first, err_));
  Mat7Data(m)[0] = 5.0f;
  ASSERT_TRUE(AllocMat7(m, second, err_));
  // An exact match means that every counted block of the first tree is gone, pointer levels
  // included.
  EXPECT_EQ(BytesAllocated, baseline + secondBytes);
  EXPECT_EQ(m.Dims, second);
  EXPECT_EQ(Mat7Data(m)[0], 0.0f);
  FreeMat7(m, err_);

  EXPECT_TRUE(FreeMat7(m, err_));  // empty stays empty
  EXPECT_TRUE(IsEmpty(m));
}

TEST_F(Mat7Test, CopyIsIndependent) {
  // Small and large (own mapping) leaf blocks.
  for (const TInt7& s : {Sizes(2, 1, 1, 3, 1, 2, 5), Sizes(1, 1, 1, 1, 1, 1025, 1024)}) {
    SCOPED_TRACE(DimsText(s, 7));
    TMat7 src{};
    ASSERT_TRUE(AllocMat7(src, s, err_));
    const std::int64_t n = Mat7ElmCount(s);
    for (std::int64_t i = 0; i < n; ++i) Mat7Data(src)[i] = static_cast<float>(i % 1000) - 500.0f;
    // These counts do not fit the values on purpose: the small shape has 60 values, none of them
    // zero. Finding 11 and 12 in the copy shows that the fields are carried over, not counted
    // anew.
    src.NBadReals = 4;
    src.NNZ = 11;
    src.NTotal = 12;

    TMat7 dest{};
    ASSERT_TRUE(AllocMat7(dest, Sizes(1, 1, 1, 1, 1, 3, 3), err_));  // replaced by the copy
    ASSERT_TRUE(copymat7(src, dest, err_)) << err_;
    EXPECT_NE(dest.Root, src.Root);
    EXPECT_EQ(dest.Dims, s);
    EXPECT_EQ(dest.NBadReals, 4);
    EXPECT_EQ(dest.NNZ, 11);
    EXPECT_EQ(dest.NTotal, 12);
    EXPECT_TRUE(std::equal(Mat7Data(src), Mat7Data(src) + n, Mat7Data(dest)));
    // Reads the last element through both trees, which checks the copy's pointers at the far end
    // as well as its values.
    EXPECT_EQ(At(dest, s[1], s[2], s[3], s[4], s[5], s[6], s[7]), At(src, s[1], s[2], s[3], s[4], s[5], s[6], s[7]));
    At(dest, 1, 1, 1, 1, 1, 1, 1) = 99.0f;
    EXPECT_EQ(Mat7Data(src)[0], -500.0f);

    // Copying an array onto itself keeps it.
    ASSERT_TRUE(copymat7(dest, dest, err_));
    EXPECT_EQ(Mat7Data(dest)[0], 99.0f);
    EXPECT_EQ(Mat7Data(dest)[n - 1], Mat7Data(src)[n - 1]);
    FreeMat7(dest, err_);
    FreeMat7(src, err_);
  }
}

TEST_F(Mat7Test, CopyFailureClearsTheDestination) {
  TMat7 src{};
  ASSERT_TRUE(AllocMat7(src, Sizes(1, 1, 1, 1, 1, 2, 2), err_));
  // The blocks still fit 2 x 2; only the recorded size is wrong. The copy fails in AllocMat7, so
  // the text carries both names, the inner one first.
  src.Dims[7] = 67108863;  // a descriptor damaged after it was built
  TMat7 dest{};
  ASSERT_TRUE(AllocMat7(dest, Sizes(1, 1, 1, 1, 1, 2, 2), err_));
  err_.clear();
  EXPECT_FALSE(copymat7(src, dest, err_));
  EXPECT_EQ(err_, "Dimension too large(67108863), max is 67108862 [AllocMat7] [copymat7]");
  EXPECT_TRUE(IsEmpty(dest));
  FreeMat7(src, err_);  // releases what was built, whatever Dims now says
  EXPECT_TRUE(IsEmpty(src));
}

TEST_F(Mat7Test, CountNonZero) {
  TMat7 m{};
  ASSERT_TRUE(AllocMat7(m, Sizes(1, 1, 1, 1, 2, 2, 3), err_));
  float* d = Mat7Data(m);
  // Neither zero counts, whatever its sign, and NaN does not either, although NaN != 0 is true in
  // C++. That leaves 1.5 and -2, so NNZ is 2 of 12.
  d[0] = 0.0f;
  d[1] = -0.0f;
  d[2] = std::numeric_limits<float>::quiet_NaN();
  d[5] = 1.5f;
  d[11] = -2.0f;
  ASSERT_TRUE(CountNonZero(m, err_));
  EXPECT_EQ(m.NNZ, 2);
  EXPECT_EQ(m.NTotal, 12);
  FreeMat7(m, err_);
}

TEST_F(Mat7Test, Mat2) {
  TMat2 m = nullptr;
  ASSERT_TRUE(AllocMat2(m, 3, 4, err_));
  // Rows and columns count from 0 here, unlike the indexes of the seven-level arrays.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(m[r][c], 0.0f);
      m[r][c] = static_cast<float>(r * 10 + c);
    }
  EXPECT_EQ(m[2][3], 23.0f);
  EXPECT_EQ(m[1][0], 10.0f);
  // Reallocating an existing matrix releases it first.
  ASSERT_TRUE(AllocMat2(m, 3, 4, err_));
  EXPECT_EQ(m[2][3], 0.0f);
  EXPECT_TRUE(FreeMat2(m, 3, 4, err_));
  EXPECT_EQ(m, nullptr);
  // Releasing a nil matrix succeeds, so a second call does no harm.
  EXPECT_TRUE(FreeMat2(m, 3, 4, err_));

  ASSERT_TRUE(AllocMat2(m, 0, 4, err_));
  EXPECT_EQ(m, nullptr);
  ASSERT_TRUE(AllocMat2(m, 2, 0, err_));  // rows without values
  FreeMat2(m, 2, 0, err_);

  struct Case {
    std::int32_t rows, cols;
    const char* text;
  };
  // The last case fails on the size of a row, after the row count was accepted.
  const Case cases[] = {
      {67108863, 1, "Too many rows(67108863), max is 67108862 [AllocMat2]"},
      {1, 67108863, "Too many cols(67108863), max is 67108862 [AllocMat2]"},
      {-1, 1, "Size<0 [SafeGetMem] [AllocMat2]"},
      {2, -1, "Size<0 [SafeGetMem] [AllocMat2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    m = nullptr;
    err_.clear();
    EXPECT_FALSE(AllocMat2(m, c.rows, c.cols, err_));
    EXPECT_EQ(err_, c.text);
    FreeMat2(m, c.rows, c.cols, err_);  // the caller releases what was obtained
    EXPECT_EQ(m, nullptr);
  }
}

}  // namespace
