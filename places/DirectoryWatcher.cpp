/*
 * Waits for folder changes on a worker thread and reports them to a callback or a window. The
 * thread copies the handle table under the mutex and waits on the copy, so a change to the table
 * takes effect only at its next pass; the wake event in slot 0 brings that pass about. The watcher
 * functions at the end open a watch, register it and resume the thread, and undo this on release.
 * In the mode they use, the thread pauses after each report until someone calls Resume.
 */
#include "places/DirectoryWatcher.h"

#include <algorithm>

#include "foundation/Logs.h"

TWaitForObjects::TWaitForObjects(int32_t timeoutMs, int32_t mode, TWaitCallback callback, platform::HWND window,
                                 bool waitAll)
    : platform::TThread(true),
      mode_(mode),
      waitAll_(waitAll),
      timeout_(timeoutMs),
      window_(window),
      callback_(std::move(callback)) {
  // The thread is created suspended, so slot 0 is filled before Execute can read it; count_ starts
  // at 1 for the same slot.
  handles_[0] = hub_.WakeHandle();
}

TWaitForObjects::~TWaitForObjects() {
  // The thread must have ended before the members go, since Execute uses the hub, the mutex and
  // the table until its last pass.
  Stop();
  EndThread();
}

int32_t TWaitForObjects::Count() const {
  std::lock_guard<std::mutex> l(m_);
  return count_;
}
TWaitHandle TWaitForObjects::HandleAt(int32_t slot) const {
  std::lock_guard<std::mutex> l(m_);
  return slot >= 0 && slot < kSlots ? handles_[slot] : 0;
}
bool TWaitForObjects::Paused() const {
  std::lock_guard<std::mutex> l(m_);
  return current_ == Set::WakeOnly;
}

int32_t TWaitForObjects::AddHandle(TWaitHandle handle, void* data, bool force) {
  std::lock_guard<std::mutex> l(m_);
  if (count_ >= kSlots) return 1;
  // While the thread waits on the full set, a new handle would go unnoticed until the next
  // wake-up; a caller that forces it in has to call Resume afterwards.
  if (current_ == Set::Full && !force) return 2;
  for (int32_t i = 0; i < count_; ++i)
    if (handles_[i] == handle) return 3;
  handles_[count_] = handle;
  data_[count_] = data;
  ++count_;
  return 0;
}

int32_t TWaitForObjects::RemoveHandle(TWaitHandle handle, bool force) {
  std::lock_guard<std::mutex> l(m_);
  if (current_ == Set::Full && !force) return 2;
  // Starts at 1, so the wake event can't be removed. Closing the gap keeps the used slots
  // contiguous, as Execute copies the first count_ entries.
  for (int32_t i = 1; i < count_; ++i) {
    if (handles_[i] != handle) continue;
    for (int32_t k = i; k + 1 < count_; ++k) {
      handles_[k] = handles_[k + 1];
      data_[k] = data_[k + 1];
    }
    --count_;
    handles_[count_] = 0;
    data_[count_] = nullptr;
    return 0;
  }
  return 1;
}

// Resume, Pause and Stop set the continue flag and the wake event under m_, where the thread
// takes both in together: a wake-up never meets the flag of a later call already cleared.
void TWaitForObjects::Resume() {
  bool start = false;
  {
    std::lock_guard<std::mutex> l(m_);
    if (current_ == Set::None) {
      current_ = Set::Full;
      start = true;
    } else {
      // Needed even when the set is already Full: the wake-up makes the thread copy the table
      // again and so take in added or removed handles.
      continue_ = true;
      current_ = Set::Full;
      hub_.SetWake();
    }
  }
  if (start) Start();
}

void TWaitForObjects::Pause() {
  std::lock_guard<std::mutex> l(m_);
  if (current_ != Set::Full) return;
  current_ = Set::WakeOnly;
  continue_ = true;
  hub_.SetWake();
}

void TWaitForObjects::Stop() {
  // Set before anything else, so that a report still queued for the main thread returns without
  // calling the callback.
  stopped_ = true;
  std::lock_guard<std::mutex> l(m_);
  continue_ = false;
  // Must precede the wake event: Execute tests Terminated right after its wait, and would
  // otherwise take this for an ordinary wake-up and go on waiting.
  Terminate();
  // Also a paused thread ends at once.
  hub_.SetWake();
}

void TWaitForObjects::ModeAction() {
  std::lock_guard<std::mutex> l(m_);
  if (mode_ == wmPauseAfterReport) current_ = Set::WakeOnly;
  else if (mode_ == wmOneShot) Terminate();
}

void TWaitForObjects::Report(int32_t kind, int32_t slot) {
  if (callback_) {
    // Blocks the worker until the main thread has run the callback. The table is read there under
    // m_, but the lock is released before the callback, which may itself call Resume or
    // RemoveHandle; m_ is not recursive. If the slot is no longer in use, the callback gets handle
    // 0 and null data.
    Synchronize([this, kind, slot] {
      if (stopped_) return;
      TWaitHandle h = 0;
      void* data = nullptr;
      if (kind != wrTimeout) {
        std::lock_guard<std::mutex> l(m_);
        if (slot < count_) {
          h = handles_[slot];
          data = data_[slot];
        }
      }
      callback_(h, data, kind);
    });
  } else if (window_) {
    TWaitHandle h = 0;
    if (kind != wrTimeout) {
      std::lock_guard<std::mutex> l(m_);
      if (slot < count_) h = handles_[slot];
    }
    // Posting does not wait for the receiver, and the slot's data is not passed on, just the
    // handle and the kind.
    platform::PostMessage(window_, WM_WaitSignalled, platform::WPARAM(h), platform::LPARAM(kind));
  }
}

void TWaitForObjects::Execute() {
  TWaitHandle set[kSlots];
  while (!Terminated()) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> l(m_);
      // A paused thread waits on the wake event alone, so signalled folders cannot end its wait.
      n = current_ == Set::WakeOnly ? 1 : uint32_t(count_);
      std::copy(handles_, handles_ + n, set);
    }
    uint32_t r = hub_.Wait(set, n, waitAll_, timeout_);
    if (Terminated()) break;
    if (r == platform::DirWatchHub::kWaitTimeout) {
      ModeAction();
      Report(wrTimeout, 0);
    } else if (r == 0) {
      // Only Stop ends the thread, and it marks it terminated first (seen above). A wake-up
      // with the flag off has no call behind it: dropped, so that no stray one ends the
      // watching for good.
      std::lock_guard<std::mutex> l(m_);
      hub_.ResetWake();
      continue_ = false;
    } else if (r < n) {
      // Comes before Report, because the callback may call Resume: pausing afterwards would
      // overwrite the Full set that Resume chose, and the watching would stay paused.
      ModeAction();
      Report(wrSignalled, int32_t(r));
    } else {
      LogIfPresent(u"WaitForObjects", __LINE__, u"Execute", u"WaitForMultipleObjects error", LOG_ERROR, u"",
                   int32_t(hub_.Error()));
      Terminate();
    }
  }
}

// ---- watchers

TDirectoryWatcher* CreateWatcher(TWaitForObjects*& thread, const TWaitCallback& callback, const UnicodeString& folder,
                                 int32_t kind, void* node) {
  UnicodeString path = folder;
  if (path.empty() || path.back() != u'/') path += u'/';
  // The callback is taken only when the thread is created; later calls reuse the thread with its
  // first callback. The thread remains in the caller's pointer even if the watch below fails.
  if (!thread) thread = new TWaitForObjects(-1, wmPauseAfterReport, callback, nullptr, false);
  // Refuses from 63 used slots on, the wake event included, so one thread carries at most 62
  // watches.
  if (thread->Count() >= TWaitForObjects::kSlots - 1) {
    LogIfPresent(u"DiskWatcher", __LINE__, u"CreateWatcher", u"CreateWatcher failed!", LOG_WARNING,
                 u"No more Free place.");
    return nullptr;
  }
  uint32_t error = 0;
  TWaitHandle h = thread->Hub().Open(path, kind == 1 ? platform::DirWatchHub::kFolderNames
                                                     : platform::DirWatchHub::kFileNames, error);
  if (!h) {
    LogIfPresent(u"DiskWatcher", __LINE__, u"CreateWatcher", u"CreateWatcher failed!", LOG_ERROR,
                 u"CreateFileW failed! " + folder, int32_t(error));
    return nullptr;
  }
  // Forced, since the thread may be waiting on the full set. If the slot is refused, the watch
  // just opened is closed here, as no watcher exists yet to own it.
  if (thread->AddHandle(h, node, true) != 0) {
    thread->Hub().Close(h);
    return nullptr;
  }
  auto* w = new TDirectoryWatcher;
  w->Kind = kind;
  w->Handle = h;
  thread->Resume();
  return w;
}

// Leaves the thread's state alone: one that paused after its report also needs Resume.
bool RearmWatcher(TWaitForObjects* thread, TDirectoryWatcher* watcher) {
  return thread && watcher && thread->Hub().Rearm(watcher->Handle);
}

void ReleaseWatcher(TWaitForObjects* thread, TDirectoryWatcher* watcher) {
  if (!watcher) return;
  if (thread) {
    // The handle leaves the table before the wake-up, so the next copy no longer holds it. Resume
    // also ends a pause.
    thread->RemoveHandle(watcher->Handle, true);
    thread->Resume();
    // The wait thread holds only handle numbers: a closed watch simply never signals.
    thread->Hub().Close(watcher->Handle);
  }
  delete watcher;
}

void StopWatcherThread(TWaitForObjects*& thread) {
  if (!thread) return;
  thread->Stop();
  delete thread;
  // Clearing the caller's pointer lets the next CreateWatcher start a new thread.
  thread = nullptr;
}
