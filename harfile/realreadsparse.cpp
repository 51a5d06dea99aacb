// Reading the data records of real arrays in sparse storage: a first record
// (NNZ and the byte sizes of integers and reals), then records of Nhere
// positions followed by Nhere values. An array's values are one contiguous
// block in file order, so a 1-based position p is offset p-1.
#include <algorithm>
#include <cstring>
#include <limits>

#include "harfile/layout.h"
#include "harfile/realread.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

using namespace layout;

std::string Num(std::int64_t V) { return std::to_string(V); }

void AddBadReals(TMat7& M, std::int64_t N) {
  const std::int64_t Sum = std::int64_t{M.NBadReals} + N;
  M.NBadReals = static_cast<std::int32_t>(std::min<std::int64_t>(Sum, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace {

// The first sparse record: NNZ, after the check of the byte sizes.
bool SparseFirst(TLaheyFile& F, TFileFlavour Flavour, std::int32_t& NNZ, std::string& ErrMsg) {
  const std::uint8_t* Head = nullptr;
  const std::uint8_t* Elms = nullptr;
  std::int32_t NElms = 0;
  if (!GetRecBuf(F, Head, SparseHeadSize, Elms, NElms, 1, Flavour, ErrMsg)) return false;
  NNZ = LoadI32(Head + SparseNNZOff);
  const std::int32_t IntSize = LoadI32(Head + SparseIntSizeOff);
  const std::int32_t RealSize = LoadI32(Head + SparseRealSizeOff);
  if (IntSize != 4 || RealSize != 4) {
    ErrMsg = "Expected 4 byte integer and reals: found " + Num(IntSize) + "  " + Num(RealSize);
    return false;
  }
  return true;
}

// The sparse data records of an array of NTotal values, NNZ entries in all:
// Put(P, V) for each entry, P its 1-based position (checked within
// 1..NTotal), V its value (an infinity or NaN replaced and counted in Bad).
// False, with ErrMsg untagged, at the first fault.
template <typename PutEntry>
bool SparseRecords(TLaheyFile& F, TFileFlavour Flavour, std::int32_t NNZ, std::int64_t NTotal, std::int64_t& Bad,
                   std::string& ErrMsg, PutEntry Put) {
  const std::uint8_t* Head = nullptr;
  const std::uint8_t* Elms = nullptr;
  std::int32_t NElms = 0;
  std::int64_t NRead = 0;
  for (;;) {
    if (!GetRecBuf(F, Head, SparseHeadSize, Elms, NElms, 4, Flavour, ErrMsg)) return false;
    const std::int32_t KREC = LoadI32(Head + KrecOff);
    const std::int32_t Total = LoadI32(Head + SparseDataNNZOff);
    const std::int32_t Nhere = LoadI32(Head + SparseNHereOff);
    if (NElms / 2 != Nhere) {
      ErrMsg = "Nhere(" + Num(Nhere) + ") <>(Extra(" + Num(NElms) + ") div 2) at KREC=" + Num(KREC);
      return false;
    }
    if (Total != NNZ) {
      ErrMsg = "TOTAL <> NNZ";
      return false;
    }
    // Nhere is now bounded by the record that carries it. The positions are
    // checked together first, in a pass without a branch, so that the
    // scatter of a sound record has only the test for the rare infinity or
    // NaN; in a record with a position out of range the first is named.
    const std::uint8_t* Pos = Elms;
    const std::uint8_t* Val = Elms + 4 * std::int64_t{Nhere};
    std::uint32_t Highest = 0;  // of P - 1, unsigned: a P below 1 comes out huge
    for (std::int32_t j = 0; j < Nhere; ++j)
      Highest = std::max(Highest, static_cast<std::uint32_t>(LoadI32(Pos + 4 * j)) - 1u);
    const bool Sound = Highest < static_cast<std::uint64_t>(NTotal);
    for (std::int32_t j = 0; j < Nhere; ++j) {
      const std::int32_t P = LoadI32(Pos + 4 * j);
      if (!Sound && (P < 1 || P > NTotal)) {
        ErrMsg = "Position " + Num(P) + " outside 1.." + Num(NTotal) + " at KREC=" + Num(KREC);
        return false;
      }
      float V;
      std::memcpy(&V, Val + 4 * j, 4);
      std::uint32_t Bits;
      std::memcpy(&Bits, &V, 4);
      // The exponent test inline: the call is paid only by infinities and NaNs.
      if ((Bits & 0x7F800000u) == 0x7F800000u && FixBadReal(V)) ++Bad;
      Put(P, V);
    }
    NRead += Nhere;
    if (KREC == 1) {
      if (NRead != NNZ) {
        ErrMsg = "NRead(" + Num(NRead) + ") <> NNZ(" + Num(NNZ) + ")";
        return false;
      }
      return true;
    }
  }
}

}  // namespace

bool GetRLSparseData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "GetRLSparseData");
  THeadRec& H = *Header;
  std::int32_t NNZ = 0;
  if (!SparseFirst(F, Flavour, NNZ, ErrMsg)) return Fail(ErrMsg, "GetRLSparseData");
  if (!AllocMat7(H.HeadMat, H.OrigDims, ErrMsg)) return Fail(ErrMsg, "GetRLSparseData");
  float* Data = Mat7Data(H.HeadMat);
  // An array of no value has no block: every position is then out of range.
  const std::int64_t NTotal = Data == nullptr ? 0 : Mat7ElmCount(H.HeadMat.Dims);
  std::int64_t Bad = 0;
  const bool Ok = SparseRecords(F, Flavour, NNZ, NTotal, Bad, ErrMsg, [Data](std::int32_t P, float V) { Data[P - 1] = V; });
  AddBadReals(H.HeadMat, Bad);
  if (!Ok) return Fail(ErrMsg, "GetRLSparseData");
  return true;
}

bool GetRLSparseEntries(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour,
                        std::vector<TSparseEntry>& Entries, std::int64_t& NBad, std::string& ErrMsg) {
  Entries.clear();
  NBad = 0;
  std::int32_t NNZ = 0;
  if (!SparseFirst(F, Flavour, NNZ, ErrMsg) || !CheckMat7Dims(Header.OrigDims, ErrMsg))
    return Fail(ErrMsg, "GetRLSparseData");
  const std::int64_t NTotal = Mat7ElmCount(Header.OrigDims);
  // Room as the records come: NNZ is the file's word, not yet checked.
  const bool Ok = SparseRecords(F, Flavour, NNZ, NTotal, NBad, ErrMsg,
                                [&Entries](std::int32_t P, float V) { Entries.push_back({P - 1, V}); });
  if (!Ok) {
    Entries.clear();
    return Fail(ErrMsg, "GetRLSparseData");
  }
  return true;
}

namespace {

template <class T>
bool GetRLSparseInto(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, T* Out, std::int64_t N,
                     std::int64_t& NBad, std::string& ErrMsg) {
  constexpr const char* Tag = "GetRLSparseData";
  NBad = 0;
  std::int32_t NNZ = 0;
  if (!SparseFirst(F, Flavour, NNZ, ErrMsg) || !CheckMat7Dims(Header.OrigDims, ErrMsg)) return Fail(ErrMsg, Tag);
  if (N <= 0 || Out == nullptr || Mat7ElmCount(Header.OrigDims) != N)
    return FailWith(ErrMsg, "Room for " + Num(N) + " values, not " + Num(Mat7ElmCount(Header.OrigDims)), Tag);
  std::fill(Out, Out + N, T(0));
  if (!SparseRecords(F, Flavour, NNZ, N, NBad, ErrMsg, [Out](std::int32_t P, float V) { Out[P - 1] = V; }))
    return Fail(ErrMsg, Tag);
  return true;
}

}  // namespace

bool GetRLSparseWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, double* Out, std::int64_t N,
                        std::int64_t& NBad, std::string& ErrMsg) {
  return GetRLSparseInto(F, Header, Flavour, Out, N, NBad, ErrMsg);
}
bool GetRLSparseWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, float* Out, std::int64_t N,
                        std::int64_t& NBad, std::string& ErrMsg) {
  return GetRLSparseInto(F, Header, Flavour, Out, N, NBad, ErrMsg);
}
}  // namespace korvast::har
