// A live search of scripted pools teed into a results grid; its recorded script replayed into
// a fresh grid; generated scripts of any size.
#include <gtest/gtest.h>

#include <random>

#include "foundation/TimerEx.h"
#include "tests/common/grid_replay.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;

namespace {

// Makes the same files for the same seed on every platform, since the sequence of mt19937 is fixed
// by the standard and only remainders are taken from it. The order of the rng calls is part of the
// result: moving one changes all files after it.
std::vector<std::vector<ztest::sHarnessFile>> Files(uint32_t seed, int32_t groups) {
  std::mt19937 rng(seed);
  std::vector<std::vector<ztest::sHarnessFile>> out(2);
  uint64_t key = 1;
  for (int32_t g = 0; g < groups; ++g, ++key) {
    // Two to five members, so no group is left with a single file.
    const int members = 2 + int(rng() % 4);
    for (int m = 0; m < members; ++m) {
      ztest::sHarnessFile f;
      f.Folder = u"/d" + IntToStr(int64_t(rng() % 3));
      f.Name = u"k" + IntToStr(int64_t(key)) + u"_" + IntToStr(m) + u".jpg";
      f.Size = 1000 + rng() % 50;
      // Kinds go round 1, 2, 3 by group: g = 4 gives kind 2. Kind 0 is not used.
      f.Kind = int8_t(1 + g % 3);
      f.Key = key;
      // The list is drawn per file, so one group's members may be spread over both lists.
      out[rng() % 2].push_back(f);
    }
  }
  return out;
}

// A copy of plain values that can outlive its grid. The defaulted comparison covers any field
// added later, but StateOf must fill it.
struct sGridState {
  uint32_t groups = 0, files = 0;
  int64_t volume = 0, masters = 0;
  int32_t numbered = 0, rows = 0, cols = 0;
  std::vector<int32_t> heights;
  bool operator==(const sGridState&) const = default;
};
sGridState StateOf(TScanDrawGrid& g) {
  // Values are matched to fields by position, so this order has to follow the declaration.
  sGridState s{g.GroupCount(), g.GroupedFileCount(), g.GroupedVolume(), g.FirstFilesVolume(), g.NumberedGroupCount(),
               g.RowCount(), g.ColCount(), {}};
  // Row 0 is left out: heights[0] belongs to row 1, and a grid of five rows gives four heights.
  for (int r = 1; r < g.RowCount(); ++r) s.heights.push_back(g.RowHeights(r));
  return s;
}

TEST_F(GridTest, LiveSearchTeedIntoTheGridAndItsReplay) {
  sCriteria c;
  c.Mode = 1;
  c.Images = c.Videos = c.Audios = 1;
  c.CalculateConstants();
  sScanParams p;
  p.NumMaxThread = 3;
  ztest::sRunOptions o;
  sGridState live;
  bool checked = false;
  // The grid is built on the search being run, not on a TWorld, and gets its updates through the
  // recorder's Tee.
  o.AtStart = [&](TScan& search, ztest::TGroupUpdateRecorder& rec) {
    grid = std::make_unique<TScanDrawGrid>(&search, panel->Handle());
    rec.Tee = grid.get();
  };
  o.AtEnd = [&](TScan&, ztest::TGroupUpdateRecorder& rec) {
    EXPECT_EQ(grid->GroupCount(), rec.GroupCount());
    EXPECT_EQ(grid->GroupedFileCount(), rec.GroupedFileCount());
    EXPECT_EQ(grid->GroupedVolume(), rec.GroupedVolume());
    EXPECT_EQ(grid->FirstFilesVolume(), rec.FirstFilesVolume());
    EXPECT_EQ(grid->NumberedGroupCount(), rec.NumberedGroupCount());
    EXPECT_FALSE(grid->AnimationTimer()->IsRunning());
    live = StateOf(*grid);
    // The state is copied first, then the recorder lets go of the grid before it is freed, so Tee
    // never points at a dead object.
    rec.Tee = nullptr;
    grid.reset();
    checked = true;
  };
  const auto files = Files(3, 40);
  const ztest::sRunResult r = ztest::RunSearch(c, p, files, {}, o);
  ASSERT_FALSE(r.TimedOut);
  // Without this flag the test could pass with the checks in AtEnd never having run.
  ASSERT_TRUE(checked);
  EXPECT_TRUE(r.Faults.empty());
  EXPECT_EQ(live.groups, 40u);
  ASSERT_FALSE(r.Script.empty());

  // The replay meets each record's groups as they were: the same totals and rows.
  ztest::TScriptWorld world2(c, p, host.get());
  grid = std::make_unique<TScanDrawGrid>(world2.Search(), panel->Handle());
  world2.ApplyAll(r.Script, *grid);
  EXPECT_EQ(StateOf(*grid), live);
  // And a recorder fed the replay records the same script again.
  ztest::TScriptWorld world3(c, p);
  ztest::TGroupUpdateRecorder again;
  world3.ApplyAll(r.Script, again);
  // Sizes are asserted before the loops because both scripts are indexed together. Entries are
  // compared by group, New flag and item count, not item by item.
  ASSERT_EQ(again.Script.size(), r.Script.size());
  for (size_t k = 0; k < r.Script.size(); ++k) {
    ASSERT_EQ(again.Script[k].Entries.size(), r.Script[k].Entries.size());
    for (size_t e = 0; e < r.Script[k].Entries.size(); ++e) {
      EXPECT_EQ(again.Script[k].Entries[e].Group, r.Script[k].Entries[e].Group);
      EXPECT_EQ(again.Script[k].Entries[e].New, r.Script[k].Entries[e].New);
      EXPECT_EQ(again.Script[k].Entries[e].Items.size(), r.Script[k].Entries[e].Items.size());
    }
  }
  // world2 is a local and dies before TearDown runs, so the grid built on its search has to go
  // here.
  grid.reset();
}

TEST_F(GridTest, GeneratedScriptsOfAnySize) {
  for (int32_t items : {10, 1000, 20000}) {
    ztest::sScriptShape shape;
    shape.Seed = uint32_t(items);
    shape.Items = items;
    // A tenth of the items: 1, 100 and 2000 for the three sizes.
    shape.BigGroup = items / 10;
    shape.Records = 50;
    const ztest::TGroupScript script = ztest::GenerateScript(shape);
    ztest::TScriptWorld w({}, {}, host.get());
    ztest::TGroupUpdateRecorder rec;
    w.ApplyAll(script, rec, false);
    EXPECT_TRUE(rec.Faults.empty());
    // Counts the items of every entry in the script, to be matched by the recorder's own total
    // after the replay.
    uint32_t expected = 0;
    for (const auto& record : script)
      for (const auto& e : record.Entries) expected += uint32_t(e.Items.size());
    EXPECT_EQ(rec.GroupedFileCount(), expected);
    EXPECT_GE(expected, uint32_t(items));
    // The big group is whole at the end.
    size_t biggest = 0;
    for (const auto& g : rec.Groups()) biggest = std::max(biggest, g.Paths.size());
    // The big group can be told from the others only when it is larger than MaxGroup; otherwise
    // just the upper limit is checked.
    if (shape.BigGroup > shape.MaxGroup) {
      EXPECT_EQ(biggest, size_t(shape.BigGroup));
    } else {
      EXPECT_LE(biggest, size_t(shape.MaxGroup));
    }
  }
}

}  // namespace
