// Reading the data records of real arrays in full storage: into HeadMat,
// into the caller's memory, or a block at a time (the sparse readers are in
// realreadsparse.cpp).
//
// Full storage: a dimensions record, then pairs of a range record (lo, hi of
// each of the seven file dimensions) and a data record with the values of that
// block, dimension 1 fastest. HeadMat's values are one contiguous block in file
// order, so a 1-based position p is offset p-1 of Mat7Data.
#include "harfile/realread.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "harfile/detail/readahead.h"
#include "harfile/detail/realscan.h"
#include "harfile/layout.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

using namespace layout;
using detail::ScanRun;

std::string Num(std::int64_t V) { return std::to_string(V); }

void AddBadReals(TMat7& M, std::int64_t N) {
  const std::int64_t Sum = std::int64_t{M.NBadReals} + N;
  M.NBadReals = static_cast<std::int32_t>(std::min<std::int64_t>(Sum, std::numeric_limits<std::int32_t>::max()));
}

// Walks one block of full storage run by run along dimension 1 (file
// order, Size[1..7]): Put(Offset, Src, Run) for each run of Run values at
// Src, Offset the 0-based position of its first value in the array.
template <typename PutRun>
void WalkBlock(const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], const std::int64_t (&Size)[8],
               const std::uint8_t* Values, PutRun Put) {
  // Place value of each dimension: the product of the sizes below it.
  std::int64_t Place[8];
  Place[1] = 1;
  for (int k = 2; k <= 7; ++k) Place[k] = Place[k - 1] * Size[k - 1];
  const std::int64_t Run = Hi[1] - Lo[1] + 1;
  std::int64_t Idx[8];
  for (int k = 2; k <= 7; ++k) Idx[k] = Lo[k];
  const std::uint8_t* Src = Values;
  for (;;) {
    std::int64_t Offset = Lo[1] - 1;
    for (int k = 2; k <= 7; ++k) Offset += (Idx[k] - 1) * Place[k];
    Put(Offset, Src, Run);
    ++ValueRunsWalked;
    Src += 4 * Run;
    int k = 2;
    while (k <= 7 && Idx[k] == Hi[k]) {
      Idx[k] = Lo[k];
      ++k;
    }
    if (k > 7) return;
    ++Idx[k];
  }
}

// One block of full storage: copies the values run by run along dimension 1.
bool StoreBlock(TMat7& M, const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], const std::int64_t (&Size)[8],
                const std::uint8_t* Values, std::int64_t Count, std::int64_t& Bad, std::string& ErrMsg) {
  if (Count == 0) return true;  // an empty block: no index combinations to walk
  float* Data = Mat7Data(M);
  if (NilError(Data, ErrMsg)) return false;
  WalkBlock(Lo, Hi, Size, Values,
            [&](std::int64_t Offset, const std::uint8_t* Src, std::int64_t Run) { Bad += ScanRun<true>(Data + Offset, Src, Run); });
  return true;
}

// The block a range record (its head at Head) names, checked against the
// sizes (file order, Size[1..7]), and its count of values.
bool BlockRange(const std::uint8_t* Head, const std::int64_t (&Size)[8], std::int64_t (&Lo)[8], std::int64_t (&Hi)[8],
                std::int64_t& Count, std::string& ErrMsg) {
  for (int k = 1; k <= 7; ++k) {
    Lo[k] = LoadI32(Head + RangeLoOff + 8 * (k - 1));
    Hi[k] = LoadI32(Head + RangeHiOff + 8 * (k - 1));
  }
  for (int k = 1; k <= 7; ++k) {
    if (Lo[k] < 1 || Hi[k] > Size[k] || Lo[k] > Hi[k] + 1) {
      ErrMsg = "Range " + Num(Lo[k]) + ".." + Num(Hi[k]) + " of dimension " + Num(k) + " outside 1.." + Num(Size[k]);
      return false;
    }
  }
  // Each extent is within its size, so a block without an empty extent has
  // at most the array's element count; one empty extent makes it 0.
  Count = 1;
  for (int k = 1; k <= 7; ++k) Count = (Hi[k] < Lo[k]) ? 0 : Count;
  for (int k = 1; k <= 7 && Count > 0; ++k) Count *= Hi[k] - Lo[k] + 1;
  return true;
}

// The 0-based position of a block's first value when its values are one run
// of the array in file order (every dimension below some dimension k whole,
// one index of every dimension above it): the writers' layout. -1 otherwise.
std::int64_t RunOffset(const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], const std::int64_t (&Size)[8]) {
  int k = 1;
  while (k < 7 && Lo[k] == 1 && Hi[k] == Size[k]) ++k;
  for (int j = k + 1; j <= 7; ++j)
    if (Lo[j] != Hi[j]) return -1;
  std::int64_t Offset = 0, Place = 1;
  for (int j = 1; j <= 7; ++j) {
    Offset += (Lo[j] - 1) * Place;
    Place *= Size[j];
  }
  return Offset;
}

// Where the values of such a block go in Data; nil for another block.
float* BlockRun(float* Data, const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], const std::int64_t (&Size)[8]) {
  const std::int64_t Offset = RunOffset(Lo, Hi, Size);
  return Data == nullptr || Offset < 0 ? nullptr : Data + Offset;
}

// The offset past the last value of a block (non-empty): its corner of
// highest indices, plus one.
std::int64_t BlockEnd(const std::int64_t (&Hi)[8], const std::int64_t (&Size)[8]) {
  std::int64_t Offset = 0, Place = 1;
  for (int j = 1; j <= 7; ++j) {
    Offset += (Hi[j] - 1) * Place;
    Place *= Size[j];
  }
  return Offset + 1;
}

}  // namespace

bool GetRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "GetRLData");
  THeadRec& H = *Header;
  const std::uint8_t* Head = nullptr;
  const std::uint8_t* Elms = nullptr;
  std::int32_t NElms = 0;
  if (!GetRecBuf(F, Head, DimsHeadSize, Elms, NElms, 1, Flavour, ErrMsg)) return Fail(ErrMsg, "GetRLData");
  // The values may come with old bytes (memory released a moment ago).
  // While the blocks arrive in order, each one's values are written at
  // Fresh (below), the end of all that has been written; any other block
  // first clears everything past Fresh, and so does the end of the records.
  bool Zeroed = true;
  if (!AllocMat7Unzeroed(H.HeadMat, H.OrigDims, Zeroed, ErrMsg)) return Fail(ErrMsg, "GetRLData");
  std::int64_t Size[8] = {};
  for (int k = 1; k <= 7; ++k) Size[k] = H.HeadMat.Dims[DimSlot(k)];
  // Built, the sizes hold at most MaxMat7Elements values, or none when one
  // is 0 (whatever the others multiply to).
  const std::int64_t NReal = Mat7ElmCount(H.HeadMat.Dims);
  float* const Data = Mat7Data(H.HeadMat);

  std::int64_t Bad = 0;
  bool Ok = true;
  // Past Fresh no value has been written yet: there the records that follow
  // the writers' layout are read ahead, straight into place.
  std::int64_t Fresh = 0;
  auto ClearPastFresh = [&] {
    if (!Zeroed && Data != nullptr) std::memset(Data + Fresh, 0, static_cast<std::size_t>(NReal - Fresh) * 4);
    Zeroed = true;
  };
  detail::TReadAhead Ahead(F, Flavour, Data, Size);
  for (;;) {
    if (!GetRecBuf(F, Head, RangeHeadSize, Elms, NElms, 1, Flavour, ErrMsg)) {
      Ok = false;
      break;
    }
    const std::int32_t RangeExtra = NElms;
    std::int64_t Lo[8] = {};
    std::int64_t Hi[8] = {};
    std::int64_t Count = 0;
    if (!BlockRange(Head, Size, Lo, Hi, Count, ErrMsg)) {
      Ok = false;
      break;
    }
    // A block that is one run of the array is read straight into its place
    // when the record holds exactly its values.
    float* Run = Count > 0 ? BlockRun(Data, Lo, Hi, Size) : nullptr;
    if (Count > 0 && Run != Data + Fresh) ClearPastFresh();
    bool Direct = false;
    if (!GetRecBufInto(F, Head, DataHeadSize, Elms, NElms, 4, Run, Count, Direct, Flavour, ErrMsg)) {
      Ok = false;
      break;
    }
    const std::int32_t KREC = LoadI32(Head + KrecOff);
    if (NElms != Count) {
      ErrMsg = "RL record wrong length";
      Ok = false;
      break;
    }
    if (Run != nullptr) {
      // Read into place (Direct), or elsewhere (lent from the read buffer):
      // then copied into place in the pass that tests the values.
      if (Direct)
        Bad += ScanRun<false>(Run, Elms, Count);
      else
        Bad += ScanRun<true>(Run, Elms, Count);
      ValueRunsWalked += Count / (Hi[1] - Lo[1] + 1);  // the runs along dimension 1 it holds, as StoreBlock counts them
    } else if (!StoreBlock(H.HeadMat, Lo, Hi, Size, Elms, Count, Bad, ErrMsg)) {
      Ok = false;
      break;
    }
    const std::int64_t End = Count > 0 ? BlockEnd(Hi, Size) : 0;
    const bool AtFresh = Run != nullptr && End >= Fresh;
    Fresh = std::max(Fresh, End);
    if (KREC == 1) break;
    if (AtFresh && RangeExtra == 0 && Ahead.Follow(Lo, Hi, KREC, Fresh, Bad)) break;
  }
  ClearPastFresh();
  AddBadReals(H.HeadMat, Bad);
  if (!Ok) return Fail(ErrMsg, "GetRLData");
  return true;
}

namespace {

// A run of 4-byte reals put in place: widened to doubles, or copied as floats.
std::int64_t PutRun(double* Dst, const std::uint8_t* Src, std::int64_t N) { return detail::WidenRun(Dst, Src, N); }
std::int64_t PutRun(float* Dst, const std::uint8_t* Src, std::int64_t N) { return detail::ScanRun<true>(Dst, Src, N); }

// The blocks of a "FULL" array's data records at F, with GetRLData's checks
// and texts: after the dimensions record and Start() (false: a failure, its
// text in ErrMsg), Block(Lo, Hi, Size, Count, Elms) for each block that holds
// values, until the last record or until Block returns false.
template <class OnStart, class OnBlock>
bool FullBlocks(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, std::string& ErrMsg, OnStart Start,
                OnBlock Block) {
  constexpr const char* Tag = "GetRLData";
  const std::uint8_t* Head = nullptr;
  const std::uint8_t* Elms = nullptr;
  std::int32_t NElms = 0;
  if (!GetRecBuf(F, Head, DimsHeadSize, Elms, NElms, 1, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CheckMat7Dims(Header.OrigDims, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!Start()) return false;
  std::int64_t Size[8] = {};
  for (int k = 1; k <= 7; ++k) Size[k] = Header.OrigDims[DimSlot(k)];
  for (;;) {
    if (!GetRecBuf(F, Head, RangeHeadSize, Elms, NElms, 1, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
    std::int64_t Lo[8] = {};
    std::int64_t Hi[8] = {};
    std::int64_t Count = 0;
    if (!BlockRange(Head, Size, Lo, Hi, Count, ErrMsg)) return Fail(ErrMsg, Tag);
    if (!GetRecBuf(F, Head, DataHeadSize, Elms, NElms, 4, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
    const std::int32_t KREC = LoadI32(Head + KrecOff);
    if (NElms != Count) return FailWith(ErrMsg, "RL record wrong length", Tag);
    if (Count > 0 && !Block(Lo, Hi, Size, Count, Elms)) return true;
    if (KREC == 1) return true;
  }
}

template <class T>
bool GetRLDataInto(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, T* Out, std::int64_t N,
                   std::int64_t& NBad, std::string& ErrMsg) {
  NBad = 0;
  // While the blocks come in order, each a run starting where the last
  // ended, the positions below Filled hold values and nothing above them is
  // written. At the first block that does not, the rest is zeroed once, so
  // that a position no block stores reads 0 as in a fresh array.
  std::int64_t Filled = 0;
  bool InOrder = true;
  auto LeaveOrder = [&] {
    if (InOrder) std::fill(Out + Filled, Out + N, T(0));
    InOrder = false;
  };
  const bool Ok = FullBlocks(
      F, Header, Flavour, ErrMsg,
      [&] {
        if (N > 0 && Out != nullptr && Mat7ElmCount(Header.OrigDims) == N) return true;
        return FailWith(ErrMsg, "Room for " + Num(N) + " values, not " + Num(Mat7ElmCount(Header.OrigDims)),
                        "GetRLData");
      },
      [&](const auto& Lo, const auto& Hi, const auto& Size, std::int64_t Count, const std::uint8_t* Elms) {
        const std::int64_t Offset = RunOffset(Lo, Hi, Size);
        if (Offset >= 0 && InOrder && Offset == Filled) {
          NBad += PutRun(Out + Offset, Elms, Count);
          Filled += Count;
        } else {
          LeaveOrder();
          WalkBlock(Lo, Hi, Size, Elms, [&](std::int64_t At, const std::uint8_t* Src, std::int64_t Run) {
            NBad += PutRun(Out + At, Src, Run);
          });
        }
        return true;
      });
  if (Ok) LeaveOrder();
  return Ok;
}

}  // namespace

bool GetRLDataPieces(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, const TRealPiece& Piece,
                     bool& InOrder, std::int64_t& NBad, std::string& ErrMsg) {
  NBad = 0;
  InOrder = true;
  std::vector<float> Values;  // one block's, as long as its record
  std::int64_t Filled = 0;
  const bool Ok = FullBlocks(
      F, Header, Flavour, ErrMsg, [] { return true; },
      [&](const auto& Lo, const auto& Hi, const auto& Size, std::int64_t Count, const std::uint8_t* Elms) {
        if (RunOffset(Lo, Hi, Size) != Filled) {
          InOrder = false;
          return false;
        }
        Values.resize(static_cast<std::size_t>(Count));
        NBad += PutRun(Values.data(), Elms, Count);
        Piece(Filled, Values.data(), Count);
        Filled += Count;
        return true;
      });
  // Positions no block stores read 0 in the whole array.
  if (Ok && InOrder) InOrder = Filled == Mat7ElmCount(Header.OrigDims);
  return Ok;
}


bool GetRLDataWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, double* Out, std::int64_t N,
                      std::int64_t& NBad, std::string& ErrMsg) {
  return GetRLDataInto(F, Header, Flavour, Out, N, NBad, ErrMsg);
}
bool GetRLDataWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, float* Out, std::int64_t N,
                      std::int64_t& NBad, std::string& ErrMsg) {
  return GetRLDataInto(F, Header, Flavour, Out, N, NBad, ErrMsg);
}
}  // namespace korvast::har
