// The record layouts of a header array file: every size and offset, in
// bytes, written once. Readers, writers and tests take them from here.
//
// A header is a run of records:
//   name record        4 bytes: the header name, blank padded
//   description record a structured record (see below) with the type,
//                      storage and description, then a count and the sizes
//   data records       by type: strings, integer matrix, real array
//
// A structured record starts with a lead of blanks (recfile/framing.h), then
// a fixed head of the sizes below, then its elements. The offsets below are
// within the head (after the lead). All integers are 4-byte little-endian.
#pragma once

#include <cstdint>

namespace korvast::har::layout {

// ---- name record --------------------------------------------------------------
inline constexpr std::int32_t NameRecSize = 4;  // the header name

// ---- description record -------------------------------------------------------
inline constexpr std::int32_t DescTypeOff = 0, DescTypeLen = 2;        // "1C", "2I", "RE", "RL", "2R"
inline constexpr std::int32_t DescStorageOff = 2, DescStorageLen = 4;  // "FULL" or "SPSE"
inline constexpr std::int32_t DescTextOff = 6, DescTextLen = 70;       // the description
inline constexpr std::int32_t DescHeadSize = 76;
static_assert(DescTextOff + DescTextLen == DescHeadSize);
// Its elements: the count of sizes (2, or 7 for a real array), then the sizes.
inline constexpr std::int32_t DescMaxInts = 8;

// ---- data records common head -----------------------------------------------
// Every data record but the first sparse record starts with KREC, the count
// of records of the header still to come (this one included).
inline constexpr std::int32_t KrecOff = 0;

// ---- strings ("1C") -----------------------------------------------------------
// Head: KREC | NStrings | Nhere, then Nhere strings of LenString bytes.
inline constexpr std::int32_t StrNStringsOff = 4;
inline constexpr std::int32_t StrNHereOff = 8;
inline constexpr std::int32_t StrHeadSize = 12;

// ---- integer matrix ("2I") ------------------------------------------------------
// Head: KREC | NRows | NCols | FirstRow | LastRow | FirstCol | LastCol, then
// the values of the block, rows fastest.
inline constexpr std::int32_t MatNRowsOff = 4;
inline constexpr std::int32_t MatNColsOff = 8;
inline constexpr std::int32_t MatFirstRowOff = 12;
inline constexpr std::int32_t MatLastRowOff = 16;
inline constexpr std::int32_t MatFirstColOff = 20;
inline constexpr std::int32_t MatLastColOff = 24;
inline constexpr std::int32_t MatHeadSize = 28;
inline constexpr std::int32_t MatValuesPerRec = 7000;  // values a writer puts in one record

// ---- real arrays, full storage --------------------------------------------------
// Dimensions record: KREC | 7 | the seven sizes (file dimension 1 first).
inline constexpr std::int32_t DimsCountOff = 4;
inline constexpr std::int32_t DimsSizeOff = 8;  // size of file dimension i at DimsSizeOff + 4*(i-1)
inline constexpr std::int32_t DimsHeadSize = 36;
// Range record: KREC | lo1 | hi1 | ... | lo7 | hi7 (bounds of file dimension i
// at RangeLoOff + 8*(i-1) and RangeHiOff + 8*(i-1)).
inline constexpr std::int32_t RangeLoOff = 4;
inline constexpr std::int32_t RangeHiOff = 8;
inline constexpr std::int32_t RangeHeadSize = 60;
// Data record: KREC, then the values of the block, dimension 1 fastest.
inline constexpr std::int32_t DataHeadSize = 4;

// ---- real arrays, sparse storage ------------------------------------------------
// First record: NNZ | byte size of an integer (4) | of a real (4).
inline constexpr std::int32_t SparseNNZOff = 0;
inline constexpr std::int32_t SparseIntSizeOff = 4;
inline constexpr std::int32_t SparseRealSizeOff = 8;
// Data records: KREC | NNZ | Nhere, then Nhere positions and Nhere values.
inline constexpr std::int32_t SparseDataNNZOff = 4;
inline constexpr std::int32_t SparseNHereOff = 8;
inline constexpr std::int32_t SparseHeadSize = 12;  // both records

// ---- set-label record ("RE") ------------------------------------------------------
// No head; 1-byte elements. a = acdim, n = NEltrd:
//   SetsToRead | acdmkn | acdim | CoeffName(12) | stknow | StName(12 each, a) |
//   RDelst(1 each, a) | elno(4 each, a) | NEltrd | eltnam(12 each, n)
inline constexpr std::int32_t SetNameLen = 12;
inline constexpr std::int32_t SetSetsToReadOff = 0;
inline constexpr std::int32_t SetAcdmknOff = 4;
inline constexpr std::int32_t SetAcdimOff = 8;
inline constexpr std::int32_t SetCoeffNameOff = 12;
inline constexpr std::int32_t SetStknowOff = 24;
inline constexpr std::int32_t SetStNameOff = 28;  // the arrays by dimension start here
constexpr std::int32_t SetRDelstOff(std::int32_t a) { return SetStNameOff + SetNameLen * a; }
constexpr std::int32_t SetElnoOff(std::int32_t a) { return SetRDelstOff(a) + a; }
constexpr std::int32_t SetNEltrdOff(std::int32_t a) { return SetElnoOff(a) + 4 * a; }
constexpr std::int32_t SetEltnamOff(std::int32_t a) { return SetNEltrdOff(a) + 4; }
constexpr std::int32_t SetLabelSize(std::int32_t a, std::int32_t n) { return SetEltnamOff(a) + SetNameLen * n; }
static_assert(SetLabelSize(0, 0) == 32 && SetNEltrdOff(1) == 45);

}  // namespace korvast::har::layout
