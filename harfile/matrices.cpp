// Integer ("2I") and real ("2R") matrices: reading their data records,
// writing "2I" headers, building a "2I" header in memory and turning a "2R"
// matrix into a real array.
#include "harfile/matrices.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "harfile/description.h"
#include "harfile/layout.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

using namespace layout;
constexpr std::int32_t ValuesPerRec = MatValuesPerRec;
// Most rows one record can carry: lead and head plus the values within MaxRecLen.
constexpr std::int32_t MaxRowsPerRec = (MaxRecLen - LenHead - MatHeadSize) / 4;  // 1,999,992

std::string Num(std::int64_t V) { return std::to_string(V); }

// lo..hi is a run of indices inside 1..Size, or the empty run lo = hi + 1.
bool RangeInside(std::int64_t Lo, std::int64_t Hi, std::int64_t Size) {
  return Lo >= 1 && Hi <= Size && Lo <= Hi + 1;
}

// Reads matrix data records until the one whose KREC is 1. Each record's
// rectangle is checked against NRows x NCols and its value count against the
// rectangle before anything is stored; Store(r, c, p) then receives the 1-based
// element and a pointer to its 4 bytes. Fails without a tag of its own.
template <class TStore>
bool ReadMatrixRecords(TLaheyFile& F, std::int32_t NRows, std::int32_t NCols, std::string_view WrongLength,
                       TFileFlavour Flavour, TStore Store, std::string& ErrMsg) {
  for (;;) {
    const std::uint8_t* Head = nullptr;
    const std::uint8_t* Elms = nullptr;
    std::int32_t NElms = 0;
    if (!GetRecBuf(F, Head, MatHeadSize, Elms, NElms, 4, Flavour, ErrMsg)) return false;
    const std::int32_t KREC = LoadI32(Head + KrecOff);
    const std::int32_t FirstRow = LoadI32(Head + MatFirstRowOff);
    const std::int32_t LastRow = LoadI32(Head + MatLastRowOff);
    const std::int32_t FirstCol = LoadI32(Head + MatFirstColOff);
    const std::int32_t LastCol = LoadI32(Head + MatLastColOff);
    if (!RangeInside(FirstRow, LastRow, NRows) || !RangeInside(FirstCol, LastCol, NCols)) {
      ErrMsg = "Rectangle rows " + Num(FirstRow) + ".." + Num(LastRow) + ", columns " + Num(FirstCol) + ".." +
               Num(LastCol) + " outside matrix " + Num(NRows) + "*" + Num(NCols);
      return false;
    }
    const std::int64_t Count = (std::int64_t{LastCol} - FirstCol + 1) * (std::int64_t{LastRow} - FirstRow + 1);
    if (Count != NElms) {
      ErrMsg = std::string(WrongLength);
      return false;
    }
    // An empty rectangle carries nothing: its other extent is never walked.
    const std::uint8_t* P = Elms;
    for (std::int32_t c = FirstCol; Count > 0 && c <= LastCol; ++c) {
      ++ValueRunsWalked;
      for (std::int32_t r = FirstRow; r <= LastRow; ++r) {
        Store(r, c, P);
        P += 4;
      }
    }
    if (KREC == 1) return true;
  }
}

// Exponent bits all ones: an infinity or a NaN.
inline bool NotFinite(float X) {
  std::uint32_t W;
  std::memcpy(&W, &X, 4);
  return (W & 0x7F800000u) == 0x7F800000u;
}

void AddBadReals(TMat7& M, std::int64_t N) {
  const std::int64_t Sum = std::int64_t{M.NBadReals} + N;
  M.NBadReals = static_cast<std::int32_t>(std::min<std::int64_t>(Sum, std::numeric_limits<std::int32_t>::max()));
}

// Writes one matrix data record: the head and Count values gathered into Buf.
bool WriteMatrixRecord(TLaheyFile& F, const THeadRec& H, std::int32_t KREC, std::int32_t FirstRow,
                       std::int32_t LastRow, std::int32_t FirstCol, std::int32_t LastCol, const void* Buf,
                       std::int64_t Count, TFileFlavour Flavour, std::string& ErrMsg) {
  std::uint8_t Head[MatHeadSize];
  StoreI32(Head + KrecOff, KREC);
  StoreI32(Head + MatNRowsOff, H.NRows);
  StoreI32(Head + MatNColsOff, H.NCols);
  StoreI32(Head + MatFirstRowOff, FirstRow);
  StoreI32(Head + MatLastRowOff, LastRow);
  StoreI32(Head + MatFirstColOff, FirstCol);
  StoreI32(Head + MatLastColOff, LastCol);
  return WriteRecBuf(F, Head, MatHeadSize, Buf, Count, 4, Flavour, ErrMsg);
}

}  // namespace

bool Get2IData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Get2IData");
  THeadRec& H = *Header;
  if (!AllocLongIntArr(H.HeadIntArr, H.NRows, H.NCols, ErrMsg)) return Fail(ErrMsg, "Get2IData");
  TLongIntArr A = H.HeadIntArr;
  auto Store = [A](std::int32_t r, std::int32_t c, const std::uint8_t* P) { A[r][c] = LoadI32(P); };
  if (!ReadMatrixRecords(F, H.NRows, H.NCols, "2I record wrong length", Flavour, Store, ErrMsg)) {
    FreeLongIntArr(H.HeadIntArr, H.NRows, H.NCols, ScratchErrMsg);
    return Fail(ErrMsg, "Get2IData");
  }
  return true;
}

bool Get2RData(TLaheyFile& F, THeadRec* Header, TMat2& Mat, TFileFlavour Flavour, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Get2RData");
  const THeadRec& H = *Header;
  Mat = nullptr;
  bool Ok = AllocMat2(Mat, H.NRows, H.NCols, ErrMsg);
  if (Ok) {
    TMat2 M = Mat;
    // Bit for bit: the values are examined only when the matrix becomes an array.
    auto Store = [M](std::int32_t r, std::int32_t c, const std::uint8_t* P) { std::memcpy(&M[r - 1][c - 1], P, 4); };
    Ok = ReadMatrixRecords(F, H.NRows, H.NCols, "2R record wrong length", Flavour, Store, ErrMsg);
  }
  if (!Ok) {
    FreeMat2(Mat, H.NRows, H.NCols, ScratchErrMsg);
    return Fail(ErrMsg, "Get2RData");
  }
  return true;
}

bool Turn2RtoRL(THeadRec* Header, TMat2& Mat, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Turn2RtoRL");
  THeadRec& H = *Header;
  const std::int32_t NRows = H.NRows;
  const std::int32_t NCols = H.NCols;
  if (NRows < 0 || NCols < 0)
    return FailWith(ErrMsg, "Matrix size " + Num(NRows) + "*" + Num(NCols) + " < 0", "Turn2RtoRL");

  for (int s = 1; s <= 7; ++s) H.OrigDims[s] = 1;
  if (NRows < 1 || NCols < 1) {
    // No values to take: an empty array shaped as the completed "2R" header
    // describes it (DimText already says e.g. '0*5').
    H.OrigNDim = 1;
    if (NRows != 1 && NCols != 1) {
      H.OrigNDim = 2;
      H.OrigDims[7] = NRows;
      H.OrigDims[6] = NCols;
    } else if (NRows == 1) {
      H.OrigDims[7] = NCols;
    } else {
      H.OrigDims[7] = NRows;
    }
    if (!AllocMat7(H.HeadMat, H.OrigDims, ErrMsg)) return Fail(ErrMsg, "Turn2RtoRL");
  } else {
    H.OrigNDim = (NRows > 1 && NCols > 1) ? 2 : 1;
    if (NRows > 1) {
      H.OrigDims[7] = NRows;
      H.OrigDims[6] = NCols;
    } else {
      H.OrigDims[7] = NCols;
    }
    if (NilError(Mat, ErrMsg)) return Fail(ErrMsg, "Turn2RtoRL");
    if (!AllocMat7(H.HeadMat, H.OrigDims, ErrMsg)) return Fail(ErrMsg, "Turn2RtoRL");
    float* Dst = Mat7Data(H.HeadMat);
    if (NilError(Dst, ErrMsg)) return Fail(ErrMsg, "Turn2RtoRL");
    // Element (r, c) goes to offset (r-1) + NRows*(c-1): the row index runs
    // fastest in the array. Tiles keep both sides of the transpose in cache.
    constexpr std::int32_t Tile = 64;
    std::int64_t Bad = 0;
    for (std::int32_t r0 = 0; r0 < NRows; r0 += Tile) {
      const std::int32_t r1 = std::min(NRows, r0 + Tile);
      for (std::int32_t c0 = 0; c0 < NCols; c0 += Tile) {
        const std::int32_t c1 = std::min(NCols, c0 + Tile);
        for (std::int32_t r = r0; r < r1; ++r) {
          const float* Row = Mat[r];
          for (std::int32_t c = c0; c < c1; ++c) {
            float V = Row[c];
            if (NotFinite(V) && FixBadReal(V)) ++Bad;
            Dst[r + std::int64_t{NRows} * c] = V;
          }
        }
      }
    }
    AddBadReals(H.HeadMat, Bad);
  }
  FreeMat2(Mat, NRows, NCols, ScratchErrMsg);
  H.HeadType = "RL";
  return true;
}

bool Check2IData(const THeadRec* Header, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Write2IData");
  const THeadRec& H = *Header;
  if (HeadKind(H.HeadType) != THeadKind::Integers) return FailWith(ErrMsg, "Not a 2I Header", "Write2IData");
  const std::int32_t NRows = H.NRows;
  const std::int32_t NCols = H.NCols;
  // A negative size has no readable layout: refuse it before writing anything.
  if (NRows < 0 || NCols < 0)
    return FailWith(ErrMsg, "Matrix size " + Num(NRows) + "*" + Num(NCols) + " < 0", "Write2IData");
  // Readers refuse matrices of more elements than a real array may hold.
  if (std::int64_t{NRows} * NCols > MaxRealElements)
    return FailWith(ErrMsg, ArrayTooLargeText(Num(NRows) + "*" + Num(NCols)), "Write2IData");
  const bool Empty = NRows == 0 || NCols == 0;
  if (!Empty && NilError(H.HeadIntArr, ErrMsg)) return Fail(ErrMsg, "Write2IData");
  // The sizes may have been changed since the matrix was made: only what it
  // really holds can be written.
  std::int32_t HeldRows = 0, HeldCols = 0;
  LongIntArrShape(H.HeadIntArr, HeldRows, HeldCols);
  if (!Empty && (NRows > HeldRows || NCols > HeldCols))
    return FailWith(ErrMsg,
                    "Matrix size " + Num(NRows) + "*" + Num(NCols) + " > the " + Num(HeldRows) + "*" +
                        Num(HeldCols) + " it holds",
                    "Write2IData");
  return true;
}

bool Write2IData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  return Check2IData(Header, ErrMsg) && Emit2IData(F, *Header, Flavour, ErrMsg);
}

bool Emit2IData(TLaheyFile& F, const THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg) {
  const std::int32_t NRows = H.NRows;
  const std::int32_t NCols = H.NCols;
  const bool Empty = NRows == 0 || NCols == 0;
  const std::int32_t Ints[3] = {2, NRows, NCols};
  if (!WriteNameAndDesc(F, H.HeadName.view(), H.HeadType.view(), H.Storage.view(), H.HeadDesc.view(), Ints, 3,
                        Flavour, ErrMsg))
    return Fail(ErrMsg, "Write2IData");

  if (Empty) {
    if (!WriteMatrixRecord(F, H, 1, 1, NRows, 1, NCols, nullptr, 0, Flavour, ErrMsg))
      return Fail(ErrMsg, "Write2IData");
    return true;
  }

  // Whole columns, ColsPerRec to a record, while one column fits a record;
  // longer columns go out as blocks of rows, column after column.
  const std::int32_t ColsPerRec = std::max<std::int32_t>(1, ValuesPerRec / NRows);
  const std::int32_t RowsPerRec = std::min(NRows, MaxRowsPerRec);
  const std::int64_t RowBlocks = (std::int64_t{NRows} + RowsPerRec - 1) / RowsPerRec;
  const std::int64_t ColBlocks = (std::int64_t{NCols} + ColsPerRec - 1) / ColsPerRec;
  const std::int64_t NRecs = RowBlocks * ColBlocks;
  if (NRecs > std::numeric_limits<std::int32_t>::max())
    return FailWith(ErrMsg, "Too many records (" + Num(NRecs) + ")", "Write2IData");

  const std::int64_t BufBytes = std::int64_t{RowsPerRec} * ColsPerRec * 4;
  std::uint8_t* Buf = nullptr;
  if (!SafeGetMemT(Buf, BufBytes, ErrMsg)) return Fail(ErrMsg, "Write2IData");
  const TLongIntArr A = H.HeadIntArr;
  auto KREC = static_cast<std::int32_t>(NRecs);
  bool Ok = true;
  for (std::int64_t FirstCol = 1; Ok && FirstCol <= NCols; FirstCol += ColsPerRec) {
    const std::int64_t LastCol = std::min<std::int64_t>(FirstCol + ColsPerRec - 1, NCols);
    for (std::int64_t FirstRow = 1; Ok && FirstRow <= NRows; FirstRow += RowsPerRec) {
      const std::int64_t LastRow = std::min<std::int64_t>(FirstRow + RowsPerRec - 1, NRows);
      std::uint8_t* P = Buf;
      for (std::int64_t c = FirstCol; c <= LastCol; ++c) {
        for (std::int64_t r = FirstRow; r <= LastRow; ++r) {
          StoreI32(P, A[r][c]);
          P += 4;
        }
      }
      const std::int64_t Count = (LastCol - FirstCol + 1) * (LastRow - FirstRow + 1);
      Ok = WriteMatrixRecord(F, H, KREC, static_cast<std::int32_t>(FirstRow), static_cast<std::int32_t>(LastRow),
                             static_cast<std::int32_t>(FirstCol), static_cast<std::int32_t>(LastCol), Buf, Count,
                             Flavour, ErrMsg);
      --KREC;
    }
  }
  SafeFreeMemT(Buf, BufBytes, ScratchErrMsg);
  if (!Ok) return Fail(ErrMsg, "Write2IData");
  return true;
}

bool Create2I(THeadRec*& Header, std::string_view Name, std::string_view Description, std::int32_t NRows,
              std::int32_t NCols, std::string& ErrMsg) {
  if (NotNilError(Header, ErrMsg)) return Fail(ErrMsg, "Create2I");
  if (!NewHeader(Header, Name, Description, "2I", "FULL", ErrMsg)) return Fail(ErrMsg, "Create2I");
  THeadRec& H = *Header;
  H.NRows = NRows;
  H.NCols = NCols;
  if (!AllocLongIntArr(H.HeadIntArr, NRows, NCols, ErrMsg)) return Fail(ErrMsg, "Create2I");
  return true;
}

}  // namespace korvast::har
