// String vectors.
//
// Block layout: a 16-byte header holding the number of slots that exist,
// then the slots, constructed in place. The TPStrVec points at slot 0.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "memory/memory.h"

namespace korvast::har {

namespace {

// The 16 bytes hold the 8-byte count and, as a multiple of std::string's alignment, keep slot 0
// aligned whenever the block is.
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
  // Widened before the addition, so the largest N cannot overflow; N = 2 gives 3 slots.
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
  if (!SafeGetMemPooled(block, bytes, ErrMsg)) {
    V = nullptr;
    return Fail(ErrMsg, "AllocPStrVec");
  }
  // No block and no failure means the empty vector, whose PStrVecHigh is -1.
  if (block == nullptr) {
    V = nullptr;
    return true;
  }
  // The stored count is N + 1 (N = 4 stores 5); StrVecSlots reads it back to bound lookups and
  // destruction.
  std::memcpy(block, &slots, sizeof slots);
  auto* first = reinterpret_cast<std::string*>(static_cast<char*>(block) + StrVecHead);
  for (std::int64_t i = 0; i < slots; ++i) new (first + i) std::string();
  V = first;
  return true;
}

// The header tells how many strings to destroy, but the size released is worked out from N, so
// pass the N used for the allocation. A nil V succeeds at once.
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

// Dest must arrive nil and gets slots 0..N whatever the length of Src: slots Src lacks become
// empty through PStrVecAt, extra ones are left out. MaxLen is the longest copied length but at
// least 1: lengths 3, 0, 12 give 12. A nil Src sets it to 0.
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

// Keeps the first 255 bytes: a text of 300 loses 45.
bool SetPStr(std::string& Slot, std::string_view Text, std::string& /*ErrMsg*/) {
  Slot.assign(Text.substr(0, 255));
  return true;
}

}  // namespace korvast::har
