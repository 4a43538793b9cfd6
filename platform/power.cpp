#include "platform/power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"

extern char** environ;

namespace platform {

namespace {

std::mutex g_mutex;
std::vector<TPowerAction> g_recorded;
bool g_refusedResult = false;
std::vector<pid_t> g_inhibitors;  // keep-awake children not yet reaped

bool Refuse(TPowerAction action) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_recorded.push_back(action);
  if (!g_refusedResult) SetLastError(ERROR_ACCESS_DENIED);
  return g_refusedResult;
}

// Starts argv[0] found on PATH with the argument vector; answers the child's pid or -1.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // the child gets no other handle of ours
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    SetLastError(WinErrorFromErrno(rc));
    return -1;
  }
  return pid;
}

// Runs the command to its end; true when it exits with status 0.
bool RunToEnd(const std::vector<std::string>& args) {
  pid_t pid = Spawn(args);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  SetLastError(ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

bool PowerActionsRefused() {
  const char* t = std::getenv("ZELKORA_TEST");
  const char* ci = std::getenv("CI");
  return (t && *t) || (ci && *ci);
}

bool KeepSystemAwake() {
  if (PowerActionsRefused()) return Refuse(TPowerAction::KeepAwake);
  std::lock_guard<std::mutex> g(g_mutex);
  // Reap inhibitors whose hold has ended.
  for (size_t i = 0; i < g_inhibitors.size();) {
    int status = 0;
    if (waitpid(g_inhibitors[i], &status, WNOHANG) != 0)
      g_inhibitors.erase(g_inhibitors.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  const std::string hold = std::to_string(KeepAwakeHoldMs / 1000);
  pid_t pid = Spawn({"systemd-inhibit", "--what=idle:sleep", "--who=Zelkora", "--why=Search in progress",
                     "--mode=block", "--", "sleep", hold});
  if (pid < 0) return false;
  g_inhibitors.push_back(pid);
  return true;
}

bool SuspendSystem(bool hibernate) {
  if (PowerActionsRefused()) return Refuse(hibernate ? TPowerAction::Hibernate : TPowerAction::Sleep);
  return RunToEnd({"systemctl", hibernate ? "hibernate" : "suspend"});
}

bool ShutdownSystem() {
  if (PowerActionsRefused()) return Refuse(TPowerAction::Shutdown);
  return RunToEnd({"systemctl", "poweroff"});
}

std::vector<TPowerAction> RecordedPowerActions() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_recorded;
}

void ClearRecordedPowerActions() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_recorded.clear();
}

void SetRefusedPowerResult(bool result) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_refusedResult = result;
}

}  // namespace platform
