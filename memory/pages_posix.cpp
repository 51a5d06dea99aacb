// Pages from an anonymous mapping, aligned to 2 MiB and marked for
// transparent huge pages: first touch of fresh memory is far cheaper with
// huge pages on these machines, and a refused mapping is a clean failure
// for any size.
#include "memory/pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace korvast::har {

namespace {

constexpr std::int64_t HugePage = std::int64_t{2} << 20;

}  // namespace

std::int64_t PageBytes() {
  static const std::int64_t page = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<std::int64_t>(v) : std::int64_t{4096};
  }();
  return page;
}

void* MapPages(std::int64_t Len) {
  const std::int64_t reserve = Len + HugePage;
  void* raw = mmap(nullptr, static_cast<size_t>(reserve), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Trim to a 2 MiB aligned start so that whole huge pages fit the block.
  const auto rawAddr = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (rawAddr + HugePage - 1) & ~static_cast<std::uintptr_t>(HugePage - 1);
  const std::uintptr_t end = start + static_cast<std::uintptr_t>(Len);
  const std::uintptr_t rawEnd = rawAddr + static_cast<std::uintptr_t>(reserve);
  if (start > rawAddr) munmap(raw, start - rawAddr);
  if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
  void* base = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  madvise(base, static_cast<size_t>(Len), MADV_HUGEPAGE);  // advice only; failure is harmless
#endif
  return base;
}

void UnmapPages(void* P, std::int64_t Len) { munmap(P, static_cast<size_t>(Len)); }

}  // namespace korvast::har
