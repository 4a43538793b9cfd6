// The hover hint over an item's information lines, on the timers' manual clock.
#include <gtest/gtest.h>

#include "results/ShellIconCache.h"
#include "settings/RegistrySettings.h"
#include "tests/results/grid_fixture.h"
#include "ui/StdCtrls.h"

using namespace gridtest;

namespace {

struct THintRecorder : TTabRecorder {
  void ShowCellHint(const ui::TRect& area, const ui::TRect& zone, int32_t, TScanItem* item) override {
    shows.push_back(item);
    lastZone = zone;
    lastArea = area;
  }
  std::vector<TScanItem*> shows;
  ui::TRect lastZone, lastArea;
};

class THintHost : public ztest::TMainFormStandIn {
 public:
  bool ShowCellHint() override { return On; }
  bool On = true;
};

class HoverTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    host.reset();
    host = std::make_unique<THintHost>();
    ui::TTimer::SetManualClock(true);
    savedOn_ = RegistrySettings.TimerOn;
    savedOff_ = RegistrySettings.TimerOff;
    RegistrySettings.TimerOn = 1200;
    RegistrySettings.TimerOff = 8000;
    MakeGrid();
    grid->SetTabView(&hints);
    a = world->Add(0, u"/d", u"a", 10);
    b = world->Add(0, u"/d", u"b", 10);
    auto u = NewGroups(0, {world->Group(0, {a, b})});
    grid->ApplyGroupUpdate(*u);
    form->Show();
    grid->ApplyTheme();
  }
  void TearDown() override {
    grid.reset();
    ui::TTimer::SetManualClock(false);
    RegistrySettings.TimerOn = savedOn_;
    RegistrySettings.TimerOff = savedOff_;
    GridTest::TearDown();
  }
  // A point inside the information band of cell (col, row), and one in its picture.
  ui::TPoint InZone(int col, int row) {
    ui::TRect z;
    EXPECT_TRUE(grid->HintZoneOf(PackCell(row, col), z));
    return {(z.Left + z.Right) / 2, (z.Top + z.Bottom) / 2};
  }
  ui::TPoint InPicture(int col, int row) {
    const ui::TRect r = grid->CellRectOf(PackCell(row, col));
    return {(r.Left + r.Right) / 2, r.Top + 10};
  }
  void Move(ui::TPoint p) { grid->GridMouseMove(p.X, p.Y); }
  void Advance(unsigned ms) { ui::TTimer::AdvanceManualClock(ms); }

  THintRecorder hints;
  TScanItem* a = nullptr;
  TScanItem* b = nullptr;

 private:
  int32_t savedOn_ = 0, savedOff_ = 0;
};

// What the cell hint draws for an item without a thumbnail comes from the grid's icon cache:
// one lookup per extension key for the grid's life.
TEST_F(HoverTest, TheCellHintsIconComesFromTheGridsIconCache) {
  IScanResults* results = grid.get();
  ASSERT_NE(grid->IconCache(), nullptr);
  const int32_t before = grid->IconCache()->Lookups();
  ui::TIcon* first = results->ItemIcon(*a);
  ui::TIcon* second = results->ItemIcon(*b);  // the same key: neither name has an extension
  EXPECT_EQ(first, second);
  EXPECT_EQ(grid->IconCache()->Lookups(), before + 1);
  EXPECT_EQ(first, grid->IconCache()->GetIcon(*a));
}

TEST_F(HoverTest, ZoneFollowsTheLayoutTables) {
  grid->SetCellSize(3);
  grid->LineHeights[3] = 14;
  ui::TRect z;
  ASSERT_TRUE(grid->HintZoneOf(PackCell(1, 1), z));
  const ui::TRect r = grid->CellRectOf(PackCell(1, 1));
  // index 3: margin 2, spacing 2, indent 5, inset 15; three lines of 14.
  EXPECT_EQ(z, (ui::TRect{r.Left + 20, r.Bottom - 63, r.Right - 20, r.Bottom - 17}));
  EXPECT_FALSE(grid->HintZoneOf(PackCell(1, 0), z));
}

TEST_F(HoverTest, ShownAfterTimerOnAndGoneAfterTimerOff) {
  Move(InZone(1, 1));
  EXPECT_EQ(grid->Hover.State, 2);
  Advance(1199);
  EXPECT_TRUE(hints.shows.empty());
  Advance(1);
  ASSERT_EQ(hints.shows, std::vector<TScanItem*>{a});
  EXPECT_EQ(grid->Hover.State, 3);
  ui::TRect z;
  grid->HintZoneOf(PackCell(1, 1), z);
  EXPECT_EQ(hints.lastZone, z);
  // Moving inside the band keeps it up: the display time starts again.
  Advance(7000);
  Move({InZone(1, 1).X + 1, InZone(1, 1).Y});
  Advance(7000);
  EXPECT_EQ(grid->Hover.State, 3);
  const int hidesBefore = hints.hides;
  Advance(1000);
  EXPECT_EQ(grid->Hover.State, 4);
  EXPECT_EQ(hints.hides, hidesBefore + 1);
  // It does not come back until the pointer left the band once.
  Move(InZone(1, 1));
  Advance(20000);
  EXPECT_EQ(hints.shows.size(), 1u);
  Move(InPicture(1, 1));
  EXPECT_EQ(grid->Hover.State, 1);
  Move(InZone(1, 1));
  Advance(1200);
  EXPECT_EQ(hints.shows.size(), 2u);
}

TEST_F(HoverTest, PictureMarginsOtherCellsAndLeavingStopIt) {
  Move(InPicture(1, 1));
  Advance(5000);
  EXPECT_TRUE(hints.shows.empty());
  EXPECT_EQ(grid->Hover.State, 1);
  Move(InZone(1, 1));
  Advance(600);
  // Another cell restarts the wait and names its item in the status bar.
  Move(InZone(2, 1));
  EXPECT_EQ(hints.shown.back(), b);
  Advance(600);
  EXPECT_TRUE(hints.shows.empty());
  Advance(600);
  EXPECT_EQ(hints.shows, std::vector<TScanItem*>{b});
  grid->GridMouseLeave();
  EXPECT_EQ(grid->Hover.State, 0);
  EXPECT_EQ(grid->Hover.Item, nullptr);
  Advance(20000);
  EXPECT_EQ(hints.shows.size(), 1u);
}

TEST_F(HoverTest, OptionOffOrRemovedItemShowsNothing) {
  static_cast<THintHost&>(*host).On = false;
  Move(InZone(1, 1));
  Advance(5000);
  EXPECT_TRUE(hints.shows.empty());
  static_cast<THintHost&>(*host).On = true;
  b->View->Status = 3;
  Move(InZone(2, 1));
  Advance(1200);
  EXPECT_TRUE(hints.shows.empty());
  EXPECT_EQ(grid->Hover.State, 3);
}

}  // namespace
