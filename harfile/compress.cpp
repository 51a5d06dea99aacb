// The vector compress of sparse storage: the entries among a run of values
// with their positions, sixteen values a step with AVX-512 where the
// processor has it, one at a time otherwise.
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "harfile/detail/realwrite.h"

namespace korvast::har::detail {

namespace {

// Whether the bits are those of an entry: a magnitude from the smallest
// denormal up to infinity (zero, minus zero and NaN are not entries).
inline std::uint32_t IsEntry(std::uint32_t Bits) { return (Bits & 0x7FFFFFFFu) - 1u < 0x7F800000u ? 1u : 0u; }

// Stores the entries among Count values at Data (positions from FirstPos)
// at Pos and Val; returns how many. Every value is stored in the next free
// slot, which only an entry keeps, so the loop has no branch on the values;
// the caller leaves room for Count slots.
std::int64_t CompressPlain(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::int32_t* Pos,
                           std::uint32_t* Val) {
  std::int64_t n = 0;
  for (std::int64_t j = 0; j < Count; ++j) {
    std::uint32_t bits;
    std::memcpy(&bits, Data + j, 4);
    Pos[n] = static_cast<std::int32_t>(FirstPos + j);
    Val[n] = bits;
    n += IsEntry(bits);
  }
  return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define HAR_COMPRESS_AVX512 1
// The same sixteen values at a time with the vector compress of AVX-512:
// each step stores sixteen slots, of which the entries keep the first. The
// caller leaves room for Count + 16 slots.
__attribute__((target("avx512f,popcnt"))) std::int64_t CompressAvx512(const float* Data, std::int64_t Count,
                                                                       std::int64_t FirstPos, std::int32_t* Pos,
                                                                       std::uint32_t* Val) {
  const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i inf = _mm512_set1_epi32(0x7F800000);
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(FirstPos)),
                                 _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  std::int64_t n = 0, j = 0;
  for (; j + 16 <= Count; j += 16) {
    const __m512i v = _mm512_loadu_si512(Data + j);
    const __mmask16 m =
        _mm512_cmplt_epu32_mask(_mm512_sub_epi32(_mm512_and_si512(v, magnitude), one), inf);
    _mm512_storeu_si512(Pos + n, _mm512_maskz_compress_epi32(m, pos));
    _mm512_storeu_si512(Val + n, _mm512_maskz_compress_epi32(m, v));
    n += __builtin_popcount(m);
    pos = _mm512_add_epi32(pos, sixteen);
  }
  return n + CompressPlain(Data + j, Count - j, FirstPos + j, Pos + n, Val + n);
}
#endif

}  // namespace

std::int64_t CompressEntries(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::int32_t* Pos,
                             std::uint32_t* Val) {
#ifdef HAR_COMPRESS_AVX512
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512) return CompressAvx512(Data, Count, FirstPos, Pos, Val);
#endif
  return CompressPlain(Data, Count, FirstPos, Pos, Val);
}

}  // namespace korvast::har::detail
