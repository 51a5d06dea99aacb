// Building headers and file objects in memory: unlabelled real arrays, their
// coefficient and set names, copies of headers, adding headers to a file
// object and putting the header table in order.
#include "harfile/build.h"

#include <cstring>

#include "harfile/headerrec.h"
#include "harfile/setlabels.h"

namespace korvast::har {

namespace {

// An "XX" header for ordering purposes: the stored name begins with two
// capital X, compared as stored (completed names are upper case already).
bool IsXXSlot(const THeadRec* H) {
  return H != nullptr && H->HeadName.size() >= 2 && H->HeadName[0] == 'X' && H->HeadName[1] == 'X';
}

// Name of a slot for sorting; an empty slot sorts as the empty name.
std::string_view SlotName(const THeadRec* H) { return H != nullptr ? H->HeadName.view() : std::string_view(); }

bool IsFileDim(std::int32_t i) { return i >= 1 && i <= 7; }

}  // namespace

bool CreateUnLabelledRE(THeadRec*& H, std::string_view Name, std::string_view Desc, std::int32_t NDim,
                        const TInt7& Dims, bool AllocArray, std::string& ErrMsg) {
  if (NotNilError(H, ErrMsg)) return Fail(ErrMsg, "CreateUnLabelledRE");
  if (NDim < 0) return FailWith(ErrMsg, "NDim<0", "CreateUnLabelledRE");
  if (NDim > 7) return FailWith(ErrMsg, "NDim>7", "CreateUnLabelledRE");
  for (std::int32_t s = 1; s <= 7 - NDim; ++s)
    if (Dims[static_cast<std::size_t>(s)] != 1) return FailWith(ErrMsg, "unused dims should=1", "CreateUnLabelledRE");
  if (!NewHeader(H, Name, Desc, "RE", "FULL", ErrMsg)) return Fail(ErrMsg, "CreateUnLabelledRE");
  THeadRec& h = *H;
  h.OrigNDim = NDim;
  h.OrigDims = Dims;
  h.OrigDims[0] = 0;
  InitOrgREData(NDim, h.OrgRE);
  // On failure the header record stays with the caller, who releases it.
  if (AllocArray && !AllocMat7(h.HeadMat, h.OrigDims, ErrMsg)) return Fail(ErrMsg, "CreateUnLabelledRE");
  return true;
}

void SetCoeffName(THeadRec* H, std::string_view Name) {
  if (H != nullptr) H->OrgRE.CoeffName = Name;
}

void SetDimSet(THeadRec* H, std::int32_t i, std::string_view SetName, TPStrVec Elements) {
  // The header takes Elements over. With no header or no such dimension there
  // is nobody to take it, so it is released here rather than lost.
  if (H == nullptr || !IsFileDim(i)) {
    FreePStrVec(Elements, PStrVecHigh(Elements), ScratchErrMsg);
    return;
  }
  THeadRec& h = *H;
  const std::size_t slot = static_cast<std::size_t>(DimSlot(i));
  const std::size_t dim = static_cast<std::size_t>(i);
  h.SetNames[slot] = SetName;
  h.OrgRE.StName[dim] = SetName;
  // A vector the slot held before is the header's: release it unless another
  // slot still uses it (or it is the one being given again).
  TPStrVec old = h.SetElements[slot];
  if (old != nullptr && old != Elements) {
    bool shared = false;
    for (std::size_t t = 1; t <= 7; ++t)
      if (t != slot && h.SetElements[t] == old) shared = true;
    if (!shared) FreePStrVec(old, PStrVecHigh(old), ScratchErrMsg);
  }
  h.SetElements[slot] = Elements;
  if (h.OrgRE.RDelst[dim] != 'e') h.OrgRE.RDelst[dim] = Elements != nullptr ? 'k' : 'u';
}

bool CloneHeader(const THeadRec* Source, THeadRec*& Dest, std::string& ErrMsg) {
  if (NilError(Source, ErrMsg)) return Fail(ErrMsg, "CloneHeader");
  if (NotNilError(Dest, ErrMsg)) return Fail(ErrMsg, "CloneHeader");
  if (!NewHeadRec(Dest, ErrMsg)) return Fail(ErrMsg, "CloneHeader");
  THeadRec& d = *Dest;
  d = *Source;
  // The copy shares nothing yet: every owned pointer is cleared before the
  // parts are duplicated, so a failure below releases only the clone's own.
  d.HeadStrings = nullptr;
  d.HeadIntArr = nullptr;
  d.HeadMat = TMat7{};
  for (TPStrVec& v : d.SetElements) v = nullptr;

  bool ok = true;
  std::int32_t maxLen = 0;
  switch (HeadKind(d.HeadType)) {
    case THeadKind::RealLabelled:
      for (std::size_t s = 1; s <= 7 && ok; ++s) {
        const TPStrVec src = Source->SetElements[s];
        if (src != nullptr) ok = DupePStrVec(src, d.SetElements[s], maxLen, PStrVecHigh(src), ErrMsg);
      }
      if (ok) {
        if (Source->HeadMat.Root != nullptr) {
          ok = copymat7(Source->HeadMat, d.HeadMat, ErrMsg);
        } else {
          // No tree (no array yet, or a size 0 in the seventh dimension): the
          // clone is just as empty, with the same sizes and counts.
          d.HeadMat = Source->HeadMat;
          d.HeadMat.Root = nullptr;
        }
      }
      break;
    case THeadKind::Strings:
      if (Source->HeadStrings != nullptr)
        ok = DupePStrVec(Source->HeadStrings, d.HeadStrings, maxLen, PStrVecHigh(Source->HeadStrings), ErrMsg);
      break;
    case THeadKind::Integers:
      if (Source->HeadIntArr != nullptr)
        ok = DupeLongIntArr(Source->HeadIntArr, d.HeadIntArr, Source->NRows, Source->NCols, ErrMsg);
      break;
    case THeadKind::RealPlain:  // a header in memory holds its real array as "RE"
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      ErrMsg = "Unrecognized Header Type \"" + d.HeadType.str() + "\"";
      ok = false;
      break;
  }
  if (!ok) {
    FreeHead(Dest, ScratchErrMsg);
    return Fail(ErrMsg, "CloneHeader");
  }
  return true;
}

bool AddHeaderNil(THarFile* HF, THeadRec*& H, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg) || NilError(H, ErrMsg)) return Fail(ErrMsg, "AddHeaderNil");
  if (!CompleteHeaderRecord(H, ErrMsg)) return Fail(ErrMsg, "AddHeaderNil");
  if (HF->NHeaders >= MaxHeaders)
    return FailWith(ErrMsg, TooManyHeadersText(), "AddHeaderNil");
  HF->NHeaders++;
  HF->Headers[static_cast<std::size_t>(HF->NHeaders)] = H;
  H = nullptr;
  return true;
}

void MoveXXToFront(THarFile* HF) {
  if (HF == nullptr) return;
  const auto n = static_cast<std::int32_t>(HeaderSlots(*HF).size());
  if (n < 1) return;
  auto& slots = HF->Headers;
  std::int32_t i = 1;
  std::int32_t j = n;
  for (;;) {
    while (i < n && IsXXSlot(slots[static_cast<std::size_t>(i)])) ++i;
    if (j <= i) return;
    if (IsXXSlot(slots[static_cast<std::size_t>(j)])) {
      // Take slot j out, shift slots i..j-1 up by one and put it in slot i;
      // slot j then holds the header that stood before it, examined next.
      THeadRec* h = slots[static_cast<std::size_t>(j)];
      std::memmove(&slots[static_cast<std::size_t>(i) + 1], &slots[static_cast<std::size_t>(i)],
                   static_cast<std::size_t>(j - i) * sizeof(THeadRec*));
      slots[static_cast<std::size_t>(i)] = h;
    } else {
      --j;
    }
  }
}

bool sortheaders(THarFile* HF, std::string& ErrMsg) {
  if (HF == nullptr) {
    ErrMsg = "Error in [sortheaders]";
    return false;
  }
  MoveXXToFront(HF);
  const auto n = static_cast<std::int32_t>(HeaderSlots(*HF).size());
  auto& slots = HF->Headers;
  std::int32_t first = 1;
  while (first <= n && IsXXSlot(slots[static_cast<std::size_t>(first)])) ++first;
  if (first > n) first = 1;
  // Comb sort of slots first..n by name as byte strings (char_traits<char>
  // compares as unsigned char; a prefix sorts before the longer name).
  std::int32_t gap = n - first + 1;
  bool swapped;
  do {
    if (gap > 1) gap = gap * 2 / 3;
    swapped = false;
    for (std::int32_t j = first; j <= n - gap; ++j) {
      auto a = static_cast<std::size_t>(j);
      auto b = static_cast<std::size_t>(j + gap);
      if (SlotName(slots[a]).compare(SlotName(slots[b])) > 0) {
        std::swap(slots[a], slots[b]);
        swapped = true;
      }
    }
  } while (swapped || gap > 1);
  return true;
}

}  // namespace korvast::har
