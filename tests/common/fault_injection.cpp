/*
 * Swaps the process's table of file calls for wrappers that can fail, shorten or observe each
 * call. A wrapper finds the path its call is about, asks Decide what the rules want, makes the
 * real call through the saved table unless an error was chosen, and records the outcome. Calls on
 * descriptors get their path from a map filled by open and dup and emptied by close. Rules, trace
 * and map share one mutex, which is not held while hooks or real calls run.
 */
#include "tests/common/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>

namespace ztest {
namespace {

// The wrappers are plain functions without a context argument, so they reach the injector through
// this pointer. It is set before they are installed and cleared after they are taken out.
FaultInjector* gActive = nullptr;

FaultInjector& I() { return *gActive; }

// Runs a call that moves bytes, honouring a failure or a shortened count.
template <class Fn>
ptrdiff_t Transfer(Call call, const std::string& path, size_t count, Fn fn) {
  const FaultInjector::Decision d = I().Decide(call, path);
  if (d.error) {
    I().Record({call, path, {}, -1, d.error});
    errno = d.error;
    return -1;
  }
  // A limit can only lower the count: 10 bytes with a limit of 4 become 4, with a limit of 20 they
  // stay 10.
  if (d.shortTo) count = std::min(count, *d.shortTo);
  // A limit of 0 answers 0 without making the call; a caller's own count of 0 with no limit is
  // still passed on.
  const ptrdiff_t r = count == 0 && d.shortTo ? 0 : fn(count);
  // errno is kept aside because recording takes a lock and may allocate, which could change it
  // before the caller looks.
  const int err = r < 0 ? errno : 0;
  I().Record({call, path, {}, r, err});
  if (err) errno = err;
  return r;
}

// Runs a call answering 0 or -1 with errno.
template <class Fn>
int Simple(Call call, const std::string& path, Fn fn) {
  const FaultInjector::Decision d = I().Decide(call, path);
  if (d.error) {
    I().Record({call, path, {}, -1, d.error});
    errno = d.error;
    return -1;
  }
  const int r = fn();
  const int err = r < 0 ? errno : 0;
  I().Record({call, path, {}, r, err});
  if (err) errno = err;
  return r;
}

int Open(const char* path, int flags, unsigned mode) {
  const int r = Simple(Call::Open, path, [&] { return I().Next().open(path, flags, mode); });
  if (r >= 0) I().NoteFd(r, path);
  return r;
}

int OpenAt(int dirfd, const char* name, int flags, unsigned mode) {
  const int r = Simple(Call::Open, name, [&] { return I().Next().openat(dirfd, name, flags, mode); });
  if (r >= 0) I().NoteFd(r, name);
  return r;
}

int Close(int fd) {
  const std::string path = I().PathOfFd(fd);
  // The entry goes before the real close: once closed, the number can be given to another thread's
  // open, and forgetting it afterwards would erase that file's path.
  I().ForgetFd(fd);
  return Simple(Call::Close, path, [&] { return I().Next().close(fd); });
}

int Dup(int fd) {
  const std::string path = I().PathOfFd(fd);
  const int r = Simple(Call::Dup, path, [&] { return I().Next().dup(fd); });
  // The copy inherits the path, so rules naming the file also match calls on the new descriptor.
  if (r >= 0) I().NoteFd(r, path);
  return r;
}

ptrdiff_t Read(int fd, void* buffer, size_t count) {
  return Transfer(Call::Read, I().PathOfFd(fd), count,
                  [&](size_t n) { return I().Next().read(fd, buffer, n); });
}

ptrdiff_t Write(int fd, const void* buffer, size_t count) {
  return Transfer(Call::Write, I().PathOfFd(fd), count,
                  [&](size_t n) { return I().Next().write(fd, buffer, n); });
}

ptrdiff_t PRead(int fd, void* buffer, size_t count, int64_t offset) {
  return Transfer(Call::PRead, I().PathOfFd(fd), count,
                  [&](size_t n) { return I().Next().pread(fd, buffer, n, offset); });
}

ptrdiff_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) {
  return Transfer(Call::PWrite, I().PathOfFd(fd), count,
                  [&](size_t n) { return I().Next().pwrite(fd, buffer, n, offset); });
}

int Fallocate(int fd, int64_t offset, int64_t length) {
  const std::string path = I().PathOfFd(fd);
  const FaultInjector::Decision d = I().Decide(Call::Fallocate, path);
  // posix_fallocate returns the error number itself, 0 on success, and does not report through
  // errno; the record therefore holds the same value as result and error.
  const int r = d.error ? d.error : I().Next().fallocate(fd, offset, length);
  I().Record({Call::Fallocate, path, {}, r, r});
  return r;
}

int Ftruncate(int fd, int64_t length) {
  return Simple(Call::Ftruncate, I().PathOfFd(fd), [&] { return I().Next().ftruncate(fd, length); });
}

int Fsync(int fd) {
  return Simple(Call::Fsync, I().PathOfFd(fd), [&] { return I().Next().fsync(fd); });
}

int Rename(const char* from, const char* to) {
  const FaultInjector::Decision d = I().Decide(Call::Rename, from);
  int r = -1, err = d.error;
  if (!err) {
    r = I().Next().rename(from, to);
    err = r < 0 ? errno : 0;
  }
  I().Record({Call::Rename, from, to, r, err});
  if (err) errno = err;
  return r;
}

int Renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  // Shares Call::Rename with Rename, so one rule counts both kinds. Only the source path is
  // matched against rules.
  const FaultInjector::Decision d = I().Decide(Call::Rename, from);
  int r = -1, err = d.error;
  if (!err) {
    r = I().Next().renameat2(fromDir, from, toDir, to, flags);
    err = r < 0 ? errno : 0;
  }
  I().Record({Call::Rename, from, to, r, err});
  if (err) errno = err;
  return r;
}

int Unlink(const char* path) {
  return Simple(Call::Unlink, path, [&] { return I().Next().unlink(path); });
}

void* Mmap(void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
  // An anonymous mapping has no known descriptor, so its path is empty and only rules without a
  // path text match it.
  const std::string path = I().PathOfFd(fd);
  const FaultInjector::Decision d = I().Decide(Call::Mmap, path);
  if (d.error) {
    I().Record({Call::Mmap, path, {}, -1, d.error});
    errno = d.error;
    return MAP_FAILED;
  }
  void* p = I().Next().mmap(address, length, protection, flags, fd, offset);
  const int err = p == MAP_FAILED ? errno : 0;
  I().Record({Call::Mmap, path, {}, p == MAP_FAILED ? -1 : 0, err});
  if (err) errno = err;
  return p;
}

int Munmap(void* address, size_t length) {
  // An address is not traced back to its file, so a rule with a path text never matches munmap or
  // msync.
  return Simple(Call::Munmap, {}, [&] { return I().Next().munmap(address, length); });
}

int Msync(void* address, size_t length, int flags) {
  return Simple(Call::Msync, {}, [&] { return I().Next().msync(address, length, flags); });
}

ptrdiff_t CopyRange(int in, int64_t* inOffset, int out, int64_t* outOffset, size_t count) {
  return Transfer(Call::CopyRange, I().PathOfFd(out), count,
                  [&](size_t n) { return I().Next().copy_file_range(in, inOffset, out, outOffset, n); });
}

int Syncfs(int fd) {
  return Simple(Call::Syncfs, I().PathOfFd(fd), [&] { return I().Next().syncfs(fd); });
}

// Filled by position, so the order must follow the fields of platform::SysCalls.
const platform::SysCalls kWrappers = {Open,   OpenAt,    Close,  Dup,       Read,   Write,  PRead,
                                      PWrite, Fallocate, Ftruncate, Fsync, Rename, Renameat2, Unlink,
                                      Mmap,   Munmap,    Msync, CopyRange, Syncfs};

bool Matches(const Fault& f, Call call, const std::string& path) {
  return f.call == call && (f.pathContains.empty() || path.find(f.pathContains) != std::string::npos);
}

}  // namespace

const char* CallName(Call call) {
  switch (call) {
    case Call::Open: return "open";
    case Call::Close: return "close";
    case Call::Dup: return "dup";
    case Call::Read: return "read";
    case Call::Write: return "write";
    case Call::PRead: return "pread";
    case Call::PWrite: return "pwrite";
    case Call::Fallocate: return "posix_fallocate";
    case Call::Ftruncate: return "ftruncate";
    case Call::Fsync: return "fsync";
    case Call::Rename: return "rename";
    case Call::Unlink: return "unlink";
    case Call::Mmap: return "mmap";
    case Call::Munmap: return "munmap";
    case Call::Msync: return "msync";
    case Call::CopyRange: return "copy_file_range";
    case Call::Syncfs: return "syncfs";
  }
  return "?";
}

FaultInjector::FaultInjector() {
  if (gActive) std::abort();  // one injector at a time
  gActive = this;
  // The table in force must be saved before the swap; read afterwards, it would be the wrappers
  // themselves and each call would recurse.
  next_ = &platform::Sys();
  platform::ReplaceSysCalls(&kWrappers);
}

FaultInjector::~FaultInjector() {
  platform::ReplaceSysCalls(next_);
  gActive = nullptr;
}

void FaultInjector::Add(Fault fault) {
  std::lock_guard<std::mutex> g(m_);
  rules_.push_back({std::move(fault), 0});
}

void FaultInjector::FailAt(Call call, uint64_t nth, int error, const std::string& pathContains) {
  Add({.call = call, .nth = nth, .error = error, .pathContains = pathContains});
}

void FaultInjector::HookAt(Call call, uint64_t nth, std::function<void()> hook, const std::string& pathContains) {
  Add({.call = call, .nth = nth, .hook = std::move(hook), .pathContains = pathContains});
}

void FaultInjector::ShortAt(Call call, uint64_t nth, size_t bytes, const std::string& pathContains) {
  Add({.call = call, .nth = nth, .shortTo = bytes, .pathContains = pathContains});
}

void FaultInjector::ClearFaults() {
  std::lock_guard<std::mutex> g(m_);
  rules_.clear();
}

std::vector<CallRecord> FaultInjector::Trace() const {
  std::lock_guard<std::mutex> g(m_);
  return trace_;
}

// Counts from the trace, so calls failed by a rule are included. A call is recorded once it has
// finished, so a hook does not yet see the call it runs in.
uint64_t FaultInjector::Count(Call call, const std::string& pathContains) const {
  std::lock_guard<std::mutex> g(m_);
  return uint64_t(std::count_if(trace_.begin(), trace_.end(), [&](const CallRecord& r) {
    return r.call == call && (pathContains.empty() || r.path.find(pathContains) != std::string::npos);
  }));
}

void FaultInjector::ClearTrace() {
  std::lock_guard<std::mutex> g(m_);
  trace_.clear();
}

FaultInjector::Decision FaultInjector::Decide(Call call, const std::string& path) {
  Decision d;
  // Hooks are gathered under the lock and run after it is released: a hook's own file calls come
  // back into Decide, and locking this mutex twice on one thread would hang.
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> g(m_);
    for (Rule& r : rules_) {
      if (!Matches(r.fault, call, path)) continue;
      ++r.seen;
      const Fault& f = r.fault;
      // With nth 3 and times 2, matching calls 3 and 4 are affected and 5 is past the end; with
      // times 0, every one from the 3rd on is.
      if (r.seen < f.nth || (f.times != 0 && r.seen >= f.nth + f.times)) continue;
      if (f.hook) hooks.push_back(f.hook);
      // When several rules hit one call, the first added error wins and the smallest limit
      // applies. Every matching rule still advances its own count.
      if (!d.error && f.error) d.error = f.error;
      if (f.shortTo) d.shortTo = d.shortTo ? std::min(*d.shortTo, *f.shortTo) : *f.shortTo;
    }
  }
  // Keeps errno changes made by hooks from reaching the code under test.
  const int saved = errno;
  for (auto& h : hooks) h();
  errno = saved;
  return d;
}

void FaultInjector::Record(CallRecord record) {
  std::lock_guard<std::mutex> g(m_);
  trace_.push_back(std::move(record));
}

// Empty for a descriptor opened before the injector was in place or already closed.
std::string FaultInjector::PathOfFd(int fd) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = fds_.find(fd);
  return it == fds_.end() ? std::string() : it->second;
}

void FaultInjector::NoteFd(int fd, const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  fds_[fd] = path;
}

void FaultInjector::ForgetFd(int fd) {
  std::lock_guard<std::mutex> g(m_);
  fds_.erase(fd);
}

}  // namespace ztest
