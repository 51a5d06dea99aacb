// Reading what a damaged file still holds: every header whose records can
// be read, and where the rest lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// How far a header that could not be read got.
enum class TLostStage {
  Records,      // no name record where one should be: the framing of the records is broken
  Description,  // its name record was read, its description record could not be
  Details,      // its sizes or set labels could not be read
  Data,         // its data records could not be read
  CutShort,     // its data records run past the end of the file
  NotSearched,  // the search for readable headers gave up (see SalvageHarFile)
};

// A stretch of the file that gave no header: [Start, End) in bytes.
struct TLostPart {
  std::int64_t Start = 0, End = 0;
  std::string Name;  // the header's name (blanks trimmed), empty when no name record was read
  TLostStage Stage = TLostStage::Records;
  std::string ErrMsg;  // the reader's own text of the failure
};

// Reads Source as ReadHarFile does, but goes past a header that cannot be
// read: it looks for the next header first by stepping over records by their
// markers, then, where the markers are broken, byte by byte, and takes the
// first place from which a whole header reads. A file whose framing cannot be
// told from its first records is tried in both framings (the one that reads
// more headers wins). Each stretch passed over is one entry of Lost, in file
// order. The search for a place to start again reads at most a few times the
// file's bytes; a file that needs more (made to defeat it) has its rest
// reported as one NotSearched part. False, with HF nil, only when the file
// cannot be opened or no framing reads a single header of it; the file
// object otherwise holds every header read, completed as ReadHarFile
// completes it.
bool SalvageHarFile(const TByteSource& Source, THarFile*& HF, std::vector<TLostPart>& Lost, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
