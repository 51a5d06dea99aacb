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
#include <bit>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace {

// The entries of an array gathered in one pass, as the sparse records carry
// them: the 1-based positions and the bits of the values, in two runs of N.
struct TGathered {
  TBlock Block;
  std::int32_t* Pos = nullptr;
  std::uint32_t* Val = nullptr;
  std::int64_t N = 0;
};

// Whether the bits are those of an entry: a magnitude from the smallest
// denormal up to infinity (zero, minus zero and NaN are not entries).
inline std::uint32_t IsEntry(std::uint32_t Bits) { return (Bits & 0x7FFFFFFFu) - 1u < 0x7F800000u ? 1u : 0u; }

// Stores the entries among Count values at Data (positions from FirstPos)
// at Pos and Val; returns how many. Every value is stored in the next free
// slot, which only an entry keeps, so the loop has no branch on the values;
// the caller leaves room for Count slots.
std::int64_t CompressPlain(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::int32_t* Pos,
                           std::uint32_t* Val) {
  std::int64_t n = 0;
  for (std::int64_t j = 0; j < Count; ++j) {
    std::uint32_t bits;
    std::memcpy(&bits, Data + j, 4);
    Pos[n] = static_cast<std::int32_t>(FirstPos + j);
    Val[n] = bits;
    n += IsEntry(bits);
  }
  return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define HAR_COMPRESS_AVX512 1
// The same sixteen values at a time with the vector compress of AVX-512:
// each step stores sixteen slots, of which the entries keep the first. The
// caller leaves room for Count + 16 slots.
__attribute__((target("avx512f,popcnt"))) std::int64_t CompressAvx512(const float* Data, std::int64_t Count,
                                                                       std::int64_t FirstPos, std::int32_t* Pos,
                                                                       std::uint32_t* Val) {
  const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i inf = _mm512_set1_epi32(0x7F800000);
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(FirstPos)),
                                 _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  std::int64_t n = 0, j = 0;
  for (; j + 16 <= Count; j += 16) {
    const __m512i v = _mm512_loadu_si512(Data + j);
    const __mmask16 m =
        _mm512_cmplt_epu32_mask(_mm512_sub_epi32(_mm512_and_si512(v, magnitude), one), inf);
    _mm512_storeu_si512(Pos + n, _mm512_maskz_compress_epi32(m, pos));
    _mm512_storeu_si512(Val + n, _mm512_maskz_compress_epi32(m, v));
    n += __builtin_popcount(m);
    pos = _mm512_add_epi32(pos, sixteen);
  }
  return n + CompressPlain(Data + j, Count - j, FirstPos + j, Pos + n, Val + n);
}
#endif

std::int64_t CompressEntries(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::int32_t* Pos,
                             std::uint32_t* Val) {
#ifdef HAR_COMPRESS_AVX512
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512) return CompressAvx512(Data, Count, FirstPos, Pos, Val);
#endif
  return CompressPlain(Data, Count, FirstPos, Pos, Val);
}

// The most entries that an array of NReal values may have and still go
// sparse under Threshold; -1 when none may.
std::int64_t MostSparseEntries(std::int64_t NReal, std::int32_t Threshold) {
  if (ZeroShare(0, NReal) <= Threshold) return -1;
  std::int64_t lo = 0, hi = NReal;  // ZeroShare falls as the entries grow: lo goes sparse
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo + 1) / 2;
    if (ZeroShare(mid, NReal) > Threshold) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Gathers the entries of H (values checked by CheckRLData) in one pass when
// the array will go sparse under Threshold: true with G filled and the
// header's NNZ and NTotal set as CountNonZero sets them. False, with nothing
// gathered, when it cannot tell in one pass: the entries outgrow what sparse
// storage may hold or a quarter of the values (so that the buffer stays
// below half the array's bytes), memory is short, or the host is not
// little-endian (the runs go to the file as they are in memory).
bool GatherSparse(THeadRec& H, std::int32_t Threshold, TGathered& G) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const std::int64_t NReal = Product(FileDims(H));
  if (NReal <= 0 || NReal > std::numeric_limits<std::int32_t>::max()) return false;
  const std::int64_t most = std::min(MostSparseEntries(NReal, Threshold), NReal / 4);
  if (most < 0) return false;
  constexpr std::int64_t Chunk = 1 << 16;  // values between two looks at the count
  const std::int64_t slots = std::min(most + Chunk, NReal) + 16;
  std::string err;
  if (!G.Block.Get(8 * slots, err)) return false;
  G.Pos = reinterpret_cast<std::int32_t*>(G.Block.Bytes());
  G.Val = reinterpret_cast<std::uint32_t*>(G.Pos + slots);
  const float* data = Mat7Data(H.HeadMat);
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < NReal; i += Chunk) {
    n += CompressEntries(data + i, std::min(Chunk, NReal - i), i + 1, G.Pos + n, G.Val + n);
    if (n > most) return false;
  }
  G.N = n;
  H.HeadMat.NNZ = static_cast<std::int32_t>(n);
  H.HeadMat.NTotal = static_cast<std::int32_t>(NReal);
  return true;
}

// The first sparse record: NNZ and the byte sizes of integers and reals,
// then 80 blanks.
bool PutSparseFirst(TLaheyFile& F, TFileFlavour Flavour, std::int32_t NNZ, std::string& ErrMsg) {
  std::uint8_t first[layout::SparseHeadSize];
  StoreI32(first + layout::SparseNNZOff, NNZ);
  StoreI32(first + layout::SparseIntSizeOff, 4);
  StoreI32(first + layout::SparseRealSizeOff, 4);
  char blanks[80];
  std::memset(blanks, ' ', sizeof blanks);
  return WriteRecBuf(F, first, layout::SparseHeadSize, blanks, 80, 1, Flavour, ErrMsg);
}

// The head of a sparse data record.
void SparseHead(std::uint8_t (&Head)[layout::SparseHeadSize], std::int32_t KREC, std::int32_t NNZ,
                std::int32_t NHere) {
  StoreI32(Head + layout::KrecOff, KREC);
  StoreI32(Head + layout::SparseDataNNZOff, NNZ);
  StoreI32(Head + layout::SparseNHereOff, NHere);
}

// The sparse records of gathered entries, the same bytes as WriteRealSparse
// writes for them; the runs go to the file straight from G.
bool WriteGatheredSparse(TLaheyFile& F, const TGathered& G, TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealSparse";
  const auto NNZ = static_cast<std::int32_t>(G.N);
  TRecordBatch batch(F);  // ends before G goes
  if (!PutSparseFirst(F, Flavour, NNZ, ErrMsg)) return Fail(ErrMsg, Tag);
  std::uint8_t head[layout::SparseHeadSize];
  if (NNZ == 0) {
    SparseHead(head, 1, 0, 0);
    if (!WriteRecBuf(F, head, layout::SparseHeadSize, nullptr, 0, 4, Flavour, ErrMsg) || !batch.Finish(ErrMsg))
      return Fail(ErrMsg, Tag);
    return true;
  }
  std::int32_t KREC = (NNZ + MaxSparsePerRec - 1) / MaxSparsePerRec;
  for (std::int64_t at = 0; at < NNZ; at += MaxSparsePerRec, --KREC) {
    const auto nhere = static_cast<std::int32_t>(std::min<std::int64_t>(MaxSparsePerRec, NNZ - at));
    SparseHead(head, KREC, NNZ, nhere);
    const TPiece runs[2] = {{G.Pos + at, 4 * std::int64_t{nhere}}, {G.Val + at, 4 * std::int64_t{nhere}}};
    if (!WriteRecBufKept(F, head, layout::SparseHeadSize, runs, 2 * std::int64_t{nhere}, 4, Flavour, ErrMsg))
      return Fail(ErrMsg, Tag);
  }
  if (!batch.Finish(ErrMsg)) return Fail(ErrMsg, Tag);
  return true;
}

}  // namespace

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
  // The values stay in the header until the caller's batch ends.
  const TPiece run{Values, 4 * Count};
  if (!WriteRecBufKept(F, head, layout::DataHeadSize, {&run, 1}, Count, 4, Flavour, ErrMsg))
    return Fail(ErrMsg, "WriteIt");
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
  TRecordBatch batch(F);
  if (!PutSparseFirst(F, Flavour, NNZ, ErrMsg)) return Fail(ErrMsg, Tag);

  std::uint8_t head[layout::SparseHeadSize];
  if (NNZ <= 0) {
    SparseHead(head, 1, 0, 0);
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
    SparseHead(head, KREC, NNZ, nhere);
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
