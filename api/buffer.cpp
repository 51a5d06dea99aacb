/*
 * Keeps one block of mapped pages and maps another only when a request is larger than it. base_
 * and bytes_ change together, null going with 0 bytes, so a buffer moved from, or one whose growth
 * failed, can still be destroyed or asked for room again.
 */
#include "api/buffer.h"

#include <limits>
#include <string>
#include <utility>

#include "api/error.h"
#include "memory/pages.h"

namespace korvast::har {

ValueBuffer::ValueBuffer(ValueBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ValueBuffer& ValueBuffer::operator=(ValueBuffer&& other) noexcept {
  if (this != &other) {
    // gone takes the pages held so far and unmaps them at the end of this block, so overwriting
    // the fields leaks nothing.
    ValueBuffer gone(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

ValueBuffer::~ValueBuffer() {
  if (base_ != nullptr) UnmapPages(base_, static_cast<std::int64_t>(bytes_));
}

std::span<float> ValueBuffer::floats(std::size_t n) {
  if (n * sizeof(float) > bytes_) {
    const auto page = static_cast<std::size_t>(PageBytes());
    constexpr std::size_t most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() / 2);
    if (n > most / sizeof(float)) throw Error("no memory for " + std::to_string(n) + " values");
    // Rounded up to whole pages: with pages of 4096 bytes, 1025 floats need 4100 bytes and get
    // 8192.
    const std::size_t want = (n * sizeof(float) + page - 1) / page * page;
    // The old room goes first, so that both are never held at once.
    if (base_ != nullptr) UnmapPages(base_, static_cast<std::int64_t>(bytes_));
    base_ = MapPages(static_cast<std::int64_t>(want));
    bytes_ = base_ != nullptr ? want : 0;
    if (base_ == nullptr) throw Error("no memory for " + std::to_string(n) + " values");
  }
  return {static_cast<float*>(base_), n};
}

}  // namespace korvast::har
