// Writing real arrays: storage choice, header start, label records, full and
// sparse data records.
#pragma once

#include <string>
#include <vector>

#include "harfile.h"
#include "setlabels.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

inline constexpr std::int32_t MaxFullPerRec = 7000;     // values per full data record
inline constexpr std::int32_t MaxSparsePerRec = 2333;   // entries per sparse data record
inline constexpr std::int32_t WorkBlockBytes = 28000;
inline constexpr std::int32_t LabelBlockBytes = 20000;  // first block of the label writer
// Element names of one set that a reader accepts: NStrings x 12 <= MaxHarBuf.
inline constexpr std::int32_t MaxSetElementNames = MaxHarBuf / 12;  // 666666
// Names in one set-element record: lead 4 + head 12 + 12 per name <= MaxRecLen.
inline constexpr std::int32_t MaxNamesPerRecord = (MaxRecLen - 16) / 12;  // 666665

// Writes a real header ("RE" or "RL"): CheckRLData, then EmitRLData, under
// SparseThreshold. Nothing is written when the check fails. Sets the
// header's Storage to what was written.
bool WriteRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// WriteRLData with Threshold in place of SparseThreshold: 100 writes full
// storage, -1 sparse storage, any other value sparse storage when the share
// of zeros exceeds it.
bool WriteRLData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// The records of a header that passed CheckRLData under the same Threshold:
// counts the values when the storage depends on them, sets Storage, then
// writes the header and label records (as WriteRealStart) and the values.
bool EmitRLData(TLaheyFile& F, THeadRec& Header, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg);
// The name, description and label records of a real header:
// CheckRealStart, then the records.
bool WriteRealStart(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// Every refusal of WriteRealStart, without I/O: a nil header, another type,
// values that do not match the sizes, labels that WriteOrgREData would
// refuse. Texts tagged [WriteRealStart] (labels: [WriteOrgREData] [WriteRealStart]).
bool CheckRealStart(const THeadRec* Header, std::string& ErrMsg);
// D is the seven sizes in file order (D[1] = file dimension 1).
bool WriteOrgREData(TLaheyFile& F, const TOrgREData& OrgRE, const TInt7& D, const TSetElements& SetElements,
                    TFileFlavour Flavour, std::string& ErrMsg);
bool WriteRealFull(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
bool WriteRealSparse(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);
// The bytes of the data records (dimensions, ranges, values) that
// WriteRealFull writes for an array of the sizes D in file order; -1 for a
// negative size or more values than an array may hold.
std::int64_t RealFullDataSize(const TInt7& D, TFileFlavour Flavour);

// A real array written in full storage from values that come in runs, in
// file order, so that the header never holds them: the same records, byte
// for byte, as WriteRLData writes for the array under threshold 100. Begin
// writes the name, description, label and dimension records; each Put the
// data records that its values complete (a record that a run leaves
// unfinished is kept, at most MaxFullPerRec values, and finished from the
// next run); Finish checks that every value came. After a failure the
// stream is of no further use.
class TFullStream {
 public:
  // The checks of CheckRealStart but the values (H need hold none), then
  // the records before the values. Sets H's Storage to "FULL".
  bool Begin(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg);
  // The next Count values (no more than remain). They are written from
  // where they are, and need live only until Put returns.
  bool Put(const float* Values, std::int64_t Count, std::string& ErrMsg);
  bool Finish(std::string& ErrMsg);
  std::int64_t Remaining() const { return NReal_ - Done_; }

 private:
  bool Record(const float* Values, bool Kept, std::string& ErrMsg);  // the next block's two records
  TLaheyFile* F_ = nullptr;
  TFileFlavour Flavour_ = FlavourFujitsu;
  TInt7 D_{};
  std::int32_t K_ = 1, KREC_ = 0;
  std::int64_t Pk_ = 1, NK_ = 0, NReal_ = 0, Done_ = 0;
  std::int32_t Lo_[8] = {}, Hi_[8] = {};
  std::vector<float> Carry_;  // the values of an unfinished record
};

// A real array written in sparse storage from values that come in runs, in
// file order, the header holding none of them: the same records, byte for
// byte, as WriteRLData writes for the array when it goes sparse. The count
// of entries (Entries over all the values) must be known first: Begin
// writes it with the name, description and label records; each Put the
// records that its entries fill; Finish the last one, and checks that the
// entries came as counted. After a failure the stream is of no further use.
class TSparseStream {
 public:
  // The entries among Count values: a magnitude from the smallest denormal
  // up to infinity (zero, minus zero and NaN are not entries).
  static std::int64_t Entries(const float* Values, std::int64_t Count);
  // The checks of CheckRealStart but the values (H need hold none), then
  // the records before the values. Sets H's Storage to "SPSE".
  bool Begin(TLaheyFile& F, THeadRec& H, TFileFlavour Flavour, std::int64_t NNZ, std::string& ErrMsg);
  // The next Count values (no more than remain); they need live only until
  // Put returns.
  bool Put(const float* Values, std::int64_t Count, std::string& ErrMsg);
  bool Finish(std::string& ErrMsg);

 private:
  bool Emit(std::string& ErrMsg);  // the record of the entries gathered
  TLaheyFile* F_ = nullptr;
  TFileFlavour Flavour_ = FlavourFujitsu;
  std::int32_t NNZ_ = 0, KREC_ = 0, Have_ = 0;
  std::int64_t NReal_ = 0, Done_ = 0, Written_ = 0;
  std::vector<std::uint8_t> Block_;  // positions, then values MaxSparsePerRec words on
};

// ---- helpers ----------------------------------------------------------------
// 100 - round(100 * NNZ / NTotal), the division exact and halves rounded to
// even; 0 when NTotal <= 0.
std::int32_t ZeroShare(std::int64_t NNZ, std::int64_t NTotal);
// The seven sizes of a header in file order (D[i] = OrigDims[8-i]).
TInt7 FileDims(const THeadRec& H);
// The label information that WriteOrgREData needs before it writes anything:
// a nil element vector of a known dimension, a vector shorter than its
// dimension, a set with more names than a reader accepts, one set name (as
// a reader cleans it) on known dimensions of different sizes, counts out of
// range. Message without tag.
bool CheckOrgREData(const TOrgREData& OrgRE, const TInt7& D, const TSetElements& SetElements, std::string& ErrMsg);
// Every refusal of WriteRLData, without I/O and with its texts and tags:
// values that cannot be counted (when the storage depends on them), then
// CheckRealStart, tagged [WriteRLData]. Under the current SparseThreshold;
// leaves the header unchanged.
bool CheckRLData(const THeadRec* Header, std::string& ErrMsg);
bool CheckRLData(const THeadRec* Header, std::int32_t Threshold, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
