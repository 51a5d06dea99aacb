// Reading the data records of real arrays, full ("FULL") and sparse ("SPSE").
#pragma once

#include <string>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool GetRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool GetRLSparseData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
