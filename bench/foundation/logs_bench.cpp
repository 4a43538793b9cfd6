// Log entry cost: written plain or scrambled, filtered by the mask, and from several threads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_temp.h"
#include "foundation/CharCrypt.h"
#include "foundation/Logs.h"

namespace {

std::filesystem::path BenchFolder() { return MakeBenchFolder("zelkora-bench-logs"); }

struct LogFixture {
  // The folder member is filled in the initializer list, before this body passes its path to
  // TLogs.
  explicit LogFixture(bool scrambled) : folder(BenchFolder()) {
    logs = new TLogs(2, scrambled, U(folder.string()), platform::FILETIME{});
  }
  // The logger goes first, so it never outlives the folder it was given to write to.
  ~LogFixture() {
    delete logs;
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  TLogs* logs;
};

void BM_LogPlain(benchmark::State& state) {
  // One logger serves all the threads. Thread 0 creates it before its loop, and the library holds
  // every thread at the loop's start until all have arrived, so no thread reads f too early.
  static LogFixture* f = nullptr;
  if (state.thread_index() == 0) f = new LogFixture(false);
  const UnicodeString desc(100, u'd');
  for (auto _ : state) f->logs->Log(u"Bench", 10, u"Run", desc, LOG_INFO);
  state.SetItemsProcessed(state.iterations());
  // The loop's end is a meeting point as well, so no thread is still logging when thread 0 deletes
  // the fixture.
  if (state.thread_index() == 0) {
    delete f;
    f = nullptr;
  }
}
BENCHMARK(BM_LogPlain)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogScrambled(benchmark::State& state) {
  LogFixture f(true);
  const UnicodeString desc(100, u'd');
  for (auto _ : state) f.logs->Log(u"Bench", 10, u"Run", desc, LOG_INFO);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogScrambled);

void BM_LogFiltered(benchmark::State& state) {
  LogFixture f(false);
  const UnicodeString desc(100, u'd');
  // Only the level differs from the single-threaded plain case, so the gap between the two is the
  // cost of writing an entry.
  for (auto _ : state) f.logs->Log(u"Bench", 10, u"Run", desc, LOG_VERBOSE);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFiltered);

void BM_Encode(benchmark::State& state) {
  const UnicodeString text(static_cast<size_t>(state.range(0)), u'e');
  for (auto _ : state) benchmark::DoNotOptimize(Encode(text, true));
  // A char16_t takes two bytes, so 200 characters count as 400 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_Encode)->Arg(200)->Arg(65535);

}  // namespace

