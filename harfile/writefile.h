// Writing whole files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg);
// WriteHead with the sparse threshold of real arrays given (see WriteRLData).
bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// The failures WriteHead would meet before it writes a record, with the same
// texts and tags; writes nothing and leaves the header as it is.
bool CheckHead(const THeadRec* H, std::string& ErrMsg);
bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg);
void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims);
// Options of a whole-file write.
struct TWriteOptions {
  // Whether the new file's data, and then its directory, are put on disk
  // before WriteHarFile returns. Unset: the process's setting (on unless the
  // environment variable KORVAST_HAR_SYNC is "0"). Off suits scratch output
  // that need not survive a power cut.
  std::optional<bool> Sync;
};

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg);
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::string& ErrMsg);
// With the sparse threshold of real arrays given (see WriteRLData) in place
// of SparseThreshold.
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::int32_t Threshold, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
