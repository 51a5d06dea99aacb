// Building headers and file objects in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool CreateUnLabelledRE(THeadRec*& H, std::string_view Name, std::string_view Desc, std::int32_t NDim,
                        const TInt7& Dims, bool AllocArray, std::string& ErrMsg);
void SetCoeffName(THeadRec* H, std::string_view Name);
// i is the file dimension 1..7; the header takes Elements over.
void SetDimSet(THeadRec* H, std::int32_t i, std::string_view SetName, TPStrVec Elements);
bool CloneHeader(const THeadRec* Source, THeadRec*& Dest, std::string& ErrMsg);
bool AddHeaderNil(THarFile* HF, THeadRec*& H, std::string& ErrMsg);
void MoveXXToFront(THarFile* HF);
bool sortheaders(THarFile* HF, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
