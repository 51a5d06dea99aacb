// Set labels of real arrays: the set-label record and the set-element
// records of an "RE" header.
#pragma once

#include <cstdint>
#include <string>

#include "harfile.h"

#include <korvast/har/export.h>

// Declares the reading, initialising and checking of set labels. GetREData is the combined entry
// point, running GetOrgREData and then TransferREData on its result; the remaining functions work
// on labels in memory without touching a file.
KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

using TSetElements = std::array<TPStrVec, 8>;
using TSetNames = std::array<TName12, 8>;

bool GetREData(TLaheyFile& F, TOrgREData& OrgRE, std::int32_t& OrigNDim, const TInt7& OrigDims,
               TSetElements& SetElements, TSetNames& SetNames, TFileFlavour Flavour, std::string& ErrMsg);
bool GetOrgREData(TLaheyFile& F, const TInt7& OrigDims, TOrgREData& OrgRE, TSetElements& SetElements,
                  TFileFlavour Flavour, std::string& ErrMsg);
// Expects OrgRE and SetElements as GetOrgREData left them, and may blank names in OrgRE.
bool TransferREData(TOrgREData& OrgRE, std::int32_t& OrigNDim, const TSetElements& SetElements,
                    TSetNames& SetNames, const TInt7& OrigDims, std::string& ErrMsg);
bool TurnRLtoRE(THeadRec* Header, std::string& ErrMsg);
// Resets the labels only; NDim is stored unchecked.
void InitOrgREData(std::int32_t NDim, TOrgREData& OrgRE);
bool ValidREDetails(const THeadRec* Header, std::string& ErrMsg);
std::string UnkSetName(std::int32_t Size);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
