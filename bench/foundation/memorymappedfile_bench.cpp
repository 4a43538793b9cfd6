// Sequential reading through TMemoryMappedFile windows (as the content hashers do), on one
// and on several threads, and MD5 throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_temp.h"
#include "foundation/Md5.h"
#include "foundation/MemoryMappedFile.h"

namespace {

// 64 MiB, a whole number of the 1 MiB blocks BenchFile writes, so its loop ends at exactly this
// size after 64 blocks.
constexpr uint64_t kFileSize = 64ull << 20;

// The path is a local static, so the file is made once, by the first caller; C++ makes other
// threads wait for that initialization. The stream closes as the lambda returns, so the data is
// flushed before anyone gets the path.
const std::string& BenchFile() {
  static const std::string path = [] {
    std::mt19937_64 rng(std::random_device{}());
    const auto p = MakeBenchFolder("zelkora-bench-mmf") / "data.bin";
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t done = 0; done < kFileSize; done += block.size()) {
      for (char& c : block) c = char(rng());
      out.write(block.data(), std::streamsize(block.size()));
    }
    return p.string();
  }();
  return path;
}

// Removes the whole folder that holds the file. The error_code overload reports a failure without
// throwing.
void RemoveBenchFile() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(BenchFile()).parent_path(), ec);
}

uint64_t ReadAll(int32_t granules) {
  TMemoryMappedFile f;
  f.Open(platform::FromUtf8(BenchFile()), platform::FileAccess::Read, platform::FileShare::Read,
         platform::FileDisposition::OpenExisting, platform::PageProtection::ReadOnly,
         platform::ViewAccess::Read, 0, granules);
  uint64_t pos = 0, sum = 0;
  // Advances by the length Map returned, not by an assumed window size, so a shorter last window
  // needs no special case. An empty range ends the loop.
  for (;;) {
    const TMappedRange r = f.Map(pos, 0);
    if (r.Length == 0) break;
    // One byte in 4096 is enough to touch each 4 KiB page. Returning the sum keeps the reads from
    // being optimized away.
    for (uint64_t i = 0; i < r.Length; i += 4096) sum += r.Data[i];
    pos += r.Length;
  }
  return sum;
}

void BM_SequentialWindows(benchmark::State& state) {
  // Makes the file ahead of the loop, so that writing it isn't timed.
  BenchFile();
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(int32_t(state.range(0))));
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_SequentialWindows)->Arg(16)->Arg(0)->UseRealTime();
BENCHMARK(BM_SequentialWindows)->Arg(16)->Threads(8)->UseRealTime();

void BM_Md5(benchmark::State& state) {
  std::string data(size_t(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(MD5Buffer(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);

void BM_Base64(benchmark::State& state) {
  std::string data(size_t(state.range(0)), '\x5A');
  // Times the round trip, while the rate below counts the raw input once.
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(Base64Encode(data)));
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64)->Arg(1 << 16);

}  // namespace

// Written out instead of using the library's ready-made main, so that the file can be removed
// after the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveBenchFile();
  return 0;
}
