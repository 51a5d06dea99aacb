// Writing whole files: one header at a time (WriteHead) or a whole file
// object in its fixed order (WriteHarFile).
//
// WriteHarFile writes a temporary file next to the target and renames it
// over the target only after every record was written and the file was
// flushed (to disk, unless syncing is off) and closed without an error
// (harfile/replace.h). A failed write removes the temporary and leaves an
// existing target as it was. Every check that needs no I/O runs before any
// file is created or opened, so that a target that has to be written in
// place is touched only once they have all passed.
#include "harfile/writefile.h"

#include <vector>

#include "harfile/history.h"
#include "harfile/matrices.h"
#include "harfile/readfile.h"
#include "harfile/realwrite.h"
#include "harfile/replace.h"
#include "harfile/strings.h"

namespace korvast::har {

namespace {

std::string HeadTag(const THeadRec* H) { return "WriteHead:" + (H ? H->HeadName.str() : std::string()); }

std::string UnknownType(const THeadRec& H) { return "unknown header type: \"" + H.HeadType.str() + "\""; }

}  // namespace

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  bool ok;
  if (H->HeadType == "RL" || H->HeadType == "RE") {
    ok = WriteRLData(F, H, Flavour, Threshold, ErrMsg);
  } else if (H->HeadType == "1C") {
    ok = Write1CData(F, H, Flavour, ErrMsg);
  } else if (H->HeadType == "2I") {
    ok = Write2IData(F, H, Flavour, ErrMsg);
  } else {
    ErrMsg = UnknownType(*H);
    ok = false;
  }
  if (!ok) return Fail(ErrMsg, HeadTag(H));
  return true;
}

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  return WriteHead(F, H, Flavour, SparseThreshold, ErrMsg);
}

// The writers of strings and integer matrices check the rest of their
// headers themselves before their first record.
bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  bool ok = true;
  if (H->HeadType == "RL" || H->HeadType == "RE") {
    ok = CheckRLData(H, Threshold, ErrMsg);
  } else if (H->HeadType == "1C") {
    if (H->LenString < 1) ok = FailWith(ErrMsg, "LenString<=0", "Write1CData");
  } else if (!(H->HeadType == "2I")) {
    ErrMsg = UnknownType(*H);
    ok = false;
  }
  if (!ok) return Fail(ErrMsg, HeadTag(H));
  ErrMsg.clear();
  return true;
}

bool CheckHead(const THeadRec* H, std::string& ErrMsg) { return CheckHead(H, SparseThreshold, ErrMsg); }

void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims) {
  const std::int32_t n = OrgRE.acdim < 0 ? 0 : OrgRE.acdim > 7 ? 7 : OrgRE.acdim;
  for (std::int32_t i = 1; i <= n; ++i) {
    std::string name = OrgRE.StName[i].str();
    TrimRightStr(name);
    if (name.empty()) OrgRE.StName[i] = UnkSetName(OrigDims[8 - i]);  // cut to 12 by the field
  }
  OrgRE.stknow = true;
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg) {
  return WriteHarFile(FileName, ProgName, DateText, HF, TWriteOptions{}, ErrMsg);
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::string& ErrMsg) {
  return WriteHarFile(FileName, ProgName, DateText, HF, Options, SparseThreshold, ErrMsg);
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  const TWriteOptions& Options, std::int32_t Threshold, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteHarFile";
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CompleteHarFile(HF, false, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CheckHarFile(HF, ErrMsg) || !ErrMsg.empty()) return Fail(ErrMsg, Tag);
  if (ForceDefaultFlavour) HF->Flavour = DefaultFlavour;
  const TFileFlavour Flavour = HF->Flavour;

  THeadRec* hs = HF->XXHSHead;
  if (hs != nullptr && hs->LenString != 60)
    return FailWith(ErrMsg,
                    "History strings are of length " + std::to_string(hs->LenString) + " should be " + "60" + ".",
                    Tag);
  const bool withHistory = hs != nullptr && hs->NStrings > 0;

  // The ordinary headers in the order on disk: names beginning "XX" first,
  // then the others, each group in table order; "XXFF" is never written.
  std::vector<THeadRec*> order;
  const std::int32_t n = HF->NHeaders < 0 ? 0 : HF->NHeaders > MaxHeaders ? MaxHeaders : HF->NHeaders;
  for (int pass = 1; pass <= 2; ++pass)
    for (std::int32_t i = 1; i <= n; ++i) {
      THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
      if (h == nullptr || h->HeadName == "XXFF" || IsXXHeader(h->HeadName.view()) != (pass == 1)) continue;
      order.push_back(h);
    }

  // Everything that can be refused without I/O is refused before any file
  // is created.
  if (withHistory && !CheckHead(hs, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  for (THeadRec* h : order) {
    if (h->HeadType == "RE") FillBlankSetNames(h->OrgRE, h->OrigDims);
    if (!CheckHead(h, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  }

  TLaheyFile F;
  TReplacement target(FileName, Options.Sync.value_or(SyncWritesByDefault()));
  if (!target.Create(F, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  bool ok = SetCreationDateHeader(HF, DateText, ErrMsg) && SetCreatingProgHeader(HF, ProgName, ErrMsg);
  if (ok && HF->XXCDHead != nullptr) ok = WriteHead(F, HF->XXCDHead, Flavour, Threshold, ErrMsg);
  if (ok && HF->XXCRHead != nullptr) ok = WriteHead(F, HF->XXCRHead, Flavour, Threshold, ErrMsg);
  if (ok && withHistory) ok = WriteHead(F, hs, Flavour, Threshold, ErrMsg);
  for (std::size_t i = 0; ok && i < order.size(); ++i) ok = WriteHead(F, order[i], Flavour, Threshold, ErrMsg);
  if (!ok) {
    F.CloseChecked();  // the temporary goes with `target`
    return Fail(ErrMsg, Tag);
  }
  return target.Commit(F, ErrMsg);
}

}  // namespace korvast::har
