// The any-file pool: its workers take runs of items of equal key, compute the content checksums
// they need, make the groups themselves (byte for byte identical members when content is
// compared) and hand each set of runs' groups to the search.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pools/PoolWorker.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"

struct sGroupUpdates;

namespace nsScan {

class TScanFileX : public TGroupPool {
 public:
  TScanFileX(TScan* search, int8_t kind);
  ~TScanFileX() override;

  // Main thread, under the search lock: merges the work lists and starts min(GetMaxThreads,
  // the merged capacity) workers; in the duplicate-folders mode a single one.
  void StartScan() override;
  void AbortScan() override;
  void PauseScan() override;
  void ResumeScan() override;
  void OnLastThreadEnded() override { FreeResources(true); }

  // Byte comparisons made ahead for a set: item -> (its class's first item, VerifyIdentical's
  // answer for the pair).
  using TVerifiedAhead = std::unordered_map<const TScanItem*, std::pair<const TScanItem*, int32_t>>;
  // What one worker's grouping step works with: its stop flag, and where it notes the file it
  // holds.
  struct sWork {
    const std::atomic<bool>* Abort = nullptr;
    TScanItem** Current = nullptr;
    // Filled by VerifyAhead, read by the byte verification of the same set.
    const TVerifiedAhead* Verified = nullptr;
  };
  // Groups one run of items of equal key into `updates` (a worker's step, also for tests).
  void GroupRun(const std::vector<TScanItem*>& run, sGroupUpdates& updates, const sWork& work);
  // The checksums that GroupRun will ask for, computed for all the runs of a set at once: the
  // heads of every run, then the whole files of the items whose head another item of their run
  // shares. Their cache rows are taken and given back per step, not per run; GroupRun then finds
  // the values in place. Only for the criteria that compare by classes of equal checksums.
  void PrepareRuns(const std::vector<std::vector<TScanItem*>>& runs, const sWork& work);
  // After PrepareRuns: the byte comparisons GroupRun will make first in each class of equal
  // whole checksums (each member with the class's first item), made ahead, in chunks that
  // workers without a set of their own help with.
  void VerifyAhead(const std::vector<std::vector<TScanItem*>>& runs, const sWork& work, TVerifiedAhead& out);

  // Called outside the per-file guard before each file: a hook for tests that makes a worker
  // die while it holds a file. Set before the pool starts.
  std::function<void(TScanItem*)> BeforeFileHook;
  // Replacements started for workers that died.
  std::atomic<int32_t> Replacements{0};
  // Files whose checksums matched but whose bytes differed.
  std::atomic<int32_t> Collisions{0};

  // Main thread: the groups of a set of runs (the set after `start`, `consumed` positions;
  // `complete` once all its runs are done). They reach the search in the order of the sets on
  // the work list, whatever order the workers finish in; with `flush` (the pool is stopping)
  // whatever came back goes at once.
  void SetDone(int32_t start, int32_t consumed, sGroupUpdates* updates, bool complete, bool flush);

 private:
  friend class TScanFileXTh;
  struct sWaitingSet {
    std::vector<sGroupUpdates*> Parts;
    int32_t Consumed = 0;
    bool Complete = false;
  };
  // Main thread: the sets back from the workers that wait for one before them, by start, and
  // the start of the set that goes next.
  std::map<int32_t, sWaitingSet> waitingSets_;
  int32_t nextStart_ = -1;
  // The file's head or whole checksum; false (and the file failed) on an error.
  bool Checksum(TScanItem* item, int32_t kind, const sWork& work);
  void Hold(TScanItem* item, const sWork& work);
  // Media values of the items for the media criteria, read once per file; an item whose
  // values cannot be read is failed, so zeros never match.
  void RetrieveInfo(const std::vector<TScanItem*>& items, const sWork& work);
  // Leader assignment in order: each item joins the first master it matches.
  void Lead(const std::vector<TScanItem*>& items, bool content, bool sameContent, sGroupUpdates& updates,
            const sWork& work);
  // 0 identical bytes, 1 different (after a second look at both checksums), -1 the master
  // failed, -2 the item failed, 2 aborted.
  int32_t Verify(TScanItem* master, TScanItem* item, const sWork& work);
  void Fail(TScanItem* item, const UnicodeString& message, int32_t code);
  // True when GroupRun compares by classes of equal head, then whole-file checksums.
  bool ByChecksumClasses() const;
  // The run's items that GroupRun works on (workable ones; none when fewer than two).
  static std::vector<TScanItem*> WorkableOf(const std::vector<TScanItem*>& run);
  // Checksums of `items` of the given request in one batch of rows, with the per-file guard.
  void ChecksumBatch(const std::vector<TScanItem*>& items, bool heads, const sWork& work);

  // The chunks of comparisons on offer, and how many workers still hold or may take a set.
  struct sShareBoard;
  std::unique_ptr<sShareBoard> share_;
  void WorkerStarted();
  // A worker that takes no more sets; once none holds one, the helpers leave.
  void WorkerIdle();
  // A worker without a set: runs chunks of other workers' comparisons until no worker holds a
  // set or `leave` answers true (asked between chunks only: a pause or a stop, so that it ends
  // then as a worker without a set always did); `inflight` holds the finishing of the chunk
  // being run.
  void HelpOthers(const sWork& work, const std::function<bool()>& leave, std::function<void()>& inflight);
};

// A worker of the any-file pool. It frees itself.
class TScanFileXTh : public TPoolWorker {
 public:
  // `inherited`: the runs a worker that died was on, to finish.
  TScanFileXTh(TScanFileX* pool, int32_t index, const sSizeRuns* inherited = nullptr);
  ~TScanFileXTh() override;

 protected:
  void RunWork() override;
  void HandOverRest() override;
  const UnicodeString& Source() const override;
  void ReleaseCrashed(TScanItem& item) override;
  bool HoldsWork() const override { return holdsSlot_; }
  TPoolWorker* NewReplacement() override;
  void DropWork(bool replaced) override;

 private:
  void Run();
  // The duplicate-folders search, run by the pool's single worker.
  void RunFolders();
  // Hands the set's groups to the main thread; `complete` when all its runs are done.
  void HandOver(sGroupUpdates* updates, bool complete);
  // Stopped, or the pool no longer runs.
  bool Stopping() const;

  TScanFileX* pool_;
  sSizeRuns runs_;
  // The groups of the runs of the current set done so far.
  std::unique_ptr<sGroupUpdates> updates_;
  bool inherited_ = false;
  size_t runIndex_ = 0;
  bool holdsSlot_ = false;
  bool idle_ = false;  // told the pool it takes no more sets
  // Finishes the chunk of another worker's comparisons this one runs (see HelpOthers).
  std::function<void()> inflight_;
  TScanFileX::TVerifiedAhead verified_;
};

}  // namespace nsScan

// The pools of a search: the any-file pool for every kind that runs as one, the image, video and
// audio pools.
TPoolFactory ScanPoolFactory();
