// The system calls of the file operations in one place (private to platform/). Those of the
// replaceable table (platform/syscalls.h) go through it, so tests can make them fail.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace platform::sys {

// Gathers the file system calls into thin forwarders whose results go back unchanged, so a short
// count or a failure is left to the caller. Most go through the table that Sys() answers, but
// fallocate, mkdirat and statx call the C library directly, so a replaced table does not affect
// those three.
inline int openat(int dirfd, const char* name, int flags, mode_t mode) { return Sys().openat(dirfd, name, flags, mode); }
inline int close(int fd) { return Sys().close(fd); }
inline ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return Sys().pread(fd, buf, count, offset); }
inline ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return Sys().pwrite(fd, buf, count, offset);
}
inline int fallocate(int fd, int mode, off_t offset, off_t len) { return ::fallocate(fd, mode, offset, len); }
inline int ftruncate(int fd, off_t length) { return Sys().ftruncate(fd, length); }
inline int fsync(int fd) { return Sys().fsync(fd); }
// Uses the table's renameat2 entry with flags 0, so a test that replaces that entry changes both
// rename forms.
inline int renameat(int olddir, const char* oldname, int newdir, const char* newname) {
  return Sys().renameat2(olddir, oldname, newdir, newname, 0);
}
inline int renameat2(int olddir, const char* oldname, int newdir, const char* newname, unsigned flags) {
  return Sys().renameat2(olddir, oldname, newdir, newname, flags);
}
inline int unlink(const char* path) { return Sys().unlink(path); }
inline ssize_t copy_file_range(int in, int64_t* inOffset, int out, int64_t* outOffset, size_t count) {
  return Sys().copy_file_range(in, inOffset, out, outOffset, count);
}
inline int syncfs(int fd) { return Sys().syncfs(fd); }
inline int mkdirat(int dirfd, const char* name, mode_t mode) { return ::mkdirat(dirfd, name, mode); }
// The struct keyword is needed because the function of the same name hides the type.
inline int statx(int dirfd, const char* name, int flags, unsigned mask, struct ::statx* buf) {
  return ::statx(dirfd, name, flags, mask, buf);
}

}  // namespace platform::sys
