// Batches handed out per second on one video work list (one item a batch), by 1 and by 16
// workers, interleaved runs, the median of each; in-process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

namespace {

// A pool whose scan controls do nothing, so that threads started by the benchmark can call
// AssignBatch() directly. RunHandoutBench() fills one device with items once, and DrainRate()
// rewinds that device, lets the workers empty it and divides the batches by the time. The same
// list serves every run, first with 1 worker and then with 16.
class THandoutPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

// Hand-outs per second of `threads` workers draining the list from its start.
double DrainRate(THandoutPool& pool, TGroopPoolDevice* d, int threads) {
  // Rewinds the device, since the run before left the list drained. -1 stands before the first
  // item, index 0.
  d->Position = -1;
  d->State = 0;
  d->Done = 0;
  d->Threads = 0;
  d->Capacity = threads;
  std::vector<std::thread> workers;
  // Each worker writes its own slot, so the counts need no lock; they are added up after the
  // joins.
  std::vector<uint64_t> counts(size_t(threads), 0);
  // The clock starts before the threads do, so creating them is part of the measured time.
  const auto t = std::chrono::steady_clock::now();
  for (int w = 0; w < threads; ++w)
    workers.emplace_back([&pool, &counts, w] {
      sPoolBatch b;
      for (;;) {
        pool.AssignBatch(b);
        // A batch without items means that the list is used up, which ends this worker.
        if (!b.Items) return;
        ++counts[size_t(w)];
      }
    });
  for (auto& w : workers) w.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  uint64_t n = 0;
  for (uint64_t c : counts) n += c;
  return double(n) / s;
}

}  // namespace

void RunHandoutBench(int items, int runs) {
  TScan search(sScanParams{}, sCriteria{});
  THandoutPool pool(&search, 2);
  TGroopPoolDevice* d = pool.AddDevice(u"0-/", 1, false);
  sFindData fd;
  fd.Attributes = 0x20;
  fd.SizeLow = 1000;
  sFoundFile f;
  f.Folder = u"/home/user/Videos";
  for (int i = 0; i < items; ++i) {
    fd.FileName = u"clip " + IntToStr(i) + u".mp4";
    f.FindData = &fd;
    d->Items.push_back(new TScanItem(d, f));
  }
  std::vector<double> one, sixteen;
  for (int r = 0; r < runs; ++r) {
    one.push_back(DrainRate(pool, d, 1));
    sixteen.push_back(DrainRate(pool, d, 16));
  }
  std::sort(one.begin(), one.end());
  std::sort(sixteen.begin(), sixteen.end());
  std::printf("batches handed out per second on one list (%d items, median of %d)\n", items, runs);
  // For an even number of runs this is the upper of the two middle rates.
  std::printf("  1 worker                : %12.0f\n", one[one.size() / 2]);
  std::printf("  16 workers              : %12.0f\n", sixteen[sixteen.size() / 2]);
}
