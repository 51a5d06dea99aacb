// Shared by the files that write real arrays (realwrite.cpp, realfull.cpp,
// realsparse.cpp, compress.cpp); not part of the public headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile/harfile.h"
#include "recfile/recfile.h"

namespace korvast::har::detail {

// A block from SafeGetMem released on every way out.
struct TBlock {
  void* P = nullptr;
  std::int64_t Size = 0;
  bool Get(std::int64_t N, std::string& ErrMsg) {
    Size = N;
    return SafeGetMem(P, N, ErrMsg);
  }
  // A block whose bytes may be old ones (SafeGetMemUnzeroed), for a buffer
  // written before it is read.
  bool GetUnzeroed(std::int64_t N, std::string& ErrMsg) {
    Size = N;
    bool zeroed = false;
    return SafeGetMemUnzeroed(P, N, zeroed, ErrMsg);
  }
  ~TBlock() { SafeFreeMem(P, Size, ScratchErrMsg); }
  std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(P); }
};

// "Unexpected Storage Method: ..." for a header of the wrong storage.
std::string StorageText(const THeadRec& H);
// The values of H when they match its sizes: HeadMat built with OrigDims and
// its leaf block holding all NReal values. Message without tag.
bool ValuesOf(const THeadRec& H, std::int64_t NReal, const float*& Data, std::string& ErrMsg);
// NReal of sizes that are not negative.
std::int64_t Product(const TInt7& D);
// Appends the tags Inner, then Outer; false.
bool Fail2(std::string& ErrMsg, std::string_view Inner, std::string_view Outer);
// True, with the text, when a size of D is negative.
bool NegativeSize(const TInt7& D, std::string& ErrMsg);

// The header and label records of a real header that passed CheckRealStart
// (or CheckRealStartShell without its values), tagged [WriteRealStart].
bool EmitRealStart(TLaheyFile& F, const THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg);
// CheckRealStart; without WithValues the header need hold no values (a
// header whose values come to the file in runs, TFullStream), its sizes only
// not negative.
bool CheckRealStartShell(const THeadRec* H, bool WithValues, std::string& ErrMsg);

// ---- sparse storage ---------------------------------------------------------
// The entries of an array gathered in one pass, as the sparse records carry
// them: the 1-based positions and the bits of the values, in two runs of N.
struct TGathered {
  TBlock Block;
  std::int32_t* Pos = nullptr;
  std::uint32_t* Val = nullptr;
  std::int64_t N = 0;
};

// Gathers the entries of H (values checked by CheckRLData) in one pass when
// the array will go sparse under Threshold: true with G filled and the
// header's NNZ and NTotal set as CountNonZero sets them. False, with nothing
// gathered, when it cannot tell in one pass: the entries outgrow what sparse
// storage may hold or a quarter of the values (so that the buffer stays
// below half the array's bytes), memory is short, or the host is not
// little-endian (the runs go to the file as they are in memory).
bool GatherSparse(THeadRec& H, std::int32_t Threshold, TGathered& G);
// The sparse records of gathered entries, the same bytes as WriteRealSparse
// writes for them; the runs go to the file straight from G.
bool WriteGatheredSparse(TLaheyFile& F, const TGathered& G, TFileFlavour Flavour, std::string& ErrMsg);

// Stores the entries among Count values at Data (positions from FirstPos)
// at Pos and Val; returns how many. An entry has a magnitude from the
// smallest denormal up to infinity (zero, minus zero and NaN are not
// entries). The caller leaves room for Count + 16 slots.
std::int64_t CompressEntries(const float* Data, std::int64_t Count, std::int64_t FirstPos, std::int32_t* Pos,
                             std::uint32_t* Val);

}  // namespace korvast::har::detail
