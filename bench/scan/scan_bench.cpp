// In-process measurements of the scanned items, each the median of several interleaved runs:
//  - items built per second: constructing an item whose row is already in a warm file table
//    (the lookup and the 96-byte copy included), side by side with the same construction
//    without a cache database (the record alone);
//  - candidate pairs tested per second by MatchFileProperties (size, name and path criteria with
//    tolerances) and IsSimilarImage (level 3, turned variants on), with the heap allocations
//    made per pair (counted by this program's operator new);
//  - batches handed out per second on one work list by 1 and by 16 workers;
//  - the search tab's side-panel tick and the extension histogram's refresh (tab_bench.cpp).
// Usage: bench_scan [items] [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "signatures/ImageMatch.h"
#include "startup/PrepareDB.h"

void RunHandoutBench(int items, int runs);
void RunTabBench(int runs);

namespace {

std::atomic<uint64_t> gAllocs{0};

}  // namespace

void* operator new(size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

class TPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TWorld {
  TScan search;
  TPool pool;
  TGroopPoolDevice* device;
  TWorld(int8_t kind, const sCriteria& c) : search(sScanParams{}, c), pool(&search, kind) {
    pool.EqualityKey = search.Criteria.GetEqualityKey(kind);
    device = pool.AddDevice(u"0-/", 4, false);
  }
};

sFindData Find(int i) {
  sFindData d;
  d.Attributes = 0x20;
  d.LastWriteTime = d.CreationTime = d.LastAccessTime = platform::UInt64ToFileTime(130000000000000000ull + i);
  d.SizeLow = uint32_t(1000 + i);
  d.FileName = u"picture " + IntToStr(i) + u".jpg";
  return d;
}

// Builds n items of one folder; returns the seconds taken.
double BuildItems(TWorld& w, int n, bool createRows) {
  sFoundFile f;
  f.Folder = u"/home/user/Pictures/2024 summer";
  const auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const sFindData d = Find(i);
    f.FindData = &d;
    auto* item = new TScanItem(w.device, f);
    if (createRows && item->RowIdent == 0) item->CreateFileRow(false, false);
    w.device->Items.push_back(item);
  }
  return Seconds(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto home = std::filesystem::temp_directory_path() / ("zelkora-bench-scan-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "DB");
  setenv("ZELKORA_HOME", home.c_str(), 1);

  sCriteria plain;
  plain.SetAllOff();
  plain.CalculateConstants();

  // The rows exist before the measured runs: a warm table.
  auto db = std::make_unique<TDBLiteDesc>(platform::FromUtf8((home / "DB").string()));
  db->Start(false);
  while (db->GetReadyState() == 1) platform::Sleep(5);
  DBLiteDesc = db.get();
  {
    TWorld w(1, plain);
    BuildItems(w, items, true);
  }
  std::vector<double> withRows, withoutRows;
  for (int r = 0; r < runs; ++r) {
    DBLiteDesc = db.get();
    {
      TWorld w(1, plain);
      withRows.push_back(BuildItems(w, items, false));
    }
    DBLiteDesc = nullptr;
    {
      TWorld w(1, plain);
      withoutRows.push_back(BuildItems(w, items, false));
    }
  }
  std::printf("items built per second (%d items, median of %d)\n", items, runs);
  std::printf("  row read from a warm TF : %12.0f\n", items / Median(withRows));
  std::printf("  record only, no table   : %12.0f\n", items / Median(withoutRows));

  // Pairs.
  sCriteria props;
  props.SetAllOff();
  props.Mode = 0;
  SetSizeCriterion(props.SameSize, 5, cuPercent);
  props.SameFilename = 2;
  props.SamePath = 1;
  props.CalculateConstants();
  TWorld fw(0, props);
  BuildItems(fw, 2000, false);
  TWorld iw(1, plain);
  BuildItems(iw, 2000, false);
  std::mt19937_64 rng(5);
  for (TScanItem* it : iw.device->Items) {
    it->AllocSubHashBuffer(10);
    auto* words = static_cast<uint64_t*>(it->Signature->Buffer.Words);
    for (int k = 0; k < 10; ++k) words[k] = rng();
  }
  const auto& fi = fw.device->Items;
  const auto& ii = iw.device->Items;
  const int32_t* level = ImageSimilarityLevels[3];
  std::vector<double> fileRate, imageRate;
  uint64_t fileAllocs = 0, imageAllocs = 0, pairs = 0, hits = 0;
  for (int r = 0; r < runs; ++r) {
    uint64_t a0 = gAllocs.load();
    auto t = std::chrono::steady_clock::now();
    uint64_t n = 0;
    for (size_t i = 0; i < fi.size(); ++i)
      for (size_t j = i + 1; j < fi.size(); ++j, ++n) hits += fi[i]->MatchFileProperties(*fi[j]);
    fileRate.push_back(n / Seconds(t));
    fileAllocs += gAllocs.load() - a0;
    a0 = gAllocs.load();
    t = std::chrono::steady_clock::now();
    for (size_t i = 0; i < ii.size(); ++i)
      for (size_t j = i + 1; j < ii.size(); ++j) hits += ii[i]->IsSimilarImage(*ii[j], level, true, false, 3);
    imageRate.push_back(n / Seconds(t));
    imageAllocs += gAllocs.load() - a0;
    pairs += n;
  }
  std::printf("pairs tested per second (%llu pairs a run, median of %d)\n", (unsigned long long)(pairs / runs), runs);
  std::printf("  MatchFileProperties     : %12.0f   allocations per pair %.6f\n", Median(fileRate),
              double(fileAllocs) / double(pairs));
  std::printf("  IsSimilarImage          : %12.0f   allocations per pair %.6f\n", Median(imageRate),
              double(imageAllocs) / double(pairs));
  std::printf("(%llu matches)\n", (unsigned long long)hits);
  RunHandoutBench(items, runs);
  RunTabBench(runs);
  DBLiteDesc = nullptr;
  db.reset();
  std::filesystem::remove_all(home);
  return 0;
}
