// The numbers of a sheet, for every kind of float: the value is the double
// of the float's shortest decimal, and the text is the one C's "%.16G" gives
// it (what workbooks held before har wrote their XML itself) wherever that
// shows no digits past the decimal's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/har/common.h"
#include "tools/har/formats/xlsx.h"

namespace {

using korvast::har::tool::AppendSheetNumber;
using korvast::har::tool::FloatText;

double Shortest(float v) { return std::strtod(FloatText(v).c_str(), nullptr); }

std::string Printf(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16G", Shortest(v));
  return buf;
}

// The significant digits of a number's text, without the zeros at either end.
std::size_t Significant(const std::string& text) {
  std::string digits;
  for (const char c : text.substr(0, text.find('E'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0'), last = digits.find_last_not_of('0');
  return first == std::string::npos ? 0 : last - first + 1;
}

TEST(SheetNumber, IsPrintfsTextOfTheShortestDecimal) {
  std::vector<float> values{0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.25f, 100.0f, 1e-4f, 1.5e-4f, 9.999e-5f,
                            1e15f, 1e16f, 1.2345678e15f, 123456792.0f, 16777216.0f, 1e-45f, 3.4028235e38f,
                            std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min()};
  // Every binade, and a spread of bit patterns over all of them.
  for (int e = -149; e <= 127; ++e) values.push_back(std::ldexp(1.0f, e));
  std::uint32_t bits = 12345;
  for (int i = 0; i < 200000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  int wrong = 0;
  for (const float v : values) {
    std::string text;
    AppendSheetNumber(text, v);
    const std::string printf = Printf(v);
    const bool ok = std::strtod(text.c_str(), nullptr) == Shortest(v) && std::signbit(std::strtod(text.c_str(), nullptr)) == std::signbit(v) &&
                    (Significant(printf) > 15 || text == printf);
    if (!ok && ++wrong <= 5) ADD_FAILURE() << FloatText(v) << ": " << text << ", printf " << printf;
  }
  EXPECT_EQ(wrong, 0) << "of " << values.size();
}

}  // namespace
