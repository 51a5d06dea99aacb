// Reading the data records of a full real array ahead, the values straight
// into their place (see detail/readahead.h).
//
// A batch of N predicted pairs is read as 2N+1 pieces: the bytes up to the
// first data record's values (range record, lead marker, blanks, KREC),
// then for each pair its values and the bytes up to the next values (the
// trailing marker, the next range record, the next lead marker, blanks and
// KREC), the last of these only the trailing marker. Every piece of bytes is
// compared with what the reader would accept for the predicted records; the
// blanks and the range record's KREC, which the reader does not read, are
// not looked at.
#include "harfile/detail/readahead.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "harfile/detail/realscan.h"
#include "harfile/harfile.h"
#include "harfile/layout.h"
#include "memory/memory.h"
#include "recfile/recbuf.h"

namespace korvast::har::detail {

using namespace layout;

namespace {

constexpr std::int64_t RangeLen = LenHead + RangeHeadSize;  // a range record of its head alone
constexpr std::int32_t BoundsOff = LenHead + RangeLoOff;    // the fourteen bounds within it
constexpr std::int32_t BoundsBytes = 8 * 7;
// The bytes between two data records' values, markers at their longest.
constexpr std::int64_t GapMost = 4 + (4 + RangeLen + 4) + 4 + LenHead + DataHeadSize;

struct TMarkers {
  std::uint8_t Lead[4], Trail[4];
  std::int32_t NLead, NTrail;
};

TMarkers MarkersOf(std::int64_t RecLen, TFileFlavour Flavour) {
  TMarkers m{};
  m.NLead = EncodeRecordMarker(m.Lead, RecLen, Flavour, true);
  m.NTrail = EncodeRecordMarker(m.Trail, RecLen, Flavour, false);
  return m;
}

}  // namespace

struct TReadAhead::TPair {
  std::uint8_t Bounds[BoundsBytes];  // lo, hi of each dimension as the range record holds them
  TMarkers Data;                     // of the data record
  float* Values;
  std::int64_t Count;
  std::int64_t Runs;      // runs along dimension 1
  std::int64_t ValuesAt;  // batch offset of the values
  std::int64_t End;       // batch offset past the data record's trailing marker
  std::uint8_t* Gap;      // the bytes before the values (after the previous pair's values)
  std::int64_t Skip;      // of them, the previous pair's trailing marker
};

TReadAhead::TReadAhead(TLaheyFile& F, TFileFlavour Flavour, float* Data, const std::int64_t (&Size)[8])
    : f_(F), flavour_(Flavour), data_(Data) {
  std::copy(Size, Size + 8, size_);
  const int limit = F.ScatterLimit();
  maxPairs_ = limit >= 3 ? (limit - 1) / 2 : 0;
}

TReadAhead::~TReadAhead() { SafeFreeMem(block_, blockSize_, ScratchErrMsg); }

bool TReadAhead::Reserve(std::int64_t Pairs) {
  if (cap_ >= Pairs) return true;
  const std::int64_t cap = std::max(Pairs, std::min<std::int64_t>(2 * cap_, maxPairs_));
  const std::int64_t pairBytes = static_cast<std::int64_t>(sizeof(TPair)) * cap;
  const std::int64_t pieceBytes = static_cast<std::int64_t>(sizeof(TPieceOut)) * (2 * cap + 1);
  const std::int64_t size = pairBytes + pieceBytes + GapMost * (cap + 1);
  SafeFreeMem(block_, blockSize_, ScratchErrMsg);
  cap_ = blockSize_ = 0;
  std::string err;
  if (!SafeGetMem(block_, size, err)) return false;
  blockSize_ = size;
  cap_ = cap;
  auto* base = static_cast<std::uint8_t*>(block_);
  pairs_ = reinterpret_cast<TPair*>(base);
  pieces_ = reinterpret_cast<TPieceOut*>(base + pairBytes);
  gaps_ = base + pairBytes + pieceBytes;
  return true;
}

bool TReadAhead::NextBlock(std::int64_t (&Lo)[8], std::int64_t (&Hi)[8]) const {
  const int k = k_;
  if (Hi[k] < size_[k]) {
    Lo[k] = Hi[k] + 1;
    Hi[k] = std::min(Hi[k] + w_, size_[k]);
    return true;
  }
  // The run along k is done: the next index above it (k+1 fastest).
  for (int j = k + 1; j <= 7; ++j) {
    if (Lo[j] < size_[j]) {
      Lo[j] = Hi[j] = Lo[j] + 1;
      for (int i = k + 1; i < j; ++i) Lo[i] = Hi[i] = 1;
      Lo[k] = 1;
      Hi[k] = std::min(w_, size_[k]);
      return true;
    }
  }
  return false;
}

bool TReadAhead::Follow(const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], std::int32_t KREC,
                        std::int64_t& Fresh, std::int64_t& Bad) {
  if (maxPairs_ < 1 || data_ == nullptr) return false;
  // The dimension the blocks advance along: the first not whole (the ones
  // above it hold one index each, or the block would not be one run).
  int k = 1;
  while (k < 7 && Lo[k] == 1 && Hi[k] == size_[k]) ++k;
  // The last block of a run along k may be narrower than the others: it
  // does not tell their width.
  if (Hi[k] == size_[k] && Lo[k] > 1) return false;
  k_ = k;
  w_ = Hi[k] - Lo[k] + 1;
  pk_ = 1;
  for (int i = 1; i < k; ++i) pk_ *= size_[i];
  std::int64_t lo[8], hi[8];
  std::copy(Lo, Lo + 8, lo);
  std::copy(Hi, Hi + 8, hi);
  // The pairs the writers' count says remain (KREC odd on every data record).
  std::int64_t left = KREC > 1 && KREC % 2 == 1 ? (KREC - 1) / 2 : std::numeric_limits<std::int64_t>::max();
  for (;;) {
    const std::int64_t want = std::min(want_, left);
    if (want <= 0) return false;
    std::int64_t planned = 0;
    bool done = false;
    const std::int64_t took = Batch(want, lo, hi, Fresh, Bad, planned, done);
    if (done) return true;
    if (planned == 0) return false;  // nothing follows in the array, or no memory for the batch
    if (took < planned) {
      want_ = std::clamp<std::int64_t>(2 * took, FirstPairs, maxPairs_);
      return false;
    }
    want_ = std::min<std::int64_t>(2 * want_, maxPairs_);
    left -= took;
  }
}

std::int64_t TReadAhead::Batch(std::int64_t Want, std::int64_t (&Lo)[8], std::int64_t (&Hi)[8], std::int64_t& Fresh,
                               std::int64_t& Bad, std::int64_t& Planned, bool& Done) {
  Planned = 0;
  Done = false;
  if (!Reserve(std::min<std::int64_t>(Want, maxPairs_))) {
    maxPairs_ = 0;  // without the scratch the reader reads on alone
    return 0;
  }
  const TMarkers range = MarkersOf(RangeLen, flavour_);
  std::int64_t lo[8], hi[8];
  std::copy(Lo, Lo + 8, lo);
  std::copy(Hi, Hi + 8, hi);
  float* next = data_ + Fresh;
  std::int64_t n = 0, at = 0, bytes = 0, prevTrail = 0, count = -1;
  int np = 0;
  TMarkers data{};
  while (n < std::min(Want, cap_) && NextBlock(lo, hi)) {
    const std::int64_t c = pk_ * (hi[k_] - lo[k_] + 1);
    if (n > 0 && bytes + 4 * c > MaxBatchBytes) break;
    if (c != count) data = MarkersOf(LenHead + DataHeadSize + 4 * c, flavour_);
    count = c;
    TPair& p = pairs_[n];
    for (int d = 1; d <= 7; ++d) {
      StoreI32(p.Bounds + 8 * (d - 1), static_cast<std::int32_t>(lo[d]));
      StoreI32(p.Bounds + 8 * (d - 1) + 4, static_cast<std::int32_t>(hi[d]));
    }
    p.Data = data;
    p.Values = next;
    p.Count = c;
    p.Runs = c / (hi[1] - lo[1] + 1);
    p.Gap = gaps_ + GapMost * n;
    p.Skip = prevTrail;
    const std::int64_t gap = prevTrail + range.NLead + RangeLen + range.NTrail + data.NLead + LenHead + DataHeadSize;
    pieces_[np++] = {p.Gap, gap};
    pieces_[np++] = {p.Values, 4 * c};
    p.ValuesAt = at + gap;
    at = p.ValuesAt + 4 * c;
    p.End = at + data.NTrail;
    prevTrail = data.NTrail;
    next += c;
    bytes += 4 * c;
    ++n;
  }
  Planned = n;
  if (n == 0) return 0;
  pieces_[np++] = {gaps_ + GapMost * n, prevTrail};

  const std::int64_t start = f_.Position();
  const std::int64_t got = f_.ReadScattered(pieces_, np);
  std::int64_t took = 0;
  while (took < n && pairs_[took].End <= got) {
    std::int32_t krec = 0;
    if (!Sound(took, n, krec)) break;
    const TPair& p = pairs_[took];
    Bad += ScanRun<false>(p.Values, reinterpret_cast<const std::uint8_t*>(p.Values), p.Count);
    ValueRunsWalked += p.Runs;
    ++RecordsReadAhead;
    ++took;
    if (krec == 1) {
      Done = true;
      break;
    }
  }
  // The values read past the pairs taken go back to zero (they were zero
  // before: nothing had written there).
  auto* from = reinterpret_cast<std::uint8_t*>(data_ + Fresh);
  if (took > 0) from = reinterpret_cast<std::uint8_t*>(pairs_[took - 1].Values + pairs_[took - 1].Count);
  std::uint8_t* to = from;
  for (std::int64_t j = took; j < n; ++j) {
    const std::int64_t arrived = std::clamp<std::int64_t>(got - pairs_[j].ValuesAt, 0, 4 * pairs_[j].Count);
    if (arrived > 0) to = reinterpret_cast<std::uint8_t*>(pairs_[j].Values) + arrived;
  }
  if (to > from) std::memset(from, 0, static_cast<std::size_t>(to - from));
  if (took > 0) {
    const TPair& last = pairs_[took - 1];
    Fresh = (last.Values + last.Count) - data_;
    for (int d = 1; d <= 7; ++d) {
      Lo[d] = LoadI32(last.Bounds + 8 * (d - 1));
      Hi[d] = LoadI32(last.Bounds + 8 * (d - 1) + 4);
    }
  }
  // The reader carries on at the first record not taken.
  const std::int64_t resume = start + (took > 0 ? pairs_[took - 1].End : 0);
  if (resume != start + got) f_.Seek(resume);
  return took;
}

bool TReadAhead::Sound(std::int64_t I, std::int64_t Planned, std::int32_t& KREC) const {
  const TPair& p = pairs_[I];
  const std::uint8_t* g = p.Gap + p.Skip;  // the previous trailing marker was checked with its pair
  const TMarkers range = MarkersOf(RangeLen, flavour_);
  if (std::memcmp(g, range.Lead, static_cast<std::size_t>(range.NLead)) != 0) return false;
  g += range.NLead;
  if (std::memcmp(g + BoundsOff, p.Bounds, BoundsBytes) != 0) return false;
  g += RangeLen;
  if (std::memcmp(g, range.Trail, static_cast<std::size_t>(range.NTrail)) != 0) return false;
  g += range.NTrail;
  if (std::memcmp(g, p.Data.Lead, static_cast<std::size_t>(p.Data.NLead)) != 0) return false;
  KREC = LoadI32(g + p.Data.NLead + LenHead + KrecOff);
  const std::uint8_t* trail = I + 1 < Planned ? pairs_[I + 1].Gap : gaps_ + GapMost * Planned;
  return std::memcmp(trail, p.Data.Trail, static_cast<std::size_t>(p.Data.NTrail)) == 0;
}

}  // namespace korvast::har::detail
