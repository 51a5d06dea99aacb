// String ("1C") headers: reading the data records into a string vector,
// writing a whole header, and building a header in memory.
#include "harfile/strings.h"

#include <algorithm>
#include <cstring>

#include "harfile/description.h"
#include "harfile/layout.h"
#include "recfile/recbuf.h"
#include "recfile/recfile.h"

namespace korvast::har {

namespace {

using namespace layout;
constexpr std::int32_t MaxKeptChars = 255;  // characters of a string kept on reading

std::string MaxHarBufText(const char* Verb, std::int64_t NStrings, std::int64_t LenString) {
  return std::string(Verb) + std::to_string(NStrings) + " strings length " + std::to_string(LenString) +
         " (total size " + std::to_string(NStrings * LenString) + ") since buffer size MaxHarBuf is set to just " +
         std::to_string(MaxHarBuf);
}

}  // namespace

// NStrings and LenString come from a file: both are checked before anything
// is allocated. LenString below 1 is refused ("LenString<=0", as the writer
// refuses it) except for a header of no strings with LenString 0, which
// holds nothing and reads as an empty vector; a negative LenString is refused
// always. Each data record is read with elements of at least one byte, so a
// record of no strings reads even when LenString is 0.
bool GetHarStrings(TLaheyFile& F, TPStrVec& Strings, std::int32_t NStrings, std::int32_t LenString,
                   TFileFlavour Flavour, std::string& ErrMsg) {
  if (NotNilError(Strings, ErrMsg)) return Fail(ErrMsg, "GetHarStrings");
  if (NStrings < 0) return FailWith(ErrMsg, "NStrings<0 (" + std::to_string(NStrings) + ")", "GetHarStrings");
  if (LenString < 0 || (LenString == 0 && NStrings > 0)) return FailWith(ErrMsg, "LenString<=0", "GetHarStrings");
  const std::int64_t Total = static_cast<std::int64_t>(NStrings) * LenString;
  if (Total > MaxHarBuf) return FailWith(ErrMsg, MaxHarBufText("Cannot read ", NStrings, LenString), "GetHarStrings");

  const std::int32_t ElmSize = std::max<std::int32_t>(LenString, 1);
  // Every string must come from the data records, ElmSize bytes each: when
  // the rest of the file is shorter than that, the vector is not made. The
  // records are still read (nothing stored) so that the read fails where
  // and as it would otherwise.
  const bool Fits = F.Holds(std::int64_t{NStrings} * ElmSize);
  if (Fits && !AllocPStrVec(Strings, NStrings, ErrMsg)) return Fail(ErrMsg, "GetHarStrings");

  const std::size_t Kept = static_cast<std::size_t>(std::min(LenString, MaxKeptChars));
  std::int64_t Count = 0;
  bool ok = true;
  for (;;) {
    const std::uint8_t* Head = nullptr;
    const std::uint8_t* Elms = nullptr;
    std::int32_t NElms = 0;
    if (!GetRecBuf(F, Head, StrHeadSize, Elms, NElms, ElmSize, Flavour, ErrMsg)) {
      ok = false;
      break;
    }
    const std::int32_t KREC = LoadI32(Head + KrecOff);
    const std::int32_t HeadNStrings = LoadI32(Head + StrNStringsOff);
    const std::int32_t Nhere = LoadI32(Head + StrNHereOff);
    if (HeadNStrings != NStrings) {
      ok = false;
      ErrMsg = "Unexpected number of strings in record";
      break;
    }
    if (NElms != Nhere) {
      ok = false;
      ErrMsg = "1C record wrong length";
      break;
    }
    if (Count + Nhere > NStrings) {
      ok = false;
      ErrMsg = "Too many strings in 1C record: " + std::to_string(Count + Nhere) + " of " + std::to_string(NStrings);
      break;
    }
    for (std::int32_t j = 1; Strings != nullptr && j <= Nhere; ++j) {
      const char* p = reinterpret_cast<const char*>(Elms) + static_cast<std::int64_t>(j - 1) * ElmSize;
      std::string s(p, Kept);
      TrimRightStr(s);
      SetPStr(Strings[Count + j], s, ErrMsg);
    }
    Count += Nhere;
    if (KREC == 1) {
      if (Count != NStrings || Strings == nullptr) {  // the second cannot happen: the records held them all
        ok = false;
        ErrMsg = "Too few strings in 1C record";
      }
      break;
    }
  }
  if (ok) return true;
  Fail(ErrMsg, "GetHarStrings");
  FreePStrVec(Strings, NStrings, ScratchErrMsg);
  return false;
}

bool Get1CData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Get1CData");
  if (HeadKind(Header->HeadType) != THeadKind::Strings) return FailWith(ErrMsg, "Not a String Header", "Get1CData");
  if (!GetHarStrings(F, Header->HeadStrings, Header->NStrings, Header->LenString, Flavour, ErrMsg))
    return Fail(ErrMsg, "Get1CData");
  return true;
}

// Writes the name record, the description record and the strings. Strings
// that fit in one record of the largest length a reader accepts go in a
// single record with head (1, NStrings, NStrings). Larger headers are split
// over several records holding as many whole strings as fit, KREC counting
// down to 1. Headers that no reader could read back (more than MaxHarBuf
// bytes of strings, or one string too long for any record) are refused
// before anything is written.
namespace {
// Bytes of strings one record can hold.
constexpr std::int64_t MaxElmBytesPerRec = MaxRecLen - LenHead - StrHeadSize;
}  // namespace

bool Check1CData(const THeadRec* Header, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "Write1CData");
  const THeadRec& H = *Header;
  if (HeadKind(H.HeadType) != THeadKind::Strings) return FailWith(ErrMsg, "Not a String Header", "Write1CData");
  if (H.LenString < 1) return FailWith(ErrMsg, "LenString<=0", "Write1CData");
  if (H.NStrings < 0) return FailWith(ErrMsg, "NStrings<0 (" + std::to_string(H.NStrings) + ")", "Write1CData");
  const std::int64_t NStrings = H.NStrings;
  const std::int64_t LenString = H.LenString;
  if (NStrings * LenString > MaxHarBuf)
    return FailWith(ErrMsg, MaxHarBufText("Cannot write ", NStrings, LenString), "Write1CData");
  if (NStrings > 0 && LenString > MaxElmBytesPerRec)
    return FailWith(ErrMsg,
                    "Cannot write strings of length " + std::to_string(LenString) + ": a record holds at most " +
                        std::to_string(MaxElmBytesPerRec) + " bytes of strings",
                    "Write1CData");
  return true;
}

bool Write1CData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  return Check1CData(Header, ErrMsg) && Emit1CData(F, *Header, Flavour, ErrMsg);
}

bool Emit1CData(TLaheyFile& F, const THeadRec& H, TFileFlavour Flavour, std::string& ErrMsg) {
  const std::int64_t NStrings = H.NStrings;
  const std::int64_t LenString = H.LenString;
  const std::int64_t PerRec = std::min<std::int64_t>(NStrings, MaxElmBytesPerRec / LenString);
  const std::int64_t NRecs = NStrings == 0 ? 1 : (NStrings + PerRec - 1) / PerRec;

  const std::int32_t Ints[3] = {2, H.NStrings, H.LenString};
  if (!WriteNameAndDesc(F, H.HeadName.view(), H.HeadType.view(), H.Storage.view(), H.HeadDesc.view(), Ints, 3,
                        Flavour, ErrMsg))
    return Fail(ErrMsg, "Write1CData");

  const std::int64_t BufSize = PerRec * LenString;
  char* Buf = nullptr;
  if (!SafeGetMemT(Buf, BufSize, ErrMsg)) return Fail(ErrMsg, "Write1CData");
  bool ok = true;
  std::int64_t Next = 1;  // index of the next string to write
  for (std::int64_t RecsLeft = NRecs; RecsLeft >= 1 && ok; --RecsLeft) {
    const std::int64_t Nhere = std::min(PerRec, NStrings - Next + 1);
    for (std::int64_t j = 0; j < Nhere; ++j) {
      const std::string& s = PStrVecAt(H.HeadStrings, static_cast<std::int32_t>(Next + j));
      std::string_view v(s);
      if (v.size() > static_cast<std::size_t>(MaxKeptChars)) v = v.substr(0, MaxKeptChars);
      StrToChars(v, Buf + j * LenString, static_cast<std::size_t>(LenString));
    }
    std::uint8_t RecHead[StrHeadSize];
    StoreI32(RecHead + KrecOff, static_cast<std::int32_t>(RecsLeft));
    StoreI32(RecHead + StrNStringsOff, H.NStrings);
    StoreI32(RecHead + StrNHereOff, static_cast<std::int32_t>(Nhere));
    ok = WriteRecBuf(F, RecHead, StrHeadSize, Buf, Nhere, H.LenString, Flavour, ErrMsg);
    Next += Nhere;
  }
  SafeFreeMemT(Buf, BufSize, ScratchErrMsg);
  if (!ok) return Fail(ErrMsg, "Write1CData");
  return true;
}

// Create1C takes the vector over whatever the outcome: on success the new
// header owns it, on failure it is released (with the slot count the block
// really has). Either way Strings is nil on return, so callers never release
// it themselves. Besides the steps of building the record, it refuses a
// negative NStrings and a vector with fewer than NStrings strings, which the
// header could not own consistently.
bool Create1C(THeadRec*& Header, std::string_view Name, std::string_view Description, TPStrVec& Strings,
              std::int32_t NStrings, std::int32_t LenString, std::string& ErrMsg) {
  auto Refuse = [&]() {
    Fail(ErrMsg, "Create1C");
    FreePStrVec(Strings, PStrVecHigh(Strings), ScratchErrMsg);
    Strings = nullptr;
    return false;
  };
  if (NStrings < 0) {
    ErrMsg = "NStrings<0 (" + std::to_string(NStrings) + ")";
    return Refuse();
  }
  if (NStrings > 0 && PStrVecHigh(Strings) < NStrings) {
    ErrMsg = "String vector holds fewer than " + std::to_string(NStrings) + " strings";
    return Refuse();
  }
  if (Header != nullptr && !FreeHead(Header, ErrMsg)) return Refuse();
  if (!NewHeader(Header, Name, Description, "1C", "FULL", ErrMsg)) return Refuse();
  THeadRec& H = *Header;
  H.LenString = LenString;
  H.NStrings = NStrings;
  H.HeadStrings = Strings;
  Strings = nullptr;
  return true;
}

}  // namespace korvast::har
