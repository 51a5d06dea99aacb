// The driver's "Matrix total" by whole lanes in fixed point: the bits of the
// plain loops whichever way each lane is added (whole, or value by value when
// the total leaves its binade, the binade was mispredicted, or a lane holds an
// infinity or a NaN), for lane counts and lane lengths that do not fill whole
// vectors and groups, and for each split of the sizes into lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/totals.h"
#include "tools/lib/driver.h"
#include "tools/lib/driver_detail.h"

using namespace korvast::har;
using namespace korvast::har::driver_detail;
using namespace testutil;

namespace {

bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }

std::string BitsText(double D) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%a", D);
  return Buf;
}

// Positive values of mixed sizes (the writers' benchmark pattern): a total
// that grows through many binades.
std::vector<float> GrowingValues(std::int64_t N) {
  std::vector<float> V(static_cast<std::size_t>(N));
  for (std::int64_t i = 0; i < N; ++i)
    V[static_cast<std::size_t>(i)] = (static_cast<float>(i % 997) * 0.25f + 1.0f) * (i % 3 == 0 ? -1e-3f : 1.0f);
  return V;
}

// Values over 2^-30 .. 2^30 of both signs: the total jumps between binades.
std::vector<float> SpreadValues(std::int64_t N) {
  std::vector<float> V(static_cast<std::size_t>(N));
  std::uint32_t Seed = 12345;
  for (float& X : V) {
    Seed = Seed * 1664525u + 1013904223u;
    const int Exp = static_cast<int>(Seed >> 26) - 30;
    X = std::ldexp((Seed & 1u) != 0 ? -1.5f : 1.25f, Exp);
  }
  return V;
}

constexpr float Lead = 1.5f * 1099511627776.0f;  // 1.5 * 2^40

// Every value of every eighth run of NL values 0 (the runs the binades are
// first predicted from), the others growing: the prediction from that sample
// misses every binade.
std::vector<float> GrowingOffTheSample(std::int64_t N) {
  std::vector<float> V = GrowingValues(N);
  const std::int64_t NL = 64 * 16 * 16;
  for (std::int64_t i = 0; i < N; ++i)
    if (i / NL % 8 == 0) V[static_cast<std::size_t>(i)] = 0.0f;
  return V;
}

// How the lanes are expected to be added.
enum class Way {
  MostWhole,               // more lanes whole than value by value
  MostWholeFromTheSample,  // the same, the binades all predicted from the sample
  MostWholeAfterTheSample, // the same, after the sample's prediction failed
  ThenTheGather,           // some lanes whole, the gather from a later first index on
  AllGathered,             // too many binades predicted to change: the gather alone
};

struct Case {
  const char* Name;
  std::int64_t N[4];  // sizes already arranged (first larger than 1, sizes of 1 first among the rest)
  int Split;          // LaneSplit of them
  std::vector<float> (*Make)(std::int64_t);
  Way Expected;
};

TEST(DriverLaneTotalTest, WholeLanesGiveTheBitsOfThePlainLoops) {
  const Case Cases[] = {
      // 111 lanes (not whole vectors of 16) of 65 values in groups of 8 and 1.
      {"ties, 37x3 lanes of 5x13", {37, 3, 5, 13}, 2,
       [](std::int64_t N) { return HalfUnitValues(N, Lead, 7); }, Way::MostWhole},
      {"ties, negative total, 5x4x3 lanes of 100", {5, 4, 3, 100}, 3,
       [](std::int64_t N) { return HalfUnitValues(N, -Lead, 11); }, Way::MostWhole},
      {"ties, 100 lanes of 400x3x2", {100, 400, 3, 2}, 1,
       [](std::int64_t N) { return HalfUnitValues(N, Lead, 13); }, Way::MostWhole},
      {"growing through binades", {64, 16, 16, 64}, 3, GrowingValues, Way::MostWholeFromTheSample},
      {"growing, off the sample", {64, 16, 16, 64}, 3, GrowingOffTheSample, Way::MostWholeAfterTheSample},
      {"jumping between binades", {40, 30, 7, 11}, 2, SpreadValues, Way::AllGathered},
      // A NaN (or an infinity) off the sample: from its lane on, every lane
      // misses, and after the prediction from all values the gather takes
      // over at the next first index.
      {"a NaN", {16, 2, 3, 70}, 3,
       [](std::int64_t N) {
         std::vector<float> V = HalfUnitValues(N, Lead, 17);
         V[static_cast<std::size_t>(N / 2 + 5)] = std::numeric_limits<float>::quiet_NaN();
         return V;
       },
       Way::ThenTheGather},
      {"an infinity", {16, 2, 3, 70}, 3,
       [](std::int64_t N) {
         std::vector<float> V = HalfUnitValues(N, Lead, 19);
         V[static_cast<std::size_t>(N / 3 + 7)] = -std::numeric_limits<float>::infinity();
         return V;
       },
       Way::ThenTheGather},
      // 1e30 swallows the total, -1e30 later leaves 0: the lanes of both
      // are added value by value, most others whole.
      {"a huge value and its negative", {24, 1, 2, 300}, 3,
       [](std::int64_t N) {
         std::vector<float> V = HalfUnitValues(N, Lead, 23);
         V[3] = 1e30f;
         V[20] = -1e30f;
         return V;
       },
       Way::MostWhole},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::int64_t Count = C.N[0] * C.N[1] * C.N[2] * C.N[3];
    const std::vector<float> V = C.Make(Count);
    const double Expected = LoopTotal(V.data(), C.N[0], C.N[1], C.N[2], C.N[3]);
    const double Got = TotalFirstDimOutermost(V.data(), static_cast<std::int32_t>(C.N[0]),
                                              static_cast<std::int32_t>(C.N[1]), static_cast<std::int32_t>(C.N[2]),
                                              static_cast<std::int32_t>(C.N[3]));
    EXPECT_TRUE(SameBits(Got, Expected)) << BitsText(Got) << " against " << BitsText(Expected);
    EXPECT_EQ(LaneSplit(C.N), C.Split);

    double ByLanes = 0.0;
    TLaneCounts Counts;
    if (!TotalByLanes(V.data(), C.N, ByLanes, &Counts)) {
      GTEST_SKIP() << "no AVX-512: the lanes are not used on this processor";
    }
    EXPECT_TRUE(SameBits(ByLanes, Expected)) << BitsText(ByLanes) << " against " << BitsText(Expected);
    const std::int64_t Lanes = C.Split == 1 ? C.N[0] : C.Split == 2 ? C.N[0] * C.N[1] : C.N[0] * C.N[1] * C.N[2];
    // The lanes of the first indices before the gather's, each one way.
    EXPECT_EQ(Counts.Summed + Counts.Replayed, Counts.GatheredFrom * (Lanes / C.N[0]));
    if (C.Expected == Way::ThenTheGather) {
      EXPECT_GT(Counts.Summed, 0);
      EXPECT_GT(Counts.GatheredFrom, 0);
      EXPECT_LT(Counts.GatheredFrom, C.N[0]);
    } else if (C.Expected == Way::AllGathered) {
      EXPECT_EQ(Counts.GatheredFrom, 0);
      EXPECT_TRUE(Counts.Repredicted);
    } else {
      EXPECT_GT(Counts.Summed, Counts.Replayed);
      EXPECT_EQ(Counts.GatheredFrom, C.N[0]);
    }
    if (C.Expected == Way::MostWholeFromTheSample) {
      EXPECT_FALSE(Counts.Repredicted);
    }
    if (C.Expected == Way::MostWholeAfterTheSample) {
      EXPECT_TRUE(Counts.Repredicted);
    }
  }
}

// Sizes of 1 in front of or between the others take the lanes of the sizes
// that remain; too few lanes, or too short ones, take the gather.
TEST(DriverLaneTotalTest, SizesOfOneAndSplitsWithoutLanes) {
  struct Raw {
    std::int32_t N1, N2, N3, N4;
  };
  for (const Raw& S : {Raw{1, 64, 1, 80}, Raw{30, 1, 1, 90}, Raw{1, 1, 20, 100}, Raw{8, 1, 1, 1000}, Raw{9000, 1, 1, 3},
                       Raw{40000, 1, 1, 70}}) {
    SCOPED_TRACE(std::to_string(S.N1) + "x" + std::to_string(S.N2) + "x" + std::to_string(S.N3) + "x" +
                 std::to_string(S.N4));
    const std::vector<float> V = HalfUnitValues(std::int64_t{S.N1} * S.N2 * S.N3 * S.N4, -Lead, 29);
    const double Expected = LoopTotal(V.data(), S.N1, S.N2, S.N3, S.N4);
    const double Got = TotalFirstDimOutermost(V.data(), S.N1, S.N2, S.N3, S.N4);
    EXPECT_TRUE(SameBits(Got, Expected)) << BitsText(Got) << " against " << BitsText(Expected);
  }
  const std::int64_t TooFew[4] = {8, 1, 1, 1000}, TooShort[4] = {9000, 1, 1, 3}, TooMany[4] = {40000, 1, 1, 70};
  EXPECT_EQ(LaneSplit(TooFew), 0);
  EXPECT_EQ(LaneSplit(TooShort), 0);
  EXPECT_EQ(LaneSplit(TooMany), 0);
  const std::int64_t Arranged[4] = {64, 1, 1, 80};
  EXPECT_EQ(LaneSplit(Arranged), 3);
}

}  // namespace
