// Reading the next header record (name, description, labels) and completing
// the derived fields of a header record.
#pragma once

#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool GetHeaderRecord(TLaheyFile& F, bool& Found, bool& BadSeen, TFileFlavour Flavour, bool SkipBad,
                     std::string& ErrMsg, THeadRec* Header);
bool GetHeaderDetails(TLaheyFile& F, const THeadName& Name, TFileFlavour Flavour, bool& GoodDetails,
                      std::string& ErrMsg, THeadRec* Header);
bool CompleteHeaderRecord(THeadRec* Header, std::string& ErrMsg);
std::string CleanDesc(std::string_view S);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
