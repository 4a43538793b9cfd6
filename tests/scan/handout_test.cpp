// Hand-out of work lists to pool workers: batches, runs of equal keys, merged lists.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scan/GroupPool.h"
#include "tests/scan/scan_fixture.h"

namespace {

using scantest::TWorld;
using Range = std::pair<int32_t, int32_t>;

// Adds `sizes` to a new device of the pool.
TGroopPoolDevice* AddDeviceWith(TWorld& w, int32_t capacity, const std::vector<uint64_t>& sizes, const char16_t* tag) {
  TGroopPoolDevice* d = w.Pool->AddDevice(tag, capacity, false);
  // w.Add fills whatever list w.Device points to, so the pointer is switched for the loop and put
  // back. Tests that use w.Device afterwards still see the list they had before.
  TGroopPoolDevice* saved = w.Device;
  w.Device = d;
  for (size_t k = 0; k < sizes.size(); ++k) w.Add(std::u16string(u"/") + tag, u"f" + IntToStr(int32_t(k)), sizes[k]);
  w.Device = saved;
  return d;
}

// One worker alone drains the pool; the batches in order.
std::vector<Range> Drain(nsScan::TGroupPool& pool) {
  std::vector<Range> out;
  sPoolBatch b;
  // The guard bounds the loop: a pool that keeps handing out batches ends in a failed comparison
  // instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    // The same b goes in each time. It tells the pool which list the worker comes from, so the
    // place held there is given back once that list is exhausted. A fresh batch per call would
    // leave places occupied.
    pool.AssignBatch(b);
    if (!b.Items) break;
    out.emplace_back(b.First, b.Last);
  }
  return out;
}

TEST(Batches, EvenSharesCutByKindLimits) {
  {
    TWorld w(1);
    w.Device->Capacity = 2;
    for (int k = 0; k < 10; ++k) w.Add(u"/a", u"i" + IntToStr(k), 1000);
    // With capacity 2 the share is half of what is left, and a batch takes one item less than its
    // share: 10 / 2 = 5 gives 4 items, 6 / 2 = 3 gives 2, 4 / 2 = 2 gives 1. From then on the
    // share is 1 and items go singly.
    EXPECT_EQ(Drain(*w.Pool), (std::vector<Range>{{0, 3}, {4, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}));
    EXPECT_EQ(w.Device->State.load(), 2);
    EXPECT_EQ(w.Device->Threads.load(), 0);
    EXPECT_EQ(w.Device->Done, 10);
  }
  {
    TWorld w(2);
    w.Device->Capacity = 1;
    for (int k = 0; k < 4; ++k) w.Add(u"/a", u"v" + IntToStr(k), 10);
    // Kind 2 is limited to one item per batch, so the share of 4 / 1 = 4 has no effect.
    EXPECT_EQ(Drain(*w.Pool), (std::vector<Range>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  }
  {
    // A large first picture goes alone; the next batch starts after it.
    TWorld w(1);
    w.Device->Capacity = 1;
    w.Add(u"/a", u"big", 150000000);
    for (int k = 0; k < 3; ++k) w.Add(u"/a", u"s" + IntToStr(k), 10);
    // The first item alone is past the 100,000,000 bytes of kind 1, yet it must go out or the list
    // would never advance. The 3 items left then give a batch of 3 - 1 = 2, and the last one goes
    // alone.
    EXPECT_EQ(Drain(*w.Pool), (std::vector<Range>{{0, 0}, {1, 2}, {3, 3}}));
  }
  {
    // Audio: 15 items at most, and the batch stops before the item that reaches 80 MB.
    TWorld w(3);
    w.Device->Capacity = 1;
    for (int k = 0; k < 40; ++k) w.Add(u"/a", u"a" + IntToStr(k), k < 20 ? 10 : 30000000);
    // The limit of 15 gives 14 items first. The second batch holds six items of 10 bytes and two
    // of 30,000,000; a third large one would make 90,000,060. Later batches stop at two for the
    // same reason, until at item 38 the share of 2 allows only one.
    EXPECT_EQ(Drain(*w.Pool), (std::vector<Range>{{0, 13}, {14, 21}, {22, 23}, {24, 25}, {26, 27}, {28, 29},
                                                  {30, 31}, {32, 33}, {34, 35}, {36, 37}, {38, 38}, {39, 39}}));
  }
}

TEST(Batches, EmptyListAndReturningThread) {
  TWorld w(1);
  TGroopPoolDevice* empty = w.Device;
  sPoolBatch b;
  // Taking from an empty list must mark it exhausted (state 2) and leave the batch without items,
  // which is the sign workers stop on.
  empty->TakeBatch(b);
  EXPECT_EQ(empty->State.load(), 2);
  EXPECT_EQ(b.Items, nullptr);
  EXPECT_EQ(b.First, -1);

  TGroopPoolDevice* a = AddDeviceWith(w, 2, {1, 1}, u"1-/a");
  TGroopPoolDevice* c = AddDeviceWith(w, 2, {1, 1, 1, 1, 1, 1}, u"2-/c");
  w.Pool->AssignBatch(b);  // device a: lowest share, first in order
  ASSERT_EQ(b.Device, a);
  EXPECT_EQ(Range(b.First, b.Last), Range(0, 0));
  w.Pool->AssignBatch(b);
  ASSERT_EQ(b.Device, a);
  EXPECT_EQ(Range(b.First, b.Last), Range(1, 1));
  // The state changes when the last item is handed out, while the worker still holds its place;
  // the place is freed only on its next call.
  EXPECT_EQ(a->State.load(), 2);
  // Back to the exhausted list: released from it, then served by the other.
  w.Pool->AssignBatch(b);
  EXPECT_EQ(a->Threads.load(), 0);
  EXPECT_EQ(a->Done, 2);
  ASSERT_EQ(b.Device, c);
  EXPECT_EQ(c->Threads.load(), 1);
  // A worker that ends while holding a batch gives its place back.
  c->ReleaseThread();
  EXPECT_EQ(c->Threads.load(), 0);
}

TEST(Batches, LowestShareWinsThenAnyOther) {
  TWorld w(1);
  TGroopPoolDevice* a = AddDeviceWith(w, 1, std::vector<uint64_t>(10, 1), u"1-/a");
  TGroopPoolDevice* c = AddDeviceWith(w, 4, std::vector<uint64_t>(10, 1), u"2-/c");
  // Each batch variable stands for a separate worker. Reusing one would make the pool treat the
  // call as a worker coming back, and the thread counts would not add up to full lists.
  sPoolBatch b1, b2, b3, b4, b5, b6;
  w.Pool->AssignBatch(b1);
  EXPECT_EQ(b1.Device, a);  // 0 % and first
  w.Pool->AssignBatch(b2);
  EXPECT_EQ(b2.Device, c);  // a is full (100 %)
  w.Pool->AssignBatch(b3);
  w.Pool->AssignBatch(b4);
  w.Pool->AssignBatch(b5);
  EXPECT_EQ(c->Threads.load(), 4);
  // Items remain in both lists here: the first batch took only 9 of the 10 in a. Null items
  // therefore mean that no place is free, not necessarily that the work is finished.
  w.Pool->AssignBatch(b6);  // every list full
  EXPECT_EQ(b6.Items, nullptr);
  EXPECT_EQ(a->Threads.load(), 1);
}

// The batches one worker gets from one list, by the rules of even shares and kind limits.
std::vector<Range> ModelBatches(const std::vector<uint64_t>& sizes, int32_t cap, int32_t kind) {
  // Both tables are indexed by kind. Row 0 sets no limits; the random test below draws kinds 1 to
  // 3.
  const int32_t limitItems[4] = {INT32_MAX, 20, 1, 15};
  const uint64_t budget[4] = {UINT64_MAX, 100000000, 500000000, 80000000};
  std::vector<Range> out;
  const int32_t count = int32_t(sizes.size());
  int32_t s = 0;
  while (s < count) {
    const int32_t left = count - s;
    // The share is raised to 1 before the item limit is applied, because left / cap is 0 once
    // fewer items than places remain. For example, 3 items at capacity 8 still go out one by one.
    // cap must be at least 1, as it is the divisor.
    const int32_t share = std::min(std::max(left / cap, 1), limitItems[kind]);
    // At most share - 1 items (one when the share is 1), never reaching the byte budget after
    // the first.
    const int32_t most = share == 1 ? 1 : share - 1;
    int32_t take = 1;
    uint64_t total = sizes[size_t(s)];
    while (take < most && s + take < count) {
      total += sizes[size_t(s + take)];
      // The item that reaches the budget is not counted in take, so it opens the next batch, where
      // total starts anew from its size.
      if (total >= budget[kind]) break;
      ++take;
    }
    out.emplace_back(s, s + take - 1);
    s += take;
  }
  return out;
}

TEST(Batches, OneWorkerMatchesTheModel) {
  // A fixed seed makes the rounds repeat exactly, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const int8_t kind = int8_t(1 + rng() % 3);
    const int32_t cap = int32_t(1 + rng() % 8);
    const int32_t count = int32_t(rng() % 60);
    std::vector<uint64_t> sizes;
    // About a quarter of the sizes range up to 300 MB and tend to hit the byte budgets; the others
    // stay within 5 MB, so that the share or the item limit often ends the batch first. A count of
    // 0 is drawn too and must give no batches.
    for (int32_t k = 0; k < count; ++k)
      sizes.push_back(rng() % 4 == 0 ? 1 + rng() % 300000000 : 1 + rng() % 5000000);
    TWorld w(kind);
    w.Device->Capacity = cap;
    for (int32_t k = 0; k < count; ++k) w.Add(u"/m", u"f" + IntToStr(k), sizes[size_t(k)]);
    EXPECT_EQ(Drain(*w.Pool), ModelBatches(sizes, cap, kind)) << "round " << round;
  }
}

TEST(Batches, ConcurrentWorkersTakeEveryItemOnce) {
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    const int8_t kind = int8_t(1 + rng() % 3);
    TWorld w(kind);
    const int32_t devices = int32_t(1 + rng() % 4);
    int32_t total = 0;
    for (int32_t d = 0; d < devices; ++d) {
      // Capacity 0 counts as 1.
      const int32_t cap = int32_t(rng() % 9);
      std::vector<uint64_t> sizes(size_t(rng() % 200), 0);
      for (auto& s : sizes) s = 1 + rng() % 40000000;
      total += int32_t(sizes.size());
      AddDeviceWith(w, cap, sizes, (u"d" + IntToStr(d)).c_str());
    }
    EXPECT_EQ(w.Pool->GetFileCount(), total);
    std::mutex m;
    std::vector<std::vector<int>> seen;
    // One counter per item, laid out in the order of the pool's devices. The outer vectors are
    // complete before a thread starts; afterwards only the counters change, under the mutex.
    for (auto& d : w.Pool->Devices) seen.emplace_back(d->Items.size(), 0);
    std::atomic<bool> overCapacity{false};
    const int threads = int(1 + rng() % 16);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        sPoolBatch b;
        for (;;) {
          w.Pool->AssignBatch(b);
          // A worker may leave while items remain, when every list is full. Nothing is lost: the
          // workers that hold the places keep coming back until the lists are exhausted.
          if (!b.Items) return;
          // The flag is atomic because several workers may set it at once. For a drawn capacity of
          // 0 the check can pass only if the device itself holds at least 1, since one worker
          // would already exceed 0.
          if (b.Device->Threads.load() > b.Device->Capacity) overCapacity = true;
          size_t di = 0;
          while (w.Pool->Devices[di].get() != b.Device) ++di;
          std::lock_guard<std::mutex> g(m);
          for (int32_t k = b.First; k <= b.Last; ++k) ++seen[di][size_t(k)];
        }
      });
    for (auto& t : pool) t.join();
    EXPECT_FALSE(overCapacity);
    int32_t done = 0, all = 0;
    w.Pool->AddProgress(done, all);
    EXPECT_EQ(done, total);
    EXPECT_EQ(all, total);
    for (size_t d = 0; d < seen.size(); ++d) {
      EXPECT_EQ(w.Pool->Devices[d]->Threads.load(), 0);
      // A 0 would be an item nobody received, a 2 an item handed to two workers.
      for (size_t k = 0; k < seen[d].size(); ++k) ASSERT_EQ(seen[d][k], 1) << "round " << round << " item " << k;
    }
  }
}

// ---- runs of equal keys

struct RunsResult {
  // First and last index of each run, both inclusive, over all sets in the order they were handed
  // out.
  std::vector<Range> Runs;
  std::vector<int32_t> SetItemCounts;      // items in the runs of each set
  std::vector<int32_t> SetLastRunLengths;  // length of each set's last run
  int32_t Done = 0;
  bool DoneAboveTotal = false;
};

// Takes sets until the pool has none left, flattening their runs into one list and keeping the
// item count of each set so that the sets can be told apart again. Progress is read after each
// set, because items without an equal neighbour count as done though they are in no run, and must
// not be counted twice.
RunsResult DrainRuns(TWorld& w) {
  RunsResult r;
  sSizeRuns runs;
  const int32_t total = w.Pool->GetFileCount();
  while (w.Pool->AssignSizeRun(runs)) {
    int32_t n = 0;
    for (auto [s, e] : runs.Runs) {
      r.Runs.emplace_back(s, e);
      n += e - s + 1;
    }
    r.SetItemCounts.push_back(n);
    // A set can come back without runs, and back() on an empty vector is undefined, so its length
    // is recorded as 0.
    r.SetLastRunLengths.push_back(runs.Runs.empty() ? 0 : runs.Runs.back().second - runs.Runs.back().first + 1);
    int32_t done = 0, all = 0;
    w.Pool->AddProgress(done, all);
    if (done > total) r.DoneAboveTotal = true;
  }
  int32_t all = 0;
  w.Pool->AddProgress(r.Done, all);
  return r;
}

// Finds runs among neighbours only, so equal keys must already stand together. Keys 9, 9, 7, 5, 5
// give {0, 1} and {3, 4}; the single 7 belongs to no run.
std::vector<Range> OracleRuns(const std::vector<uint64_t>& keys) {
  std::vector<Range> out;
  for (size_t s = 0; s < keys.size();) {
    size_t e = s;
    while (e + 1 < keys.size() && keys[e + 1] == keys[s]) ++e;
    if (e > s) out.emplace_back(int32_t(s), int32_t(e));
    s = e + 1;
  }
  return out;
}

// The number of items at which a set is closed. Upper bounds are inclusive: 1024 bytes still gives
// 150, 1025 gives 100. Without the size option the limit is 150 for any key.
int32_t OracleLimit(bool bySize, uint64_t size) {
  if (!bySize) return 150;
  return size <= 1024 ? 150 : size <= 1048576 ? 100 : size <= 10485760 ? 50 : size <= 104857600 ? 10 : 2;
}

TEST(SizeRuns, MatchTheOracle) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const bool bySize = round % 2 == 1;
    // The first six rounds use counts 0, 0, 1, 1, 2, 2, so each of these edge cases runs both with
    // and without the size option.
    const int32_t count = round < 6 ? round / 2 : int32_t(rng() % 700);
    std::vector<uint64_t> keys;
    const uint64_t scale = rng() % 3 == 0 ? 30000000 : 2000;
    // There are at most 1 + count / 3 different keys, which makes equal ones frequent. Steps of
    // 2000 stay in the classes up to 1 MB, steps of 30,000,000 reach those with limits 10 and 2.
    for (int32_t k = 0; k < count; ++k) keys.push_back(1 + rng() % (1 + count / 3) * scale);
    // Sorting through reverse iterators puts the largest first. The test does this itself because
    // it never calls MergeDevices, and runs are looked for in list order.
    std::sort(keys.rbegin(), keys.rend());
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    w.Search->Criteria.bCompareContentWithSameCRC2 = bySize;
    w.Device->Capacity = 1;
    for (int32_t k = 0; k < count; ++k) w.Add(u"/m", u"f" + IntToStr(k), keys[size_t(k)]);
    const RunsResult r = DrainRuns(w);
    const auto oracle = OracleRuns(keys);
    EXPECT_EQ(r.Runs, oracle) << "round " << round;
    EXPECT_EQ(r.Done, count) << "round " << round;
    EXPECT_FALSE(r.DoneAboveTotal);
    EXPECT_EQ(w.Device->State.load(), 2);
    // Every set but the last stops at the first run that reaches its limit.
    size_t runIndex = 0;
    for (size_t set = 0; set < r.SetItemCounts.size(); ++set) {
      // Recovers how many runs belong to this set by adding run lengths until the set's item count
      // is reached. A set of 10 items made of pairs gives 5; an empty set gives 0, which the
      // condition below excludes before it indexes the last run.
      const size_t runsInSet = [&] {
        size_t n = 0;
        int32_t items = 0;
        while (items < r.SetItemCounts[set]) {
          items += r.Runs[runIndex + n].second - r.Runs[runIndex + n].first + 1;
          ++n;
        }
        return n;
      }();
      if (set + 1 < r.SetItemCounts.size() && runsInSet > 0) {
        // The limit comes from the size in the set's last run. The two checks together pin the
        // stopping point: with that run the limit is reached, without it the set was still below.
        const int32_t limit = OracleLimit(bySize, keys[size_t(r.Runs[runIndex + runsInSet - 1].first)]);
        EXPECT_GE(r.SetItemCounts[set], limit) << "round " << round << " set " << set;
        EXPECT_LT(r.SetItemCounts[set] - r.SetLastRunLengths[set], limit) << "round " << round;
      }
      runIndex += runsInSet;
    }
  }
}

TEST(SizeRuns, LimitsAfterEachRun) {
  {
    // 3,000 small files of one size go out whole.
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    w.Search->Criteria.bCompareContentWithSameCRC2 = 1;
    for (int k = 0; k < 3000; ++k) w.Add(u"/m", u"f" + IntToStr(k), 500);
    const RunsResult r = DrainRuns(w);
    // The limit of 150 is tested only after a whole run, so a run is never split between sets,
    // however long.
    EXPECT_EQ(r.Runs, (std::vector<Range>{{0, 2999}}));
    EXPECT_EQ(r.SetItemCounts, (std::vector<int32_t>{3000}));
  }
  {
    // Pairs of 20 MB files: a set ends after five pairs.
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    w.Search->Criteria.bCompareContentWithSameCRC2 = 1;
    for (int k = 0; k < 24; ++k) w.Add(u"/m", u"f" + IntToStr(k), 20000000 - uint64_t(k / 2) * 1000);
    const RunsResult r = DrainRuns(w);
    // Sizes fall from 20,000,000 to 19,989,000, all in the class with limit 10. The 12 pairs
    // therefore split into 5, 5 and 2.
    EXPECT_EQ(r.SetItemCounts, (std::vector<int32_t>{10, 10, 4}));
    EXPECT_EQ(r.Done, 24);
  }
  // With no pair to compare nothing is handed out, yet the single file must still count as done,
  // or progress would never reach the total.
  for (int n : {0, 1}) {
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    for (int k = 0; k < n; ++k) w.Add(u"/m", u"only", 5);
    const RunsResult r = DrainRuns(w);
    EXPECT_TRUE(r.Runs.empty());
    EXPECT_EQ(r.Done, n);
    EXPECT_EQ(w.Device->State.load(), 2);
  }
}

TEST(SizeRuns, MergeDevicesChoiceAndOrder) {
  {
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    TGroopPoolDevice* a = AddDeviceWith(w, 2, {5, 9}, u"1-/a");
    TGroopPoolDevice* b = AddDeviceWith(w, 2, {7}, u"2-/b");
    AddDeviceWith(w, 4, {9, 1}, u"3-/c");
    w.Pool->MergeDevices();
    // Equal smallest capacities: the later list wins; the first device had no items.
    EXPECT_TRUE(a->Items.empty());
    ASSERT_EQ(b->Items.size(), 5u);
    std::vector<uint64_t> sizes;
    for (auto* i : b->Items) sizes.push_back(i->Size);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{9, 9, 7, 5, 1}));
    // Equal keys by path: "/1-/a/f1" before "/3-/c/f0".
    EXPECT_EQ(*b->Items[0]->Folder < *b->Items[1]->Folder, true);
    EXPECT_EQ(w.Pool->GetFileCount(), 5);
  }
  {
    TWorld w(0);
    AddDeviceWith(w, 3, {}, u"1-/a");
    w.Pool->MergeDevices();
    for (auto& d : w.Pool->Devices) EXPECT_TRUE(d->Items.empty());
    EXPECT_EQ(w.Pool->GetFileCount(), 0);
  }
  {
    // Many equal sizes: largest first, and within a size the paths in order, as whole paths
    // compare (a folder that is a prefix of another, names before and after the delimiter).
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    TGroopPoolDevice* d = w.Pool->AddDevice(u"1-/a", 2, false);
    w.Device = d;
    // In "/a-b/b" and "/a/b" the characters '-' and '/' decide, and '-' is smaller, so "/a-b/b"
    // comes first. Comparing folders before names would put "/a" ahead and give the wrong order.
    const char16_t* folders[] = {u"/a", u"/a/b", u"/a-b", u"/ab", u"/a.b", u"/A", u"/a/b/c"};
    const char16_t* names[] = {u"b", u"c", u"b-c", u"B", u"a", u"\u00e9"};
    std::vector<std::pair<int64_t, UnicodeString>> expected;
    int k = 0;
    for (const char16_t* f : folders)
      for (const char16_t* n : names) {
        const uint64_t size = uint64_t(1 + (k++ * 7) % 4);
        w.Add(f, n, size);
        // The negated size lets the plain ascending sort of pairs give largest first and, within a
        // size, ascending paths.
        expected.emplace_back(-int64_t(size), UnicodeString(f) + u"/" + n);
      }
    std::sort(expected.begin(), expected.end());
    w.Pool->MergeDevices();
    ASSERT_EQ(d->Items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(int64_t(d->Items[i]->Size), -expected[i].first) << i;
      EXPECT_EQ(d->Items[i]->GetPathFilename(), expected[i].second) << i;
    }
  }
  {
    // A long list with long runs of one size, some across the places where the list is cut to
    // be ordered in parts; units above 0xFF in the names (U+0100 after U+00FF as whole units).
    TWorld w(0);
    w.Pool->EqualityKey = 1;
    TGroopPoolDevice* d = w.Pool->AddDevice(u"1-/a", 2, false);
    w.Device = d;
    const char16_t* names[] = {u"\u0100", u"\u00ff", u"z", u"a\u0101", u"a\u01ff"};
    std::vector<std::pair<int64_t, UnicodeString>> expected;
    for (int k = 0; k < 20000; ++k) {
      // The first 6000 files share size 3 and end up as one long run at the tail; the others
      // spread over sizes 4 to 7.
      const uint64_t size = k < 6000 ? 3 : uint64_t(4 + (k % 997) / 300);
      const UnicodeString folder = u"/f" + UnicodeString(1, char16_t(u'a' + (k * 7) % 26)) + u"/" +
                                   UnicodeString(1, char16_t(0x00f0 + k % 32));
      // The parts cycle through 5 * 10 * 10 * 40 = 20,000 combinations, one for each k. No two
      // paths are equal, so exactly one order is right.
      const UnicodeString name = UnicodeString(names[k % 5]) + UnicodeString(1, char16_t(u'0' + k / 5 % 10)) +
                                 UnicodeString(1, char16_t(u'0' + k / 50 % 10)) +
                                 UnicodeString(1, char16_t(u'0' + k / 500 % 40));
      w.Add(folder, name, size);
      expected.emplace_back(-int64_t(size), folder + u"/" + name);
    }
    std::sort(expected.begin(), expected.end());
    w.Pool->MergeDevices();
    ASSERT_EQ(d->Items.size(), expected.size());
    // Mismatches are counted and checked once, so a wrong order gives one failure instead of
    // thousands.
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      if (int64_t(d->Items[i]->Size) != -expected[i].first || d->Items[i]->GetPathFilename() != expected[i].second)
        ++wrong;
    EXPECT_EQ(wrong, 0u);
  }
  {
    // Without a key the order of collection stays.
    TWorld w(0);
    w.Pool->EqualityKey = 0;
    TGroopPoolDevice* d1 = AddDeviceWith(w, 1, {1, 3}, u"1-/a");
    AddDeviceWith(w, 5, {2}, u"2-/b");
    w.Pool->MergeDevices();
    std::vector<uint64_t> sizes;
    for (auto* i : d1->Items) sizes.push_back(i->Size);
    // The list with capacity 1 receives the other's items at its end, unsorted: 1, 3, then 2.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 3, 2}));
  }
}

TEST(PoolStatus, Texts) {
  const char16_t* expected[] = {u"WaitingRun", u"Run",      u"Pausing", u"Pause",
                                u"Aborting",   u"Aboarted", u"Ending",  u"Ended"};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(ScanStatusText(s), expected[s]);
  // Codes just past either end of the table must give the fallback text.
  EXPECT_EQ(ScanStatusText(8), u"Unexpected case");
  EXPECT_EQ(ScanStatusText(-1), u"Unexpected case");
}

}  // namespace
