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

constexpr const char* kNoSpace = NoSpaceText;

std::string HeadTag(const THeadRec* H) { return "WriteHead:" + (H ? H->HeadName.str() : std::string()); }

std::string UnknownType(const THeadRec& H) { return "unknown header type: \"" + H.HeadType.str() + "\""; }

}  // namespace

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  bool ok = false;
  switch (HeadKind(H->HeadType)) {
    case THeadKind::RealPlain:
    case THeadKind::RealLabelled:
      ok = WriteRLData(F, H, Flavour, Threshold, ErrMsg);
      break;
    case THeadKind::Strings:
      ok = Write1CData(F, H, Flavour, ErrMsg);
      break;
    case THeadKind::Integers:
      ok = Write2IData(F, H, Flavour, ErrMsg);
      break;
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      ErrMsg = UnknownType(*H);
      ok = false;
      break;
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
  switch (HeadKind(H->HeadType)) {
    case THeadKind::RealPlain:
    case THeadKind::RealLabelled:
      ok = CheckRLData(H, Threshold, ErrMsg);
      break;
    case THeadKind::Strings:
      if (H->LenString < 1) ok = FailWith(ErrMsg, "LenString<=0", "Write1CData");
      break;
    case THeadKind::Integers:
      break;
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      ErrMsg = UnknownType(*H);
      ok = false;
      break;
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

namespace {

// What WriteHarFile writes, in the order on disk, once every check passed.
struct TWritePlan {
  TFileFlavour Flavour = FlavourFujitsu;
  THeadRec* History = nullptr;     // "XXHS", written when it holds strings
  std::vector<THeadRec*> Order;    // the ordinary headers
  std::int32_t Threshold = 100;    // the sparse threshold of real arrays, read once
};

// Every check of WriteHarFile that needs no I/O, in its order, under the
// sparse threshold Threshold; fills Plan.
bool PlanHarFile(THarFile* HF, std::int32_t Threshold, TWritePlan& Plan, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteHarFile";
  Plan.Threshold = Threshold;
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CompleteHarFile(HF, false, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CheckHarFile(HF, ErrMsg) || !ErrMsg.empty()) return Fail(ErrMsg, Tag);
  if (ForceDefaultFlavour) HF->Flavour = DefaultFlavour;
  Plan.Flavour = HF->Flavour;

  THeadRec* hs = HF->XXHSHead;
  if (hs != nullptr && hs->LenString != 60)
    return FailWith(ErrMsg,
                    "History strings are of length " + std::to_string(hs->LenString) + " should be " + "60" + ".",
                    Tag);
  Plan.History = hs != nullptr && hs->NStrings > 0 ? hs : nullptr;

  // The ordinary headers in the order on disk: names beginning "XX" first,
  // then the others, each group in table order; "XXFF" is never written.
  const std::int32_t n = HF->NHeaders < 0 ? 0 : HF->NHeaders > MaxHeaders ? MaxHeaders : HF->NHeaders;
  for (int pass = 1; pass <= 2; ++pass)
    for (std::int32_t i = 1; i <= n; ++i) {
      THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
      if (h == nullptr || h->HeadName == "XXFF" || IsXXHeader(h->HeadName.view()) != (pass == 1)) continue;
      Plan.Order.push_back(h);
    }

  // Everything that can be refused without I/O is refused before any file
  // is created.
  if (Plan.History != nullptr && !CheckHead(Plan.History, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  for (THeadRec* h : Plan.Order) {
    if (HeadKind(h->HeadType) == THeadKind::RealLabelled) FillBlankSetNames(h->OrgRE, h->OrigDims);
    if (!CheckHead(h, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  }
  return true;
}

// Writes the headers of a planned file into F, just created; false with the
// failing writer's text (F is left open).
bool EmitHarFile(TLaheyFile& F, THarFile* HF, const TWritePlan& Plan, std::string_view ProgName,
                 std::string_view DateText, std::string& ErrMsg) {
  const TFileFlavour Flavour = Plan.Flavour;
  const std::int32_t Threshold = Plan.Threshold;
  bool ok = SetCreationDateHeader(HF, DateText, ErrMsg) && SetCreatingProgHeader(HF, ProgName, ErrMsg);
  if (ok && HF->XXCDHead != nullptr) ok = WriteHead(F, HF->XXCDHead, Flavour, Threshold, ErrMsg);
  if (ok && HF->XXCRHead != nullptr) ok = WriteHead(F, HF->XXCRHead, Flavour, Threshold, ErrMsg);
  if (ok && Plan.History != nullptr) ok = WriteHead(F, Plan.History, Flavour, Threshold, ErrMsg);
  for (std::size_t i = 0; ok && i < Plan.Order.size(); ++i)
    ok = WriteHead(F, Plan.Order[i], Flavour, Threshold, ErrMsg);
  return ok;
}

}  // namespace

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
  TWritePlan plan;
  if (!PlanHarFile(HF, Threshold, plan, ErrMsg)) return false;

  TLaheyFile F;
  TReplacement target(FileName, Options.Sync.value_or(SyncWritesByDefault()));
  if (!target.Create(F, plan.Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!EmitHarFile(F, HF, plan, ProgName, DateText, ErrMsg)) {
    F.CloseChecked();  // the temporary goes with `target`
    return Fail(ErrMsg, Tag);
  }
  return target.Commit(F, ErrMsg);
}

bool WriteHarFile(std::vector<std::byte>& Out, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg) {
  constexpr const char* Tag = "WriteHarFile";
  TWritePlan plan;
  if (!PlanHarFile(HF, SparseThreshold, plan, ErrMsg)) return false;

  std::vector<std::byte> image;
  TLaheyFile F;
  if (!CreateLaheyImage(F, image, std::string(), plan.Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!EmitHarFile(F, HF, plan, ProgName, DateText, ErrMsg)) {
    F.CloseChecked();
    return Fail(ErrMsg, Tag);
  }
  if (!F.CloseChecked()) return FailWith(ErrMsg, kNoSpace, Tag);
  ErrMsg.clear();
  Out.swap(image);
  return true;
}

}  // namespace korvast::har
