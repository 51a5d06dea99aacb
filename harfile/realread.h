// Reading the data records of real arrays, full ("FULL") and sparse ("SPSE").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool GetRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool GetRLSparseData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);

// One entry of a sparse record: its 0-based position among the values and
// its value.
struct TSparseEntry {
  std::int32_t Pos;
  float Value;
};
// The entries of Header's sparse data records at F, as GetRLSparseData reads
// them (the same records, checks and texts), in the order the file holds
// them, without the array of the declared size: memory follows the entries.
// Header is not changed; NBad gets the infinities and NaNs replaced.
bool GetRLSparseEntries(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour,
                        std::vector<TSparseEntry>& Entries, std::int64_t& NBad, std::string& ErrMsg);

// The values of Header's data records at F, full ("FULL") or sparse
// ("SPSE"), as GetRLData and GetRLSparseData read them (the same records,
// checks and texts), each widened to a double straight into Out, which has
// room for exactly N, the array's element count (more than 0): no array of
// floats is made. Header is not changed; NBad gets the infinities and NaNs
// replaced. Out is not meaningful after a failure.
bool GetRLDataWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, double* Out, std::int64_t N,
                      std::int64_t& NBad, std::string& ErrMsg);
bool GetRLSparseWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, double* Out, std::int64_t N,
                        std::int64_t& NBad, std::string& ErrMsg);
// As the two above, the floats copied as they are (float* Out) rather than
// widened.
bool GetRLDataWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, float* Out, std::int64_t N,
                      std::int64_t& NBad, std::string& ErrMsg);
bool GetRLSparseWidened(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, float* Out, std::int64_t N,
                        std::int64_t& NBad, std::string& ErrMsg);

// Takes At (the position of the first value, in the order of the whole
// array), Values and Count: one block of a real array's values.
using TRealPiece = std::function<void(std::int64_t At, const float* Values, std::int64_t Count)>;
// The values of Header's data records at F, full storage ("FULL"), given to
// Piece a block at a time, with no room for the whole array: while the blocks
// come in order, each a run that starts where the one before ended, and
// together cover the array. At the first block that does not, or when they
// end short of the array, InOrder is false (with true returned) and the
// reading stops there: the array must then be read whole (GetRLDataWidened),
// which supersedes the pieces given, a later block being free to set a
// position again. The checks and texts are GetRLData's; a failure may come
// after some pieces.
bool GetRLDataPieces(TLaheyFile& F, const THeadRec& Header, TFileFlavour Flavour, const TRealPiece& Piece,
                     bool& InOrder, std::int64_t& NBad, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
