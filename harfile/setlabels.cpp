// Set labels of real arrays: reading the set-label record and the
// set-element records of an "RE" header, and the unlabelled state.
// The set-label record's fields are laid out in harfile/layout.h.
#include "harfile/setlabels.h"

#include <algorithm>
#include <cctype>

#include "harfile/layout.h"
#include "harfile/strings.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

using namespace layout;
// Turns the set-label record of a header into a TOrgREData and a vector of element names per
// dimension, and manages the same labels for headers held in memory. GetREData drives the reading:
// GetOrgREData parses the record and fetches the element records that follow it in the file, then
// TransferREData derives the dimension names from both. For a header without labels, InitOrgREData
// and TurnRLtoRE set up an all-'u' state, and ValidREDetails checks that labels are complete.
// OrgRE fields are indexed directly by dimension number from 1, whereas OrigDims, SetElements and
// SetNames go through DimSlot.
constexpr std::int32_t NameLen = SetNameLen;
constexpr std::int32_t MaxDims = 7;

std::string ReadName(const std::uint8_t* p) {
  // The field has a fixed width and is copied whole, so the caller must already have checked that
  // NameLen bytes are there.
  std::string s(reinterpret_cast<const char*>(p), NameLen);
  CleanName(s);
  return s;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string TooShortText(std::int32_t Have, std::int32_t Need) {
  return "Set-label record too short: " + std::to_string(Have) + " bytes, fields need " + std::to_string(Need);
}

}  // namespace

std::string UnkSetName(std::int32_t Size) { return "Unk" + std::to_string(Size); }

void InitOrgREData(std::int32_t NDim, TOrgREData& OrgRE) {
  OrgRE.acdmkn = true;
  OrgRE.stknow = false;
  OrgRE.acdim = NDim;
  OrgRE.CoeffName.clear();
  OrgRE.NEltrd = 0;
  for (int i = 1; i <= MaxDims; ++i) {
    OrgRE.StName[i].clear();
    OrgRE.RDelst[i] = 'u';
    OrgRE.eltnam[i].clear();
    OrgRE.elno[i] = 0;
  }
}

// Every count in the set-label record is checked against the bytes that
// arrived before any field after it is taken. Two 'k' dimensions that share
// a set name must agree in size: this is checked before the earlier
// dimension's names are copied, so a copy never reads past the earlier
// vector. Vectors placed in SetElements belong to the header, also after a
// failure.
bool GetOrgREData(TLaheyFile& F, const TInt7& OrigDims, TOrgREData& OrgRE, TSetElements& SetElements,
                  TFileFlavour Flavour, std::string& ErrMsg) {
  // This only resets the pointers and frees nothing, so vectors still held here must be released
  // by the caller beforehand.
  for (auto& v : SetElements) v = nullptr;
  OrgRE = TOrgREData{};
  for (int i = 1; i <= MaxDims; ++i) {
    OrgRE.StName[i] = "?";
    // '!' is no valid status. Dimensions above acdim keep these placeholders after a successful
    // read.
    OrgRE.RDelst[i] = '!';
    OrgRE.eltnam[i] = "#";
  }

  const std::uint8_t* Head = nullptr;
  const std::uint8_t* Body = nullptr;
  std::int32_t NBody = 0;
  if (!GetRecBuf(F, Head, 0, Body, NBody, 1, Flavour, ErrMsg)) return Fail(ErrMsg, "GetOrgREData");

  // SetsToRead and acdim come first because the offsets of the later fields depend on acdim.
  if (NBody < SetAcdimOff + 4) return FailWith(ErrMsg, TooShortText(NBody, SetLabelSize(0, 0)), "GetOrgREData");
  const std::int32_t SetsToRead = LoadI32(Body + SetSetsToReadOff);
  const std::int32_t acdim = LoadI32(Body + SetAcdimOff);
  if (acdim < 0 || acdim > MaxDims)
    return FailWith(ErrMsg, "acdim out of range 0 to 7: " + std::to_string(acdim), "GetOrgREData");
  if (NBody < SetLabelSize(acdim, 0))
    return FailWith(ErrMsg, TooShortText(NBody, SetLabelSize(acdim, 0)), "GetOrgREData");
  const std::int32_t NEltrd = LoadI32(Body + SetNEltrdOff(acdim));
  if (NEltrd < 0 || NEltrd > MaxDims)
    return FailWith(ErrMsg, "NEltrd out of range 0 to 7: " + std::to_string(NEltrd), "GetOrgREData");
  if (NBody < SetLabelSize(acdim, NEltrd))
    return FailWith(ErrMsg, TooShortText(NBody, SetLabelSize(acdim, NEltrd)), "GetOrgREData");

  OrgRE.acdmkn = LoadI32(Body + SetAcdmknOff) != 0;
  OrgRE.acdim = acdim;
  OrgRE.CoeffName = ReadName(Body + SetCoeffNameOff);
  OrgRE.stknow = LoadI32(Body + SetStknowOff) != 0;
  for (std::int32_t i = 1; i <= acdim; ++i) {
    OrgRE.StName[i] = ReadName(Body + SetStNameOff + NameLen * (i - 1));
    OrgRE.RDelst[i] = static_cast<char>(Body[SetRDelstOff(acdim) + (i - 1)]);
    // Entries are packed from dimension 1, so dimension 3 has its elno 8 bytes into the table.
    OrgRE.elno[i] = LoadI32(Body + SetElnoOff(acdim) + 4 * (i - 1));
  }
  OrgRE.NEltrd = NEltrd;
  for (std::int32_t i = 1; i <= NEltrd; ++i)
    OrgRE.eltnam[i] = ReadName(Body + SetEltnamOff(acdim) + NameLen * (i - 1));

  std::int32_t SetsRead = 0;
  std::int32_t J = 0;
  // Element records are read strictly in dimension order, one for each distinct 'k' set. With 'k'
  // dimensions named A, B, A, two records are read and the third dimension copies the first.
  for (std::int32_t k = 1; k <= acdim; ++k) {
    const std::int32_t Size = OrigDims[DimSlot(k)];
    switch (OrgRE.RDelst[k]) {
      case 'k': {
        std::int32_t First = 0;
        for (std::int32_t j = 1; j < k; ++j) {
          if (OrgRE.RDelst[j] != 'k' || !(OrgRE.StName[j] == OrgRE.StName[k])) continue;
          if (OrigDims[DimSlot(j)] != Size)
            return FailWith(ErrMsg, "Set " + OrgRE.StName[k].str() + " has 2 different sizes in same header. ",
                            "GetOrgREData");
          // The scan goes on after the first match, so the size is compared with every earlier
          // dimension of that name.
          if (First == 0) First = j;
        }
        TPStrVec Vec = nullptr;
        if (First != 0) {
          std::int32_t MaxLen = 0;
          // A repeated set has no record of its own in the file. Copying rather than sharing the
          // pointer gives each slot its own vector.
          if (!DupePStrVec(SetElements[DimSlot(First)], Vec, MaxLen, Size, ErrMsg)) return Fail(ErrMsg, "GetOrgREData");
        } else {
          ++SetsRead;
          if (!GetHarStrings(F, Vec, Size, NameLen, Flavour, ErrMsg)) return Fail(ErrMsg, "GetOrgREData");
        }
        // Stored at once, so that a failure in a later dimension still leaves this vector
        // reachable through SetElements.
        SetElements[DimSlot(k)] = Vec;
        break;
      }
      case 'u':
        break;
      case 'n':
        // Folding 'n' into 'u' matters later: TransferREData tests for 'u', and ValidREDetails
        // refuses 'n'.
        OrgRE.RDelst[k] = 'u';
        break;
      case 'e': {
        // Statuses k, e, u, e make dimensions 2 and 4 take eltnam[1] and eltnam[2]. If there are
        // more 'e' dimensions than NEltrd, the extra ones pick up the "#" placeholder until the
        // count check after the loop refuses the record.
        ++J;  // J <= k <= 7: always a slot of eltnam
        TPStrVec Vec = nullptr;
        if (!AllocPStrVec(Vec, 1, ErrMsg)) return Fail(ErrMsg, "GetOrgREData");
        std::string Name = OrgRE.eltnam[J].str();
        TrimRightStr(Name);
        SetPStr(Vec[1], Name, ErrMsg);
        SetElements[DimSlot(k)] = Vec;
        break;
      }
      default:
        return FailWith(ErrMsg, "RDelst not k, e, u or n", "GetOrgREData");
    }
  }
  if (NEltrd != J)
    return FailWith(ErrMsg, "neltrd mismatch: J=" + std::to_string(J) + ",NEltrd=" + std::to_string(NEltrd),
                    "GetOrgREData");
  // SetsRead counts only records fetched from the file; copied sets and 'u' or 'e' dimensions add
  // nothing to it.
  if (SetsRead != SetsToRead) return FailWith(ErrMsg, "SetsToRead mismatch", "GetOrgREData");
  return true;
}

bool TransferREData(TOrgREData& OrgRE, std::int32_t& OrigNDim, const TSetElements& SetElements, TSetNames& SetNames,
                    const TInt7& OrigDims, std::string& /*ErrMsg*/) {
  const std::int32_t N = std::clamp<std::int32_t>(OrgRE.acdim, 0, MaxDims);
  // A 'u' dimension of size 12 named "UNK12" in any letter case counts as unnamed. Clearing must
  // precede the copy into SetNames so that both places end up blank.
  for (std::int32_t i = 1; i <= N; ++i)
    if (OrgRE.RDelst[i] == 'u' && Lower(OrgRE.StName[i].view()) == Lower(UnkSetName(OrigDims[DimSlot(i)])))
      OrgRE.StName[i].clear();
  OrigNDim = OrgRE.acdim;
  for (std::int32_t i = 1; i <= N; ++i) SetNames[DimSlot(i)] = OrgRE.StName[i];
  // An 'e' dimension is shown under its single element's name instead of its set name, so this
  // pass has to follow the general copy.
  for (std::int32_t i = 1; i <= N; ++i)
    if (OrgRE.RDelst[i] == 'e') SetNames[DimSlot(i)] = PStrVecAt(SetElements[DimSlot(i)], 1);
  return true;
}

bool GetREData(TLaheyFile& F, TOrgREData& OrgRE, std::int32_t& OrigNDim, const TInt7& OrigDims,
               TSetElements& SetElements, TSetNames& SetNames, TFileFlavour Flavour, std::string& ErrMsg) {
  if (!GetOrgREData(F, OrigDims, OrgRE, SetElements, Flavour, ErrMsg)) return Fail(ErrMsg, "GetREData");
  // Reached only after a complete read; on failure OrigNDim and SetNames keep their former values.
  // The result can be ignored because TransferREData returns true on every path.
  TransferREData(OrgRE, OrigNDim, SetElements, SetNames, OrigDims, ErrMsg);
  return true;
}

bool TurnRLtoRE(THeadRec* Header, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "TurnRLtoRE");
  // This leaves stknow false and the set names blank, so ValidREDetails refuses the header until
  // names are supplied, as FillBlankSetNames does.
  InitOrgREData(Header->OrigNDim, Header->OrgRE);
  Header->HeadType = "RE";
  return true;
}

// For an 'e' dimension the name examined is the one that belongs to it: the
// m-th 'e' dimension's name is eltnam[m], the order in which the reader
// stores them and the writer writes them.
bool ValidREDetails(const THeadRec* Header, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "ValidREDetails");
  const TOrgREData& R = Header->OrgRE;
  if (!R.stknow) return FailWith(ErrMsg, "stknow false", "ValidREDetails");
  if (!R.acdmkn) return FailWith(ErrMsg, "acdmkn false", "ValidREDetails");
  if (Header->OrigNDim != R.acdim) return FailWith(ErrMsg, "acdim<>OrigNDim", "ValidREDetails");
  // Must stay ahead of the loop, which uses acdim as its bound for indexing the label arrays.
  if (R.acdim < 0 || R.acdim > MaxDims)
    return FailWith(ErrMsg, "acdim out of range 0 to 7: " + std::to_string(R.acdim), "ValidREDetails");
  std::int32_t ENo = 0;
  for (std::int32_t i = 1; i <= R.acdim; ++i) {
    if (R.StName[i].empty()) return FailWith(ErrMsg, "StName blank", "ValidREDetails");
    switch (R.RDelst[i]) {
      case 'e': {
        ++ENo;
        // elno is looked up by dimension number, while eltnam goes by the running count of 'e'
        // dimensions.
        if (R.elno[i] <= 0) return FailWith(ErrMsg, "elno<=0", "ValidREDetails");
        std::string Name = R.eltnam[ENo].str();
        TrimRightStr(Name);
        if (Name.empty()) return FailWith(ErrMsg, "eltnam blank", "ValidREDetails");
        break;
      }
      case 'k':
      case 'u':
        break;
      default:
        return FailWith(ErrMsg, "RDelst not e,u, or k", "ValidREDetails");
    }
  }
  return true;
}

}  // namespace korvast::har
