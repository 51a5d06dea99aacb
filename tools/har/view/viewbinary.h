// The binary form of a window of the viewer: the JSON part, then the cells
// as raw little-endian numbers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tools/har/slice.h"
#include "tools/har/view/viewapi.h"

namespace korvast::har::tool::viewbinary {

// How a slice's cells travel: in the JSON, or after it as raw numbers.
enum class Form { kJson, kBinary };

Form FormOf(const Params& q) {
  const auto it = q.find("format");
  if (it == q.end() || it->second == "json") return Form::kJson;
  if (it->second == "binary") return Form::kBinary;
  throw SliceError(SliceError::Kind::kBadRequest, "format must be json or binary, not \"" + it->second + "\"");
}

// The cells of a binary answer: as many numbers of type T, not initialised.
template <typename T>
struct Cells {
#ifdef __cpp_lib_smart_ptr_for_overwrite
  explicit Cells(std::size_t n) : values(std::make_shared_for_overwrite<T[]>(n)), size(n) {}
#else
  // (Emscripten's standard library has no make_shared_for_overwrite.)
  explicit Cells(std::size_t n) : values(new T[n]), size(n) {}
#endif
  std::span<T> span() const { return {values.get(), size}; }
  std::shared_ptr<T[]> values;
  std::size_t size;
};

// The binary answer: the length of the JSON part (4 bytes, little-endian),
// the JSON part (the JSON answer without its cells, with "cell_type" "f32" or
// "f64"), zeros up to a multiple of 8 bytes, then the cells row by row as
// little-endian IEEE numbers of that type. The JSON part comes in without its
// closing brace.
template <typename T>
Reply Binary(std::string json, const Cells<T>& cells) {
  json += sizeof(T) == 4 ? ",\"cell_type\":\"f32\"}" : ",\"cell_type\":\"f64\"}";
  if (json.size() > UINT32_MAX) throw SliceError(SliceError::Kind::kBadRequest, "the window's labels are too long: ask for fewer rows or columns");
  const auto n = static_cast<std::uint32_t>(json.size());
  Reply reply;
  reply.type = "application/octet-stream";
  std::string& out = reply.body;
  out.reserve((4 + json.size() + 7) / 8 * 8);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xff);
  out += json;
  out.resize((out.size() + 7) / 8 * 8, '\0');
  const std::span<const std::byte> bytes = std::as_bytes(std::span<const T>(cells.span()));
  if constexpr (std::endian::native == std::endian::big) {
    const std::span<std::byte> w = std::as_writable_bytes(cells.span());
    for (std::size_t i = 0; i < w.size(); i += sizeof(T)) std::reverse(w.begin() + i, w.begin() + i + sizeof(T));
  }
  reply.tail = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  reply.tail_owner = cells.values;
  return reply;
}

}  // namespace korvast::har::tool::viewbinary
