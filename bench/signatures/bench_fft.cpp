// Complex FFT of the wavelet library at a power of two, a 2-3-5-7 length and a prime length
// (the chirp-z path): all three should cost O(n log n).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "signatures/FftConv.h"

namespace {

void WaveletFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  std::normal_distribution<double> d;
  std::vector<sComplex> in(n), out(n);
  for (auto& v : in) v = {d(rng), d(rng)};
  sFft* f = CreateFft(n, 1);
  for (auto _ : state) {
    RunFft(f, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  FreeFft(f);
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
// 2^16, 3 * 5 * 7 * 2^8 and the prime 65537.
BENCHMARK(WaveletFft)->Arg(65536)->Arg(3 * 5 * 7 * 256)->Arg(65537)->Unit(benchmark::kMicrosecond);

}  // namespace
