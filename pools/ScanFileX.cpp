#include "pools/ScanFileX.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AudioFront.h"
#include "platform/thread.h"
#include "pools/ContentChecksum.h"
#include "pools/PoolSettings.h"
#include "pools/RetrieveInfo.h"
#include "pools/ScanFileAudio.h"
#include "pools/ScanFileImage.h"
#include "pools/ScanFileVideo.h"
#include "scan/DuplicateFolders.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "startup/CrashFiles.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

namespace {

const UnicodeString kSrc = u"ScanFileX";
constexpr uint64_t kSmallFile = 65536;

bool Failed(const TScanItem* i) { return i->Row.RowStatus == 3; }

bool Aborted(const std::atomic<bool>* abort) { return abort && abort->load(std::memory_order_relaxed); }

// Items in order, split by a value; classes keep the order of their first item.
template <class Key>
std::vector<std::vector<TScanItem*>> Classes(const std::vector<TScanItem*>& items, Key key) {
  std::vector<std::vector<TScanItem*>> out;
  std::unordered_map<uint64_t, size_t> at;
  for (TScanItem* i : items) {
    auto [it, added] = at.emplace(key(i), out.size());
    if (added) out.emplace_back();
    out[it->second].push_back(i);
  }
  return out;
}

// The items that did not fail and whose checksum (`done` says it is there, `sum` gives it)
// another of them shares, class by class.
template <class Done, class Sum>
std::vector<std::vector<TScanItem*>> SharedClasses(const std::vector<TScanItem*>& items, Done done, Sum sum) {
  std::vector<TScanItem*> with;
  for (TScanItem* i : items)
    if (!Failed(i) && done(i)) with.push_back(i);
  std::vector<std::vector<TScanItem*>> out;
  for (auto& c : Classes(with, sum))
    if (c.size() >= 2) out.push_back(std::move(c));
  return out;
}

// The items of a run whose head checksum another item of the run shares, class by class.
std::vector<std::vector<TScanItem*>> HeadClasses(const std::vector<TScanItem*>& items) {
  return SharedClasses(items, [](TScanItem* i) { return i->Row.Checksum4KDone; },
                       [](TScanItem* i) { return i->Row.Checksum4K; });
}

// The items of a head class whose whole checksum another of them shares, class by class.
std::vector<std::vector<TScanItem*>> FullClasses(const std::vector<TScanItem*>& byHead) {
  return SharedClasses(byHead, [](TScanItem* i) { return i->Row.ChecksumFullDone; },
                       [](TScanItem* i) { return i->Row.ChecksumFull; });
}

}  // namespace

// ---- comparisons shared with idle workers ------------------------------------------------------

struct TScanFileX::sShareBoard {
  // One set's comparisons, cut into chunks of pairs; each chunk writes its own answers.
  struct sBatch {
    std::vector<std::pair<TScanItem*, TScanItem*>> Pairs;
    std::vector<int32_t> Answers;
    std::vector<std::pair<size_t, size_t>> Chunks;
    size_t Next = 0;     // the first chunk not taken
    size_t Running = 0;  // taken and not finished
  };
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<sBatch>> Open;  // batches with chunks not taken yet
  int32_t Busy = 0;                          // workers that hold or may still take a set
  int32_t Workers = 1;

  // The batch's next chunk; false when none is left. Under Lock.
  bool Take(const std::shared_ptr<sBatch>& b, size_t& chunk) {
    if (b->Next >= b->Chunks.size()) return false;
    chunk = b->Next++;
    ++b->Running;
    if (b->Next == b->Chunks.size()) Open.erase(std::remove(Open.begin(), Open.end(), b), Open.end());
    return true;
  }
  void Finish(sBatch& b) {
    {
      std::lock_guard<std::mutex> g(Lock);
      --b.Running;
    }
    Changed.notify_all();
  }
};

namespace {

constexpr int32_t kNotCompared = -3;
// Below this a set's comparisons are not worth sharing.
constexpr uint64_t kShareBytes = 8u << 20;

// The comparisons of chunk [first, last) of the batch.
void CompareChunk(const std::vector<std::pair<TScanItem*, TScanItem*>>& pairs, std::vector<int32_t>& answers,
                  std::pair<size_t, size_t> chunk, const TScanFileX::sWork& work) {
  for (size_t k = chunk.first; k < chunk.second; ++k) {
    if (Aborted(work.Abort)) return;
    auto [master, item] = pairs[k];
    if (Failed(master) || Failed(item)) continue;
    if (work.Current) *work.Current = item;
    answers[k] = VerifyIdentical(*master, *item, work.Abort);
    if (work.Current) *work.Current = nullptr;
  }
}

}  // namespace

void TScanFileX::WorkerStarted() {
  std::lock_guard<std::mutex> g(share_->Lock);
  ++share_->Busy;
}

void TScanFileX::WorkerIdle() {
  {
    std::lock_guard<std::mutex> g(share_->Lock);
    --share_->Busy;
  }
  share_->Changed.notify_all();
}

void TScanFileX::HelpOthers(const sWork& work, const std::function<bool()>& leave, std::function<void()>& inflight) {
  sShareBoard& board = *share_;
  for (;;) {
    if (leave()) return;
    std::shared_ptr<sShareBoard::sBatch> batch;
    size_t chunk = 0;
    {
      std::unique_lock<std::mutex> g(board.Lock);
      // A short wait, so that a pause or stop asked meanwhile is seen above.
      board.Changed.wait_for(g, std::chrono::milliseconds(2), [&] { return !board.Open.empty() || board.Busy <= 0; });
      if (board.Open.empty()) {
        if (board.Busy <= 0) return;
        continue;
      }
      batch = board.Open.front();
      if (!board.Take(batch, chunk)) continue;
    }
    // When the chunk throws, the worker finishes it after its crash handling (HandOverRest),
    // so the set's owner goes on only once the file held is marked failed.
    inflight = [&board, batch] { board.Finish(*batch); };
    CompareChunk(batch->Pairs, batch->Answers, batch->Chunks[chunk], work);
    std::function<void()> finish = std::move(inflight);
    inflight = nullptr;
    finish();
  }
}

void TScanFileX::VerifyAhead(const std::vector<std::vector<TScanItem*>>& runs, const sWork& work,
                             TVerifiedAhead& out) {
  out.clear();
  if (!ByChecksumClasses() || share_->Workers < 2) return;
  // The pairs GroupRun compares first: in each class of equal whole checksums, each member
  // with the class's first item.
  auto batch = std::make_shared<sShareBoard::sBatch>();
  uint64_t bytes = 0;
  for (const auto& run : runs) {
    const std::vector<TScanItem*> items = WorkableOf(run);
    for (const auto& byHead : HeadClasses(items)) {
      for (const auto& byFull : FullClasses(byHead)) {
        // Local copies of archive members and device files are made by the grouping itself.
        const bool plain = std::none_of(byFull.begin(), byFull.end(),
                                        [](const TScanItem* i) { return i->ArchiveOrigin || i->DeviceOrigin; });
        if (!plain) continue;
        for (size_t k = 1; k < byFull.size(); ++k) {
          batch->Pairs.emplace_back(byFull[0], byFull[k]);
          bytes += 2 * byFull[k]->Size;
        }
      }
    }
  }
  if (batch->Pairs.size() < 2 || bytes < kShareBytes) return;
  batch->Answers.assign(batch->Pairs.size(), kNotCompared);
  // Chunks of about a share of the bytes each (two per worker), a pair counted as 64 KiB at least.
  const uint64_t target = std::max<uint64_t>(bytes / uint64_t(2 * share_->Workers), 1u << 20);
  for (size_t k = 0, cost = 0; k < batch->Pairs.size(); ++k) {
    if (k == 0 || cost >= target) {
      batch->Chunks.emplace_back(k, k);
      cost = 0;
    }
    batch->Chunks.back().second = k + 1;
    cost += std::max<uint64_t>(2 * batch->Pairs[k].second->Size, 65536);
  }
  sShareBoard& board = *share_;
  {
    std::lock_guard<std::mutex> g(board.Lock);
    board.Open.push_back(batch);
  }
  board.Changed.notify_all();
  {
    // On every way out (a crash too) the chunks nobody took are withdrawn and the ones helpers
    // run are waited for: no pair is compared by two threads, no answer written after the end.
    struct TSettle {
      sShareBoard& Board;
      sShareBoard::sBatch& Batch;
      ~TSettle() {
        std::unique_lock<std::mutex> g(Board.Lock);
        Batch.Next = Batch.Chunks.size();
        Board.Open.erase(std::remove_if(Board.Open.begin(), Board.Open.end(),
                                        [this](const auto& b) { return b.get() == &Batch; }),
                         Board.Open.end());
        Board.Changed.wait(g, [this] { return Batch.Running == 0; });
      }
    } settle{board, *batch};
    for (;;) {
      size_t chunk = 0;
      {
        std::lock_guard<std::mutex> g(board.Lock);
        if (!board.Take(batch, chunk)) break;
      }
      struct TDone {
        sShareBoard& Board;
        sShareBoard::sBatch& Batch;
        ~TDone() { Board.Finish(Batch); }
      } done{board, *batch};
      CompareChunk(batch->Pairs, batch->Answers, batch->Chunks[chunk], work);
    }
  }
  for (size_t k = 0; k < batch->Pairs.size(); ++k)
    if (batch->Answers[k] != kNotCompared) out[batch->Pairs[k].second] = {batch->Pairs[k].first, batch->Answers[k]};
}

// ---- TScanFileX -----------------------------------------------------------------------------

TScanFileX::TScanFileX(TScan* search, int8_t kind) : TGroupPool(search, kind), share_(std::make_unique<sShareBoard>()) {
  ReadPoolSettings(*this);
  Groups.SetLocking(true);
  SameContent = &::SameContent;
}

TScanFileX::~TScanFileX() {
  WaitForWorkers();
  for (auto& w : waitingSets_)
    for (sGroupUpdates* u : w.second.Parts) delete u;
}

void TScanFileX::StartScan() {
  platform::TCriticalSectionLock hold(Search->Lock);
  if (Search->FolderSearchRunning.load()) {
    new TScanFileXTh(this, 0);
    StartThreads();
    return;
  }
  MergeDevices();
  for (auto& w : waitingSets_)
    for (sGroupUpdates* u : w.second.Parts) delete u;
  waitingSets_.clear();
  nextStart_ = -1;
  int32_t capacity = 1;
  for (auto& d : Devices)
    if (!d->Items.empty()) capacity = d->Capacity;
  const int32_t n = std::max(1, std::min(Search->GetMaxThreads(), capacity));
  share_->Workers = n;
  for (int32_t k = 0; k < n; ++k) new TScanFileXTh(this, k);
  StartThreads();
}

void TScanFileX::SetDone(int32_t start, int32_t consumed, sGroupUpdates* updates, bool complete, bool flush) {
  if (updates && updates->IsEmpty()) {
    delete updates;
    updates = nullptr;
  }
  if (updates || complete) {
    sWaitingSet& w = waitingSets_[start];
    if (updates) w.Parts.push_back(updates);
    if (complete) {
      w.Complete = true;
      w.Consumed = consumed;
    }
  }
  for (auto it = waitingSets_.begin(); it != waitingSets_.end();) {
    if (!flush && !(it->first == nextStart_ && it->second.Complete)) break;
    for (sGroupUpdates* u : it->second.Parts) Search->ApplyGroupUpdates(u);
    if (it->second.Complete) nextStart_ = it->first + it->second.Consumed;
    it = waitingSets_.erase(it);
  }
}

void TScanFileX::AbortScan() { AbortThreads(); }
void TScanFileX::PauseScan() { PauseThreads(); }
void TScanFileX::ResumeScan() { ResumeThreads(); }

void TScanFileX::Fail(TScanItem* item, const UnicodeString& message, int32_t code) {
  item->Row.RowStatus = 3;
  LogIfPresent(kSrc, __LINE__, u"ProcessFile", message, LOG_ERROR, item->ToLogText(1), code);
}

void TScanFileX::Hold(TScanItem* item, const sWork& work) {
  if (work.Current) *work.Current = item;
  if (BeforeFileHook) BeforeFileHook(item);
}

bool TScanFileX::Checksum(TScanItem* item, int32_t kind, const sWork& work) {
  if (Failed(item)) return false;
  const std::atomic<bool>* abort = work.Abort;
  if (CrashFilesDefense) CrashFilesDefense->AddProcessingFile(item->GetPathFilename(), false);
  bool ok = false;
  try {
    ok = RetreiveData(*item, kind, 100, abort);
  } catch (const ExceptionEx& e) {
    Fail(item, e.Message + u" " + e.Details, e.Code);
  } catch (const std::exception& e) {
    Fail(item, platform::FromUtf8(e.what()), -1);
  }
  if (CrashFilesDefense) CrashFilesDefense->RemoveProcessingFile(item->GetPathFilename(), false);
  return ok && !Failed(item);
}

void TScanFileX::RetrieveInfo(const std::vector<TScanItem*>& items, const sWork& work) {
  const std::atomic<bool>* abort = work.Abort;
  std::optional<TAudioInfoData> front;  // its decoder serves every kind
  for (TScanItem* item : items) {
    if (Aborted(abort)) return;
    if (item->Row.InfoRetrieved || Failed(item)) continue;
    if (!front) front.emplace(abort);
    Hold(item, work);
    bool ok = false;
    try {
      ok = item->RetrieveInfoByKind(&front->Codec(), &*front, abort);
    } catch (const ExceptionEx& e) {
      Fail(item, e.Message + u" " + e.Details, e.Code);
      continue;
    } catch (const std::exception& e) {
      Fail(item, platform::FromUtf8(e.what()), -1);
      continue;
    }
    if (!ok && !Aborted(abort)) Fail(item, u"Media information cannot be read", -1);
  }
}

int32_t TScanFileX::Verify(TScanItem* master, TScanItem* item, const sWork& work) {
  const std::atomic<bool>* abort = work.Abort;
  int32_t r = kNotCompared;
  if (work.Verified) {
    const auto it = work.Verified->find(item);
    if (it != work.Verified->end() && it->second.first == master) r = it->second.second;
  }
  if (r == kNotCompared) r = VerifyIdentical(*master, *item, abort);
  if (r == -1) Fail(master, u"File cannot be read", -1);
  if (r == -2) Fail(item, u"File cannot be read", -1);
  if (r != 1) return r;
  // Equal checksums, different bytes: either a cached value is stale (same size and date, new
  // content) or the checksums collide. Both are computed again from the files.
  for (TScanItem* i : {master, item}) {
    try {
      RetreiveData(*i, 12, 100, abort, true);
    } catch (const ExceptionEx& e) {
      Fail(i, e.Message + u" " + e.Details, e.Code);
    }
  }
  if (!Failed(master) && !Failed(item) && master->Row.Checksum4K == item->Row.Checksum4K &&
      master->Row.ChecksumFull == item->Row.ChecksumFull) {
    Collisions.fetch_add(1);
    LogIfPresent(kSrc, __LINE__, u"Verify", u"Checksum collision", LOG_WARNING,
                 master->ToLogText(1) + u"\t" + item->ToLogText(1));
  }
  return 1;
}

void TScanFileX::Lead(const std::vector<TScanItem*>& items, bool content, bool sameContent, sGroupUpdates& updates,
                      const sWork& work) {
  const std::atomic<bool>* abort = work.Abort;
  struct sLeader {
    TScanItem* Master;
    std::vector<TScanItem*> Members;
  };
  const bool media = Search->Criteria.bModeMediaInModeFileX != 0;
  std::vector<sLeader> leaders;
  for (TScanItem* x : items) {
    if (Aborted(abort)) break;
    if (Failed(x)) continue;
    bool placed = false;
    for (sLeader& l : leaders) {
      TScanItem* m = l.Master;
      if (Failed(m)) continue;
      if (!x->MatchFileProperties(*m)) continue;
      if (media && !x->MatchMediaCriteria(*m)) continue;
      if (sameContent) {
        if (x->Size != m->Size) continue;
        if (!Checksum(x, 1, work)) break;
        if (x->Row.Checksum4K != m->Row.Checksum4K) continue;
        if (!Checksum(m, 2, work)) continue;
        if (!Checksum(x, 2, work)) break;
        if (x->Row.ChecksumFull != m->Row.ChecksumFull) continue;
      }
      if (content) {
        const int32_t r = Verify(m, x, work);
        if (r == -2 || r == 2) break;
        if (r != 0) continue;
      }
      l.Members.push_back(x);
      placed = true;
      break;
    }
    if (!placed && !Failed(x)) leaders.push_back({x, {}});
  }
  for (sLeader& l : leaders) {
    if (l.Members.empty() || Failed(l.Master)) continue;
    TGroupItems* g = NewGroup(l.Master, l.Members[0]);
    for (size_t k = 1; k < l.Members.size(); ++k) g->AddItem(l.Members[k]);
    updates.AddNewGroup(g);
  }
}

bool TScanFileX::ByChecksumClasses() const {
  const sCriteria& c = Search->Criteria;
  return c.bCompareContent && !HasTolerance && !(c.bModeMediaInModeFileX && c.bRetrieveInfo);
}

std::vector<TScanItem*> TScanFileX::WorkableOf(const std::vector<TScanItem*>& run) {
  std::vector<TScanItem*> items;
  items.reserve(run.size());
  for (TScanItem* i : run)
    if (i->IsWorkable()) items.push_back(i);
  if (items.size() < 2) items.clear();
  return items;
}

void TScanFileX::ChecksumBatch(const std::vector<TScanItem*>& items, bool heads, const sWork& work) {
  if (items.empty()) return;
  const bool guard = CrashFilesDefense && CrashFilesDefense->CrashMode();
  const auto each = [&](TScanItem* i) {
    Hold(i, work);
    if (guard) CrashFilesDefense->AddProcessingFile(i->GetPathFilename(), false);
  };
  const auto failed = [this](TScanItem* i, const UnicodeString& message, int32_t code) { Fail(i, message, code); };
  // A file of one granule is read whole by either request: both values in one go.
  if (heads)
    RetreiveDataBatch(items, [](const TScanItem* i) { return i->Size <= kSmallFile ? 12 : 1; }, work.Abort, each,
                      failed);
  else
    RetreiveDataBatch(items, [](const TScanItem*) { return 2; }, work.Abort, each, failed);
  if (guard)
    for (TScanItem* i : items) CrashFilesDefense->RemoveProcessingFile(i->GetPathFilename(), false);
}


void TScanFileX::PrepareRuns(const std::vector<std::vector<TScanItem*>>& runs, const sWork& work) {
  if (!ByChecksumClasses()) return;
  std::vector<std::vector<TScanItem*>> workable;
  std::vector<TScanItem*> all;
  for (const auto& run : runs) {
    workable.push_back(WorkableOf(run));
    all.insert(all.end(), workable.back().begin(), workable.back().end());
  }
  ChecksumBatch(all, true, work);
  if (Aborted(work.Abort)) return;
  std::vector<TScanItem*> wanted;
  for (const auto& items : workable)
    for (const auto& byHead : HeadClasses(items)) wanted.insert(wanted.end(), byHead.begin(), byHead.end());
  ChecksumBatch(wanted, false, work);
}

void TScanFileX::GroupRun(const std::vector<TScanItem*>& run, sGroupUpdates& updates, const sWork& work) {
  const std::atomic<bool>* abort = work.Abort;
  const std::vector<TScanItem*> items = WorkableOf(run);
  if (items.empty()) return;
  if (Search->Criteria.bModeMediaInModeFileX && Search->Criteria.bRetrieveInfo) {
    RetrieveInfo(items, work);
    if (Aborted(abort)) return;
  }
  if (!Search->Criteria.bCompareContent) {
    Lead(items, false, false, updates, work);
    return;
  }
  if (HasTolerance) {
    // Not transitive: every pair a leader meets is tested, checksums as they are needed.
    for (TScanItem* i : items) {
      Hold(i, work);
      Checksum(i, 1, work);
    }
    Lead(items, true, true, updates, work);
    return;
  }
  // Exact criteria only: classes by head, then by whole file, then bytes. The rows of a class
  // are taken and given back together (nothing left to do when the set's were prepared).
  ChecksumBatch(items, true, work);
  if (Aborted(abort)) return;
  for (const auto& byHead : HeadClasses(items)) {
    ChecksumBatch(byHead, false, work);
    if (Aborted(abort)) return;
    for (const auto& byFull : FullClasses(byHead)) Lead(byFull, true, false, updates, work);
  }
}

// ---- TScanFileXTh ---------------------------------------------------------------------------

TScanFileXTh::TScanFileXTh(TScanFileX* pool, int32_t index, const sSizeRuns* inherited)
    : TPoolWorker(pool, index, pool->Replacements), pool_(pool) {
  pool_->WorkerStarted();
  if (inherited) {
    runs_ = *inherited;
    inherited_ = true;
  }
}

TScanFileXTh::~TScanFileXTh() {
  if (!idle_) pool_->WorkerIdle();
}

const UnicodeString& TScanFileXTh::Source() const { return kSrc; }

void TScanFileXTh::RunWork() {
  if (pool_->Search->FolderSearchRunning.load()) {
    RunFolders();
  } else {
    Run();
  }
}

void TScanFileXTh::HandOverRest() {
  if (inflight_) {
    std::function<void()> finish = std::move(inflight_);
    inflight_ = nullptr;
    finish();
  }
  // The groups of the runs finished before a crash still reach the search; a stopping worker
  // lets through what waits for its set.
  if (updates_ || Stopping()) HandOver(updates_.release(), false);
}

bool TScanFileXTh::Stopping() const {
  const int32_t s = pool_->Status.load();
  return abort_.load() || (s != ssRun && s != ssPausing && s != ssPause);
}

void TScanFileXTh::RunFolders() {
  TScan* search = pool_->Search;
  TDuplicateFolders* folders = search->DuplicateFolders.get();
  if (!folders) {
    platform::TThread::Synchronize([search] { search->FolderGroupsPublished = true; });
    return;
  }
  folders->Checksums = {&RetreiveData, &VerifyIdentical};
  if (!folders->FastMode()) folders->BuildTrees(search->Sources, &abort_);
  if (!abort_.load()) folders->Search(pool_, [this] { return CheckPause(); }, &abort_);
  if (!abort_.load()) platform::TThread::Synchronize([folders] { folders->PublishGroups(); });
  folders->Clear();
}

void TScanFileXTh::Run() {
  for (;;) {
    if (!inherited_) {
      runIndex_ = 0;
      if (!pool_->AssignSizeRun(runs_)) {
        holdsSlot_ = false;
        idle_ = true;
        pool_->WorkerIdle();
        // A worker without a set leaves as it always did when the pool pauses or stops.
        pool_->HelpOthers(TScanFileX::sWork{&abort_, &current_},
                          [this] { return abort_.load() || Terminated() || PauseState.load() != 0; }, inflight_);
        current_ = nullptr;
        return;
      }
    }
    inherited_ = false;
    holdsSlot_ = true;
    updates_ = std::make_unique<sGroupUpdates>(pool_->Kind);
    const bool searchedOnly = pool_->Search->Params.SearchFilesMode != 0;
    const auto runAt = [&](size_t r, std::vector<TScanItem*>& run) {
      const auto [first, last] = runs_.Runs[r];
      run.clear();
      bool searched = false;
      for (int32_t k = first; k <= last; ++k) {
        TScanItem* i = (*runs_.Items)[size_t(k)];
        run.push_back(i);
        searched = searched || i->Searched != 0;
      }
      return !searchedOnly || searched;
    };
    if (CheckPause()) {
      std::vector<std::vector<TScanItem*>> set;
      std::vector<TScanItem*> run;
      for (size_t r = runIndex_; r < runs_.Runs.size(); ++r)
        if (runAt(r, run)) set.push_back(run);
      pool_->PrepareRuns(set, TScanFileX::sWork{&abort_, &current_});
      current_ = nullptr;
      if (!abort_.load()) pool_->VerifyAhead(set, TScanFileX::sWork{&abort_, &current_}, verified_);
      current_ = nullptr;
    }
    for (; runIndex_ < runs_.Runs.size(); ++runIndex_) {
      if (!CheckPause()) break;
      std::vector<TScanItem*> run;
      if (!runAt(runIndex_, run)) continue;
      pool_->GroupRun(run, *updates_, TScanFileX::sWork{&abort_, &current_, &verified_});
      current_ = nullptr;
      if (abort_.load()) break;
    }
    if (abort_.load() || runIndex_ < runs_.Runs.size()) {
      runs_.Device->ReleaseThread();
      holdsSlot_ = false;
      HandOver(updates_.release(), false);
      return;
    }
    HandOver(updates_.release(), true);
  }
}

void TScanFileXTh::HandOver(sGroupUpdates* updates, bool complete) {
  // A set without groups is handed over all the same: the sets after it wait for it.
  const int32_t start = runs_.Start, consumed = runs_.Consumed;
  const bool flush = Stopping();
  // No lock is held here: the main thread may be waiting for the search lock.
  platform::TThread::Synchronize([this, updates, start, consumed, complete, flush] {
    pool_->ProcessMessagesThrottled();
    pool_->SetDone(start, consumed, updates, complete, flush || Stopping());
  });
}

void TScanFileXTh::ReleaseCrashed(TScanItem& item) {
  if (DBLiteDesc && DBLiteDesc->TF && item.RowIdent != 0) DBLiteDesc->TF->UnlockRow(item.RowIdent, false);
}

TPoolWorker* TScanFileXTh::NewReplacement() {
  // The runs it was on, from the one it died in.
  sSizeRuns rest = runs_;
  rest.Runs.erase(rest.Runs.begin(), rest.Runs.begin() + std::ptrdiff_t(std::min(runIndex_, rest.Runs.size())));
  return new TScanFileXTh(pool_, index_, &rest);
}

void TScanFileXTh::DropWork(bool replaced) {
  if (!replaced && runs_.Device) runs_.Device->ReleaseThread();
  holdsSlot_ = false;
}

}  // namespace nsScan

TPoolFactory ScanPoolFactory() {
  InstallMediaInfoReaders();
  return [](TScan* search, int8_t kind, bool anyFile) -> std::unique_ptr<nsScan::TGroupPool> {
    if (anyFile) return std::make_unique<nsScan::TScanFileX>(search, kind);
    if (kind == 1) return std::make_unique<nsScan::TScanFileImage>(search, kind);
    if (kind == 2) return std::make_unique<nsScan::TScanFileVideo>(search, kind);
    if (kind == 3) return std::make_unique<nsScan::TScanFileAudio>(search, kind);
    return nullptr;
  };
}
