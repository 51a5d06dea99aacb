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

// Mappings of MapPages kept after their release for the next request of
// about their size (keptpages.cpp). A kept mapping of at least Len bytes
// and not much more, its bytes as they were left, or nullptr; MapLen gets
// its length.
void* TakeKeptPages(std::int64_t Len, std::int64_t& MapLen);
// Keeps a mapping of MapPages (Len its length) when the limits allow, else
// unmaps it.
void KeepOrUnmapPages(void* P, std::int64_t Len);
// Unmaps every kept mapping.
void ReleaseKeptPages();
// At most Bytes kept from now on (0: none); what is over it is unmapped.
void SetKeptPagesLimit(std::int64_t Bytes);
std::int64_t KeptPagesLimit();
// Bytes kept now.
std::int64_t KeptPagesBytes();
// The first limit, from the text of KORVAST_HAR_KEEP_MB (nullptr: unset): a
// whole number of MiB, 0 for none; anything else gives the default.
std::int64_t KeptLimitFromText(const char* Text);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
