// A thread's ScratchErrMsg: Windows. MinGW emulates thread_local storage and
// may free a thread's block of it before the destructors of its thread_local
// objects run, which then read freed memory at the thread's exit. So the
// text lives on the heap, reached through a thread_local reference (which has
// no destructor), and a fiber-local slot is given the pointer itself: its
// callback deletes the text when the thread ends.
#include <windows.h>

#include <string>

#include "memory/memory.h"

namespace korvast::har {

namespace {

void NTAPI FreeScratch(void* P) { delete static_cast<std::string*>(P); }

DWORD Slot() {
  static const DWORD slot = FlsAlloc(FreeScratch);
  return slot;
}

}  // namespace

std::string& NewThreadScratchErrMsg() {
  auto* text = new std::string;
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), text);
  return *text;
}

}  // namespace korvast::har
