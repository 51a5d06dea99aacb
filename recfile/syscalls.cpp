/*
 * Keeps an atomic pointer to the table of system calls in use, which starts at the real calls and
 * which SetSysCalls can swap while other threads read it.
 */
#include "recfile/syscalls.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace korvast::har {

namespace {

const TSysCalls kReal = {
    [](const char* Path, int Flags, mode_t Mode) { return ::open(Path, Flags, Mode); },
    [](int Fd, const void* Buf, std::size_t Count) { return ::write(Fd, Buf, Count); },
    [](int Fd) { return ::fdatasync(Fd); },
    [](int Fd) { return ::fsync(Fd); },
    [](const char* From, const char* To) { return ::rename(From, To); },
    [](int Fd, const iovec* Iov, int Count) { return ::writev(Fd, Iov, Count); },
};

std::atomic<const TSysCalls*> current{&kReal};

}  // namespace

const TSysCalls& SysCalls() { return *current.load(std::memory_order_acquire); }
const TSysCalls& RealSysCalls() { return kReal; }
// The release store pairs with the acquire load in SysCalls: a thread that sees Calls also sees
// the entries stored in it beforehand.
void SetSysCalls(const TSysCalls* Calls) { current.store(Calls ? Calls : &kReal, std::memory_order_release); }

}  // namespace korvast::har
