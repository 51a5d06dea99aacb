// Reading from an image in memory, three ways that must agree: ReadHarFile
// on the image; the index reader (what File::open does) followed by each
// header's values read on their own, last header first, through the same
// open image; and File::read on the image, whose header views are walked.
// The image is a block of exactly the input's length, so that a read past
// its end is caught by AddressSanitizer. The first input byte chooses the
// old-framing lead byte (bit 0, see InputImage) and the DoSort and SkipBad
// flags (bits 1 and 2).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "api/file.h"
#include "api/error.h"
#include "harfile/readfile.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

namespace {

[[noreturn]] void Stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

// Each header's views: as many values as its shape says, one entry of
// dims() per size.
void WalkViews(const File& file) {
  for (const Header& h : file) {
    const std::vector<std::size_t> shape = h.shape();
    if (h.dims().size() != shape.size()) Stop("dims and shape disagree", h.name());
    std::size_t count = 1;
    for (std::size_t s : shape) count *= s;  // bounded: the read allocated the values
    std::size_t held = 0;
    switch (h.kind()) {
      case Kind::Strings:
        held = h.strings().size();
        break;
      case Kind::Integers:
        held = h.integers().size();
        break;
      case Kind::Reals:
        held = h.reals().size();
        if (held > 0 && h.at(std::vector<std::size_t>(shape.size(), 0)) != h.reals()[0] &&
            h.reals()[0] == h.reals()[0])
          Stop("at() and reals() disagree on the first value", h.name());
        break;
    }
    if (held != count) Stop("values held differ from the shape", h.name() + " " + std::string(h.type()));
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return fuzzutil::MutateRecords(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  if (size == 0) return 0;
  const std::vector<std::byte> bytes = fuzzutil::InputImage(data, size);
  const std::size_t n = bytes.size();
  const std::unique_ptr<std::byte[]> block(new std::byte[n]);
  if (n > 0) std::memcpy(block.get(), bytes.data(), n);
  const std::span<const std::byte> image(block.get(), n);
  const TByteSource source = TByteSource::Memory(image, "mem.har");
  if (!fuzzutil::WithinBudget(source)) return 0;
  const bool sort = (data[0] & 2) != 0;
  const bool skipBad = (data[0] & 4) != 0;

  THarFile* whole = nullptr;
  bool wholeBad = false;
  std::string wholeErr;
  const bool wholeOk = ReadHarFile(image, "mem.har", whole, sort, skipBad, wholeBad, wholeErr);
  if (wholeOk != (whole != nullptr) || (!wholeOk && wholeErr.empty())) Stop("whole read", wholeErr);

  TLaheyFile f;
  THarFile* indexed = nullptr;
  THarIndex index;
  bool indexBad = false;
  std::string err;
  const bool indexOk = ReadHarFileIndex(f, source, indexed, index, sort, skipBad, indexBad, err);
  if (indexOk != (indexed != nullptr) || (!indexOk && err.empty())) Stop("index read", err);
  bool loaded = indexOk;
  if (indexOk) {
    for (auto e = index.rbegin(); e != index.rend() && loaded; ++e)
      loaded = ReadIndexedHeaderData(f, e->DataPos, const_cast<THeadRec*>(e->Header), indexed->Flavour, err);
    f.Close();
  }
  // A fault in a data record fails the whole read, and the lazy one only
  // when that header's values are read: with every header read, the two
  // readings must be the same.
  if (wholeOk != loaded) Stop(wholeOk ? "lazy reading failed where the whole read did not" : "whole read failed where the lazy one did not",
                              wholeOk ? err : wholeErr);
  if (wholeOk) {
    if (wholeBad != indexBad) Stop("skipped headers differ", "");
    const std::string diff = fuzzutil::CompareReadings(whole, indexed);
    if (!diff.empty()) Stop("whole and lazy readings differ", diff);
  }
  FreeHarData(indexed, err);

  try {
    const File file = File::read(image, ReadOptions{.skip_bad = skipBad, .sort = sort});
    if (!wholeOk) Stop("File::read accepted what ReadHarFile refused", wholeErr);
    if (file.size() > static_cast<std::size_t>(whole->NHeaders)) Stop("File::read has more headers", "");
    WalkViews(file);
  } catch (const Error& e) {
    if (wholeOk) Stop("File::read refused what ReadHarFile read", e.what());
  }
  FreeHarData(whole, err);
  return 0;
}
