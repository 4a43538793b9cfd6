/*
 * Forwards file operations to the operating system through a table of function pointers, held in
 * one process-wide atomic pointer. Callers fetch the current table with Sys() and call through it;
 * ReplaceSysCalls swaps the pointer and hands back the previous table, so that it can be restored
 * later.
 */
#include "platform/syscalls.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

// Entries are matched to SysCalls by position, so both orders must change together. close, dup,
// fsync and syncfs share one signature, and the compiler would not notice a swap among them.
const SysCalls kReal = {
    [](const char* path, int flags, unsigned mode) { return ::open(path, flags, mode_t(mode)); },
    [](int dirfd, const char* name, int flags, unsigned mode) { return ::openat(dirfd, name, flags, mode_t(mode)); },
    [](int fd) { return ::close(fd); },
    [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    [](int fd, void* buffer, size_t count) -> ptrdiff_t { return ::read(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count) -> ptrdiff_t { return ::write(fd, buffer, count); },
    [](int fd, void* buffer, size_t count, int64_t offset) -> ptrdiff_t {
      return ::pread(fd, buffer, count, off_t(offset));
    },
    [](int fd, const void* buffer, size_t count, int64_t offset) -> ptrdiff_t {
      return ::pwrite(fd, buffer, count, off_t(offset));
    },
    [](int fd, int64_t offset, int64_t length) { return ::posix_fallocate(fd, off_t(offset), off_t(length)); },
    [](int fd, int64_t length) { return ::ftruncate(fd, off_t(length)); },
    [](int fd) { return ::fsync(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
      return ::renameat2(fromDir, from, toDir, to, flags);
    },
    [](const char* path) { return ::unlink(path); },
    [](void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
      return ::mmap(address, length, protection, flags, fd, off_t(offset));
    },
    [](void* address, size_t length) { return ::munmap(address, length); },
    [](void* address, size_t length, int flags) { return ::msync(address, length, flags); },
    [](int in, int64_t* inOffset, int out, int64_t* outOffset, size_t count) -> ptrdiff_t {
      // The call wants off_t pointers, which may differ in type from int64_t pointers, hence the
      // local copies. Both offsets must be non-null. If 40 of 100 bytes are copied from offset 10,
      // the result is 40 and *inOffset becomes 50.
      off_t a = off_t(*inOffset), b = off_t(*outOffset);
      const ssize_t n = ::copy_file_range(in, &a, out, &b, count, 0);
      *inOffset = a;
      *outOffset = b;
      return n;
    },
    [](int fd) { return ::syncfs(fd); },
};

// Never null: it starts at the real table, and ReplaceSysCalls turns nullptr into that table.
std::atomic<const SysCalls*> gCalls{&kReal};

}  // namespace

// A reference kept across a replacement still leads to the old table, so fetch it anew for each
// call.
const SysCalls& Sys() { return *gCalls.load(std::memory_order_acquire); }
const SysCalls& RealSysCalls() { return kReal; }

const SysCalls* ReplaceSysCalls(const SysCalls* calls) {
  // Release order publishes the new table's contents to threads that load the pointer in Sys();
  // acquire order does the same for the table handed back.
  return gCalls.exchange(calls ? calls : &kReal, std::memory_order_acq_rel);
}

}  // namespace platform
