#include "ui/Grids.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {
class GridWidget : public ZWidget {
 public:
  explicit GridWidget(TStringGrid* g) : ZWidget(true), grid_(g) {}

 protected:
  void wheelEvent(QWheelEvent* e) override {
    GuardedCall([&] { grid_->WheelTurned(e->angleDelta().y()); });
    e->accept();
  }

 private:
  TStringGrid* grid_;
};
const UnicodeString kEmpty;
}  // namespace

TStringGrid::TStringGrid(TComponent* owner) : TWinControl(owner, new GridWidget(this)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  vbar_ = new QScrollBar(Qt::Vertical, widget_);
  vbar_->hide();
  QObject::connect(vbar_, &QScrollBar::valueChanged, [this](int v) {
    if (!syncing_) SetTopRow(fixedRows_ + v);
  });
  SetColor(clWindow);
  rows_.resize(5);
  SetBounds(0, 0, 320, 120);
}
TStringGrid::~TStringGrid() = default;

void TStringGrid::Changed() {
  UpdateScrollBar();
  if (updating_ == 0) Invalidate();
}
void TStringGrid::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) Changed();
}

void TStringGrid::SetColCount(int v) {
  colCount_ = std::max(1, v);
  Changed();
}
void TStringGrid::SetRowCount(int v) {
  v = std::max(0, v);
  rows_.resize(size_t(v));
  for (auto& r : rows_)
    if (r.size() > size_t(colCount_)) r.resize(size_t(colCount_));
  row_ = std::clamp(row_, std::min(fixedRows_, v), std::max(0, v - 1));
  SetTopRow(topRow_);
  Changed();
}
void TStringGrid::SetFixedRows(int v) {
  fixedRows_ = std::clamp(v, 0, std::max(0, RowCount()));
  SetTopRow(topRow_);
  Changed();
}
const UnicodeString& TStringGrid::Cells(int col, int row) const {
  if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return kEmpty;
  const auto& r = rows_[size_t(row)];
  return size_t(col) < r.size() ? r[size_t(col)] : kEmpty;
}
void TStringGrid::SetCells(int col, int row, const UnicodeString& text) {
  if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return;
  auto& r = rows_[size_t(row)];
  if (r.size() <= size_t(col)) r.resize(size_t(col) + 1);
  r[size_t(col)] = text;
  if (updating_ == 0) Invalidate();
}
int TStringGrid::ColWidths(int col) const {
  if (col < 0 || col >= colCount_) return 0;
  return size_t(col) < colWidths_.size() && colWidths_[size_t(col)] >= 0 ? colWidths_[size_t(col)] : defaultColWidth_;
}
void TStringGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= colCount_) return;
  if (colWidths_.size() <= size_t(col)) colWidths_.resize(size_t(col) + 1, -1);
  colWidths_[size_t(col)] = std::max(0, width);
  Changed();
}

int TStringGrid::ClientWidth() const {
  return std::max(0, Width() - (vbar_ && !vbar_->isHidden() ? VScrollBarWidth() : 0));
}
int TStringGrid::VisibleRowCount() const {
  int h = ClientHeight() - fixedRows_ * (defaultRowHeight_ + 1);
  return std::max(0, h / (defaultRowHeight_ + 1));
}
void TStringGrid::SetTopRow(int v) {
  int maxTop = std::max(fixedRows_, RowCount() - std::max(1, VisibleRowCount()));
  v = std::clamp(v, fixedRows_, maxTop);
  if (v == topRow_) return;
  topRow_ = v;
  Changed();
}
void TStringGrid::SetRow(int v) {
  if (v < fixedRows_ || v >= RowCount()) return;
  row_ = v;
  if (row_ < topRow_) SetTopRow(row_);
  else if (row_ >= topRow_ + VisibleRowCount()) SetTopRow(row_ - VisibleRowCount() + 1);
  if (updating_ == 0) Invalidate();
}
void TStringGrid::WheelTurned(int wheelDelta) {
  int notches = wheelDelta / 120;
  if (notches == 0 && wheelDelta != 0) notches = wheelDelta > 0 ? 1 : -1;
  SetTopRow(topRow_ - notches * MouseWheelScrollLines());
}
void TStringGrid::Resized() {
  SetTopRow(topRow_);
  UpdateScrollBar();
}

void TStringGrid::UpdateScrollBar() {
  if (!vbar_) return;
  int scrolling = RowCount() - fixedRows_;
  int visible = VisibleRowCount();
  bool need = scrolling > visible;
  vbar_->setVisible(need);
  int sbw = VScrollBarWidth();
  vbar_->setGeometry(Width() - sbw, 0, sbw, Height());
  syncing_ = true;
  vbar_->setRange(0, std::max(0, scrolling - visible));
  vbar_->setPageStep(std::max(1, visible));
  vbar_->setValue(topRow_ - fixedRows_);
  syncing_ = false;
}

TRect TStringGrid::CellRect(int col, int row) const {
  if (col < 0 || col >= colCount_ || row < 0 || row >= RowCount()) return {};
  int x = 0;
  for (int c = 0; c < col; ++c) x += ColWidths(c) + 1;
  int y;
  if (row < fixedRows_) y = row * (defaultRowHeight_ + 1);
  else if (row < topRow_) return {};
  else y = (fixedRows_ + row - topRow_) * (defaultRowHeight_ + 1);
  return Bounds(x, y, ColWidths(col), defaultRowHeight_);
}
void TStringGrid::MouseToCell(int x, int y, int& col, int& row) const {
  col = row = -1;
  int cx = 0;
  for (int c = 0; c < colCount_; ++c) {
    int w = ColWidths(c) + 1;
    if (x >= cx && x < cx + w) col = c;
    cx += w;
  }
  int line = y / (defaultRowHeight_ + 1);
  int r = line < fixedRows_ ? line : topRow_ + line - fixedRows_;
  if (y >= 0 && r >= 0 && r < RowCount()) row = r;
  if (col < 0 || row < 0) col = row = -1;
}

void TStringGrid::Paint(TCanvas& c) {
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
  int lastRow = std::min(RowCount() - 1, topRow_ + VisibleRowCount());
  auto drawRow = [&](int r) {
    for (int col = 0; col < colCount_; ++col) {
      TRect rc = CellRect(col, r);
      if (rc.Width() <= 0 || rc.Left >= ClientWidth()) continue;
      TGridDrawState st = 0;
      if (r < fixedRows_ || col < fixedCols_) st |= gdFixed;
      if (r == row_ && !(st & gdFixed)) st |= gdSelected;
      if (defaultDrawing_ || !OnDrawCell) {
        c.Brush()->SetColor((st & gdFixed) ? fixedColor_ : Color());
        c.FillRect(rc);
        c.Pen()->SetColor(clBtnShadow);
        c.MoveTo(rc.Right, rc.Top);
        c.LineTo(rc.Right, rc.Bottom + 1);
        c.MoveTo(rc.Left, rc.Bottom);
        c.LineTo(rc.Right + 1, rc.Bottom);
        c.Brush()->SetStyle(bsClear);
        c.TextRect(rc, rc.Left + 2, rc.Top + 2, Cells(col, r));
      }
      if (OnDrawCell) OnDrawCell(this, col, r, rc, st);
    }
  };
  for (int r = 0; r < fixedRows_ && r < RowCount(); ++r) drawRow(r);
  for (int r = topRow_; r <= lastRow; ++r) drawRow(r);
}

}  // namespace ui
