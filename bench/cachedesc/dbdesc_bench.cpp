// Start of the cache database on filled tables: level-1 checks, backup, level-2 index builds,
// statistics; and the row-chain check of one table alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "bench/bench_temp.h"
#include "cachedb/DBLiteCheck.h"
#include "cachedb/DBLiteDesc.h"

namespace {

namespace fs = std::filesystem;

// Times the opening of cache tables that already hold data. FilledFolder builds a database once
// for a given file count and keeps it in a static Filled, whose destructor removes the folder at
// exit. BM_StartFilledCache starts the whole database on it, and BM_CheckImageTable opens one
// table at level 1.
struct Filled {
  fs::path root;
  int64_t files = 0;
  ~Filled() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// State 1 means the start is still going on; any other value is final, and 0 is success.
int32_t WaitReady(TDBLiteDesc& db) {
  for (;;) {
    const int32_t s = db.GetReadyState();
    if (s != 1) return s;
    platform::Sleep(1);
  }
}

// A working folder with `files` TF rows and ten TISH rows for each.
Filled& FilledFolder(int64_t files) {
  static Filled f;
  // Benchmarks with the same count share one folder; another count replaces it.
  if (f.files == files) return f;
  std::error_code ec;
  if (!f.root.empty()) fs::remove_all(f.root, ec);
  f.root = MakeBenchFolder("zelkora-dbdesc-bench");
  fs::create_directories(f.root / "DB");
  fs::create_directories(f.root / "DB_BCK");
  f.files = files;
  TDBLiteDesc db(platform::FromUtf8((f.root / "DB").string()));
  db.Start(false);
  WaitReady(db);
  for (int64_t i = 0; i < files; ++i) {
    sTFRow r{};
    PathHash(u"/bench/file" + IntToStr(i), r.PathHash);
    r.FileSize = uint64_t(i);
    r.ChecksumFull = uint64_t(i % 1000);
    uint32_t seq;
    {
      // The number is read back from the inserted row under the same lock, because the ten TISH
      // rows refer to it.
      TDBLiteExclusive x(*db.TF);
      seq = uint32_t(db.TF->ReadInt(db.TF->InsertRow(&r, 0, false), fTF_RowSeq));
    }
    TDBLiteExclusive x(*db.TISH);
    for (uint32_t w = 0; w < 10; ++w) {
      sTISHRow s{seq, w, uint64_t(i) * 31 + w};
      db.TISH->InsertRow(&s, 0, false);
    }
  }
  return f;
}

void BM_StartFilledCache(benchmark::State& state) {
  Filled& f = FilledFolder(state.range(0));
  const UnicodeString folder = platform::FromUtf8((f.root / "DB").string());
  for (auto _ : state) {
    TDBLiteDesc db(folder);
    db.Start(false);
    if (WaitReady(db) != 0) state.SkipWithError("start failed");
  }
  state.counters["files"] = double(f.files);
}
// Real time, since the waiting thread mostly sleeps and its CPU time would miss the work.
BENCHMARK(BM_StartFilledCache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckImageTable(benchmark::State& state) {
  Filled& f = FilledFolder(state.range(0));
  const sCacheTableDecl& d = CacheTableDecl(ctTISH);
  TDBLiteTable t(platform::FromUtf8((f.root / "DB").string()), d.Name, CacheTableFields(ctTISH), d.FieldCount,
                 d.Schema, false);
  for (auto _ : state) {
    if (OpenTable(t, 1) != ObjectOk) state.SkipWithError("open failed");
    CloseTable(t);
  }
  // Rows checked per second: 100000 files give 1000000 rows per iteration, so 20 iterations in 0.5
  // s report 40 million.
  state.counters["rows"] = benchmark::Counter(double(f.files * 10), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CheckImageTable)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
