// Checked allocation, the error-text convention, string vectors and
// two-dimensional integer arrays.
//
// Every routine that can fail returns false and leaves its message in the
// caller's ErrMsg; routines a failure passes through append " [Name]".
// All heap memory of the library goes through SafeGetMem / SafeFreeMem.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// ---- limits ---------------------------------------------------------------
inline constexpr std::int32_t MaxPtr = 67108862;        // highest index of a pointer-sized vector
inline constexpr std::int32_t MaxElmBytes = 268435455;  // MaxCol = MaxElmBytes div element size

// ---- module state ---------------------------------------------------------
// The library may be used from several threads at once, each on its own
// files: every piece of module state is atomic or belongs to one thread.
//
// Bytes currently held through SafeGetMem by the whole process (kept in 64
// bits so that large files cannot overflow it). Diagnostic only.
extern std::atomic<std::int64_t> BytesAllocated;
// The highest value BytesAllocated has reached since the last reset.
extern std::atomic<std::int64_t> PeakBytesAllocated;
void ResetPeakBytesAllocated();  // peak := the bytes held now
// Error text that clean-up code passes to release routines after a failure,
// so that the real message survives. One per thread: a reference (which has
// no destructor to run at a thread's exit) to the thread's own text, made by
// NewThreadScratchErrMsg (memory/scratch_win.cpp, scratch_posix.cpp).
extern thread_local std::string& ScratchErrMsg;
std::string& NewThreadScratchErrMsg();

void MemoryModuleStart();
void MemoryModuleStop();  // empties the calling thread's ScratchErrMsg

// ---- error-text helpers ---------------------------------------------------
// Appends " [Name]" and returns false: `return Fail(ErrMsg, "Routine");`
bool Fail(std::string& ErrMsg, std::string_view Name);
// Replaces ErrMsg with Msg, appends " [Name]" and returns false.
bool FailWith(std::string& ErrMsg, std::string_view Msg, std::string_view Name);

// True (a failure for the caller) when P is nil, with ErrMsg := "Unexpected Nil Pointer".
bool NilError(const void* P, std::string& ErrMsg);
// True (a failure for the caller) when P is not nil, with ErrMsg := "Expected Nil Pointer".
bool NotNilError(const void* P, std::string& ErrMsg);
// True when NElm > Max, with ErrMsg := "NElm(" NElm ")>" MaxName "(" Max ")".
bool NElmExceeds(std::int64_t NElm, std::int64_t Max, std::string_view MaxName, std::string& ErrMsg);

// ---- checked allocation ---------------------------------------------------
// Zero-filled block of Size bytes into P (which must be nil). Size 0: true, P nil.
bool SafeGetMem(void*& P, std::int64_t Size, std::string& ErrMsg);
// Releases P and sets it nil; always true. Size only corrects BytesAllocated
// (subtracted when > 0): the block itself records how it was obtained, so a
// non-nil P is released whatever Size says.
bool SafeFreeMem(void*& P, std::int64_t Size, std::string& ErrMsg);
// SafeGetMem for the small records a file may hold by the thousand (one per
// header): past the first few, they are carved from shared blocks of huge
// pages (a block goes back to the system when its last record is released)
// rather than each taking fresh heap pages. Released by SafeFreeMem.
bool SafeGetMemPooled(void*& P, std::int64_t Size, std::string& ErrMsg);
// SafeGetMem without the promise of zeros, for a block the caller fills
// before it reads it: a block of LargeBlockBytes or more may be one this
// process released a moment ago, its bytes as they were left, which saves
// touching fresh pages. Zeroed tells whether the block is all zeros.
bool SafeGetMemUnzeroed(void*& P, std::int64_t Size, bool& Zeroed, std::string& ErrMsg);
// The large blocks kept after their release for reuse: at most this many
// bytes (0 keeps none; the environment variable KORVAST_HAR_KEEP_MB sets the
// first limit, default 512 MiB), each for a few seconds.
void SetKeptMemoryLimit(std::int64_t Bytes);
std::int64_t KeptMemoryLimit();
// Bytes kept now, and giving all of them back to the system.
std::int64_t KeptMemoryBytes();
void ReleaseKeptMemory();
// Size that was requested for a block from SafeGetMem (0 for nil).
std::int64_t SafeBlockSize(const void* P);
// Blocks of at least this many bytes get their own mapping backed by
// transparent huge pages.
inline constexpr std::int64_t LargeBlockBytes = std::int64_t{2} << 20;

// Typed wrappers that save casts at the call sites.
template <class T>
bool SafeGetMemT(T*& P, std::int64_t Size, std::string& ErrMsg) {
  void* v = P;
  bool ok = SafeGetMem(v, Size, ErrMsg);
  P = static_cast<T*>(v);
  return ok;
}
template <class T>
bool SafeGetMemPooledT(T*& P, std::int64_t Size, std::string& ErrMsg) {
  void* v = P;
  bool ok = SafeGetMemPooled(v, Size, ErrMsg);
  P = static_cast<T*>(v);
  return ok;
}
template <class T>
bool SafeFreeMemT(T*& P, std::int64_t Size, std::string& ErrMsg) {
  void* v = const_cast<void*>(static_cast<const void*>(P));
  bool ok = SafeFreeMem(v, Size, ErrMsg);
  P = static_cast<T*>(v);
  return ok;
}

// ---- string vectors -------------------------------------------------------
// A TPStrVec points at slot 0 of a block of N+1 strings (slots 0..N, the
// library uses 1..N). The block records how many slots it really has, so
// indexing, copying and releasing never pass the slots that exist even when
// a caller passes another N; the caller's N still decides the byte count.
using TPStrVec = std::string*;

bool AllocPStrVec(TPStrVec& V, std::int32_t N, std::string& ErrMsg);
bool FreePStrVec(TPStrVec& V, std::int32_t N, std::string& ErrMsg);
bool DupePStrVec(const TPStrVec Src, TPStrVec& Dest, std::int32_t& MaxLen, std::int32_t N, std::string& ErrMsg);
// Stores Text (cut to 255 characters) in the slot; always true.
bool SetPStr(std::string& Slot, std::string_view Text, std::string& ErrMsg);
// Highest slot index the block really has (-1 for nil).
std::int32_t PStrVecHigh(const TPStrVec V);
// Slot I when it exists, otherwise an empty string; never reads past the block.
const std::string& PStrVecAt(const TPStrVec V, std::int32_t I);

// ---- two-dimensional arrays -----------------------------------------------
// Rows 0..NRows, each of NCols+1 zero-filled elements, all in one block that
// records the shape it was made with. An array of no element (NRows or NCols
// below 1) is nil and takes no memory. Release and copying follow the
// recorded shape; the sizes callers pass to them are not trusted.
using TArr = void**;
using TLongIntArr = std::int32_t**;

bool AllocArr(TArr& A, std::int32_t NRows, std::int32_t NCols, std::int32_t ElemSize, std::string& ErrMsg);
bool FreeArr(TArr& A, std::int32_t NRows, std::int32_t NCols, std::int32_t ElemSize, std::string& ErrMsg);
// The shape A was made with; false (and 0, 0) for nil.
bool ArrShapeOf(const TArr A, std::int32_t& NRows, std::int32_t& NCols);
bool AllocLongIntArr(TLongIntArr& A, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg);
bool FreeLongIntArr(TLongIntArr& A, std::int32_t NRows, std::int32_t NCols, std::string& ErrMsg);
bool LongIntArrShape(const TLongIntArr A, std::int32_t& NRows, std::int32_t& NCols);
bool DupeLongIntArr(const TLongIntArr Src, TLongIntArr& Dest, std::int32_t NRows, std::int32_t NCols,
                    std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
