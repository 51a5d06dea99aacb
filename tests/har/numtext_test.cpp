// The portable shortest texts of floats and doubles (the WebAssembly build's)
// against std::to_chars, character for character.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>

#include "tools/har/numtext.h"

namespace korvast::har::tool {
namespace {

// Formats each number twice, through Portable and through Expected, and compares the two texts.
// Comparing texts rather than values tells -0.0 from 0.0 and lets NaN, which is unequal to itself,
// be checked. One test takes chosen edge values, the other sweeps powers of two and seeded random
// numbers.
template <typename T>
std::string Expected(T v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// No terminator is needed: the call's result tells the string where the text ends.
template <typename T>
std::string Portable(T v) {
  char buf[64];
  return std::string(buf, PortableShortestText(buf, v));
}

TEST(NumText, TableOfEdgesMatchesToChars) {
  // Plain to_chars takes the shorter of fixed and scientific form, and fixed on a tie: 1e5 gives
  // 1e+05 (5 characters against 6), while 0.001 ties with 1e-03 and stays 0.001.
  const double cases[] = {0.0, -0.0, 1, -1, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 123456, 1234567, 1e15, 1e16, 1e21, 1e22,
                          1e23, 123456789012345678.0, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 1e-5, 1e-4, 0.001, 1.5e-7, 100, 1000, 1e5, 1e6, 1e7, 12e20,
                          4.35, 0.000123, 1e100, 1e-100, 3.14159, 299792458, 2e-323, 8.41e21, 9.5367431640625e-7,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::nan("")};
  for (const double v : cases) {
    EXPECT_EQ(Portable(v), Expected(v)) << "double " << v;
    // Narrowing makes a new case, as the digits needed depend on the type's neighbours: 1.0 / 3 is
    // 0.3333333333333333 as a double but 0.33333334 as a float.
    const auto f = static_cast<float>(v);
    EXPECT_EQ(Portable(f), Expected(f)) << "float " << f;
  }
  const float fcases[] = {std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), 16777216.0f, 16777217.0f, 3.4e38f, 1e-45f,
                          0.1f, 1e10f, 1e-10f};
  for (const float f : fcases) EXPECT_EQ(Portable(f), Expected(f)) << "float " << f;
}

// Powers of two (where the values that read back lie unevenly about the
// number) and their neighbours, then random bit patterns of every exponent.
TEST(NumText, SweepMatchesToChars) {
  // From the smallest subnormal to the largest finite power. At 1.0 the gap below is 2^-53 and the
  // gap above 2^-52.
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    for (const double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p)})
      ASSERT_EQ(Portable(v), Expected(v)) << "double " << v;
  }
  for (int e = -149; e <= 127; ++e) {
    const float p = std::ldexp(1.0f, e);
    for (const float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, 2 * p)})
      ASSERT_EQ(Portable(v), Expected(v)) << "float " << v;
  }
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    const double d = std::bit_cast<double>(bits);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    ASSERT_EQ(Portable(d), Expected(d)) << "double bits " << bits;
    ASSERT_EQ(Portable(f), Expected(f)) << "float bits " << static_cast<std::uint32_t>(bits);
  }
  // Numbers as a model holds them: a few decimals, of every size.
  for (int i = 0; i < 100000; ++i) {
    // The cast to int comes before the subtraction, which would wrap in unsigned arithmetic; the
    // exponents run from -20 to 19.
    const double v = static_cast<double>(random() % 100000) * std::pow(10.0, static_cast<int>(random() % 40) - 20);
    const float f = static_cast<float>(static_cast<double>(random() % 1000000) / 1000.0);
    ASSERT_EQ(Portable(v), Expected(v)) << "double " << v;
    ASSERT_EQ(Portable(f), Expected(f)) << "float " << f;
  }
}

}  // namespace
}  // namespace korvast::har::tool
