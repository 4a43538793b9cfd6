/*
 * Starts child processes with posix_spawn, connects their standard handles to pipes or the null
 * device, and waits for or reaps them. SpawnProcessEx is the base of the simple runners: they
 * spawn, move the data through the pipe, close it, and only then wait. RunCapture does its own
 * spawning, because it needs a process group and a changed environment, and then loops over
 * output, abort flag, time limit and child exit. A child's process id stays valid only until a
 * wait has reaped it, so each child must be waited for exactly once. The capture time limit is the
 * only state shared between calls.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/errors.h"

extern char** environ;

namespace platform {

namespace {

// Turns a raw wait status into one number. An exit with code 3 gives 3; a child killed by SIGKILL
// (9) gives 128 + 9 = 137.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int SpawnProcessEx(const std::vector<std::string>& args, const SpawnOptions& options, int* stdinFd, int* stdoutFd) {
  if (args.empty() || args[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::vector<char*> argv;
  // posix_spawn wants non-const pointers. They point into the strings of `args`, which must stay
  // unchanged until the spawn call returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Pipe ends start at -1, so this closes only what was really opened, for example the input pipe
  // when making the output pipe failed.
  auto closeAll = [&]() {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  };
  if ((options.StdinPipe && ::pipe2(in, O_CLOEXEC) != 0) || (options.StdoutPipe && ::pipe2(out, O_CLOEXEC) != 0)) {
    // The error is taken before closeAll, since a close may overwrite errno.
    SetLastErrorFromErrno();
    closeAll();
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 gives the child a copy without the close-on-exec flag, so descriptor 0 survives the exec
  // while the original pipe end does not.
  if (options.StdinPipe) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.StdoutPipe) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so this must come after the dup2 calls, which
  // still need the pipe descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The child starts with default signal dispositions and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask are inherited through exec, so without these attributes
  // the child could run with signals this process had blocked or ignored.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const bool search = options.SearchPath && args[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error code instead of setting errno, hence the conversion from `rc`.
    SetLastError(WinErrorFromErrno(rc));
    closeAll();
    return -1;
  }
  // The parent drops the child's ends. If it kept the writing end of the output pipe, its own
  // reads would never reach end of file.
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  // The caller gets -1 when no pipe was asked for. A pipe end the caller gave no place for is
  // closed here, so it does not leak.
  if (stdinFd) *stdinFd = in[1];
  else if (in[1] >= 0) ::close(in[1]);
  if (stdoutFd) *stdoutFd = out[0];
  else if (out[0] >= 0) ::close(out[0]);
  return int(pid);
}

int SpawnProcess(const std::vector<std::string>& args) { return SpawnProcessEx(args, SpawnOptions{}); }

int WaitProcess(int pid) {
  int status = 0;
  while (waitpid(pid_t(pid), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Unlike WaitExitStatus, a child ended by a signal gives -1 here, not 128 + n.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProcess(const std::vector<std::string>& args) {
  const int pid = SpawnProcess(args);
  return pid < 0 ? -1 : WaitProcess(pid);
}

int WaitExitStatus(int pid) {
  int status = 0;
  while (waitpid(pid_t(pid), &status, 0) < 0) {
    if (errno != EINTR) {
      SetLastErrorFromErrno();
      return -1;
    }
  }
  return StatusOf(status);
}

bool TryWaitExitStatus(int pid, int& result) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_t(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // 0 means the child is still running and a negative value that the wait failed; `result` is left
  // untouched in both cases. A true answer has reaped the child, so its id must not be used again.
  if (r <= 0) return false;
  result = StatusOf(status);
  return true;
}

void ReapInBackground(int pid) {
  std::thread([pid]() { WaitExitStatus(pid); }).detach();
}

bool WriteAndClosePipe(int fd, const std::string& bytes) {
  // SIGPIPE is blocked on this thread while writing; one raised by a closed reader is taken
  // back before the mask is restored.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // Remembers a SIGPIPE that was already waiting, so that the cleanup below does not swallow a
  // signal this write did not cause.
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = true;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && !wasPending) {
        // The zero time-out makes this take the pending signal without blocking.
        const struct timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      ok = false;
      break;
    }
    // A pipe may accept only part of the bytes, so the next write goes on from where this one
    // stopped.
    done += size_t(w);
  }
  ::close(fd);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::string ReadAndClosePipe(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  ::close(fd);
  return out;
}

int RunProcessWithInput(const std::vector<std::string>& args, const std::string& input, bool searchPath) {
  SpawnOptions o;
  o.SearchPath = searchPath;
  o.StdinPipe = true;
  int in = -1;
  const int pid = SpawnProcessEx(args, o, &in);
  if (pid < 0) return -1;
  // Closing the pipe before the wait gives the child its end of input; a child that reads to the
  // end would otherwise never exit. The write result is not used: a child may stop reading early,
  // and its exit status decides.
  WriteAndClosePipe(in, input);
  return WaitExitStatus(pid);
}

int RunProcessOutput(const std::vector<std::string>& args, std::string& output) {
  SpawnOptions o;
  o.StdoutPipe = true;
  int out = -1;
  const int pid = SpawnProcessEx(args, o, nullptr, &out);
  if (pid < 0) return -1;
  // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting first
  // could hang both sides.
  output = ReadAndClosePipe(out);
  return WaitExitStatus(pid);
}

}  // namespace platform

namespace platform {
std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets a trailing colon count as an empty last entry: for "/bin:" the second round starts
  // at 5, equal to the size, and tries the current folder.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry in PATH means the current folder, so ":/bin" tries "./name" first.
    std::string candidate = end > start ? list.substr(start, end - start) : std::string(1, '.');
    candidate.push_back('/');
    candidate.append(name);
    struct stat st{};
    // The regular-file test is needed because folders usually pass the X_OK check too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}
}  // namespace platform

#include <poll.h>
#include <sys/syscall.h>
#include <chrono>
#include <cstring>

namespace platform {

namespace {
constexpr uint32_t kDefaultCaptureLimitMs = 10u * 60u * 1000u;
std::atomic<uint32_t> gCaptureLimitMs{kDefaultCaptureLimitMs};

std::vector<std::string> CaptureEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // The inherited value is left out so that the list holds just the one LC_ALL added at the end.
    if (std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  return env;
}

// The negative id reaches the whole group, including descendants that stayed in it. The kill comes
// before the reap, while the id still belongs to this child.
void KillGroupAndReap(int pid) {
  ::kill(-pid_t(pid), SIGKILL);
  ::kill(pid_t(pid), SIGKILL);
  WaitExitStatus(pid);
}
}  // namespace

uint32_t CaptureTimeLimitMs() { return gCaptureLimitMs.load(); }
void SetCaptureTimeLimitMs(uint32_t ms) { gCaptureLimitMs.store(ms ? ms : kDefaultCaptureLimitMs); }

int RunCapture(const std::vector<std::string>& args, const CaptureOptions& options) {
  if (args.empty() || args[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kRunNotStarted;
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Must outlive the spawn call, since `envp` only points into these strings.
  std::vector<std::string> envStrings = CaptureEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2] = {-1, -1};
  if (options.Capture && ::pipe2(out, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    return kRunNotStarted;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.Capture) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child the leader of a new group whose id is its own process id, which
  // KillGroupAndReap relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const bool search = args[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out[1] >= 0) ::close(out[1]);
  if (rc != 0) {
    if (out[0] >= 0) ::close(out[0]);
    SetLastError(WinErrorFromErrno(rc));
    return kRunNotStarted;
  }
  int fd = out[0];
  // Readable once the child has ended, so its end is seen at once; -1 where the kernel has none.
  struct PidFd {
    int fd;
    ~PidFd() {
      if (fd >= 0) ::close(fd);
    }
  } pidfd{int(::syscall(SYS_pidfd_open, pid, 0))};
  const uint32_t limit = options.TimeLimitMs ? options.TimeLimitMs : CaptureTimeLimitMs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  char buf[65536];
  bool readFailed = false;
  int status = 0;
  bool exited = false;
  for (;;) {
    // Checked before the deadline, so a run that is both aborted and out of time answers
    // kRunAborted.
    if (options.Abort && options.Abort->load()) {
      if (fd >= 0) ::close(fd);
      KillGroupAndReap(int(pid));
      return kRunAborted;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (fd >= 0) ::close(fd);
      KillGroupAndReap(int(pid));
      return kRunTimedOut;
    }
    if (fd >= 0) {
      struct pollfd p{fd, POLLIN, 0};
      // Waiting at most 50 ms keeps the abort flag and the deadline checked even when the child is
      // silent.
      const int pr = ::poll(&p, 1, 50);
      if (pr < 0 && errno != EINTR) {
        readFailed = true;
        ::close(fd);
        fd = -1;
      } else if (pr > 0) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
          // Runs on the calling thread, so a slow handler also delays the abort and deadline
          // checks.
          if (options.OnOutput) options.OnOutput(buf, size_t(r));
          continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) readFailed = true;
        ::close(fd);
        fd = -1;
      }
      // A child that ended while a descendant keeps the pipe open: take what is there, stop.
      if (fd >= 0 && TryWaitExitStatus(int(pid), status)) {
        // The successful check has already reaped the child, so the loop must end without another
        // wait or kill.
        exited = true;
        for (;;) {
          struct pollfd q{fd, POLLIN, 0};
          // Time-out 0 takes only what is already in the pipe; waiting for end of file could last
          // as long as the descendant lives.
          if (::poll(&q, 1, 0) <= 0) break;
          const ssize_t r = ::read(fd, buf, sizeof buf);
          if (r <= 0) break;
          if (options.OnOutput) options.OnOutput(buf, size_t(r));
        }
        ::close(fd);
        fd = -1;
        break;
      }
    } else {
      // Reached when nothing is captured or once the pipe is closed. A child may close its output
      // and keep running, so its exit is still awaited under the same limits.
      if (TryWaitExitStatus(int(pid), status)) {
        exited = true;
        break;
      }
      if (pidfd.fd >= 0) {
        struct pollfd p{pidfd.fd, POLLIN, 0};
        ::poll(&p, 1, 50);
      } else {
        ::usleep(options.Capture ? 1000 : 20000);
      }
    }
  }
  if (!exited) status = WaitExitStatus(int(pid));
  if (readFailed) {
    SetLastError(ERROR_READ_FAULT);
    return kRunNotStarted;
  }
  return status;
}

}  // namespace platform
