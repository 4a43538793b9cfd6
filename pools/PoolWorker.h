// What the workers of the media pools and of the any-file pool share: the guarded frame of their
// run, the report of a crash and what it does to the file held, and the replacement that goes on
// with the work of a worker that died.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/text.h"
#include "scan/GroupPool.h"

class TScanItem;

namespace nsScan {

class TPoolWorker : public TPoolThread {
 public:
  // `replacements`: the pool's count of replacements started.
  TPoolWorker(TGroupPool* pool, int32_t index, std::atomic<int32_t>& replacements);

  // The pause point between files; false when the thread is to end.
  bool CheckPause() { return PausePoint() && !abort_.load(); }
  int32_t Index() const { return index_; }

 protected:
  // Registered with the cache while it runs: RunWork, where a throw is a crash with the file
  // held (current_); then, crash or not, HandOverRest.
  void Execute() final;
  void TerminatedSet() override { abort_.store(true); }
  // After a crash, while the pool runs (or pauses), a replacement takes this worker's place
  // and the rest of its work; otherwise the device gets its slot back.
  void BeforeLeaving() final;

  virtual void RunWork() = 0;
  // Hands over what was finished, also after a crash.
  virtual void HandOverRest() = 0;
  virtual const UnicodeString& Source() const = 0;
  // A crash with the item held: gives up what the worker holds of it (its row lock, its
  // signature). The item is failed afterwards.
  virtual void ReleaseCrashed(TScanItem& item) = 0;
  // Whether the worker holds work of a device's list.
  virtual bool HoldsWork() const = 0;
  // A new worker with this one's index and the rest of its work, not started.
  virtual TPoolWorker* NewReplacement() = 0;
  // Forgets the work; without a replacement, first gives the device its slot back.
  virtual void DropWork(bool replaced) = 0;

  const int32_t index_;
  std::atomic<bool> abort_{false};
  TScanItem* current_ = nullptr;  // the file held

 private:
  void OnCrash(const UnicodeString& what);

  std::atomic<int32_t>& replacements_;
  bool crashed_ = false;
};

}  // namespace nsScan
