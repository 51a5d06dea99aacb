// Writing whole files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Writes one header ("1C", "2I", "RL" or "RE") with its records at F's
// position: CheckHead, then EmitHead. The header stays the caller's (a real
// array's Storage is set to what was written).
bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg);
// WriteHead with the sparse threshold of real arrays given (see WriteRLData).
bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// Every refusal of WriteHead before its first record (the check of the
// header's writer: Check1CData, Check2IData or CheckRLData), with its texts
// and tags; no I/O, and the header is left as it is.
bool CheckHead(const THeadRec* H, std::string& ErrMsg);
bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg);
// The records of a header that passed CheckHead under the same Threshold;
// false (tagged [WriteHead:NAME]) when memory or a write fails.
bool EmitHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// Gives every unnamed set of the first acdim dimensions its default name.
void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims);
// Options of a whole-file write.
struct TWriteOptions {
  // Whether the new file's data, and then its directory, are put on disk
  // before WriteHarFile returns. Unset: the process's setting (on unless the
  // environment variable KORVAST_HAR_SYNC is "0"). Off suits scratch output
  // that need not survive a power cut.
  std::optional<bool> Sync;
};

// Writes the whole file object (which stays the caller's) in its fixed
// order, with the creation date and program headers set from DateText and
// ProgName. Every check that needs no I/O runs before anything is created;
// the target is replaced only after the last record was written.
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg);
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::string& ErrMsg);
// With the sparse threshold of real arrays given (see WriteRLData) in place
// of SparseThreshold.
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::int32_t Threshold, std::string& ErrMsg);
// The same into memory: on success Out holds exactly the bytes the file
// would hold; on failure Out is left as it was.
bool WriteHarFile(std::vector<std::byte>& Out, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
