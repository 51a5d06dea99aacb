// Arrays for the tests of the test driver's "Matrix total", and that total as
// the plain loops add it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace testutil {

// The total of the first N1*N2*N3*N4 values of V: from 0, first dimension
// outermost and fourth innermost, element (a, b, c, d) at
// a + N1*(b + N2*(c + N3*d)), each addition rounded to 64 bits.
inline double LoopTotal(const float* V, std::int64_t N1, std::int64_t N2, std::int64_t N3, std::int64_t N4) {
  double Total = 0.0;
  for (std::int64_t a = 0; a < N1; ++a)
    for (std::int64_t b = 0; b < N2; ++b)
      for (std::int64_t c = 0; c < N3; ++c)
        for (std::int64_t d = 0; d < N4; ++d) Total += V[a + N1 * (b + N2 * (c + N3 * d))];
  return Total;
}

// N values, the first Lead, the others of size at most 256: after a Lead of
// +-1.5 * 2^40 the total stays in [2^40, 2^41), where a 64-bit real counts in
// units of 2^-12. In turn (pseudo-randomly): halfway between two units (a tie,
// rounded to the even unit), whole units, finer values (rounded up or down)
// and values under half a unit.
inline std::vector<float> HalfUnitValues(std::int64_t N, float Lead, std::uint32_t Seed) {
  std::vector<float> V(static_cast<std::size_t>(N));
  for (std::int64_t i = 0; i < N; ++i) {
    Seed = Seed * 1664525u + 1013904223u;
    const auto K = static_cast<double>(static_cast<std::int32_t>(Seed >> 11) - (1 << 20));  // -2^20 .. 2^20
    switch (Seed & 3u) {
      case 0: V[static_cast<std::size_t>(i)] = static_cast<float>(std::ldexp(2 * K + 1, -13)); break;
      case 1: V[static_cast<std::size_t>(i)] = static_cast<float>(std::ldexp(K, -12)); break;
      case 2: V[static_cast<std::size_t>(i)] = static_cast<float>(std::ldexp(K, -19) + std::ldexp(1.0, -25)); break;
      default: V[static_cast<std::size_t>(i)] = static_cast<float>(std::ldexp(K, -34)); break;
    }
  }
  if (N > 0) V[0] = Lead;
  return V;
}

}  // namespace testutil
