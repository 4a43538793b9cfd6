/*
 * Hands out a pool's items to its worker threads and carries the pool from its start to its end.
 * Items sit in work lists, one per device, and workers take batches or runs of equal keys from
 * them under each list's own lock, handing back the finished one with the next request. The thread
 * list, the paused count and the status changes of pause, resume and abort are guarded by the
 * search lock instead. The last worker to leave ends the pool: the status is settled under that
 * lock, one-item groups are made without it, and then the search is told. Groups only point at
 * items, so they are freed before the work lists.
 */
#include "scan/GroupPool.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/messages.h"
#include "platform/process_end.h"
#include "platform/thread.h"
#include "scan/Criteria.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

// The pool resource has no locking of its own, so both methods take the lock. The catch turns a
// failed allocation into null, which callers must test, since the method is noexcept.
void* TPoolHeap::Alloc(size_t bytes) noexcept {
  platform::TCriticalSectionLock g(lock_);
  try {
    return pool_.allocate(bytes, alignof(uint64_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The size must be the one given to Alloc, because the resource finds the block's size class from
// it; the alignment is the same constant in both methods.
void TPoolHeap::Free(void* p, size_t bytes) noexcept {
  if (!p) return;
  platform::TCriticalSectionLock g(lock_);
  pool_.deallocate(p, bytes, alignof(uint64_t));
}

UnicodeString ScanStatusText(int32_t status) {
  // Indexed by eScanSStatus, so the order must follow the enumerators.
  static const char16_t* const texts[] = {u"WaitingRun", u"Run",      u"Pausing", u"Pause",
                                          u"Aborting",   u"Aboarted", u"Ending",  u"Ended"};
  if (status < 0 || status > 7) return u"Unexpected case";
  return texts[status];
}

// A capacity of 0 or less becomes 1, since NextBatch and AssignBatch both divide by it.
TGroopPoolDevice::TGroopPoolDevice(nsScan::TGroupPool* pool, TScan* search, const UnicodeString& name,
                                   int32_t capacity, bool networkOrRemovable)
    : Name(name), Capacity(std::max(capacity, 1)), Pool(pool), Search(search), NetworkOrRemovable(networkOrRemovable) {}

TGroopPoolDevice::~TGroopPoolDevice() {
  for (TScanItem* item : Items) delete item;
}

namespace {

// Items and bytes one batch may hold, by pool kind.
struct sBatchLimit {
  int32_t Items;
  uint64_t Bytes;
};
// Indexed by pool kind. The item limit of 1 for kind 2 makes NextBatch stop before it adds up any
// size, so the byte limit of that row never comes into play.
constexpr sBatchLimit kBatchLimits[4] = {
    {INT32_MAX, UINT64_MAX}, {20, 100000000}, {1, 500000000}, {15, 80000000}};

// How many items of equal keys one set of runs gathers, by the size of its first item, when
// content is compared with the same checksum.
int32_t RunLimitForSize(uint64_t size) {
  // The bounds are inclusive: 1024 bytes gives 150, 1025 bytes gives 100. Larger files give
  // smaller sets, so one worker does not hold a long stretch of costly comparisons.
  if (size <= 1024) return 150;
  if (size <= 1048576) return 100;
  if (size <= 10485760) return 50;
  if (size <= 104857600) return 10;
  return 2;
}

}  // namespace

// Moves Position, the index of the last item handed out, to the end of the next batch. At least
// one item is taken, whatever its size. With 100 items, capacity 4 and kind 1, n is 25, cut to 20;
// the loop leaves at j = 19 with Position at 18, so the batch is items 0 to 18.
void TGroopPoolDevice::NextBatch() {
  const int32_t count = int32_t(Items.size());
  if (Position == count - 1) return;
  const int32_t s = Position + 1;
  Position = s;
  int32_t n = std::max((count - s) / Capacity, 1);
  const int32_t kind = Pool ? Pool->Kind : 0;
  const sBatchLimit limit = kBatchLimits[kind >= 0 && kind <= 3 ? kind : 0];
  n = std::min(n, limit.Items);
  uint64_t total = 0;
  for (int32_t j = 0, idx = s; idx < count; ++j, ++idx) {
    if (j == n - 1) break;
    total += Items[size_t(idx)]->Size;
    // The item that reaches the byte limit stays for the next batch, unless it is the first. Two
    // files of 60 MB in a kind 1 pool go out separately, as the second brings the total to 120 MB.
    if (total >= limit.Bytes) break;
    Position = idx;
  }
  // The list counts as exhausted as soon as its last item is handed out, while workers may still
  // be busy with it; Done catches up as they return.
  if (Position >= count - 1) {
    Position = count - 1;
    State = 2;
  }
}

void TGroopPoolDevice::NewBatch(sPoolBatch& batch) {
  batch.First = Position + 1;
  NextBatch();
  batch.Last = Position;
  batch.Items = &Items;
  batch.Device = this;
}

// A worker passes its previous batch back in. If that batch came from this list, its items are
// added to Done and the worker keeps its thread slot; otherwise it needs a free slot. An exhausted
// list takes the slot back and clears the batch, so Threads goes down once for each time it went
// up.
void TGroopPoolDevice::TakeBatch(sPoolBatch& batch) {
  platform::TCriticalSectionLock hold(Lock);
  if (Items.empty()) {
    State = 2;
    batch.Clear();
    return;
  }
  if (batch.Device == this) {
    Done += batch.Last - batch.First + 1;
    if (State == 2) {
      --Threads;
      batch.Clear();
      return;
    }
  } else {
    if (State == 2 || Threads >= Capacity) {
      batch.Clear();
      return;
    }
    ++Threads;
  }
  NewBatch(batch);
}

// Relies on items of equal keys standing next to each other, which the sort in MergeDevices brings
// about. Items with a key of their own are passed over: they count in Consumed but appear in no
// run.
void TGroopPoolDevice::FillSizeRuns(sSizeRuns& runs) {
  runs.Runs.clear();
  const int32_t start = Position;
  const int32_t count = int32_t(Items.size());
  // At most one item is left, and it cannot form a pair. With 10 items and Position 8, Position
  // becomes 10, is cut to 9 below, and Consumed is 1.
  if (count <= start + 2) {
    Position = start + 2;
  } else {
    const bool bySize = Search && Search->Criteria.bCompareContentWithSameCRC2;
    int32_t s = start + 1;
    int32_t e = s;
    int32_t counted = 0;
    for (;;) {
      e = s;
      while (e + 1 < count && TScanItem::EqualByEqualityKey(*Items[size_t(s)], *Items[size_t(e + 1)])) ++e;
      if (e > s) {
        runs.Runs.emplace_back(s, e);
        counted += e - s + 1;
      }
      const int32_t limit = bySize ? RunLimitForSize(Items[size_t(s)]->Size) : 150;
      // Tested only after a whole run, so a run is never split between two workers. With a limit
      // of 10 and runs of 4 items, the set closes after the third run, at 12.
      if (counted >= limit || e >= count - 1) break;
      s = e + 1;
    }
    Position = e;
  }
  // The positions past the end count as consumed only up to the last item.
  if (Position >= count - 1) {
    Position = count - 1;
    State = 2;
  }
  runs.Start = start;
  runs.Consumed = Position - start;
  runs.Items = &Items;
  runs.Device = this;
}

// True may come with an empty list of runs, when the stretch held unique keys only. The worker
// still has to come back with the same record, so that Consumed reaches Done and its thread slot
// is given up at the end.
bool TGroopPoolDevice::TakeSizeRuns(sSizeRuns& runs) {
  platform::TCriticalSectionLock hold(Lock);
  const auto none = [&runs] {
    runs = sSizeRuns{};
    return false;
  };
  if (Items.empty()) {
    State = 2;
    return none();
  }
  if (runs.Device == this) {
    Done += runs.Consumed;
    if (State == 2) {
      --Threads;
      return none();
    }
  } else {
    if (State == 2 || Threads >= Capacity) return none();
    ++Threads;
  }
  FillSizeRuns(runs);
  return runs.Items != nullptr;
}

// The unique_ptr holds the item until the list has it, so a failing push_back leaks nothing. No
// lock is taken, and the list may reallocate, so this must not overlap with workers taking from
// the list.
TScanItem* TGroopPoolDevice::AddItem(const sFoundFile& found, int32_t form) {
  auto item = std::make_unique<TScanItem>(this, found, form == 1);
  Items.push_back(item.get());
  return item.release();
}

void TGroopPoolDevice::ReleaseThread() {
  platform::TCriticalSectionLock hold(Lock);
  if (Threads > 0) --Threads;
}

void TGroopPoolDevice::AddProgress(int32_t& done, int32_t& total) {
  platform::TCriticalSectionLock hold(Lock);
  done += Done;
  total += int32_t(Items.size());
}

namespace nsScan {

TGroup_GroupItems::~TGroup_GroupItems() { Clear(); }

// Switching off destroys the lock, so no thread may be inside Add or AddGroups at that moment.
void TGroup_GroupItems::SetLocking(bool on) {
  if (on && !Lock_) Lock_ = std::make_unique<platform::TCriticalSection>();
  if (!on) Lock_.reset();
}

void TGroup_GroupItems::Add(TGroupItems* group) {
  if (Lock_) {
    platform::TCriticalSectionLock hold(*Lock_);
    Items_.push_back(group);
  } else {
    Items_.push_back(group);
  }
}

void TGroup_GroupItems::AddGroups(const std::vector<TGroupItems*>& groups) {
  if (Lock_) {
    platform::TCriticalSectionLock hold(*Lock_);
    Items_.insert(Items_.end(), groups.begin(), groups.end());
  } else {
    Items_.insert(Items_.end(), groups.begin(), groups.end());
  }
}

void TGroup_GroupItems::Clear() {
  for (TGroupItems* g : Items_) delete g;
  Items_.clear();
}

void TGroup_GroupItems::KeepUntilExit() {
  platform::KeepBlockUntilExit(new std::vector<TGroupItems*>(std::move(Items_)));
  Items_.clear();
}

// The pool's list becomes the owner; the returned pointer is for use only. If adding to the list
// throws, the unique_ptr frees the group.
TGroupItems* TGroupPool::NewGroup(TScanItem* first, TScanItem* second) {
  auto group = std::make_unique<TGroupItems>(this, first, second, 0);
  Groups.Add(group.get());
  return group.release();
}

// The map is filled aside and moved in at the end, so an exception on the way leaves the former
// index in place.
void TGroupPool::BuildItemMap() {
  std::vector<TScanItem*> items;
  CollectWorkableItems(items, false);
  auto index = std::make_unique<std::map<uint32_t, TScanItem*>>();
  for (TScanItem* i : items) (*index)[uint32_t(i->RowIdent)] = i;
  ItemIndex = std::move(index);
}

TScanItem* TGroupPool::FindItemByRow(uint32_t row) const {
  if (!ItemIndex) return nullptr;
  auto it = ItemIndex->find(row);
  return it == ItemIndex->end() ? nullptr : it->second;
}

void TGroupPool::CollectWorkableItems(std::vector<TScanItem*>& out, bool onlyUngrouped) const {
  for (const auto& d : Devices)
    for (TScanItem* i : d->Items) {
      if (!i->IsWorkable()) continue;
      if (onlyUngrouped && i->View && i->View->Group) continue;
      out.push_back(i);
    }
}

void TGroupPool::MakeOneItemGroups(sGroupUpdates& updates) {
  std::vector<TScanItem*> items;
  CollectWorkableItems(items, true);
  std::vector<TGroupItems*> made;
  made.reserve(items.size());
  for (TScanItem* i : items) {
    auto group = std::make_unique<TGroupItems>(this, i, nullptr, 0);
    made.push_back(group.get());
    updates.AddNewGroup(group.release());
  }
  // One call for all the groups takes the list's lock once at most. From here the pool's list owns
  // them, while the update record only refers to them.
  Groups.AddGroups(made);
}

void TGroupPool::FreeResources(bool endOfRun) {
  ItemIndex.reset();
  if (endOfRun) return;
  if (platform::ProcessClosingDown()) {
    // At the process's end the groups and the items are left to it, not freed one by one.
    Groups.KeepUntilExit();
    for (auto& d : Devices) {
      platform::KeepBlockUntilExit(new std::vector<TScanItem*>(std::move(d->Items)));
      d->Items.clear();
    }
  }
  // After the branch above this list and the item lists are empty, so clearing them frees no group
  // and no item.
  Groups.Clear();
  // Items give their buffers back to the heap, which outlives them.
  Devices.clear();
  FileCount = -1;
}

// Tries the worker's own device first, which also books its finished batch, then the least loaded
// one, then the rest. The load is read without the lists' locks and may be out of date, so
// TakeBatch checks again under the lock and a refusal just leads to the next device.
void TGroupPool::AssignBatch(sPoolBatch& batch) {
  TGroopPoolDevice* first = batch.Device;
  // TakeBatch clears the batch when this device has nothing more, so the local pointer is what
  // keeps the device from being tried again below.
  if (first) {
    first->TakeBatch(batch);
    if (batch.Items) return;
  }
  // The open device with the lowest share of its capacity in use; the first wins a tie.
  TGroopPoolDevice* lowest = nullptr;
  int32_t lowestShare = 100;
  for (auto& d : Devices) {
    if (d->Items.empty() || d->State.load() == 2) continue;
    // One thread of four gives 25, none of two gives 0, so the second device is chosen. A full
    // device gives 100, which is not below the starting value, and is passed over.
    const int32_t share = d->Threads.load() * 100 / d->Capacity;
    if (share < lowestShare) {
      lowestShare = share;
      lowest = d.get();
    }
  }
  if (lowest && lowest != first) {
    lowest->TakeBatch(batch);
    if (batch.Items) return;
  }
  for (auto& d : Devices) {
    if (d.get() == first || d.get() == lowest) continue;
    d->TakeBatch(batch);
    if (batch.Items) return;
  }
  batch.Clear();
}

bool TGroupPool::AssignSizeRun(sSizeRuns& runs) {
  // A worker stays with the list it began on and is finished when that list is; the other lists
  // are tried only for a worker that holds none.
  if (runs.Device) return runs.Device->TakeSizeRuns(runs);
  for (auto& d : Devices)
    if (d->TakeSizeRuns(runs)) return true;
  return false;
}

// Reorders the items but leaves Position and Done alone, so it has to run before any batch or run
// is handed out. The chosen list keeps its own capacity, which then bounds the threads for the
// files of every device.
void TGroupPool::MergeDevices() {
  if (Devices.empty()) return;
  // The smallest capacity among the devices with items; the last wins a tie.
  TGroopPoolDevice* target = nullptr;
  for (auto& d : Devices)
    if (!d->Items.empty() && (!target || d->Capacity <= target->Capacity)) target = d.get();
  if (!target) target = Devices.front().get();
  for (auto& d : Devices) {
    if (d.get() == target) continue;
    target->Items.insert(target->Items.end(), d->Items.begin(), d->Items.end());
    // Each list deletes its items when it goes, so an item left in two lists would be deleted
    // twice.
    d->Items.clear();
  }
  if (EqualityKey == 1) {
    // The same order as below: by size with the sizes taken out once, then each run of equal
    // sizes by the order keys of its paths.
    std::vector<std::pair<int64_t, TScanItem*>> bySize;
    bySize.reserve(target->Items.size());
    for (TScanItem* i : target->Items) bySize.emplace_back(i->SizeKey(), i);
    std::sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    struct sKeyed {
      // An offset, not a pointer: the key buffer may move while further keys are appended, so its
      // address is taken only once the run is complete.
      size_t At, Length;
      TScanItem* Item;
    };
    std::vector<TScanItem*>& out = target->Items;
    // Positions [from, to) of bySize, both at run bounds.
    const auto orderRuns = [&bySize, &out](size_t from, size_t to) {
      std::vector<uint8_t> keys;
      std::vector<sKeyed> run;
      for (size_t s = from, e = from; s < to; s = e) {
        for (e = s + 1; e < to && bySize[e].first == bySize[s].first;) ++e;
        if (e - s == 1) {
          out[s] = bySize[s].second;
          continue;
        }
        keys.clear();
        run.clear();
        for (size_t k = s; k < e; ++k) {
          const size_t at = keys.size();
          run.push_back({at, bySize[k].second->AppendPathOrderKey(keys), bySize[k].second});
        }
        const uint8_t* base = keys.data();
        std::sort(run.begin(), run.end(), [base](const sKeyed& a, const sKeyed& b) {
          const int c = std::memcmp(base + a.At, base + b.At, std::min(a.Length, b.Length));
          // When one key is the beginning of the other, the shorter comes first.
          return c != 0 ? c < 0 : a.Length < b.Length;
        });
        for (size_t k = s; k < e; ++k) out[k] = run[k - s].Item;
      }
    };
    // Reading the paths waits on memory more than it computes: a long list is cut at run bounds
    // into parts ordered side by side. Each part writes its own positions only.
    constexpr size_t kPerPart = 4096;
    // At most 4 parts, no more than there are processors, and one for lists under 8192 items. An
    // empty list also gives one part, whose range is empty.
    const size_t parts = std::min<size_t>({4, std::max<size_t>(1, GetLogicalProcessorCount()),
                                           std::max<size_t>(1, bySize.size() / kPerPart)});
    std::vector<size_t> bounds{0};
    for (size_t p = 1; p < parts; ++p) {
      // The nominal cut moves forward to the end of a run of equal sizes, as two parts must not
      // order the same run. With 10000 items in two parts the cut is 5000; if items 4990 to 5009
      // have one size, it becomes 5010. A very long run can push several cuts to the same place,
      // which leaves empty parts.
      size_t b = std::max(bounds.back(), bySize.size() * p / parts);
      while (b > 0 && b < bySize.size() && bySize[b].first == bySize[b - 1].first) ++b;
      bounds.push_back(b);
    }
    bounds.push_back(bySize.size());
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures(parts);
    for (size_t p = 1; p < parts; ++p)
      helpers.emplace_back([&, p] {
        // An exception leaving a thread's function would end the process, so each part stores its
        // own in its own slot, which needs no lock.
        try {
          orderRuns(bounds[p], bounds[p + 1]);
        } catch (...) {
          failures[p] = std::current_exception();
        }
      });
    try {
      orderRuns(bounds[0], bounds[1]);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    // All helpers are joined before anything is rethrown: they use this function's locals, and
    // destroying a joinable thread ends the process.
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& f : failures)
      if (f) std::rethrow_exception(f);
  } else if (EqualityKey != 0) {
    // Ties by exact path, so the order does not depend on the collection's timing.
    std::sort(target->Items.begin(), target->Items.end(), [](const TScanItem* a, const TScanItem* b) {
      const int32_t c = TScanItem::CompareByEqualityKey(*a, *b);
      if (c != 0) return c > 0;
      return TScanItem::PathLess(*a, *b);
    });
  }
}

// The value -1 means not counted yet. AddDevice, AddItemToDevice and FreeResources set it back;
// the work list's own AddItem does not, so items are to be added through the pool.
int32_t TGroupPool::GetFileCount() {
  if (const int32_t cached = FileCount.load(); cached != -1) return cached;
  int32_t n = 0;
  for (auto& d : Devices) n += int32_t(d->Items.size());
  FileCount = n;
  return n;
}

void TGroupPool::AddProgress(int32_t& done, int32_t& total) {
  for (auto& d : Devices) {
    int32_t ignored = 0;
    d->AddProgress(done, ignored);
  }
  total += GetFileCount();
}

TGroupPool::TGroupPool(TScan* search, int8_t kind)
    : NextPumpTime(platform::GetTickCount64()), Kind(kind), Search(search) {}

// Workers use the lists, so they must be gone first. Heap is declared after Devices and would be
// destroyed before them, so FreeResources has to clear the items while the heap still exists.
// Derived members are already gone here; a derived pool whose workers use them must call
// WaitForWorkers in its own destructor.
TGroupPool::~TGroupPool() {
  WaitForWorkers();
  FreeResources(false);
}

// AddItemToDevice takes a position in Devices, which matches the index in the device list only if
// the pool had no work lists before this call.
void TGroupPool::AddDevices(const TDeviceList& devices, int32_t maxThreads) {
  for (int32_t k = 0; k < devices.Count(); ++k) {
    const TDevice* d = devices.Get(k);
    UnicodeString name = IntToStr(k) + u"-";
    d->PathsText(name);
    AddDevice(name, std::min(maxThreads, d->ThreadCount(Kind)), d->IsNetworkOrRemovable());
  }
}

TScanItem* TGroupPool::AddItemToDevice(int32_t device, const sFoundFile& found, int32_t form) {
  if (device < 0 || size_t(device) >= Devices.size()) return nullptr;
  FileCount = -1;
  return Devices[size_t(device)]->AddItem(found, form);
}

TGroopPoolDevice* TGroupPool::AddDevice(const UnicodeString& name, int32_t capacity, bool networkOrRemovable) {
  Devices.push_back(std::make_unique<TGroopPoolDevice>(this, Search, name, capacity, networkOrRemovable));
  FileCount = -1;
  return Devices.back().get();
}

// For kinds 1 to 3 any nonzero filter hides every group. For kind 0 a filter of 2 hides the groups
// of kind 2 and shows those of kind 0; groups of kind 1 are not affected.
bool TGroupPool::HidesGroup(const TGroupItems& group) const {
  if (Kind >= 1 && Kind <= 3) return HiddenGroups != 0;
  if (Kind != 0) return false;
  // Bit 0: the pool's own groups; bit 1: the folder groups of the duplicate-folders search.
  if (group.Kind == 0) return (HiddenGroups & 1) != 0;
  if (group.Kind == 2) return (HiddenGroups & 2) != 0;
  return false;
}

bool TGroupPool::IsExtensionInList(std::u16string_view ext) const {
  // The :: is needed, since the unqualified name would find this member and hide the global
  // function.
  return ::IsExtensionInList(MetadataExtensions, ext);
}

}  // namespace nsScan

// ---- Worker bookkeeping ----

namespace nsScan {

namespace {
const UnicodeString kPoolSrc = u"ScanGroup";
}  // namespace

TPoolThread::TPoolThread(TGroupPool* pool) : TThreadPause(true, true), pool_(pool) {
  SetFreeOnTerminate(true);
  pool_->LiveWorkers.fetch_add(1);
  pool_->RegisterThread(this);
}

TPoolThread::~TPoolThread() {
  // Nothing of the pool may be touched after this: its search may go at once.
  TGroupPool* pool = pool_;
  pool_ = nullptr;
  pool->LiveWorkers.fetch_sub(1);
  platform::detail::NotifyMainWaiters();
}

void TPoolThread::DoTerminate() {
  pool_->ThreadLeaving(this);
  TThreadPause::DoTerminate();
}

// PauseState is 0 while running, 1 when a pause is asked and 2 while the thread sleeps. A thread
// counts itself in PausedThreads once on going to sleep and uncounts itself once on waking for
// good. The common case returns without taking the lock.
bool TPoolThread::PausePoint() {
  if (PauseState.load() != 1 || Terminated()) return !Terminated();
  TScan* search = pool_->Search;
  {
    platform::TCriticalSectionLock hold(search->Lock);
    PauseState.store(2);
    ++pool_->PausedThreads;
    pool_->PostThreadProgress();
    if (pool_->Status.load() == ssPausing && pool_->PausedThreads == int32_t(pool_->Threads.size())) pool_->SetPaused();
  }
  for (;;) {
    PauseEvent().WaitFor(platform::INFINITE);
    platform::TCriticalSectionLock hold(search->Lock);
    // A pause asked again before this wait ended keeps the thread paused and counted.
    if (!Terminated() && PauseState.load() == 1) {
      // The thread was not uncounted since its last pause, so only the state goes back to 2;
      // raising PausedThreads again would count it twice.
      PauseState.store(2);
      if (pool_->Status.load() == ssPausing && pool_->PausedThreads == int32_t(pool_->Threads.size()))
        pool_->SetPaused();
      continue;
    }
    PauseState.store(0);
    --pool_->PausedThreads;
    break;
  }
  return !Terminated();
}

void TGroupPool::RegisterThread(TThreadPause* t) {
  platform::TCriticalSectionLock hold(Search->Lock);
  Threads.push_back(t);
}

void TGroupPool::StartThreads() {
  {
    platform::TCriticalSectionLock hold(Search->Lock);
    Status = ssRun;
    PausedThreads = 0;
    AbortPending = false;
    if (!Threads.empty()) {
      // Started under the search lock, so a thread that finishes at once waits in ThreadLeaving
      // and cannot change the list during the loop.
      for (TThreadPause* t : Threads) t->Start();
      return;
    }
  }
  // Nothing to run: the pool ends at once.
  OnGroupPoolTerminated();
}

void TGroupPool::AbortThreads() {
  platform::TCriticalSectionLock hold(Search->Lock);
  const int32_t s = Status.load();
  if (s == ssAboarted || s == ssEnded || s == ssAborting) return;
  if (Threads.empty()) {
    // A pool that never ran or whose end is already under way: only its status.
    if (!EndReportPending.load()) Status = ssAboarted;
    return;
  }
  // EndStepA turns this status into Aboarted when the last thread leaves. This method must not
  // wait for the threads, as they need the search lock held here in order to leave.
  Status = ssAborting;
  AbortPending = true;
  for (TThreadPause* t : Threads) {
    t->Stop();
    t->Start();  // one registered but not started yet ends at once
  }
}

void TGroupPool::PauseThreads() {
  platform::TCriticalSectionLock hold(Search->Lock);
  if (Status.load() != ssRun || Threads.empty()) return;
  Status = ssPausing;
  for (TThreadPause* t : Threads) t->Pause();
  // Threads still asleep from the last pause count as paused already.
  if (PausedThreads == int32_t(Threads.size())) SetPaused();
}

void TGroupPool::ResumeThreads() {
  platform::TCriticalSectionLock hold(Search->Lock);
  const int32_t s = Status.load();
  if (s != ssPausing && s != ssPause) return;
  Status = ssRun;
  for (TThreadPause* t : Threads) {
    int32_t asked = 1;
    // Only state 1 is withdrawn here. A thread in state 2 sets its state to 0 and uncounts itself
    // after Resume wakes it.
    t->PauseState.compare_exchange_strong(asked, 0);  // asked but not reached yet
    t->Resume();
  }
}

int32_t TGroupPool::GetThreadCount() {
  platform::TCriticalSectionLock hold(Search->Lock);
  return int32_t(Threads.size());
}

int32_t TGroupPool::GetPausedThreadCount() {
  platform::TCriticalSectionLock hold(Search->Lock);
  return PausedThreads;
}

void TGroupPool::PostThreadProgress() {
  platform::TCriticalSectionLock hold(Search->Lock);
  // PausePoint calls this with the search lock already held, which works because that lock is
  // re-entrant.
  Search->PostToDispatcher(WM_PauseProgress, platform::WPARAM(Threads.size()), platform::LPARAM(PausedThreads));
}

void TGroupPool::SetPaused() {
  Status = ssPause;
  Search->OnGroupPoolChangeStatus(ssPause);
}

void TGroupPool::ThreadLeaving(TPoolThread* t) {
  bool last = false;
  {
    platform::TCriticalSectionLock hold(Search->Lock);
    t->BeforeLeaving();
    auto it = std::find(Threads.begin(), Threads.end(), static_cast<TThreadPause*>(t));
    if (it == Threads.end()) return;
    Threads.erase(it);
    if (Threads.empty()) {
      last = true;
      EndStepA();
    } else if (Status.load() == ssPausing && PausedThreads == int32_t(Threads.size())) {
      SetPaused();
    }
  }
  // Called after the lock is released, because it may wait for the main thread, which may itself
  // need the search lock.
  if (last) EndStepsBC();
}

void TGroupPool::OnGroupPoolTerminated() {
  {
    platform::TCriticalSectionLock hold(Search->Lock);
    if (!Threads.empty()) return;
    EndStepA();
  }
  EndStepsBC();
}

void TGroupPool::EndStepA() {
  // Set before the status changes, and AbortThreads heeds it once the thread list is empty.
  EndReportPending = true;
  AbortPending = false;
  PausedThreads = 0;
  switch (Status.load()) {
    case ssRun:
    case ssPausing:
    case ssPause:
      Status = ssEnded;
      break;
    case ssAborting:
      Status = ssAboarted;
      break;
    default:
      // A pool that was never started or has already ended keeps its status; the remaining steps
      // still run.
      LogIfPresent(kPoolSrc, __LINE__, u"OnGroupPoolTerminated", u"Unexpected case", LOG_ERROR,
                   u"eGroupPoolSStatus=" + IntToStr(Status.load()));
      break;
  }
  OnLastThreadEnded();
}

void TGroupPool::EndStepsBC() {
  if (Status.load() == ssEnded && Search->Criteria.Mode == 2 && Search->Params.DisplayGroupsWith1Item) {
    platform::TThread::Synchronize([this] {
      auto* updates = new sGroupUpdates(Kind);
      MakeOneItemGroups(*updates);
      Search->ApplyGroupUpdates(updates);
    });
  }
  platform::TCriticalSectionLock hold(Search->Lock);
  // The search is told Ended for an aborted pool too; the pool's own Status still says Aboarted.
  Search->OnGroupPoolChangeStatus(ssEnded);
  ItemIndex.reset();
  EndReportPending = false;
}

void TGroupPool::WaitForWorkers() {
  if (LiveWorkers.load() == 0) return;
  // The queued calls must run during the wait: the last worker may be inside the synchronised call
  // of EndStepsBC, and a main thread that merely blocked would never let it finish.
  platform::detail::WaitRunningCalls([this] { return LiveWorkers.load() == 0; });
}

void TGroupPool::ProcessMessagesThrottled() {
  const uint64_t now = platform::GetTickCount64();
  // After a pump at tick 5000 the next time is 6000: a call at 6000 returns, one at 6001 pumps
  // again.
  if (now <= NextPumpTime) return;
  platform::ProcessPostedMessages();
  NextPumpTime = now + 1000;
}

}  // namespace nsScan
