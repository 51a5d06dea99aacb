// Reading a whole file into a file object, and checking a file object's
// header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Reads a whole file into a new file object. HF must be nil (else refused and
// left alone); on success the caller owns the object (FreeHarData), on a
// later failure HF is nil. DoSort sorts the set records; SkipBad skips headers that
// cannot be read (BadSeen then tells whether any was met) instead of failing.
bool ReadHarFile(const std::string& FileName, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg);
// The same from an image of the file in memory, which the caller owns and
// keeps unchanged during the call; DisplayName stands for the file name in
// the texts. Reads the same headers, texts and tags as the file would.
bool ReadHarFile(std::span<const std::byte> Image, const std::string& DisplayName, THarFile*& HF, bool DoSort,
                 bool SkipBad, bool& BadSeen, std::string& ErrMsg);
bool ReadHarFile(const TByteSource& Source, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg);
// Adds the headers of a file (or image) to the existing object HF, which the
// caller keeps owning.
bool ReadMoreIntoHarFile(const std::string& FileName, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg);
bool ReadMoreIntoHarFile(const TByteSource& Source, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg);
bool ReadHeaderData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool CheckHarFile(THarFile* HF, std::string& ErrMsg);
bool FindIllegalHeader(THarFile* HF, THeadName& Name, std::int32_t& Index, std::string& ErrMsg);
bool FindDuplicateHeader(const THarFile* HF, THeadName& Name, std::int32_t& First, std::int32_t& Second);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
