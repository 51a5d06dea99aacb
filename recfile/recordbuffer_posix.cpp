// The end of a thread's record buffer: POSIX systems, where a thread_local
// object's destructor runs while the thread's other thread_local variables
// are still there.
#include <string>

#include "memory/memory.h"
#include "recfile/recfile.h"

namespace korvast::har {

namespace {

struct TThreadRecordBuffer {
  ~TThreadRecordBuffer() {
    std::string err;
    SafeFreeMemT(RecordBuffer, RecordBufferSize, err);
  }
};

}  // namespace

void ReleaseAtThreadEnd(std::uint8_t* /*Buffer: RecordBuffer itself is read at the end*/) {
  static thread_local TThreadRecordBuffer owner;
  (void)owner;
}

}  // namespace korvast::har
