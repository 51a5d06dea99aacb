// ReadHarFile on arbitrary bytes. The first input byte chooses whether the
// old-framing lead byte 0xFD is put in front, so both framings are reached,
// and the DoSort and SkipBad flags. What was read is then checked and every
// header copied, so that the routines over file objects meet hostile data.
#include <cstdint>
#include <string>

#include "harfile/build.h"
#include "harfile/readfile.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  if (size == 0) return 0;
  static const std::string path = fuzzutil::ScratchPath("read.har");
  const fuzzutil::RemovedAfterRun removePath(path);
  std::string bytes;
  if (data[0] & 1) bytes.push_back(static_cast<char>(0xFD));
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzzutil::WriteBytes(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!fuzzutil::WithinBudget(path)) return 0;
  THarFile* hf = nullptr;
  bool bad = false;
  std::string err;
  bool ok = ReadHarFile(path, hf, (data[0] & 2) != 0, (data[0] & 4) != 0, bad, err);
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
