// Reading a whole file into a file object, and checking a file object's
// header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "harfile.h"
#include "realread.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// Reads a whole file into a new file object. HF must be nil (else refused and
// left alone); on success the caller owns the object (FreeHarData), on a
// later failure HF is nil. DoSort sorts the set records; SkipBad skips headers that
// cannot be read (BadSeen then tells whether any was met) instead of failing.
bool ReadHarFile(const std::string& FileName, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg);
// The same from an image of the file in memory, which the caller owns and
// keeps unchanged during the call; DisplayName stands for the file name in
// the texts. Reads the same headers, texts and tags as the file would.
bool ReadHarFile(std::span<const std::byte> Image, const std::string& DisplayName, THarFile*& HF, bool DoSort,
                 bool SkipBad, bool& BadSeen, std::string& ErrMsg);
bool ReadHarFile(const TByteSource& Source, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg);
// Adds the headers of a file (or image) to the existing object HF, which the
// caller keeps owning.
bool ReadMoreIntoHarFile(const std::string& FileName, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg);
bool ReadMoreIntoHarFile(const TByteSource& Source, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg);
// The history slot of HF that a header of this (completed) name is read
// into, or nil for an ordinary header.
THeadRec** HistorySlot(THarFile& HF, const THeadName& Name);
// Reads the data records of Header (whose header records were just read)
// from F's position into it by its type and storage; the header stays the
// caller's and owns the values read. A "2R" matrix becomes a real array.
// Texts tagged [ReadHeaderData:NAME].
bool ReadHeaderData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg);

// Where the data records of an ordinary header of an indexed file begin;
// DataEnd is where they were taken to end (-1: found by their markers).
struct THarIndexEntry {
  const THeadRec* Header;
  std::int64_t DataPos;
  std::int64_t DataEnd = -1;
};
using THarIndex = std::vector<THarIndexEntry>;

// Opens F on FileName and reads the file as ReadHarFile does, except that the ordinary headers are
// left without their values: each is what ReadHarFile gives less its values
// ("2R" headers already shown as real arrays), and Index gets where its data
// records begin. Those records are unread and unchecked: a full real array
// whose layout (as the writers lay it out) ends where a name record or the
// end of the file is, is taken to end there; other records are stepped over
// by their markers. A fault in them, or records that do not end where they
// were taken to, is met when the values are read. History headers are read
// whole. On success F stays open, for
// ReadIndexedHeaderData; on failure it is closed and HF is nil.
bool ReadHarFileIndex(TLaheyFile& F, const std::string& FileName, THarFile*& HF, THarIndex& Index, bool DoSort,
                      bool SkipBad, bool& BadSeen, std::string& ErrMsg);
// The same over a file or an image in memory (which the caller keeps alive
// and unchanged while F is open).
bool ReadHarFileIndex(TLaheyFile& F, const TByteSource& Source, THarFile*& HF, THarIndex& Index, bool DoSort,
                      bool SkipBad, bool& BadSeen, std::string& ErrMsg);
// Reads the values of a header of an indexed file, from F open on that file
// at DataPos, as ReadHarFile reads them, into the header (which must hold no
// values); no other field of the header changes.
bool ReadIndexedHeaderData(TLaheyFile& F, std::int64_t DataPos, THeadRec* Header, TFileFlavour Flavour,
                           std::string& ErrMsg);
// The same from the header's index entry, which also checks that its
// records end where ReadHarFileIndex took them to end.
bool ReadIndexedHeaderData(TLaheyFile& F, const THarIndexEntry& Entry, THeadRec* Header, TFileFlavour Flavour,
                           std::string& ErrMsg);
// The entries of a real array in sparse storage ("RE", "SPSE") of an indexed
// file, from its index entry, as ReadIndexedHeaderData would read them (the
// same checks and texts) but in the order stored and without the array of
// the declared size (see GetRLSparseEntries). Header is not changed.
bool ReadIndexedSparseEntries(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                              TFileFlavour Flavour, std::vector<TSparseEntry>& Entries, std::int64_t& NBad,
                              std::string& ErrMsg);
// The values of a real array in full or sparse storage ("RE", "FULL" or
// "SPSE") of an indexed file, from its index entry, as ReadIndexedHeaderData
// would read them (the same checks and texts), widened to doubles straight
// into Out, which has room for exactly N, the array's element count (see
// GetRLDataWidened). Header is not changed.
bool ReadIndexedRealsWidened(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                             TFileFlavour Flavour, double* Out, std::int64_t N, std::int64_t& NBad,
                             std::string& ErrMsg);
// As above, the floats copied as they are into Out.
bool ReadIndexedRealsWidened(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                             TFileFlavour Flavour, float* Out, std::int64_t N, std::int64_t& NBad,
                             std::string& ErrMsg);
// The values of a real array in full storage of an indexed file, from its
// index entry, given to Piece a block at a time as GetRLDataPieces gives
// them, with ReadIndexedHeaderData's checks (the records' end among them,
// when InOrder stays true). Header is not changed.
bool ReadIndexedRealsPieces(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                            TFileFlavour Flavour, const TRealPiece& Piece, bool& InOrder, std::int64_t& NBad,
                            std::string& ErrMsg);
// Checks the header names of HF: true unless HF is nil; ErrMsg then holds
// the first problem (IllegalHeaderText or DuplicateHeaderText) or is empty.
// Legal names are stored upper-cased.
bool CheckHarFile(THarFile* HF, std::string& ErrMsg);
// The texts of CheckHarFile: header Index (1-based) named Name is illegal
// for the reason Msg; the name Name is held at positions First and Second.
std::string IllegalHeaderText(const THeadName& Name, std::int32_t Index, const std::string& Msg);
std::string DuplicateHeaderText(const THeadName& Name, std::int32_t First, std::int32_t Second);
// The first ordinary header (names beginning "XX" aside) whose name is not
// legal: true with its upper-cased Name, its 1-based Index and the reason in
// ErrMsg. Upper-cases the legal names it passes.
bool FindIllegalHeader(THarFile* HF, THeadName& Name, std::int32_t& Index, std::string& ErrMsg);
// The first pair of headers whose completed names agree: true with the name
// and both 1-based positions. Changes nothing.
bool FindDuplicateHeader(const THarFile* HF, THeadName& Name, std::int32_t& First, std::int32_t& Second);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
