// Grids of cells: the grid base with fixed rows and columns, per-column widths and per-row
// heights, two scroll bars counted in rows and columns, column sizing by the header borders;
// the owner-drawn grid and the string grid on it.
// Threads: main thread only, as every control of the visual layer.
#pragma once
#include <functional>
#include <vector>
#include "ui/Controls.h"

class QScrollBar;

namespace ui {

using TGridDrawState = uint8_t;
enum : uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };

using TGridOptions = uint16_t;
enum : uint16_t {
  goFixedVertLine = 1, goFixedHorzLine = 2, goVertLine = 4, goHorzLine = 8, goRangeSelect = 16,
  goDrawFocusSelected = 32, goRowSizing = 64, goColSizing = 128, goRowSelect = 256, goThumbTracking = 512,
};

struct TGridCoord {
  int X = -1, Y = -1;
  bool operator==(const TGridCoord&) const = default;
};

// Rows and columns below and right of the fixed ones scroll; TopRow and LeftCol are the first
// scrolling row and column in view and never pass the last position that still fills the view.
// Visible counts count whole cells only. Cells are separated by grid lines of GridLineWidth
// pixels at their right and bottom; a point on a line belongs to the cell before it.
// Painting: only the cells in view; invalidations coalesce into one paint per loop turn; a
// WM_SETREDRAW lock holds painting until it is released.
class TCustomGrid : public TWinControl {
 public:
  explicit TCustomGrid(TComponent* owner);
  ~TCustomGrid() override;
  const char* ClassName() const override { return "TCustomGrid"; }

  int ColCount() const { return colCount_; }
  void SetColCount(int v);
  int RowCount() const { return rowCount_; }
  virtual void SetRowCount(int v);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int v);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int v);
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int v);
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int v);
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int RowHeights(int row) const;
  void SetRowHeights(int row, int height);
  int GridLineWidth() const { return gridLineWidth_; }
  void SetGridLineWidth(int v);
  int LeftCol() const { return leftCol_; }
  void SetLeftCol(int v);
  int TopRow() const { return topRow_; }
  void SetTopRow(int v);
  int VisibleColCount() const;
  int VisibleRowCount() const;
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions v);
  bool DefaultDrawing() const { return defaultDrawing_; }
  void SetDefaultDrawing(bool v) { defaultDrawing_ = v; Changed(); }
  TColor FixedColor() const { return fixedColor_; }
  void SetFixedColor(TColor c) { fixedColor_ = c; Changed(); }
  // The current cell (the selected row with goRowSelect).
  int Row() const { return row_; }
  void SetRow(int v);
  int Col() const { return col_; }
  void SetCol(int v);

  // The cell's rectangle in client coordinates; empty for a cell out of view.
  TRect CellRect(int col, int row) const;
  // The cell under a client point; -1, -1 off the cells.
  void MouseToCell(int x, int y, int& col, int& row) const;
  TGridCoord MouseCoord(int x, int y) const;
  TCanvas* Canvas() { return ControlCanvas(); }
  int ClientWidth() const override;
  int ClientHeight() const override;

  std::function<void(TObject*, int ACol, int ARow, const TRect& Rect, TGridDrawState State)> OnDrawCell;
  // Wheel events: a handler that sets `handled` keeps the grid from scrolling.
  std::function<void(TObject*, TShiftState, TPoint, bool& handled)> OnMouseWheelDown, OnMouseWheelUp;
  TNotifyEvent OnTopLeftChanged;
  // Asked before a click makes a cell the current one; without a handler clicks leave the
  // current cell alone.
  std::function<void(TObject*, int ACol, int ARow, bool& canSelect)> OnSelectCell;

  // Dragging inside the grid, the grid being the source. BeginDrag arms a drag for the button
  // held now: at once when `immediate`, else once the pointer moved `threshold` pixels (-1: 5).
  // While it runs each move asks OnDragOver; releasing the button over a point it accepted
  // calls OnDragDrop. Leaving the grid or a release elsewhere ends it without a drop.
  void BeginDrag(bool immediate, int threshold = -1);
  void EndDrag(bool drop);
  bool Dragging() const { return dragState_ == 2; }
  std::function<void(TObject* sender, TObject* source, int x, int y, bool& accept)> OnDragOver;
  std::function<void(TObject* sender, TObject* source, int x, int y)> OnDragDrop;

  void AssignProperties(const TControl& src) override;
  // Mouse releases pass through WndProc as WM_LBUTTONUP (wParam the key state, lParam the
  // client point), so a derived grid sees them before the grid ends a sizing drag.
  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override;

  // Layer internal.
  void WheelTurned(int wheelDelta, TShiftState shift = 0, TPoint pos = {});
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;
  void ScrollBarMoved(bool vertical, int value);
  // Pixels from a column's right border within which a press in a fixed row starts sizing it.
  static constexpr int kSizingMargin = 3;
  bool Sizing() const { return sizingCol_ >= 0; }

 protected:
  // After ColWidths changed, also by code.
  virtual void ColWidthsChanged() {}
  virtual void RowHeightsChanged() {}
  virtual void TopLeftChanged();
  // Draws one cell: the default drawing when it is on, then OnDrawCell.
  virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state);
  void Paint(TCanvas& c) override;
  void Resized() override;
  void Changed();
  // BeginUpdate / EndUpdate nest: no repaint until the last EndUpdate.
  void BeginUpdateGrid() { ++updating_; }
  void EndUpdateGrid();
  int updating_ = 0;

 private:
  int MaxTopRow() const;
  int MaxLeftCol() const;
  int FixedWidth() const;
  int FixedHeight() const;
  void UpdateScrollBars();
  // The column whose right border is within the margin of x, in the fixed rows; -1 when none.
  int SizingColumnAt(int x, int y) const;
  void EndSizing(int x);

  int colCount_ = 5, rowCount_ = 5;
  int fixedCols_ = 1, fixedRows_ = 1;
  int defaultColWidth_ = 64, defaultRowHeight_ = 24;
  int gridLineWidth_ = 1;
  int leftCol_ = 1, topRow_ = 1;
  int row_ = 1, col_ = 1;
  TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
  bool defaultDrawing_ = true;
  TColor fixedColor_ = clBtnFace;
  std::vector<int> colWidths_;   // -1: the default width
  std::vector<int> rowHeights_;  // -1: the default height
  QScrollBar* vbar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  bool syncing_ = false;
  int sizingCol_ = -1;
  // 0 none, 1 armed (waiting for the threshold), 2 dragging.
  int dragState_ = 0;
  int dragThreshold_ = 5;
  int dragStartX_ = 0, dragStartY_ = 0, dragX_ = 0, dragY_ = 0;
  bool dragAccepted_ = false;
  void DragMoved(int x, int y);
  int sizingStartX_ = 0, sizingStartWidth_ = 0;
  bool painting_ = false;
  std::vector<int> repaintRows_;
};

class TDrawGrid : public TCustomGrid {
 public:
  explicit TDrawGrid(TComponent* owner) : TCustomGrid(owner) {}
  const char* ClassName() const override { return "TDrawGrid"; }
  UI_NEW_INSTANCE(TDrawGrid)
};

// A grid of texts.
class TStringGrid : public TDrawGrid {
 public:
  explicit TStringGrid(TComponent* owner);
  ~TStringGrid() override;
  const char* ClassName() const override { return "TStringGrid"; }
  UI_NEW_INSTANCE(TStringGrid)

  void SetRowCount(int v) override;
  // Empty text outside the grid; writes outside it are ignored.
  const UnicodeString& Cells(int col, int row) const;
  void SetCells(int col, int row, const UnicodeString& text);
  // Rows->BeginUpdate / EndUpdate: no repaint until the last EndUpdate.
  void BeginUpdate() { BeginUpdateGrid(); }
  void EndUpdate() { EndUpdateGrid(); }
  bool Updating() const { return updating_ > 0; }

 protected:
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;

 private:
  std::vector<std::vector<UnicodeString>> rows_;
};

}  // namespace ui
