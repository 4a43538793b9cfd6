// The image pool: its workers take batches of pictures, decode each once (or read its signature
// from the cache) and hand the finished batch to the main thread, which groups the pictures that
// look alike against the candidate index of the items filed before.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "scan/GroupPool.h"
#include "scan/Scan.h"

class TAVcodec;
class TImageGridSampler;
class TImageHash;
struct sGroupUpdates;

namespace nsScan {

class TScanFileImage : public TGroupPool {
 public:
  // Columns 0 to 8 of one similarity level; column 0 is unused here (kept as in the stored
  // form of the table), columns 2 to 7 are the comparison's limits, 8 the pre-check.
  struct sImageLevel {
    float C0 = 0;
    int32_t C[9] = {};
  };

  TScanFileImage(TScan* search, int8_t kind);
  ~TScanFileImage() override;

  // Main thread, under the search lock: the item index, then min(GetMaxThreads, the largest
  // device capacity) workers.
  void StartScan() override;
  void AbortScan() override;
  void PauseScan() override;
  void ResumeScan() override;

  // Main thread: groups the workable items of a finished batch against the items filed before
  // them, then files them.
  void ManageItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates);

  // The level row of the search.
  const sImageLevel& Level() const { return Levels[size_t(LevelIndex)]; }

  std::array<sImageLevel, 7> Levels;
  int32_t LevelIndex = 0;
  bool RotSym = false;
  bool Negative = false;

  // Pictures decoded, and signatures taken from the cache, by this pool's workers.
  std::atomic<int32_t> Decoded{0};
  std::atomic<int32_t> FromCache{0};
  // Signatures taken over from a file of the same content.
  std::atomic<int32_t> Reused{0};
  // Called before each file a worker takes: a hook for tests. Set before the pool starts.
  std::function<void(TScanItem*)> BeforeFileHook;

 private:
  struct sByKey {
    bool operator()(const TScanItem* a, const TScanItem* b) const;
  };
  // The filed items, ordered by the exact equality-key value; equal keys keep arrival order.
  std::multiset<TScanItem*, sByKey> Filed;
  bool Similar(const TScanItem& x, const TScanItem& c) const;
};

// A worker of the image pool. It frees itself.
class TScanFileImageTh : public TPoolThread {
 public:
  TScanFileImageTh(TScanFileImage* pool, int32_t index);
  ~TScanFileImageTh() override;

  bool CheckPause();
  // Makes sure the item's signature is in its buffer: from the cache when its row holds one,
  // otherwise decoded (CalculateHash). False when the item failed or the worker is stopping.
  bool RetrieveData(TScanItem* item);
  // Decodes the picture, builds its ten words and writes them and the media values to the
  // item's row and signature rows.
  void CalculateHash(TScanItem* item);
  // Runs the decoding method of the item's card, then fills words 1 to 9 and word 0.
  void File2Hash(TScanItem* item, uint64_t* words);
  // The signature of a cached file of the same size and whole-file checksum, copied to the
  // item's rows; false when there is none.
  bool TakeOverIdentical(TScanItem* item);

 protected:
  void Execute() override;
  void TerminatedSet() override { abort_.store(true); }

 private:
  void Run();
  void HandOver(std::vector<TScanItem*>* items);
  void Fail(TScanItem* item, const UnicodeString& message, int32_t code);

  TScanFileImage* pool_;
  int32_t index_;
  std::atomic<bool> abort_{false};
  std::unique_ptr<TImageHash> hash_;
  std::unique_ptr<TImageGridSampler> sampler_;
  std::unique_ptr<TAVcodec> codec_;
  TScanItem* current_ = nullptr;
  bool rowLocked_ = false;
};

}  // namespace nsScan
