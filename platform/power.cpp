#include "platform/power.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/logind.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::vector<TPowerAction> g_recorded;
bool g_refusedResult = false;

bool Refuse(TPowerAction action) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_recorded.push_back(action);
  if (!g_refusedResult) SetLastError(ERROR_ACCESS_DENIED);
  return g_refusedResult;
}

// The login manager on the system bus, made at the first real request and kept to the end of
// the process (its connection must not be torn down after the application object).
LoginManager* Manager() {
  static LoginManager* manager = new LoginManager(std::string());
  return manager;
}

// Runs on the main thread once the hold may have run out.
void ScheduleExpiry() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [] {
    QTimer::singleShot(int(KeepAwakeHoldMs) + 100, QCoreApplication::instance(),
                       [] { Manager()->Expire(GetTickCount64()); });
  }, Qt::QueuedConnection);
}

}  // namespace

bool PowerActionsRefused() {
  const char* t = std::getenv("ZELKORA_TEST");
  const char* ci = std::getenv("CI");
  return (t && *t) || (ci && *ci);
}

bool KeepSystemAwake() {
  if (PowerActionsRefused()) return Refuse(TPowerAction::KeepAwake);
  LoginManager* m = Manager();
  if (!m->KeepAwake(GetTickCount64(), KeepAwakeHoldMs)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  ScheduleExpiry();
  return true;
}

void ReleaseKeepAwake() {
  if (PowerActionsRefused()) return;
  Manager()->Release();
}

bool SuspendSystem(bool hibernate, TPowerAnswer answer, std::function<void()> woke) {
  if (PowerActionsRefused()) return Refuse(hibernate ? TPowerAction::Hibernate : TPowerAction::Sleep);
  LoginManager* m = Manager();
  // The program's own lock must not hold its own request back.
  m->Release();
  if (!m->Sleep(hibernate, std::move(answer), std::move(woke))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

bool ShutdownSystem(TPowerAnswer answer) {
  if (PowerActionsRefused()) return Refuse(TPowerAction::Shutdown);
  LoginManager* m = Manager();
  m->Release();
  if (!m->PowerOff(std::move(answer))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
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
