// Whole searches through the headless harness: pools in turn, end reports, pause, stop and close.
#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "foundation/Logs.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"

namespace {

using ztest::sHarnessFile;
using ztest::sRunOptions;
using ztest::sRunResult;

// In mode 0 the three kind arguments are ignored and the criteria keep their own defaults.
// CalculateConstants has to follow the last change to the fields.
sCriteria CriteriaOfMode(int32_t mode, bool images = true, bool videos = true, bool audios = true) {
  sCriteria c;
  c.Mode = mode;
  if (mode != 0) {
    c.Images = images;
    c.Videos = videos;
    c.Audios = audios;
  }
  c.CalculateConstants();
  return c;
}

// Files over `devices` devices: groups of equal key (and size), singles between them; kinds
// cycle 1..3 by group.
std::vector<std::vector<sHarnessFile>> MakeFiles(uint32_t seed, int32_t devices, int32_t groups, int32_t singles) {
  // A fixed seed makes a run repeatable: the same seed gives the same files, folders and devices.
  std::mt19937 rng(seed);
  std::vector<std::vector<sHarnessFile>> out{size_t(devices)};
  uint64_t key = 1;
  auto put = [&](uint64_t k, uint64_t size, int8_t kind, int32_t members) {
    for (int32_t m = 0; m < members; ++m) {
      sHarnessFile f;
      f.Folder = u"/d" + IntToStr(int64_t(rng() % 3));
      // The key and the member number make each name unique, such as k5_2.bin, so no two files
      // share a path even in the same folder.
      f.Name = u"k" + IntToStr(int64_t(k)) + u"_" + IntToStr(m) + u".bin";
      f.Size = size;
      f.Kind = kind;
      f.Key = k;
      out[rng() % size_t(devices)].push_back(f);
    }
  };
  // Each group has a key of its own, one size between 1000 and 1049 and two to five members. The
  // kind goes 1, 2, 3, 1 with g. Members land on devices at random, so groups can span several.
  for (int32_t g = 0; g < groups; ++g, ++key) put(key, 1000 + (rng() % 50), int8_t(1 + g % 3), 2 + int32_t(rng() % 4));
  for (int32_t s = 0; s < singles; ++s, ++key) put(key, 1000 + (rng() % 50), int8_t(1 + s % 3), 1);
  return out;
}

// The groups an independent reading of the files gives: equal key and size, two or more, each
// pool's kind apart unless every file goes to the any-file pool.
std::vector<std::vector<UnicodeString>> Oracle(const std::vector<std::vector<sHarnessFile>>& files, bool allInOne,
                                               const sCriteria& c) {
  std::map<std::tuple<int, uint64_t, uint64_t>, std::vector<UnicodeString>> by;
  for (const auto& dev : files)
    for (const auto& f : dev) {
      // When one pool takes all files, the kind is set to 0 for each, so it no longer separates
      // them. Otherwise files of a disabled kind are left out, as no pool would look at them.
      const int kind = allInOne ? 0 : f.Kind;
      if (!allInOne && !c.IsKindEnabled(kind)) continue;
      by[{kind, f.Key, f.Size}].push_back(f.Folder + u"/" + f.Name);
    }
  std::vector<std::vector<UnicodeString>> out;
  for (auto& [k, paths] : by) {
    if (paths.size() < 2) continue;
    // Paths within a group and the groups themselves are sorted, because the tests compare the
    // whole result with == and there the order counts.
    std::sort(paths.begin(), paths.end());
    out.push_back(paths);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the entries that contain the text, not how often it occurs: an entry with two matches
// counts once.
int CountLines(const std::vector<std::string>& lines, const std::string& needle) {
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

class Search : public ztest::WithPlainLog {};

TEST_F(Search, WholeSearchPerModeGivesTheOraclesGroups) {
  struct sCase {
    int32_t mode;
    bool images, videos, audios;
  } cases[] = {{0, false, false, false}, {1, true, true, true}, {1, false, true, true}, {2, true, true, true}};
  // The same steps run for the any-file mode, for mode 1 with and without images, and for mode 2.
  // With images off, the expected groups lose the files of kind 1.
  for (const auto& k : cases) {
    const sCriteria c = CriteriaOfMode(k.mode, k.images, k.videos, k.audios);
    sScanParams p;
    p.NumMaxThread = 4;
    const auto files = MakeFiles(7 + uint32_t(k.mode), 3, 40, 30);
    const sRunResult r = ztest::RunSearch(c, p, files);
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " images " + std::to_string(k.images));
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.FinalState, ssEnded);
    EXPECT_EQ(r.EndReports, std::vector<int32_t>{6});
    EXPECT_TRUE(r.Faults.empty());
    const auto expected = Oracle(files, k.mode == 0, c);
    EXPECT_EQ(r.Groups, expected);
    // There must be exactly one closing entry, which makes sure the loop below has something to
    // check.
    ASSERT_EQ(CountLines(r.LogLines, "Ending Scan."), 1);
    for (const auto& l : r.LogLines) {
      if (l.find("Ending Scan.") == std::string::npos) continue;
      EXPECT_NE(l.find("Number of groups: " + std::to_string(expected.size())), std::string::npos) << l;
    }
  }
}

TEST_F(Search, StopAroundTheLastThreadsEndGivesOneReportAndOneItemGroupsFirst) {
  const sCriteria c = CriteriaOfMode(2);
  sScanParams p;
  p.NumMaxThread = 3;
  p.DisplayGroupsWith1Item = 1;
  std::mt19937 rng(12345);
  const int rounds = 200;
  int aborted = 0, ended = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto files = MakeFiles(uint32_t(round), 2, 3, 4);
    // A second name for the list, since the counter called files further down hides the first one.
    const auto& files_ = files;
    sRunOptions o;
    // The search goes the moment its end report has been handled, with the last worker
    // possibly still on its way out.
    o.Configure = [](ztest::TMainFormStandIn& f) { f.DestroyOnEndReport = true; };
    // The stop comes after 0 to 39 calls of the driver, so it can fall early, close to the end or
    // after it. Either final state is therefore right for a single round, and the checks after the
    // loop ask that both were seen.
    const int stopAfter = int(rng() % 40);
    int steps = 0;
    o.Driver = [&](TScan& s) {
      if (steps++ < stopAfter) return true;
      s.Stop(false);
      return false;
    };
    const sRunResult r = ztest::RunSearch(c, p, files, {}, o);
    ASSERT_FALSE(r.TimedOut) << "round " << round;
    ASSERT_EQ(r.EndReports.size(), 1u) << "round " << round;
    EXPECT_EQ(r.LateRecords, 0) << "round " << round;
    EXPECT_TRUE(r.Faults.empty());
    (r.FinalState == ssAboarted ? aborted : ended)++;
    ASSERT_TRUE(r.FinalState == ssAboarted || r.FinalState == ssEnded) << r.FinalState;
    EXPECT_EQ(r.Closed, 1);
    if (r.FinalState == ssEnded) {
      // Every item is in a group by then, singles in groups of their own.
      size_t files = 0, grouped = 0;
      for (const auto& d : files_) files += d.size();
      for (const auto& g : r.Groups) grouped += g.size();
      // With groups of one item shown, each file belongs to exactly one group, so the group sizes
      // must add up to the number of files.
      EXPECT_EQ(grouped, files) << "round " << round;
    }
  }
  // Both ends occur over the rounds.
  EXPECT_GT(aborted, 0);
  EXPECT_GT(ended, 0);
}

// One worker per pool whose last item waits until the test has acted, so that the action falls
// just before the pool's end.
struct sLastItemGate {
  std::atomic<int> Reached{0};
  std::atomic<bool> Open{false};
  // This has no default and is read by the workers, so it must be set before the search starts.
  int32_t Last;  // number of items of the pool before the gated one
  std::atomic<int> Seen{0};
  ztest::sScriptHooks Hooks() {
    ztest::sScriptHooks h;
    // The hook keeps a pointer to the gate, so the gate must live until the run is over.
    h.OnItem = [this](int32_t, TScanItem*) {
      // fetch_add returns the count before adding, so with Last at 5 the sixth item is the one
      // that waits. Items before and after it pass straight through.
      if (Seen.fetch_add(1) != Last) return;
      Reached = 1;
      while (!Open.load()) platform::Sleep(1);
    };
    return h;
  }
};

std::vector<std::vector<sHarnessFile>> KindFiles(int images, int videos) {
  std::vector<std::vector<sHarnessFile>> f(1);
  for (int k = 0; k < images + videos; ++k) {
    sHarnessFile h;
    h.Folder = k < images ? u"/img" : u"/vid";
    h.Name = u"f" + IntToStr(k);
    h.Size = 100;
    h.Kind = k < images ? 1 : 2;
    // Neighbours share a key: files 0 and 1 get 0, files 2 and 3 get 1. An odd number leaves the
    // last file single. With both kinds present the image count should be even, or a key would
    // span an image and a video.
    h.Key = uint64_t(k / 2);  // pairs
    f[0].push_back(h);
  }
  return f;
}

TEST_F(Search, PauseAsTheLastPoolEndsEndsTheSearch) {
  sLastItemGate gate;
  gate.Last = 5;
  sRunOptions o;
  o.Threads = 1;
  o.Hooks = gate.Hooks();
  o.Driver = [&](TScan& s) {
    if (!gate.Reached.load()) return true;
    // The click must come before the gate opens. That way the pause is asked for while the sixth
    // and last item is still in work, and the pool then ends with nothing left to pause.
    s.PauseContinueClick();
    EXPECT_EQ(s.GetScanStatus(), ssPausing);
    gate.Open = true;
    return false;
  };
  const sRunResult r = ztest::RunSearch(CriteriaOfMode(1, true, false, false), sScanParams{}, KindFiles(6, 0), {}, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.FinalState, ssEnded);
  // The search reports a normal end and does not stay paused, because no further pool was waiting.
  EXPECT_EQ(r.EndReports, std::vector<int32_t>{6});
  EXPECT_EQ(r.Groups.size(), 3u);
}

TEST_F(Search, PauseBetweenPoolsThenContinueOrStop) {
  for (const bool stop : {false, true}) {
    sLastItemGate gate;
    // The fourth item is the last image. Seen goes on counting through the videos, from 4 to 7, so
    // the gate does not hold them.
    gate.Last = 3;
    sRunOptions o;
    o.Threads = 1;
    o.Hooks = gate.Hooks();
    int phase = 0;
    bool pausedBetween = false;
    o.Driver = [&](TScan& s) {
      if (phase == 0 && gate.Reached.load()) {
        s.PauseContinueClick();
        gate.Open = true;
        phase = 1;
      } else if (phase == 1 && s.GetScanStatus() == ssPause) {
        // The image pool ended while pausing; the video pool waits.
        pausedBetween = s.Pools[1]->GetStatus() == ssEnded && s.Pools[2]->GetStatus() == ssWaitingRun &&
                        s.Controls.PauseEnabled && s.Controls.PauseDown;
        if (stop)
          s.StopClick();
        else
          s.PauseContinueClick();
        phase = 2;
        // Returning false ends the driver's part; the search then runs to its end without it.
        return false;
      }
      return true;
    };
    const sRunResult r = ztest::RunSearch(CriteriaOfMode(1, true, true, false), sScanParams{}, KindFiles(4, 4), {}, o);
    SCOPED_TRACE(stop ? "stop" : "continue");
    ASSERT_FALSE(r.TimedOut);
    // This shows that the driver reached the paused state and found the first pool ended and the
    // second waiting there.
    EXPECT_TRUE(pausedBetween);
    EXPECT_EQ(r.FinalState, stop ? ssAboarted : ssEnded);
    EXPECT_EQ(r.EndReports, std::vector<int32_t>{stop ? 4 : 6});
    // Four images give two groups and four videos two more. A stop between the pools keeps the
    // groups of the images.
    EXPECT_EQ(r.Groups.size(), stop ? 2u : 4u);
  }
}

TEST_F(Search, PauseAndContinueInsideAPool) {
  sRunOptions o;
  o.Threads = 4;
  // The short sleep per item keeps the pool of 400 files busy long enough for the driver to see
  // all four threads at work and pause them.
  o.Hooks.OnItem = [](int32_t, TScanItem*) { platform::Sleep(1); };
  int phase = 0;
  int32_t pausedThreads = -1;
  o.Driver = [&](TScan& s) {
    auto* pool = s.Pools[1].get();
    if (phase == 0 && pool->GetStatus() == ssRun && pool->GetThreadCount() == 4) {
      s.PauseContinueClick();
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      pausedThreads = pool->GetPausedThreadCount();
      EXPECT_FALSE(s.Controls.PausingBarVisible);
      s.PauseContinueClick();
      phase = 2;
      return false;
    }
    return true;
  };
  const sRunResult r = ztest::RunSearch(CriteriaOfMode(1, true, false, false), sScanParams{}, KindFiles(400, 0), {}, o);
  ASSERT_FALSE(r.TimedOut);
  // The count starts at -1, so a run in which the pause was not seen fails here too.
  EXPECT_EQ(pausedThreads, 4);
  EXPECT_EQ(r.FinalState, ssEnded);
  EXPECT_EQ(r.Groups.size(), 200u);
}

TEST_F(Search, CloseConfirmedWhilePausingClosesTheSearch) {
  // Yes closes the search; No leaves it pausing, and it goes on once continued.
  for (const int32_t answer : {6, 7}) {
    sRunOptions o;
    o.Configure = [answer](ztest::TMainFormStandIn& f) { f.Confirm = answer; };
    o.Threads = 3;
    o.Hooks.OnItem = [](int32_t, TScanItem*) { platform::Sleep(1); };
    bool asked = false;
    o.Driver = [&](TScan& s) {
      if (!asked) {
        // Waits until all three threads run, so that the click meets a working pool and the state
        // is pausing, not yet paused.
        if (s.Pools[1]->GetThreadCount() < 3) return true;
        s.PauseContinueClick();
        EXPECT_EQ(s.GetScanStatus(), ssPausing);
        s.RequestClose();
        asked = true;
        EXPECT_EQ(s.CloseRequested, answer == 6);
        // After Yes there is nothing more to do. After No the driver must go on, because the
        // search will come to rest in the paused state and needs a second click to end.
        return answer != 6;
      }
      if (s.GetScanStatus() != ssPause) return true;
      s.PauseContinueClick();
      return false;
    };
    const sRunResult r =
        ztest::RunSearch(CriteriaOfMode(1, true, false, false), sScanParams{}, KindFiles(300, 0), {}, o);
    SCOPED_TRACE(answer);
    ASSERT_FALSE(r.TimedOut);
    // The question is asked exactly once, whichever answer is given.
    EXPECT_EQ(r.Boxes, std::vector<UnicodeString>{u"Do you really want to stop searching?"});
    EXPECT_EQ(r.Closed, answer == 6 ? 1 : 0);
    EXPECT_EQ(r.FinalState, answer == 6 ? ssAboarted : ssEnded);
    EXPECT_EQ(r.EndReports, std::vector<int32_t>{answer == 6 ? 4 : 6});
  }
}

TEST_F(Search, EmptySearchEndsAtOnceWithZeroCounts) {
  const sRunResult r = ztest::RunSearch(CriteriaOfMode(0), sScanParams{}, {{}});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.FinalState, ssEnded);
  int ending = 0;
  for (const auto& l : r.LogLines)
    if (l.find("Ending Scan.") != std::string::npos) {
      ++ending;
      // Both counts stand in the same log entry, parted by a line break, so one search covers
      // them.
      EXPECT_NE(l.find("Number of files to scan: 0\r\nNumber of groups: 0"), std::string::npos);
    }
  EXPECT_EQ(ending, 1);
}

// Both threads are first caught in a hook, one with f0 and one with f1. The pause lets f1's thread
// go on and come to rest; f0's is let go once that one counts as paused. The pool must then reach
// the paused state with one thread left, not wait for the thread that ended.
TEST_F(Search, AThreadEndingWhileTheOthersArePausedPausesThePool) {
  std::atomic<bool> pauseAsked{false};
  std::atomic<TScan*> search{nullptr};
  std::atomic<int> inHooks{0};
  sRunOptions o;
  o.Threads = 2;
  o.CapacityPerDevice = 2;
  o.Hooks.OnItem = [&](int32_t, TScanItem* item) {
    if (*item->Name == u"f0" || *item->Name == u"f1") ++inHooks;
    if (*item->Name == u"f0")
      ztest::WaitUntil([&] { return search.load() && search.load()->Pools[1]->GetPausedThreadCount() == 1; });
    else if (*item->Name == u"f1")
      ztest::WaitUntil([&] { return pauseAsked.load(); });
  };
  int phase = 0;
  o.Driver = [&](TScan& s) {
    search = &s;
    auto* pool = s.Pools[1].get();
    // Asking for the pause before both items are in work would let a thread rest without having
    // taken its item, and the planned order would be lost.
    if (phase == 0 && inHooks.load() == 2) {
      s.PauseContinueClick();
      pauseAsked = true;
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      EXPECT_EQ(pool->GetThreadCount(), 1);
      EXPECT_EQ(pool->GetStatus(), ssPause);
      s.PauseContinueClick();
      return false;
    }
    return true;
  };
  const sRunResult r = ztest::RunSearch(CriteriaOfMode(1, true, false, false), sScanParams{}, KindFiles(3, 0), {}, o);
  ASSERT_FALSE(r.TimedOut);
  // The last branch leaves phase at 1, so this confirms that the pause was asked for.
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(r.FinalState, ssEnded);
}

// A capacity of zero must not leave the workers waiting for good. The groups have to match the
// expected ones both with one pool for all files and with one per kind.
TEST_F(Search, WorkListsOfCapacityZeroStillEnd) {
  sRunOptions o;
  o.CapacityPerDevice = 0;
  for (int mode : {0, 1}) {
    const auto files = MakeFiles(3, 2, 10, 5);
    const sRunResult r = ztest::RunSearch(CriteriaOfMode(mode), sScanParams{}, files, {}, o);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.FinalState, ssEnded);
    EXPECT_EQ(r.Groups, Oracle(files, mode == 0, CriteriaOfMode(mode)));
  }
}

}  // namespace
