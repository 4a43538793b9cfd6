// What every group pool holds whatever its kind, and the work list of one pool on one device.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

#include "foundation/ThreadPause.h"
#include "platform/sync.h"
#include "platform/text.h"

class TDeviceList;
struct sFoundFile;
class TScan;
class TScanItem;
struct TGroupItems;
struct sGroupUpdates;

// A pool's private heap: signature buffers of its items come from it and all go at once with it.
// Any thread, under the heap's own lock. The pool keeps no per-thread state: a worker's thread may
// still be ending when the heap goes.
class TPoolHeap {
 public:
  TPoolHeap() = default;
  TPoolHeap(const TPoolHeap&) = delete;
  TPoolHeap& operator=(const TPoolHeap&) = delete;
  // Null when the heap cannot grow.
  void* Alloc(size_t bytes) noexcept;
  void Free(void* p, size_t bytes) noexcept;

 private:
  platform::TCriticalSection lock_;
  std::pmr::unsynchronized_pool_resource pool_ GUARDED_BY(lock_);
};

// Same-content test of two items with the percentage of the file hashed; until the identical-files
// pools supply theirs, a pool has none and the test is false.
using TSameContentFn = bool (*)(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop);

namespace nsScan {

class TGroupPool;

// A worker thread of a pool, on the pool's thread bookkeeping. It frees itself. The constructor
// counts it among the pool's live workers and registers it in the pool's thread list (under the
// search lock); it starts suspended, for the pool's StartScan to start it. When its Execute has
// returned, the thread leaves the list and, as the last one, ends the pool; as its very last act
// (its destructor, after every lock is released) it stops counting as live, so a derived
// destructor may still reach the pool and the search. An override of DoTerminate calls this
// class's DoTerminate.
class TPoolThread : public TThreadPause {
 public:
  explicit TPoolThread(TGroupPool* pool);
  ~TPoolThread() override;

  TGroupPool* Pool() const { return pool_; }

 protected:
  // The pause point: when a pause was asked (pause state 1), counts the thread as paused in its
  // pool, posts the pool's pause progress and, with every thread paused, sets the pool paused;
  // then waits outside every lock until resumed or stopped. Answers !Terminated().
  bool PausePoint();
  // Runs under the search lock just before the thread leaves the thread list, on the thread:
  // a replacement registered here keeps the pool from ending.
  virtual void BeforeLeaving() {}
  void DoTerminate() override;

 private:
  friend class TGroupPool;
  TGroupPool* pool_;
};

}  // namespace nsScan

class TGroopPoolDevice;

// A worker's batch: items First to Last of a work list. The empty batch names no list.
struct sPoolBatch {
  int32_t First = -1;
  int32_t Last = -1;
  std::vector<TScanItem*>* Items = nullptr;
  TGroopPoolDevice* Device = nullptr;
  void Clear() { *this = sPoolBatch{}; }
};

// A worker's set of runs of equal keys in the any-file pool; the set covers the items after
// Start, and Consumed is how far the list's position moved for this set.
struct sSizeRuns {
  std::vector<std::pair<int32_t, int32_t>> Runs;
  int32_t Start = -1;
  int32_t Consumed = 0;
  std::vector<TScanItem*>* Items = nullptr;
  TGroopPoolDevice* Device = nullptr;
};

// The texts of the states of a pool and of a search; "Unexpected case" outside 0 to 7.
enum eScanSStatus : int32_t {
  ssWaitingRun = 0,
  ssRun = 1,
  ssPausing = 2,
  ssPause = 3,
  ssAborting = 4,
  ssAboarted = 5,
  ssEnding = 6,
  ssEnded = 7,
};
UnicodeString ScanStatusText(int32_t status);

// The work list of one pool on one device.
class TGroopPoolDevice {
 public:
  TGroopPoolDevice(nsScan::TGroupPool* pool, TScan* search, const UnicodeString& name, int32_t capacity,
                   bool networkOrRemovable);
  ~TGroopPoolDevice();
  TGroopPoolDevice(const TGroopPoolDevice&) = delete;
  TGroopPoolDevice& operator=(const TGroopPoolDevice&) = delete;

  // Under Lock. The first free device is chosen without it, so Threads and State are atomic.
  void TakeBatch(sPoolBatch& batch);
  bool TakeSizeRuns(sSizeRuns& runs);
  // A new item of this list from a found file (form 0) or a folder entry (form 1).
  TScanItem* AddItem(const sFoundFile& found, int32_t form);
  // One thread fewer: a worker that ends while holding a batch of this list.
  void ReleaseThread();
  // Done and the list size, read under the lock.
  void AddProgress(int32_t& done, int32_t& total);

  UnicodeString Name;
  int32_t Capacity;  // at least 1
  std::atomic<int32_t> Threads{0};
  int32_t Done = 0;
  int32_t Position = -1;
  std::atomic<int32_t> State{0};  // 0 open, 2 exhausted
  platform::TCriticalSection Lock;
  std::vector<TScanItem*> Items;  // owned
  nsScan::TGroupPool* Pool;
  TScan* Search;
  bool NetworkOrRemovable;

 private:
  void NewBatch(sPoolBatch& batch);
  void NextBatch();
  void FillSizeRuns(sSizeRuns& runs);
};

namespace nsScan {

// The groups of one pool, owned. The lock exists only while pool workers make groups.
class TGroup_GroupItems {
 public:
  TGroup_GroupItems() = default;
  ~TGroup_GroupItems();
  TGroup_GroupItems(const TGroup_GroupItems&) = delete;
  TGroup_GroupItems& operator=(const TGroup_GroupItems&) = delete;

  void SetLocking(bool on);
  bool IsLocking() const { return Lock_ != nullptr; }
  void Add(TGroupItems* group);
  void AddGroups(const std::vector<TGroupItems*>& groups);
  void Clear();
  // The groups are left to the process's end, not freed (platform/process_end.h); the list is
  // empty afterwards.
  void KeepUntilExit();
  // Not under the lock: for the main thread once workers are done.
  int32_t Count() const { return int32_t(Items_.size()); }
  TGroupItems* operator[](int32_t i) const { return Items_[size_t(i)]; }

 private:
  std::vector<TGroupItems*> Items_;
  std::unique_ptr<platform::TCriticalSection> Lock_;
};

class TGroupPool {
 public:
  TGroupPool(TScan* search, int8_t kind);
  virtual ~TGroupPool();
  TGroupPool(const TGroupPool&) = delete;
  TGroupPool& operator=(const TGroupPool&) = delete;

  virtual void StartScan() = 0;
  virtual void EmptySlot() {}
  virtual void AbortScan() = 0;
  virtual void PauseScan() = 0;
  virtual void ResumeScan() = 0;

  // ---- Worker bookkeeping. The thread list, the paused count and the status change under the
  // search lock (re-entrant; these take it themselves).
  // Status Run and every registered thread started; without threads the pool ends at once.
  void StartThreads();
  // With threads: status Aborting, each thread stopped (never waited for), abort pending. A pool
  // without threads that is not over: status Aboarted. Over pools: nothing.
  void AbortThreads();
  // In Run: status Pausing and a pause asked of every thread.
  void PauseThreads();
  // In Pausing or Pause: status Run and every thread resumed.
  void ResumeThreads();
  int32_t GetThreadCount();
  int32_t GetPausedThreadCount();
  // Posts WM_PauseProgress (threads, paused threads) to the search's hidden window.
  void PostThreadProgress();
  // Status Pause, then the search's OnGroupPoolChangeStatus with Pause.
  void SetPaused();
  // The end of the pool once no thread is left: (a) under the search lock the status becomes
  // Ended (from Run, Pausing or Pause) or Aboarted (from Aborting) and the end report is
  // pending; (b) without a lock, in mode 2 with one-item groups shown, the one-item groups are
  // made and applied in a synchronised call; (c) under the lock the search hears Ended, the
  // item index goes and the report is no longer pending. For a pool that ends with no thread
  // ever started, call it on the main thread.
  void OnGroupPoolTerminated();
  // Waits until no worker of this pool is alive, running queued calls meanwhile (main thread).
  void WaitForWorkers();
  // At most once a second, lets the main thread's queue run (posted messages only). Main
  // thread, inside the synchronised hand-overs.
  void ProcessMessagesThrottled();
  // Run while the last thread ends, under the search lock (step a); the any-file pools free
  // their run resources here.
  virtual void OnLastThreadEnded() {}

  std::vector<TThreadPause*> Threads;  // under the search lock
  int32_t PausedThreads = 0;           // under the search lock
  std::atomic<int32_t> LiveWorkers{0};
  std::atomic<bool> AbortPending{false};
  std::atomic<bool> EndReportPending{false};
  uint64_t NextPumpTime = 0;

  // Next batch for a worker of the image, video and audio pools; the empty batch when nothing
  // is left for it.
  void AssignBatch(sPoolBatch& batch);
  // Next runs for a worker of the any-file pool; false when nothing is left for it.
  bool AssignSizeRun(sSizeRuns& runs);
  // One work list for all devices, sorted by key descending when the pool has a key.
  void MergeDevices();
  int32_t GetFileCount();
  void AddProgress(int32_t& done, int32_t& total);

  // A new group of the two items in the pool's list.
  TGroupItems* NewGroup(TScanItem* first, TScanItem* second);
  // Workable items by their cache row; a later item of the same row replaces the earlier.
  void BuildItemMap();
  TScanItem* FindItemByRow(uint32_t row) const;
  void CollectWorkableItems(std::vector<TScanItem*>& out, bool onlyUngrouped) const;
  // A group of its own for every workable item without one, recorded as new in `updates`.
  void MakeOneItemGroups(sGroupUpdates& updates);
  // End of a run: the item index only. Otherwise also the groups and the work lists with
  // their items.
  void FreeResources(bool endOfRun);
  void ResetStatus() { Status = 0; }
  int32_t GetStatus() const { return Status.load(); }

  // One work list per device of the list, in its order: named by index, "-" and the device's
  // roots; capacity the smaller of `maxThreads` and the device's limit for the kind, at least 1.
  void AddDevices(const TDeviceList& devices, int32_t maxThreads);
  // A new item on the work list of the device; null for an index outside the lists.
  TScanItem* AddItemToDevice(int32_t device, const sFoundFile& found, int32_t form);
  // Appends a work list for one device and returns it. A capacity below 1 becomes 1.
  TGroopPoolDevice* AddDevice(const UnicodeString& name, int32_t capacity, bool networkOrRemovable);
  // Whether the hidden-groups filter keeps the group out of view.
  bool HidesGroup(const TGroupItems& group) const;
  // True when the metadata extensions exist and hold the extension.
  bool IsExtensionInList(std::u16string_view ext) const;

  std::vector<std::unique_ptr<TGroopPoolDevice>> Devices;
  TGroup_GroupItems Groups;
  std::unique_ptr<std::map<uint32_t, TScanItem*>> ItemIndex;  // only during a run
  std::atomic<int32_t> Status{0};
  std::atomic<int32_t> FileCount{-1};
  int32_t HiddenGroups = 0;
  int8_t Kind;  // 0 any file, 1 image, 2 video, 3 audio
  int32_t EqualityKey = 0;
  bool HasTolerance = false;
  const UnicodeString* MetadataExtensions = nullptr;  // the search's criteria own it
  bool IdentifySameContent = false;
  TPoolHeap Heap;
  // Settings group "CRC3".
  int32_t Coverage100_1 = 5;
  int32_t FileSizeThreshold_1 = 5000000;
  int32_t Coverage100_2 = 1;
  int32_t FileSizeThreshold_2 = 50000000;
  UnicodeString ExtensionRules;
  TSameContentFn SameContent = nullptr;
  TScan* Search;

 private:
  friend class TPoolThread;
  void RegisterThread(TThreadPause* t);
  void ThreadLeaving(TPoolThread* t);
  void EndStepA();
  void EndStepsBC();
};

}  // namespace nsScan
