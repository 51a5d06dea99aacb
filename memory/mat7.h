// Seven-dimensional real arrays (TMat7) and plain real matrices (TMat2).
//
// Index convention: per-dimension arrays are 1-based, slot 0 unused.
// Dims[7] is the file's first dimension (fastest in the file), Dims[1] the
// seventh. A leaf is one contiguous run of Dims[7] floats; the element with
// 1-based indices (k1..k7) is Root[k1-1][k2-1]...[k7-1].
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "memory.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

inline constexpr std::int64_t MaxMat7Elements = 268435455;
// "Array size (<Dims>) too large: max is 268435455 elements": the one text
// of every refusal of an array or matrix beyond MaxMat7Elements.
std::string ArrayTooLargeText(const std::string& Dims);

// Seven sizes, slots 1..7 (slot 0 unused and ignored).
using TInt7 = std::array<std::int32_t, 8>;
// The slots of the seven sizes run in two orders: file dimension K (1 the
// first in the file, varying fastest) is slot DimSlot(K) of a header's
// OrigDims, SetElements and SetNames and of a TMat7's Dims, and slot S of
// those is file dimension DimSlot(S).
constexpr std::int32_t DimSlot(std::int32_t K) { return 8 - K; }
// A * B for A, B >= 0, saturating at the largest 64-bit value.
std::int64_t SatMul(std::int64_t A, std::int64_t B);

struct TMat7 {
  void* Root;  // level-1 block of Dims[1] pointers; nil when nothing is allocated
  TInt7 Dims;  // sizes with which the tree was built
  std::int32_t NBadReals;
  std::int32_t NNZ;
  std::int32_t NTotal;
};
static_assert(std::is_trivially_copyable_v<TMat7>);

// The tree takes at most seven blocks: one pointer arena per level and one
// block for all leaves. Refused before anything is allocated: a size above
// MaxPtr, any negative size (even below a size of 0) with
// "Size<0 [SafeGetMem] [AllocMat7]", more than MaxMat7Elements elements or
// pointer slots at any level, and (for an array with elements) more than
// MaxMat7Elements pointer slots on all levels together. An array of no
// element gets no levels: a nil Root when Dims[1] is 0, otherwise a Root of
// one nil slot.
bool AllocMat7(TMat7& M, const TInt7& S, std::string& ErrMsg);
// AllocMat7 for a reader that writes every value before any is read: the
// values may hold old bytes (SafeGetMemUnzeroed), LeavesZeroed tells whether
// they are all zeros.
bool AllocMat7Unzeroed(TMat7& M, const TInt7& S, bool& LeavesZeroed, std::string& ErrMsg);
// The refusals of AllocMat7 (the same texts), with nothing allocated.
bool CheckMat7Dims(const TInt7& S, std::string& ErrMsg);
bool FreeMat7(TMat7& M, std::string& ErrMsg);
bool copymat7(const TMat7& Src, TMat7& Dest, std::string& ErrMsg);
// Counts the values that are neither zero nor NaN into M.NNZ (of M.NTotal);
// false (no tag) when CheckCountNonZero refuses M: it has no values block.
bool CountNonZero(TMat7& M, std::string& ErrMsg);
bool CheckCountNonZero(const TMat7& M, std::string& ErrMsg);
// Product of the seven sizes in 64 bits, saturating (never overflows).
std::int64_t Mat7ElmCount(const TInt7& S);
// Sizes of file dimensions 1..N ("S[7]*S[6]*..."), "1" for N = 0.
std::string DimsText(const TInt7& S, std::int32_t N);

// The leaf (run along the file's first dimension) for 1-based indices k1..k6;
// nil when the tree has no such leaf or an index lies outside 1..Dims.
float* Mat7Leaf(const TMat7& M, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                std::int32_t k5, std::int32_t k6);
// The whole array as one contiguous run in file order (the leaves are one
// block laid out in (k1..k6) order), or nil when nothing is allocated.
float* Mat7Data(const TMat7& M);

// TMat2: NRows row pointers into one zero-filled block of NRows*NCols floats
// (row r at r*NCols).
using TMat2 = float**;
bool AllocMat2(TMat2& M, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg);
bool FreeMat2(TMat2& M, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
