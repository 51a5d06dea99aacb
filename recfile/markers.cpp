// The length markers of both framings: encoding and decoding them, reading
// and writing whole records, and creating a file with its lead byte.
#include "recfile/recfile.h"

#include <cstring>

#include "memory/memory.h"
#include "recfile/detail/texts.h"
#include "recfile/framing.h"
#include "recfile/recbuf.h"

namespace korvast::har {

using detail::EndOfFileText;
using detail::TooLongText;

// ---- the old framing's arithmetic -------------------------------------------

TRecLenCode EncodeRecLen(std::int64_t V) {
  // V must lie in 0 to MarkerMaxLen, or the code outgrows the four bytes. For V = 100 two bytes
  // are needed, so NExtra is 1 and the code is 401 (0x191), stored as 91 01. All four of Bytes are
  // set, but only the first NExtra + 1 belong to the marker.
  TRecLenCode c{};
  c.NExtra = RecLenBytes(V) - 1;
  auto code = static_cast<std::uint64_t>(V) * 4 + static_cast<std::uint64_t>(c.NExtra);
  for (int i = 0; i < 4; ++i) c.Bytes[i] = static_cast<std::uint8_t>(code >> (8 * i));
  return c;
}

// The bounds are exclusive: 63 takes one byte, 64 takes two. ChkRecLen relies on the same steps to
// know how long a trailing marker must be.
std::int32_t RecLenBytes(std::int64_t V) {
  if (V < Marker1Limit) return 1;
  if (V < Marker2Limit) return 2;
  if (V < Marker3Limit) return 3;
  return 4;
}

// ---- routines ------------------------------------------------------------

bool FileRead(TLaheyFile& F, void* Buf, std::int64_t Count, std::string& ErrMsg) {
  // A short read counts as failure, though part of Buf may be filled by then. The test of Eof
  // comes first, so even a Count of 0 fails at the end of the file.
  if (Count < 0 || F.Eof() || F.Read(Buf, Count) != Count) {
    ErrMsg = EndOfFileText;
    return false;
  }
  return true;
}

namespace {

// The lead byte of the old framing in a file or image just created.
bool WriteLeadByte(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  if (Flavour != FlavourLahey) return true;
  // The flush makes a failing store show here, before any record is written; F is then closed for
  // the caller.
  if (!F.Write(&LaheyLeadByte, 1) || !F.Flush()) {
    F.Close();
    return FailWith(ErrMsg, NoSpaceText, "CreateLaheyFile");
  }
  return true;
}

}  // namespace

bool CreateLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour Flavour, std::string& ErrMsg) {
  if (!F.Create(FileName)) return FailWith(ErrMsg, "Can't create file: " + FileName, "CreateLaheyFile");
  return WriteLeadByte(F, Flavour, ErrMsg);
}

bool CreateLaheyImage(TLaheyFile& F, std::vector<std::byte>& Out, const std::string& Name, TFileFlavour Flavour,
                      std::string& ErrMsg) {
  if (!F.CreateImage(Out, Name)) return FailWith(ErrMsg, "Can't create file: " + Name, "CreateLaheyFile");
  return WriteLeadByte(F, Flavour, ErrMsg);
}

// The low two bits of the first byte tell how many bytes follow. From 91 01 come one extra byte,
// the length 36 + 64 = 100 and the check value 102, which ChkRecLen expects after the record.
// Bytes not read stay zero and add nothing to the sum.
bool GetRecLen(TLaheyFile& F, std::int64_t& RecLen, std::int64_t& RecLenCheck, std::string& ErrMsg) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  if (!FileRead(F, b, 1, ErrMsg)) return Fail(ErrMsg, "GetRecLen");
  int nextra = b[0] & 3;
  if (nextra > 0 && !FileRead(F, b + 1, nextra, ErrMsg)) return Fail(ErrMsg, "GetRecLen");
  RecLen = (std::int64_t{b[0]} >> 2) + (std::int64_t{b[1]} << 6) + (std::int64_t{b[2]} << 14) +
           (std::int64_t{b[3]} << 22);
  RecLenCheck = RecLen + nextra + 1;
  return true;
}

bool ChkRecLen(TLaheyFile& F, std::int64_t RecLenCheck, std::string& ErrMsg) {
  // The size comes from the expected value, not from the file. It can differ from the leading
  // marker's: a record of 63 bytes has a leading marker of one byte, but its check value 64 needs
  // two.
  int n = RecLenBytes(RecLenCheck);
  std::uint8_t t[4];
  if (!FileRead(F, t, n, ErrMsg)) return Fail(ErrMsg, "ChkRecLen");
  if ((t[n - 1] & 3) != n - 1) return FailWith(ErrMsg, "Bad NExtraCheck value", "ChkRecLen");
  // The bytes are reversed, so the last holds NExtra and the lowest six bits. For 01 99 that gives
  // 38, plus 1 << 6, which is 102.
  std::int64_t value = t[n - 1] >> 2;
  for (int k = 1; k < n; ++k) value += std::int64_t{t[n - 1 - k]} << (6 + 8 * (k - 1));
  if (value != RecLenCheck) return FailWith(ErrMsg, "Bad RecLenCheck value", "ChkRecLen");
  return true;
}

bool FujiGetRecLen(TLaheyFile& F, std::int32_t& RecLen, std::string& ErrMsg) {
  std::uint8_t b[4];
  if (!FileRead(F, b, 4, ErrMsg)) return Fail(ErrMsg, "FujiGetRecLen");
  RecLen = LoadI32(b);
  if (RecLen < 0) return FailWith(ErrMsg, "RecLen<0", "FujiGetRecLen");
  return true;
}

bool FujiChkRecLen(TLaheyFile& F, std::int32_t RecLen, std::string& ErrMsg) {
  std::uint8_t b[4];
  if (!FileRead(F, b, 4, ErrMsg)) return Fail(ErrMsg, "FujiChkRecLen");
  if (LoadI32(b) != RecLen) return FailWith(ErrMsg, "Bad RecLenCheck value", "FujiChkRecLen");
  return true;
}

// Without a Dest the whole record goes to Buf. Its size is not passed, so Buf must have room for
// any length up to MaxRecLen that the file may hold.
bool GetLaheyRec(TLaheyFile& F, void* Buf, std::int32_t& RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  bool split = false;
  return GetLaheyRecSplit(F, Buf, 0, nullptr, 0, RecLen, split, Flavour, ErrMsg);
}

// Splits a record only when its length is exactly Split + DestSize: with 24 and 8000, a record of
// 8024 bytes is divided, while one of 8020 goes to Buf whole. SplitDone is set before the bytes
// are read, so it means something only when the result is true.
bool GetLaheyRecSplit(TLaheyFile& F, void* Buf, std::int64_t Split, void* Dest, std::int64_t DestSize,
                      std::int32_t& RecLen, bool& SplitDone, TFileFlavour Flavour, std::string& ErrMsg,
                      const std::uint8_t** Lent) {
  SplitDone = false;
  if (Lent != nullptr) *Lent = nullptr;
  std::int64_t len = 0, check = 0;
  if (Flavour != FlavourLahey) {
    if (!FujiGetRecLen(F, RecLen, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    len = RecLen;
  } else {
    if (!GetRecLen(F, len, check, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    RecLen = static_cast<std::int32_t>(len);  // below 2^30: always fits
  }
  if (len > MaxRecLen) return FailWith(ErrMsg, TooLongText, "GetLaheyRec");
  // The record's bytes are read as they come: never more than the file
  // holds, whatever its marker says.
  SplitDone = Dest != nullptr && DestSize > 0 && Split >= 0 && len == Split + DestSize;
  // The trailing marker (4 bytes at most) must follow in the buffer too, so
  // that checking it leaves the lent bytes in place.
  auto rest = [&] {
    // When the loan succeeds, Dest is left unwritten and the caller must take the bytes from
    // *Lent; otherwise they are copied to Dest.
    if (Lent != nullptr && (*Lent = F.Borrow(DestSize, 4)) != nullptr) return true;
    return FileRead(F, Dest, DestSize, ErrMsg);
  };
  const bool read = SplitDone ? FileRead(F, Buf, Split, ErrMsg) && rest() : FileRead(F, Buf, len, ErrMsg);
  if (!read || !(Flavour != FlavourLahey ? FujiChkRecLen(F, RecLen, ErrMsg) : ChkRecLen(F, check, ErrMsg)))
    return Fail(ErrMsg, "GetLaheyRec");
  return true;
}

// Returns the number of bytes of Out to write. In the old framing a record of 100 bytes gets 91 01
// before it and, for 100 + 2, 01 99 after it. In the new framing both markers are the same.
std::int32_t EncodeRecordMarker(std::uint8_t Out[4], std::int64_t RecLen, TFileFlavour Flavour, bool Leading) {
  if (Flavour != FlavourLahey) {
    StoreI32(Out, static_cast<std::int32_t>(RecLen));
    return 4;
  }
  const TRecLenCode lead = EncodeRecLen(RecLen);
  const std::int32_t nLead = lead.NExtra + 1;
  if (Leading) {
    std::memcpy(Out, lead.Bytes, static_cast<std::size_t>(nLead));
    return nLead;
  }
  const TRecLenCode trail = EncodeRecLen(RecLen + nLead);
  const std::int32_t n = trail.NExtra + 1;
  for (std::int32_t i = 0; i < n; ++i) Out[i] = trail.Bytes[n - 1 - i];  // reversed
  return n;
}

bool WriteRecordMarker(TLaheyFile& F, std::int64_t RecLen, TFileFlavour Flavour, bool Leading) {
  std::uint8_t b[4];
  return F.Write(b, EncodeRecordMarker(b, RecLen, Flavour, Leading));
}

// The bound is what a marker can carry, not MaxRecLen, the lower limit that applies when reading.
bool CheckWriteLen(std::int64_t RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  if (RecLen < 0) {
    ErrMsg = "RecLen<0";
    return false;
  }
  if (RecLen > (Flavour == FlavourLahey ? LaheyMaxWriteLen : FujitsuMaxWriteLen)) {
    ErrMsg = TooLongText;
    return false;
  }
  return true;
}

bool WriteLaheyRec(TLaheyFile& F, const void* Buf, std::int32_t RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  // Both checks come before the first marker, so a refused record leaves nothing in the file. A
  // null Buf is accepted for an empty record.
  if (!CheckWriteLen(RecLen, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteLaheyRec");
  if (RecLen > 0 && NilError(Buf, ErrMsg)) return Fail(ErrMsg, "WriteLaheyRec");
  // Within a batch the flush is left out, so success there does not yet show that the record has
  // reached the store.
  if (!WriteRecordMarker(F, RecLen, Flavour, true) || !F.Write(Buf, RecLen) ||
      !WriteRecordMarker(F, RecLen, Flavour, false) || (!F.InBatch() && !F.Flush()))
    return FailWith(ErrMsg, NoSpaceText, "WriteLaheyRec");
  return true;
}

}  // namespace korvast::har
