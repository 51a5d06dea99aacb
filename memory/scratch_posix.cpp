// A thread's ScratchErrMsg: POSIX systems, where a thread_local object's
// destructor runs while the thread's thread_local storage is still there.
#include <string>

#include "memory/memory.h"

namespace korvast::har {

std::string& NewThreadScratchErrMsg() {
  static thread_local std::string text;
  return text;
}

}  // namespace korvast::har
