// The registry store under the crash-file guard's load: add+remove pairs of "ProcessingFiles"
// entries per second with 1 and 8 threads, the store at synchronous=NORMAL (as the program runs
// it) against the same store at synchronous=FULL, interleaved, median of the rounds; then
// ReloadLists over 10,000 entries. In-process figures, on the disk of the folder given (default
// the system temp folder).
//
//   bench_registry [folder] [rounds] [seconds per measure]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/registry.h"
#include "startup/CrashFiles.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the crash-file lists on throwaway stores, one new home folder under g_base for each
// measure. PairsPerSecond() lets worker threads add and remove entries for a fixed time, and
// ReloadMs() fills the lists once and times a single reload. Both set the sync mode first, then
// call FreshHome(), and only then create the guard, so that the guard works on the new store in
// the wanted mode. main() collects the rates by thread count, prints medians and deletes g_base.
fs::path g_base;
// Goes up with every measure (run0, run1 and so on), so no measure meets the entries of an earlier
// one.
int g_run = 0;

// A fresh, empty store for one measure.
void FreshHome() {
  const fs::path home = g_base / ("run" + std::to_string(g_run++));
  fs::remove_all(home);
  fs::create_directories(home);
  // The variable must name the new home before the store is reset, or the store could be opened
  // again on the previous folder.
  setenv("ZELKORA_HOME", home.c_str(), 1);
  platform::ResetRegistryStoreForTest();
}

// The workers spin on `go` until all are created, so the cost of starting threads stays out of the
// measured time.
double PairsPerSecond(bool fullSync, int threads, double seconds) {
  platform::SetRegistryFullSyncForTest(fullSync);
  FreshHome();
  TCrashFilesDefense guard;
  guard.SetCrashMode(true);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> pairs{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Counted locally and added to `pairs` once at the end, so the workers do not contend for a
      // shared counter while they are measured.
      uint64_t n = 0;
      while (!stop) {
        // The thread number keeps the workers on separate entries, and n % 64 makes each one cycle
        // through 64 names: pair 64 uses file0 again.
        const UnicodeString path = u"/data/thread" + IntToStr(t) + u"/file" + IntToStr(int64_t(n % 64)) + u".mkv";
        guard.AddProcessingFile(path, false);
        guard.RemoveProcessingFile(path, false);
        ++n;
      }
      pairs += n;
    });
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  // Read after the joins: a worker finishes the pair it is in after `stop` is set, and that pair
  // is counted, so its time must be too.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return double(pairs.load()) / elapsed;
}

// Every third entry goes to the crash list and the others to the processing list: 10,000 entries
// give 3,334 and 6,666.
double ReloadMs(int entries) {
  platform::SetRegistryFullSyncForTest(false);
  FreshHome();
  TCrashFilesDefense guard;
  for (int i = 0; i < entries; ++i) {
    const UnicodeString path = u"/photos/2024/album" + IntToStr(i / 100) + u"/IMG_" + IntToStr(i) + u".JPG";
    if (i % 3 == 0) guard.AddCrashFile(path);
    else guard.AddProcessingFile(path, true);
  }
  const auto start = Clock::now();
  guard.ReloadLists();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Entry 9999 is the last one of 10,000 and, being divisible by 3, a crash entry. This check fits
  // that count, so a smaller `entries` would print the message.
  if (!guard.IsListed(u"/photos/2024/album99/IMG_9999.JPG")) std::fprintf(stderr, "reload lost an entry\n");
  return ms;
}

// An even count averages the two middle values: 10, 12, 20, 30 gives 16.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps simultaneous runs apart, and the sub-folder means that the clean-up at
  // the end leaves the folder given by the caller in place.
  g_base = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) /
           ("zelkora-bench-registry-" + std::to_string(::getpid()));
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::vector<double> normal[2], full[2], reload;
  const int threadCounts[2] = {1, 8};
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      // Alternate which side goes first.
      if (r % 2 == 0) {
        normal[k].push_back(PairsPerSecond(false, threadCounts[k], seconds));
        full[k].push_back(PairsPerSecond(true, threadCounts[k], seconds));
      } else {
        full[k].push_back(PairsPerSecond(true, threadCounts[k], seconds));
        normal[k].push_back(PairsPerSecond(false, threadCounts[k], seconds));
      }
    }
  for (int r = 0; r < rounds; ++r) reload.push_back(ReloadMs(10000));
  std::printf("registry: ProcessingFiles add+remove pairs per second, in-process, median of %d rounds\n", rounds);
  std::printf("%-8s %14s %14s %8s\n", "threads", "NORMAL", "FULL", "ratio");
  for (int k = 0; k < 2; ++k) {
    // A ratio above 1 means that NORMAL did more pairs per second than FULL.
    const double n = Median(normal[k]), f = Median(full[k]);
    std::printf("%-8d %14.0f %14.0f %7.1fx\n", threadCounts[k], n, f, n / f);
  }
  std::printf("ReloadLists over 10000 entries: %.1f ms (median of %d)\n", Median(reload), rounds);
  fs::remove_all(g_base);
  return 0;
}
