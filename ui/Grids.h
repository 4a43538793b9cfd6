// Grids of cells: the string grid with its fixed title rows, column widths and scrolling.
#pragma once
#include <functional>
#include <vector>
#include "ui/Controls.h"

class QScrollBar;

namespace ui {

using TGridDrawState = uint8_t;
enum : uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };

// A grid of texts. Rows below the fixed ones scroll; only the rows in view are painted.
class TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TComponent* owner);
  ~TStringGrid() override;
  const char* ClassName() const override { return "TStringGrid"; }
  UI_NEW_INSTANCE(TStringGrid)

  int ColCount() const { return colCount_; }
  void SetColCount(int v);
  int RowCount() const { return int(rows_.size()); }
  void SetRowCount(int v);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int v);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int v) { fixedCols_ = v < 0 ? 0 : v; Changed(); }
  // Empty text outside the grid; writes outside it are ignored.
  const UnicodeString& Cells(int col, int row) const;
  void SetCells(int col, int row, const UnicodeString& text);
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int v) { defaultColWidth_ = v; Changed(); }
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int v) { defaultRowHeight_ = v < 1 ? 1 : v; Changed(); }
  // First scrolling row shown.
  int TopRow() const { return topRow_; }
  void SetTopRow(int v);
  // Scrolling rows that fit whole in the client area.
  int VisibleRowCount() const;
  int Row() const { return row_; }
  void SetRow(int v);
  bool DefaultDrawing() const { return defaultDrawing_; }
  void SetDefaultDrawing(bool v) { defaultDrawing_ = v; Changed(); }
  TColor FixedColor() const { return fixedColor_; }
  void SetFixedColor(TColor c) { fixedColor_ = c; Changed(); }
  // Rows->BeginUpdate / EndUpdate: no repaint until the last EndUpdate.
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  TRect CellRect(int col, int row) const;
  // The cell under a client point; -1, -1 outside the cells.
  void MouseToCell(int x, int y, int& col, int& row) const;
  TCanvas* Canvas() { return ControlCanvas(); }
  int ClientWidth() const override;

  std::function<void(TObject*, int ACol, int ARow, const TRect& Rect, TGridDrawState State)> OnDrawCell;

  // Layer internal.
  void WheelTurned(int wheelDelta);

 protected:
  void Paint(TCanvas& c) override;
  void Resized() override;

 private:
  void Changed();
  void UpdateScrollBar();
  int colCount_ = 5;
  int fixedRows_ = 1, fixedCols_ = 1;
  int defaultColWidth_ = 64, defaultRowHeight_ = 24;
  int topRow_ = 1, row_ = 1;
  int updating_ = 0;
  bool defaultDrawing_ = true;
  TColor fixedColor_ = clBtnFace;
  std::vector<int> colWidths_;
  std::vector<std::vector<UnicodeString>> rows_;
  QScrollBar* vbar_ = nullptr;
  bool syncing_ = false;
};

}  // namespace ui
