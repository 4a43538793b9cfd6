/*
 * Lays out, scrolls, paints and takes mouse input for a grid whose leading columns and rows stay
 * fixed while the rest scroll by whole cells. The state is a first scrolled column and row,
 * leftCol_ and topRow_, plus sizes per column and row; pixel positions are summed from these on
 * demand and not stored. Setters clamp that state and end in Changed, which refreshes the scroll
 * bars and asks for a repaint unless an update is open. Mouse input passes through WidgetMouse,
 * which keeps two separate gestures, column sizing and cell dragging, and sends left releases on
 * as a message to WndProc. The string grid adds a text store that must stay as long as the row
 * count.
 */
#include "ui/Grids.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {
// Passes wheel turns from Qt to the grid. The grid creates this widget and hands in itself, so
// grid_ is a plain back pointer and is not owned.
class GridWidget : public ZWidget {
 public:
  explicit GridWidget(TCustomGrid* g) : ZWidget(true), grid_(g) {}

 protected:
  void wheelEvent(QWheelEvent* e) override {
    QPoint pos = e->position().toPoint();
    GuardedCall([&] { grid_->WheelTurned(e->angleDelta().y(), QtShift(e->modifiers()), {pos.x(), pos.y()}); });
    // Accepted even when the grid did not move, so that Qt does not offer the turn to a parent
    // widget, which would scroll instead.
    e->accept();
  }

 private:
  TCustomGrid* grid_;
};
// Cells returns references, so the empty text it answers with must outlive the call.
const UnicodeString kEmpty;

// Puts x in the low and y in the high 16 bits. Going through int16_t keeps negative positions,
// which occur when a button is released outside the widget: (-1, 2) packs to 0x0002FFFF and PointX
// reads -1 again. Values outside -32768..32767 wrap.
platform::LPARAM PackPoint(int x, int y) {
  return platform::LPARAM((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
// The cast to int16_t restores the sign; without it 0xFFFF would read as 65535.
int PointX(platform::LPARAM l) { return int16_t(uint16_t(uint32_t(l) & 0xFFFF)); }
int PointY(platform::LPARAM l) { return int16_t(uint16_t(uint32_t(l) >> 16)); }
}  // namespace

// ---- TCustomGrid

TCustomGrid::TCustomGrid(TComponent* owner) : TWinControl(owner, new GridWidget(this)) {
  // The cast holds because the initializer above passed a GridWidget, which is a ZWidget.
  static_cast<ZWidget*>(widget_)->ctl = this;
  // A grid takes the keyboard on a click and by tabbing, as its keys are its commands.
  widget_->setFocusPolicy(Qt::StrongFocus);
  SetTabStop(true);
  vbar_ = new QScrollBar(Qt::Vertical, widget_);
  hbar_ = new QScrollBar(Qt::Horizontal, widget_);
  vbar_->hide();
  hbar_->hide();
  // Without tracking, Qt reports a dragged thumb's value when it is released. SetOptions switches
  // tracking on with goThumbTracking.
  vbar_->setTracking(false);
  hbar_->setTracking(false);
  // syncing_ is set while UpdateScrollBars writes to the bars; without the test those writes would
  // come back here as scrolling by the user.
  QObject::connect(vbar_, &QScrollBar::valueChanged, [this](int v) {
    if (!syncing_) GuardedCall([&] { ScrollBarMoved(true, v); });
  });
  QObject::connect(hbar_, &QScrollBar::valueChanged, [this](int v) {
    if (!syncing_) GuardedCall([&] { ScrollBarMoved(false, v); });
  });
  SetColor(clWindow);
  SetBounds(0, 0, 320, 120);
}
TCustomGrid::~TCustomGrid() = default;

// Common end of the geometry setters. While updating_ is above zero it does nothing, and the
// EndUpdateGrid that brings the count to zero makes up for all skipped calls at once.
void TCustomGrid::Changed() {
  if (updating_ > 0) return;
  UpdateScrollBars();
  if (painting_) {
    // The paint in progress keeps its geometry; the next one shows the change.
    QWidget* w = widget_;
    // The widget is also the receiver of the queued call, so Qt drops the call if the widget is
    // destroyed first.
    QMetaObject::invokeMethod(w, [w] { w->update(); }, Qt::QueuedConnection);
  } else {
    Invalidate();
  }
}
// Updates nest, and a surplus call at zero is ignored.
void TCustomGrid::EndUpdateGrid() {
  if (updating_ > 0 && --updating_ == 0) Changed();
}

void TCustomGrid::SetColCount(int v) {
  v = std::max(1, v);
  if (v == colCount_) return;
  colCount_ = v;
  // Widths past the new end are dropped, so columns added again later start with the default
  // width.
  if (colWidths_.size() > size_t(v)) colWidths_.resize(size_t(v));
  // The lower bound is reduced for a count that falls to or below the fixed columns, since
  // std::clamp needs ordered bounds: with two fixed columns and v = 1 both bounds are 0.
  col_ = std::clamp(col_, std::min(fixedCols_, v - 1), v - 1);
  leftCol_ = std::clamp(leftCol_, std::min(fixedCols_, v - 1), std::max(std::min(fixedCols_, v - 1), MaxLeftCol()));
  Changed();
}
void TCustomGrid::SetRowCount(int v) {
  // Unlike columns, of which at least one remains, a grid may have no rows at all.
  v = std::max(0, v);
  if (v == rowCount_) return;
  rowCount_ = v;
  if (rowHeights_.size() > size_t(v)) rowHeights_.resize(size_t(v));
  row_ = std::clamp(row_, std::min(fixedRows_, v), std::max(0, v - 1));
  topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, MaxTopRow()));
  Changed();
}
void TCustomGrid::SetFixedCols(int v) {
  // At least one column stays scrollable, whereas SetFixedRows lets all rows be fixed.
  fixedCols_ = std::clamp(v, 0, std::max(0, colCount_ - 1));
  leftCol_ = std::clamp(leftCol_, fixedCols_, std::max(fixedCols_, MaxLeftCol()));
  Changed();
}
void TCustomGrid::SetFixedRows(int v) {
  fixedRows_ = std::clamp(v, 0, std::max(0, rowCount_));
  topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, MaxTopRow()));
  Changed();
}
// Discards the widths set for single columns, so it must be called before SetColWidths, not after.
// SetDefaultRowHeight does the same to row heights.
void TCustomGrid::SetDefaultColWidth(int v) {
  defaultColWidth_ = std::max(0, v);
  colWidths_.clear();
  Changed();
  ColWidthsChanged();
}
void TCustomGrid::SetDefaultRowHeight(int v) {
  // The default height is at least 1, though a single row may be given height 0 through
  // SetRowHeights.
  defaultRowHeight_ = std::max(1, v);
  rowHeights_.clear();
  Changed();
  RowHeightsChanged();
}
// A negative entry, or none, means the column follows the default width. Zero is a real width and
// takes away all but the column's grid line. Columns out of range measure 0.
int TCustomGrid::ColWidths(int col) const {
  if (col < 0 || col >= colCount_) return 0;
  return size_t(col) < colWidths_.size() && colWidths_[size_t(col)] >= 0 ? colWidths_[size_t(col)] : defaultColWidth_;
}
void TCustomGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= colCount_) return;
  width = std::max(0, width);
  if (width == ColWidths(col)) return;
  // The gap is filled with -1 so that skipped columns keep following the default: setting column 3
  // to 50 in an empty list gives -1, -1, -1, 50.
  if (colWidths_.size() <= size_t(col)) colWidths_.resize(size_t(col) + 1, -1);
  colWidths_[size_t(col)] = width;
  // Changed widths move the last useful scroll position, so the first column is clamped before the
  // bars are refreshed.
  leftCol_ = std::clamp(leftCol_, fixedCols_, std::max(fixedCols_, MaxLeftCol()));
  Changed();
  ColWidthsChanged();
}
int TCustomGrid::RowHeights(int row) const {
  if (row < 0 || row >= rowCount_) return 0;
  return size_t(row) < rowHeights_.size() && rowHeights_[size_t(row)] >= 0 ? rowHeights_[size_t(row)]
                                                                            : defaultRowHeight_;
}
void TCustomGrid::SetRowHeights(int row, int height) {
  if (row < 0 || row >= rowCount_) return;
  height = std::max(0, height);
  if (height == RowHeights(row)) return;
  if (rowHeights_.size() <= size_t(row)) rowHeights_.resize(size_t(row) + 1, -1);
  rowHeights_[size_t(row)] = height;
  topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, MaxTopRow()));
  Changed();
  RowHeightsChanged();
}
void TCustomGrid::SetGridLineWidth(int v) {
  gridLineWidth_ = std::max(0, v);
  Changed();
}
void TCustomGrid::SetOptions(TGridOptions v) {
  options_ = v;
  bool track = (v & goThumbTracking) != 0;
  vbar_->setTracking(track);
  hbar_->setTracking(track);
  Changed();
}

// Counts the grid line after each fixed column, so the result is also the left edge of the first
// scrolled column: two columns of 64 with lines of 1 give 130.
int TCustomGrid::FixedWidth() const {
  int w = 0;
  for (int c = 0; c < fixedCols_ && c < colCount_; ++c) w += ColWidths(c) + gridLineWidth_;
  return w;
}
int TCustomGrid::FixedHeight() const {
  int h = 0;
  for (int r = 0; r < fixedRows_ && r < rowCount_; ++r) h += RowHeights(r) + gridLineWidth_;
  return h;
}
int TCustomGrid::ClientWidth() const {
  // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
  // parent window is not shown yet, and the layout would then ignore the bar.
  return std::max(0, Width() - (vbar_ && !vbar_->isHidden() ? VScrollBarWidth() : 0));
}
int TCustomGrid::ClientHeight() const {
  return std::max(0, Height() - (hbar_ && !hbar_->isHidden() ? VScrollBarWidth() : 0));
}

// The smallest first row from which the remaining rows still fit; the last row when even it
// does not fit alone.
int TCustomGrid::MaxTopRow() const {
  if (rowCount_ <= fixedRows_) return fixedRows_;
  // The line after the last row may fall outside the view, hence one line width extra. With no
  // fixed rows, ten rows of 20, lines of 1 and a height of 104, five rows use 105 of the available
  // 105, so the result is 5.
  int avail = ClientHeight() - FixedHeight() + gridLineWidth_;
  int t = rowCount_ - 1, used = 0;
  for (int r = rowCount_ - 1; r >= fixedRows_; --r) {
    used += RowHeights(r) + gridLineWidth_;
    if (used > avail) break;
    t = r;
  }
  return t;
}
// The same backward sum as MaxTopRow, taken over columns.
int TCustomGrid::MaxLeftCol() const {
  if (colCount_ <= fixedCols_) return fixedCols_;
  int avail = ClientWidth() - FixedWidth() + gridLineWidth_;
  int t = colCount_ - 1, used = 0;
  for (int c = colCount_ - 1; c >= fixedCols_; --c) {
    used += ColWidths(c) + gridLineWidth_;
    if (used > avail) break;
    t = c;
  }
  return t;
}

// Counts the columns that fit whole, not one cut by the edge. The result is 0 when the first
// scrolled column is wider than the room left, so callers that step by it use at least 1.
int TCustomGrid::VisibleColCount() const {
  int x = FixedWidth(), n = 0, cw = ClientWidth();
  for (int c = leftCol_; c < colCount_; ++c) {
    if (x + ColWidths(c) > cw) break;
    x += ColWidths(c) + gridLineWidth_;
    ++n;
  }
  return n;
}
int TCustomGrid::VisibleRowCount() const {
  int y = FixedHeight(), n = 0, ch = ClientHeight();
  for (int r = topRow_; r < rowCount_; ++r) {
    if (y + RowHeights(r) > ch) break;
    y += RowHeights(r) + gridLineWidth_;
    ++n;
  }
  return n;
}

void TCustomGrid::SetTopRow(int v) {
  v = std::clamp(v, fixedRows_, std::max(fixedRows_, MaxTopRow()));
  // Compared after clamping, so scrolling on at either end neither repaints nor raises
  // OnTopLeftChanged.
  if (v == topRow_) return;
  topRow_ = v;
  Changed();
  TopLeftChanged();
}
void TCustomGrid::SetLeftCol(int v) {
  v = std::clamp(v, fixedCols_, std::max(fixedCols_, MaxLeftCol()));
  if (v == leftCol_) return;
  leftCol_ = v;
  Changed();
  TopLeftChanged();
}
void TCustomGrid::TopLeftChanged() {
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}
// Ignores fixed and out-of-range rows instead of clamping them, and does not ask OnSelectCell;
// WidgetMouse does that before it calls here.
void TCustomGrid::SetRow(int v) {
  if (v < fixedRows_ || v >= rowCount_) return;
  row_ = v;
  // Scrolls just far enough: with rows 5 to 8 in view, choosing row 10 makes the top 10 - 4 + 1 =
  // 7. When no row fits whole, the minimum of 1 makes the chosen row itself the top one; a count
  // of 0 would go one past it.
  if (row_ < topRow_) SetTopRow(row_);
  else if (row_ >= topRow_ + VisibleRowCount()) SetTopRow(row_ - std::max(1, VisibleRowCount()) + 1);
  // The selection must be repainted even when the top row did not change.
  if (updating_ == 0) Invalidate();
}
void TCustomGrid::SetCol(int v) {
  if (v < fixedCols_ || v >= colCount_) return;
  col_ = v;
  if (col_ < leftCol_) SetLeftCol(col_);
  else if (col_ >= leftCol_ + VisibleColCount()) SetLeftCol(col_ - std::max(1, VisibleColCount()) + 1);
  if (updating_ == 0) Invalidate();
}

// A negative delta turns down, towards higher rows. The handler for that direction runs first and
// can stop the scrolling by setting handled.
void TCustomGrid::WheelTurned(int wheelDelta, TShiftState shift, TPoint pos) {
  if (wheelDelta == 0) return;
  bool handled = false;
  auto& h = wheelDelta < 0 ? OnMouseWheelDown : OnMouseWheelUp;
  if (h) h(this, shift, pos, handled);
  if (handled) return;
  // One wheel notch is 120. Smaller deltas, as touchpads send, still count as one notch: -240
  // gives -2 and -30 gives -1.
  int notches = wheelDelta / 120;
  if (notches == 0) notches = wheelDelta > 0 ? 1 : -1;
  SetTopRow(topRow_ - notches * MouseWheelScrollLines());
}
void TCustomGrid::ScrollBarMoved(bool vertical, int value) {
  if (vertical) SetTopRow(value);
  else SetLeftCol(value);
}
// A larger view lowers the last useful first row and column, so both are clamped again to leave no
// needless gap at the end. They are written directly, so OnTopLeftChanged is not raised.
void TCustomGrid::Resized() {
  topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, MaxTopRow()));
  leftCol_ = std::clamp(leftCol_, fixedCols_, std::max(fixedCols_, MaxLeftCol()));
  UpdateScrollBars();
}

void TCustomGrid::UpdateScrollBars() {
  if (!vbar_ || !hbar_) return;
  int sbw = VScrollBarWidth();
  // Showing one bar narrows the view and may call for the other: settle in two rounds.
  for (int round = 0; round < 2; ++round) {
    // Both limits are taken before either bar changes. If the columns need 310 of 320 pixels and a
    // vertical bar of 17 appears in the first round, 303 are left and the second round shows the
    // horizontal bar.
    int maxTop = MaxTopRow(), maxLeft = MaxLeftCol();
    vbar_->setVisible(maxTop > fixedRows_);
    hbar_->setVisible(maxLeft > fixedCols_);
  }
  int cw = ClientWidth(), ch = ClientHeight();
  vbar_->setGeometry(Width() - sbw, 0, sbw, ch);
  hbar_->setGeometry(0, Height() - sbw, cw, sbw);
  syncing_ = true;
  // The bars count in rows and columns, not pixels. The range is set before the value because Qt
  // clamps a value to the current range.
  vbar_->setRange(fixedRows_, std::max(fixedRows_, MaxTopRow()));
  vbar_->setPageStep(std::max(1, VisibleRowCount()));
  vbar_->setValue(topRow_);
  hbar_->setRange(fixedCols_, std::max(fixedCols_, MaxLeftCol()));
  hbar_->setPageStep(std::max(1, VisibleColCount()));
  hbar_->setValue(leftCol_);
  syncing_ = false;
}

// Returns an empty rectangle for a cell out of range, scrolled away or starting beyond the view. A
// cell partly in view gets its full size, not cut at the edge, and grid lines are not included.
TRect TCustomGrid::CellRect(int col, int row) const {
  if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return {};
  int cw = ClientWidth(), ch = ClientHeight();
  int x = 0;
  if (col < fixedCols_) {
    for (int c = 0; c < col; ++c) x += ColWidths(c) + gridLineWidth_;
  } else {
    if (col < leftCol_) return {};
    x = FixedWidth();
    // Adding stops once the edge is passed, so a far column does not cost a walk over all those
    // before it.
    for (int c = leftCol_; c < col && x < cw; ++c) x += ColWidths(c) + gridLineWidth_;
  }
  int y = 0;
  if (row < fixedRows_) {
    for (int r = 0; r < row; ++r) y += RowHeights(r) + gridLineWidth_;
  } else {
    if (row < topRow_) return {};
    y = FixedHeight();
    for (int r = topRow_; r < row && y < ch; ++r) y += RowHeights(r) + gridLineWidth_;
  }
  if (x >= cw || y >= ch) return {};
  return Bounds(x, y, ColWidths(col), RowHeights(row));
}

// Each step includes the grid line, so a line belongs to the cell before it. With widths of 64,
// lines of 1, one fixed column and leftCol_ 5, x = 64 is column 0 and x = 65 is column 5. A miss
// in one direction makes both results -1.
void TCustomGrid::MouseToCell(int x, int y, int& col, int& row) const {
  col = row = -1;
  int cw = ClientWidth(), ch = ClientHeight();
  if (x >= 0 && x < cw) {
    int cx = 0;
    for (int c = 0; c < fixedCols_ && c < colCount_ && col < 0; ++c) {
      cx += ColWidths(c) + gridLineWidth_;
      if (x < cx) col = c;
    }
    for (int c = leftCol_; c < colCount_ && col < 0 && cx <= x; ++c) {
      cx += ColWidths(c) + gridLineWidth_;
      if (x < cx) col = c;
    }
  }
  if (y >= 0 && y < ch) {
    int cy = 0;
    for (int r = 0; r < fixedRows_ && r < rowCount_ && row < 0; ++r) {
      cy += RowHeights(r) + gridLineWidth_;
      if (y < cy) row = r;
    }
    for (int r = topRow_; r < rowCount_ && row < 0 && cy <= y; ++r) {
      cy += RowHeights(r) + gridLineWidth_;
      if (y < cy) row = r;
    }
  }
  if (col < 0 || row < 0) col = row = -1;
}
TGridCoord TCustomGrid::MouseCoord(int x, int y) const {
  TGridCoord g;
  MouseToCell(x, y, g.X, g.Y);
  return g;
}

// Finds the column whose right border is nearest to x, within kSizingMargin and inside the fixed
// rows; -1 if none.
int TCustomGrid::SizingColumnAt(int x, int y) const {
  if (!(options_ & goColSizing) || y < 0 || y >= FixedHeight()) return -1;
  int best = -1, bestDist = kSizingMargin + 1;
  auto consider = [&](int c, int right) {
    // Distance is 0 on the grid line and counts from 1 on both sides: for a right edge at 64 and a
    // line of 1, x = 63 and x = 65 both give 1. On a tie the earlier column stays chosen.
    int d = x < right ? right - x : x >= right + gridLineWidth_ ? x - (right + gridLineWidth_) + 1 : 0;
    if (d <= kSizingMargin && d < bestDist) {
      best = c;
      bestDist = d;
    }
  };
  int cx = 0, cw = ClientWidth();
  for (int c = 0; c < fixedCols_ && c < colCount_; ++c) {
    cx += ColWidths(c);
    consider(c, cx);
    cx += gridLineWidth_;
  }
  // Goes a margin past the view so that a column ending just outside can still be grabbed.
  for (int c = leftCol_; c < colCount_ && cx < cw + kSizingMargin; ++c) {
    cx += ColWidths(c);
    consider(c, cx);
    cx += gridLineWidth_;
  }
  return best;
}

void TCustomGrid::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  if (kind == kMouseDown) {
    // Any press forgets an earlier drag and records the start point BeginDrag relies on. This must
    // precede OnSelectCell, whose handler may call BeginDrag.
    dragState_ = 0;
    dragStartX_ = dragX_ = x;
    dragStartY_ = dragY_ = y;
  }
  if (kind == kMouseDown && b == mbLeft) {
    int c = SizingColumnAt(x, y);
    if (c >= 0) {
      sizingCol_ = c;
      sizingStartX_ = x;
      sizingStartWidth_ = ColWidths(c);
    }
  }
  // A press that grabs a column border selects nothing. Otherwise the handler is asked about
  // unfixed cells, and the selection moves unless it clears can.
  if (kind == kMouseDown && b == mbLeft && sizingCol_ < 0 && OnSelectCell) {
    int c = -1, r = -1;
    MouseToCell(x, y, c, r);
    if (c >= fixedCols_ && r >= fixedRows_) {
      bool can = true;
      OnSelectCell(this, c, r, can);
      if (can) {
        SetCol(c);
        SetRow(r);
      }
    }
  }
  if (kind == kMouseMove && dragState_ != 0) DragMoved(x, y);
  if (kind == kMouseLeave && dragState_ != 0) EndDrag(false);
  // The release point is stored first because EndDrag asks about that position. State 1 means the
  // threshold was never reached, so such a release drops nothing.
  if (kind == kMouseUp && dragState_ != 0) {
    dragX_ = x;
    dragY_ = y;
    EndDrag(dragState_ == 2);
  }
  if (kind == kMouseUp && b == mbLeft) {
    // WndProc handles this message and calls the base method itself, so returning here keeps the
    // base from getting the release twice.
    Perform(platform::WM_LBUTTONUP, platform::WPARAM(s), PackPoint(x, y));
    return;
  }
  TWinControl::WidgetMouse(kind, b, s, x, y);
}

// Arms a drag from the last press: dragState_ is 0 for none, 1 for armed and 2 for dragging. A
// negative threshold stands for 5 pixels.
void TCustomGrid::BeginDrag(bool immediate, int threshold) {
  dragThreshold_ = threshold < 0 ? 5 : threshold;
  dragAccepted_ = false;
  dragState_ = 1;
  if (immediate) DragMoved(dragX_, dragY_);
}

void TCustomGrid::DragMoved(int x, int y) {
  dragX_ = x;
  dragY_ = y;
  if (dragState_ == 1) {
    // Reaching the threshold on one axis is enough: with 5, a move by (4, 4) waits and (5, 0)
    // starts. Once started, moving back does not return to waiting.
    if (std::abs(x - dragStartX_) < dragThreshold_ && std::abs(y - dragStartY_) < dragThreshold_) return;
    dragState_ = 2;
  }
  bool accept = false;
  // The grid is both source and target, and without a handler that accepts, the position is
  // refused.
  if (OnDragOver) OnDragOver(this, this, x, y, accept);
  dragAccepted_ = accept;
}

void TCustomGrid::EndDrag(bool drop) {
  const bool wasDragging = dragState_ == 2;
  // Cleared before the handlers run, so mouse events they cause find no drag in progress.
  dragState_ = 0;
  if (drop && wasDragging) {
    // The last position is asked once more: the drop goes where the release happened.
    bool accept = false;
    if (OnDragOver) OnDragOver(this, this, dragX_, dragY_, accept);
    if (accept && OnDragDrop) OnDragDrop(this, this, dragX_, dragY_);
  }
  dragAccepted_ = false;
}

// Sets the width from the whole travel since the press: starting at 64, pressed at 100 and
// released at 80, it becomes 44. The minimum of 1 keeps the column from vanishing. Does nothing
// when no column is being sized.
void TCustomGrid::EndSizing(int x) {
  if (sizingCol_ < 0) return;
  int c = sizingCol_;
  sizingCol_ = -1;
  SetColWidths(c, std::max(1, sizingStartWidth_ + (x - sizingStartX_)));
}

platform::LRESULT TCustomGrid::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == platform::WM_LBUTTONUP) {
    platform::LRESULT r = 0;
    // The message handler comes first and can take over the release by returning true; r is then
    // the result.
    if (OnMessage && OnMessage(msg, w, l, r)) return r;
    int x = PointX(l), y = PointY(l);
    // Read before EndSizing, which clears sizingCol_.
    bool wasSizing = Sizing();
    EndSizing(x);
    // A release that ends a sizing drag is no click.
    if (wasSizing) {
      if (OnMouseUp) OnMouseUp(this, mbLeft, TShiftState(w), x, y);
      return 0;
    }
    TWinControl::WidgetMouse(kMouseUp, mbLeft, TShiftState(w), x, y);
    return 0;
  }
  return TWinControl::WndProc(msg, w, l);
}

void TCustomGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  TCanvas* c = ControlCanvas();
  // The background is filled before OnDrawCell, so a handler paints over it. With default drawing
  // off and a handler set, the handler finds just the fill made by Paint.
  if (defaultDrawing_ || !OnDrawCell) {
    c->Brush()->SetColor((state & gdFixed) ? fixedColor_ : Color());
    c->FillRect(rect);
  }
  if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

void TCustomGrid::Paint(TCanvas& c) {
  painting_ = true;
  // The destructor resets painting_ even when a draw handler throws; otherwise Changed would keep
  // queueing its repaints.
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{painting_};
  int cw = ClientWidth(), ch = ClientHeight();
  c.Brush()->SetColor(Color());
  c.FillRect(Rect(0, 0, Width(), Height()));
  // Columns in view, with their left edges (taken now: sizes set while painting show next time).
  std::vector<std::pair<int, int>> cols;
  int x = 0;
  for (int col = 0; col < fixedCols_ && col < colCount_; ++col) {
    cols.push_back({col, x});
    x += ColWidths(col) + gridLineWidth_;
  }
  // The last column taken may be cut by the edge of the view.
  for (int col = leftCol_; col < colCount_ && x < cw; ++col) {
    cols.push_back({col, x});
    x += ColWidths(col) + gridLineWidth_;
  }
  std::vector<std::pair<int, int>> rows;
  int y = 0;
  for (int r = 0; r < fixedRows_ && r < rowCount_; ++r) {
    rows.push_back({r, y});
    y += RowHeights(r) + gridLineWidth_;
  }
  for (int r = topRow_; r < rowCount_ && y < ch; ++r) {
    rows.push_back({r, y});
    y += RowHeights(r) + gridLineWidth_;
  }
  // Sizes are copied along with the positions, so a handler that resizes a column or row cannot
  // shift the cells still to be drawn.
  std::vector<int> heights;
  for (auto& [r, ry] : rows) heights.push_back(RowHeights(r));
  std::vector<int> widths;
  for (auto& [col, cx] : cols) widths.push_back(ColWidths(col));
  // Grid lines.
  if (gridLineWidth_ > 0) {
    // Lines go first and lie outside the cell rectangles, so a handler drawing beyond its cell
    // covers them.
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < cols.size(); ++j) {
        bool fixed = rows[i].first < fixedRows_ || cols[j].first < fixedCols_;
        TGridOptions vert = fixed ? goFixedVertLine : goVertLine, horz = fixed ? goFixedHorzLine : goHorzLine;
        c.Brush()->SetColor(fixed ? clBlack : clSilver);
        int l = cols[j].second, t = rows[i].second, w = widths[j], h = heights[i];
        if (options_ & vert) c.FillRect(Rect(l + w, t, l + w + gridLineWidth_, t + h + gridLineWidth_));
        if (options_ & horz) c.FillRect(Rect(l, t + h, l + w + gridLineWidth_, t + h + gridLineWidth_));
      }
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    int r = rows[i].first;
    for (size_t j = 0; j < cols.size(); ++j) {
      int col = cols[j].first;
      TRect rc = Bounds(cols[j].second, rows[i].second, widths[j], heights[i]);
      TGridDrawState st = 0;
      if (r < fixedRows_ || col < fixedCols_) st |= gdFixed;
      else if (r == row_ && ((options_ & goRowSelect) || col == col_)) st |= gdSelected;
      DrawCell(col, r, rc, st);
    }
  }
}

void TCustomGrid::AssignProperties(const TControl& src) {
  TWinControl::AssignProperties(src);
  auto* g = dynamic_cast<const TCustomGrid*>(&src);
  if (!g) return;
  // Counts come before fixed counts, which are clamped to them: giving a grid of one column two
  // fixed columns would leave it with none.
  SetColCount(g->colCount_);
  SetRowCount(g->rowCount_);
  SetFixedCols(g->fixedCols_);
  SetFixedRows(g->fixedRows_);
  SetDefaultColWidth(g->defaultColWidth_);
  SetDefaultRowHeight(g->defaultRowHeight_);
  SetGridLineWidth(g->gridLineWidth_);
  SetOptions(g->options_);
  SetDefaultDrawing(g->defaultDrawing_);
  SetFixedColor(g->fixedColor_);
  // Events are copied only where the source has one, as streaming writes only assigned ones.
  if (g->OnDrawCell) OnDrawCell = g->OnDrawCell;
  if (g->OnMouseWheelDown) OnMouseWheelDown = g->OnMouseWheelDown;
  if (g->OnMouseWheelUp) OnMouseWheelUp = g->OnMouseWheelUp;
  if (g->OnTopLeftChanged) OnTopLeftChanged = g->OnTopLeftChanged;
}

// ---- TStringGrid

TStringGrid::TStringGrid(TComponent* owner) : TDrawGrid(owner) { rows_.resize(size_t(RowCount())); }
TStringGrid::~TStringGrid() = default;

void TStringGrid::SetRowCount(int v) {
  v = std::max(0, v);
  // Resized before the base call, which may refresh the grid and must find a text row for each new
  // index. Texts of removed rows are lost.
  rows_.resize(size_t(v));
  for (auto& r : rows_)
    if (r.size() > size_t(ColCount())) r.resize(size_t(ColCount()));
  TDrawGrid::SetRowCount(v);
}
// A row stores cells up to the last one written, and those beyond read as empty. The reference may
// become invalid when texts or the row count change.
const UnicodeString& TStringGrid::Cells(int col, int row) const {
  if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount()) return kEmpty;
  const auto& r = rows_[size_t(row)];
  return size_t(col) < r.size() ? r[size_t(col)] : kEmpty;
}
void TStringGrid::SetCells(int col, int row, const UnicodeString& text) {
  if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount()) return;
  auto& r = rows_[size_t(row)];
  // Rows grow on demand, so a wide grid with few texts stays small. Texts for cells out of range
  // are dropped silently.
  if (r.size() <= size_t(col)) r.resize(size_t(col) + 1);
  r[size_t(col)] = text;
  if (updating_ == 0) Invalidate();
}
void TStringGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  TCanvas* c = Canvas();
  if (DefaultDrawing() || !OnDrawCell) {
    c->Brush()->SetColor((state & gdFixed) ? FixedColor() : Color());
    c->FillRect(rect);
    // A clear brush keeps the text from painting its own background. The next SetColor makes the
    // brush solid again, so this does not carry over to the next cell's fill.
    c->Brush()->SetStyle(bsClear);
    c->TextRect(rect, rect.Left + 2, rect.Top + 2, Cells(col, row));
  }
  if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

}  // namespace ui
