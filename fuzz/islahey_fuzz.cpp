// Framing detection on arbitrary bytes.
#include <cstdint>
#include <string>

#include "recfile/recfile.h"
#include "support/fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  static const std::string path = fuzzutil::ScratchPath("detect.har");
  fuzzutil::WriteBytes(path, data, size);
  std::string err;
  TFileFlavour flavour = 7;
  bool ok = IsWhichLaheyFile(path, flavour, err);
  if (ok && flavour > 1) __builtin_trap();
  if (!ok && err.empty()) __builtin_trap();
  if (IsLaheyFile(path, err) != ok) __builtin_trap();  // the same bytes, the same verdict
  if (ok) {
    TLaheyFile f;
    TFileFlavour again = 7;
    if (!OpenLaheyFile(f, path, again, err) || again != flavour) __builtin_trap();
    if (f.Position() != (flavour == 0 ? 1 : 0)) __builtin_trap();
    f.Close();
  }
  return 0;
}
