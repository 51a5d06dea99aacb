// Whole pages of memory straight from the operating system, for the large
// blocks of SafeGetMem (pages_posix.cpp, pages_win.cpp).
#pragma once

#include <cstdint>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// The size of a page of memory.
std::int64_t PageBytes();
// Len bytes (a multiple of PageBytes) of fresh zeroed memory, readable and
// writable, or nullptr when the system refuses them.
void* MapPages(std::int64_t Len);
// Gives back what MapPages returned, with the same Len.
void UnmapPages(void* P, std::int64_t Len);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
