#include "tools/har/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace korvast::har::tool {

namespace {

template <typename T>
T ReadBack(const char* text) {
  if constexpr (sizeof(T) == sizeof(float))
    return std::strtof(text, nullptr);
  else
    return std::strtod(text, nullptr);
}

// The shortest digits of |v| that read back (without the point) and the
// exponent of the first: printf's correctly rounded digits, or where those
// fall just outside the values that read back as v (beside a power of two),
// the next ones up or down, the nearest that reads back.
template <typename T>
int ShortestDigits(T v, char* digits, int& exponent) {
  char text[48];
  for (int p = 0; p < 17; ++p) {
    std::snprintf(text, sizeof text, "%.*e", p, static_cast<double>(v));
    const char* e = std::strchr(text, 'e');
    int n = 0;
    for (const char* c = text; c != e; ++c)
      if (*c != '.') digits[n++] = *c;
    exponent = std::atoi(e + 1);
    if (ReadBack<T>(text) == v) return n;
    // The neighbours of the rounded digits in their last place.
    for (const int step : {1, -1}) {
      char d[24];
      std::memcpy(d, digits, static_cast<std::size_t>(n));
      int i = n - 1;
      while (i >= 0 && d[i] == (step > 0 ? '9' : '0')) d[i--] = step > 0 ? '0' : '9';
      if (i < 0 || (step < 0 && i == 0 && d[0] == '1' && n == 1)) continue;  // would change the digit count
      d[i] = static_cast<char>(d[i] + step);
      if (d[0] == '0') continue;
      char again[48];
      std::snprintf(again, sizeof again, "%c.%.*se%d", d[0], n - 1, d + 1, exponent);
      if (ReadBack<T>(again) == v) {
        std::memcpy(digits, d, static_cast<std::size_t>(n));
        return n;
      }
    }
  }
  return 0;  // not reached for a finite value: 17 digits always read back
}

template <typename T>
char* Portable(char* out, T v) {
  if (std::signbit(v)) *out++ = '-';
  if (std::isnan(v)) return std::memcpy(out, "nan", 3), out + 3;
  if (std::isinf(v)) return std::memcpy(out, "inf", 3), out + 3;
  if (v == 0) return *out++ = '0', out;
  char d[24];
  int e = 0;
  const int n = ShortestDigits(std::fabs(v), d, e);
  // Plain: the digits with the point moved, zeros before or after them.
  const int plain = e < 0 ? 2 - e - 1 + n : (n > e + 1 ? n + 1 : e + 1);
  const int exp_digits = std::abs(e) >= 100 ? 3 : 2;
  const int sci = n + (n > 1 ? 1 : 0) + 2 + exp_digits;
  if (plain <= sci) {
    if (e < 0) {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -e - 1; ++i) *out++ = '0';
      std::memcpy(out, d, static_cast<std::size_t>(n));
      return out + n;
    }
    if (n > e + 1) {
      std::memcpy(out, d, static_cast<std::size_t>(e + 1));
      out += e + 1;
      *out++ = '.';
      std::memcpy(out, d + e + 1, static_cast<std::size_t>(n - e - 1));
      return out + (n - e - 1);
    }
    // A whole number longer than its shortest digits: its exact digits.
    char whole[48];
    const int len = std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(std::fabs(v)));
    std::memcpy(out, whole, static_cast<std::size_t>(len));
    return out + len;
  }
  *out++ = d[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, d + 1, static_cast<std::size_t>(n - 1));
    out += n - 1;
  }
  return out + std::snprintf(out, 8, "e%c%0*d", e < 0 ? '-' : '+', exp_digits, std::abs(e));
}

}  // namespace

char* PortableShortestText(char* out, float v) { return Portable(out, v); }
char* PortableShortestText(char* out, double v) { return Portable(out, v); }

#ifdef __EMSCRIPTEN__
char* ShortestText(char* out, float v) { return Portable(out, v); }
char* ShortestText(char* out, double v) { return Portable(out, v); }
#else
char* ShortestText(char* out, float v) { return std::to_chars(out, out + 32, v).ptr; }
char* ShortestText(char* out, double v) { return std::to_chars(out, out + 32, v).ptr; }
#endif

}  // namespace korvast::har::tool
