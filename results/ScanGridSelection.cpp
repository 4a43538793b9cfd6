// The grid's selection model and its mouse handling. Invariant: an item is in Selection exactly
// when its selected flag is set; SelectedBytes is the sum of their sizes; only items of status 0
// or 1 enter.
#include <algorithm>

#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "foundation/LibGenControls.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "settings/RegistrySettings.h"
#include "ui/StdCtrls.h"
#include "ui/Forms.h"

namespace {
// A size of all ones counts as zero, so that one such item cannot wreck the byte total.
uint64_t SizeOfItem(const TScanItem* item) { return item->Size != ~uint64_t(0) ? item->Size : 0; }
bool Selectable(const TScanItem* item) { return item && item->View && item->View->Status <= 1; }
bool IsSelected(const TScanItem* item) { return item && item->View && item->View->Selected; }
}  // namespace

void TScanDrawGrid::InstallSelectionHandlers() {
  OnMouseDown = [this](ui::TObject*, ui::TMouseButton b, ui::TShiftState, int x, int y) { GridMouseDown(b, x, y); };
  OnMouseUp = [this](ui::TObject*, ui::TMouseButton, ui::TShiftState, int, int) { GridMouseUp(); };
  OnMouseWheelDown = [this](ui::TObject*, ui::TShiftState, ui::TPoint, bool&) { GridWheel(true); };
  OnMouseWheelUp = [this](ui::TObject*, ui::TShiftState, ui::TPoint, bool&) { GridWheel(false); };
  OnMouseMove = [this](ui::TObject*, ui::TShiftState, int x, int y) { GridMouseMove(x, y); };
  OnMouseLeave = [this](ui::TObject*) { GridMouseLeave(); };
  OnDblClick = [this](ui::TObject*) { GridDblClick(); };
  // The drag reorders items of a row; it never leaves the grid.
  OnDragOver = [this](ui::TObject*, ui::TObject* source, int x, int y, bool& accept) {
    accept = source == this && DragOverAccepts(x, y);
  };
  OnDragDrop = [this](ui::TObject*, ui::TObject*, int x, int y) { DragDropAt(x, y); };
  // The platform grid's own cell selection is never used.
  OnSelectCell = [](ui::TObject*, int, int, bool& canSelect) { canSelect = false; };
  OnClick = [](ui::TObject*) {};
  OnMouseEnter = [](ui::TObject*) {};
}

// KeyDown, when set, replaces the platform's key state for every modifier test in the mouse
// handlers here.
bool TScanDrawGrid::IsKeyDown(uint16_t vk) const { return KeyDown ? KeyDown(vk) : ui::IsVirtualKeyDown(vk); }

// Clears flags through the list itself, so the cost follows the selection and not the grid. It
// neither repaints nor updates the status bar: callers follow up with AfterSelectionChange.
void TScanDrawGrid::ClearSelection() {
  for (TScanItem* item : Selection)
    if (item->View) item->View->Selected = 0;
  Selection.clear();
  SelectedBytes = 0;
  if (tabView_) tabView_->HideExifPanel();
  CurrentItem = nullptr;
}

// Refuses null, items of status above 1 and items already selected, which keeps duplicates out of
// the list and counts each size once. Hidden items are not refused here; callers that walk Items
// filter them first.
bool TScanDrawGrid::AddToSelection(TScanItem* item) {
  if (!Selectable(item) || item->View->Selected) return false;
  item->View->Selected = 1;
  Selection.push_back(item);
  SelectedBytes += SizeOfItem(item);
  return true;
}

void TScanDrawGrid::RemoveFromSelection(TScanItem* item) {
  if (!IsSelected(item)) return;
  item->View->Selected = 0;
  auto it = std::find(Selection.begin(), Selection.end(), item);
  if (it != Selection.end()) Selection.erase(it);
  // The subtraction is capped because the total is unsigned: with 100 bytes left and an item that
  // now reports 150, it ends at 0 instead of wrapping to a huge value.
  SelectedBytes -= std::min(SelectedBytes, SizeOfItem(item));
}

// Bulk removal with a single pass over Selection, where the one-item overload searches the list
// for each call. An item listed twice is subtracted once, since its flag is already cleared the
// second time.
void TScanDrawGrid::RemoveFromSelection(const std::vector<TScanItem*>& items) {
  bool any = false;
  for (TScanItem* item : items) {
    if (!IsSelected(item)) continue;
    // Cleared flags mark the items the one pass below drops.
    item->View->Selected = 0;
    SelectedBytes -= std::min(SelectedBytes, SizeOfItem(item));
    any = true;
  }
  if (!any) return;
  Selection.erase(std::remove_if(Selection.begin(), Selection.end(), [](const TScanItem* i) { return !IsSelected(i); }),
                  Selection.end());
}

void TScanDrawGrid::SelectAll() {
  ClearSelection();
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* item : g->Items)
      if (item->View && !item->View->IsHidden()) AddToSelection(item);
  CurrentItem = nullptr;
}

void TScanDrawGrid::SelectItem(TScanItem* item, bool keep) {
  if (!keep) ClearSelection();
  AddToSelection(item);
}

// Publishes a finished change: repaint, item info reset, then count and bytes in the status bar.
// The add and remove methods leave this to their callers, so a bulk change does it once.
void TScanDrawGrid::AfterSelectionChange() {
  Invalidate();
  ShowItemInfo(nullptr);
  if (tabView_) tabView_->ShowSelectionInStatusBar(int32_t(Selection.size()), SelectedBytes);
}

// Adds the rectangle between two cells given in any order: corners (4, 2) and (2, 5) cover columns
// 2 to 4 of rows 2 to 5. A corner on a header returns before clearing, so the selection survives.
void TScanDrawGrid::SelectRange(ui::TPoint a, ui::TPoint b, bool clearFirst) {
  if (a.X == 0 || a.Y == 0 || b.X == 0 || b.Y == 0) return;
  if (clearFirst) ClearSelection();
  const int32_t c0 = std::min(a.X, b.X), c1 = std::max(a.X, b.X);
  for (int32_t row = std::min(a.Y, b.Y); row <= std::max(a.Y, b.Y); ++row) {
    TGroupItems* g = GetRowGroup(row);
    if (!g) break;
    for (int32_t col = std::max(c0, 1); col <= c1 && col <= g->Count(); ++col) {
      // Column 1 shows visible item 0. Count can exceed the number of visible items, so a null
      // ends the row.
      TScanItem* item = g->GetVisibleItem(col - 1);
      if (!item) break;
      AddToSelection(item);
    }
  }
}

void TScanDrawGrid::SelectRow(int32_t row, bool select) {
  if (row == 0) return;
  TGroupItems* g = GetRowGroup(row);
  if (g)
    for (TScanItem* item : g->Items) {
      // Hidden items are skipped in both directions: unselecting a row leaves a hidden selected
      // item selected.
      if (!item->View || item->View->IsHidden()) continue;
      if (select)
        AddToSelection(item);
      else
        RemoveFromSelection(item);
    }
  AfterSelectionChange();
}

void TScanDrawGrid::SelectColumn(int32_t column, bool select) {
  if (column >= 1)
    for (TGroupItems* g : *ShownGroups) {
      // A column means a position among each group's visible items, so groups too short to reach
      // it are passed over.
      if (g->Count() < column) continue;
      TScanItem* item = g->GetVisibleItem(column - 1);
      if (!item) continue;
      if (select)
        AddToSelection(item);
      else
        RemoveFromSelection(item);
    }
  AfterSelectionChange();
}

// Moves a selection of exactly one item to the neighbouring cell for the arrow keys 37 to 40
// (left, up, right, down). Returns the item moved to, or null when there is no such cell, in which
// case nothing has changed.
TScanItem* TScanDrawGrid::MoveSingleSelection(uint16_t key) {
  if (Selection.size() != 1) return nullptr;
  TScanItem* old = Selection.front();
  const uint64_t cell = FindItemCell(old);
  if (cell == kNoCell) return nullptr;
  int32_t row = CellRow(cell), col = CellCol(cell);
  switch (key) {
    case 37: --col; break;
    case 38: --row; break;
    case 39: ++col; break;
    case 40: ++row; break;
    default: break;
  }
  if (row <= 0 || col <= 0) return nullptr;
  TScanItem* next = GetCellItem(row, col);
  // Checked before the old item is removed, so a move into an empty cell keeps the selection.
  if (!next) return nullptr;
  RemoveFromSelection(old);
  AddToSelection(next);
  AfterSelectionChange();
  return next;
}

void TScanDrawGrid::GridMouseDown(ui::TMouseButton button, int32_t x, int32_t y) {
  MousePosition = {x, y};
  int32_t col = -1, row = -1;
  MouseToCell(x, y, col, row);
  // Set before the dispatch because the click handlers read it, and a later drag takes it as the
  // source cell.
  MouseCell = {col, row};
  MouseLeft = button == ui::mbLeft;
  MouseRight = button == ui::mbRight;
  MouseMiddle = button == ui::mbMiddle;
  // Index 0 is the header in each direction. A position outside the cells gives -1, which also
  // lands in the item branch, where it is filtered out.
  if (col != 0 && row != 0)
    ItemCellClick(button);
  else if (col != 0)
    ColumnHeaderClick(button);
  else if (row != 0)
    RowHeaderClick(button);
  else
    CornerClick();
  Invalidate();
  // Updated only after the handlers, since a Shift click needs the previous cell as its anchor.
  // Each click moves the anchor, Shift clicks included.
  LastClickedCell = MouseCell;
}

void TScanDrawGrid::GridMouseUp() { MouseLeft = MouseRight = MouseMiddle = false; }

void TScanDrawGrid::GridDblClick() {
  if (MouseItem()) RunItemAction(eItemAction::OpenMouseItem);
}

void TScanDrawGrid::ItemCellClick(ui::TMouseButton button) {
  // Outside every cell (-1) the selection stays as it is.
  if (button == ui::mbLeft && MouseCell.X > 0 && MouseCell.Y > 0) {
    TScanItem* item = GetCellItem(MouseCell.Y, MouseCell.X);
    if (IsKeyDown(ui::VK_SHIFT)) {
      // The range is added to what is already selected; nothing is cleared first.
      SelectRange(LastClickedCell, MouseCell, false);
    } else if (IsKeyDown(ui::VK_CONTROL)) {
      if (!item) {
        if (tabView_) tabView_->ShowItemInStatusBar(nullptr);
      } else {
        // Only a Ctrl press on an item starts a drag, so plain clicks never reorder a row.
        BeginDrag(false, 4);
        if (IsSelected(item))
          RemoveFromSelection(item);
        else
          AddToSelection(item);
      }
    } else if (item) {
      // A plain click on the only selected item unselects it; on one of several selected items it
      // keeps just that one.
      if (IsSelected(item) && Selection.size() == 1)
        RemoveFromSelection(item);
      else
        SelectItem(item, false);
    } else {
      ClearSelection();
    }
  }
  AfterSelectionChange();
}

void TScanDrawGrid::RowHeaderClick(ui::TMouseButton button) {
  if (button != ui::mbLeft || IsKeyDown(ui::VK_SHIFT)) return;
  TGroupItems* g = GetRowGroup(MouseCell.Y);
  sGroupStatistics s;
  // Read before ClearSelection, which would reset the very flags being counted.
  if (g) g->GetStatistics(s);
  if (!IsKeyDown(ui::VK_CONTROL)) ClearSelection();
  // Selects the row unless all its present items were selected: 2 of 3 selects the rest, 3 of 3
  // unselects. The test for more than zero keeps a row with nothing present from counting as fully
  // selected.
  SelectRow(MouseCell.Y, !(s.Selected > 0 && s.Present == s.SelectedPresent));
}

void TScanDrawGrid::ColumnHeaderClick(ui::TMouseButton button) {
  if (button != ui::mbLeft || IsKeyDown(ui::VK_SHIFT)) return;
  const int32_t column = MouseCell.X;
  int32_t count = 0, sum = 0;
  // Like the row header, counts before clearing. With an empty selection the walk is skipped: both
  // counters stay 0 and the column gets selected.
  if (!Selection.empty() && column >= 1)
    for (TGroupItems* g : *ShownGroups) {
      if (g->Count() < column) continue;
      TScanItem* item = g->GetVisibleItem(column - 1);
      if (!Selectable(item)) continue;
      ++count;
      if (item->View->Selected) ++sum;
    }
  if (!IsKeyDown(ui::VK_CONTROL)) ClearSelection();
  // With 5 selectable items, 3 selected gives true and selects all; 5 selected gives false and
  // unselects them.
  SelectColumn(column, sum != count || sum == 0);
}

// Looks for one visible, selectable item not yet selected and stops at the first. If there is one,
// everything gets selected; otherwise the selection is cleared.
void TScanDrawGrid::CornerClick() {
  bool some = false;
  for (TGroupItems* g : *ShownGroups) {
    for (TScanItem* item : g->Items)
      if (item->View && !item->View->IsHidden() && Selectable(item) && !item->View->Selected) {
        some = true;
        break;
      }
    if (some) break;
  }
  if (some)
    SelectAll();
  else
    ClearSelection();
  AfterSelectionChange();
}

void TScanDrawGrid::GridWheel(bool down) {
  const bool shift = IsKeyDown(ui::VK_SHIFT);
  if (down) {
    if (shift) {
      if (ColumnsRightOfView() > 0) SetLeftCol(LeftCol() + 1);
    } else if (RowsBelowView() > 0) {
      SetTopRow(TopRow() + 1);
    }
  } else if (shift) {
    // Scrolling stops at 1 because column 0 and row 0 are the headers.
    if (LeftCol() != 1) SetLeftCol(LeftCol() - 1);
  } else if (TopRow() != 1) {
    SetTopRow(TopRow() - 1);
  }
}

// ---- column widths

void TScanDrawGrid::EqualColumnWidths(int32_t column) {
  LockRedraw(this);
  // Starts at 1, so the group column keeps its width; an index out of range changes nothing.
  for (int32_t i = 1; i < ColCount(); ++i)
    if (i != column && column >= 0 && column < ColCount()) SetColWidths(i, ColWidths(column));
  UnlockRedraw(this);
  Invalidate();
}

void TScanDrawGrid::ColWidthsChanged() {
  // The snapshot leaves out column 0, hence one entry fewer than the columns. Any other length, as
  // after it has been emptied, means there is nothing to compare with.
  if (Resizing || ColCount() < 2 || ColumnWidthSnapshot.size() != size_t(ColCount() - 1)) return;
  int32_t changed = -1;
  for (int32_t c = 1; c < ColCount() && changed < 0; ++c)
    if (ColWidths(c) != ColumnWidthSnapshot[size_t(c - 1)]) changed = c;
  if (changed < 0) return;
  // Emptied first: the widths set below are the grid's own.
  ColumnWidthSnapshot.clear();
  const bool ctrl = IsKeyDown(ui::VK_CONTROL);
  SetDefaultColumnWidth(changed, true);
  // Posted, not called, so the other columns are set after the current message has been handled.
  if (ctrl) platform::PostMessageW(Handle(), WM_GridEqualColWidths, platform::WPARAM(changed), 0);
}

// ---- reordering by drag

bool TScanDrawGrid::DragOverAccepts(int32_t x, int32_t y) {
  int32_t col = -1, row = -1;
  MouseToCell(x, y, col, row);
  // Items move only within the row where the button went down; MouseCell still holds that cell, as
  // mouse moves do not change it.
  if (row < 1 || col < 1 || row != MouseCell.Y || col == MouseCell.X || MouseCell.X < 1) return false;
  if (!GetCellItem(row, col) || !GetCellItem(MouseCell.Y, MouseCell.X)) return false;
  const ui::TRect r = CellRect(col, row);
  // Dropping before the right neighbour would change nothing, so only its far edge accepts; the
  // left neighbour mirrors this. Cells farther away accept at either edge.
  if (col == MouseCell.X + 1) return x >= r.Right - 20;
  if (col == MouseCell.X - 1) return x <= r.Left + 20;
  return (r.Left <= x && x <= r.Left + 20) || (r.Right - 20 <= x && x <= r.Right);
}

void TScanDrawGrid::DragDropAt(int32_t x, int32_t y) {
  int32_t col = -1, row = -1;
  MouseToCell(x, y, col, row);
  TGroupItems* g = GetRowGroup(MouseCell.Y);
  TScanItem* dragged = GetCellItem(MouseCell.Y, MouseCell.X);
  if (!g || !dragged || row != MouseCell.Y || col < 1 || col == MouseCell.X || !GetCellItem(row, col)) return;
  const ui::TRect r = CellRect(col, row);
  const bool after = r.Left + (r.Right - r.Left) / 2 <= x;
  // Visible positions, 0-based; the target sits at col - 1.
  const int32_t target = col - 1;
  // Taking the dragged item out shifts those after it left by one. From column 1 to column 4 the
  // target is 3: after it gives 3, before it gives 2. From column 4 to column 2 the target is 1:
  // after gives 2, before gives 1.
  const int32_t refVisible = MouseCell.X < col ? (after ? target : target - 1) : (after ? target + 1 : target);
  TScanItem* reference = g->GetVisibleItem(refVisible);
  if (!reference) return;
  auto index = [&](TScanItem* item) {
    return int32_t(std::find(g->Items.begin(), g->Items.end(), item) - g->Items.begin());
  };
  TScanItem* oldFirst = g->Items.front();
  // Visible positions differ from places in Items when the group has hidden items, so both are
  // looked up again.
  if (g->MoveItem(index(dragged), index(reference)) != 0) return;
  TScanItem* newFirst = g->Items.front();
  if (newFirst != oldFirst) {
    // The total follows the group's first item: 1000 with a first item of 200 replaced by one of
    // 300 becomes 1100.
    MastersVolume = MastersVolume + SizeOfItem(newFirst) - SizeOfItem(oldFirst);
    if (Scan) Scan->ApplyGroupUpdates(nullptr);
  }
  Invalidate();
}

// ---- hover hint

namespace {
int32_t HintDelay(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }
}  // namespace

// Computes the band of text lines at the bottom of a cell, the only part where hovering brings up
// the hint. False when the cell has no item or no text, or is too narrow.
bool TScanDrawGrid::HintZoneOf(uint64_t cell, ui::TRect& zone) {
  TScanItem* item = GetCellItem(cell);
  if (!item) return false;
  const int32_t index = std::clamp(CellSizeIndex, 0, 4);
  const sCellLayoutRow& layout = kCellLayout[index];
  const int32_t kind = std::clamp(item->View && item->View->Group ? item->View->Group->Kind : item->PoolKind(), 0, 3);
  const int32_t n = kTextLines[index][kind].Lines;
  const int32_t h = std::max(0, LineHeights[size_t(index)]);
  // n lines have n - 1 gaps: 3 lines of height 14 with spacing 2 give 46.
  const int32_t band = n > 0 ? n * h + (n - 1) * layout.LineSpacing : 0;
  const ui::TRect r = CellRectOf(cell);
  const int32_t inset = layout.TextIndent + layout.CellInset;
  zone = {r.Left + inset, r.Bottom - layout.CellInset - layout.TextMargin - band, r.Right - inset,
          r.Bottom - layout.CellInset - layout.TextMargin};
  return band > 0 && zone.Left < zone.Right;
}

void TScanDrawGrid::HideHint() {
  if (tabView_) tabView_->HideCellHint();
}

void TScanDrawGrid::StopHoverTimer() {
  if (Hover.Timer) Hover.Timer->SetEnabled(false);
}

void TScanDrawGrid::StartHoverTimer(int32_t ms) {
  if (!Hover.Timer) return;
  if (!Hover.Timer->OnTimer) Hover.Timer->OnTimer = [this](ui::TObject*) { HoverTimerTick(); };
  // Switched off and on again so that the delay counts from now, even if the timer was running.
  Hover.Timer->SetEnabled(false);
  Hover.Timer->SetInterval(unsigned(ms));
  Hover.Timer->SetEnabled(true);
}

void TScanDrawGrid::GridMouseMove(int32_t x, int32_t y) {
  if (ShownGroups->empty()) return;
  int32_t col = -1, row = -1;
  MouseToCell(x, y, col, row);
  const uint64_t cell = col < 0 || row < 0 ? kNoCell : PackCell(row, col);
  // Runs only on entering another cell, and puts the hover state back to 1 so the new cell begins
  // its own wait.
  if (cell != Hover.Cell) {
    Hover.Cell = cell;
    Hover.Item = cell == kNoCell || row == 0 || col == 0 ? nullptr : GetCellItem(cell);
    StopHoverTimer();
    Hover.State = 1;
    HideHint();
    if (tabView_) tabView_->ShowItemInStatusBar(Hover.Item);
  }
  if (Hover.Item) {
    if (!(Host() && Host()->ShowCellHint())) return;
    ui::TRect zone;
    if (HintZoneOf(Hover.Cell, zone) && zone.Left <= x && x < zone.Right && zone.Top <= y && y < zone.Bottom) {
      // States: 0 after leaving the grid, 1 idle, 2 waiting to show, 3 shown, 4 expired. Moving
      // inside the zone starts the wait once, but in state 3 each move prolongs the display.
      if (Hover.State == 0 || Hover.State == 1) {
        StartHoverTimer(HintDelay(RegistrySettings.TimerOn, 1200));
        Hover.State = 2;
      } else if (Hover.State == 3) {
        StartHoverTimer(HintDelay(RegistrySettings.TimerOff, 8000));
      }
      return;
    }
  }
  StopHoverTimer();
  if (Hover.State != 1) HideHint();
  Hover.State = 1;
}

void TScanDrawGrid::HoverTimerTick() {
  if (Hover.State == 2) {
    StartHoverTimer(HintDelay(RegistrySettings.TimerOff, 8000));
    Hover.State = 3;
    TScanItem* item = Hover.Item;
    ui::TRect zone;
    // Tested again because the item's status may have changed during the wait. If it fails, no
    // hint appears but the state still advances.
    if (item && item->View && item->View->Status <= 1 && tabView_ && HintZoneOf(Hover.Cell, zone)) {
      const ui::TRect bounds{Left(), Top(), Left() + ClientWidth(), Top() + ClientHeight()};
      tabView_->ShowCellHint(bounds, zone, CellSizeIndex, item);
    }
  } else if (Hover.State == 3) {
    StopHoverTimer();
    // State 4 keeps the hint from returning while the mouse stays in the zone; leaving the zone or
    // the cell resets it to 1.
    Hover.State = 4;
    HideHint();
  }
}

void TScanDrawGrid::GridMouseLeave() {
  // Forgetting the cell makes a return to the same one count as a new entry.
  Hover.Cell = kNoCell;
  Hover.Item = nullptr;
  StopHoverTimer();
  Hover.State = 0;
  HideHint();
}
