// Fault injection for the file calls of platform/ (platform/syscalls.h): a FaultInjector puts
// itself in front of the system calls of the whole process while it lives, counts and records
// every call, and at the n-th call of a given function (optionally only calls about a path
// containing some text) fails it with an errno, shortens its transfer, or runs a hook.
//
//   ztest::FaultInjector faults;
//   faults.FailAt(ztest::Call::PWrite, 3, ENOSPC, "Logs.dat");   // the 3rd pwrite to the log
//   faults.Add({.call = ztest::Call::Fallocate, .nth = 2,          // in a child: die inside the
//               .hook = [] { ::raise(SIGKILL); }});                // 2nd growth of a file
//
// Counting starts when a fault is added, over the calls that match it. Hooks run on the thread
// making the call, before the call (and before any error of the same fault is returned); a hook
// may exit or kill the process, sleep, or touch files itself (its own file calls are counted
// too). One injector at a time; make it before the threads that work with files start and
// destroy it after they ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/syscalls.h"

namespace ztest {

// Open stands for open and openat (the path is then the name given, relative to its folder),
// Rename for rename, renameat and renameat2; CopyRange is copy_file_range (the path is the
// destination's).
enum class Call {
  Open, Close, Dup, Read, Write, PRead, PWrite, Fallocate, Ftruncate, Fsync, Rename, Unlink,
  Mmap, Munmap, Msync, CopyRange, Syncfs,
};
const char* CallName(Call call);

struct Fault {
  Call call = Call::Open;
  uint64_t nth = 1;    // first affected matching call, counted from 1
  uint64_t times = 1;  // matching calls affected from the nth on; 0: all of them
  int error = 0;       // fail with this errno (posix_fallocate answers it); 0: make the call
  // Read and write calls: move at most this many bytes (0: a write moves nothing, a read
  // meets the end of the file).
  std::optional<size_t> shortTo{};
  std::function<void()> hook{};  // run at each affected call
  // Only calls whose path contains this text (for calls on a descriptor, the path it was
  // opened with while the injector was in place); empty: every call.
  std::string pathContains{};
};

// One call as it was made: the path (the first one for rename), the second path of a rename,
// the result (-1 or the error number for posix_fallocate on failure) and errno on failure.
struct CallRecord {
  Call call;
  std::string path;
  std::string path2;
  int64_t result = 0;
  int error = 0;
};

class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  void Add(Fault fault);
  void FailAt(Call call, uint64_t nth, int error, const std::string& pathContains = {});
  void HookAt(Call call, uint64_t nth, std::function<void()> hook, const std::string& pathContains = {});
  void ShortAt(Call call, uint64_t nth, size_t bytes, const std::string& pathContains = {});
  // Drops every fault; counting and recording go on.
  void ClearFaults();

  // Calls made since the injector was made (or the trace was cleared), in order.
  std::vector<CallRecord> Trace() const;
  uint64_t Count(Call call, const std::string& pathContains = {}) const;
  void ClearTrace();

  // Used by the call wrappers.
  struct Decision {
    int error = 0;
    std::optional<size_t> shortTo{};
  };
  Decision Decide(Call call, const std::string& path);
  void Record(CallRecord record);
  std::string PathOfFd(int fd) const;
  void NoteFd(int fd, const std::string& path);
  void ForgetFd(int fd);
  const platform::SysCalls& Next() const { return *next_; }

 private:
  struct Rule {
    Fault fault;
    uint64_t seen = 0;
  };
  mutable std::mutex m_;
  std::vector<Rule> rules_;
  std::vector<CallRecord> trace_;
  std::map<int, std::string> fds_;
  const platform::SysCalls* next_ = nullptr;
};

}  // namespace ztest
