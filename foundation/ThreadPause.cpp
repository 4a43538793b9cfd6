#include "foundation/ThreadPause.h"

#include <algorithm>
#include <exception>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/com.h"
#include "platform/exception.h"
#include "platform/power.h"

using namespace platform;

// ---- TThreadPause ----

TThreadPause::TThreadPause(bool withEvent, bool createSuspended)
    : TThread(createSuspended), KeepAwakeTick(GetTickCount()) {
  if (withEvent) CreatePauseEvent(true);
}

TThreadPause::~TThreadPause() { StopAndWait(); }

void TThreadPause::StopAndWait() {
  Terminate();
  if (TEvent* ev = pauseEvent_.load()) ev->SetEvent();
  EndThread();
}

TEvent& TThreadPause::PauseEvent() {
  if (TEvent* ev = pauseEvent_.load()) return *ev;
  std::lock_guard<std::mutex> g(eventMutex_);
  if (!ownedEvent_) {
    ownedEvent_ = std::make_unique<TEvent>(true, false);
    pauseEvent_.store(ownedEvent_.get());
  }
  return *ownedEvent_;
}

void TThreadPause::CreatePauseEvent(bool initiallySignalled) {
  std::lock_guard<std::mutex> g(eventMutex_);
  if (!ownedEvent_) {
    ownedEvent_ = std::make_unique<TEvent>(true, initiallySignalled);
    pauseEvent_.store(ownedEvent_.get());
  } else if (initiallySignalled) {
    ownedEvent_->SetEvent();
  } else {
    ownedEvent_->ResetEvent();
  }
}

void TThreadPause::Pause() {
  auto alive = KeepAlive();
  // The event goes down before the state says "pause requested": a worker that sees state 1
  // must find the event reset, or its wait would end at once and the request would be lost.
  PauseEvent().ResetEvent();
  PauseState.store(1);
}

void TThreadPause::Resume() {
  auto alive = KeepAlive();
  PauseEvent().SetEvent();
}

void TThreadPause::Stop() {
  auto alive = KeepAlive();
  Terminate();
  if (TEvent* ev = pauseEvent_.load()) ev->SetEvent();
}

void TThreadPause::CheckPause() {
  if (PauseState.load() != 1) return;
  PauseState.store(2);
  PauseManual();
}

void TThreadPause::PauseManual() {
  if (verbose_.load()) LogIfPresent(ZSRC, u"PauseManual", u"Thread pausing", LOG_INFO, u"", -1);
  PauseEvent().WaitFor(INFINITE);
  if (verbose_.load()) LogIfPresent(ZSRC, u"PauseManual", u"Thread resuming", LOG_INFO, u"", -1);
  // Back to 0 only from 2: a pause asked since the wake-up (state 1) stays for the next
  // CheckPause.
  int32_t paused = 2;
  PauseState.compare_exchange_strong(paused, 0);
}

void TThreadPause::KeepAwake() {
  const uint32_t now = GetTickCount();
  if (now - KeepAwakeTick.load() > 15000u) {
    KeepSystemAwake();
    KeepAwakeTick.store(now);
  }
}

// ---- TStackTh ----

TStackTh::TStackTh(int32_t capacity) : TThreadPause(true, false), capacity_(capacity) {}

TStackTh::~TStackTh() {
  // The most-derived destructor has called Shutdown; this only guards against a thread that
  // still runs. Items left here cannot reach FreeItem any more.
  StopAndWait();
}

void TStackTh::Shutdown() {
  StopAndWait();
  ClearItems();
}

int32_t TStackTh::Push(void* item, bool front, bool unique) {
  if (stopping_.load()) return 3;
  int32_t result;
  {
    std::lock_guard<TCriticalSection> g(lock_);
    if (unique && std::find(items_.begin(), items_.end(), item) != items_.end()) {
      result = 2;
    } else if (static_cast<int32_t>(items_.size()) >= capacity_) {
      result = 1;
    } else {
      if (front)
        items_.push_front(item);
      else
        items_.push_back(item);
      result = 0;
    }
  }
  if (result == 0) {
    auto alive = KeepAlive();
    PauseEvent().SetEvent();
  }
  return result;
}

void* TStackTh::PopFront() {
  std::lock_guard<TCriticalSection> g(lock_);
  if (items_.empty()) return nullptr;
  void* item = items_.front();
  items_.pop_front();
  return item;
}

void TStackTh::ClearItems() {
  std::lock_guard<TCriticalSection> g(lock_);
  for (void* item : items_) FreeItem(item);
  items_.clear();
}

int32_t TStackTh::Count() {
  std::lock_guard<TCriticalSection> g(lock_);
  return static_cast<int32_t>(items_.size());
}

void TStackTh::Run() {
  OnEnterRun();
  bool first = true;
  while (first || !Terminated()) {
    first = false;
    void* item = PopFront();
    if (!item) {
      PauseState.store(1);
      // Reset before the last look at the list and at Terminated: a push or a stop that comes
      // after that look sets the event again, so the wait below cannot miss it.
      PauseEvent().ResetEvent();
      PauseState.store(2);
      item = PopFront();
      if (!item && !Terminated()) {
        PauseManual();
        item = PopFront();
      } else {
        PauseState.store(0);
      }
    }
    if (item) {
      if (!Terminated())
        ProcessItem(item);
      else
        FreeItem(item);
    }
  }
  OnExitRun();
}

void TStackTh::Execute() {
  LogIfPresent(ZSRC, u"Execute", u"Exif extraction thread starting", LOG_INFO, u"", -1);
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE |
                                                 COINIT_SPEED_OVER_MEMORY);
  if (hr < 0) {
    stopping_.store(true);
    LogIfPresent(ZSRC, u"Execute", u"Exif extraction thread start failed!", LOG_ERROR, u"CoInitializeEx failed", hr);
    return;
  }
  SetVerbose(false);
  try {
    Run();
  } catch (const ExceptionEx& e) {
    if (Logs) Logs->LogException(e, false);
    Terminate();
  } catch (const platform::Exception& e) {
    LogIfPresent(ZSRC, u"Execute", e.Message, LOG_ERROR, u"", -1);
    Terminate();
  } catch (const std::exception& e) {
    LogIfPresent(ZSRC, u"Execute", FromUtf8(e.what()), LOG_ERROR, u"", -1);
    Terminate();
  } catch (...) {
    LogIfPresent(ZSRC, u"Execute", u"Generic exception ...!", LOG_ERROR, u"", -1);
    Terminate();
  }
  CoUninitialize();
}
