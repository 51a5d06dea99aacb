// String ("1C") headers. Data record: structured record, head [KREC,
// NStrings, Nhere], then Nhere strings of LenString bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool GetHarStrings(TLaheyFile& F, TPStrVec& Strings, std::int32_t NStrings, std::int32_t LenString,
                   TFileFlavour Flavour, std::string& ErrMsg);
bool Get1CData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool Write1CData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool Create1C(THeadRec*& Header, std::string_view Name, std::string_view Description, TPStrVec& Strings,
              std::int32_t NStrings, std::int32_t LenString, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
