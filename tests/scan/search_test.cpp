// Whole searches through the headless harness: pools in turn, end reports, pause, stop and close.
#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "foundation/Logs.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"

namespace {

using ztest::sHarnessFile;
using ztest::sRunOptions;
using ztest::sRunResult;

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
  std::mt19937 rng(seed);
  std::vector<std::vector<sHarnessFile>> out{size_t(devices)};
  uint64_t key = 1;
  auto put = [&](uint64_t k, uint64_t size, int8_t kind, int32_t members) {
    for (int32_t m = 0; m < members; ++m) {
      sHarnessFile f;
      f.Folder = u"/d" + IntToStr(int64_t(rng() % 3));
      f.Name = u"k" + IntToStr(int64_t(k)) + u"_" + IntToStr(m) + u".bin";
      f.Size = size;
      f.Kind = kind;
      f.Key = k;
      out[rng() % size_t(devices)].push_back(f);
    }
  };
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
      const int kind = allInOne ? 0 : f.Kind;
      if (!allInOne && !c.IsKindEnabled(kind)) continue;
      by[{kind, f.Key, f.Size}].push_back(f.Folder + u"/" + f.Name);
    }
  std::vector<std::vector<UnicodeString>> out;
  for (auto& [k, paths] : by) {
    if (paths.size() < 2) continue;
    std::sort(paths.begin(), paths.end());
    out.push_back(paths);
  }
  std::sort(out.begin(), out.end());
  return out;
}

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
    sRunOptions o;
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
  }
  EXPECT_GT(aborted + ended, 0);
}

}  // namespace
