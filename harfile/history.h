// History headers ("XXCD", "XXCR", "XXHS") and new file objects.
#pragma once

#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

// Builds the history headers and new file objects; the two setters replace what their slot holds,
// while completion fills only empty slots.
KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool SetCreationDateHeader(THarFile* HF, std::string_view DateText, std::string& ErrMsg);
bool SetCreatingProgHeader(THarFile* HF, std::string_view ProgName, std::string& ErrMsg);
bool CreateHistoryHeader(THarFile* HF, std::string& ErrMsg);
// Recomputes RETotal before sorting, which runs only if DoSort.
bool CompleteHarFile(THarFile* HF, bool DoSort, std::string& ErrMsg);
// HF must arrive nil; a later failure frees the new object.
bool NewHarFile(THarFile*& HF, std::string_view ProgName, std::string_view DateText, bool DoSort, bool WithFake,
                std::string& ErrMsg);
bool CreateFakeHeader(THeadRec*& H, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
