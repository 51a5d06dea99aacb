// History headers ("XXCD", "XXCR", "XXHS"), completing a file object, new
// file objects and the placeholder header.
#include "harfile/history.h"

#include <initializer_list>

#include "harfile/build.h"
#include "harfile/headerrec.h"
#include "harfile/strings.h"

namespace korvast::har {

namespace {

// Builds a string header of the given lines straight into a history slot
// (Create1C releases what the slot held and takes the vector over).
bool MakeHistoryHeader(THeadRec*& Slot, std::string_view Name, std::string_view Desc,
                       std::initializer_list<std::string_view> Lines, std::int32_t LenString, std::string& ErrMsg) {
  TPStrVec v = nullptr;
  const auto n = static_cast<std::int32_t>(Lines.size());
  if (!AllocPStrVec(v, n, ErrMsg)) return false;
  std::int32_t i = 1;
  for (std::string_view line : Lines) SetPStr(v[i++], line.substr(0, 255), ErrMsg);
  if (!Create1C(Slot, Name, Desc, v, n, LenString, ErrMsg)) {
    FreePStrVec(v, n, ScratchErrMsg);  // still ours when Create1C did not take it
    return false;
  }
  return true;
}

}  // namespace

bool SetCreationDateHeader(THarFile* HF, std::string_view DateText, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "SetCreationDateHeader");
  const std::string line = "at " + std::string(DateText);
  if (!MakeHistoryHeader(HF->XXCDHead, "XXCD", "Creation Date and Time", {line}, 70, ErrMsg))
    return Fail(ErrMsg, "SetCreationDateHeader");
  return true;
}

bool SetCreatingProgHeader(THarFile* HF, std::string_view ProgName, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "SetCreatingProgHeader");
  if (!MakeHistoryHeader(HF->XXCRHead, "XXCR", "Creating Program", {ProgName, "HARFILE not known"}, 70, ErrMsg))
    return Fail(ErrMsg, "SetCreatingProgHeader");
  return true;
}

bool CreateHistoryHeader(THarFile* HF, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "CreateHistoryHeader");
  if (HF->XXHSHead != nullptr) return true;
  if (!MakeHistoryHeader(HF->XXHSHead, "XXHS", "File History", {"no previous history"}, 60, ErrMsg))
    return Fail(ErrMsg, "CreateHistoryHeader");
  return true;
}

bool CompleteHarFile(THarFile* HF, bool DoSort, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "CompleteHarFile");
  double total = 0.0;
  for (const THeadRec* h : HeaderSlots(*HF)) {
    if (h != nullptr && HeadKind(h->HeadType) == THeadKind::RealLabelled) total += h->NElements;
  }
  HF->RETotal = total;
  if (!CreateHistoryHeader(HF, ErrMsg)) return Fail(ErrMsg, "CompleteHarFile");
  if (HF->XXCDHead == nullptr && !SetCreationDateHeader(HF, "unknown time", ErrMsg))
    return Fail(ErrMsg, "CompleteHarFile");
  if (HF->XXCRHead == nullptr && !SetCreatingProgHeader(HF, "unknown", ErrMsg))
    return Fail(ErrMsg, "CompleteHarFile");
  if (DoSort && !sortheaders(HF, ErrMsg)) return Fail(ErrMsg, "CompleteHarFile");
  return true;
}

bool NewHarFile(THarFile*& HF, std::string_view ProgName, std::string_view DateText, bool DoSort, bool WithFake,
                std::string& ErrMsg) {
  // A caller's non-nil pointer is refused with the allocator's own text and
  // left as it was: the object it points to is not ours to drop.
  THarFile* fresh = HF;
  if (!NewHarFileObject(fresh, ErrMsg)) return Fail(ErrMsg, "NewHarFile");
  HF = fresh;
  HF->Flavour = DefaultFlavour;
  THeadRec* fake = nullptr;
  bool ok = true;
  if (WithFake) ok = CreateFakeHeader(fake, ErrMsg) && AddHeaderNil(HF, fake, ErrMsg);
  ok = ok && SetCreationDateHeader(HF, DateText, ErrMsg) && SetCreatingProgHeader(HF, ProgName, ErrMsg) &&
       CompleteHarFile(HF, DoSort, ErrMsg);
  if (!ok) {
    FreeHead(fake, ScratchErrMsg);
    FreeHarData(HF, ScratchErrMsg);
    return Fail(ErrMsg, "NewHarFile");
  }
  return true;
}

bool CreateFakeHeader(THeadRec*& H, std::string& ErrMsg) {
  // The header is made into an empty pointer; one that already holds a header
  // is refused rather than overwritten (which would lose that header).
  if (NotNilError(H, ErrMsg)) return Fail(ErrMsg, "CreateFakeHeader");
  if (!NewHeadRec(H, ErrMsg)) return Fail(ErrMsg, "CreateFakeHeader");
  THeadRec& h = *H;
  h.HeadName = "TEMP";
  h.HeadDesc = "String Data";
  h.HeadType = "1C";
  h.Storage = "FULL";
  h.NStrings = 7;
  h.LenString = 42;
  static constexpr const char* Lines[] = {"If", "all", "else", "fails,", "read the", "online", "help"};
  bool ok = AllocPStrVec(h.HeadStrings, 7, ErrMsg);
  for (std::int32_t i = 1; ok && i <= 7; ++i) SetPStr(h.HeadStrings[i], Lines[i - 1], ErrMsg);
  ok = ok && CompleteHeaderRecord(H, ErrMsg);
  if (!ok) {
    FreeHead(H, ScratchErrMsg);
    return Fail(ErrMsg, "CreateFakeHeader");
  }
  return true;
}

}  // namespace korvast::har
