// What the image, video and audio pools share: workers that take batches, make sure each item's
// signature is in memory (from the cache, from a file of the same content, or decoded) and hand
// the finished batch to the main thread, which groups it against the candidate index of the
// items filed before.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text.h"
#include "pools/PoolWorker.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"

struct sGroupUpdates;

namespace nsScan {

class TScanFileMediaTh;

class TScanFileMedia : public TGroupPool {
 public:
  TScanFileMedia(TScan* search, int8_t kind);
  ~TScanFileMedia() override;

  // Main thread, under the search lock: the item index, the work-list order, then
  // min(GetMaxThreads, the summed capacity of the devices with items) workers.
  void StartScan() override;
  void AbortScan() override;
  void PauseScan() override;
  void ResumeScan() override;

  // Main thread: groups the workable items of a finished batch against the items filed before
  // them, then files them. Each item joins the group of the first candidate it matches; the
  // candidates it matches that are in no group then join that group too.
  void ManageItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates);

  // Main thread: the items a worker went through (true: it has a signature to compare), in any
  // order. They are grouped in the order of the work lists, device by device, once every item
  // before them has come back, so that the groups do not depend on which worker finishes
  // first; with `flush` (the pool is stopping) whatever came back is grouped at once.
  void ItemsDone(const std::vector<std::pair<TScanItem*, bool>>& done, bool flush, sGroupUpdates& updates);

  // Items decoded, signatures taken from the cache, and signatures taken over from a file of
  // the same content, by this pool's workers.
  std::atomic<int32_t> Decoded{0};
  std::atomic<int32_t> FromCache{0};
  std::atomic<int32_t> Reused{0};
  // Replacements started for workers that died.
  std::atomic<int32_t> Replacements{0};
  // Called outside the per-file guard before each file a worker takes: a hook for tests (it may
  // throw to make the worker die holding the file). Set before the pool starts.
  std::function<void(TScanItem*)> BeforeFileHook;

  // Whether the item holds a signature this pool can compare.
  virtual bool HasSignature(const TScanItem& x) const = 0;

 protected:
  friend class TScanFileMediaTh;
  // A new worker with that index (registered with the pool by its constructor); `inherited`: the
  // batch of a worker that died, to go on with from item `from`.
  virtual TScanFileMediaTh* NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) = 0;
  // The pair test after the file-property, metadata and media criteria.
  virtual bool Similar(TScanItem& x, TScanItem& c) = 0;
  virtual bool MatchKindCriteria(const TScanItem& x, const TScanItem& c) const = 0;
  // Runs once for each item before its candidates are looked up.
  virtual void Prepare(TScanItem&) {}
  // The filed items x may match, in arrival order; by default those of equal equality key.
  virtual void Candidates(TScanItem* x, std::vector<TScanItem*>& out);
  virtual void File(TScanItem* x);
  virtual void ClearIndex();

  struct sByKey {
    bool operator()(const TScanItem* a, const TScanItem* b) const;
  };
  // The filed items, ordered by the exact equality-key value; equal keys keep arrival order.
  std::multiset<TScanItem*, sByKey> Filed;
  // Sizes that two or more workable items have (made before the workers start, read-only
  // while they run): only such items can be of the same content.
  std::unordered_set<uint64_t> SharedSizes;

 private:
  // Each item's place in the work lists (made before the workers start, read-only while they
  // run); main thread: the items back from the workers that wait for one before them, by
  // place (null: nothing to compare), and the place grouped next.
  std::unordered_map<const TScanItem*, uint32_t> place_;
  std::map<uint32_t, TScanItem*> waiting_;
  uint32_t nextPlace_ = 0;
};

// A worker of a media pool. It frees itself.
class TScanFileMediaTh : public TPoolWorker {
 public:
  TScanFileMediaTh(TScanFileMedia* pool, int32_t index, const sPoolBatch* inherited, int32_t from);
  ~TScanFileMediaTh() override;

  // Makes sure the item's signature is in memory: from the cache when its row holds one, from a
  // cached file of the same content, otherwise decoded (CalculateHash). False when the item
  // failed, has no signature, or the worker is stopping.
  bool RetrieveData(TScanItem* item);
  // The signature of a cached file of the same size and whole-file checksum, copied to the
  // item's rows and loaded; false when there is none.
  bool TakeOverIdentical(TScanItem* item);

 protected:
  // The item's row says its signature is stored: load it. False when it is not stored or
  // cannot be loaded.
  virtual bool LoadCached(TScanItem* item) = 0;
  // Decodes the item and writes its signature and media values to its rows. Throws on a file
  // that cannot be decoded; leaves the item without a signature (and RowStatus 1) when the
  // file has none to give.
  virtual void CalculateHash(TScanItem* item) = 0;
  // Runs on the item once its signature is in memory.
  virtual void Retrieved(TScanItem*) {}
  // Whether a file of the same content may lend its signature to this item.
  virtual bool MayRecopy(const TScanItem&) const { return true; }
  void Fail(TScanItem* item, const UnicodeString& message, int32_t code);
  // The item's metadata record when the search's metadata criteria need it.
  void LoadMetadata(TScanItem* item);
  // With the pool's identify-same-content flag, the checksums the main thread's same-content
  // test reads from the row copies, for an item whose size another item has.
  void PrepareSameContent(TScanItem* item);

  void RunWork() override;
  void HandOverRest() override;
  void ReleaseCrashed(TScanItem& item) override;
  bool HoldsWork() const override { return batch_.Device != nullptr; }
  TPoolWorker* NewReplacement() override;
  void DropWork(bool replaced) override;

  TScanFileMedia* pool_;

 private:
  bool Work(sPoolBatch& batch, int32_t from);
  // Stopped, or the pool no longer runs: what came back is grouped without waiting.
  bool Stopping() const;
  void HandOver(std::vector<std::pair<TScanItem*, bool>>* items);

  sPoolBatch batch_;
  int32_t next_ = -1;  // the batch position a replacement starts from
  bool inherited_ = false;
  bool rowLocked_ = false;
  // The items gone through since the last hand-over; true: ready to be compared.
  std::unique_ptr<std::vector<std::pair<TScanItem*, bool>>> done_;
};

}  // namespace nsScan
