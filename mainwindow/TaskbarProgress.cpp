/*
 * Sends a percentage as a fraction to the launcher entry, or to the test sender, until Close hides
 * the bar and drops the interface flag.
 */
#include "mainwindow/TaskbarProgress.h"

#include <algorithm>

#include "platform/launcher.h"

std::function<void(double, bool)> TTaskbarProgress::SenderForTests;

namespace {

void Send(double progress, bool visible) {
  if (TTaskbarProgress::SenderForTests) TTaskbarProgress::SenderForTests(progress, visible);
  else platform::SendLauncherEntry(progress, visible);
}

}  // namespace

TTaskbarProgress::TTaskbarProgress(bool create) {
  if (!create) return;
  interface_ = SenderForTests ? true : platform::LauncherEntryAvailable();
}

TTaskbarProgress::~TTaskbarProgress() { Close(); }

void TTaskbarProgress::SetPercent(int32_t n) {
  if (!interface_) return;
  // 150 is sent as 1.0, -5 as 0.0.
  Send(double(std::clamp(n, 0, 100)) / 100.0, true);
}

void TTaskbarProgress::Close() {
  // The destructor's call after an explicit Close sends nothing.
  if (!interface_) return;
  Send(0.0, false);
  interface_ = false;
}
