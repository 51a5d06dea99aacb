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
// allocator abort) for any size. Released, such a mapping may be kept for a
// while and handed out again (keptpages.cpp): SafeGetMem clears it then.
#include "memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "memory/detail/poison.h"
#include "memory/pages.h"

namespace korvast::har {

std::atomic<std::int64_t> BytesAllocated{0};
std::atomic<std::int64_t> PeakBytesAllocated{0};
thread_local std::string& ScratchErrMsg = NewThreadScratchErrMsg();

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
constexpr std::uint32_t KindPooled = 3;

struct alignas(16) BlockHead {
  std::uint32_t Magic;
  std::uint32_t Kind;
  std::int64_t Size;     // bytes the caller asked for
  std::uint64_t MapLen;  // whole mapping (header included) for KindMapped
  std::uint64_t Spare;   // the pool block's address for KindPooled
};
static_assert(sizeof(BlockHead) == 32);

// Largest request that is even attempted: keeps every size computation below
// (header, page and huge-page rounding) far from overflow.
constexpr std::int64_t MaxRequest = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

BlockHead* HeadOf(const void* P) {
  return reinterpret_cast<BlockHead*>(static_cast<char*>(const_cast<void*>(P)) - sizeof(BlockHead));
}

// A block with a mapping of its own: a kept one when one fits (its bytes as
// they were left; Zeroed false), else fresh zeroed pages.
void* GetMapped(std::int64_t Size, bool& Zeroed) {
  std::int64_t mapLen = RoundUp(static_cast<std::int64_t>(sizeof(BlockHead)) + Size, PageBytes());
  void* base = TakeKeptPages(mapLen, mapLen);
  Zeroed = base == nullptr;
  if (base == nullptr) base = MapPages(mapLen);
  if (base == nullptr) return nullptr;
  char* user = static_cast<char*>(base) + sizeof(BlockHead);
  HAR_UNPOISON(base, sizeof(BlockHead) + static_cast<size_t>(Size));  // a kept mapping is poisoned whole
  auto* head = static_cast<BlockHead*>(base);
  head->Magic = BlockMagic;
  head->Kind = KindMapped;
  head->Size = Size;
  head->MapLen = static_cast<std::uint64_t>(mapLen);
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

// ---- pooled small blocks ----
// A pool block is one huge page: its head, then records carved in order.
// It counts its live records; the one being carved from starts over when it
// empties, any other goes back to the system then. Under AddressSanitizer
// every record comes from the heap, so that it is checked on its own.
struct alignas(16) PoolBlock {
  std::int64_t Live;   // records handed out and not yet released
  std::int64_t Used;   // bytes carved, this head included
  std::int64_t Dirty;  // bytes ever carved: past them the block is still the system's zeros
  std::int64_t Spare;
};
constexpr std::int64_t PoolBlockBytes = std::int64_t{2} << 20;
constexpr std::int64_t PoolMaxRecord = 4096;  // larger requests go to the heap
// Records taken from the heap before the pool is used: a file of a few
// headers does not pay a huge page for them.
constexpr std::int64_t PoolAfter = 256;

std::mutex PoolLock;
PoolBlock* PoolCurrent = nullptr;
std::int64_t PoolHeapRecords = 0;

#ifdef HAR_ASAN
constexpr bool PoolOn = false;
#else
constexpr bool PoolOn = true;
#endif

void* GetPooled(std::int64_t Size) {
  const std::int64_t need = RoundUp(static_cast<std::int64_t>(sizeof(BlockHead)) + Size, 16);
  std::lock_guard<std::mutex> lock(PoolLock);
  if (!PoolOn || Size > PoolMaxRecord || PoolHeapRecords < PoolAfter) {
    ++PoolHeapRecords;
    return GetHeap(Size);
  }
  if (PoolCurrent == nullptr || PoolCurrent->Used + need > PoolBlockBytes) {
    void* fresh = MapPages(PoolBlockBytes);
    if (fresh == nullptr) return GetHeap(Size);
    // The block left behind goes when its last record does (it has live ones:
    // an empty current block would have started over).
    PoolCurrent = static_cast<PoolBlock*>(fresh);
    PoolCurrent->Live = 0;
    PoolCurrent->Used = PoolCurrent->Dirty = sizeof(PoolBlock);
  }
  char* at = reinterpret_cast<char*>(PoolCurrent) + PoolCurrent->Used;
  // A block that started over holds old records below Dirty.
  const std::int64_t old = std::min(need, std::max<std::int64_t>(PoolCurrent->Dirty - PoolCurrent->Used, 0));
  std::memset(at, 0, static_cast<size_t>(old));
  PoolCurrent->Used += need;
  PoolCurrent->Dirty = std::max(PoolCurrent->Dirty, PoolCurrent->Used);
  ++PoolCurrent->Live;
  auto* head = reinterpret_cast<BlockHead*>(at);
  head->Magic = BlockMagic;
  head->Kind = KindPooled;
  head->Size = Size;
  head->MapLen = 0;
  head->Spare = reinterpret_cast<std::uintptr_t>(PoolCurrent);
  return at + sizeof(BlockHead);
}

void ReleasePooled(BlockHead* Head) {
  std::lock_guard<std::mutex> lock(PoolLock);
  auto* block = reinterpret_cast<PoolBlock*>(static_cast<std::uintptr_t>(Head->Spare));
  if (--block->Live > 0) return;
  if (block == PoolCurrent)
    block->Used = sizeof(PoolBlock);
  else
    UnmapPages(block, PoolBlockBytes);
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
    // Kept, the whole mapping is poisoned until it is handed out again;
    // unmapped, cleared, so that a later mapping at this address starts clean.
    HAR_POISON(head, mapLen);
    KeepOrUnmapPages(head, static_cast<std::int64_t>(mapLen));
  } else if (head->Kind == KindPooled) {
    ReleasePooled(head);
  } else {
    std::free(head);
  }
}

}  // namespace

bool SafeGetMem(void*& P, std::int64_t Size, std::string& ErrMsg) {
  bool zeroed = false;
  if (!SafeGetMemUnzeroed(P, Size, zeroed, ErrMsg)) return false;
  if (!zeroed) std::memset(P, 0, static_cast<size_t>(Size));
  return true;
}

bool SafeGetMemUnzeroed(void*& P, std::int64_t Size, bool& Zeroed, std::string& ErrMsg) {
  const char* msg = nullptr;
  Zeroed = true;
  if (P != nullptr) {
    msg = "pointer should be nil";
  } else if (Size > 0) {
    void* block = nullptr;
    if (Size <= MaxRequest) block = Size >= LargeBlockBytes ? GetMapped(Size, Zeroed) : GetHeap(Size);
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

bool SafeGetMemPooled(void*& P, std::int64_t Size, std::string& ErrMsg) {
  if (P != nullptr || Size <= 0 || Size > PoolMaxRecord) return SafeGetMem(P, Size, ErrMsg);
  void* block = GetPooled(Size);
  if (block == nullptr) {
    P = nullptr;
    return FailWith(ErrMsg, "Out of Memory", "SafeGetMem");
  }
  P = block;
  CountAllocated(Size);
  return true;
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

void SetKeptMemoryLimit(std::int64_t Bytes) { SetKeptPagesLimit(Bytes); }
std::int64_t KeptMemoryLimit() { return KeptPagesLimit(); }
std::int64_t KeptMemoryBytes() { return KeptPagesBytes(); }
void ReleaseKeptMemory() { ReleaseKeptPages(); }

}  // namespace korvast::har
