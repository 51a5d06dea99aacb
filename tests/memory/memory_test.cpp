// Checked allocation, error texts, string vectors and integer arrays.
#include "memory/memory.h"
#include "memory/pages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

// Every test must leave the byte count where it found it.
class MemoryTest : public testutil::LibraryTest<testutil::Modules::Memory> {
 protected:
  std::string err_;
};

bool AllZero(const void* p, std::int64_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::int64_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A text long enough to live on the heap, so that a slot left undestroyed
// shows up as a leak.
std::string Long(char c) { return std::string(100, c); }

TEST_F(MemoryTest, ErrorTextHelpers) {
  err_ = "Out of Memory";
  EXPECT_FALSE(Fail(err_, "AllocPStrVec"));
  EXPECT_FALSE(Fail(err_, "DupePStrVec"));
  EXPECT_EQ(err_, "Out of Memory [AllocPStrVec] [DupePStrVec]");
  EXPECT_FALSE(FailWith(err_, "Size<0", "SafeGetMem"));
  EXPECT_EQ(err_, "Size<0 [SafeGetMem]");

  int x = 0;
  err_ = "keep";
  EXPECT_FALSE(NilError(&x, err_));
  EXPECT_FALSE(NotNilError(nullptr, err_));
  EXPECT_EQ(err_, "keep");
  EXPECT_TRUE(NilError(nullptr, err_));
  EXPECT_EQ(err_, "Unexpected Nil Pointer");
  EXPECT_TRUE(NotNilError(&x, err_));
  EXPECT_EQ(err_, "Expected Nil Pointer");

  err_ = "keep";
  EXPECT_FALSE(NElmExceeds(MaxPtr, MaxPtr, "MaxPtr", err_));
  EXPECT_EQ(err_, "keep");
  EXPECT_TRUE(NElmExceeds(std::int64_t{MaxPtr} + 1, MaxPtr, "MaxPtr", err_));
  EXPECT_EQ(err_, "NElm(67108863)>MaxPtr(67108862)");
}

TEST_F(MemoryTest, ModuleStopEmptiesScratchText) {
  ScratchErrMsg = "left over";
  MemoryModuleStop();
  EXPECT_EQ(ScratchErrMsg, "");
  MemoryModuleStart();
}

TEST_F(MemoryTest, SafeGetMemRefusals) {
  // Size 0: success, nothing obtained or counted.
  void* p = nullptr;
  err_ = "keep";
  EXPECT_TRUE(SafeGetMem(p, 0, err_));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(err_, "keep");

  EXPECT_FALSE(SafeGetMem(p, -1, err_));
  EXPECT_EQ(err_, "Size<0 [SafeGetMem]");
  EXPECT_EQ(p, nullptr);

  // A non-nil target is refused and cleared; its block is not released.
  void* held = nullptr;
  ASSERT_TRUE(SafeGetMem(held, 16, err_));
  void* q = held;
  EXPECT_FALSE(SafeGetMem(q, 16, err_));
  EXPECT_EQ(err_, "pointer should be nil [SafeGetMem]");
  EXPECT_EQ(q, nullptr);
  SafeFreeMem(held, 16, err_);
}

TEST_F(MemoryTest, BlocksAreZeroFilledWritableAndCounted) {
  // Small blocks come from the heap, large ones from their own mapping.
  const std::int64_t sizes[] = {1, 7, 4096, LargeBlockBytes - 1, LargeBlockBytes, LargeBlockBytes + 1,
                                3 * LargeBlockBytes + 17};
  for (std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; ++round) {  // a reused block must be zero again
      void* p = nullptr;
      ASSERT_TRUE(SafeGetMem(p, size, err_));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0U);
      EXPECT_EQ(SafeBlockSize(p), size);
      EXPECT_EQ(BytesAllocated, baseline + size);
      EXPECT_TRUE(AllZero(p, size));
      std::memset(p, 0xA5, static_cast<size_t>(size));
      EXPECT_TRUE(SafeFreeMem(p, size, err_));
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(BytesAllocated, baseline);
    }
  }
}

// Large blocks released are kept for the next request of about their size:
// SafeGetMem hands one out cleared, SafeGetMemUnzeroed as it was left (and
// says so); a request much smaller or larger takes fresh pages; the limit
// bounds what is kept, 0 keeps nothing, and ReleaseKeptMemory gives all back.
TEST_F(MemoryTest, ReleasedLargeBlocksAreKeptWithinTheLimit) {
  const std::int64_t savedLimit = KeptMemoryLimit();
  ReleaseKeptMemory();
  SetKeptMemoryLimit(std::int64_t{64} << 20);
  const std::int64_t size = 3 * LargeBlockBytes + 4096;
  auto dirty = [&](std::int64_t n) {
    void* p = nullptr;
    EXPECT_TRUE(SafeGetMem(p, n, err_));
    std::memset(p, 0x5A, static_cast<size_t>(n));
    void* at = p;
    SafeFreeMem(p, n, err_);
    return at;
  };
  void* at = dirty(size);
  const std::int64_t kept = KeptMemoryBytes();
  EXPECT_GE(kept, size);

  void* p = nullptr;
  bool zeroed = true;
  ASSERT_TRUE(SafeGetMemUnzeroed(p, size - 100, zeroed, err_));  // fits the kept one
  EXPECT_EQ(p, at);
  EXPECT_FALSE(zeroed);
  EXPECT_EQ(static_cast<const unsigned char*>(p)[size - 101], 0x5A);
  EXPECT_EQ(KeptMemoryBytes(), 0);
  EXPECT_EQ(BytesAllocated, baseline + size - 100);
  SafeFreeMem(p, size - 100, err_);

  ASSERT_TRUE(SafeGetMem(p, size, err_));
  EXPECT_EQ(p, at);
  EXPECT_TRUE(AllZero(p, size));
  SafeFreeMem(p, size, err_);

  // Much smaller or larger than what is kept: fresh zeroed pages.
  for (const std::int64_t other : {LargeBlockBytes, 2 * size}) {
    SCOPED_TRACE(other);
    const std::int64_t before = KeptMemoryBytes();
    ASSERT_TRUE(SafeGetMemUnzeroed(p, other, zeroed, err_));
    EXPECT_TRUE(zeroed);
    EXPECT_NE(p, at);
    EXPECT_TRUE(AllZero(p, other));
    EXPECT_EQ(KeptMemoryBytes(), before);
    SafeFreeMem(p, other, err_);
  }

  // Within the limit: of eight blocks of 12 MiB released, at most five fit
  // 64 MiB, and no more than four are kept.
  std::vector<void*> blocks(8, nullptr);
  for (void*& b : blocks) ASSERT_TRUE(SafeGetMem(b, std::int64_t{12} << 20, err_));
  for (void*& b : blocks) SafeFreeMem(b, std::int64_t{12} << 20, err_);
  EXPECT_GT(KeptMemoryBytes(), std::int64_t{36} << 20);
  EXPECT_LE(KeptMemoryBytes(), std::int64_t{4} * ((std::int64_t{12} << 20) + 4096));
  SetKeptMemoryLimit(std::int64_t{20} << 20);
  EXPECT_LE(KeptMemoryBytes(), std::int64_t{20} << 20);
  EXPECT_GT(KeptMemoryBytes(), 0);
  ReleaseKeptMemory();
  EXPECT_EQ(KeptMemoryBytes(), 0);
  // Each block kept makes room for itself: the second of two 12 MiB blocks
  // under a 20 MiB limit gives back the first.
  for (void*& b : blocks) b = nullptr;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(SafeGetMem(blocks[static_cast<std::size_t>(i)], std::int64_t{12} << 20, err_));
  for (int i = 0; i < 2; ++i) {
    SafeFreeMem(blocks[static_cast<std::size_t>(i)], std::int64_t{12} << 20, err_);
    EXPECT_LE(KeptMemoryBytes(), std::int64_t{20} << 20) << "after block " << i + 1;
    EXPECT_GE(KeptMemoryBytes(), std::int64_t{12} << 20) << "after block " << i + 1;
  }
  ReleaseKeptMemory();

  SetKeptMemoryLimit(0);
  dirty(size);
  EXPECT_EQ(KeptMemoryBytes(), 0);
  ASSERT_TRUE(SafeGetMemUnzeroed(p, size, zeroed, err_));
  EXPECT_TRUE(zeroed);
  SafeFreeMem(p, size, err_);
  SetKeptMemoryLimit(savedLimit);
}

TEST_F(MemoryTest, KeptLimitFromTheEnvironment) {
  constexpr std::int64_t MiB = std::int64_t{1} << 20;
  const struct {
    const char* Text;
    std::int64_t Bytes;
  } cases[] = {{nullptr, 512 * MiB}, {"", 512 * MiB}, {"0", 0},           {"64", 64 * MiB},
               {"007", 7 * MiB},     {"-1", 512 * MiB}, {"12x", 512 * MiB}, {" 5", 512 * MiB},
               {"99999999999999999999999", std::numeric_limits<std::int64_t>::max() / (4 * MiB) * MiB}};
  for (const auto& c : cases) EXPECT_EQ(KeptLimitFromText(c.Text), c.Bytes) << (c.Text ? c.Text : "unset");
}

// Pooled blocks, thousands of them (several shared blocks of pages, the
// first ones from the heap) and sizes on both sides of the pool's limit:
// each zero-filled, aligned, counted and apart from every other; releasing
// every other one leaves the rest intact, and blocks taken again after a
// release are zero again.
TEST_F(MemoryTest, PooledBlocksAreApartZeroFilledAndCounted) {
  const std::int64_t sizes[] = {1, 24, 808, 840, 4095, 4096, 4097, 20000};
  std::vector<void*> blocks(6000, nullptr);
  std::vector<std::int64_t> size(blocks.size());
  std::int64_t held = 0;
  auto take = [&](std::size_t i) {
    size[i] = sizes[i % std::size(sizes)];
    ASSERT_TRUE(SafeGetMemPooled(blocks[i], size[i], err_));
    ASSERT_NE(blocks[i], nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 16, 0U);
    EXPECT_EQ(SafeBlockSize(blocks[i]), size[i]);
    EXPECT_TRUE(AllZero(blocks[i], size[i])) << i;
    std::memset(blocks[i], static_cast<int>(i % 251) + 1, static_cast<size_t>(size[i]));
    held += size[i];
  };
  auto intact = [&](std::size_t i) {
    const auto* b = static_cast<const unsigned char*>(blocks[i]);
    for (std::int64_t k = 0; k < size[i]; ++k)
      if (b[k] != i % 251 + 1) return false;
    return true;
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) take(i);
  EXPECT_EQ(BytesAllocated, baseline + held);
  for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_TRUE(intact(i)) << i;
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    held -= size[i];
    SafeFreeMem(blocks[i], size[i], err_);
    EXPECT_EQ(blocks[i], nullptr);
  }
  EXPECT_EQ(BytesAllocated, baseline + held);
  for (std::size_t i = 1; i < blocks.size(); i += 2) ASSERT_TRUE(intact(i)) << i;
  for (std::size_t i = 0; i < blocks.size(); i += 2) take(i);
  for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_TRUE(intact(i)) << i;
  for (std::size_t i = 0; i < blocks.size(); ++i) SafeFreeMem(blocks[i], size[i], err_);
  EXPECT_EQ(BytesAllocated, baseline);
  // The last block carved from starts over once empty: its records are zero again.
  for (std::size_t i = 0; i < blocks.size(); ++i) take(i);
  for (std::size_t i = 0; i < blocks.size(); ++i) SafeFreeMem(blocks[i], size[i], err_);
  EXPECT_EQ(BytesAllocated, baseline);

  // The refusals are those of SafeGetMem.
  void* p = nullptr;
  EXPECT_TRUE(SafeGetMemPooled(p, 0, err_));
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(SafeGetMemPooled(p, -1, err_));
  EXPECT_EQ(err_, "Size<0 [SafeGetMem]");
  void* q = &err_;
  EXPECT_FALSE(SafeGetMemPooled(q, 8, err_));
  EXPECT_EQ(err_, "pointer should be nil [SafeGetMem]");
  EXPECT_EQ(BytesAllocated, baseline);
}

// The size of this process's address space in bytes, or -1.
std::int64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// Requests that memory cannot meet fail with the text, leave the pointer nil
// and the count of bytes as it was. The 2 GiB and 64 TiB requests run in a
// child whose address space may grow by no more than 1 GiB, so that they fail
// on any machine (the blocks are mapped, and the limit covers mappings).
TEST_F(MemoryTest, HugeRequestsFailCleanly) {
  void* p = nullptr;
  EXPECT_FALSE(SafeGetMem(p, std::numeric_limits<std::int64_t>::max(), err_));
  EXPECT_EQ(err_, "Out of Memory [SafeGetMem]");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);

  for (std::int64_t size : {std::int64_t{2} << 30, std::int64_t{1} << 46}) {
    SCOPED_TRACE(size);
    std::string text;
    ASSERT_TRUE(testutil::InChild(
        [size] {
          const std::int64_t now = AddressSpaceBytes();
          if (now < 0) return std::string("no VmSize in /proc/self/status");
          const rlimit lim{static_cast<rlim_t>(now + (std::int64_t{1} << 30)),
                           static_cast<rlim_t>(now + (std::int64_t{1} << 30))};
          if (::setrlimit(RLIMIT_AS, &lim) != 0) return std::string("setrlimit failed");
          const std::int64_t before = BytesAllocated;
          void* q = nullptr;
          std::string e;
          const bool ok = SafeGetMem(q, size, e);
          std::string t = (ok ? std::string("allocated") : e) + "\n" + (q == nullptr ? "nil" : "a block") + "\n" +
                          std::to_string(BytesAllocated - before);
          if (ok) SafeFreeMem(q, size, e);
          return t;
        },
        text));
    EXPECT_EQ(text, "Out of Memory [SafeGetMem]\nnil\n0");
  }
  EXPECT_EQ(BytesAllocated, baseline);
}

TEST_F(MemoryTest, SafeFreeMem) {
  void* p = nullptr;
  EXPECT_TRUE(SafeFreeMem(p, 100, err_));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);

  // A size of 0 still releases the block (the leak checker would see it
  // otherwise) but corrects nothing.
  ASSERT_TRUE(SafeGetMem(p, 40, err_));
  EXPECT_TRUE(SafeFreeMem(p, 0, err_));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(BytesAllocated, baseline + 40);
  BytesAllocated = baseline;

  // A wrong size never decides what is unmapped.
  ASSERT_TRUE(SafeGetMem(p, LargeBlockBytes, err_));
  EXPECT_TRUE(SafeFreeMem(p, 64 * LargeBlockBytes, err_));
  EXPECT_EQ(BytesAllocated, baseline - 63 * LargeBlockBytes);
  BytesAllocated = baseline;
  void* q = nullptr;  // the space after it is still usable
  ASSERT_TRUE(SafeGetMem(q, 2 * LargeBlockBytes, err_));
  std::memset(q, 1, static_cast<size_t>(2 * LargeBlockBytes));
  SafeFreeMem(q, 2 * LargeBlockBytes, err_);
}

TEST_F(MemoryTest, StringVectorSlotsAndAccounting) {
  TPStrVec v = nullptr;
  ASSERT_TRUE(AllocPStrVec(v, 3, err_));
  ASSERT_NE(v, nullptr);
  EXPECT_GT(BytesAllocated, baseline);
  EXPECT_EQ(PStrVecHigh(v), 3);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(v[i], "");
  v[0] = Long('a');
  v[3] = Long('c');
  EXPECT_EQ(PStrVecAt(v, 3), Long('c'));
  EXPECT_EQ(PStrVecAt(v, 4), "");
  EXPECT_EQ(PStrVecAt(v, -1), "");
  EXPECT_EQ(PStrVecAt(nullptr, 0), "");
  EXPECT_EQ(PStrVecHigh(nullptr), -1);
  EXPECT_TRUE(FreePStrVec(v, 3, err_));
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);

  EXPECT_TRUE(FreePStrVec(v, 3, err_));  // nil: nothing happens
  EXPECT_EQ(v, nullptr);
}

TEST_F(MemoryTest, StringVectorSizeEdges) {
  TPStrVec v = nullptr;
  err_ = "keep";
  EXPECT_TRUE(AllocPStrVec(v, -1, err_));
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(err_, "keep");

  EXPECT_FALSE(AllocPStrVec(v, -2, err_));
  EXPECT_EQ(err_, "Size<0 [SafeGetMem] [AllocPStrVec]");
  EXPECT_EQ(v, nullptr);

  EXPECT_FALSE(AllocPStrVec(v, MaxPtr + 1, err_));
  EXPECT_EQ(err_, "NElm(67108863)>MaxPtr(67108862)");
  EXPECT_EQ(v, nullptr);

  TPStrVec held = nullptr;
  ASSERT_TRUE(AllocPStrVec(held, 1, err_));
  v = held;
  EXPECT_FALSE(AllocPStrVec(v, 1, err_));
  EXPECT_EQ(err_, "pointer should be nil [SafeGetMem] [AllocPStrVec]");
  EXPECT_EQ(v, nullptr);
  FreePStrVec(held, 1, err_);
}

// Files can make the N a caller passes disagree with the vector: releasing
// must destroy exactly the slots that exist, with the caller's N deciding
// only the count.
TEST_F(MemoryTest, StringVectorFreedWithAnotherN) {
  const std::int64_t slot = sizeof(std::string);
  for (std::int32_t freeN : {-5, -1, 0, 2, 5, 10, MaxPtr}) {
    SCOPED_TRACE(freeN);
    TPStrVec v = nullptr;
    ASSERT_TRUE(AllocPStrVec(v, 5, err_));
    for (int i = 0; i <= 5; ++i) v[i] = Long(static_cast<char>('a' + i));
    const std::int64_t held = BytesAllocated;
    EXPECT_TRUE(FreePStrVec(v, freeN, err_));
    EXPECT_EQ(v, nullptr);
    if (freeN >= 0) {
      EXPECT_EQ(held - BytesAllocated, (held - baseline) - (5 - std::int64_t{freeN}) * slot);
    }
    BytesAllocated = baseline;
  }
}

TEST_F(MemoryTest, DupeStringVector) {
  TPStrVec src = nullptr;
  ASSERT_TRUE(AllocPStrVec(src, 3, err_));
  src[0] = "zero";
  src[1] = "a";
  src[2] = Long('b');
  src[3] = "ccc";

  struct Case {
    std::int32_t n;
    std::int32_t maxLen;
  };
  // N above the source's slots: the missing slots stay empty (no over-read).
  for (Case c : {Case{3, 100}, Case{1, 4}, Case{6, 100}, Case{0, 4}}) {
    SCOPED_TRACE(c.n);
    TPStrVec dest = nullptr;
    std::int32_t maxLen = -7;
    ASSERT_TRUE(DupePStrVec(src, dest, maxLen, c.n, err_));
    EXPECT_EQ(maxLen, c.maxLen);
    EXPECT_EQ(PStrVecHigh(dest), c.n);
    for (int i = 0; i <= c.n; ++i) EXPECT_EQ(dest[i], PStrVecAt(src, i)) << i;
    if (c.n >= 2) {
      dest[2][0] = 'X';
      EXPECT_EQ(src[2], Long('b'));
    }
    FreePStrVec(dest, c.n, err_);
  }

  TPStrVec empty = nullptr;
  ASSERT_TRUE(AllocPStrVec(empty, 4, err_));
  TPStrVec dest = nullptr;
  std::int32_t maxLen = 0;
  ASSERT_TRUE(DupePStrVec(empty, dest, maxLen, 4, err_));
  EXPECT_EQ(maxLen, 1);
  FreePStrVec(dest, 4, err_);
  FreePStrVec(empty, 4, err_);

  EXPECT_FALSE(DupePStrVec(nullptr, dest, maxLen, 3, err_));
  EXPECT_EQ(maxLen, 0);
  EXPECT_EQ(err_, "Unexpected Nil Pointer [DupePStrVec]");

  TPStrVec other = nullptr;
  ASSERT_TRUE(AllocPStrVec(other, 1, err_));
  other[1] = "mine";
  dest = other;
  EXPECT_FALSE(DupePStrVec(src, dest, maxLen, 3, err_));
  EXPECT_EQ(err_, "Expected Nil Pointer [DupePStrVec]");
  EXPECT_EQ(dest, other);
  EXPECT_EQ(dest[1], "mine");
  FreePStrVec(other, 1, err_);

  dest = nullptr;
  EXPECT_FALSE(DupePStrVec(src, dest, maxLen, MaxPtr + 1, err_));
  EXPECT_EQ(err_, "NElm(67108863)>MaxPtr(67108862) [DupePStrVec]");
  EXPECT_EQ(dest, nullptr);
  FreePStrVec(src, 3, err_);
}

TEST_F(MemoryTest, SetPStrCutsAt255) {
  std::string slot = "old";
  EXPECT_TRUE(SetPStr(slot, "new", err_));
  EXPECT_EQ(slot, "new");
  EXPECT_TRUE(SetPStr(slot, std::string(300, 'x') , err_));
  EXPECT_EQ(slot, std::string(255, 'x'));
  EXPECT_TRUE(SetPStr(slot, "", err_));
  EXPECT_EQ(slot, "");
}

TEST_F(MemoryTest, IntegerArrayShapeAndAccounting) {
  TLongIntArr a = nullptr;
  ASSERT_TRUE(AllocLongIntArr(a, 3, 5, err_));
  ASSERT_NE(a, nullptr);
  for (int r = 0; r <= 3; ++r) {
    ASSERT_NE(a[r], nullptr);
    for (int c = 0; c <= 5; ++c) EXPECT_EQ(a[r][c], 0);
    for (int c = 0; c <= 5; ++c) a[r][c] = r * 10 + c;
  }
  TLongIntArr b = nullptr;
  ASSERT_TRUE(DupeLongIntArr(a, b, 3, 5, err_));
  for (int r = 0; r <= 3; ++r)
    for (int c = 0; c <= 5; ++c) EXPECT_EQ(b[r][c], r * 10 + c);
  b[3][5] = -1;
  EXPECT_EQ(a[3][5], 35);
  EXPECT_TRUE(FreeLongIntArr(b, 3, 5, err_));
  EXPECT_TRUE(FreeLongIntArr(a, 3, 5, err_));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(BytesAllocated, baseline);
  EXPECT_TRUE(FreeLongIntArr(a, 3, 5, err_));

  TArr g = nullptr;
  ASSERT_TRUE(AllocArr(g, 2, 3, 8, err_));
  static_cast<double*>(g[2])[3] = 1.5;
  EXPECT_TRUE(FreeArr(g, 2, 3, 8, err_));
  EXPECT_EQ(g, nullptr);
}

TEST_F(MemoryTest, IntegerArrayLimitsAndSizes) {
  struct Case {
    std::int32_t rows, cols, elem;
    const char* text;  // nullptr: allowed
  };
  const Case cases[] = {
      {MaxPtr + 1, 1, 4, "NElm(67108863)>MaxPtr(67108862)"},
      {1, 67108864, 4, "NElm(67108864)>MaxCol(67108863)"},
      {0, 67108863, 4, nullptr},  // one row of 256 MiB, never touched
      {1, 33554432, 8, "NElm(33554432)>MaxCol(33554431)"},
      {-2, 1, 4, "Size<0 [SafeGetMem]"},
      {1, -2, 4, "Size<0 [SafeGetMem]"},
      {1, 1, 0, "ElemSize(0)<1 [AllocArr]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    TArr a = nullptr;
    err_.clear();
    const bool ok = AllocArr(a, c.rows, c.cols, c.elem, err_);
    if (c.text == nullptr) {
      EXPECT_TRUE(ok) << err_;
      FreeArr(a, c.rows, c.cols, c.elem, err_);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err_, c.text);
      EXPECT_EQ(a, nullptr);
    }
    EXPECT_EQ(BytesAllocated, baseline);
  }

  // No rows at all: a nil array, which frees and copies as nil.
  TLongIntArr a = nullptr;
  EXPECT_TRUE(AllocLongIntArr(a, -1, 3, err_));
  EXPECT_EQ(a, nullptr);
}

TEST_F(MemoryTest, IntegerArrayWithMismatchedSizes) {
  TLongIntArr a = nullptr;
  ASSERT_TRUE(AllocLongIntArr(a, 2, 2, err_));
  a[2][2] = 7;
  // Copy with larger sizes than the source has: only what exists is read.
  TLongIntArr b = nullptr;
  ASSERT_TRUE(DupeLongIntArr(a, b, 5, 9, err_));
  EXPECT_EQ(b[2][2], 7);
  EXPECT_EQ(b[5][9], 0);
  FreeLongIntArr(b, 5, 9, err_);
  // Release with more rows than exist: no row past the row block is touched.
  FreeLongIntArr(a, 40, 2, err_);
  EXPECT_EQ(a, nullptr);
  BytesAllocated = baseline;
}

TEST_F(MemoryTest, DupeIntegerArrayRefusals) {
  TLongIntArr src = nullptr, dest = nullptr;
  EXPECT_FALSE(DupeLongIntArr(nullptr, dest, 1, 1, err_));
  EXPECT_EQ(err_, "Unexpected Nil Pointer [DupeLongIntArr]");

  ASSERT_TRUE(AllocLongIntArr(src, 1, 1, err_));
  ASSERT_TRUE(AllocLongIntArr(dest, 1, 1, err_));
  dest[1][1] = 42;
  TLongIntArr kept = dest;
  EXPECT_FALSE(DupeLongIntArr(src, dest, 1, 1, err_));
  EXPECT_EQ(err_, "Expected Nil Pointer [DupeLongIntArr]");
  EXPECT_EQ(dest, kept);
  EXPECT_EQ(dest[1][1], 42);

  TLongIntArr fresh = nullptr;
  EXPECT_FALSE(DupeLongIntArr(src, fresh, MaxPtr + 1, 1, err_));
  EXPECT_EQ(err_, "NElm(67108863)>MaxPtr(67108862) [DupeLongIntArr]");
  EXPECT_EQ(fresh, nullptr);
  FreeLongIntArr(src, 1, 1, err_);
  FreeLongIntArr(dest, 1, 1, err_);
}

}  // namespace
