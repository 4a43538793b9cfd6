// The results grid's sizes by cell-size index and screen scale, its construction and the
// animation timer's end.
#include <gtest/gtest.h>

#include "foundation/TimerEx.h"
#include "platform/messages.h"
#include "results/ShellIconCache.h"
#include "tests/results/grid_fixture.h"
#include "ui/Graphics.h"

using namespace gridtest;

namespace {

sCriteria MediaCriteria() {
  sCriteria c;
  c.Mode = 1;
  c.CalculateConstants();
  return c;
}
sCriteria IdenticalContentCriteria() {
  sCriteria c;
  c.Mode = 0;
  c.SameContent = 1;
  c.CalculateConstants();
  return c;
}

// The Part's worked cases: the group column and header row, an item column, and the capped
// group-column index, at three scales.
TEST_F(GridTest, SizesByIndexAndScale) {
  struct Case {
    float scale;
    bool media;
    int32_t index;
    int32_t groupCol, header, itemCol;
  } cases[] = {
      // media search (group cell mode 2): the group column of min(index, 2)
      {1.0f, true, 2, 145, 16, 174},
      {2.0f, true, 2, 203, 28, 348},  // 145 x 1.4, 16 x 1.8, 174 x 2
      {1.5f, true, 3, 152, 21, 450},  // 145 x 1.05 = 152.25, 16 x 1.35 = 21.6, 300 x 1.5
      {1.5f, true, 4, 152, 21, 825},
      {1.0f, false, 4, 530, 16, 200},  // identical content: mode 0 uses the index itself
      {2.0f, false, 0, 147, 19, 140},  // 105 x 1.4, 11 x 1.8 = 19.8
  };
  for (const Case& c : cases) {
    ScreenScaleFactor = c.scale;
    host->CellSize = c.index;
    MakeGrid(c.media ? MediaCriteria() : IdenticalContentCriteria());
    grid->SetColCount(3);
    grid->SetHeaderSizes();
    for (int col = 1; col < 3; ++col) grid->SetDefaultColumnWidth(col, false);
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " index " << c.index);
    EXPECT_EQ(grid->CellSizeIndex, c.index);
    EXPECT_EQ(grid->ColWidths(0), c.groupCol);
    EXPECT_EQ(grid->RowHeights(0), c.header);
    EXPECT_EQ(grid->ColWidths(1), c.itemCol);
    EXPECT_EQ(grid->ColWidths(2), c.itemCol);
    grid.reset();
  }
}

TEST_F(GridTest, HeaderRowAtScaleOnePointFive) {
  ScreenScaleFactor = 1.5f;
  MakeGrid(MediaCriteria());
  grid->SetHeaderSizes();
  EXPECT_EQ(grid->RowHeights(0), 21);  // 16 x 1.35 = 21.6
}

TEST_F(GridTest, MinimumOnlyWidensButNeverNarrows) {
  MakeGrid(MediaCriteria());
  grid->SetColCount(3);
  grid->SetColWidths(1, 300);
  grid->SetColWidths(2, 50);
  grid->SetDefaultColumnWidth(1, true);
  grid->SetDefaultColumnWidth(2, true);
  EXPECT_EQ(grid->ColWidths(1), 300);
  EXPECT_EQ(grid->ColWidths(2), 174);
  grid->SetDefaultColumnWidth(1, false);
  EXPECT_EQ(grid->ColWidths(1), 174);
}

TEST_F(GridTest, FirstPaintSetsTheHeaderSizesOnce) {
  MakeGrid(MediaCriteria());
  form->Show();
  std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(grid.get()));
  EXPECT_EQ(grid->ColWidths(0), 145);
  EXPECT_EQ(grid->RowHeights(0), 16);
  EXPECT_GT(grid->PaintCount, 0);
  grid->SetColWidths(0, 99);
  shot.reset(ui::RenderToBitmap(grid.get()));
  EXPECT_EQ(grid->ColWidths(0), 99);
}

TEST_F(GridTest, ConstructionState) {
  host->CellSize = 3;
  MakeGrid();
  EXPECT_EQ(grid->Parent(), panel);
  EXPECT_EQ(grid->Owner(), panel);
  EXPECT_EQ(grid->CellSizeIndex, 3);
  EXPECT_EQ(grid->ShownGroups, &grid->MainShown);
  EXPECT_EQ(grid->HiddenGroups, &grid->MainHidden);
  EXPECT_EQ(grid->NextDisplayId, 0);
  EXPECT_EQ(grid->LastClickedCell, (ui::TPoint{1, 1}));
  ASSERT_NE(grid->IconCache(), nullptr);
  EXPECT_EQ(grid->IconCache()->SizeCode(), 2);
  ASSERT_NE(grid->AnimationTimer(), nullptr);
  EXPECT_FALSE(grid->AnimationTimer()->IsRunning());
  ASSERT_NE(grid->Hover.Timer, nullptr);
  EXPECT_FALSE(grid->Hover.Timer->Enabled());
  EXPECT_EQ(grid->Hover.Cell, kNoCell);
  // The work bitmap: a checkerboard of 10-pixel squares.
  ui::TCanvas* c = grid->WorkBitmap->Canvas();
  EXPECT_EQ(c->Pixel(0, 0), ui::TColor(0xF5F6C8));
  EXPECT_EQ(c->Pixel(10, 0), ui::TColor(0xDDDDDD));
  EXPECT_EQ(c->Pixel(10, 10), ui::TColor(0xF5F6C8));
  EXPECT_EQ(c->Pixel(511, 0), ui::TColor(0xDDDDDD));
  // Line heights: the text height of "Mg" in the item font at each index's size.
  for (int i = 0; i < 5; ++i) {
    ui::TBitmap probe(4, 4);
    probe.Canvas()->Font()->SetName(u"DejaVu Sans");
    probe.Canvas()->Font()->SetSize(std::max(1, 9 + kCellLayout[i].FontDelta));
    EXPECT_EQ(grid->LineHeights[size_t(i)], probe.Canvas()->TextHeight(u"Mg")) << i;
  }
}

TEST_F(GridTest, FontSizeOfNoneOrLessIsOnePoint) {
  ThemeValues.CellsMobileFont.Size = 1;
  MakeGrid();
  ui::TBitmap probe(4, 4);
  probe.Canvas()->Font()->SetName(u"DejaVu Sans");
  probe.Canvas()->Font()->SetSize(1);
  EXPECT_EQ(grid->LineHeights[0], probe.Canvas()->TextHeight(u"Mg"));  // 1 - 2 -> 1 point
}

TEST_F(GridTest, AnimationIntervalOfZeroBecomesOneHundred) {
  ThemeValues.AnimSearchingTimer = 0;
  MakeGrid();
  EXPECT_EQ(grid->AnimationTimer()->Interval(), 100u);
  ThemeValues.AnimSearchingTimer = -5;
  grid.reset();
  MakeGrid();
  EXPECT_EQ(grid->AnimationTimer()->Interval(), 100u);
}

// A running animation with a tick already queued: the grid goes, the tick is dropped, the
// timer ends and frees itself (the sanitizer builds check the memory).
TEST_F(GridTest, DestroyedWithTheAnimationRunningAndATickQueued) {
  ThemeValues.AnimSearchingTimer = 5;
  for (int round = 0; round < 20; ++round) {
    MakeGrid();
    grid->StartAnimation();
    platform::HWND h = grid->Handle();
    ASSERT_TRUE(platform::PostMessage(h, WM_GridAnimTick, 0, 0));
    platform::Sleep(round % 3 * 5);
    grid.reset();
    ui::Application->ProcessMessages();
    EXPECT_FALSE(platform::PostMessage(h, WM_GridAnimTick, 0, 0));
  }
  platform::Sleep(50);
  ui::Application->ProcessMessages();
}

TEST_F(GridTest, AnimationTicksRepaintOnlyWhileNoGroupIsThere) {
  ThemeValues.AnimSearchingTimer = 10;
  MakeGrid();
  form->Show();
  grid->StartAnimation();
  const int32_t start = grid->AnimationTicks;
  for (int i = 0; i < 100 && grid->AnimationTicks < start + 3; ++i) {
    platform::Sleep(10);
    ui::Application->ProcessMessages();
  }
  EXPECT_GE(grid->AnimationTicks, start + 3);
  EXPECT_TRUE(grid->AnimationTimer()->IsRunning());
  grid->StopAnimation();
  EXPECT_FALSE(grid->AnimationTimer()->IsRunning());
}

}  // namespace
