#include "platform/power.h"
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"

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

// Runs the command to its end; true when it exits with status 0.
bool RunToEnd(const std::vector<std::string>& args) {
  const int pid = SpawnProcess(args);
  if (pid < 0) return false;
  if (WaitProcess(pid) == 0) return true;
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
  pid_t pid = pid_t(SpawnProcess({"systemd-inhibit", "--what=idle:sleep", "--who=Zelkora", "--why=Search in progress",
                     "--mode=block", "--", "sleep", hold}));
  if (pid < 0) return false;
  g_inhibitors.push_back(pid);
  return true;
}

void ReleaseKeepAwake() {
  std::lock_guard<std::mutex> g(g_mutex);
  for (pid_t pid : g_inhibitors) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
    }
  }
  g_inhibitors.clear();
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
