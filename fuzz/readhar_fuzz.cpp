// ReadHarFile on arbitrary bytes. The first input byte chooses whether the
// old-framing lead byte 0xFD is put in front, so both framings are reached,
// and the DoSort and SkipBad flags. What was read is then checked and every
// header copied, so that the routines over file objects meet hostile data.
#include <cstdint>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/readfile.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return fuzzutil::MutateRecords(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  if (size == 0) return 0;
  const std::vector<std::byte> bytes = fuzzutil::InputImage(data, size);
  const TByteSource image = TByteSource::Memory(bytes, "read.har");
  if (!fuzzutil::WithinBudget(image)) return 0;
  THarFile* hf = nullptr;
  bool bad = false;
  std::string err;
  bool ok = ReadHarFile(image, hf, (data[0] & 2) != 0, (data[0] & 4) != 0, bad, err);
  if (ok != (hf != nullptr)) __builtin_trap();
  if (!ok && err.empty()) __builtin_trap();  // a failure always carries a text
  if (ok) {
    if (!CheckHarFile(hf, err)) __builtin_trap();  // False only for a nil file object
    for (std::int32_t i = 1; i <= hf->NHeaders; ++i) {
      THeadRec* copy = nullptr;
      CloneHeader(hf->Headers[static_cast<std::size_t>(i)], copy, err);
      FreeHead(copy, err);
    }
  }
  FreeHarData(hf, err);
  return 0;
}
