/*
 * Builds record files byte by byte, so that tests can feed the reader exact contents, including
 * inconsistent ones. The record builders assemble a payload, Framed wraps each payload for the
 * flavour and joins them, and RecordFile writes the result to a scratch file and opens it for
 * reading.
 */
#include "support/records.h"

#include <gtest/gtest.h>

using namespace korvast::har;

namespace testutil {

Bytes Frame(TFileFlavour Flavour, const Bytes& Data) {
  return Flavour == FlavourLahey ? LaheyFrame(Data) : FujitsuFrame(Data);
}

Bytes Framed(TFileFlavour Flavour, const std::vector<Bytes>& Records) {
  Bytes out;
  // The lead byte comes once per file, not per record, and is there even when Records is empty.
  if (Flavour == FlavourLahey) out.push_back(LaheyLeadByte);
  for (const auto& r : Records) Append(out, Frame(Flavour, r));
  return out;
}

Bytes StructRec(std::initializer_list<Bytes> Parts) {
  Bytes b = Str("    ");
  for (const auto& p : Parts) Append(b, p);
  return b;
}

Bytes DescRec(std::string_view Type, std::string_view Storage, std::string_view Text,
              const std::vector<std::int32_t>& Ints) {
  return StructRec({Pad(Type, 2), Pad(Storage, 4), Pad(Text, 70), LE32s(Ints)});
}

// The counts are written as given and not checked against S, so a record can claim more strings
// than it carries.
Bytes StrRec(std::int32_t KREC, std::int32_t NStrings, std::int32_t Nhere, const std::vector<std::string>& S,
             std::size_t Len) {
  Bytes b = StructRec({LE32(KREC), LE32(NStrings), LE32(Nhere)});
  for (const auto& s : S) Append(b, Pad(s, Len));
  return b;
}

Bytes StrRec(std::int32_t KREC, std::int32_t NStrings, const std::vector<std::string>& S, std::size_t Len) {
  return StrRec(KREC, NStrings, static_cast<std::int32_t>(S.size()), S, Len);
}

// A count of -99 means the real size of Kinds or Eltnam; other values, 0 included, are written as
// they are. Kinds without an Elno entry get 0, and Cut drops that many bytes from the end, so it
// must not exceed the record's length.
Bytes SetLabelRec::Record() const {
  Bytes b = StructRec({LE32(SetsToRead), LE32(acdmkn),
                       LE32(acdim == -99 ? static_cast<std::int32_t>(Kinds.size()) : acdim), Pad(Coeff, 12),
                       LE32(stknow)});
  for (const auto& n : Names) Append(b, Pad(n, 12));
  Append(b, Str(Kinds));
  for (std::size_t i = 0; i < Kinds.size(); ++i) Append(b, LE32(i < Elno.size() ? Elno[i] : 0));
  Append(b, LE32(NEltrd == -99 ? static_cast<std::int32_t>(Eltnam.size()) : NEltrd));
  for (const auto& n : Eltnam) Append(b, Pad(n, 12));
  b.resize(b.size() - static_cast<std::size_t>(Cut));
  return b;
}

RecordFile::RecordFile(TFileFlavour Flavour, const std::vector<Bytes>& Records)
    : RecordFile(Framed(Flavour, Records), Flavour) {}

RecordFile::RecordFile(const Bytes& FileBytes, TFileFlavour Flavour) {
  const std::string path = Dir.file("t.har");
  WriteFileBytes(path, FileBytes);
  EXPECT_TRUE(F.OpenRead(path));
  // Steps over the lead byte to the first record, so Lahey bytes passed in directly must already
  // begin with it.
  if (Flavour == FlavourLahey) F.Seek(1);
}

}  // namespace testutil
