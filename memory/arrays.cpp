// Two-dimensional arrays.
//
// One block per array: a 16-byte header recording the shape the array was
// made with (rows, columns, element size), the row pointers 0..NRows, then
// the elements, row after row, each row NCols+1 elements. The array (the
// TArr) points at row pointer 0. Release and copying go by the recorded
// shape, never by the sizes a caller passes, so a header whose sizes were
// changed after the array was made can neither leak rows nor read past it.
// An array with no element (no row or no column) is nil: nothing is
// allocated for it, however many rows or columns it declares.
#include <algorithm>
#include <cstring>

#include "memory/memory.h"

namespace korvast::har {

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
std::int64_t ArrDataOffset(std::int64_t Rows) { return (ArrHead + Rows * PtrBytes + 15) / 16 * 16; }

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
