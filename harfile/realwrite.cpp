// Writing real arrays ("RL" and "RE" headers): the checks, the storage
// choice, the header-name and description records and the label records of
// a labelled array. The values follow in full storage (realfull.cpp) or
// sparse storage (realsparse.cpp).
#include "harfile/realwrite.h"

#include <algorithm>

#include "harfile/description.h"
#include "harfile/detail/realwrite.h"
#include "harfile/layout.h"
#include "recfile/recbuf.h"

namespace korvast::har {

// ---- helpers shared by the writers of real arrays ------------------------------

namespace detail {

std::string StorageText(const THeadRec& H) {
  return "Unexpected Storage Method: \"" + H.Storage.str() + "\"";
}

// The values of H when they match its sizes: HeadMat built with OrigDims and
// its leaf block holding all NReal values. Message without tag.
bool ValuesOf(const THeadRec& H, std::int64_t NReal, const float*& Data, std::string& ErrMsg) {
  Data = nullptr;
  if (H.HeadMat.Root == nullptr) {
    ErrMsg = "HeadMat.Root=nil";
    return false;
  }
  for (int s = 1; s <= 7; ++s)
    if (H.HeadMat.Dims[s] != H.OrigDims[s]) {
      ErrMsg = "HeadMat.Dims<>OrigDims";
      return false;
    }
  if (NReal <= 0) return true;
  Data = Mat7Data(H.HeadMat);
  if (Data == nullptr || SafeBlockSize(Data) / 4 < NReal) {
    ErrMsg = "HeadMat.Root=nil";
    return false;
  }
  return true;
}

// NReal of sizes that are not negative.
std::int64_t Product(const TInt7& D) {
  std::int64_t p = 1;
  for (int i = 1; i <= 7; ++i) p = SatMul(p, std::max(0, D[i]));
  return p;
}

bool Fail2(std::string& ErrMsg, std::string_view Inner, std::string_view Outer) {
  Fail(ErrMsg, Inner);
  return Fail(ErrMsg, Outer);
}

bool NegativeSize(const TInt7& D, std::string& ErrMsg) {
  for (int i = 1; i <= 7; ++i)
    if (D[i] < 0) {
      ErrMsg = "Negative size " + std::to_string(D[i]) + " of dimension " + std::to_string(i);
      return true;
    }
  return false;
}

}  // namespace detail

using detail::Fail2;
using detail::GatherSparse;
using detail::NegativeSize;
using detail::Product;
using detail::TBlock;
using detail::TGathered;
using detail::ValuesOf;
using detail::WriteGatheredSparse;

namespace {

std::string Cleaned(const TName12& N) {
  std::string s = N.str();
  CleanName(s);
  return s;
}

// One set-element record (or run of records) of M names from vector V.
bool WriteSetElements(TLaheyFile& F, const TPStrVec V, std::int32_t M, std::uint8_t* Block,
                      TFileFlavour Flavour, std::string& ErrMsg) {
  std::int32_t krec = M <= 0 ? 1 : (M - 1) / MaxNamesPerRecord + 1;
  std::int32_t next = 1;
  do {
    const std::int32_t nhere = std::min(MaxNamesPerRecord, std::max(0, M - next + 1));
    for (std::int32_t j = 0; j < nhere; ++j)
      StrToChars(PStrVecAt(V, next + j), reinterpret_cast<char*>(Block) + std::int64_t{j} * layout::SetNameLen,
                 layout::SetNameLen);
    std::uint8_t head[layout::StrHeadSize];
    StoreI32(head + layout::KrecOff, krec);
    StoreI32(head + layout::StrNStringsOff, M);
    StoreI32(head + layout::StrNHereOff, nhere);
    if (!WriteRecBuf(F, head, layout::StrHeadSize, Block, nhere, layout::SetNameLen, Flavour, ErrMsg)) return false;
    next += nhere;
    --krec;
  } while (krec > 0);
  return true;
}

// Whether file dimension I carries its own set-element record: known, and no
// earlier known dimension with the same set name as a reader cleans it.
bool OwnSetRecord(const TOrgREData& R, std::int32_t I) {
  if (R.RDelst[I] != 'k') return false;
  const std::string name = Cleaned(R.StName[I]);
  for (std::int32_t j = 1; j < I; ++j)
    if (R.RDelst[j] == 'k' && Cleaned(R.StName[j]) == name) return false;
  return true;
}

}  // namespace

std::int32_t ZeroShare(std::int64_t NNZ, std::int64_t NTotal) {
  if (NTotal <= 0) return 0;
  // NNZ <= NTotal <= 268435455, so 100 * NNZ stays far inside 64 bits.
  const std::int64_t num = 100 * NNZ;
  std::int64_t q = num / NTotal;
  const std::int64_t twice = 2 * (num % NTotal);
  if (twice > NTotal || (twice == NTotal && (q & 1) != 0)) ++q;
  return static_cast<std::int32_t>(100 - q);
}

TInt7 FileDims(const THeadRec& H) {
  TInt7 D{};
  for (int i = 1; i <= 7; ++i) D[i] = H.OrigDims[DimSlot(i)];
  return D;
}

bool CheckOrgREData(const TOrgREData& R, const TInt7& D, const TSetElements& SetElements, std::string& ErrMsg) {
  if (R.acdim < 0 || R.acdim > 7) {
    ErrMsg = "acdim out of range 0 to 7: " + std::to_string(R.acdim);
    return false;
  }
  if (R.NEltrd < 0 || R.NEltrd > 7) {
    ErrMsg = "NEltrd out of range 0 to 7: " + std::to_string(R.NEltrd);
    return false;
  }
  if (NegativeSize(D, ErrMsg)) return false;
  const std::int32_t n = R.acdim;
  for (std::int32_t i = 1; i <= n; ++i)
    if (R.RDelst[i] == 'k' && SetElements[DimSlot(i)] == nullptr) {
      ErrMsg = "nil SetElements for i=" + std::to_string(i);
      return false;
    }
  std::int32_t singles = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (R.RDelst[i] == 'e') ++singles;
    if (R.RDelst[i] != 'k') continue;
    const std::string name = Cleaned(R.StName[i]);
    for (std::int32_t j = 1; j < i; ++j)
      if (R.RDelst[j] == 'k' && D[j] != D[i] && Cleaned(R.StName[j]) == name) {
        ErrMsg = "Set " + name + " has 2 different sizes in same header";
        return false;
      }
    if (!OwnSetRecord(R, i)) continue;
    if (D[i] > MaxSetElementNames) {
      ErrMsg = "Set " + name + " has " + std::to_string(D[i]) + " elements, more than the " +
               std::to_string(MaxSetElementNames) + " a reader accepts";
      return false;
    }
    const std::int32_t have = std::max(0, PStrVecHigh(SetElements[DimSlot(i)]));
    if (have < D[i]) {
      ErrMsg = "SetElements for i=" + std::to_string(i) + " holds " + std::to_string(have) + " names, not " +
               std::to_string(D[i]);
      return false;
    }
  }
  if (singles != R.NEltrd) {
    ErrMsg = "NEltrd=" + std::to_string(R.NEltrd) + " but " + std::to_string(singles) + " e dimensions";
    return false;
  }
  return true;
}

namespace {

// Whether a real header goes to the file as "RE" with its labels: an "RE"
// header whose labels are incomplete goes as "RL" (the check's text does
// not survive).
bool GoesLabelled(const THeadRec& H) {
  std::string why;
  return HeadKind(H.HeadType) == THeadKind::RealLabelled && ValidREDetails(&H, why);
}

}  // namespace

namespace detail {

bool EmitRealStart(TLaheyFile& F, const THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealStart";
  const TInt7 D = FileDims(H);
  const bool labelled = GoesLabelled(H);
  std::int32_t ints[8] = {7, D[1], D[2], D[3], D[4], D[5], D[6], D[7]};
  if (!WriteNameAndDesc(F, H.HeadName.view(), labelled ? "RE" : "RL", H.Storage.view(), H.HeadDesc.view(), ints, 8,
                        Flavour, ErrMsg))
    return Fail(ErrMsg, Tag);
  if (labelled && !WriteOrgREData(F, H.OrgRE, D, H.SetElements, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  return true;
}

bool CheckRealStartShell(const THeadRec* H, bool WithValues, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealStart";
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!IsRealKind(HeadKind(H->HeadType))) return FailWith(ErrMsg, "Not an RL or RE Header", Tag);
  const TInt7 D = FileDims(*H);
  const float* data = nullptr;
  if (WithValues && !ValuesOf(*H, Product(D), data, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!WithValues && NegativeSize(D, ErrMsg)) return Fail(ErrMsg, Tag);
  if (GoesLabelled(*H) && !CheckOrgREData(H->OrgRE, D, H->SetElements, ErrMsg))
    return Fail2(ErrMsg, "WriteOrgREData", Tag);
  ErrMsg.clear();
  return true;
}

}  // namespace detail

using detail::CheckRealStartShell;
using detail::EmitRealStart;

bool CheckRealStart(const THeadRec* H, std::string& ErrMsg) { return CheckRealStartShell(H, true, ErrMsg); }

bool CheckRLData(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg) {
  // The values are counted first when the storage depends on them.
  if (Threshold != 100 && (NilError(H, ErrMsg) || !CheckCountNonZero(H->HeadMat, ErrMsg)))
    return Fail(ErrMsg, "WriteRLData");
  if (!CheckRealStart(H, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  return true;
}

bool CheckRLData(const THeadRec* H, std::string& ErrMsg) { return CheckRLData(H, SparseThreshold, ErrMsg); }

bool WriteRLData(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  return CheckRLData(H, Threshold, ErrMsg) && EmitRLData(F, *H, Flavour, Threshold, ErrMsg);
}

bool WriteRLData(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  return WriteRLData(F, H, Flavour, SparseThreshold, ErrMsg);
}

bool EmitRLData(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  // Under a threshold the entries are gathered in the pass that counts them
  // and written from there; when that pass cannot decide, they are counted
  // first and gathered again while written.
  bool sparse = false;
  TGathered gathered;
  const bool inOnePass = Threshold != 100 && GatherSparse(H, Threshold, gathered);
  if (inOnePass) {
    sparse = true;
  } else if (Threshold != 100) {
    if (!CountNonZero(H.HeadMat, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
    sparse = ZeroShare(H.HeadMat.NNZ, H.HeadMat.NTotal) > Threshold;
  }
  H.Storage = sparse ? "SPSE" : "FULL";
  if (!EmitRealStart(F, H, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  const bool ok = inOnePass ? WriteGatheredSparse(F, gathered, Flavour, ErrMsg)
                  : sparse  ? WriteRealSparse(F, &H, Flavour, ErrMsg)
                            : WriteRealFull(F, &H, Flavour, ErrMsg);
  if (!ok) return Fail(ErrMsg, "WriteRLData");
  return true;
}

bool WriteRealStart(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  return CheckRealStart(H, ErrMsg) && EmitRealStart(F, *H, Flavour, ErrMsg);
}

bool WriteOrgREData(TLaheyFile& F, const TOrgREData& R, const TInt7& D, const TSetElements& SetElements,
                    TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteOrgREData";
  if (!CheckOrgREData(R, D, SetElements, ErrMsg)) return Fail(ErrMsg, Tag);
  const std::int32_t n = R.acdim;

  std::int32_t setsToRead = 0;
  std::int64_t mostNames = 0;
  for (std::int32_t i = 1; i <= n; ++i)
    if (OwnSetRecord(R, i)) {
      ++setsToRead;
      mostNames = std::max<std::int64_t>(mostNames, std::min(D[i], MaxNamesPerRecord));
    }
  TBlock block;
  if (!block.Get(std::max<std::int64_t>(LabelBlockBytes, mostNames * layout::SetNameLen), ErrMsg))
    return Fail(ErrMsg, Tag);

  // The set-label record: a plain run of bytes after the lead, its fields in
  // the order of layout::SetLabelSize.
  std::uint8_t* p = block.Bytes();
  auto putInt = [&p](std::int32_t v) {
    StoreI32(p, v);
    p += 4;
  };
  auto putName = [&p](const TName12& s) {
    StrToChars(s.view(), reinterpret_cast<char*>(p), layout::SetNameLen);
    p += layout::SetNameLen;
  };
  putInt(setsToRead);
  putInt(R.acdmkn ? -1 : 0);
  putInt(n);
  putName(R.CoeffName);
  putInt(R.stknow ? -1 : 0);
  for (std::int32_t i = 1; i <= n; ++i) putName(R.StName[i]);
  for (std::int32_t i = 1; i <= n; ++i) *p++ = static_cast<std::uint8_t>(R.RDelst[i]);
  for (std::int32_t i = 1; i <= n; ++i) putInt(R.elno[i]);
  putInt(R.NEltrd);
  for (std::int32_t j = 1; j <= R.NEltrd; ++j) putName(R.eltnam[j]);
  if (!WriteRecBuf(F, nullptr, 0, block.Bytes(), p - block.Bytes(), 1, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);

  for (std::int32_t i = 1; i <= n; ++i)
    if (OwnSetRecord(R, i) && !WriteSetElements(F, SetElements[DimSlot(i)], D[i], block.Bytes(), Flavour, ErrMsg))
      return Fail(ErrMsg, Tag);
  return true;
}

}  // namespace korvast::har
