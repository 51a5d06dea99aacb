// The end of a thread's record buffer: Windows. The thread_local variables of
// MinGW are emulated and their storage may be gone before the destructors of
// thread_local objects run, which would then see a nil RecordBuffer and leak
// the buffer. A fiber-local slot is given the pointer itself instead: its
// callback receives it when the thread ends.
#include <windows.h>

#include <string>

#include "memory/memory.h"
#include "recfile/recfile.h"

namespace korvast::har {

namespace {

void NTAPI FreeThreadBuffer(void* P) {
  auto* buffer = static_cast<std::uint8_t*>(P);
  if (buffer == nullptr) return;
  std::string err;
  SafeFreeMemT(buffer, RecordBufferSize, err);
}

DWORD Slot() {
  static const DWORD slot = FlsAlloc(FreeThreadBuffer);
  return slot;
}

}  // namespace

void ReleaseAtThreadEnd(std::uint8_t* Buffer) {
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), Buffer);
}

}  // namespace korvast::har
