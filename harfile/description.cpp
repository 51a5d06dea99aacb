// The description record of a header, and the dimension routines shared by
// the header layer.
#include "harfile/description.h"

#include <algorithm>
#include <cstring>

#include "recfile/recbuf.h"

namespace korvast::har {

using namespace layout;

// Converts a header's description record between its fixed layout in the file and separate fields,
// and derives and prints dimensions. Reading and writing both ask GetIntsExpected how many
// integers the type and storage call for, so the writer produces the count the reader demands.
// Dimension arrays run backwards, file dimension d in slot 8-d, and DimSlot converts either way.
bool GetIntsExpected(std::string_view DataType, std::string_view Storage, std::int32_t& NInts, std::string& ErrMsg) {
  const std::string_view t = DataType.substr(0, 2);
  auto badStorage = [&]() {
    return FailWith(ErrMsg, "Unrecognized Storage Method: " + std::string(Storage), "GetIntsExpected");
  };
  switch (HeadKind(t)) {
    case THeadKind::RealPlain:
    case THeadKind::RealLabelled:
      NInts = 8;
      if (Storage != "FULL" && Storage != "SPSE") return badStorage();
      return true;
    case THeadKind::Strings:
    case THeadKind::Integers:
    case THeadKind::RealMatrix:
      NInts = 3;
      if (Storage != "FULL") return badStorage();
      return true;
    case THeadKind::Unknown:
      return FailWith(ErrMsg, "Unrecognized Data Type " + std::string(t), "GetIntsExpected");
  }
  return false;  // not reached: every kind returns above
}

// DataType and Storage are set before the checks, because the expected count depends on them, so
// they may have changed when the result is false. Desc and Ints are touched only once the record
// is accepted.
bool GetDesc(TLaheyFile& F, FixedText<2>& DataType, FixedText<4>& Storage, FixedText<70>& Desc, TDescInts& Ints,
             TFileFlavour Flavour, std::string& ErrMsg) {
  ErrMsg.clear();
  const std::uint8_t* head = nullptr;
  const std::uint8_t* elms = nullptr;
  std::int32_t nInts = 0;
  if (!GetRecBuf(F, head, DescHeadSize, elms, nInts, 4, Flavour, ErrMsg)) return Fail(ErrMsg, "GetDesc");
  const char* h = reinterpret_cast<const char*>(head);
  DataType.assign(std::string_view(h + DescTypeOff, DescTypeLen));
  Storage.assign(std::string_view(h + DescStorageOff, DescStorageLen));
  std::int32_t expected = 0;
  if (!GetIntsExpected(DataType.view(), Storage.view(), expected, ErrMsg)) return Fail(ErrMsg, "GetDesc");
  if (nInts != expected) return FailWith(ErrMsg, "Description Record wrong length", "GetDesc");
  std::string text(h + DescTextOff, DescTextLen);
  TrimRightStr(text);
  Desc = text;
  for (std::int32_t i = 0; i < nInts; ++i) Ints[static_cast<std::size_t>(i)] = LoadI32(elms + 4 * i);
  return true;
}

bool WriteDesc(TLaheyFile& F, std::string_view DataType, std::string_view Storage, std::string_view Desc,
               const std::int32_t* Ints, std::int32_t NInts, TFileFlavour Flavour, std::string& ErrMsg) {
  std::int32_t expected = 0;
  if (!GetIntsExpected(DataType.substr(0, 2), Storage, expected, ErrMsg)) return Fail(ErrMsg, "WriteDesc");
  if (NInts != expected) return FailWith(ErrMsg, "Bad NInts", "WriteDesc");
  if (NilError(Ints, ErrMsg)) return Fail(ErrMsg, "WriteDesc");
  char head[DescHeadSize];
  StrToChars(DataType, head + DescTypeOff, DescTypeLen);
  StrToChars(Storage, head + DescStorageOff, DescStorageLen);
  StrToChars(Desc, head + DescTextOff, DescTextLen);
  // The integers go out little-endian whatever the byte order of this machine.
  std::uint8_t elms[4 * DescMaxInts];
  // The count test above leaves 3 or 8 here, so elms needs room for at least 8 integers.
  for (std::int32_t i = 0; i < NInts; ++i) StoreI32(elms + 4 * i, Ints[i]);
  ErrMsg.clear();
  if (!WriteRecBuf(F, head, DescHeadSize, elms, NInts, 4, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteDesc");
  return true;
}

bool WriteNameAndDesc(TLaheyFile& F, std::string_view Name, std::string_view DataType, std::string_view Storage,
                      std::string_view Desc, const std::int32_t* Ints, std::int32_t NInts, TFileFlavour Flavour,
                      std::string& ErrMsg) {
  char name[NameRecSize];
  StrToChars(Name, name, NameRecSize);  // a name shorter than 4 is blank padded
  // The name record goes first, and a failure there stops the description. Type, storage and count
  // are examined only inside WriteDesc, so a refusal there comes after the name has gone to
  // WriteLaheyRec.
  return WriteLaheyRec(F, name, NameRecSize, Flavour, ErrMsg) &&
         WriteDesc(F, DataType, Storage, Desc, Ints, NInts, Flavour, ErrMsg);
}

bool FindNDim(const TInt7& OrigDims, std::int32_t& NDim, std::string& ErrMsg) {
  // Slot s holds file dimension 8-s: walk dimensions 7 down to 2. Dimension 1
  // is never examined, and neither is anything below the one that stops the walk.
  for (std::size_t s = 1; s <= 6; ++s) {
    if (OrigDims[s] < 0) {
      ErrMsg = "Dimension < 0 [FindNDim]";
      return false;
    }
    // A size of 0 stops the walk too. With slots 1 to 7 holding 1, 1, 1, 1, 3, 1, 5 it stops at
    // slot 5 and NDim is 3: the shape is 5 by 1 by 3, the inner 1 being kept.
    if (OrigDims[s] != 1) {
      NDim = DimSlot(s);
      return true;
    }
  }
  NDim = 1;
  return true;
}

// N outside 0..7 is taken as the nearest of the two.
std::string LabelledDimsText(const TInt7& OrigDims, const std::array<TName12, 8>& SetNames, std::int32_t N,
                             bool NumbersOnly) {
  const std::int32_t n = std::clamp(N, 0, 7);
  if (n == 0) return "1";
  std::string out;
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::size_t s = static_cast<std::size_t>(DimSlot(k));
    if (k > 1) out += '*';
    // A dimension without a set name shows its size: for N = 2, with slot 7 named REG and slot 6
    // unnamed of size 4, the text is REG*4; with NumbersOnly and 10 in slot 7 it is 10*4.
    if (!NumbersOnly && !SetNames[s].empty())
      out += SetNames[s].view();
    else
      out += std::to_string(OrigDims[s]);
  }
  return out;
}

}  // namespace korvast::har
