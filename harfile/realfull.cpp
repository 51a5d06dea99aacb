// Writing real arrays in full storage.
//
// The values of HeadMat are one contiguous run in file order (dimension 1
// fastest). A full data record covers the whole range of the dimensions
// below the split dimension, a run of the split dimension and one index of
// every dimension above it, so its values are a contiguous slice of that run
// and go to the file from there. The data records of a header are written
// inside one TRecordBatch, so that they leave the file's buffer about once
// per megabyte, not once per 7000 values.
#include <algorithm>

#include "harfile/detail/realwrite.h"
#include "harfile/layout.h"
#include "harfile/realwrite.h"
#include "recfile/recbuf.h"

namespace korvast::har {

using detail::Fail2;
using detail::NegativeSize;
using detail::StorageText;
using detail::ValuesOf;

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

bool PutDimsRecord(TLaheyFile& F, TFileFlavour Flavour, std::int32_t KREC, const TInt7& D, std::string& ErrMsg) {
  std::uint8_t head[layout::DimsHeadSize];
  StoreI32(head + layout::KrecOff, KREC);
  StoreI32(head + layout::DimsCountOff, 7);
  for (int i = 1; i <= 7; ++i) StoreI32(head + layout::DimsSizeOff + 4 * (i - 1), D[i]);
  return WriteRecBuf(F, head, layout::DimsHeadSize, nullptr, 0, 1, Flavour, ErrMsg);
}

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

bool TFullStream::Begin(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealFull";
  if (!detail::CheckRealStartShell(&H, false, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  F_ = &F;
  Flavour_ = Flavour;
  D_ = FileDims(H);
  const TFullSplit split = FullSplit(D_);
  if (split.NReal > MaxRealElements) return FailWith(ErrMsg, "Too many values: " + std::to_string(split.NReal), Tag);
  K_ = split.K;
  Pk_ = split.Pk;
  NK_ = split.NK;
  NReal_ = std::max<std::int64_t>(split.NReal, 0);
  Done_ = 0;
  Carry_.clear();
  H.Storage = "FULL";
  if (!detail::EmitRealStart(F, H, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteRLData");
  TRecordBatch batch(F);
  if (NReal_ == 0) {
    for (int i = 1; i <= 7; ++i) Lo_[i] = 1, Hi_[i] = D_[i];
    KREC_ = 2;
    if (!PutDimsRecord(F, Flavour, 3, D_, ErrMsg) || !WriteIt(F, Flavour, KREC_, Lo_, Hi_, nullptr, 0, ErrMsg) ||
        !batch.Finish(ErrMsg))
      return Fail(ErrMsg, Tag);
    return true;
  }
  KREC_ = static_cast<std::int32_t>(2 * split.NIter * split.NBlk + 1);
  if (!PutDimsRecord(F, Flavour, KREC_, D_, ErrMsg) || !batch.Finish(ErrMsg)) return Fail(ErrMsg, Tag);
  --KREC_;
  for (int i = 1; i <= 7; ++i) {
    Lo_[i] = 1;
    Hi_[i] = i < K_ ? D_[i] : 1;
  }
  Hi_[K_] = static_cast<std::int32_t>(std::min<std::int64_t>(NK_, D_[K_]));
  return true;
}

bool TFullStream::Record(const float* Values, bool Kept, std::string& ErrMsg) {
  const std::int64_t count = (Hi_[K_] - Lo_[K_] + 1) * Pk_;
  if (Kept) {
    if (!WriteIt(*F_, Flavour_, KREC_, Lo_, Hi_, Values, count, ErrMsg)) return false;
  } else {
    // The kept record's values are copied: Carry_ is filled again before the batch ends.
    std::uint8_t range[layout::RangeHeadSize];
    StoreI32(range + layout::KrecOff, KREC_);
    for (int i = 1; i <= 7; ++i) {
      StoreI32(range + layout::RangeLoOff + 8 * (i - 1), Lo_[i]);
      StoreI32(range + layout::RangeHiOff + 8 * (i - 1), Hi_[i]);
    }
    std::uint8_t head[layout::DataHeadSize];
    StoreI32(head + layout::KrecOff, KREC_ - 1);
    if (!WriteRecBuf(*F_, range, layout::RangeHeadSize, nullptr, 0, 1, Flavour_, ErrMsg) ||
        !WriteRecBuf(*F_, head, layout::DataHeadSize, Values, count, 4, Flavour_, ErrMsg))
      return Fail(ErrMsg, "WriteIt");
    KREC_ -= 2;
  }
  Done_ += count;
  // The next block: along dimension K, then the next index above it.
  if (Hi_[K_] < D_[K_]) {
    Lo_[K_] = Hi_[K_] + 1;
  } else {
    Lo_[K_] = 1;
    for (int i = K_ + 1; i <= 7; ++i) {
      if (Lo_[i] < D_[i]) {
        Hi_[i] = ++Lo_[i];
        break;
      }
      Lo_[i] = Hi_[i] = 1;
    }
  }
  Hi_[K_] = static_cast<std::int32_t>(std::min<std::int64_t>(Lo_[K_] + NK_ - 1, D_[K_]));
  return true;
}

bool TFullStream::Put(const float* Values, std::int64_t Count, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealFull";
  if (F_ == nullptr) return FailWith(ErrMsg, "The stream was not begun", Tag);
  if (Count < 0 || Count > Remaining() - static_cast<std::int64_t>(Carry_.size()))
    return FailWith(ErrMsg, std::to_string(Count) + " values, but " +
                                std::to_string(Remaining() - static_cast<std::int64_t>(Carry_.size())) + " remain",
                    Tag);
  TRecordBatch batch(*F_);
  while (Count > 0) {
    const std::int64_t need = (Hi_[K_] - Lo_[K_] + 1) * Pk_;
    if (Carry_.empty() && Count >= need) {
      if (!Record(Values, true, ErrMsg)) return Fail(ErrMsg, Tag);
      Values += need;
      Count -= need;
      continue;
    }
    const std::int64_t take = std::min(need - static_cast<std::int64_t>(Carry_.size()), Count);
    Carry_.insert(Carry_.end(), Values, Values + take);
    Values += take;
    Count -= take;
    if (static_cast<std::int64_t>(Carry_.size()) == need) {
      if (!Record(Carry_.data(), false, ErrMsg)) return Fail(ErrMsg, Tag);
      Carry_.clear();
    }
  }
  if (!batch.Finish(ErrMsg)) return Fail2(ErrMsg, "WriteIt", Tag);
  return true;
}

bool TFullStream::Finish(std::string& ErrMsg) {
  constexpr const char* Tag = "WriteRealFull";
  if (F_ == nullptr) return FailWith(ErrMsg, "The stream was not begun", Tag);
  if (Remaining() != 0)
    return FailWith(ErrMsg, std::to_string(Remaining()) + " of " + std::to_string(NReal_) + " values not given", Tag);
  if (KREC_ != 0) return FailWith(ErrMsg, "KREC <> 0", Tag);
  F_ = nullptr;
  return true;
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

}  // namespace korvast::har
