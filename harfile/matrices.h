// Integer ("2I") and real ("2R") matrices. Data record: structured record,
// head [KREC, NRows, NCols, FirstRow, LastRow, FirstCol, LastCol], then the
// rectangle's values column by column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool Get2IData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// Writes a "2I" header (name, description and matrix records): Check2IData,
// then Emit2IData. Nothing is written when the check fails.
bool Write2IData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// Every refusal of Write2IData that needs no I/O: a nil header, another
// type, a negative size, more elements than a real array may hold, a nil
// matrix or one smaller than the sizes. Texts tagged [Write2IData].
bool Check2IData(const THeadRec* Header, std::string& ErrMsg);
// The records of a header that passed Check2IData; false (tagged
// [Write2IData]) only when memory or the write fails.
bool Emit2IData(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, std::string& ErrMsg);
bool Create2I(THeadRec*& Header, std::string_view Name, std::string_view Description, std::int32_t NRows,
              std::int32_t NCols, std::string& ErrMsg);
bool Get2RData(TLaheyFile& F, THeadRec* Header, TMat2& Mat, TFileFlavour Flavour, std::string& ErrMsg);
bool Turn2RtoRL(THeadRec* Header, TMat2& Mat, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
