// Writing real arrays ("RL" and "RE" headers): the storage choice, the
// header-name and description records, the label records of a labelled
// array, and the values in full or sparse storage.
//
// The values of HeadMat are one contiguous run in file order (dimension 1
// fastest). A full data record covers the whole range of the dimensions
// below the split dimension, a run of the split dimension and one index of
// every dimension above it, so its values are a contiguous slice of that run
// and are copied from there. Sparse records gather their entries in one
// working block of WorkBlockBytes per header. The data records of a header
// are written inside one TRecordBatch, so that they leave the file's buffer
// about once per megabyte, not once per 7000 values.
#include "harfile/realwrite.h"

#include <algorithm>
#include <cstring>

#include "harfile/description.h"
#include "harfile/layout.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

// A block from SafeGetMem released on every way out.
struct TBlock {
  void* P = nullptr;
  std::int64_t Size = 0;
  bool Get(std::int64_t N, std::string& ErrMsg) {
    Size = N;
    return SafeGetMem(P, N, ErrMsg);
  }
  ~TBlock() { SafeFreeMem(P, Size, ScratchErrMsg); }
  std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(P); }
};

std::string StorageText(const THeadRec& H) {
  return "Unexpected Storage Method: \"" + H.Storage.str() + "\"";
}

std::string Cleaned(const TName12& N) {
  std::string s = N.str();
  CleanName(s);
  return s;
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

// The header and label records of a header that passed CheckRealStart.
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

}  // namespace

bool CheckRealStart(const THeadRec* H, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealStart";
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!IsRealKind(HeadKind(H->HeadType))) return FailWith(ErrMsg, "Not an RL or RE Header", Tag);
  const TInt7 D = FileDims(*H);
  const float* data = nullptr;
  if (!ValuesOf(*H, Product(D), data, ErrMsg)) return Fail(ErrMsg, Tag);
  if (GoesLabelled(*H) && !CheckOrgREData(H->OrgRE, D, H->SetElements, ErrMsg))
    return Fail2(ErrMsg, "WriteOrgREData", Tag);
  ErrMsg.clear();
  return true;
}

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
  bool sparse = false;
  if (Threshold != 100) {
    if (!CountNonZero(H.HeadMat, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
    sparse = ZeroShare(H.HeadMat.NNZ, H.HeadMat.NTotal) > Threshold;
  }
  H.Storage = sparse ? "SPSE" : "FULL";
  if (!EmitRealStart(F, H, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  if (!(sparse ? WriteRealSparse(F, &H, Flavour, ErrMsg) : WriteRealFull(F, &H, Flavour, ErrMsg)))
    return Fail(ErrMsg, "WriteRLData");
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

namespace {

// One block of full storage: its range record and its data record.
bool WriteIt(TLaheyFile& F, TFileFlavour Flavour, std::int32_t& KREC, const std::int32_t (&Lo)[8],
             const std::int32_t (&Hi)[8], const float* Values, std::int64_t Count, std::string& ErrMsg) {
  std::uint8_t range[layout::RangeHeadSize];
  StoreI32(range + layout::KrecOff, KREC);
  for (int i = 1; i <= 7; ++i) {
    StoreI32(range + layout::RangeLoOff + 8 * (i - 1), Lo[i]);
    StoreI32(range + layout::RangeHiOff + 8 * (i - 1), Hi[i]);
  }
  if (!WriteRecBuf(F, range, layout::RangeHeadSize, nullptr, 0, 1, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteIt");
  --KREC;
  std::uint8_t head[layout::DataHeadSize];
  StoreI32(head + layout::KrecOff, KREC);
  if (!WriteRecBuf(F, head, layout::DataHeadSize, Values, Count, 4, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteIt");
  --KREC;
  return true;
}

// Stores the entries among Count values at Data, whose positions start at
// FirstPos, in the slots from N on (positions and values apart); returns the
// next free slot. Every element is stored in the next free slot, which only
// an entry keeps: an entry has a magnitude from the smallest denormal up to
// infinity, so zero, minus zero and NaN are not entries. The slot advances by
// arithmetic, with no branch on the values whatever their pattern. The caller
// leaves room for Count more entries.
std::int32_t GatherEntries(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::uint8_t* Positions,
                           std::uint8_t* Values, std::int32_t N) {
  for (std::int64_t j = 0; j < Count; ++j) {
    std::uint32_t bits;
    std::memcpy(&bits, Data + j, 4);
    StoreI32(Positions + 4 * N, static_cast<std::int32_t>(FirstPos + j));
    std::memcpy(Values + 4 * N, &bits, 4);
    // 1 when |bits| - 1 is below the bits of infinity, computed without a compare.
    N += static_cast<std::int32_t>((std::uint64_t{(bits & 0x7FFFFFFFu) - 1u} - 0x7F800000u) >> 63);
  }
  return N;
}

bool PutDimsRecord(TLaheyFile& F, TFileFlavour Flavour, std::int32_t KREC, const TInt7& D, std::string& ErrMsg) {
  std::uint8_t head[layout::DimsHeadSize];
  StoreI32(head + layout::KrecOff, KREC);
  StoreI32(head + layout::DimsCountOff, 7);
  for (int i = 1; i <= 7; ++i) StoreI32(head + layout::DimsSizeOff + 4 * (i - 1), D[i]);
  return WriteRecBuf(F, head, layout::DimsHeadSize, nullptr, 0, 1, Flavour, ErrMsg);
}

}  // namespace

namespace {

// How a full array of sizes D is cut into data records: K is the highest
// dimension whose lower dimensions hold at most MaxFullPerRec values
// together (Pk of them); a block is NK indices of dimension K (the last of
// a run of D[K] may be shorter), NBlk blocks for each of the NIter indices
// of the dimensions above K. NReal is the count of values (0 when a size is 0).
struct TFullSplit {
  std::int32_t K = 1;
  std::int64_t Pk = 1, NReal = 0, NK = 0, NBlk = 0, NIter = 1;
};

TFullSplit FullSplit(const TInt7& D) {
  TFullSplit s;
  std::int64_t P = 1;
  for (int i = 1; i <= 7; ++i) {
    if (P <= MaxFullPerRec) {
      s.K = i;
      s.Pk = P;
    }
    P = SatMul(P, D[i]);
  }
  s.NReal = P;
  if (P <= 0) return s;
  const std::int64_t Dk = D[s.K];
  s.NK = std::min<std::int64_t>(MaxFullPerRec / s.Pk, Dk);
  s.NBlk = Dk / s.NK + (Dk % s.NK != 0 ? 1 : 0);
  for (int i = s.K + 1; i <= 7; ++i) s.NIter = SatMul(s.NIter, D[i]);
  return s;
}

// Bytes of a framed record of RecLen bytes (RecLen within what the framing carries).
std::int64_t FramedSize(std::int64_t RecLen, TFileFlavour Flavour) {
  std::uint8_t m[4];
  return EncodeRecordMarker(m, RecLen, Flavour, true) + RecLen + EncodeRecordMarker(m, RecLen, Flavour, false);
}

}  // namespace

std::int64_t RealFullDataSize(const TInt7& D, TFileFlavour Flavour) {
  for (int i = 1; i <= 7; ++i)
    if (D[i] < 0) return -1;
  const TFullSplit s = FullSplit(D);
  if (s.NReal > MaxRealElements) return -1;
  const std::int64_t range = FramedSize(LenHead + layout::RangeHeadSize, Flavour);
  auto data = [&](std::int64_t Count) { return FramedSize(LenHead + layout::DataHeadSize + 4 * Count, Flavour); };
  std::int64_t size = FramedSize(LenHead + layout::DimsHeadSize, Flavour);
  if (s.NReal <= 0) return size + range + data(0);
  const std::int64_t Dk = D[s.K];
  const std::int64_t last = Dk - (s.NBlk - 1) * s.NK;  // indices in the last block of a run
  const std::int64_t run = (s.NBlk - 1) * (range + data(s.NK * s.Pk)) + range + data(last * s.Pk);
  return size + s.NIter * run;
}

bool WriteRealFull(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealFull";
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!(H->Storage == "FULL")) return FailWith(ErrMsg, StorageText(*H), Tag);
  const TInt7 D = FileDims(*H);
  if (NegativeSize(D, ErrMsg)) return Fail(ErrMsg, Tag);

  const TFullSplit split = FullSplit(D);
  const std::int32_t k = split.K;
  const std::int64_t Pk = split.Pk;
  const std::int64_t NReal = split.NReal;

  TRecordBatch batch(F);
  if (NReal <= 0) {
    std::int32_t lo[8], hi[8];
    for (int i = 1; i <= 7; ++i) lo[i] = 1, hi[i] = D[i];
    std::int32_t krec = 2;
    if (!PutDimsRecord(F, Flavour, 3, D, ErrMsg) || !WriteIt(F, Flavour, krec, lo, hi, nullptr, 0, ErrMsg) ||
        !batch.Finish(ErrMsg))
      return Fail(ErrMsg, Tag);
    return true;
  }

  const float* data = nullptr;
  if (!ValuesOf(*H, NReal, data, ErrMsg)) return Fail(ErrMsg, Tag);
  const std::int64_t Dk = D[k];
  const std::int64_t NK = split.NK;
  const std::int64_t NBlk = split.NBlk;
  const std::int64_t NIter = split.NIter;
  const std::int64_t NLoop = Dk * Pk;
  if (NReal != NIter * NLoop) return FailWith(ErrMsg, "NIter*NLoop<>NReal", Tag);
  // NReal <= MaxRealElements here, so the count of records fits easily.
  std::int32_t KREC = static_cast<std::int32_t>(2 * NIter * NBlk + 1);

  if (!PutDimsRecord(F, Flavour, KREC, D, ErrMsg)) return Fail(ErrMsg, Tag);
  --KREC;

  // Index of every dimension above k, dimension k+1 fastest.
  std::int32_t lo[8], hi[8];
  for (int i = 1; i <= 7; ++i) {
    lo[i] = 1;
    hi[i] = i < k ? D[i] : 1;
  }
  const float* values = data;
  for (std::int64_t iter = 0; iter < NIter; ++iter) {
    for (std::int64_t start = 1; start <= Dk; start += NK) {
      const std::int64_t end = std::min(start + NK - 1, Dk);
      lo[k] = static_cast<std::int32_t>(start);
      hi[k] = static_cast<std::int32_t>(end);
      const std::int64_t count = (end - start + 1) * Pk;
      if (!WriteIt(F, Flavour, KREC, lo, hi, values, count, ErrMsg)) return Fail(ErrMsg, Tag);
      values += count;
    }
    for (int i = k + 1; i <= 7; ++i) {  // next index above k
      if (lo[i] < D[i]) {
        hi[i] = ++lo[i];
        break;
      }
      lo[i] = hi[i] = 1;
    }
  }
  if (!batch.Finish(ErrMsg)) return Fail2(ErrMsg, "WriteIt", Tag);
  if (KREC != 0) return FailWith(ErrMsg, "KREC <> 0", Tag);
  return true;
}

bool WriteRealSparse(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealSparse";
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!(H->Storage == "SPSE")) return FailWith(ErrMsg, StorageText(*H), Tag);
  const TInt7 D = FileDims(*H);
  const std::int64_t NReal = Product(D);
  const float* data = nullptr;
  if (!ValuesOf(*H, NReal, data, ErrMsg)) return Fail(ErrMsg, Tag);

  const std::int32_t NNZ = H->HeadMat.NNZ;
  std::uint8_t first[layout::SparseHeadSize];
  StoreI32(first + layout::SparseNNZOff, NNZ);
  StoreI32(first + layout::SparseIntSizeOff, 4);
  StoreI32(first + layout::SparseRealSizeOff, 4);
  char blanks[80];
  std::memset(blanks, ' ', sizeof blanks);
  TRecordBatch batch(F);
  if (!WriteRecBuf(F, first, layout::SparseHeadSize, blanks, 80, 1, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);

  std::uint8_t head[layout::SparseHeadSize];
  if (NNZ <= 0) {
    StoreI32(head + layout::KrecOff, 1);
    StoreI32(head + layout::SparseDataNNZOff, 0);
    StoreI32(head + layout::SparseNHereOff, 0);
    if (!WriteRecBuf(F, head, layout::SparseHeadSize, nullptr, 0, 4, Flavour, ErrMsg) || !batch.Finish(ErrMsg))
      return Fail(ErrMsg, Tag);
    return true;
  }

  const std::int32_t ElmsLastBlock = NNZ % MaxSparsePerRec;
  std::int32_t KREC = NNZ / MaxSparsePerRec + (ElmsLastBlock > 0 ? 1 : 0);
  TBlock block;
  if (!block.Get(WorkBlockBytes, ErrMsg)) return Fail(ErrMsg, Tag);
  // Positions gather at the start of the block, values MaxSparsePerRec words on.
  std::uint8_t* positions = block.Bytes();
  std::uint8_t* values = positions + 4 * MaxSparsePerRec;
  auto emit = [&](std::int32_t nhere) {
    if (nhere < MaxSparsePerRec) std::memmove(positions + 4 * nhere, values, 4 * static_cast<std::size_t>(nhere));
    StoreI32(head + layout::KrecOff, KREC);
    StoreI32(head + layout::SparseDataNNZOff, NNZ);
    StoreI32(head + layout::SparseNHereOff, nhere);
    if (!WriteRecBuf(F, head, layout::SparseHeadSize, positions, 2 * std::int64_t{nhere}, 4, Flavour, ErrMsg)) return false;
    --KREC;
    return true;
  };

  std::int32_t SinglesToWrite = 0;
  for (std::int64_t i = 0; i < NReal;) {
    // A stretch of as many elements as there are free slots cannot overflow
    // the record, so it runs without a check per element.
    const std::int64_t n = std::min<std::int64_t>(NReal - i, MaxSparsePerRec - SinglesToWrite);
    SinglesToWrite = GatherEntries(data + i, n, i + 1, positions, values, SinglesToWrite);
    i += n;
    if (SinglesToWrite == MaxSparsePerRec) {
      if (!emit(SinglesToWrite)) return Fail(ErrMsg, Tag);
      SinglesToWrite = 0;
    }
  }
  // Entries left over when NNZ predicts no short record are entries beyond
  // NNZ: refused like a short record of the wrong size, never dropped.
  if (SinglesToWrite != ElmsLastBlock) return FailWith(ErrMsg, "SinglesToWrite<>ElmsLastBlock", Tag);
  if ((ElmsLastBlock > 0 && !emit(SinglesToWrite)) || !batch.Finish(ErrMsg)) return Fail(ErrMsg, Tag);
  if (KREC != 0) return FailWith(ErrMsg, "KREC:" + std::to_string(KREC) + "<>0", Tag);
  return true;
}

}  // namespace korvast::har
