// The system calls behind platform/'s files, mappings and whole-file copies, as one table of
// function pointers that a test may replace for the whole process, so that every failure path
// of a file operation can be reached on purpose (a full disk, an I/O error, an interrupted or
// short transfer, a failed rename) at the n-th call.
//
// Each entry has the contract of the POSIX call of the same name: -1 (MAP_FAILED for mmap) with
// errno set on failure, except fallocate, which answers the error number as posix_fallocate
// does. The types are spelled without the system headers: mode is mode_t, offsets are off_t,
// the ptrdiff_t results are ssize_t.
//
// The table is read on every call, from any thread. Replace it only while no other thread of
// the process works with files (tests install it before they start threads and take it out
// after joining them). tests/common/fault_injection.h builds on it: it counts calls, fails or
// shortens the n-th one, or runs a hook there.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct SysCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*openat)(int dirfd, const char* name, int flags, unsigned mode);
  int (*close)(int fd);
  // fcntl(fd, F_DUPFD_CLOEXEC, 0)
  int (*dup)(int fd);
  ptrdiff_t (*read)(int fd, void* buffer, size_t count);
  ptrdiff_t (*write)(int fd, const void* buffer, size_t count);
  ptrdiff_t (*pread)(int fd, void* buffer, size_t count, int64_t offset);
  ptrdiff_t (*pwrite)(int fd, const void* buffer, size_t count, int64_t offset);
  // posix_fallocate: 0 or the error number; errno is not used.
  int (*fallocate)(int fd, int64_t offset, int64_t length);
  int (*ftruncate)(int fd, int64_t length);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  // renameat2; flags 0 is renameat.
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, int64_t offset);
  int (*munmap)(void* address, size_t length);
  int (*msync)(void* address, size_t length, int flags);
  // copy_file_range with explicit offsets (updated as the call does), flags 0.
  ptrdiff_t (*copy_file_range)(int in, int64_t* inOffset, int out, int64_t* outOffset, size_t count);
  int (*syncfs)(int fd);
};

// The table in use; the real calls unless a test replaced it.
const SysCalls& Sys();
// The table of the real calls.
const SysCalls& RealSysCalls();
// Puts `calls` in place for the whole process (nullptr puts the real calls back) and answers
// the table that was in use. `calls` must outlive its use.
const SysCalls* ReplaceSysCalls(const SysCalls* calls);

}  // namespace platform
