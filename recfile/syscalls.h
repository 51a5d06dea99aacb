// The operating-system calls through which the library opens and writes
// files, puts them on disk and renames them. The real calls are used unless
// a test puts a table of its own in place (to record the order of the calls
// or to make one of them fail).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

struct TSysCalls {
  int (*Open)(const char* Path, int Flags, mode_t Mode);
  ssize_t (*Write)(int Fd, const void* Buf, std::size_t Count);
  int (*FdataSync)(int Fd);  // the file's data (and its size) on disk
  int (*FSync)(int Fd);      // used for directories: their entries on disk
  int (*Rename)(const char* From, const char* To);
  ssize_t (*Writev)(int Fd, const iovec* Iov, int Count);  // a gathered write
};

// The table in use; the real calls unless SetSysCalls chose another.
const TSysCalls& SysCalls();
const TSysCalls& RealSysCalls();
// Calls must outlive their use; nullptr goes back to the real calls.
void SetSysCalls(const TSysCalls* Calls);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
