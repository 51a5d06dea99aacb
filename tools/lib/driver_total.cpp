// The "Matrix total" of the test driver: one chain of 64-bit additions in a
// fixed order, first dimension outermost. Two ways reach the same bits:
//
// - The gather: blocks of 16 first-dimension indices are transposed into a
//   buffer in the order of the additions, which then run one by one.
// - Whole lanes in fixed point (processors with AVX-512): while the running
//   total T stays in one binade [2^e, 2^(e+1)), T is m * u with u = 2^(e-52)
//   and 2^52 <= |m| < 2^53, and T + x rounds to u * (m + x/u rounded to a whole
//   number, ties to even m). So a stretch of additions that keeps the total in
//   its binade adds whole numbers to m, which can be summed in any order,
//   except for the ties, whose direction depends on the parity of m at that
//   point; each lane keeps two sums, one for an even m at its start and one
//   for an odd. The values of a lane are read in their order, all lanes side
//   by side in one pass over the array in (nearly) memory order, with u taken
//   from a first pass that predicts the total at every lane's start. The
//   lanes are then chained in the order of the additions: a lane whose binade
//   was mispredicted, or whose sums could leave the binade (or that met an
//   infinity or a NaN), is added value by value instead. Either way each
//   addition's result is the one the plain loops round to.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "harfile/harfile.h"
#include "tools/lib/driver_simd.h"
#include "tools/lib/driver.h"
#include "tools/lib/driver_detail.h"

namespace korvast::har {

namespace {

// Total + V[0] + V[1] + ... + V[N-1], each addition rounded to 64 bits. A
// function of its own, not inlined, so that the running total stays in a
// register (inside the gather's loops the compiler kept it in memory).
__attribute__((noinline)) double AddInOrder(double Total, const float* V, std::int64_t N) {
  for (std::int64_t k = 0; k < N; ++k) Total += static_cast<double>(V[k]);
  return Total;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define HAR_TOTAL_AVX512 1
// A whole tile of the gather: the 16 lines of 16 values at Src, Src + Stride,
// ... (each line asking for the one Ahead of it) go to the 16 rows of Dst,
// DstStride apart, line i to place i of every row: a transpose in registers
// (interleaves of 32 and 64 bits within 128-bit lanes, then two rounds of
// lane shuffles).
__attribute__((target("avx512f"))) void GatherTile16(const float* Src, std::int64_t Stride, std::int64_t Ahead,
                                                      float* Dst, std::int64_t DstStride) {
  __m512 r[16], t[16], u[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    __builtin_prefetch(Src + i * Stride + Ahead);
    r[i] = _mm512_loadu_ps(Src + i * Stride);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 16; k += 2) {
    t[k] = _mm512_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm512_unpackhi_ps(r[k], r[k + 1]);
  }
  // u[4g + m], lane L: value 4L + m of lines 4g .. 4g + 3
#pragma GCC unroll 4
  for (int g = 0; g < 16; g += 4) {
    const __m512d a = _mm512_castps_pd(t[g]), b = _mm512_castps_pd(t[g + 1]);
    const __m512d c = _mm512_castps_pd(t[g + 2]), d = _mm512_castps_pd(t[g + 3]);
    u[g] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, c));
    u[g + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, c));
    u[g + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(b, d));
    u[g + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(b, d));
  }
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    const __m512 v0 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0x88), v1 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0xDD);
    const __m512 w0 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0x88);
    const __m512 w1 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0xDD);
    _mm512_storeu_ps(Dst + (m + 0) * DstStride, _mm512_shuffle_f32x4(v0, w0, 0x88));
    _mm512_storeu_ps(Dst + (m + 4) * DstStride, _mm512_shuffle_f32x4(v1, w1, 0x88));
    _mm512_storeu_ps(Dst + (m + 8) * DstStride, _mm512_shuffle_f32x4(v0, w0, 0xDD));
    _mm512_storeu_ps(Dst + (m + 12) * DstStride, _mm512_shuffle_f32x4(v1, w1, 0xDD));
  }
}
#endif

}  // namespace

namespace driver_detail {

double GatherTotal(const float* Data, std::int64_t N1, std::int64_t N2, std::int64_t N3, std::int64_t N4,
                   std::int64_t AStart, double Total) {
  // Element (a, b, c, d), 0-based, is at a + N1*(b + N2*(c + N3*d)). The sum
  // runs over a, then b, c and d, d fastest: the reverse of the memory order.
  // Blocks of Block consecutive first-dimension indices are gathered into Buf,
  // Buf[j][b][c][d] for index a0+j, so that every cache line of the array is
  // read once and the additions then run through Buf in their own order.
  const std::int64_t N234 = N2 * N3 * N4;
  const std::int64_t S2 = N1, S3 = S2 * N2, S4 = S3 * N3;
  constexpr std::int64_t Block = 16;  // 64 bytes of 4-byte values
  const std::int64_t B = std::min<std::int64_t>(Block, N1);
  // Buf from the library's allocator: a large block gets huge pages, which
  // the NB rows written at once, each far from the next, need.
  float* Buf = nullptr;
  // Rows of Buf one cache line longer than a whole number of lines, so that
  // rows whose length is a power of two do not all fall into the same cache
  // sets when they are written together.
  const std::int64_t RowStride = (N234 + Block - 1) / Block * Block + Block;
  const std::int64_t BufBytes = N1 > 1 && N234 > 1 ? B * RowStride * 4 : 0;
  std::string ErrMsg;
  if (BufBytes == 0 || !SafeGetMemT(Buf, BufBytes, ErrMsg)) Buf = nullptr;
  if (Buf == nullptr) {
    // A single value or a single dimension, or no memory for the gather:
    // the direct walk.
    for (std::int64_t a = AStart; a < N1; ++a)
      for (std::int64_t b = 0; b < N2; ++b)
        for (std::int64_t c = 0; c < N3; ++c) {
          const float* P = Data + a + b * S2 + c * S3;
          for (std::int64_t d = 0; d < N4; ++d) Total += static_cast<double>(P[d * S4]);
        }
    return Total;
  }
  float* const G = Buf;
#ifdef HAR_TOTAL_AVX512
  static const bool Tile16 = __builtin_cpu_supports("avx512f");
#endif
  for (std::int64_t a0 = AStart; a0 < N1; a0 += B) {
    const std::int64_t NB = std::min(B, N1 - a0);
    // Tiles of up to Block values of d: for each b, the tile's NB-value
    // source lines go to one cache line of each of the NB rows of Buf. The
    // lines are far apart, beyond the reach of the hardware prefetcher: each
    // read asks for the line read one tile later (same d at the next b, or
    // the next tile).
    const std::int64_t Ahead = N2 > 1 ? S2 : Block * S4;
    for (std::int64_t c = 0; c < N3; ++c)
      for (std::int64_t d0 = 0; d0 < N4; d0 += Block) {
        const std::int64_t ND = std::min(Block, N4 - d0);
        for (std::int64_t b = 0; b < N2; ++b) {
          const float* Src = Data + a0 + b * S2 + c * S3 + d0 * S4;
          float* Dst = G + (b * N3 + c) * N4 + d0;
#ifdef HAR_TOTAL_AVX512
          if (Tile16 && NB == Block && ND == Block) {
            GatherTile16(Src, S4, Ahead, Dst, RowStride);
            continue;
          }
#endif
          for (std::int64_t dd = 0; dd < ND; ++dd, Src += S4) {
            __builtin_prefetch(Src + Ahead);
            for (std::int64_t j = 0; j < NB; ++j) Dst[j * RowStride + dd] = Src[j];
          }
        }
      }
    for (std::int64_t j = 0; j < NB; ++j) Total = AddInOrder(Total, G + j * RowStride, N234);
  }
  SafeFreeMemT(Buf, BufBytes, ErrMsg);
  return Total;
}

// A lane split of sizes N[0..3] (arranged as TotalFirstDimOutermost arranges
// them): the first J sizes make the lanes, the rest the values of each lane.
// The largest J that leaves at most MaxLanes lanes of at least MinLaneValues
// values each; 0 when there is none with MinLanes lanes or more.
int LaneSplit(const std::int64_t (&N)[4]) {
  constexpr std::int64_t MinLanes = 16, MaxLanes = std::int64_t{1} << 15, MinLaneValues = 64;
  const std::int64_t All = N[0] * N[1] * N[2] * N[3];
  std::int64_t Lanes = N[0] * N[1] * N[2];
  for (int J = 3; J >= 1; --J) {
    if (Lanes >= MinLanes && Lanes <= MaxLanes && All / Lanes >= MinLaneValues) return J;
    Lanes /= N[J - 1];
  }
  return 0;
}

}  // namespace driver_detail

double TotalFirstDimOutermost(const float* Data, std::int32_t N1, std::int32_t N2, std::int32_t N3, std::int32_t N4) {
  if (N1 <= 0 || N2 <= 0 || N3 <= 0 || N4 <= 0) return 0.0;
  // A first dimension of size 1 leaves the order of the others, with the
  // same memory layout: the second becomes the first.
  while (N1 == 1 && (N2 > 1 || N3 > 1 || N4 > 1)) {
    N1 = N2;
    N2 = N3;
    N3 = N4;
    N4 = 1;
  }
  // Nor does a dimension of size 1 anywhere else: those among the last three
  // go first, so that the last dimension is larger than 1 whenever any of
  // them is (the gather's rows, and the lanes' inner loop, run along it).
  std::int32_t Rest[3] = {1, 1, 1};
  int NRest = 3;
  for (std::int32_t N : {N4, N3, N2})
    if (N > 1) Rest[--NRest] = N;
  const std::int64_t N[4] = {N1, Rest[0], Rest[1], Rest[2]};
  double Total = 0.0;
  if (driver_detail::LaneSplit(N) > 0 && driver_detail::TotalByLanes(Data, N, Total, nullptr)) return Total;
  return driver_detail::GatherTotal(Data, N[0], N[1], N[2], N[3], 0, 0.0);
}

}  // namespace korvast::har
