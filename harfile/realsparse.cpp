// Writing real arrays in sparse storage: the entries (the values that are
// not zero) with their positions, MaxSparsePerRec to a record. Under a
// threshold the writer gathers the entries in the pass that counts them and
// writes them from there (GatherSparse, WriteGatheredSparse); otherwise
// WriteRealSparse gathers them again in one working block of WorkBlockBytes.
// The data records of a header are written inside one TRecordBatch.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "harfile/detail/realwrite.h"
#include "harfile/layout.h"
#include "harfile/realwrite.h"
#include "recfile/recbuf.h"

namespace korvast::har {

using detail::Product;
using detail::StorageText;
using detail::TBlock;
using detail::TGathered;
using detail::ValuesOf;

namespace {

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

}  // namespace

namespace detail {

bool GatherSparse(THeadRec& H, std::int32_t Threshold, TGathered& G) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const std::int64_t NReal = Product(FileDims(H));
  if (NReal <= 0 || NReal > std::numeric_limits<std::int32_t>::max()) return false;
  const std::int64_t most = std::min(MostSparseEntries(NReal, Threshold), NReal / 4);
  if (most < 0) return false;
  constexpr std::int64_t Chunk = 1 << 16;  // values between two looks at the count
  const std::int64_t slots = std::min(most + Chunk, NReal) + 16;
  std::string err;
  if (!G.Block.GetUnzeroed(8 * slots, err)) return false;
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

}  // namespace detail

std::int64_t TSparseStream::Entries(const float* Values, std::int64_t Count) {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < Count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, Values + i, 4);
    n += ((bits & 0x7FFFFFFFu) - 1u < 0x7F800000u) ? 1 : 0;
  }
  return n;
}

bool TSparseStream::Begin(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::int64_t NNZ, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealSparse";
  if (!detail::CheckRealStartShell(&H, false, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  NReal_ = Product(FileDims(H));
  if (NReal_ > MaxRealElements) return FailWith(ErrMsg, "Too many values: " + std::to_string(NReal_), Tag);
  if (NNZ < 0 || NNZ > NReal_) return FailWith(ErrMsg, "NNZ out of range: " + std::to_string(NNZ), Tag);
  F_ = &F;
  Flavour_ = Flavour;
  NNZ_ = static_cast<std::int32_t>(NNZ);
  KREC_ = NNZ_ / MaxSparsePerRec + (NNZ_ % MaxSparsePerRec > 0 ? 1 : 0);
  Have_ = 0;
  Done_ = Written_ = 0;
  Block_.assign(WorkBlockBytes, 0);
  H.Storage = "SPSE";
  if (!detail::EmitRealStart(F, H, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  if (!PutSparseFirst(F, Flavour, NNZ_, ErrMsg)) return Fail(ErrMsg, Tag);
  return true;
}

bool TSparseStream::Emit(std::string& ErrMsg) {
  std::uint8_t* positions = Block_.data();
  std::uint8_t* values = positions + 4 * MaxSparsePerRec;
  if (Have_ < MaxSparsePerRec) std::memmove(positions + 4 * Have_, values, 4 * static_cast<std::size_t>(Have_));
  std::uint8_t head[layout::SparseHeadSize];
  SparseHead(head, KREC_, NNZ_, Have_);
  if (!WriteRecBuf(*F_, head, layout::SparseHeadSize, positions, 2 * std::int64_t{Have_}, 4, Flavour_, ErrMsg))
    return false;
  --KREC_;
  Written_ += Have_;
  Have_ = 0;
  return true;
}

bool TSparseStream::Put(const float* Values, std::int64_t Count, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealSparse";
  if (F_ == nullptr) return FailWith(ErrMsg, "The stream was not begun", Tag);
  if (Count < 0 || Count > NReal_ - Done_)
    return FailWith(ErrMsg, std::to_string(Count) + " values, but " + std::to_string(NReal_ - Done_) + " remain", Tag);
  std::uint8_t* positions = Block_.data();
  std::uint8_t* values = positions + 4 * MaxSparsePerRec;
  TRecordBatch batch(*F_);
  for (std::int64_t i = 0; i < Count;) {
    // As many values as there are free slots cannot overflow the record.
    const std::int64_t n = std::min<std::int64_t>(Count - i, MaxSparsePerRec - Have_);
    Have_ = GatherEntries(Values + i, n, Done_ + i + 1, positions, values, Have_);
    i += n;
    if (Written_ + Have_ > NNZ_)
      return FailWith(ErrMsg, "More entries than the " + std::to_string(NNZ_) + " counted", Tag);
    if (Have_ == MaxSparsePerRec && !Emit(ErrMsg)) return Fail(ErrMsg, Tag);
  }
  Done_ += Count;
  if (!batch.Finish(ErrMsg)) return Fail(ErrMsg, Tag);
  return true;
}

bool TSparseStream::Finish(std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealSparse";
  if (F_ == nullptr) return FailWith(ErrMsg, "The stream was not begun", Tag);
  if (Done_ != NReal_)
    return FailWith(ErrMsg, std::to_string(NReal_ - Done_) + " of " + std::to_string(NReal_) + " values not given",
                    Tag);
  if (Written_ + Have_ != NNZ_)
    return FailWith(ErrMsg, std::to_string(Written_ + Have_) + " entries, not the " + std::to_string(NNZ_) + " counted",
                    Tag);
  if (NNZ_ == 0) {
    std::uint8_t head[layout::SparseHeadSize];
    SparseHead(head, 1, 0, 0);
    if (!WriteRecBuf(*F_, head, layout::SparseHeadSize, nullptr, 0, 4, Flavour_, ErrMsg)) return Fail(ErrMsg, Tag);
    KREC_ = 0;
  } else if (Have_ > 0 && !Emit(ErrMsg)) {
    return Fail(ErrMsg, Tag);
  }
  if (!F_->Flush()) return FailWith(ErrMsg, "cannot write to disk (probably no space)", Tag);
  if (KREC_ != 0) return FailWith(ErrMsg, "KREC:" + std::to_string(KREC_) + "<>0", Tag);
  F_ = nullptr;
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
