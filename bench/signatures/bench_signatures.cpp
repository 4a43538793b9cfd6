// Image signature from decoded pixels, grid to words, signature comparison, frame signature.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "signatures/FrameHasher.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "signatures/ImageMatch.h"

namespace {

// Each row is padded to a multiple of 4 bytes, as BMP rows are: 5 pixels of 3 bytes take 15 bytes,
// so the stride is 16. The fixed seed gives the same noise on every run.
std::vector<uint8_t> Picture(int w, int h, int bpp) {
  const int stride = (w * bpp + 3) / 4 * 4;
  std::vector<uint8_t> d(static_cast<size_t>(stride) * h);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * bpp; ++x)
      d[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x / bpp) * 255 / w / 2 + y * 127 / h + (rng() & 15));
  return d;
}

void ImageSignature(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto pixels = Picture(w, h, 3);
  TImageHash hash(24);
  TImageGridSampler sampler(&hash, 0, 0);
  uint64_t words[10];
  for (auto _ : state) {
    // Set again on each pass, so the timing covers the whole path from pixels to words, not just
    // the grid.
    sampler.SetBitmap(TBitmapView::FromBuffer(pixels.data(), static_cast<uint32_t>(pixels.size()), h, false), 24, w, h,
                      0, 0, nullptr);
    sampler.FillGrid(0);
    hash.BuildSubHashes(words);
    // Must follow BuildSubHashes, so that the histogram's hash is what word 0 ends up holding.
    words[0] = sampler.HistogramHash();
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(ImageSignature)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMicrosecond);

void GridToWords(benchmark::State& state) {
  TImageHash hash(24);
  std::mt19937 rng(1);
  // Filled once, outside the timed loop: sampling a picture is not part of this measurement.
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) hash.Grid()[r][c] = static_cast<int32_t>(rng() % 1000000);
  uint64_t words[10];
  for (auto _ : state) {
    hash.BuildSubHashes(words);
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(GridToWords)->Unit(benchmark::kMicrosecond);

void Comparison(benchmark::State& state) {
  std::mt19937_64 rng(2);
  constexpr int kPairs = 1024;
  std::vector<uint64_t> sig(kPairs * 10);
  for (auto& w : sig) w = rng();
  const int32_t* lv = ImageSimilarityLevels[3];
  size_t i = 0;
  for (auto _ : state) {
    // Neighbours in a ring of 1024 ten-word signatures: pass 1023 compares the last with the
    // first, so neither index leaves the vector.
    const uint64_t* a = &sig[(i % kPairs) * 10];
    const uint64_t* b = &sig[((i + 1) % kPairs) * 10];
    benchmark::DoNotOptimize(MatchImageSubHashes(a, b, lv[0], lv[1], lv[2], lv[3]));
    ++i;
  }
}
BENCHMARK(Comparison)->Unit(benchmark::kNanosecond);

void FrameSignature(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const auto pixels = Picture(w, h, 3);
  std::vector<uint8_t> bmp(54 + pixels.size(), 0);
  // Copied bytewise because the header's fields at 2, 10 and 14 are not 4-byte aligned.
  auto w32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  w32(2, static_cast<uint32_t>(bmp.size()));
  // Pixels start after the 14-byte file header and the 40-byte info header.
  w32(10, 54);
  w32(14, 40);
  w32(18, w);
  w32(22, h);
  // Planes and bit depth are 16-bit fields; their high bytes stay zero from the vector's fill.
  bmp[26] = 1;
  bmp[28] = 24;
  w32(34, static_cast<uint32_t>(pixels.size()));
  std::memcpy(&bmp[54], pixels.data(), pixels.size());
  TFrameHasher fh;
  for (auto _ : state) {
    TFrameHashResult r;
    fh.ComputeSubHash(bmp.data(), 0, r, true, true);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(FrameSignature)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
