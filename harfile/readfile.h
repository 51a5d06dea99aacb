// Reading a whole file into a file object, and checking a file object's
// header names.
#pragma once

#include <cstdint>
#include <string>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool ReadHarFile(const std::string& FileName, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg);
bool ReadMoreIntoHarFile(const std::string& FileName, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg);
bool ReadHeaderData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool CheckHarFile(THarFile* HF, std::string& ErrMsg);
bool FindIllegalHeader(THarFile* HF, THeadName& Name, std::int32_t& Index, std::string& ErrMsg);
bool FindDuplicateHeader(const THarFile* HF, THeadName& Name, std::int32_t& First, std::int32_t& Second);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
