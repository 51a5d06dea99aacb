// Fixed-capacity texts: a length and up to N characters, empty by default.
// Storing a longer text keeps its first N characters. The type is trivially
// copyable and an all-zero object is the empty text, so records that hold
// these can be zero-filled and copied as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

template <std::size_t N>
struct FixedText {
  static_assert(N > 0 && N < 65536);
  std::uint16_t Len;
  char Data[N];

  static constexpr std::size_t Capacity = N;

  FixedText() = default;  // trivial: zero-filled memory is the empty text
  FixedText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  FixedText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  void assign(std::string_view s) {
    std::size_t n = s.size() < N ? s.size() : N;
    if (n) std::memmove(Data, s.data(), n);
    Len = static_cast<std::uint16_t>(n);
  }
  void clear() { Len = 0; }

  std::size_t size() const { return Len <= N ? Len : N; }
  bool empty() const { return size() == 0; }
  const char* data() const { return Data; }
  char* data() { return Data; }
  char& operator[](std::size_t i) { return Data[i]; }
  char operator[](std::size_t i) const { return Data[i]; }

  std::string_view view() const { return std::string_view(Data, size()); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }
};

static_assert(std::is_trivially_copyable_v<FixedText<4>>);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
