// Checked allocation and the module's counters.
//
// Every block handed out by SafeGetMem carries a small hidden header in front
// of it that records how the block was obtained (heap or its own mapping),
// the size the caller asked for and, for a mapping, the real mapping length.
// Release therefore never depends on the size a caller passes: that size only
// corrects BytesAllocated.
//
// Blocks of LargeBlockBytes or more get pages of their own from the system
// (memory/pages.h): a refused mapping is a clean "Out of Memory" (no
// allocator abort) for any size.
#include "memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "memory/pages.h"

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

std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

BlockHead* HeadOf(const void* P) {
  return reinterpret_cast<BlockHead*>(static_cast<char*>(const_cast<void*>(P)) - sizeof(BlockHead));
}

void* GetMapped(std::int64_t Size) {
  const std::int64_t mapLen = RoundUp(static_cast<std::int64_t>(sizeof(BlockHead)) + Size, PageBytes());
  void* base = MapPages(mapLen);
  if (base == nullptr) return nullptr;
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
// alone (never handed to free or UnmapPages).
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
    UnmapPages(head, static_cast<std::int64_t>(mapLen));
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
