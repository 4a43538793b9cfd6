// The draw grid through real mouse and wheel events: column sizing, scrolling, clamps, cell
// hit tests and the redraw lock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include "platform/messages.h"
#include "ui/Forms.h"
#include "ui/Grids.h"

using namespace ui;

namespace {

void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
  Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Drag(QWidget* w, QPoint from, QPoint to) {
  Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  Mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
  Mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}
void Wheel(QWidget* w, QPoint p, int delta) {
  QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// A grid whose widths and heights the tests can sum by hand: column 0 is 50 wide, the others
// 40; row 0 is 20 high, the others 30; grid lines 1.
class NotifyGrid : public TDrawGrid {
 public:
  using TDrawGrid::TDrawGrid;
  int widthChanges = 0;

 protected:
  void ColWidthsChanged() override { ++widthChanges; }
};

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
    grid = new NotifyGrid(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, 300, 200);
    grid->SetDefaultColWidth(40);
    grid->SetDefaultRowHeight(30);
    grid->SetColCount(20);
    grid->SetRowCount(50);
    grid->SetColWidths(0, 50);
    grid->SetRowHeights(0, 20);
    grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goColSizing | goRowSelect |
                     goThumbTracking);
    grid->widthChanges = 0;
    form->Show();
    QApplication::processEvents();
  }
  void TearDown() override { form.reset(); }
  QScrollBar* Bar(Qt::Orientation o) {
    for (QScrollBar* b : grid->Widget()->findChildren<QScrollBar*>())
      if (b->orientation() == o) return b;
    return nullptr;
  }
  std::unique_ptr<TForm> form;
  NotifyGrid* grid = nullptr;
};

TEST_F(GridTest, HeaderBorderDragResizesAndNotifies) {
  // Column 1's right border: 50 + 1 + 40 = 91 (its grid line is x 91).
  Drag(grid->Widget(), QPoint(91, 10), QPoint(121, 10));
  EXPECT_EQ(grid->ColWidths(1), 70);
  EXPECT_EQ(grid->widthChanges, 1);
  // A drag that starts inside a cell resizes nothing.
  Drag(grid->Widget(), QPoint(70, 10), QPoint(100, 10));
  EXPECT_EQ(grid->ColWidths(1), 70);
  // Nor does one in the scrolling rows.
  Drag(grid->Widget(), QPoint(122, 60), QPoint(150, 60));
  EXPECT_EQ(grid->ColWidths(1), 70);
  EXPECT_EQ(grid->widthChanges, 1);
  // Changes made in code notify too.
  grid->SetColWidths(3, 55);
  EXPECT_EQ(grid->widthChanges, 2);
  grid->SetColWidths(3, 55);
  EXPECT_EQ(grid->widthChanges, 2) << "no change, no notice";
}

TEST_F(GridTest, ThumbDragAndWheelMoveTopRowWithinTheClamp) {
  QScrollBar* v = Bar(Qt::Vertical);
  ASSERT_NE(v, nullptr);
  ASSERT_FALSE(v->isHidden());
  // Client height: 200 less the horizontal bar; the rows of 31 pixels after the header's 21.
  const int ch = grid->ClientHeight();
  const int fitting = (ch - 21 + 1) / 31;  // whole rows, the last grid line may be cut
  const int maxTop = 50 - fitting;
  EXPECT_EQ(v->minimum(), 1);
  EXPECT_EQ(v->maximum(), maxTop);
  v->setSliderDown(true);
  v->setSliderPosition(10);  // tracking: the grid follows while the thumb moves
  EXPECT_EQ(grid->TopRow(), 10);
  v->setSliderDown(false);
  Wheel(grid->Widget(), QPoint(100, 100), -120);
  EXPECT_EQ(grid->TopRow(), 10 + MouseWheelScrollLines());
  Wheel(grid->Widget(), QPoint(100, 100), 240);
  EXPECT_EQ(grid->TopRow(), 10 + MouseWheelScrollLines() - 2 * MouseWheelScrollLines());
  grid->SetTopRow(1000);
  EXPECT_EQ(grid->TopRow(), maxTop);
  EXPECT_EQ(v->value(), maxTop);
  grid->SetTopRow(-4);
  EXPECT_EQ(grid->TopRow(), 1);
  // Left column: the columns right of the fixed one that fill the client width.
  const int cw = grid->ClientWidth();
  const int cols = (cw - 51 + 1) / 41;
  grid->SetLeftCol(1000);
  EXPECT_EQ(grid->LeftCol(), 20 - cols);
  EXPECT_EQ(grid->VisibleColCount(), cols);
  // A wheel handler that takes the turn keeps the grid still.
  grid->SetTopRow(5);
  grid->OnMouseWheelDown = [](TObject*, TShiftState, TPoint, bool& handled) { handled = true; };
  Wheel(grid->Widget(), QPoint(100, 100), -120);
  EXPECT_EQ(grid->TopRow(), 5);
}

TEST_F(GridTest, MouseToCellOnLinesFixedCellsAndOutside) {
  grid->SetTopRow(3);
  struct Case {
    int x, y, col, row;
  } cases[] = {
      {0, 0, 0, 0},      // fixed corner
      {49, 19, 0, 0},    // last pixel of the fixed cell
      {50, 19, 0, 0},    // the fixed column's grid line
      {51, 21, 1, 3},    // first scrolling cell: row TopRow
      {91, 51, 1, 3},    // on both grid lines of that cell
      {92, 52, 2, 4},
      {60, 10, 1, 0},    // fixed row, scrolling column
      {10, 60, 0, 4},    // fixed column, scrolling row
      {-1, 30, -1, -1},  // outside
      {100, 5000, -1, -1},
  };
  for (const Case& c : cases) {
    int col = 7, row = 7;
    grid->MouseToCell(c.x, c.y, col, row);
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(grid->MouseCoord(c.x, c.y), (TGridCoord{c.col, c.row}));
  }
  // CellRect matches, and is empty out of view.
  EXPECT_EQ(grid->CellRect(1, 3), Rect(51, 21, 91, 51));
  EXPECT_EQ(grid->CellRect(1, 2), TRect{});
  EXPECT_EQ(grid->CellRect(1, 49), TRect{});
  // A column count past the right edge: the last column cell is out of view.
  EXPECT_EQ(grid->CellRect(19, 3), TRect{});
}

TEST_F(GridTest, LockedGridPaintsNothingUntilUnlocked) {
  int paints = 0;
  grid->OnDrawCell = [&](TObject*, int, int, const TRect&, TGridDrawState) { ++paints; };
  grid->SetDefaultDrawing(false);
  QApplication::processEvents();
  paints = 0;
  grid->Perform(platform::WM_SETREDRAW, 0, 0);
  grid->Invalidate();
  grid->SetColWidths(2, 60);
  QApplication::processEvents();
  EXPECT_EQ(paints, 0);
  grid->Perform(platform::WM_SETREDRAW, 1, 0);
  grid->Invalidate();
  QApplication::processEvents();
  EXPECT_GT(paints, 0);
  // Several invalidations in one turn: one paint of each cell in view.
  paints = 0;
  grid->Invalidate();
  grid->Invalidate();
  grid->SetColWidths(2, 61);
  QApplication::processEvents();
  const int perPaint = paints;
  paints = 0;
  grid->Invalidate();
  QApplication::processEvents();
  EXPECT_EQ(paints, perPaint);
}

TEST_F(GridTest, RowHeightSetWhilePaintingRepaintsThatRow) {
  int paintsOfRow2 = 0;
  grid->SetDefaultDrawing(false);
  grid->OnDrawCell = [&](TObject*, int col, int row, const TRect& r, TGridDrawState) {
    if (row == 2 && col == 1) {
      ++paintsOfRow2;
      if (r.Height() < 45) grid->SetRowHeights(2, 45);
    }
  };
  grid->Invalidate();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(grid->RowHeights(2), 45);
  EXPECT_GE(paintsOfRow2, 2) << "the grown row was painted again";
}

// A derived grid sees the release in its WndProc before the grid ends the sizing drag: the
// widths it reads there are those before the resize.
class ReleaseGrid : public TDrawGrid {
 public:
  using TDrawGrid::TDrawGrid;
  std::vector<int> widthsAtRelease;
  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override {
    if (msg == platform::WM_LBUTTONUP) widthsAtRelease.push_back(ColWidths(1));
    return TDrawGrid::WndProc(msg, w, l);
  }
};

TEST(GridRelease, TheReleaseReachesWndProcBeforeTheNewWidth) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 400, 300);
  auto* g = new ReleaseGrid(&f);
  g->SetParent(&f);
  g->SetBounds(0, 0, 300, 200);
  g->SetDefaultColWidth(40);
  g->SetColWidths(0, 50);
  g->SetRowHeights(0, 20);
  g->SetOptions(goFixedVertLine | goColSizing);
  int clicks = 0;
  g->OnClick = [&](TObject*) { ++clicks; };
  f.Show();
  Drag(g->Widget(), QPoint(91, 10), QPoint(111, 10));
  ASSERT_EQ(g->widthsAtRelease.size(), 1u);
  EXPECT_EQ(g->widthsAtRelease[0], 40);
  EXPECT_EQ(g->ColWidths(1), 60);
  EXPECT_EQ(clicks, 0) << "a release that ends a resize is no click";
  Drag(g->Widget(), QPoint(70, 50), QPoint(70, 50));
  EXPECT_EQ(g->widthsAtRelease.size(), 2u);
  EXPECT_EQ(clicks, 1);
}

TEST(GridCopy, AssignPropertiesKeepsTheTargetsOwnDrawHandler) {
  TDrawGrid ref(nullptr);
  ref.SetColCount(2);
  ref.SetRowCount(2);
  ref.SetDefaultDrawing(false);
  ref.SetFixedColor(clGray);
  ref.SetOptions(goFixedVertLine | goColSizing);
  TDrawGrid g(nullptr);
  bool drawn = false;
  g.OnDrawCell = [&](TObject*, int, int, const TRect&, TGridDrawState) { drawn = true; };
  CopyComponentProperties(&g, &ref);
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_FALSE(g.DefaultDrawing());
  EXPECT_EQ(g.FixedColor(), clGray);
  EXPECT_EQ(g.Options(), TGridOptions(goFixedVertLine | goColSizing));
  ASSERT_TRUE(g.OnDrawCell);
  std::unique_ptr<TControl> clone(ref.NewInstance(nullptr));
  EXPECT_STREQ(clone->ClassName(), "TDrawGrid");
}

TEST(GridHandles, FindControlOfAWindowHandle) {
  TForm f(nullptr);
  platform::HWND h = f.Handle();
  EXPECT_EQ(FindControl(h), &f);
  EXPECT_EQ(FindControl(nullptr), nullptr);
}

}  // namespace
