// Structured records: a 4-byte lead of blanks, a fixed head of StrucSiz
// bytes, then NElms elements of sizelms bytes. NElms is derived from the
// record length on reading.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "../memory/fixedtext.h"
#include "framing.h"
#include "recfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool WriteRecBuf(TLaheyFile& F, const void* Head, std::int32_t StrucSiz, const void* Elms, std::int64_t NElms,
                 std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg);
// WriteRecBuf for elements that stay alive and unchanged until the innermost
// batch of F ends: inside a batch a large run of them reaches the file by
// reference (TLaheyFile::WriteKept), not copied through the buffer.
// The elements come as runs that follow one another in the record, NElms
// elements of sizelms bytes in all.
bool WriteRecBufKept(TLaheyFile& F, const void* Head, std::int32_t StrucSiz, std::span<const TPiece> Runs,
                     std::int64_t NElms, std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg);
// Head and Elms point into RecordBuffer and stay valid until the next read into it.
bool GetRecBuf(TLaheyFile& F, const std::uint8_t*& Head, std::int32_t StrucSiz, const std::uint8_t*& Elms,
               std::int32_t& NElms, std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg);
// GetRecBuf for a record whose elements may go straight to their place:
// when the record holds exactly DestElms elements they are read into Dest
// (which has room for them), not into RecordBuffer, Elms points at Dest and
// Direct is true; when F already holds those elements in its read buffer,
// Elms points at them there instead (valid until the next read from F),
// Dest is left alone and Direct is false, so that the caller moves them into
// place in one pass of its own. Otherwise, and with the same checks and
// texts, as GetRecBuf.
bool GetRecBufInto(TLaheyFile& F, const std::uint8_t*& Head, std::int32_t StrucSiz, const std::uint8_t*& Elms,
                   std::int32_t& NElms, std::int32_t sizelms, void* Dest, std::int64_t DestElms, bool& Direct,
                   TFileFlavour Flavour, std::string& ErrMsg);
bool SkipHead(TLaheyFile& F, char NameArea[4], bool& Found, TFileFlavour Flavour, std::string& ErrMsg);
bool GetHead(TLaheyFile& F, FixedText<4>& HeaderName, bool& Found, TFileFlavour Flavour, std::string& ErrMsg);

// Little-endian loads and stores that never use a misaligned pointer.
inline std::int32_t LoadI32(const void* p) {
  std::uint8_t b[4];
  __builtin_memcpy(b, p, 4);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) |
                                   (static_cast<std::uint32_t>(b[3]) << 24));
}
inline void StoreI32(void* p, std::int32_t v) {
  std::uint32_t u = static_cast<std::uint32_t>(v);
  std::uint8_t b[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                       static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  __builtin_memcpy(p, b, 4);
}
inline float LoadF32(const void* p) {
  float f;
  __builtin_memcpy(&f, p, 4);
  return f;
}

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
