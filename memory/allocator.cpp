// Checked allocation and the module's counters.
//
// Every block handed out by SafeGetMem carries a small hidden header in front
// of it that records how the block was obtained (heap or its own mapping),
// the size the caller asked for and, for a mapping, the real mapping length.
// Release therefore never depends on the size a caller passes: that size only
// corrects BytesAllocated.
//
// Blocks of LargeBlockBytes or more get their own anonymous mapping aligned to
// 2 MiB and marked for transparent huge pages: first touch of fresh memory is
// far cheaper with huge pages on these machines, and a refused mapping is a
// clean "Out of Memory" (no allocator abort) for any size.
#include "memory/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAR_ASAN 1
#endif
#endif

#ifdef HAR_ASAN
#include <sanitizer/asan_interface.h>
#define HAR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HAR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HAR_POISON(p, n) ((void)(p), (void)(n))
#define HAR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace korvast::har {

std::atomic<std::int64_t> BytesAllocated{0};
std::atomic<std::int64_t> PeakBytesAllocated{0};
thread_local std::string ScratchErrMsg;

void ResetPeakBytesAllocated() { PeakBytesAllocated.store(BytesAllocated.load()); }

namespace {

void CountAllocated(std::int64_t Size) {
  const std::int64_t now = BytesAllocated.fetch_add(Size) + Size;
  std::int64_t peak = PeakBytesAllocated.load(std::memory_order_relaxed);
  while (now > peak && !PeakBytesAllocated.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void MemoryModuleStart() { ScratchErrMsg.clear(); }
void MemoryModuleStop() {
  ScratchErrMsg.clear();
  ScratchErrMsg.shrink_to_fit();
}

// ---- checked allocation ---------------------------------------------------

namespace {

constexpr std::uint32_t BlockMagic = 0x4B4D454DU;  // tag of a live block
constexpr std::uint32_t KindHeap = 1;
constexpr std::uint32_t KindMapped = 2;
constexpr std::int64_t HugePage = std::int64_t{2} << 20;

struct alignas(16) BlockHead {
  std::uint32_t Magic;
  std::uint32_t Kind;
  std::int64_t Size;     // bytes the caller asked for
  std::uint64_t MapLen;  // whole mapping (header included) for KindMapped
  std::uint64_t Spare;
};
static_assert(sizeof(BlockHead) == 32);

// Largest request that is even attempted: keeps every size computation below
// (header, page and huge-page rounding) far from overflow.
constexpr std::int64_t MaxRequest = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t PageBytes() {
  static const std::int64_t page = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<std::int64_t>(v) : std::int64_t{4096};
  }();
  return page;
}

std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

BlockHead* HeadOf(const void* P) {
  return reinterpret_cast<BlockHead*>(static_cast<char*>(const_cast<void*>(P)) - sizeof(BlockHead));
}

void* GetMapped(std::int64_t Size) {
  const std::int64_t mapLen = RoundUp(static_cast<std::int64_t>(sizeof(BlockHead)) + Size, PageBytes());
  const std::int64_t reserve = mapLen + HugePage;
  void* raw = mmap(nullptr, static_cast<size_t>(reserve), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Trim to a 2 MiB aligned start so that whole huge pages fit the block.
  const auto rawAddr = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (rawAddr + HugePage - 1) & ~static_cast<std::uintptr_t>(HugePage - 1);
  const std::uintptr_t end = start + static_cast<std::uintptr_t>(mapLen);
  const std::uintptr_t rawEnd = rawAddr + static_cast<std::uintptr_t>(reserve);
  if (start > rawAddr) munmap(raw, start - rawAddr);
  if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
  void* base = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  madvise(base, static_cast<size_t>(mapLen), MADV_HUGEPAGE);  // advice only; failure is harmless
#endif
  auto* head = static_cast<BlockHead*>(base);
  head->Magic = BlockMagic;
  head->Kind = KindMapped;
  head->Size = Size;
  head->MapLen = static_cast<std::uint64_t>(mapLen);
  char* user = static_cast<char*>(base) + sizeof(BlockHead);
  HAR_POISON(base, sizeof(BlockHead));
  HAR_POISON(user + Size, static_cast<size_t>(mapLen - static_cast<std::int64_t>(sizeof(BlockHead)) - Size));
  return user;
}

void* GetHeap(std::int64_t Size) {
  void* raw = std::calloc(1, sizeof(BlockHead) + static_cast<size_t>(Size));
  if (raw == nullptr) return nullptr;
  auto* head = static_cast<BlockHead*>(raw);
  head->Magic = BlockMagic;
  head->Kind = KindHeap;
  head->Size = Size;
  head->MapLen = 0;
  HAR_POISON(raw, sizeof(BlockHead));
  return static_cast<char*>(raw) + sizeof(BlockHead);
}

// Releases a block of this module; a pointer without a live header is left
// alone (never handed to free or munmap).
void Release(void* P) {
  BlockHead* head = HeadOf(P);
  HAR_UNPOISON(head, sizeof(BlockHead));
  if (head->Magic != BlockMagic) return;
  head->Magic = 0;
  if (head->Kind == KindMapped) {
    const std::uint64_t mapLen = head->MapLen;
    // Clear exactly what GetMapped poisoned, so that a later mapping at this
    // address starts clean.
    char* slack = reinterpret_cast<char*>(head) + sizeof(BlockHead) + head->Size;
    HAR_UNPOISON(slack, mapLen - sizeof(BlockHead) - static_cast<std::uint64_t>(head->Size));
    munmap(head, mapLen);
  } else {
    std::free(head);
  }
}

}  // namespace

bool SafeGetMem(void*& P, std::int64_t Size, std::string& ErrMsg) {
  const char* msg = nullptr;
  if (P != nullptr) {
    msg = "pointer should be nil";
  } else if (Size > 0) {
    void* block = nullptr;
    if (Size <= MaxRequest) block = Size >= LargeBlockBytes ? GetMapped(Size) : GetHeap(Size);
    if (block != nullptr) {
      P = block;
      CountAllocated(Size);
      return true;
    }
    msg = "Out of Memory";
  } else if (Size == 0) {
    return true;
  } else {
    msg = "Size<0";
  }
  P = nullptr;
  return FailWith(ErrMsg, msg, "SafeGetMem");
}

bool SafeFreeMem(void*& P, std::int64_t Size, std::string& /*ErrMsg*/) {
  if (P == nullptr) return true;
  // A live block is always released (its header knows how); the caller's size
  // only corrects the count.
  Release(P);
  if (Size > 0) BytesAllocated -= Size;
  P = nullptr;
  return true;
}

std::int64_t SafeBlockSize(const void* P) {
  if (P == nullptr) return 0;
  const BlockHead* head = HeadOf(P);
  HAR_UNPOISON(const_cast<BlockHead*>(head), sizeof(BlockHead));
  const std::int64_t size = head->Magic == BlockMagic ? head->Size : 0;
  HAR_POISON(const_cast<BlockHead*>(head), sizeof(BlockHead));
  return size;
}

}  // namespace korvast::har
