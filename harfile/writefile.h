// Writing whole files.
#pragma once

#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg);
void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims);
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
