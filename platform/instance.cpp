/*
 * Keeps three process-wide matters that do not depend on each other: the instance lock, the
 * termination request and the crash mark. The lock's descriptor belongs to the caller, while the
 * other two keep their state in atomics here, because signal handlers change it.
 */
#include "platform/instance.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/appdirs.h"
#include "platform/errors.h"

namespace platform {

// Trailing slashes are dropped first, so "/srv/z//" gives "/srv/z/run". A relative XDG_RUNTIME_DIR
// is ignored.
UnicodeString InstanceLockFolder() {
  const char* home = std::getenv("ZELKORA_HOME");
  if (home && *home) {
    std::string h(home);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return FromUtf8(h + "/run");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string r(runtime);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return FromUtf8(r + "/zelkora");
  }
  return UserTempFolder();
}

// The lock belongs to the open file, not to the file's existence, so an instance.lock left by an
// ended process does not block the next one. HeldElsewhere leaves fd at -1 and error at 0.
InstanceLockResult TryTakeInstanceLock(const UnicodeString& folder, int& fd, uint32_t& error) {
  fd = -1;
  error = EnsurePrivateFolder(folder);
  if (error) return InstanceLockResult::Failed;
  const std::string path = ToNativeName(folder) + "/instance.lock";
  const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (f < 0) {
    error = SetLastErrorFromErrno();
    return InstanceLockResult::Failed;
  }
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may change errno.
    const int e = errno;
    ::close(f);
    if (e == EWOULDBLOCK) return InstanceLockResult::HeldElsewhere;
    errno = e;
    error = SetLastErrorFromErrno();
    return InstanceLockResult::Failed;
  }
  fd = f;
  return InstanceLockResult::Taken;
}

void ReleaseInstanceLock(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

namespace {
std::atomic<bool> terminationFlag{false};
void OnTerminationSignal(int) { terminationFlag.store(true); }
}  // namespace

void CatchTerminationSignals() {
  struct sigaction sa{};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

bool TerminationRequested() { return terminationFlag.load(); }

void ClearTerminationRequest() { terminationFlag.store(false); }

namespace {
std::atomic<int> crashMarkFd{-1};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The actions in place before ours (the default, or a sanitizer's), put back by the handler.
struct sigaction previousActions[std::size(kFatalSignals)];

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // The exchange hands the descriptor to one taker, so a second fatal signal or a DisarmCrashMark
  // cannot use it again.
  const int fd = crashMarkFd.exchange(-1);
  if (fd >= 0) {
    static const char kMark[] = "crashed\n";
    if (::write(fd, kMark, sizeof kMark - 1) > 0) (void)::fsync(fd);
  }
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == sig) ::sigaction(sig, &previousActions[i], nullptr);
  // A fault comes again when the instruction runs again, now to the earlier action; a signal
  // that was sent (raise, abort, kill) is sent again.
  if (!info || info->si_code <= 0) ::raise(sig);
}
}  // namespace

// False also means that the file could not be opened. One readable byte is enough to count as a
// mark.
bool ArmCrashMark(const UnicodeString& path) {
  DisarmCrashMark();
  const std::string native = ToNativeName(path);
  const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  char c = 0;
  const bool marked = ::pread(fd, &c, 1, 0) == 1;
  if (marked && ::ftruncate(fd, 0) == 0) (void)::fsync(fd);
  crashMarkFd.store(fd);
  static std::atomic<bool> installed{false};
  // Installed only once: a second round would save OnFatalSignal itself as the previous action,
  // and the handler would then restore itself instead of letting the process end.
  if (!installed.exchange(true)) {
    struct sigaction sa{};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER leaves the signal unblocked, so the raise in the handler takes effect at once.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &sa, &previousActions[i]);
  }
  return marked;
}

void DisarmCrashMark() {
  const int fd = crashMarkFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
