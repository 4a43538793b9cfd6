// Directory-change watching: a thread that waits on up to 64 handles at once (slot 0 its own
// wake event) and reports each signalled one, and the directory watchers of the tree of
// places, each a watch on one folder registered with that thread.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include "foundation/WindowMessages.h"
#include "platform/dirwatch.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/text.h"

using TWaitHandle = platform::DirWatchHub::Handle;
// Main thread: the signalled handle and its slot's data (none for a time-out), and the kind.
using TWaitCallback = std::function<void(TWaitHandle handle, void* data, int32_t kind)>;

// Report kinds.
enum : int32_t { wrSignalled = 0, wrTimeout = 1, wrAbandoned = 2 };
// Modes: 0 one report then end, 1 continuous, 2 pause after each report until Resume.
enum : int32_t { wmOneShot = 0, wmContinuous = 1, wmPauseAfterReport = 2 };

// Created suspended; the first Resume starts it. Its handles are those of its own hub (the
// wake event and the folder watches opened on it); registered handles belong to their owners.
// The owner ends it with Stop and then deletes it (the deletion waits for the thread, running
// its pending reports, which do nothing once stopped).
class TWaitForObjects : public platform::TThread {
 public:
  static constexpr int32_t kSlots = 64;
  TWaitForObjects(int32_t timeoutMs, int32_t mode, TWaitCallback callback, platform::HWND window, bool waitAll);
  ~TWaitForObjects() override;

  // 0 added; 1 all slots in use; 2 waiting on the full set and not forced; 3 already there.
  int32_t AddHandle(TWaitHandle handle, void* data, bool force);
  // 0 removed (later slots move down); 1 not registered; 2 busy as above.
  int32_t RemoveHandle(TWaitHandle handle, bool force);
  void Resume();
  void Pause();
  void Stop();
  // Used slots, the wake event included.
  int32_t Count() const;
  TWaitHandle HandleAt(int32_t slot) const;
  bool Paused() const;
  platform::DirWatchHub& Hub() { return hub_; }

 protected:
  void Execute() override;

 private:
  void ModeAction();
  void Report(int32_t kind, int32_t slot);
  enum class Set { None, Full, WakeOnly };

  platform::DirWatchHub hub_;
  mutable std::mutex m_;
  bool continue_ = false;  // set with the wake event, both under m_
  int32_t mode_;
  bool waitAll_;
  int32_t timeout_;
  void* data_[kSlots] = {};
  TWaitHandle handles_[kSlots] = {};
  Set current_ = Set::None;
  int32_t count_ = 1;
  platform::HWND window_;
  TWaitCallback callback_;
  bool stopped_ = false;  // main thread only
};

struct TDirectoryWatcher {
  int32_t Kind = 0;  // 1 sub-folder names, 0 file names
  TWaitHandle Handle = 0;
  uint32_t ChangeCount = 0;
};

// The watchers' operations on the thread of their owner, which creates it with the first one.
TDirectoryWatcher* CreateWatcher(TWaitForObjects*& thread, const TWaitCallback& callback, const UnicodeString& folder,
                                 int32_t kind, void* node);
bool RearmWatcher(TWaitForObjects* thread, TDirectoryWatcher* watcher);
void ReleaseWatcher(TWaitForObjects* thread, TDirectoryWatcher* watcher);
// Stop, wait for and delete the thread, and forget it.
void StopWatcherThread(TWaitForObjects*& thread);
