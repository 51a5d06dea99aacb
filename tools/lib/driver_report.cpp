// The reports of the test driver's inspection phase.
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__clang__)
#include <immintrin.h>
#else
// The header's "undefined" vectors read as uninitialized to g++ 12 once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#endif

#include "harfile/harfile.h"
#include "harfile/headerrec.h"
#include "tools/lib/driver.h"
#include "tools/lib/driver_detail.h"
#include "tools/lib/openhar.h"

namespace korvast::har {

namespace driver_detail {

namespace {

// printf into a std::string of whatever length the value needs. MinGW-w64
// calls the C99 printf it is built with gnu_printf (its "printf" is the
// system's older one).
#ifdef __MINGW_PRINTF_FORMAT
#define HAR_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define HAR_PRINTF_FORMAT printf
#endif
__attribute__((format(HAR_PRINTF_FORMAT, 1, 2))) std::string Printf(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string S(N > 0 ? static_cast<std::size_t>(N) : 0, '\0');
  if (N > 0) std::vsnprintf(S.data(), S.size() + 1, Fmt, Args);
  va_end(Args);
  return S;
}

// Appends S with leading blanks up to Width characters; a longer text is
// kept whole.
void AppendRightAligned(std::string& Out, std::string_view S, std::size_t Width) {
  if (S.size() < Width) Out.append(Width - S.size(), ' ');
  Out.append(S);
}

// Checks, before a report reads values, that header H ("RE") holds an array
// whose first NWalk file dimensions can be walked with index 1 in every other
// dimension. The driver relies on this instead of trusting the file.
bool CheckWalkable(const THeadRec* H, std::string_view Name, int NWalk, std::string& ErrMsg) {
  const std::string Q = Quoted(Name);
  if (HeadKind(H->HeadType) != THeadKind::RealLabelled)
    return FailText(ErrMsg, "Header " + Q + " is not a real array: its data type is " + Quoted(H->HeadType.view()));
  for (int s = 1; s <= 7; ++s)
    if (H->OrigDims[s] < 0) return FailText(ErrMsg, "Header " + Q + " has a negative size");
  // File dimension k lives in slot 8-k: the walked ones are slots 8-NWalk..7.
  for (int s = 1; s <= 7 - NWalk; ++s) {
    if (H->OrigDims[s] < 1)
      return FailText(ErrMsg, "Header " + Q + " has size 0 in dimension " + std::to_string(DimSlot(s)) +
                                  ", which the report reads at index 1");
  }
  bool AnyValueRead = true;  // false when a walked dimension is empty
  for (int s = DimSlot(NWalk); s <= 7; ++s) AnyValueRead = AnyValueRead && H->OrigDims[s] > 0;
  if (!AnyValueRead) return true;
  if (Mat7Data(H->HeadMat) == nullptr) return FailText(ErrMsg, "Header " + Q + " holds no values");
  for (int s = 1; s <= 7; ++s)
    if (H->HeadMat.Dims[s] != H->OrigDims[s])
      return FailText(ErrMsg, "Header " + Q + " holds values whose sizes differ from its dimensions");
  return true;
}

void DimensionReport(THarTest& T, const THeadRec* H) {
  WriteConsoleLine(T.Out, "Dimensions: " + H->DimTextShort.str());
  WriteConsoleLine(T.Out, "Data Type: " + H->HeadType.str());
  WriteConsoleLine(T.Out, "No of dims: " + std::to_string(H->OrigNDim));
  std::string Line = "OrigDims: ";
  for (int s = 1; s <= 7; ++s) Line += std::to_string(H->OrigDims[s]) + "  ";
  WriteConsoleLine(T.Out, Line);
}

// Total + V[0] + V[1] + ... + V[N-1], each addition rounded to 64 bits. A
// function of its own, not inlined, so that the running total stays in a
// register (inside the gather's loops the compiler kept it in memory).
__attribute__((noinline)) double AddInOrder(double Total, const float* V, std::int64_t N) {
  for (std::int64_t k = 0; k < N; ++k) Total += static_cast<double>(V[k]);
  return Total;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define HAR_TILE_AVX512 1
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

std::string Quoted(std::string_view S) {
  std::string Q(1, '"');  // built by appending: g++ 12 at -O3 warns wrongly on "lit" + string&&
  Q.append(S);
  Q.push_back('"');
  return Q;
}

bool FailText(std::string& ErrMsg, std::string Text) {
  ErrMsg = std::move(Text);
  return false;
}

// "CSTL": each row of the first two dimensions, values divided by 100.
bool ReportMatrix(THarTest& T) {
  const THeadRec* H = T.Current;
  if (!CheckWalkable(H, T.Wanted.view(), 2, T.ErrMsg)) return false;
  DimensionReport(T, H);
  WriteConsoleLine(T.Out, "Matrix contents (div 100) are:");
  const std::int32_t NRowsM = H->OrigDims[7], NColsM = H->OrigDims[6];
  const TPStrVec Names = H->SetElements[7];
  const float* Data = Mat7Data(H->HeadMat);
  // Element (r, c) is at (r-1) + (c-1)*NRowsM: the other dimensions are read
  // at index 1, which adds nothing.
  const std::int64_t ColStride = NRowsM;
  std::string Line;  // reused: its capacity stays from row to row
  for (std::int32_t r = 1; r <= NRowsM; ++r) {
    Line.clear();
    if (Names != nullptr) {
      AppendRightAligned(Line, PStrVecAt(Names, r), 12);
      Line.append("  ");
    }
    const float* Row = Data + (r - 1);
    for (std::int32_t c = 0; c < NColsM; ++c) AppendMatrixCell(Line, Row[c * ColStride]);
    WriteConsoleLine(T.Out, Line);
  }
  return true;
}

// "ASEC": its counts and every string.
void ReportStrings(THarTest& T) {
  const THeadRec* H = T.Current;
  WriteConsoleLine(T.Out, "Data Type: " + H->HeadType.str());
  WriteConsoleLine(T.Out, std::to_string(H->NStrings) + " strings length " + std::to_string(H->LenString));
  WriteConsoleLine(T.Out, "Strings are:");
  for (std::int32_t i = 1; i <= H->NStrings; ++i)
    WriteConsoleLine(T.Out, Printf("%3d", i) + " " + PStrVecAt(H->HeadStrings, i));
}

// "1MAR": the total of its first four dimensions, first dimension outermost,
// each addition rounded to a 64-bit real.
bool ReportTotal(THarTest& T) {
  const THeadRec* H = T.Current;
  if (!CheckWalkable(H, T.Wanted.view(), 4, T.ErrMsg)) return false;
  DimensionReport(T, H);
  const TInt7& D = H->OrigDims;
  const double Total = TotalFirstDimOutermost(Mat7Data(H->HeadMat), D[7], D[6], D[5], D[4]);
  WriteConsoleLine(T.Out, "Matrix total: " + Printf("%.6f", Total));
  return true;
}

}  // namespace driver_detail

using namespace driver_detail;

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
  // go first, so that d, whose values lie next to each other in Buf below,
  // has the size of the last dimension that is larger than 1.
  std::int32_t Rest[3] = {1, 1, 1};
  int NRest = 3;
  for (std::int32_t N : {N4, N3, N2})
    if (N > 1) Rest[--NRest] = N;
  N2 = Rest[0];
  N3 = Rest[1];
  N4 = Rest[2];
  // Element (a, b, c, d), 0-based, is at a + N1*(b + N2*(c + N3*d)). The sum
  // runs over a, then b, c and d, d fastest: the reverse of the memory order.
  // Blocks of Block consecutive first-dimension indices are gathered into Buf,
  // Buf[j][b][c][d] for index a0+j, so that every cache line of the array is
  // read once and the additions then run through Buf in their own order.
  const std::int64_t N234 = std::int64_t{N2} * N3 * N4;
  const std::int64_t S2 = N1, S3 = S2 * N2, S4 = S3 * N3;
  double Total = 0.0;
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
    for (std::int64_t a = 0; a < N1; ++a)
      for (std::int64_t b = 0; b < N2; ++b)
        for (std::int64_t c = 0; c < N3; ++c) {
          const float* P = Data + a + b * S2 + c * S3;
          for (std::int64_t d = 0; d < N4; ++d) Total += static_cast<double>(P[d * S4]);
        }
    return Total;
  }
  float* const G = Buf;
#ifdef HAR_TILE_AVX512
  static const bool Tile16 = __builtin_cpu_supports("avx512f");
#endif
  for (std::int64_t a0 = 0; a0 < N1; a0 += B) {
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
#ifdef HAR_TILE_AVX512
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

void AppendMatrixCell(std::string& Line, float Value) {
  // The cell is Value/100 in extended precision printed as "%8.1Lf": ten
  // times it rounded to a whole number, ties to even. For a finite Value =
  // M * 2^E (M the 24-bit significand), |Value|/10 is an exact fraction
  // M / (10 * 2^-E) or M * 2^E / 10, and its distance from a half is at least
  // 1/20 of its unit, far more than the rounding of Value/100 to 64 bits can
  // move it: so rounding |Value|/10 in integers gives printf's digits. The
  // exception is a value exactly halfway (|Value| a whole number ending in
  // 5), where the direction of that rounding decides: printf itself prints
  // those, and infinities, NaNs and values from 2^63 up.
  std::uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  const bool Negative = (Bits >> 31) != 0;
  const int BiasedExp = static_cast<int>((Bits >> 23) & 0xFFu);
  const std::uint64_t M = BiasedExp == 0 ? (Bits & 0x7FFFFFu) : ((Bits & 0x7FFFFFu) | 0x800000u);
  const int E = (BiasedExp == 0 ? 1 : BiasedExp) - 150;  // |Value| = M * 2^E
  std::uint64_t Q = 0;  // |Value|/10 rounded
  bool Exact = BiasedExp != 0xFF && E <= 39;
  if (Exact && E >= 0) {
    const std::uint64_t X = M << E;
    const std::uint64_t R = X % 10;
    Q = X / 10 + (R > 5 ? 1 : 0);
    Exact = R != 5;
  } else if (Exact && E >= -59) {
    const std::uint64_t D = std::uint64_t{10} << -E;
    const std::uint64_t R = M % D;
    Q = M / D + (2 * R > D ? 1 : 0);
    Exact = 2 * R != D;
  }  // else |Value| < 2^-36: |Value|/10 rounds to 0
  if (!Exact) {
    char Buf[64];
    const int N = std::snprintf(Buf, sizeof Buf, "%.1Lf", static_cast<long double>(Value) / 100.0L);
    if (N < 0) return;
    if (static_cast<std::size_t>(N) >= sizeof Buf) {  // a huge value, printed whole
      AppendRightAligned(Line, Printf("%.1Lf", static_cast<long double>(Value) / 100.0L), 8);
      return;
    }
    AppendRightAligned(Line, std::string_view(Buf, static_cast<std::size_t>(N)), 8);
    return;
  }
  char Buf[24];
  char* const End = Buf + sizeof Buf;
  char* P = End;
  *--P = static_cast<char>('0' + Q % 10);
  *--P = '.';
  Q /= 10;
  do {
    *--P = static_cast<char>('0' + Q % 10);
    Q /= 10;
  } while (Q != 0);
  if (Negative) *--P = '-';  // "-0.0" too, as printf writes it
  AppendRightAligned(Line, std::string_view(P, static_cast<std::size_t>(End - P)), 8);
}

}  // namespace korvast::har
