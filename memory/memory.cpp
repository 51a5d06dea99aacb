// Checked allocation, error texts, string vectors and two-dimensional arrays.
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

// ---- error-text helpers ---------------------------------------------------

bool Fail(std::string& ErrMsg, std::string_view Name) {
  ErrMsg += " [";
  ErrMsg += Name;
  ErrMsg += ']';
  return false;
}

bool FailWith(std::string& ErrMsg, std::string_view Msg, std::string_view Name) {
  ErrMsg.assign(Msg);
  return Fail(ErrMsg, Name);
}

bool NilError(const void* P, std::string& ErrMsg) {
  if (P != nullptr) return false;
  ErrMsg = "Unexpected Nil Pointer";
  return true;
}

bool NotNilError(const void* P, std::string& ErrMsg) {
  if (P == nullptr) return false;
  ErrMsg = "Expected Nil Pointer";
  return true;
}

bool NElmExceeds(std::int64_t NElm, std::int64_t Max, std::string_view MaxName, std::string& ErrMsg) {
  if (NElm <= Max) return false;
  // Appended piece by piece: g++ 12 at -O3 sees a false overlap (-Wrestrict)
  // in `"literal" + std::string&&`.
  ErrMsg = "NElm(";
  ErrMsg += std::to_string(NElm);
  ErrMsg += ")>";
  ErrMsg += MaxName;
  ErrMsg += '(';
  ErrMsg += std::to_string(Max);
  ErrMsg += ')';
  return true;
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

// ---- string vectors -------------------------------------------------------
//
// Block layout: a 16-byte header holding the number of slots that exist,
// then the slots, constructed in place. The TPStrVec points at slot 0.

namespace {

constexpr std::int64_t StrVecHead = 16;
constexpr std::int64_t SlotBytes = static_cast<std::int64_t>(sizeof(std::string));
static_assert(StrVecHead % alignof(std::string) == 0);

char* StrVecBase(const TPStrVec V) { return reinterpret_cast<char*>(V) - StrVecHead; }
std::int64_t StrVecSlots(const TPStrVec V) {
  std::int64_t n;
  std::memcpy(&n, StrVecBase(V), sizeof n);
  return n;
}
// Bytes requested for a vector with slots 0..N (0 when it has none).
std::int64_t StrVecBytes(std::int32_t N) {
  const std::int64_t slots = std::int64_t{N} + 1;
  return slots > 0 ? StrVecHead + slots * SlotBytes : 0;
}

}  // namespace

bool AllocPStrVec(TPStrVec& V, std::int32_t N, std::string& ErrMsg) {
  if (NElmExceeds(N, MaxPtr, "MaxPtr", ErrMsg)) return false;
  const std::int64_t slots = std::int64_t{N} + 1;
  void* block = V;
  // N = -1 asks for 0 bytes (a nil vector); below that the size is negative.
  const std::int64_t bytes = slots > 0 ? StrVecHead + slots * SlotBytes : slots * SlotBytes;
  if (!SafeGetMem(block, bytes, ErrMsg)) {
    V = nullptr;
    return Fail(ErrMsg, "AllocPStrVec");
  }
  if (block == nullptr) {
    V = nullptr;
    return true;
  }
  std::memcpy(block, &slots, sizeof slots);
  auto* first = reinterpret_cast<std::string*>(static_cast<char*>(block) + StrVecHead);
  for (std::int64_t i = 0; i < slots; ++i) new (first + i) std::string();
  V = first;
  return true;
}

bool FreePStrVec(TPStrVec& V, std::int32_t N, std::string& ErrMsg) {
  if (V == nullptr) return true;
  const std::int64_t slots = StrVecSlots(V);
  for (std::int64_t i = 0; i < slots; ++i) V[i].~basic_string();
  void* block = StrVecBase(V);
  SafeFreeMem(block, StrVecBytes(N), ErrMsg);
  V = nullptr;
  return true;
}

std::int32_t PStrVecHigh(const TPStrVec V) {
  if (V == nullptr) return -1;
  return static_cast<std::int32_t>(StrVecSlots(V) - 1);
}

const std::string& PStrVecAt(const TPStrVec V, std::int32_t I) {
  static const std::string empty;
  if (V == nullptr || I < 0 || I > PStrVecHigh(V)) return empty;
  return V[I];
}

bool DupePStrVec(const TPStrVec Src, TPStrVec& Dest, std::int32_t& MaxLen, std::int32_t N, std::string& ErrMsg) {
  MaxLen = 1;
  if (NilError(Src, ErrMsg)) {
    MaxLen = 0;
    return Fail(ErrMsg, "DupePStrVec");
  }
  if (NotNilError(Dest, ErrMsg)) return Fail(ErrMsg, "DupePStrVec");
  if (!AllocPStrVec(Dest, N, ErrMsg)) return Fail(ErrMsg, "DupePStrVec");
  const std::int32_t high = PStrVecHigh(Dest);
  for (std::int32_t i = 0; i <= high; ++i) {
    const std::string& s = PStrVecAt(Src, i);
    Dest[i] = s;
    if (s.size() > static_cast<size_t>(MaxLen))
      MaxLen = static_cast<std::int32_t>(std::min<size_t>(s.size(), std::numeric_limits<std::int32_t>::max()));
  }
  return true;
}

bool SetPStr(std::string& Slot, std::string_view Text, std::string& /*ErrMsg*/) {
  Slot.assign(Text.substr(0, 255));
  return true;
}

// ---- two-dimensional arrays -----------------------------------------------
//
// One block per array: a 16-byte header recording the shape the array was
// made with (rows, columns, element size), the row pointers 0..NRows, then
// the elements, row after row, each row NCols+1 elements. The array (the
// TArr) points at row pointer 0. Release and copying go by the recorded
// shape, never by the sizes a caller passes, so a header whose sizes were
// changed after the array was made can neither leak rows nor read past it.
// An array with no element (no row or no column) is nil: nothing is
// allocated for it, however many rows or columns it declares.

namespace {

constexpr std::int64_t PtrBytes = static_cast<std::int64_t>(sizeof(void*));
constexpr std::int64_t ArrHead = 16;

struct ArrShape {
  std::int32_t NRows = 0;
  std::int32_t NCols = 0;
  std::int32_t ElemSize = 0;
};

char* ArrBase(const TArr A) { return reinterpret_cast<char*>(A) - ArrHead; }

ArrShape ShapeOf(const TArr A) {
  ArrShape s;
  if (A != nullptr) std::memcpy(&s, ArrBase(A), sizeof s);
  return s;
}

// Offset of the first element: past the header and the row pointers, on a
// 16-byte boundary.
std::int64_t ArrDataOffset(std::int64_t Rows) { return RoundUp(ArrHead + Rows * PtrBytes, 16); }

}  // namespace

bool AllocArr(TArr& A, std::int32_t NRows, std::int32_t NCols, std::int32_t ElemSize, std::string& ErrMsg) {
  if (NElmExceeds(NRows, MaxPtr, "MaxPtr", ErrMsg)) return false;
  if (ElemSize < 1) return FailWith(ErrMsg, "ElemSize(" + std::to_string(ElemSize) + ")<1", "AllocArr");
  if (NElmExceeds(NCols, MaxElmBytes / ElemSize, "MaxCol", ErrMsg)) return false;
  if (A != nullptr) {
    A = nullptr;
    return FailWith(ErrMsg, "pointer should be nil", "SafeGetMem");
  }
  // Sizes below -1 give a negative byte count (-1 is "no rows", as before).
  if (NRows < -1 || (NRows >= 0 && NCols < -1)) return FailWith(ErrMsg, "Size<0", "SafeGetMem");
  if (NRows < 1 || NCols < 1) return true;  // no element: nothing to hold
  const std::int64_t rows = std::int64_t{NRows} + 1;
  const std::int64_t rowBytes = (std::int64_t{NCols} + 1) * ElemSize;
  const std::int64_t dataAt = ArrDataOffset(rows);
  // rows <= 2^26 and rowBytes <= 2^28 + ElemSize: the product stays far below 2^63.
  void* block = nullptr;
  if (!SafeGetMem(block, dataAt + rows * rowBytes, ErrMsg)) return false;
  const ArrShape shape{NRows, NCols, ElemSize};
  std::memcpy(block, &shape, sizeof shape);
  char* base = static_cast<char*>(block);
  A = reinterpret_cast<TArr>(base + ArrHead);
  for (std::int64_t i = 0; i < rows; ++i) A[i] = base + dataAt + i * rowBytes;
  return true;
}

bool FreeArr(TArr& A, std::int32_t /*NRows*/, std::int32_t /*NCols*/, std::int32_t /*ElemSize*/,
             std::string& ErrMsg) {
  if (A == nullptr) return true;
  void* block = ArrBase(A);
  SafeFreeMem(block, SafeBlockSize(block), ErrMsg);
  A = nullptr;
  return true;
}

bool ArrShapeOf(const TArr A, std::int32_t& NRows, std::int32_t& NCols) {
  const ArrShape s = ShapeOf(A);
  NRows = s.NRows;
  NCols = s.NCols;
  return A != nullptr;
}

bool AllocLongIntArr(TLongIntArr& A, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg) {
  TArr a = reinterpret_cast<TArr>(A);
  const bool ok = AllocArr(a, NRows, NCols, 4, ErrMsg);
  A = reinterpret_cast<TLongIntArr>(a);
  return ok;
}

bool FreeLongIntArr(TLongIntArr& A, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg) {
  TArr a = reinterpret_cast<TArr>(A);
  FreeArr(a, NRows, NCols, 4, ErrMsg);
  A = nullptr;
  return true;
}

bool LongIntArrShape(const TLongIntArr A, std::int32_t& NRows, std::int32_t& NCols) {
  return ArrShapeOf(reinterpret_cast<TArr>(A), NRows, NCols);
}

bool DupeLongIntArr(const TLongIntArr Src, TLongIntArr& Dest, std::int32_t NRows, std::int32_t NCols,
                    std::string& ErrMsg) {
  if (NilError(Src, ErrMsg) || NotNilError(Dest, ErrMsg) || !AllocLongIntArr(Dest, NRows, NCols, ErrMsg))
    return Fail(ErrMsg, "DupeLongIntArr");
  if (Dest == nullptr) return true;
  // Copy only what both sides hold, whatever the caller's sizes say.
  const ArrShape from = ShapeOf(reinterpret_cast<TArr>(Src));
  const ArrShape to = ShapeOf(reinterpret_cast<TArr>(Dest));
  const std::int64_t rows = std::min(from.NRows, to.NRows);
  const std::int64_t bytes = (std::int64_t{std::min(from.NCols, to.NCols)} + 1) * 4;
  for (std::int64_t i = 0; i <= rows; ++i) std::memcpy(Dest[i], Src[i], static_cast<size_t>(bytes));
  return true;
}

}  // namespace korvast::har
