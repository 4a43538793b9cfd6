// Group-update scripts replayed into any results interface (a results grid, a recorder): fresh
// items and groups for every record, as the pools made them; and a generator of scripts.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanResults.h"
#include "tests/common/scan_harness.h"

namespace ztest {

// A pool that only holds items and groups.
class TReplayPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

// One search with a pool of each kind; items and groups are made as the records need them.
class TScriptWorld {
 public:
  TScriptWorld(const sCriteria& criteria, const sScanParams& params, IScanHost* host = nullptr);
  ~TScriptWorld();
  TScan* Search() const { return search_.get(); }
  TReplayPool* Pool(int32_t kind) const { return pools_[size_t(kind)].get(); }
  TGroupItems* GroupOf(int32_t id) const;
  // Makes the record's items and groups, hands the record to `target` and, when `pump`, runs
  // what the main thread has pending.
  void Apply(const sScriptRecord& record, IScanResults& target, bool pump = true);
  void ApplyAll(const TGroupScript& script, IScanResults& target, bool pump = true);

 private:
  TScanItem* MakeItem(int32_t kind, const sScriptItem& item);
  std::unique_ptr<TScan> search_;
  std::vector<std::unique_ptr<TReplayPool>> pools_;
  std::map<int32_t, TGroupItems*> groups_;
};

struct sScriptShape {
  uint32_t Seed = 1;
  int32_t Items = 1000;   // items in groups of MinGroup..MaxGroup
  int32_t MinGroup = 2, MaxGroup = 6;
  int32_t BigGroup = 0;   // one more group of this many items, spread over the records
  int32_t Records = 100;
  bool MixedKinds = true; // kinds 1 to 3 by record, else all 0
  int32_t SearchedEvery = 0;  // every n-th item is a searched file (0: none)
};
// Groups arrive as new with two items; their other items join in later records.
TGroupScript GenerateScript(const sScriptShape& shape);

}  // namespace ztest
