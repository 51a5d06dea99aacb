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

namespace {

// The check (no I/O) and the emit step of the writer of one kind of header.
struct THeadWriter {
  bool (*Check)(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg);
  bool (*Emit)(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
};

constexpr THeadWriter RealWriter{
    [](const THeadRec* H, std::int32_t Threshold, std::string& E) { return CheckRLData(H, Threshold, E); },
    [](TLaheyFile& F, THeadRec& H, TFileFlavour Fl, std::int32_t Threshold, std::string& E) {
      return EmitRLData(F, H, Fl, Threshold, E);
    }};
constexpr THeadWriter StringsWriter{
    [](const THeadRec* H, std::int32_t, std::string& E) { return Check1CData(H, E); },
    [](TLaheyFile& F, THeadRec& H, TFileFlavour Fl, std::int32_t, std::string& E) { return Emit1CData(F, H, Fl, E); }};
constexpr THeadWriter IntegersWriter{
    [](const THeadRec* H, std::int32_t, std::string& E) { return Check2IData(H, E); },
    [](TLaheyFile& F, THeadRec& H, TFileFlavour Fl, std::int32_t, std::string& E) { return Emit2IData(F, H, Fl, E); }};

// The writer of a header's kind; nil (with the text) for a kind that is not
// written: "2R" is only ever read.
const THeadWriter* WriterOf(const THeadRec& H, std::string& ErrMsg) {
  switch (HeadKind(H.HeadType)) {
    case THeadKind::RealPlain:
    case THeadKind::RealLabelled:
      return &RealWriter;
    case THeadKind::Strings:
      return &StringsWriter;
    case THeadKind::Integers:
      return &IntegersWriter;
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      break;
  }
  ErrMsg = UnknownType(H);
  return nullptr;
}

}  // namespace

bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  const THeadWriter* w = WriterOf(*H, ErrMsg);
  if (w == nullptr || !w->Check(H, Threshold, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  ErrMsg.clear();
  return true;
}

bool CheckHead(const THeadRec* H, std::string& ErrMsg) { return CheckHead(H, SparseThreshold, ErrMsg); }

bool EmitHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  const THeadWriter* w = WriterOf(*H, ErrMsg);
  if (w == nullptr || !w->Emit(F, *H, Flavour, Threshold, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  return true;
}

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  return CheckHead(H, Threshold, ErrMsg) && EmitHead(F, H, Flavour, Threshold, ErrMsg);
}

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  return WriteHead(F, H, Flavour, SparseThreshold, ErrMsg);
}

void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims) {
  const std::int32_t n = OrgRE.acdim < 0 ? 0 : OrgRE.acdim > 7 ? 7 : OrgRE.acdim;
  for (std::int32_t i = 1; i <= n; ++i) {
    std::string name = OrgRE.StName[i].str();
    TrimRightStr(name);
    if (name.empty()) OrgRE.StName[i] = UnkSetName(OrigDims[DimSlot(i)]);  // cut to 12 by the field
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
  for (int pass = 1; pass <= 2; ++pass)
    for (THeadRec* h : HeaderSlots(*HF)) {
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
  // The headers of the plan passed their checks already.
  if (ok && Plan.History != nullptr) ok = EmitHead(F, Plan.History, Flavour, Threshold, ErrMsg);
  for (std::size_t i = 0; ok && i < Plan.Order.size(); ++i)
    ok = EmitHead(F, Plan.Order[i], Flavour, Threshold, ErrMsg);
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
