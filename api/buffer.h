/// @file
/// Room for many values, taken from the system in whole pages.
#pragma once

#include <cstddef>
#include <span>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// Room for values that the caller fills itself (with Header::reals_into,
/// say), kept from use to use: it grows to the largest size asked for and is
/// never cleared. Its memory comes from the system in whole pages, huge ones
/// where the system gives them, so that touching a large block the first
/// time costs far less than in small pages. Movable, not copyable.
class ValueBuffer {
 public:
  ValueBuffer() = default;
  ValueBuffer(ValueBuffer&& other) noexcept;
  ValueBuffer& operator=(ValueBuffer&& other) noexcept;
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;
  ~ValueBuffer();

  /// Room for n floats: the values as last left where the room did not
  /// grow, else zeros.
  /// Throws Error when the system refuses the memory.
  std::span<float> floats(std::size_t n);

 private:
  void* base_ = nullptr;
  std::size_t bytes_ = 0;  // mapped
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
