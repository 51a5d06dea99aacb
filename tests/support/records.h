// Record bytes built by hand, independent of the library's own writers: the
// framing of whole files and the structured records of headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/recfile.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace testutil {

// One record's data between the markers of the flavour's framing.
Bytes Frame(TFileFlavour Flavour, const Bytes& Data);
// A whole file: the lead byte of the old framing, then each record framed.
Bytes Framed(TFileFlavour Flavour, const std::vector<Bytes>& Records);

// A structured record's data: the four-blank lead, then the parts.
Bytes StructRec(std::initializer_list<Bytes> Parts);

// A description record's data: type (2 bytes), storage (4), description
// (70), then the integers.
Bytes DescRec(std::string_view Type, std::string_view Storage, std::string_view Text,
              const std::vector<std::int32_t>& Ints);

// A string record's data: head (KREC, NStrings, Nhere), then the strings each
// cut or padded to Len. Without Nhere it is the number of strings given.
Bytes StrRec(std::int32_t KREC, std::int32_t NStrings, std::int32_t Nhere, const std::vector<std::string>& S,
             std::size_t Len);
Bytes StrRec(std::int32_t KREC, std::int32_t NStrings, const std::vector<std::string>& S, std::size_t Len);

// The fields of a set-label record; Record() lays them out after the lead.
// The defaults are a record of unknown ('k'/'u') labels with no element names.
struct SetLabelRec {
  std::int32_t SetsToRead = 0;
  std::int32_t acdmkn = -1;
  std::string Coeff = "COEF";
  std::int32_t stknow = -1;
  std::vector<std::string> Names;
  std::string Kinds;
  std::vector<std::int32_t> Elno;  // defaults to zeros
  std::vector<std::string> Eltnam;
  std::int32_t acdim = -99;   // -99: the number of kinds
  std::int32_t NEltrd = -99;  // -99: the number of element names
  std::int64_t Cut = 0;       // bytes removed from the end of the record

  Bytes Record() const;
};

// A file holding the given records (or exactly the given bytes), open for
// reading at its first record.
struct RecordFile {
  TempDir Dir;
  TLaheyFile F;
  RecordFile(TFileFlavour Flavour, const std::vector<Bytes>& Records);
  RecordFile(const Bytes& FileBytes, TFileFlavour Flavour);
};

}  // namespace testutil
