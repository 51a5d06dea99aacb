// The header array model: the file object THarFile, the header record
// THeadRec, the label information TOrgREData and the set record TSetRec,
// with the small shared operations on them.
//
// Index conventions (every per-dimension array is 1-based, slot 0 unused):
//  - OrigDims, SetElements, SetNames and HeadMat.Dims are in header order:
//    file dimension k lives in slot 8-k. Unused slots have size 1.
//  - The arrays of TOrgREData are in file order: slot k is file dimension k.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "../memory/fixedtext.h"
#include "../memory/mat7.h"
#include "../memory/memory.h"
#include "../recfile/recfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// ---- limits and constants -------------------------------------------------
inline constexpr std::int32_t MaxHeaders = 8000;
inline constexpr std::int32_t MaxSetRecs = 1000;
inline constexpr std::int32_t MaxHarBuf = 8000000;
inline constexpr std::int32_t MaxRealElements = 268435455;
inline constexpr float BadRealReplacement = 424242.0f;  // bit pattern 0x48CF2640

using THeadName = FixedText<4>;
using TName12 = FixedText<12>;

// ---- header kinds -------------------------------------------------------------
// What a header holds, decided by its stored type text. The record keeps the
// text as the file gives it (HeadType, OrigType); code dispatches on the
// kind, with switches that name every kind and have no default, so that a
// new kind is a compile error wherever it is not handled yet.
enum class THeadKind {
  Strings,       // "1C": NStrings strings of LenString characters
  Integers,      // "2I": an NRows x NCols matrix of 4-byte integers
  RealLabelled,  // "RE": a real array with its labels
  RealPlain,     // "RL": a real array without labels (held as "RE" once read)
  RealMatrix,    // "2R": a real matrix on disk; held as a real array, "2R" kept as OrigType
  Unknown,       // any other text
};
// The kind of a stored type text, compared whole. The one place that maps
// type texts to kinds.
THeadKind HeadKind(std::string_view Type);
template <std::size_t N>
THeadKind HeadKind(const FixedText<N>& Type) {
  return HeadKind(Type.view());
}
// "RE" or "RL": a real array in memory.
inline bool IsRealKind(THeadKind K) { return K == THeadKind::RealLabelled || K == THeadKind::RealPlain; }

struct TOrgREData {
  std::int32_t acdim;
  std::array<TName12, 8> StName;  // 1..7, file order
  std::array<char, 8> RDelst;     // 'k', 'u', 'e' (an 'n' read is stored as 'u')
  bool stknow;
  std::int32_t NEltrd;
  TName12 CoeffName;
  bool acdmkn;
  std::array<TName12, 8> eltnam;
  std::array<std::int32_t, 8> elno;
};
static_assert(std::is_trivially_copyable_v<TOrgREData>);

struct THeadRec {
  THeadName HeadName;
  FixedText<70> HeadDesc;
  FixedText<2> HeadType;
  FixedText<2> OrigType;
  FixedText<4> Storage;
  std::int32_t NStrings;
  std::int32_t LenString;
  std::int32_t NRows;
  std::int32_t NCols;
  std::int32_t OrigNDim;
  TInt7 OrigDims;                         // header order, 1..7
  TOrgREData OrgRE;
  std::array<TPStrVec, 8> SetElements;    // header order, 1..7; two slots may share a vector
  std::array<TName12, 8> SetNames;        // header order, 1..7
  TLongIntArr HeadIntArr;                 // "2I": rows 0..NRows, cols 0..NCols
  TPStrVec HeadStrings;                   // "1C": strings 1..NStrings
  TMat7 HeadMat;                          // "RL"/"RE" values
  FixedText<80> DimText;
  FixedText<30> DimTextShort;
  std::int32_t NElements;
};
static_assert(std::is_trivially_copyable_v<THeadRec>);

struct TSetRec {
  std::int32_t Size;
  std::string Text;
  bool HasElements;
  TPStrVec Elements;  // 0..Size
};
using TSetRecArr = std::array<TSetRec*, MaxSetRecs + 1>;  // 1..1000

struct THarFile {
  std::int32_t NHeaders;
  std::array<THeadRec*, MaxHeaders + 1> Headers;  // 1..NHeaders
  THeadRec* XXCDHead;
  THeadRec* XXCRHead;
  THeadRec* XXHSHead;
  THeadRec* XXFFHead;
  std::int32_t NSetRecs;
  TSetRecArr* SetRecs;
  std::int32_t NStrs;
  TPStrVec Strs;
  double RETotal;
  TFileFlavour Flavour;
};
static_assert(std::is_trivially_copyable_v<THarFile>);

// The slots of the ordinary headers, Headers[1..NHeaders], with the count
// taken within 0..MaxHeaders; a slot may be nil. The one way to walk them.
inline std::span<THeadRec*> HeaderSlots(THarFile& HF) {
  return {HF.Headers.data() + 1, static_cast<std::size_t>(std::clamp(HF.NHeaders, 0, MaxHeaders))};
}
inline std::span<THeadRec* const> HeaderSlots(const THarFile& HF) {
  return {HF.Headers.data() + 1, static_cast<std::size_t>(std::clamp(HF.NHeaders, 0, MaxHeaders))};
}

// "Too many headers: max is 8000": adding a header to a full table.
std::string TooManyHeadersText();

// ---- module state -----------------------------------------------------------
// Atomic: files may be read and written from several threads at once.
extern std::atomic<std::int32_t> SparseThreshold;  // 100 before start; 70 or 100 after
extern std::atomic<TFileFlavour> DefaultFlavour;   // 1
extern std::atomic<bool> ForceDefaultFlavour;      // false
// Runs of values walked by the data-record readers of the calling thread:
// one per column of a matrix rectangle, one per run along dimension 1 of a
// block of a real array. A measure of reading work, for tests; the library
// only counts up.
extern thread_local std::int64_t ValueRunsWalked;
// Data records of full real arrays that the calling thread read ahead of the
// record reader, straight into place; for tests, as ValueRunsWalked.
extern thread_local std::int64_t RecordsReadAhead;
void HarFileModuleStart();                         // reads "UseSparse" and KORVAST_HAR_SYNC (settings are read once, here)
void HarFileModuleStop();

// Starts the modules in their fixed order (memory, arrays, records,
// environment, header arrays) and stops them in reverse. Starting twice, or
// from two threads at once, starts them once.
void StartModules();
void StopModules();

// ---- names and texts ----------------------------------------------------------
extern const char NameChars[];  // '0'..'9', '@', 'A'..'Z', '_', 'a'..'z'
std::string NormHeadName(std::string_view Name);
bool ValidHeaderName(THeadName& Name, std::string& ErrMsg);
std::string RemoveBlanks(std::string_view S);
bool IsXXHeader(std::string_view Name);
std::int32_t FindHeader(const THarFile* HF, std::string_view Name);
bool FixBadReal(float& X);
template <std::size_t N>
void CharsToStr(FixedText<N>& T, const char* Buf, std::size_t Count) {
  T.assign(std::string_view(Buf, Count));
}
void StrToChars(std::string_view S, char* Field, std::size_t Width);
void TrimRightStr(std::string& S);
void CleanName(std::string& S);
// Product of slots 1..7. Meant for arrays already within MaxRealElements; a
// product beyond the 32-bit range saturates to INT32_MAX (INT32_MIN when
// negative) instead of wrapping.
std::int32_t Product7(const TInt7& S);

// ---- release ------------------------------------------------------------------
bool FreeSetRec(TSetRec*& S, std::string& ErrMsg);
bool FreeSetRecArr(TSetRecArr*& A, std::int32_t& Count, std::string& ErrMsg);
bool FreeHead(THeadRec*& H, std::string& ErrMsg);
bool FreeHarData(THarFile*& HF, std::string& ErrMsg);

// Zero-filled header record / file object through SafeGetMem. The pointer must
// be nil. A failure carries SafeGetMem's text with no tag of these helpers.
bool NewHeadRec(THeadRec*& H, std::string& ErrMsg);
// A new header record (as NewHeadRec) with its name, description, type and
// storage set; each text is cut to its field's width. A failure carries
// SafeGetMem's text with no tag of this helper.
bool NewHeader(THeadRec*& H, std::string_view Name, std::string_view Desc, std::string_view Type,
               std::string_view Storage, std::string& ErrMsg);
bool NewHarFileObject(THarFile*& HF, std::string& ErrMsg);
// A set record constructed in SafeGetMem memory (FreeSetRec destroys it).
bool NewSetRec(TSetRec*& S, std::string& ErrMsg);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
