// Structured records (lead, head, elements) and the search for header names.
#include "recfile/recbuf.h"

#include <cstring>

#include "memory/memory.h"

namespace korvast::har {

namespace {

// The elements are Runs (NElms * sizelms bytes together); Kept: WriteKept for them.
bool PutRecBuf(TLaheyFile& F, const void* Head, std::int32_t StrucSiz, std::span<const TPiece> Runs,
               std::int64_t NElms, std::int32_t sizelms, TFileFlavour Flavour, bool Kept, std::string& ErrMsg) {
  ErrMsg.clear();
  // Lengths in 64 bits; a negative part or a total the framing cannot carry is refused
  // before anything is written.
  if (StrucSiz < 0 || NElms < 0 || sizelms < 0) return FailWith(ErrMsg, "RecLen<0", "WriteRecBuf");
  if (sizelms > 0 && NElms > INT32_MAX / sizelms) return FailWith(ErrMsg, "File record too long", "WriteRecBuf");
  const std::int64_t lenElms = NElms * sizelms;
  const std::int64_t recLen = std::int64_t{StrucSiz} + LenHead + lenElms;
  if (!CheckWriteLen(recLen, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteRecBuf");
  if (StrucSiz > 0 && NilError(Head, ErrMsg)) return Fail(ErrMsg, "WriteRecBuf");
  std::int64_t runBytes = 0;
  for (const TPiece& r : Runs) {
    if (r.Size > 0 && NilError(r.Data, ErrMsg)) return Fail(ErrMsg, "WriteRecBuf");
    runBytes += r.Size;
  }
  if (runBytes != lenElms) return FailWith(ErrMsg, "Element runs<>NElms", "WriteRecBuf");

  // The pieces, each copied once into F's buffer (an element run at least
  // as large as the buffer goes straight to the file, a kept one is passed
  // by reference); outside a batch the record leaves with one flush.
  std::uint8_t lead[4 + LenHead], trail[4];
  const std::int32_t nLead = EncodeRecordMarker(lead, recLen, Flavour, true);
  std::memcpy(lead + nLead, FourBlanks, LenHead);
  const std::int32_t nTrail = EncodeRecordMarker(trail, recLen, Flavour, false);
  bool ok = F.Write(lead, nLead + LenHead) && (StrucSiz <= 0 || F.Write(Head, StrucSiz));
  for (const TPiece& r : Runs)
    if (ok && r.Size > 0) ok = Kept ? F.WriteKept(r.Data, r.Size) : F.Write(r.Data, r.Size);
  if (!ok || !F.Write(trail, nTrail) || (!F.InBatch() && !F.Flush()))
    return FailWith(ErrMsg, NoSpaceText, "WriteRecBuf");
  return true;
}

}  // namespace

bool WriteRecBuf(TLaheyFile& F, const void* Head, std::int32_t StrucSiz, const void* Elms, std::int64_t NElms,
                 std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg) {
  // The run is counted from the sizes given, so that a nil Elms with elements is refused as such.
  const std::int64_t len = sizelms > 0 && NElms > 0 && NElms <= INT32_MAX / sizelms ? NElms * sizelms : 0;
  const TPiece run{Elms, len};
  return PutRecBuf(F, Head, StrucSiz, {&run, 1}, NElms, sizelms, Flavour, false, ErrMsg);
}

bool WriteRecBufKept(TLaheyFile& F, const void* Head, std::int32_t StrucSiz, std::span<const TPiece> Runs,
                     std::int64_t NElms, std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg) {
  return PutRecBuf(F, Head, StrucSiz, Runs, NElms, sizelms, Flavour, true, ErrMsg);
}

bool GetRecBuf(TLaheyFile& F, const std::uint8_t*& Head, std::int32_t StrucSiz, const std::uint8_t*& Elms,
               std::int32_t& NElms, std::int32_t sizelms, TFileFlavour Flavour, std::string& ErrMsg) {
  bool direct = false;
  return GetRecBufInto(F, Head, StrucSiz, Elms, NElms, sizelms, nullptr, 0, direct, Flavour, ErrMsg);
}

bool GetRecBufInto(TLaheyFile& F, const std::uint8_t*& Head, std::int32_t StrucSiz, const std::uint8_t*& Elms,
                   std::int32_t& NElms, std::int32_t sizelms, void* Dest, std::int64_t DestElms, bool& Direct,
                   TFileFlavour Flavour, std::string& ErrMsg) {
  Head = nullptr;
  Elms = nullptr;
  NElms = 0;
  Direct = false;
  if (sizelms <= 0) return FailWith(ErrMsg, "sizelms=0", "GetRecBuf");
  if (StrucSiz < 0) return FailWith(ErrMsg, "StrucSiz<0", "GetRecBuf");
  EnsureRecordBuffer();
  if (NilError(RecordBuffer, ErrMsg)) return Fail(ErrMsg, "GetRecBuf");
  std::int32_t recLen = 0;
  const std::int64_t need = std::int64_t{StrucSiz} + LenHead;
  const std::int64_t destBytes = DestElms > 0 && DestElms <= MaxRecLen / sizelms ? DestElms * sizelms : 0;
  const std::uint8_t* lent = nullptr;
  if (!GetLaheyRecSplit(F, RecordBuffer, need, Dest, destBytes, recLen, Direct, Flavour, ErrMsg, &lent))
    return Fail(ErrMsg, "GetRecBuf");
  if (recLen < need)
    return FailWith(ErrMsg, "Record too Short " + std::to_string(recLen) + "/" + std::to_string(need), "GetRecBuf");
  const std::int64_t rest = recLen - need;
  if (rest % sizelms != 0) return FailWith(ErrMsg, "Non-Unit Record Length", "GetRecBuf");
  Head = RecordBuffer + LenHead;
  Elms = lent != nullptr ? lent : Direct ? static_cast<const std::uint8_t*>(Dest) : Head + StrucSiz;
  if (lent != nullptr) Direct = false;
  NElms = static_cast<std::int32_t>(rest / sizelms);
  return true;
}

bool SkipHead(TLaheyFile& F, char NameArea[4], bool& Found, TFileFlavour Flavour, std::string& ErrMsg) {
  Found = false;
  // Every pass consumes at least one marker byte, so the loop ends.
  while (!F.Eof()) {
    if (Flavour != FlavourLahey) {
      std::int32_t recLen = 0;
      if (!FujiGetRecLen(F, recLen, ErrMsg)) return Fail(ErrMsg, "SkipHead");
      if (recLen == 4) {
        if (!FileRead(F, NameArea, 4, ErrMsg) || !FujiChkRecLen(F, 4, ErrMsg)) return Fail(ErrMsg, "SkipHead");
        Found = true;
        return true;
      }
      F.Seek(F.Position() + recLen);
      if (!FujiChkRecLen(F, recLen, ErrMsg)) return Fail(ErrMsg, "SkipHead");
    } else {
      std::int64_t recLen = 0, check = 0;
      if (!GetRecLen(F, recLen, check, ErrMsg)) return Fail(ErrMsg, "SkipHead");
      if (recLen == 4) {
        if (!FileRead(F, NameArea, 4, ErrMsg) || !ChkRecLen(F, check, ErrMsg)) return Fail(ErrMsg, "SkipHead");
        Found = true;
        return true;
      }
      // The trailing marker of a skipped record is stepped over unread; a
      // record cut short leaves the position past the end, which ends the search.
      F.Seek(F.Position() + recLen + RecLenBytes(check));
    }
  }
  return true;
}

bool GetHead(TLaheyFile& F, FixedText<4>& HeaderName, bool& Found, TFileFlavour Flavour, std::string& ErrMsg) {
  HeaderName = std::string_view(FourBlanks, 4);
  if (!SkipHead(F, HeaderName.data(), Found, Flavour, ErrMsg)) return Fail(ErrMsg, "GetHead");
  for (char& c : HeaderName.Data)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return true;
}

}  // namespace korvast::har
