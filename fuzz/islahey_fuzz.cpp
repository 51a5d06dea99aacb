// Framing detection on arbitrary bytes; for a file that passes, every record
// is then read in the detected framing, and the file walked again header name
// by header name as the header reader skips through it.
#include <cstdint>
#include <string>

#include "recfile/recbuf.h"
#include "recfile/recfile.h"
#include "support/fuzzutil.h"

using namespace korvast::har;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzutil::InitOnce();
  static const std::string path = fuzzutil::ScratchPath("detect.har");
  const fuzzutil::RemovedAfterRun removePath(path);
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
    std::int32_t len = 0;
    while (!f.Eof()) {
      const std::int64_t at = f.Position();
      err.clear();
      if (!GetLaheyRec(f, RecordBuffer, len, flavour, err)) {
        if (err.empty()) __builtin_trap();
        break;
      }
      if (len < 0 || len > MaxRecLen || f.Position() <= at) __builtin_trap();
    }
    f.Close();
    if (!OpenLaheyFile(f, path, again, err)) __builtin_trap();
    for (;;) {
      FixedText<4> name;
      bool found = false;
      const std::int64_t at = f.Position();
      err.clear();
      if (!GetHead(f, name, found, flavour, err)) {
        if (err.empty()) __builtin_trap();
        break;
      }
      if (!found) break;
      if (f.Position() <= at) __builtin_trap();  // every name found moves the file on
    }
    f.Close();
  }
  return 0;
}
