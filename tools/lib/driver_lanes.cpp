// The driver's "Matrix total" by whole lanes in fixed point (see
// driver_total.cpp for why the bits are those of the plain loops).
//
// Sizes N[0..3] as TotalFirstDimOutermost arranges them; the first J of them
// (LaneSplit) make NL lanes, lane L = a + A1*(b + A2*c) for the indices of
// those dimensions. The values of a lane, in the order of the additions, are
// (x, y, z) over the remaining sizes X, Y, Z (padded with sizes of 1 in front,
// z fastest), value (x, y, z) of lane L at L + NL*(x + X*(y + Y*z)): every
// run of NL values in memory holds one value of each lane, so reading the
// runs in the order of (x, y, z) gives every lane its values in order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "harfile/harfile.h"
#include "tools/lib/driver_simd.h"
#include "tools/lib/driver_detail.h"

namespace korvast::har::driver_detail {

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

#define HAR_LANES_TARGET __attribute__((target("avx512f,avx512dq,avx512vl")))

constexpr std::int64_t Two52 = std::int64_t{1} << 52, Two53 = std::int64_t{1} << 53;
// Values of a lane taken in one go, its sums held in registers meanwhile.
constexpr std::int64_t Group = 8;

struct TLanes {
  const float* Data = nullptr;
  std::int64_t NL = 0, A1 = 1, A2 = 1, A3 = 1;  // lanes, and their sizes
  std::int64_t X = 1, Y = 1, Z = 1;            // the values of a lane
  // Per lane: the predicted total at its start, the binade (biased exponent)
  // taken from it (0: none, the lane is added value by value) and 1/u; the
  // sum of whole numbers for an even and an odd m at the start, and the
  // lowest and highest partial sum for an even one.
  double *Pred = nullptr, *Scale = nullptr;
  std::int32_t* Expo = nullptr;
  std::int64_t *W0 = nullptr, *W1 = nullptr, *Lo = nullptr, *Hi = nullptr;
};

std::uint64_t BitsOf(double D) {
  std::uint64_t B;
  std::memcpy(&B, &D, 8);
  return B;
}

double FromBits(std::uint64_t B) {
  double D;
  std::memcpy(&D, &B, 8);
  return D;
}

// 16 values at P, the lanes past Count (when fewer than 16) read as 0.
HAR_LANES_TARGET inline __m512 Load16(const float* P, std::int64_t Count) {
  if (Count >= 16) return _mm512_loadu_ps(P);
  return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << Count) - 1), P);
}

HAR_LANES_TARGET inline __m512d Low8(__m512 V) { return _mm512_cvtps_pd(_mm512_castps512_ps256(V)); }
HAR_LANES_TARGET inline __m512d High8(__m512 V) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(V, 1)); }

// First pass, in memory order: each lane's values summed roughly (any order),
// from every run of NL values or from every Stride-th run only (scaled up),
// then the total predicted at each lane's start, in the order of the
// additions, gives its binade. Returns the number of lanes predicted to
// leave their binade (or to have none).
HAR_LANES_TARGET std::int64_t Predict(TLanes& Z, std::int64_t Stride) {
  const std::int64_t NC = Z.X * Z.Y * Z.Z;
  const std::int64_t NP = (Z.NL + 15) / 16 * 16;
  std::fill(Z.Pred, Z.Pred + NP, 0.0);
  std::fill(Z.Scale, Z.Scale + NP, 0.0);
  std::fill(Z.Expo, Z.Expo + NP, 0);
  const std::int64_t Step = Stride == 1 ? Group : Stride, Runs = Stride == 1 ? Group : 1;
  for (std::int64_t k0 = 0; k0 < NC; k0 += Step) {
    const std::int64_t kn = std::min(k0 + Runs, NC);
    for (std::int64_t v = 0; v < Z.NL; v += 16) {
      const float* P = Z.Data + Z.NL * k0 + v;
      __m512 Acc = Load16(P, Z.NL - v);
      for (std::int64_t k = 1; k < kn - k0; ++k) Acc = _mm512_add_ps(Acc, Load16(P + k * Z.NL, Z.NL - v));
      _mm512_storeu_pd(Z.Pred + v, _mm512_add_pd(_mm512_loadu_pd(Z.Pred + v), Low8(Acc)));
      _mm512_storeu_pd(Z.Pred + v + 8, _mm512_add_pd(_mm512_loadu_pd(Z.Pred + v + 8), High8(Acc)));
    }
  }
  const double Factor = static_cast<double>(NC) / static_cast<double>((NC + Stride - 1) / Stride);
  double T = 0.0;
  std::int64_t Misses = 0;
  for (std::int64_t a = 0; a < Z.A1; ++a)
    for (std::int64_t b = 0; b < Z.A2; ++b)
      for (std::int64_t c = 0; c < Z.A3; ++c) {
        const std::int64_t L = a + Z.A1 * (b + Z.A2 * c);
        const auto E = static_cast<std::int32_t>((BitsOf(T) >> 52) & 0x7FF);
        // u = 2^(E-1075) and 1/u both normal numbers.
        if (E >= 53 && E <= 2046) {
          Z.Expo[L] = E;
          Z.Scale[L] = FromBits(static_cast<std::uint64_t>(2098 - E) << 52);
        }
        T += Z.Pred[L] * Factor;
        if (Z.Expo[L] == 0 || ((BitsOf(T) >> 52) & 0x7FF) != static_cast<std::uint64_t>(E)) ++Misses;
      }
  return Misses;
}

// One value for each of 8 lanes: X in units of u (times S = 1/u), rounded to
// a whole number Q, added to the sums; a tie (X/u halfway between two whole
// numbers) is rounded to make m even, which for an even m at the start makes
// W0 even and for an odd one W1 odd. A NaN, an infinity or a number too large
// for 64 bits converts to -2^63, which takes the lowest or highest partial
// sum out of any binade.
HAR_LANES_TARGET inline void Step(__m512d X, __m512d S, __m512i& W0, __m512i& W1, __m512i& Lo, __m512i& Hi) {
  const __m512d Y = _mm512_mul_pd(X, S);
  const __m512d F = _mm512_roundscale_pd(Y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512d Frac = _mm512_sub_pd(Y, F);
  const __m512d Half = _mm512_set1_pd(0.5);
  const __mmask8 Up = _mm512_cmp_pd_mask(Frac, Half, _CMP_GT_OQ);
  const __mmask8 Tie = _mm512_cmp_pd_mask(Frac, Half, _CMP_EQ_OQ);
  const __m512i One = _mm512_set1_epi64(1);
  __m512i Q = _mm512_cvttpd_epi64(F);
  Q = _mm512_mask_add_epi64(Q, Up, Q, One);
  const __m512i T0 = _mm512_add_epi64(W0, Q), T1 = _mm512_add_epi64(W1, Q);
  W0 = _mm512_mask_and_epi64(T0, Tie, _mm512_add_epi64(T0, One), _mm512_set1_epi64(~std::int64_t{1}));
  W1 = _mm512_mask_or_epi64(T1, Tie, T1, One);
  Lo = _mm512_min_epi64(Lo, W0);
  Hi = _mm512_max_epi64(Hi, W0);
}

// Second pass: every lane's values in their order, Group at a time.
HAR_LANES_TARGET void SumLanes(TLanes& Z) {
  const std::int64_t NP = (Z.NL + 15) / 16 * 16;
  for (std::int64_t* W : {Z.W0, Z.W1, Z.Lo, Z.Hi}) std::fill(W, W + NP, 0);
  const std::int64_t ZStep = Z.NL * Z.X * Z.Y;  // from one z to the next
  for (std::int64_t x = 0; x < Z.X; ++x)
    for (std::int64_t y = 0; y < Z.Y; ++y)
      for (std::int64_t z0 = 0; z0 < Z.Z; z0 += Group) {
        const std::int64_t zn = std::min(z0 + Group, Z.Z);
        const float* Base = Z.Data + Z.NL * (x + Z.X * (y + Z.Y * z0));
        for (std::int64_t v = 0; v < Z.NL; v += 16) {
          const __m512d S0 = _mm512_loadu_pd(Z.Scale + v), S1 = _mm512_loadu_pd(Z.Scale + v + 8);
          __m512i A0 = _mm512_loadu_si512(Z.W0 + v), A1 = _mm512_loadu_si512(Z.W1 + v);
          __m512i B0 = _mm512_loadu_si512(Z.W0 + v + 8), B1 = _mm512_loadu_si512(Z.W1 + v + 8);
          __m512i LoA = _mm512_loadu_si512(Z.Lo + v), HiA = _mm512_loadu_si512(Z.Hi + v);
          __m512i LoB = _mm512_loadu_si512(Z.Lo + v + 8), HiB = _mm512_loadu_si512(Z.Hi + v + 8);
          for (std::int64_t z = z0; z < zn; ++z) {
            const float* P = Base + v + (z - z0) * ZStep;
            // Group runs read side by side, far apart: each asks for its
            // own bytes four vectors ahead (more streams than the hardware
            // follows). Integer arithmetic: the address may lie past the end.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(P) + 256), _MM_HINT_T0);
            const __m512 V = Load16(P, Z.NL - v);
            Step(Low8(V), S0, A0, A1, LoA, HiA);
            Step(High8(V), S1, B0, B1, LoB, HiB);
          }
          _mm512_storeu_si512(Z.W0 + v, A0);
          _mm512_storeu_si512(Z.W1 + v, A1);
          _mm512_storeu_si512(Z.W0 + v + 8, B0);
          _mm512_storeu_si512(Z.W1 + v + 8, B1);
          _mm512_storeu_si512(Z.Lo + v, LoA);
          _mm512_storeu_si512(Z.Hi + v, HiA);
          _mm512_storeu_si512(Z.Lo + v + 8, LoB);
          _mm512_storeu_si512(Z.Hi + v + 8, HiB);
        }
      }
}

// T + lane L's sum when the lane's sums apply to T: its binade is the one
// predicted and no partial total can leave it. False otherwise.
bool AddWholeLane(const TLanes& Z, std::int64_t L, double& T) {
  const std::uint64_t Bits = BitsOf(T);
  const auto E = static_cast<std::int32_t>((Bits >> 52) & 0x7FF);
  if (E == 0 || E != Z.Expo[L]) return false;
  if (Z.Lo[L] <= -Two53 || Z.Hi[L] >= Two53) return false;  // keeps the sums below from overflowing
  std::int64_t M0 = static_cast<std::int64_t>(Bits & (Two52 - 1)) | Two52;
  if ((Bits >> 63) != 0) M0 = -M0;
  // Every m of the lane lies in [Lo - 1, Hi + 1] (W1 differs from W0 by at
  // most 1); strictly inside the binade, each result was rounded in units of u.
  const std::int64_t Low = M0 + Z.Lo[L] - 1, High = M0 + Z.Hi[L] + 1;
  if (M0 > 0 ? !(Low > Two52 && High < Two53) : !(High < -Two52 && Low > -Two53)) return false;
  const std::int64_t M = M0 + ((M0 & 1) != 0 ? Z.W1[L] : Z.W0[L]);
  T = static_cast<double>(M) * FromBits(static_cast<std::uint64_t>(E - 52) << 52);
  return true;
}

// T + each value of lane L in order, one addition at a time.
double AddValueByValue(const TLanes& Z, std::int64_t L, double T) {
  const std::int64_t ZStep = Z.NL * Z.X * Z.Y;
  for (std::int64_t x = 0; x < Z.X; ++x)
    for (std::int64_t y = 0; y < Z.Y; ++y) {
      const float* P = Z.Data + L + Z.NL * (x + Z.X * y);
      for (std::int64_t z = 0; z < Z.Z; ++z) {
        if (z + 8 < Z.Z) __builtin_prefetch(P + (z + 8) * ZStep);
        T += static_cast<double>(P[z * ZStep]);
      }
    }
  return T;
}

}  // namespace

bool TotalByLanes(const float* Data, const std::int64_t (&N)[4], double& Total, TLaneCounts* Counts) {
  static const bool Usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vl");
  const int J = LaneSplit(N);
  if (!Usable || J == 0) return false;
  TLanes Z;
  Z.Data = Data;
  Z.A1 = N[0];
  Z.A2 = J >= 2 ? N[1] : 1;
  Z.A3 = J >= 3 ? N[2] : 1;
  Z.NL = Z.A1 * Z.A2 * Z.A3;
  Z.X = J == 1 ? N[1] : 1;
  Z.Y = J <= 2 ? N[2] : 1;
  Z.Z = N[3];
  // The per-lane arrays, padded to whole vectors of 16 lanes, in one block.
  const std::int64_t NP = (Z.NL + 15) / 16 * 16;
  const std::int64_t Bytes = NP * (6 * 8 + 4);
  char* Block = nullptr;
  std::string ErrMsg;
  if (!SafeGetMemT(Block, Bytes, ErrMsg)) return false;  // zero-filled
  auto* D = reinterpret_cast<double*>(Block);
  Z.Pred = D;
  Z.Scale = D + NP;
  auto* I = reinterpret_cast<std::int64_t*>(D + 2 * NP);
  Z.W0 = I;
  Z.W1 = I + NP;
  Z.Lo = I + 2 * NP;
  Z.Hi = I + 3 * NP;
  Z.Expo = reinterpret_cast<std::int32_t*>(I + 4 * NP);
  // The binades predicted from every SampleStride-th run first: when more
  // lanes than MissLimit miss their binade, the runs are all read and every
  // lane summed again, and the lanes not yet added go on from there. When as
  // many miss again, the values jump between binades too often for whole
  // lanes: the lanes of the current first-dimension index are finished and
  // the gather takes the rest.
  // A prediction that already misses too many lanes is not waited for.
  constexpr std::int64_t SampleStride = 8;
  const std::int64_t MissLimit = 16 + Z.NL / 64, PerIndex = Z.A2 * Z.A3;
  TLaneCounts Count;
  Count.GatheredFrom = Z.A1;
  bool Full = Z.X * Z.Y * Z.Z < 8 * SampleStride;
  if (Predict(Z, Full ? 1 : SampleStride) >= MissLimit && !Full) {
    Full = true;
    Count.Repredicted = true;
    if (Predict(Z, 1) >= MissLimit) Count.GatheredFrom = 0;
  }
  if (Count.GatheredFrom > 0) SumLanes(Z);
  std::int64_t Misses = 0;
  double T = 0.0;
  for (std::int64_t p = 0; p < PerIndex * Count.GatheredFrom; ++p) {
    // Lanes in the order of the additions: the last lane index fastest.
    const std::int64_t c = p % Z.A3, b = p / Z.A3 % Z.A2, a = p / PerIndex;
    if (Misses >= MissLimit && Full && b == 0 && c == 0) {
      Count.GatheredFrom = a;
      break;
    }
    const std::int64_t L = a + Z.A1 * (b + Z.A2 * c);
    if (AddWholeLane(Z, L, T)) {
      ++Count.Summed;
      continue;
    }
    if (!Full && Misses >= MissLimit) {
      Full = true;
      Misses = 0;
      Count.Repredicted = true;
      Predict(Z, 1);
      SumLanes(Z);
      if (AddWholeLane(Z, L, T)) {
        ++Count.Summed;
        continue;
      }
    }
    T = AddValueByValue(Z, L, T);
    ++Count.Replayed;
    ++Misses;
  }
  if (Count.GatheredFrom < Z.A1) T = GatherTotal(Data, N[0], N[1], N[2], N[3], Count.GatheredFrom, T);
  SafeFreeMemT(Block, Bytes, ErrMsg);
  if (Counts != nullptr) *Counts = Count;
  Total = T;
  return true;
}

#else

bool TotalByLanes(const float*, const std::int64_t (&)[4], double&, TLaneCounts*) { return false; }

#endif

}  // namespace korvast::har::driver_detail
