// The passes over runs of 4-byte reals read from data records (see
// harfile/detail/realscan.h). Sixty-four bytes a step, with AVX-512 chosen
// at run time where the processor has it.
#include "harfile/detail/realscan.h"

#include <cstring>

#include "harfile/harfile.h"

namespace korvast::har::detail {

namespace {

using V16 = std::uint32_t __attribute__((vector_size(64)));
using U8 = std::uint32_t __attribute__((vector_size(32)));
using F8 = float __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));
constexpr std::uint32_t ExpBits = 0x7F800000u;  // exponent bits
constexpr std::uint32_t ExpOne = 0x00800000u;   // lowest exponent bit: all ones + ExpOne carries into bit 31

// Copies N 4-byte values from Src (any alignment) to D in one pass, testing
// the exponent bits on the way (without Copy the values are already in D
// and are only tested). Returns the or of the test over all of them: bit 31
// set when one is an infinity or a NaN.
template <bool Copy>
[[gnu::always_inline]] inline std::uint32_t ScanFlags(std::uint8_t* D, const std::uint8_t* Src, std::int64_t N) {
  V16 Acc = {};
  std::int64_t i = 0;
  for (; i + 16 <= N; i += 16) {
    V16 W;
    std::memcpy(&W, Src + 4 * i, sizeof W);
    if constexpr (Copy) std::memcpy(D + 4 * i, &W, sizeof W);
    Acc |= (W & ExpBits) + ExpOne;
  }
  std::uint32_t Flags = 0;
  for (int k = 0; k < 16; ++k) Flags |= Acc[k];
  for (; i < N; ++i) {
    std::uint32_t W;
    std::memcpy(&W, Src + 4 * i, 4);
    if constexpr (Copy) std::memcpy(D + 4 * i, &W, 4);
    Flags |= (W & ExpBits) + ExpOne;
  }
  return Flags;
}

// The same test while each value is widened to a double at D.
[[gnu::always_inline]] inline std::uint32_t WidenFlags(double* D, const std::uint8_t* Src, std::int64_t N) {
  U8 Acc = {};
  std::int64_t i = 0;
  for (; i + 8 <= N; i += 8) {
    F8 W;
    std::memcpy(&W, Src + 4 * i, sizeof W);
    U8 Bits;
    std::memcpy(&Bits, &W, sizeof Bits);
    Acc |= (Bits & ExpBits) + ExpOne;
    const D8 Wide = __builtin_convertvector(W, D8);
    std::memcpy(D + i, &Wide, sizeof Wide);
  }
  std::uint32_t Flags = 0;
  for (int k = 0; k < 8; ++k) Flags |= Acc[k];
  for (; i < N; ++i) {
    float V;
    std::memcpy(&V, Src + 4 * i, 4);
    std::uint32_t Bits;
    std::memcpy(&Bits, &V, 4);
    Flags |= (Bits & ExpBits) + ExpOne;
    D[i] = V;
  }
  return Flags;
}

template <bool Copy>
std::uint32_t ScanPlain(std::uint8_t* D, const std::uint8_t* Src, std::int64_t N) {
  return ScanFlags<Copy>(D, Src, N);
}
std::uint32_t WidenPlain(double* D, const std::uint8_t* Src, std::int64_t N) { return WidenFlags(D, Src, N); }

#if defined(__x86_64__) && defined(__GNUC__)
#define HAR_SCAN_AVX512 1
template <bool Copy>
__attribute__((target("avx512f"))) std::uint32_t ScanAvx512(std::uint8_t* D, const std::uint8_t* Src, std::int64_t N) {
  return ScanFlags<Copy>(D, Src, N);
}
__attribute__((target("avx512f"))) std::uint32_t WidenAvx512(double* D, const std::uint8_t* Src, std::int64_t N) {
  return WidenFlags(D, Src, N);
}
bool HasAvx512() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}
#endif

}  // namespace

// Only a run that holds an infinity or a NaN is walked again to replace them.
template <bool Copy>
std::int64_t ScanRun(float* Dst, const std::uint8_t* Src, std::int64_t N) {
  auto* D = reinterpret_cast<std::uint8_t*>(Dst);
#ifdef HAR_SCAN_AVX512
  const std::uint32_t Flags = HasAvx512() ? ScanAvx512<Copy>(D, Src, N) : ScanPlain<Copy>(D, Src, N);
#else
  const std::uint32_t Flags = ScanPlain<Copy>(D, Src, N);
#endif
  if ((Flags & 0x80000000u) == 0) return 0;
  std::int64_t Bad = 0;
  for (std::int64_t k = 0; k < N; ++k)
    if (FixBadReal(Dst[k])) ++Bad;
  return Bad;
}
template std::int64_t ScanRun<true>(float*, const std::uint8_t*, std::int64_t);
template std::int64_t ScanRun<false>(float*, const std::uint8_t*, std::int64_t);

std::int64_t WidenRun(double* Dst, const std::uint8_t* Src, std::int64_t N) {
#ifdef HAR_SCAN_AVX512
  const std::uint32_t Flags = HasAvx512() ? WidenAvx512(Dst, Src, N) : WidenPlain(Dst, Src, N);
#else
  const std::uint32_t Flags = WidenPlain(Dst, Src, N);
#endif
  if ((Flags & 0x80000000u) == 0) return 0;
  std::int64_t Bad = 0;
  for (std::int64_t k = 0; k < N; ++k) {
    float V;
    std::memcpy(&V, Src + 4 * k, 4);
    if (FixBadReal(V)) ++Bad;
    Dst[k] = V;
  }
  return Bad;
}

}  // namespace korvast::har::detail
