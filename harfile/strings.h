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
// Writes a "1C" header (name, description and string records): Check1CData,
// then Emit1CData. Nothing is written when the check fails.
bool Write1CData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// Every refusal of Write1CData, without I/O: a nil header, another type, a
// length below 1, a negative count, more bytes than a reader accepts, a
// string longer than a record. Texts tagged [Write1CData].
bool Check1CData(const THeadRec* Header, std::string& ErrMsg);
// The records of a header that passed Check1CData; false (tagged
// [Write1CData]) only when memory or the write fails.
bool Emit1CData(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, std::string& ErrMsg);
bool Create1C(THeadRec*& Header, std::string_view Name, std::string_view Description, TPStrVec& Strings,
              std::int32_t NStrings, std::int32_t LenString, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
