// Header-name and description records, and the dimension routines shared by
// the header layer.
//
// Description record: structured record, head of 76 bytes (type 2, storage 4,
// description 70), then NInts 32-bit integers: [2, NStrings|NRows, LenString|NCols]
// or [7, size of file dimension 1..7].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

inline constexpr std::int32_t DescHeadSize = 76;
using TDescInts = std::array<std::int32_t, 8>;  // 0-based: Ints[0] is the count 2 or 7

bool GetIntsExpected(std::string_view DataType, std::string_view Storage, std::int32_t& NInts, std::string& ErrMsg);
bool GetDesc(TLaheyFile& F, FixedText<2>& DataType, FixedText<4>& Storage, FixedText<70>& Desc, TDescInts& Ints,
             TFileFlavour Flavour, std::string& ErrMsg);
bool WriteDesc(TLaheyFile& F, std::string_view DataType, std::string_view Storage, std::string_view Desc,
               const std::int32_t* Ints, std::int32_t NInts, TFileFlavour Flavour, std::string& ErrMsg);
bool FindNDim(const TInt7& OrigDims, std::int32_t& NDim, std::string& ErrMsg);
std::string LabelledDimsText(const TInt7& OrigDims, const std::array<TName12, 8>& SetNames, std::int32_t N,
                             bool NumbersOnly);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
