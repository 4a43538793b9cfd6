// Wildcard filtering, string pooling and fuzzy comparison as the file walk and item comparison use them.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/StringPool.h"
#include "foundation/Wildcard.h"

namespace {

// Names are deterministic and cycle through five extensions of mixed case: i = 3 gives "IMG_3
// holiday.txt".
std::vector<UnicodeString> Names(int n) {
  std::vector<UnicodeString> v;
  static const char16_t* ext[] = {u".jpg", u".PNG", u".mp4", u".txt", u".Jpeg"};
  for (int i = 0; i < n; ++i) v.push_back(u"IMG_" + IntToStr(i) + u" holiday" + ext[i % 5]);
  return v;
}

void BM_WildcardFilter(benchmark::State& state) {
  const auto names = Names(1000);
  // Built once per thread ahead of the loop, so splitting the pattern list isn't timed.
  const TDosWidecards w(u"*.jpg|*.jpeg|*.png|img_1??? *", u"|");
  int hits = 0;
  for (auto _ : state)
    for (const auto& n : names) hits += w.Match(n);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}
BENCHMARK(BM_WildcardFilter)->Threads(1)->Threads(8)->UseRealTime();

void BM_StringPoolAdd(benchmark::State& state) {
  std::vector<UnicodeString> folders;
  // 5000 entries but only 500 distinct folders, each ten times, as files sharing a folder would
  // give.
  for (int i = 0; i < 5000; ++i) folders.push_back(u"/home/user/Pictures/2023/" + IntToStr(i % 500));
  // Static, so all threads add to one pool, and it stays filled from one run to the next. After
  // the first full pass each string added is one the pool has already been given.
  static StringPool pool(true);
  for (auto _ : state)
    for (const auto& f : folders) benchmark::DoNotOptimize(pool.Add(f));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(folders.size()));
}
BENCHMARK(BM_StringPoolAdd)->Threads(1)->Threads(8)->UseRealTime();

void BM_FuzzyEqual(benchmark::State& state) {
  const auto names = Names(200);
  int eq = 0;
  for (auto _ : state)
    for (size_t i = 1; i < names.size(); ++i) eq += FuzzyEqualW(names[i - 1], names[i], int32_t(state.range(0)));
  benchmark::DoNotOptimize(eq);
  // Each name is compared with its predecessor, so 200 names make 199 comparisons per pass.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size() - 1));
}
BENCHMARK(BM_FuzzyEqual)->Arg(0)->Arg(3);

}  // namespace
