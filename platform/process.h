// Child processes, always started from an argument vector (never through a shell), with no
// handle of ours but the ones named here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Starts args[0] (searched on PATH) with the null device as its standard handles and no other
// handle of ours. Answers the child's process id, or -1 with the last error set.
int SpawnProcess(const std::vector<std::string>& args);

// Waits for a child started by SpawnProcess; its exit status, or -1 when it did not exit normally.
int WaitProcess(int pid);

// SpawnProcess then WaitProcess: the exit status, or -1 when it could not be started or did not exit.
int RunProcess(const std::vector<std::string>& args);

struct SpawnOptions {
  bool SearchPath = true;    // args[0] without a "/" is looked up on PATH
  bool StdinPipe = false;    // standard input is a pipe whose writing end the caller gets
  bool StdoutPipe = false;   // standard output is a pipe whose reading end the caller gets
};

// The child's process id (or -1, last error set); the pipe ends asked for in the options, closed
// on exec in the child and owned by the caller.
int SpawnProcessEx(const std::vector<std::string>& args, const SpawnOptions& options, int* stdinFd = nullptr,
                   int* stdoutFd = nullptr);

// Waits for a child: its exit code, 128 + n when signal n ended it, -1 when it cannot be waited.
int WaitExitStatus(int pid);
// Without waiting: true with the status (as WaitExitStatus) when the child has ended.
bool TryWaitExitStatus(int pid, int& status);
// Reaps the child on a background thread when it ends.
void ReapInBackground(int pid);

// Writes all bytes to a pipe and closes it. A reader that went away (EPIPE) ends the writing
// quietly: false, with no signal raised in the process.
bool WriteAndClosePipe(int fd, const std::string& bytes);
// Reads a pipe to its end and closes it.
std::string ReadAndClosePipe(int fd);

// Starts `args` (PATH searched), writes `input` to its standard input, waits and answers the
// exit status as WaitExitStatus, or -1 when it could not be started (last error set).
int RunProcessWithInput(const std::vector<std::string>& args, const std::string& input, bool searchPath);
// Starts `args`, collects its standard output, waits; the exit status as WaitExitStatus.
int RunProcessOutput(const std::vector<std::string>& args, std::string& output);

}  // namespace platform

namespace platform {
// The first executable file named `name` in the folders of PATH, "" when none.
std::string FindOnPath(const std::string& name);
}  // namespace platform

#include <atomic>
#include <functional>

namespace platform {

// Results of a capture run that are not the child's own exit status.
constexpr int kRunNotStarted = -1;
constexpr int kRunTimedOut = 258;   // the time limit passed; the child's group was killed
constexpr int kRunAborted = 1223;   // the abort flag was raised; the child's group was killed

// The time limit of a capture run unless its options give one: 10 minutes.
uint32_t CaptureTimeLimitMs();
// Tests lower it; 0 restores the default.
void SetCaptureTimeLimitMs(uint32_t ms);

struct CaptureOptions {
  // true: standard output and standard error go into one pipe handed to OnOutput while the
  // child runs; false: both are the null device.
  bool Capture = true;
  uint32_t TimeLimitMs = 0;                    // 0: CaptureTimeLimitMs()
  const std::atomic<bool>* Abort = nullptr;    // polled every 50 ms
  std::function<void(const char* bytes, size_t count)> OnOutput;
};

// Runs args[0] (PATH searched when it has no "/") from an argument vector, never a shell:
// standard input the null device, no handle but the standard ones, its own process group,
// LC_ALL=C.UTF-8 in its environment. Answers its exit status as WaitExitStatus, kRunTimedOut or
// kRunAborted (the group killed and the child reaped), or kRunNotStarted with the last error set
// (the child could not be started, or its output could not be read).
int RunCapture(const std::vector<std::string>& args, const CaptureOptions& options);

}  // namespace platform
