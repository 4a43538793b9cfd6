// The progress of the shown search on the program's taskbar entry. No value is shown before the
// first one is set; Close hides the bar. Without a session bus every call does nothing.
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>

class TTaskbarProgress {
 public:
  // With `create` the entry is looked for; without it (or without a bus) there is none.
  explicit TTaskbarProgress(bool create);
  ~TTaskbarProgress();
  TTaskbarProgress(const TTaskbarProgress&) = delete;
  TTaskbarProgress& operator=(const TTaskbarProgress&) = delete;

  // 0 to 100.
  void SetPercent(int32_t n);
  void Close();
  bool HasInterface() const { return interface_; }

  // Replaces the bus for tests: gets every update (progress 0 to 1, visible).
  static std::function<void(double progress, bool visible)> SenderForTests;

 private:
  bool interface_ = false;
};
