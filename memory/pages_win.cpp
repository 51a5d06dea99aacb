// Pages from VirtualAlloc, committed at once (a refusal is a clean failure).
#include "memory/pages.h"

#include <windows.h>

namespace korvast::har {

std::int64_t PageBytes() {
  static const std::int64_t page = [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize > 0 ? static_cast<std::int64_t>(si.dwPageSize) : std::int64_t{4096};
  }();
  return page;
}

void* MapPages(std::int64_t Len) {
  if (Len <= 0 || static_cast<std::uint64_t>(Len) > SIZE_MAX) return nullptr;
  return VirtualAlloc(nullptr, static_cast<SIZE_T>(Len), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* P, std::int64_t) { VirtualFree(P, 0, MEM_RELEASE); }

}  // namespace korvast::har
