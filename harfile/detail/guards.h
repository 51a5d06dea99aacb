// Scope guards of the whole-file readers: a header or a file object being
// read is released when the scope is left without it being handed on, on
// every failure return and when an I/O error unwinds through the reader.
// Shared by the readers of whole files; not part of the public headers.
#pragma once

#include "harfile/harfile.h"
#include "memory/memory.h"

namespace korvast::har::detail {

struct HeadGuard {
  THeadRec*& H;
  ~HeadGuard() { FreeHead(H, ScratchErrMsg); }
};

// Armed false: the file object has been handed on, nothing to release.
struct HarFileGuard {
  THarFile*& HF;
  bool Armed = true;
  ~HarFileGuard() {
    if (Armed) FreeHarData(HF, ScratchErrMsg);
  }
};

}  // namespace korvast::har::detail
