// Every constant of the two record framings, in one place. A record file is
// a run of records, each framed by a length marker before and after it:
//
//  old Lahey framing: the file starts with the lead byte; a marker is 1 to 4
//    bytes of V*4+NExtra (little-endian, cut to NExtra+1 bytes), and the
//    trailing marker carries the record length plus the leading marker's
//    bytes, its bytes reversed.
//  new Fujitsu framing: a 4-byte little-endian length before and after.
//
// A structured record (recbuf.h) starts its bytes with a lead of blanks.
#pragma once

#include <cstdint>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// ---- old framing --------------------------------------------------------------
// The first byte of a file in the old framing.
inline constexpr std::uint8_t LaheyLeadByte = 0xFD;
// The record lengths below each of these bounds fit a marker of 1, 2 and 3
// bytes: its NExtra takes 2 bits, the length the remaining 6, 14 and 22 bits.
inline constexpr std::int64_t Marker1Limit = 64;       // 6 bits
inline constexpr std::int64_t Marker2Limit = 16384;    // 14 bits
inline constexpr std::int64_t Marker3Limit = 4194304;  // 22 bits
// The largest value a marker of 4 bytes carries: 30 bits.
inline constexpr std::int64_t MarkerMaxLen = (std::int64_t{1} << 30) - 1;
// The longest record the old framing can write: its trailing marker carries
// the length plus the leading marker's bytes (4 at this size), which must
// also fit in 30 bits.
inline constexpr std::int64_t LaheyMaxWriteLen = MarkerMaxLen - 4;

// ---- new framing --------------------------------------------------------------
// The bytes of a length marker, before and after each record.
inline constexpr std::int32_t FujitsuMarkerSize = 4;
// The longest record the new framing can write: a signed 32-bit length.
inline constexpr std::int64_t FujitsuMaxWriteLen = INT32_MAX;

// ---- both framings ------------------------------------------------------------
// The longest record a reader accepts.
inline constexpr std::int32_t MaxRecLen = 8000000;
// The bytes of the lead of blanks before the head of every structured record.
inline constexpr std::int32_t LenHead = 4;
inline constexpr char FourBlanks[] = "    ";
// Framing detection reads up to this many records, the first of which (a
// header name) must be FirstRecLen bytes long.
inline constexpr int TrialRecordCount = 5;
inline constexpr std::int64_t FirstRecLen = 4;

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
