// Salvaging an image in memory: no input crashes it or makes it run long;
// an image that ReadHarFile reads salvages to the same headers with nothing
// lost (unless a record runs past the end, where the reader stops); an image it refuses salvages to headers and lost stretches that lie
// in order within the image, each with a text. The image is a block of
// exactly the input's length, so that a read past its end is caught by
// AddressSanitizer; bit 0 of the first byte chooses the old-framing lead
// byte (see InputImage).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harfile/readfile.h"
#include "harfile/salvage.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

namespace {

[[noreturn]] void Stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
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
  const TByteSource source = TByteSource::Memory(std::span<const std::byte>(block.get(), n), "mem.har");
  if (!fuzzutil::WithinBudget(source)) return 0;

  THarFile* whole = nullptr;
  bool bad = false;
  std::string wholeErr;
  const bool wholeOk = ReadHarFile(source, whole, false, false, bad, wholeErr);

  THarFile* saved = nullptr;
  std::vector<TLostPart> lost;
  std::string err;
  const bool savedOk = SalvageHarFile(source, saved, lost, err);
  if (savedOk != (saved != nullptr) || (!savedOk && err.empty())) Stop("salvage result", err);
  // The reader ends at a record that runs past the end of the file as if the
  // file ended there; salvage reports that record and looks on.
  if (wholeOk) {
    if (!savedOk) Stop("salvage refused what the reader read", err);
    for (const TLostPart& p : lost)
      if (p.Stage != TLostStage::Records) Stop("salvage lost a header the reader read", p.ErrMsg);
    const std::string diff = lost.empty() ? fuzzutil::CompareReadings(whole, saved) : "";
    if (!diff.empty()) Stop("salvage and the reader differ", diff);
  }
  std::int64_t end = 0;
  for (const TLostPart& p : lost) {
    if (p.Start < end || p.End <= p.Start || p.End > static_cast<std::int64_t>(n)) Stop("lost part out of place", "");
    if (p.ErrMsg.empty()) Stop("lost part without a text", "");
    end = p.End;
  }
  FreeHarData(saved, err);
  FreeHarData(whole, err);
  return 0;
}
