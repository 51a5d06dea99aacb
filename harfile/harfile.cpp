// The header array model: names, lookup, bad reals, fixed-width texts,
// release of headers and file objects, and the module start-up.
#include "harfile/harfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "env/env.h"
#include "harfile/replace.h"
#include "recfile/recfile.h"

namespace korvast::har {

// ---- module state -------------------------------------------------------------
std::atomic<std::int32_t> SparseThreshold{100};
std::atomic<TFileFlavour> DefaultFlavour{FlavourFujitsu};
std::atomic<bool> ForceDefaultFlavour{false};
thread_local std::int64_t ValueRunsWalked = 0;
thread_local std::int64_t RecordsReadAhead = 0;

namespace {
// Held through the whole of StartModules and StopModules, so a second thread that calls
// StartModules returns only once every module is up, not merely once a start has begun.
std::mutex modulesLock;
bool modulesStarted = false;  // under modulesLock
}  // namespace

// Runs after EnvModuleStart in the start order. The settings are read here once; a change made to
// them while the modules are running goes unnoticed.
void HarFileModuleStart() {
  SparseThreshold = ReadBoolSetting("UseSparse") ? 70 : 100;
  ReadSyncSetting();
}

// Back to the value before start, so that a later start reads the setting afresh.
void HarFileModuleStop() { SparseThreshold = 100; }

void StartModules() {
  const std::lock_guard<std::mutex> hold(modulesLock);
  if (modulesStarted) return;
  MemoryModuleStart();
  // The array module (seven-dimensional arrays) keeps no state to set up.
  RecFileModuleStart();
  EnvModuleStart();
  HarFileModuleStart();
  // Set last, so the early return above is taken only after all the starts have been gone through.
  modulesStarted = true;
}

void StopModules() {
  const std::lock_guard<std::mutex> hold(modulesLock);
  if (!modulesStarted) return;
  // Reverse of the start order, so each module stops while those started before it are still up.
  HarFileModuleStop();
  EnvModuleStop();
  RecFileModuleStop();
  MemoryModuleStop();
  modulesStarted = false;
}

std::string TooManyHeadersText() { return "Too many headers: max is " + std::to_string(MaxHeaders); }

// ---- header kinds -------------------------------------------------------------
THeadKind HeadKind(std::string_view Type) {
  // The whole text must match, case included: "re" or "R" gives Unknown.
  if (Type == "1C") return THeadKind::Strings;
  if (Type == "2I") return THeadKind::Integers;
  if (Type == "RE") return THeadKind::RealLabelled;
  if (Type == "RL") return THeadKind::RealPlain;
  if (Type == "2R") return THeadKind::RealMatrix;
  return THeadKind::Unknown;
}

// ---- names and texts ----------------------------------------------------------
const char NameChars[] = "0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
// 10 digits, '@', 26 capitals, '_' and 26 small letters make 64 characters; the closing nul makes
// 65.
static_assert(sizeof(NameChars) == 65);

// Keeps the first four printable non-blank characters, capitalised, and pads with blanks: "a b"
// gives "AB  " and "gdpdata" gives "GDPD". The result has four characters whatever the input,
// which is what lookups and the checks on names rely on.
std::string NormHeadName(std::string_view Name) {
  std::string out;
  out.reserve(4);
  for (char ch : Name) {
    if (out.size() == 4) break;
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    out.push_back(static_cast<char>(c));
  }
  out.resize(4, ' ');
  return out;
}

// Only the space character goes; tabs and other control characters stay, and ValidHeaderName
// leaves those to NormHeadName.
std::string RemoveBlanks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S)
    if (c != ' ') out.push_back(c);
  return out;
}

// Name is rewritten in place as the checks proceed, so after a failure it may hold the normalised
// form and not what the caller passed.
bool ValidHeaderName(THeadName& Name, std::string& ErrMsg) {
  static constexpr const char* BlankMsg = "Header must not be blank or all spaces";
  ErrMsg.clear();
  Name = RemoveBlanks(Name.view());
  if (Name.empty()) {
    ErrMsg = BlankMsg;
    return false;
  }
  Name = NormHeadName(Name.view());
  // A name made only of characters outside 33..126 survives the blank removal
  // but normalises to four blanks: it is as blank as an empty one.
  if (Name == "    ") {
    ErrMsg = BlankMsg;
    return false;
  }
  // A blank can only be padding at the end, since NormHeadName drops blanks inside a name; small
  // letters are capitals by now. So "ab" passes as "AB  " while "A-B" is refused for its hyphen.
  for (std::size_t i = 0; i < Name.size(); ++i) {
    char c = Name[i];
    bool ok = c == ' ' || (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) {
      ErrMsg = "Header must only contain letters A-Z or digits 0-9";
      return false;
    }
  }
  if (Name[0] == 'X' && Name[1] == 'X') {
    ErrMsg = "Header names beginning with \"XX\" are reserved for KORVAST internal use";
    return false;
  }
  return true;
}

// Tested on the normalised name, so "xxcd" and "x xcd" count as well.
bool IsXXHeader(std::string_view Name) { return NormHeadName(Name).compare(0, 2, "XX") == 0; }

// Returns a 1-based slot, with 0 for a nil file or no match. Nil slots are passed over, and of two
// headers with the same name the lower slot wins.
std::int32_t FindHeader(const THarFile* HF, std::string_view Name) {
  if (HF == nullptr) return 0;
  const std::string wanted = NormHeadName(Name);
  const auto n = static_cast<std::int32_t>(HeaderSlots(*HF).size());
  for (std::int32_t i = 1; i <= n; ++i) {
    const THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
    if (h != nullptr && h->HeadName == std::string_view(wanted)) return i;
  }
  return 0;
}

// Infinities and NaNs are the values whose eight exponent bits are all ones, such as 0x7F800000
// and 0x7FC00000. Testing the bits needs no floating-point comparison. The result is true when X
// was replaced.
bool FixBadReal(float& X) {
  std::uint32_t bits;
  std::memcpy(&bits, &X, sizeof bits);
  if (((bits >> 23) & 0xFFu) != 0xFFu) return false;
  X = BadRealReplacement;
  return true;
}

// Fills exactly Width bytes and adds no closing nul: "AB" in a field of 4 becomes "AB  ", and a
// longer text is cut.
void StrToChars(std::string_view S, char* Field, std::size_t Width) {
  std::memset(Field, ' ', Width);
  std::size_t n = std::min(Width, S.size());
  // An empty view may have a null data pointer, which must not be handed to memcpy even for zero
  // bytes.
  if (n) std::memcpy(Field, S.data(), n);
}

void TrimRightStr(std::string& S) {
  std::size_t end = S.find_last_not_of(' ');
  S.erase(end == std::string::npos ? 0 : end + 1);
}

void CleanName(std::string& S) {
  TrimRightStr(S);
  // strchr also finds the closing nul of NameChars, so a nul character has to be tested for by
  // itself or it would be kept. Blanks inside the name go too, as they are not in NameChars.
  std::erase_if(S, [](char c) { return c == '\0' || std::strchr(NameChars, c) == nullptr; });
}

// The product of the seven sizes when it lies within 32 bits; a product beyond
// that range saturates to INT32_MAX (positive) or INT32_MIN (negative).
std::int32_t Product7(const TInt7& S) {
  // For example, sizes 50000 and 50000 with the rest 1 make 2500000000, which is returned as
  // 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Mat7ElmCount(S), INT32_MIN, INT32_MAX));
}

// ---- creation -------------------------------------------------------------------
bool NewHeadRec(THeadRec*& H, std::string& ErrMsg) { return SafeGetMemPooledT(H, sizeof(THeadRec), ErrMsg); }

// The fields not set here stay zero, so OrigDims holds 0 and not the 1 that unused slots carry
// elsewhere; the caller has to fill in the sizes.
bool NewHeader(THeadRec*& H, std::string_view Name, std::string_view Desc, std::string_view Type,
               std::string_view Storage, std::string& ErrMsg) {
  if (!NewHeadRec(H, ErrMsg)) return false;
  H->HeadName = Name;
  H->HeadDesc = Desc;
  H->HeadType = Type;
  H->Storage = Storage;
  return true;
}

bool NewHarFileObject(THarFile*& HF, std::string& ErrMsg) { return SafeGetMemT(HF, sizeof(THarFile), ErrMsg); }

bool NewSetRec(TSetRec*& S, std::string& ErrMsg) {
  // The memory is raw bytes, while TSetRec holds a std::string, which must be constructed before
  // anything is assigned to it. The records THeadRec and THarFile are trivially copyable and need
  // no such step.
  if (!SafeGetMemT(S, sizeof(TSetRec), ErrMsg)) return false;
  ::new (static_cast<void*>(S)) TSetRec{};
  return true;
}

// ---- release --------------------------------------------------------------------
bool FreeSetRec(TSetRec*& S, std::string& ErrMsg) {
  if (S == nullptr) return true;
  // Element names are owned whenever they are there, so they are released even
  // when HasElements was left unset.
  if (S->Elements != nullptr && !FreePStrVec(S->Elements, PStrVecHigh(S->Elements), ErrMsg)) {
    ErrMsg += "[FreeSetRec]";
    return false;
  }
  // Ends the object made by placement new in NewSetRec, so that Text gives up its own memory
  // before the block is released.
  S->~TSetRec();
  return SafeFreeMemT(S, sizeof(TSetRec), ErrMsg);
}

bool FreeSetRecArr(TSetRecArr*& A, std::int32_t& Count, std::string& ErrMsg) {
  if (A == nullptr) return true;
  // Keeps the walk inside the array, which has slots 1 to 1000, whatever Count says.
  const std::int32_t n = std::clamp(Count, 0, MaxSetRecs);
  for (std::int32_t i = 1; i <= n; ++i) {
    if (!FreeSetRec((*A)[static_cast<std::size_t>(i)], ErrMsg)) {
      ErrMsg += "[FreeSetRecArr]";
      return false;
    }
  }
  SafeFreeMemT(A, sizeof(TSetRecArr), ErrMsg);
  Count = 0;
  return true;
}

bool FreeHead(THeadRec*& H, std::string& ErrMsg) {
  if (H == nullptr) return true;
  THeadRec& h = *H;
  // Unlike the string vectors, the integer array is released by the counts in the record, so NRows
  // and NCols must still be those it was allocated with.
  if (!FreeLongIntArr(h.HeadIntArr, h.NRows, h.NCols, ErrMsg)) return Fail(ErrMsg, "FreeHead");
  // Vectors are released with the slot count they were made with, whatever the
  // counts of the record say.
  if (!FreePStrVec(h.HeadStrings, PStrVecHigh(h.HeadStrings), ErrMsg)) return Fail(ErrMsg, "FreeHead");
  if (!FreeMat7(h.HeadMat, ErrMsg)) return Fail(ErrMsg, "FreeHead");
  // Two slots may share one vector, which must be released once. Each later slot equal to an
  // earlier one is cleared: if slots 2, 5 and 7 share a vector, 5 and 7 become nil and the next
  // loop releases it through slot 2.
  for (std::size_t s = 2; s <= 7; ++s) {
    if (h.SetElements[s] == nullptr) continue;
    for (std::size_t t = 1; t < s; ++t) {
      if (h.SetElements[t] == h.SetElements[s]) {
        h.SetElements[s] = nullptr;
        break;
      }
    }
  }
  for (std::size_t s = 1; s <= 7; ++s) {
    if (h.SetElements[s] != nullptr && !FreePStrVec(h.SetElements[s], PStrVecHigh(h.SetElements[s]), ErrMsg))
      return Fail(ErrMsg, "FreeHead");
  }
  return SafeFreeMemT(H, sizeof(THeadRec), ErrMsg);
}

// Releases the contents first and the file object last. The first failure ends the walk with HF
// itself not yet released.
bool FreeHarData(THarFile*& HF, std::string& ErrMsg) {
  if (HF == nullptr) return true;
  THarFile& f = *HF;
  // Bound by reference so that FreeHead works on the slot and not on a copy. Only slots 1 to
  // NHeaders are visited, so a header stored past the count would not be released.
  for (THeadRec*& h : HeaderSlots(f))
    if (!FreeHead(h, ErrMsg)) return Fail(ErrMsg, "FreeHarData");
  // These four live in fields of their own, outside Headers, so the walk above does not reach
  // them.
  for (THeadRec** slot : {&f.XXHSHead, &f.XXCDHead, &f.XXCRHead, &f.XXFFHead})
    if (!FreeHead(*slot, ErrMsg)) return Fail(ErrMsg, "FreeHarData");
  if (!FreeSetRecArr(f.SetRecs, f.NSetRecs, ErrMsg)) return Fail(ErrMsg, "FreeHarData");
  if (!FreePStrVec(f.Strs, PStrVecHigh(f.Strs), ErrMsg)) return Fail(ErrMsg, "FreeHarData");
  return SafeFreeMemT(HF, sizeof(THarFile), ErrMsg);
}

}  // namespace korvast::har
