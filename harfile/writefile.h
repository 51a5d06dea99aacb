// Writing whole files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "harfile/harfile.h"

namespace korvast::har {

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg);
// WriteHead with the sparse threshold of real arrays given (see WriteRLData).
bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// The failures WriteHead would meet before it writes a record, with the same
// texts and tags; writes nothing and leaves the header as it is.
bool CheckHead(const THeadRec* H, std::string& ErrMsg);
bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg);
void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims);
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg);
// WriteHarFile with the sparse threshold of real arrays given (see WriteRLData).
bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::int32_t Threshold, std::string& ErrMsg);

// The file that WriteHarFile writes in place of FileName, for a writer that
// writes its records one by one: Create gives the temporary (made as
// WriteHarFile makes it) open in F; Commit closes F and puts the temporary in
// the target's place, with WriteHarFile's texts. Destroyed without a
// successful Commit, it removes the temporary and the target stays as it was.
class THarFileTarget {
 public:
  explicit THarFileTarget(const std::string& FileName);
  ~THarFileTarget();
  THarFileTarget(const THarFileTarget&) = delete;
  THarFileTarget& operator=(const THarFileTarget&) = delete;
  bool Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg);
  bool Commit(TLaheyFile& F, std::string& ErrMsg);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvast::har
