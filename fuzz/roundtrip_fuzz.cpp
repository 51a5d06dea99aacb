// Whatever reads successfully is written back and must read back to the same
// ordinary headers; then the same object is written again in the other
// framing with the other sparse threshold (the object stays usable after a
// write) and must read back the same way. Bits 1 and 2 of the first input
// byte choose the framing and threshold of the first write. A write that the
// rules refuse (illegal or repeated names, a history of the wrong string
// length, strings of length 0, which reading accepts, an array without
// values) is not a difference.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

namespace {

bool RefusedByTheRules(const std::string& err) {
  return err.rfind("Header ", 0) == 0 || err.rfind("History strings are of length", 0) == 0 ||
         err.rfind("LenString<=0", 0) == 0 ||
         err.find("HeadMat.Root=nil") != std::string::npos || err.find("Unexpected Nil Pointer [WriteRLData]") != std::string::npos;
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
  const TByteSource in = TByteSource::Memory(bytes, "rt-in.har");
  std::vector<std::byte> out;

  if (!fuzzutil::WithinBudget(in)) return 0;
  THarFile* hf = nullptr;
  bool bad = false;
  std::string err;
  if (!ReadHarFile(in, hf, false, false, bad, err)) return 0;

  const std::int32_t savedThreshold = SparseThreshold;
  for (int round = 0; round < 2; ++round) {
    const bool other = round == 1;
    hf->Flavour = static_cast<TFileFlavour>(((data[0] & 2) != 0) != other);
    SparseThreshold = ((data[0] & 4) != 0) != other ? 70 : 100;
    err.clear();
    if (!WriteHarFile(out, "fuzz", "DATE", hf, err)) {
      if (RefusedByTheRules(err)) break;
      std::fprintf(stderr, "write failed: %s\n", err.c_str());
      __builtin_trap();
    }
    THarFile* back = nullptr;
    if (!ReadHarFile(TByteSource::Memory(out, "rt-out.har"), back, false, false, bad, err)) {
      std::fprintf(stderr, "written file does not read back: %s\n", err.c_str());
      __builtin_trap();
    }
    std::string diff = fuzzutil::CompareAfterRoundTrip(hf, back);
    if (!diff.empty()) {
      std::fprintf(stderr, "round trip difference (flavour %d, threshold %d): %s\n", hf->Flavour,
                   static_cast<int>(SparseThreshold), diff.c_str());
      __builtin_trap();
    }
    FreeHarData(back, err);
  }
  SparseThreshold = savedThreshold;
  FreeHarData(hf, err);
  return 0;
}
