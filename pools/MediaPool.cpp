/*
 * Workers pull batches off the device lists, and for each item RetrieveData brings a signature
 * into memory, with Work noting the outcome in done_. HandOver then runs ItemsDone on the main
 * thread, which puts the outcomes back into work-list order and passes the ready items to
 * ManageItems for grouping. place_ and SharedSizes are filled before the threads start, while
 * Filed and waiting_ change on the main thread, so they carry no lock. A worker that dies leaves
 * batch_ and next_ behind, from which its replacement goes on.
 */
#include "pools/MediaPool.h"

#include <algorithm>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/thread.h"
#include "pools/ContentChecksum.h"
#include "pools/PoolSettings.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "startup/CrashFiles.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

namespace {

TDBLiteTable* TF() { return DBLiteDesc ? DBLiteDesc->TF : nullptr; }

}  // namespace

// ---- TScanFileMedia -------------------------------------------------------------------------

bool TScanFileMedia::sByKey::operator()(const TScanItem* a, const TScanItem* b) const {
  // Items of which neither orders before the other count as equal, so equal_range in Candidates
  // returns the whole run of items with one key.
  return TScanItem::CompareByEqualityKey(*a, *b) < 0;
}

TScanFileMedia::TScanFileMedia(TScan* search, int8_t kind) : TGroupPool(search, kind) {
  ReadPoolSettings(*this);
  SameContent = &::SameContent;
}

// The workers read SharedSizes and bump the counters of this object, so they must be over before
// its members are destroyed.
TScanFileMedia::~TScanFileMedia() { WaitForWorkers(); }

void TScanFileMedia::StartScan() {
  platform::TCriticalSectionLock hold(Search->Lock);
  BuildItemMap();
  ClearIndex();
  SharedSizes.clear();
  place_.clear();
  waiting_.clear();
  nextPlace_ = 0;
  // Places run on across the devices: lists of 3 and 2 items get 0 to 2 and 3 to 4. An item listed
  // twice keeps its first place and leaves no gap, which matters because ItemsDone waits for each
  // number in turn.
  for (auto& d : Devices)
    for (const TScanItem* i : d->Items) place_.emplace(i, uint32_t(place_.size()));
  if (IdentifySameContent) {
    std::vector<TScanItem*> items;
    CollectWorkableItems(items, false);
    std::unordered_set<uint64_t> seen;
    // A size goes into SharedSizes from its second sighting on: sizes 10, 20, 10 leave just 10.
    for (const TScanItem* i : items)
      if (!seen.insert(i->Size).second) SharedSizes.insert(i->Size);
  }
  int32_t capacity = 0;
  for (auto& d : Devices)
    if (!d->Items.empty()) capacity += d->Capacity;
  // Capacities of 4 and 2 with a limit of 8 threads give 6 workers. With no items at all the sum
  // is 0 and one worker is still made.
  const int32_t n = std::max(1, std::min(Search->GetMaxThreads(), capacity));
  for (int32_t k = 0; k < n; ++k) NewWorker(k, nullptr, -1);
  StartThreads();
}

void TScanFileMedia::AbortScan() { AbortThreads(); }
void TScanFileMedia::PauseScan() { PauseThreads(); }
void TScanFileMedia::ResumeScan() { ResumeThreads(); }

void TScanFileMedia::ClearIndex() { Filed.clear(); }

void TScanFileMedia::Candidates(TScanItem* x, std::vector<TScanItem*>& out) {
  const auto [first, last] = Filed.equal_range(x);
  for (auto it = first; it != last; ++it) out.push_back(*it);
}

void TScanFileMedia::File(TScanItem* x) { Filed.insert(x); }

// x is filed after its own look-up, so it never meets itself, yet items of one batch still meet
// each other. With A, B and C all alike, A finds nothing, B makes a group with A, and C joins that
// group through A and then skips B, which already has one.
void TScanFileMedia::ManageItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates) {
  std::vector<TScanItem*> candidates;
  for (TScanItem* x : items) {
    // An item skipped here is not filed either, so later items cannot match it.
    if (!x->IsWorkable() || !HasSignature(*x)) continue;
    Prepare(*x);
    candidates.clear();
    Candidates(x, candidates);
    TGroupItems* joined = nullptr;
    for (TScanItem* c : candidates) {
      TGroupItems* own = c->View ? c->View->Group : nullptr;
      // Once x has a group, only candidates in no group are left to take in: groups never merge.
      if (joined && own) continue;
      if (!x->MatchFileProperties(*c) || !x->MatchMetadataCriteria(*c) || !MatchKindCriteria(*x, *c)) continue;
      if (!Similar(*x, *c)) continue;
      if (joined) {
        joined->AddItem(c);
        updates.AddUpdatedItem(c);
      } else if (own) {
        own->AddItem(x);
        updates.AddUpdatedItem(x);
        joined = own;
      } else {
        joined = NewGroup(c, x);
        updates.AddNewGroup(joined);
      }
    }
    File(x);
  }
}

// Suppose nextPlace_ is 0 and places 1 and 2 come back: both wait. When place 0 arrives, all three
// are grouped in the order 0, 1, 2 and nextPlace_ becomes 3.
void TScanFileMedia::ItemsDone(const std::vector<std::pair<TScanItem*, bool>>& done, bool flush,
                               sGroupUpdates& updates) {
  std::vector<TScanItem*> ready;
  for (const auto& [item, ok] : done) {
    const auto it = place_.find(item);
    if (it == place_.end()) {
      if (ok) ready.push_back(item);  // not on a work list when the pool started
      continue;
    }
    // A failed item is entered as null instead of being left out, since a missing place would hold
    // up all the items after it.
    waiting_[it->second] = ok ? item : nullptr;
  }
  // The map is sorted by place, so its first entry is the lowest one waiting. A flush steps over
  // gaps: with 3 and 7 waiting it takes both and sets nextPlace_ to 8.
  for (auto it = waiting_.begin(); it != waiting_.end() && (flush || it->first == nextPlace_);) {
    if (it->second) ready.push_back(it->second);
    nextPlace_ = it->first + 1;
    it = waiting_.erase(it);
  }
  ManageItems(ready, updates);
}

// ---- TScanFileMediaTh -----------------------------------------------------------------------

TScanFileMediaTh::TScanFileMediaTh(TScanFileMedia* pool, int32_t index, const sPoolBatch* inherited, int32_t from)
    : TPoolWorker(pool, index, pool->Replacements), pool_(pool) {
  // `from` may be one past the batch's last item, when the dead worker held that last one; Work
  // then goes through nothing and RunWork asks for a new batch.
  if (inherited) {
    batch_ = *inherited;
    next_ = from;
    inherited_ = true;
  }
}

TScanFileMediaTh::~TScanFileMediaTh() {
  if (rowLocked_ && current_ && TF()) TF()->UnlockRow(current_->RowIdent, false);
}

void TScanFileMediaTh::HandOverRest() {
  // RunWork releases done_ on its own ways out, so it is still set here after a throw cut Work
  // short. Otherwise a stopping worker sends an empty list, whose flush frees the waiting items.
  if (done_)
    HandOver(done_.release());
  else if (Stopping())
    HandOver(new std::vector<std::pair<TScanItem*, bool>>());
}

bool TScanFileMediaTh::Stopping() const {
  // A pause does not count as stopping: the unfinished items will still come back, so the order of
  // grouping can be kept.
  const int32_t s = pool_->Status.load();
  return abort_.load() || (s != ssRun && s != ssPausing && s != ssPause);
}

void TScanFileMediaTh::ReleaseCrashed(TScanItem& item) {
  if (rowLocked_ && TF() && item.RowIdent != 0) TF()->UnlockRow(item.RowIdent, false);
  rowLocked_ = false;
  if (item.Signature) item.FreeSignature();
  // Its place is passed: the items after it are grouped without it.
  if (done_) done_->emplace_back(&item, false);
}

TPoolWorker* TScanFileMediaTh::NewReplacement() {
  // The device counts a returned batch from its first item, so the batch stays whole.
  return pool_->NewWorker(index_, &batch_, next_ + 1);
}

void TScanFileMediaTh::DropWork(bool replaced) {
  // With a replacement the device's slot passes on along with the batch; releasing it here too
  // would give it back twice.
  if (!replaced) batch_.Device->ReleaseThread();
  batch_.Clear();
}

void TScanFileMediaTh::Fail(TScanItem* item, const UnicodeString& message, int32_t code) {
  item->Row.RowStatus = 3;
  LogIfPresent(Source(), __LINE__, u"ProcessFile", message, LOG_ERROR, item->ToLogText(1), code);
}

void TScanFileMediaTh::RunWork() {
  for (;;) {
    int32_t from = next_;
    if (!inherited_) {
      if (!CheckPause()) {
        if (batch_.Device) batch_.Device->ReleaseThread();
        batch_.Clear();
        return;
      }
      pool_->AssignBatch(batch_);
      if (!batch_.Items) return;
      from = batch_.First;
    }
    // Cleared before the work starts, so that the next round asks for a batch of its own instead
    // of repeating this one.
    inherited_ = false;
    if (!Work(batch_, from)) {
      // The slot goes back before the hand-over, which blocks until the main thread has run it.
      batch_.Device->ReleaseThread();
      batch_.Clear();
      if (done_) HandOver(done_.release());
      return;
    }
    HandOver(done_.release());
  }
}

bool TScanFileMediaTh::Work(sPoolBatch& batch, int32_t from) {
  done_ = std::make_unique<std::vector<std::pair<TScanItem*, bool>>>();
  for (int32_t k = from; k <= batch.Last; ++k) {
    // Set before anything in the round can throw, because NewReplacement reckons from it which
    // item to leave out.
    next_ = k;
    if (!CheckPause()) return false;
    TScanItem* item = (*batch.Items)[size_t(k)];
    if (!item->IsWorkable()) {
      done_->emplace_back(item, false);
      continue;
    }
    current_ = item;
    if (pool_->BeforeFileHook) pool_->BeforeFileHook(item);
    const bool ok = RetrieveData(item);
    current_ = nullptr;
    // With abort_ set, a false result may only mean that the decoding was cut short, so the item
    // is not noted as failed.
    if (abort_.load()) {
      // Given back as not gone through: the stop groups what came back before it.
      if (ok) done_->emplace_back(item, true);
      return false;
    }
    done_->emplace_back(item, ok);
  }
  return true;
}

// The other file's signature is first copied to this item's rows; then LoadCached reads it from
// there like any cached one, after an older signature in memory has been freed.
bool TScanFileMediaTh::TakeOverIdentical(TScanItem* item) {
  const RowId r = item->FindIdenticalRow();
  if (r == 0 || !item->ReuseIdenticalSignature(r)) return false;
  if (item->Signature) item->FreeSignature();
  return LoadCached(item);
}

// What is thrown inside the try fails this one item and the worker goes on to the next; what is
// thrown outside it reaches Execute and ends the worker.
bool TScanFileMediaTh::RetrieveData(TScanItem* item) {
  if (pool_->HasSignature(*item)) return true;
  TDBLiteTable* tf = TF();
  current_ = item;
  bool ok = false;
  try {
    // A file with the content of one whose signature the cache holds takes it over instead of
    // being decoded: its whole-file checksum first (it takes and gives back the row itself).
    const bool cached = item->Row.SubHashCount != 0 && item->Row.InfoRetrieved;
    // An item with a cached signature skips the checksum, as reading the whole file would gain it
    // nothing.
    const bool recopy = tf && RegistrySettings.Crc2Recopy != 0 && !cached && MayRecopy(*item);
    if (recopy) RetreiveData(*item, 2, 100, &abort_);
    if (abort_.load()) {
      if (item->Signature) item->FreeSignature();
      return false;
    }
    // Locking waits until the checksum step is over, since that step handles the row itself. If no
    // row can be made, RowIdent stays 0 and the item goes on without a lock.
    if (tf && item->RowIdent == 0) rowLocked_ = item->CreateFileRow(true, true);
    if (tf && item->RowIdent != 0 && !rowLocked_) rowLocked_ = tf->LockRow(item->RowIdent, 2);
    if (item->Row.SubHashCount != 0 && item->Row.InfoRetrieved && LoadCached(item)) {
      pool_->FromCache.fetch_add(1);
      ok = true;
    } else if (item->Row.InfoRetrieved && item->Row.SubHashCount == 0 && item->Row.RowStatus == 1) {
      // Decoded before and found without a signature: nothing to compare.
      ok = false;
    } else if (recopy && item->Row.ChecksumFullDone && TakeOverIdentical(item)) {
      pool_->Reused.fetch_add(1);
      ok = true;
    } else {
      if (item->Signature) item->FreeSignature();
      // The file is listed just while CalculateHash runs; a throw takes it off the list too before
      // it reaches the handlers below.
      if (CrashFilesDefense) CrashFilesDefense->AddProcessingFile(item->GetPathFilename(), false);
      try {
        CalculateHash(item);
      } catch (...) {
        if (CrashFilesDefense) CrashFilesDefense->RemoveProcessingFile(item->GetPathFilename(), false);
        throw;
      }
      if (CrashFilesDefense) CrashFilesDefense->RemoveProcessingFile(item->GetPathFilename(), false);
      ok = !abort_.load() && pool_->HasSignature(*item);
    }
  } catch (const ExceptionEx& e) {
    Fail(item, e.Message + u" " + e.Details, e.Code);
  } catch (const std::exception& e) {
    Fail(item, platform::FromUtf8(e.what()), -1);
  } catch (...) {
    Fail(item, u"Unknown exception", -1);
  }
  if (!ok && item->Signature) item->FreeSignature();
  if (ok) Retrieved(item);
  if (ok) LoadMetadata(item);
  if (rowLocked_ && tf) tf->UnlockRow(item->RowIdent, false);
  rowLocked_ = false;
  // Comes after the unlock because the checksum calls take and give back the row themselves.
  if (ok) PrepareSameContent(item);
  return ok;
}

void TScanFileMediaTh::LoadMetadata(TScanItem* item) {
  // The metadata criteria compare what this loads: the cache row first, else the file.
  if (!pool_->MetadataExtensions || !item->Criteria().bRetrieveMetadata) return;
  try {
    item->LoadMetadata();
  } catch (const ExceptionEx& e) {
    LogIfPresent(Source(), __LINE__, u"LoadMetadata", e.Message, LOG_WARNING, e.Details, e.Code);
  } catch (const std::exception& e) {
    LogIfPresent(Source(), __LINE__, u"LoadMetadata", platform::FromUtf8(e.what()), LOG_WARNING, u"", -1);
  }
}

void TScanFileMediaTh::PrepareSameContent(TScanItem* item) {
  if (!pool_->IdentifySameContent || !TF() || !pool_->SharedSizes.count(item->Size)) return;
  // A rule of 100 percent asks for the whole-file checksum (2); a lower one, say 40, asks for
  // number 3 with 40 as its share. Neither runs unless checksum 1 succeeded.
  const int32_t percent = item->ChecksumPercentRule();
  try {
    // A failure here only costs the same-content mark.
    if (RetreiveData(*item, 1, 100, &abort_) && !abort_.load())
      RetreiveData(*item, percent < 100 ? 3 : 2, percent, &abort_);
  } catch (const ExceptionEx& e) {
    LogIfPresent(Source(), __LINE__, u"PrepareSameContent", e.Message, LOG_WARNING, e.Details, e.Code);
  }
}

// Takes ownership of the list. The lambda may use the plain pointer because Synchronize returns
// only after it has run, while `hold` is still alive.
void TScanFileMediaTh::HandOver(std::vector<std::pair<TScanItem*, bool>>* items) {
  std::unique_ptr<std::vector<std::pair<TScanItem*, bool>>> hold(items);
  // A stopping worker hands over even nothing: the items waiting for its unfinished ones go.
  const bool flush = Stopping();
  if (items->empty() && !flush) return;
  // No lock is held here: the main thread may be waiting for the search lock.
  platform::TThread::Synchronize([this, items, flush] {
    pool_->ProcessMessagesThrottled();
    auto* updates = new sGroupUpdates(pool_->Kind);
    // Stopping is asked again because the pool may have been stopped while this call waited for
    // the main thread or while messages were handled just above.
    pool_->ItemsDone(*items, flush || Stopping(), *updates);
    if (updates->IsEmpty()) {
      delete updates;
      return;
    }
    pool_->Search->ApplyGroupUpdates(updates);
  });
}

}  // namespace nsScan
