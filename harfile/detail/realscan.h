// The passes over a run of 4-byte reals as they come from a data record:
// copied (or widened) into place while their exponents are tested, the
// infinities and NaNs replaced as FixBadReal replaces them. Shared by the
// readers of real arrays; not part of the public headers.
#pragma once

#include <cstdint>

namespace korvast::har::detail {

// Copies N 4-byte values from Src (any alignment) to Dst, or with Copy false
// tests the N values already at Dst; returns the number of infinities and
// NaNs replaced.
template <bool Copy>
std::int64_t ScanRun(float* Dst, const std::uint8_t* Src, std::int64_t N);
extern template std::int64_t ScanRun<true>(float*, const std::uint8_t*, std::int64_t);
extern template std::int64_t ScanRun<false>(float*, const std::uint8_t*, std::int64_t);

// As ScanRun<true>, each value widened to a double at Dst: the doubles are
// exactly the floats ScanRun<true> would give.
std::int64_t WidenRun(double* Dst, const std::uint8_t* Src, std::int64_t N);

}  // namespace korvast::har::detail
