// The record buffer of each thread and the start and stop of the module.
#include "recfile/recfile.h"

#include <atomic>
#include <string>

#include "memory/memory.h"

namespace korvast::har {

thread_local std::uint8_t* RecordBuffer = nullptr;

namespace {

std::atomic<bool> recFileStarted{false};

void ObtainRecordBuffer() {
  std::string err;
  SafeGetMemT(RecordBuffer, RecordBufferSize, err);  // on failure RecordBuffer stays nil; readers report it
}

}  // namespace

void RecFileModuleStart() {
  recFileStarted = true;
  if (RecordBuffer != nullptr) return;  // already started: keep the buffer we have
  ObtainRecordBuffer();
}

void RecFileModuleStop() {
  recFileStarted = false;
  std::string err;
  SafeFreeMemT(RecordBuffer, RecordBufferSize, err);
  ReleaseAtThreadEnd(nullptr);
}

void EnsureRecordBuffer() {
  if (RecordBuffer != nullptr || !recFileStarted) return;
  ObtainRecordBuffer();
  ReleaseAtThreadEnd(RecordBuffer);
}

}  // namespace korvast::har
