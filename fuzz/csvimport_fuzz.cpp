// har import's reading of a CSV text, as a library call: the same text given
// whole and given in random pieces must give the same header (name, kind,
// shape, labels, values bit for bit) or the same refusal, word for word.
// The first input byte chooses the encoding (bits 0-1: UTF-8, Windows-1252,
// Latin-1, UTF-8) and the decimal sign (bit 2: a comma); the second seeds
// the cuts; the rest is the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/har/common.h"
#include "tools/har/formats/headercsv.h"

using namespace korvast::har;

namespace {

[[noreturn]] void Refuse(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

// What reading gives: the header's parts as texts, or the refusal.
struct CsvOutcome {
  std::string refusal;
  std::vector<std::string> parts;
};

CsvOutcome ReadCsv(const tool::CsvText& text, const tool::CsvImport& how) {
  CsvOutcome o;
  try {
    const Header h = tool::HeaderFromCsv(text, "fuzz.csv", "FUZZ", "", how);
    o.parts.push_back(std::string(h.type()));
    for (const std::size_t n : h.shape()) o.parts.push_back("size " + std::to_string(n));
    for (const Dim& d : h.dims()) {
      o.parts.push_back("set " + d.set);
      for (const std::string& e : d.elements) o.parts.push_back("element " + e);
    }
    if (h.kind() == Kind::Strings)
      for (const std::string& s : h.strings()) o.parts.push_back("string " + s);
    if (h.kind() == Kind::Integers)
      for (const std::int32_t v : h.integers()) o.parts.push_back(std::to_string(v));
    if (h.kind() == Kind::Reals)
      for (const float v : h.reals()) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        o.parts.push_back(std::to_string(bits));
      }
  } catch (const tool::Failure& e) {
    o.refusal = e.what();
    if (o.refusal.empty()) Refuse("a refusal without words", "");
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tool::CsvImport how;
  const tool::TextEncoding encodings[] = {tool::TextEncoding::kUtf8, tool::TextEncoding::kCp1252,
                                          tool::TextEncoding::kLatin1, tool::TextEncoding::kUtf8};
  how.encoding = encodings[data[0] & 3];
  how.decimal = (data[0] & 4) != 0 ? ',' : '.';
  // Within what a run can afford: a few rows could ask for 2^28 zeros.
  how.max_values = std::size_t{1} << 20;
  const unsigned seed = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const CsvOutcome whole = ReadCsv([&](const tool::CsvSink& sink) { sink(text); }, how);
  // Each reading (the importer reads the text several times) cut at other
  // places: the cuts follow the seed.
  std::minstd_rand cuts(seed + 1);
  const CsvOutcome pieces = ReadCsv(
      [&](const tool::CsvSink& sink) {
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t r = cuts();
          const std::size_t n = std::min(text.size() - at, r % 8 == 0 ? r % 4096 + 1 : r % 5 + 1);
          sink(text.substr(at, n));
          at += n;
        }
      },
      how);
  if (whole.refusal != pieces.refusal) Refuse("whole and in pieces refused differently", whole.refusal + " | " + pieces.refusal);
  if (whole.parts != pieces.parts) Refuse("whole and in pieces gave different headers", "");
  return 0;
}
