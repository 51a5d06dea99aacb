// Writing real arrays: storage choice, header start, label records, full and
// sparse data records.
#pragma once

#include <string>

#include "harfile/harfile.h"
#include "harfile/setlabels.h"

inline constexpr std::int32_t MaxFullPerRec = 7000;     // values per full data record
inline constexpr std::int32_t MaxSparsePerRec = 2333;   // entries per sparse data record
inline constexpr std::int32_t WorkBlockBytes = 28000;

bool WriteRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool WriteRealStart(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// D is the seven sizes in file order (D[1] = file dimension 1).
bool WriteOrgREData(TLaheyFile& F, const TOrgREData& OrgRE, const TInt7& D, const TSetElements& SetElements,
                    TFileFlavour Flavour, std::string& ErrMsg);
bool WriteRealFull(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool WriteRealSparse(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
