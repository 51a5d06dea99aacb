// Seven-dimensional real arrays and plain real matrices.
//
// The tree of a TMat7 is built from at most seven blocks: one arena of
// pointers per level (level n holds Dims[1]*...*Dims[n] pointers; the block
// of parent slot j starts at arena + j*Dims[n]) and one block for all leaves,
// laid out in (k1..k6) order. Slot 0 of every level therefore points at the
// start of the next level's arena, so the arenas can be found again from
// Root alone, and the leaves taken in order are the whole array in file order.
#include "memory/mat7.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvast::har {

std::string ArrayTooLargeText(const std::string& Dims) {
  return "Array size (" + Dims + ") too large: max is " + std::to_string(MaxMat7Elements) + " elements";
}

namespace {

constexpr std::int64_t PtrBytes = static_cast<std::int64_t>(sizeof(void*));
constexpr std::int64_t RealBytes = static_cast<std::int64_t>(sizeof(float));
static_assert(sizeof(float) == 4);

constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();


// The arenas of a tree, found from Root through slot 0 of each level:
// Blocks[0..5] the pointer levels 1..6, Blocks[6] the leaves. Nil past the
// last level that was built.
struct Mat7Blocks {
  void* Blocks[7] = {};
};

Mat7Blocks FindBlocks(const TMat7& M) {
  Mat7Blocks b;
  void* cur = M.Root;
  for (int level = 0; level < 7 && cur != nullptr; ++level) {
    b.Blocks[level] = cur;
    cur = level < 6 ? static_cast<void**>(cur)[0] : nullptr;
  }
  return b;
}

bool TooLargeText(const TInt7& S, std::string& ErrMsg) {
  ErrMsg = ArrayTooLargeText(DimsText(S, 7));
  return false;
}

}  // namespace

std::int64_t SatMul(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > Int64Max / b) return Int64Max;
  return a * b;
}

std::int64_t Mat7ElmCount(const TInt7& S) {
  bool negative = false;
  std::int64_t product = 1;
  for (int i = 1; i <= 7; ++i) {
    std::int64_t v = S[i];
    if (v == 0) return 0;
    if (v < 0) {
      negative = !negative;
      v = -v;
    }
    product = SatMul(product, v);
  }
  return negative ? -product : product;
}

std::string DimsText(const TInt7& S, std::int32_t N) {
  N = std::clamp<std::int32_t>(N, 0, 7);
  if (N == 0) return "1";
  std::string text;
  for (int i = 7; i >= DimSlot(N); --i) {
    if (i != 7) text += '*';
    text += std::to_string(S[i]);
  }
  return text;
}

namespace {

// The refusals of AllocMat7, before anything is allocated; slots[n] gets
// S[1]*...*S[n].
bool CheckedSlots(const TInt7& S, std::int64_t (&slots)[8], std::string& ErrMsg) {
  for (int i = 1; i <= 7; ++i)
    if (S[i] > MaxPtr) {
      ErrMsg = "Dimension too large(" + std::to_string(S[i]) + "), max is " + std::to_string(MaxPtr);
      return Fail(ErrMsg, "AllocMat7");
    }
  for (int i = 1; i <= 7; ++i)
    if (S[i] < 0) {
      FailWith(ErrMsg, "Size<0", "SafeGetMem");
      return Fail(ErrMsg, "AllocMat7");
    }
  // Every level's pointer count, and the element count, within the limit.
  slots[0] = 1;
  for (int n = 1; n <= 7; ++n) {
    slots[n] = SatMul(slots[n - 1], S[n]);
    if (slots[n] > MaxMat7Elements) {
      TooLargeText(S, ErrMsg);
      return Fail(ErrMsg, "AllocMat7");
    }
  }
  // The pointer levels together: an array whose sizes give every level
  // many slots (a long seventh dimension over sizes of 1) would otherwise
  // take several times its values in pointers.
  if (slots[7] > 0) {
    std::int64_t pointers = 0;
    for (int n = 1; n <= 6; ++n) pointers += slots[n];
    if (pointers > MaxMat7Elements) {
      TooLargeText(S, ErrMsg);
      return Fail(ErrMsg, "AllocMat7");
    }
  }
  return true;
}

}  // namespace

bool FreeMat7(TMat7& M, std::string& ErrMsg) {
  const Mat7Blocks b = FindBlocks(M);
  // Leaves first, Root's arena last. The count is corrected by the sizes the
  // blocks were obtained with, so a changed Dims cannot unbalance it.
  for (int level = 6; level >= 0; --level) {
    void* block = b.Blocks[level];
    if (block != nullptr) SafeFreeMem(block, SafeBlockSize(block), ErrMsg);
  }
  M = TMat7{};
  return true;
}

// Negative sizes are refused before anything is built, wherever they stand
// (also below a level of size 0), so a built descriptor never holds one.
bool CheckMat7Dims(const TInt7& S, std::string& ErrMsg) {
  std::int64_t slots[8];
  return CheckedSlots(S, slots, ErrMsg);
}

namespace {

// AllocMat7; with Unzeroed, a large block of leaves may hold old bytes
// (LeavesZeroed tells).
bool BuildMat7(TMat7& M, const TInt7& S, bool Unzeroed, bool& LeavesZeroed, std::string& ErrMsg) {
  LeavesZeroed = true;
  FreeMat7(M, ErrMsg);
  std::int64_t slots[8];
  if (!CheckedSlots(S, slots, ErrMsg)) return false;

  M.Dims = S;
  if (S[1] == 0) return true;
  if (slots[7] == 0) {
    // No element: a root of one empty slot and no levels below it, however
    // many slots the sizes above the 0 would give.
    if (!SafeGetMemPooled(M.Root, PtrBytes, ErrMsg)) {
      M = TMat7{};
      return Fail(ErrMsg, "AllocMat7");
    }
    return true;
  }
  if (!SafeGetMemPooled(M.Root, slots[1] * PtrBytes, ErrMsg)) {
    M = TMat7{};
    return Fail(ErrMsg, "AllocMat7");
  }
  void** parent = static_cast<void**>(M.Root);
  for (int n = 2; n <= 7; ++n) {
    if (S[n] == 0) break;  // this level and all below stay unbuilt
    const std::int64_t elemBytes = n < 7 ? PtrBytes : RealBytes;
    void* arena = nullptr;
    // Only a block of its own mapping may come with old bytes: smaller
    // leaves stay with the pool of small blocks.
    const std::int64_t bytes = slots[n] * elemBytes;
    const bool got = n == 7 && Unzeroed && bytes >= LargeBlockBytes
                         ? SafeGetMemUnzeroed(arena, bytes, LeavesZeroed, ErrMsg)
                         : SafeGetMemPooled(arena, bytes, ErrMsg);
    if (!got) {
      Fail(ErrMsg, "AllocMat7");
      FreeMat7(M, ScratchErrMsg);
      return false;
    }
    char* base = static_cast<char*>(arena);
    const std::int64_t stride = S[n] * elemBytes;
    for (std::int64_t j = 0; j < slots[n - 1]; ++j) parent[j] = base + j * stride;
    parent = static_cast<void**>(arena);
  }
  return true;
}

}  // namespace

bool AllocMat7(TMat7& M, const TInt7& S, std::string& ErrMsg) {
  bool zeroed = true;
  return BuildMat7(M, S, false, zeroed, ErrMsg);
}

bool AllocMat7Unzeroed(TMat7& M, const TInt7& S, bool& LeavesZeroed, std::string& ErrMsg) {
  return BuildMat7(M, S, true, LeavesZeroed, ErrMsg);
}

float* Mat7Leaf(const TMat7& M, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                std::int32_t k5, std::int32_t k6) {
  const std::int32_t k[6] = {k1, k2, k3, k4, k5, k6};
  if (Mat7Data(M) == nullptr) return nullptr;  // no leaves (an array of no element)
  void* cur = M.Root;
  for (int i = 0; i < 6; ++i) {
    if (cur == nullptr || k[i] < 1 || k[i] > M.Dims[i + 1]) return nullptr;
    cur = static_cast<void**>(cur)[k[i] - 1];
  }
  return static_cast<float*>(cur);
}

float* Mat7Data(const TMat7& M) { return static_cast<float*>(FindBlocks(M).Blocks[6]); }

bool copymat7(const TMat7& Src, TMat7& Dest, std::string& ErrMsg) {
  if (Src.Root == nullptr) {
    FailWith(ErrMsg, "Unexpected nil Root", "copymat7");
    FreeMat7(Dest, ScratchErrMsg);
    return false;
  }
  // Built aside and swapped in at the end, so that Src may be Dest itself.
  TMat7 copy{};
  if (!AllocMat7(copy, Src.Dims, ErrMsg)) {
    Fail(ErrMsg, "copymat7");
    FreeMat7(Dest, ScratchErrMsg);
    return false;
  }
  const float* from = Mat7Data(Src);
  float* to = Mat7Data(copy);
  if (from != nullptr && to != nullptr) {
    // Only what both leaf blocks hold, even if Src's Dims were changed.
    const std::int64_t bytes = std::min(SafeBlockSize(from), SafeBlockSize(to));
    std::memcpy(to, from, static_cast<size_t>(bytes));
  }
  copy.NBadReals = Src.NBadReals;
  copy.NNZ = Src.NNZ;
  copy.NTotal = Src.NTotal;
  FreeMat7(Dest, ScratchErrMsg);
  Dest = copy;
  return true;
}

bool CheckCountNonZero(const TMat7& M, std::string& ErrMsg) { return !NilError(M.Root, ErrMsg); }

bool CountNonZero(TMat7& M, std::string& ErrMsg) {
  if (!CheckCountNonZero(M, ErrMsg)) return false;
  const std::int64_t total = Mat7ElmCount(M.Dims);
  M.NTotal = static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 0, std::numeric_limits<std::int32_t>::max()));
  const float* data = Mat7Data(M);
  std::int64_t n = data == nullptr ? 0 : std::min<std::int64_t>(M.NTotal, SafeBlockSize(data) / RealBytes);
  // Neither zero, minus zero nor NaN: a magnitude from the smallest denormal
  // up to infinity, tested on the bits so that the loop has no branch.
  // Blocks of a fixed length, so that the compiler turns the inner loop into
  // vector code.
  constexpr std::int64_t Block = 1024;
  auto count = [data](std::int64_t From, std::int64_t Count) {
    std::uint32_t c = 0;
    for (std::int64_t i = 0; i < Count; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, data + From + i, 4);
      c += ((bits & 0x7FFFFFFFu) - 1u < 0x7F800000u) ? 1u : 0u;
    }
    return c;
  };
  std::int64_t nnz = 0, i = 0;
  for (; i + Block <= n; i += Block) nnz += count(i, Block);
  nnz += count(i, n - i);
  M.NNZ = static_cast<std::int32_t>(nnz);
  return true;
}

// ---- TMat2 ------------------------------------------------------------------
// The row block plus one block for all rows (row r starts at data + r*NCols):
// two allocations for any shape, and an impossible size fails at once.

bool AllocMat2(TMat2& M, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg) {
  if (NRows > MaxPtr)
    return FailWith(ErrMsg, "Too many rows(" + std::to_string(NRows) + "), max is " + std::to_string(MaxPtr),
                    "AllocMat2");
  if (NCols > MaxPtr)
    return FailWith(ErrMsg, "Too many cols(" + std::to_string(NCols) + "), max is " + std::to_string(MaxPtr),
                    "AllocMat2");
  if (M != nullptr) FreeMat2(M, NRows, NCols, ErrMsg);
  // No element: no row block either, whatever the other size is.
  if ((NRows == 0 && NCols >= 0) || (NCols == 0 && NRows >= 0)) return true;
  if (!SafeGetMemT(M, std::int64_t{NRows} * PtrBytes, ErrMsg)) return Fail(ErrMsg, "AllocMat2");
  if (M == nullptr) return true;
  float* data = nullptr;
  if (!SafeGetMemT(data, std::int64_t{NRows} * NCols * RealBytes, ErrMsg)) return Fail(ErrMsg, "AllocMat2");
  if (data != nullptr)
    for (std::int64_t r = 0; r < NRows; ++r) M[r] = data + r * NCols;
  return true;
}

bool FreeMat2(TMat2& M, std::int32_t /*NRows*/, std::int32_t /*NCols*/, std::string& ErrMsg) {
  if (M == nullptr) return true;
  // Row 0 is the start of the data block whenever one was obtained.
  if (SafeBlockSize(M) >= PtrBytes && M[0] != nullptr) SafeFreeMemT(M[0], SafeBlockSize(M[0]), ErrMsg);
  SafeFreeMemT(M, SafeBlockSize(M), ErrMsg);
  return true;
}

}  // namespace korvast::har
