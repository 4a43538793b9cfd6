/*
 * Runs the grid that shows groups of scan items: one group per row, one visible item per column.
 * New results enter through ApplyGroupUpdate, which files groups into the shown or hidden list
 * with ListGroup, keeps the totals and enlarges the grid. Row r shows entry r - 1 of ShownGroups,
 * and the lookups between items and cells all rest on that rule. Timer ticks and other posted
 * notices arrive in WndProc. The constructor creates three worker threads, which the destructor
 * stops and waits for before it frees thumbnails and icons.
 */
#include "results/ScanGrid.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "foundation/TimerEx.h"
#include "results/ScanGridThreads.h"
#include "results/ScanGridThumbs.h"
#include "results/SelectItems.h"
#include "results/ScanGridMenu.h"
#include "results/ShellIconCache.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "ui/StdCtrls.h"

namespace {
const char16_t* const kSrc = u"ScanGrid.cpp";

// The result indexes the four row heights of a size row, hence the clamp to 0..3. A null group or
// one without a pool counts as kind 0.
int32_t PoolKindOf(const TGroupItems* g) { return g && g->Pool ? std::clamp<int32_t>(g->Pool->Kind, 0, 3) : 0; }
// An unknown size (all bits set) counts 0.
uint64_t KnownSize(const TScanItem* item) { return item && item->Size != ~uint64_t(0) ? item->Size : 0; }
uint64_t FirstSize(const TGroupItems* g) { return g->Items.empty() ? 0 : KnownSize(g->Items.front()); }
// w x factor truncated toward zero, as the decimal product reads (145 x 1.4 is 203).
int32_t ScaledWidth(int32_t w, double factor) { return int32_t(double(w) * factor + 1e-9); }
}  // namespace

// One row per CellSizeIndex, 0 to 4. The pair holds item column widths, first for
// IdenticalContentLayout, then for the other layout; the group of four holds row heights by pool
// kind.
const sGridSizeRow kGridSizes[5] = {
    {{70, 55}, {60, 45, 45, 84}, 105, 11},
    {{120, 96}, {110, 90, 90, 125}, 120, 14},
    {{180, 174}, {120, 187, 176, 235}, 145, 16},
    {{200, 300}, {120, 150, 150, 235}, 270, 16},
    {{200, 550}, {120, 150, 150, 235}, 530, 16},
};
const sCellLayoutRow kCellLayout[5] = {
    {false, 32, 2, -2, -2, 5, 5},
    {false, 64, 2, -1, -1, 5, 10},
    {true, 128, 2, 0, -1, 8, 15},
    {true, 256, 2, 1, 2, 5, 15},
    {true, 512, 2, 2, 3, 5, 15},
};
const sTextLines kTextLines[5][4] = {
    {{true, 1}, {false, 1}, {false, 1}, {false, 1}},
    {{true, 2}, {true, 2}, {true, 2}, {true, 2}},
    {{true, 3}, {true, 4}, {true, 4}, {true, 4}},
    {{true, 3}, {true, 4}, {true, 4}, {true, 4}},
    {{true, 3}, {true, 4}, {true, 4}, {true, 4}},
};

// ---- construction and destruction

TScanDrawGrid::TScanDrawGrid(TScan* scan, platform::HWND parentWindow)
    : ui::TDrawGrid(ui::FindControl(parentWindow)), Scan(scan) {
  if (ui::TWinControl* parent = ui::FindControl(parentWindow)) SetParent(parent);
  // Code that lists or looks up groups goes through these two pointers, so the view can change
  // without touching the main lists.
  ShownGroups = &MainShown;
  HiddenGroups = &MainHidden;
  thumbs_ = std::make_unique<sGridThumbs>();
  thumbTh_ = platform::NewThread<TStackExtractThumbnailTh>(this);
  exifTh_ = platform::NewThread<TStackExtractSGExifTh>();
  infoTh_ = platform::NewThread<TStackExtractInfoTh>(this);
  iconCache_ = std::make_unique<TShellIconCache>(2);

  int32_t interval = ThemeValues.AnimSearchingTimer;
  if (interval <= 0) {
    LogIfPresent(kSrc, __LINE__, u"TScanDrawGrid", u"AnimSearchingTimer out of range: " + IntToStr(interval),
                 LOG_WARNING);
    // Without this fallback a negative setting would turn into a huge unsigned interval in the
    // cast below.
    interval = 100;
  }
  animTimer_ = new TTimerEx(2, uint32_t(interval), true);
  // A tick only posts a message to the grid's window; the counting and repainting happen in
  // WndProc.
  animTimer_->SetPostWindow(Handle(), WM_GridAnimTick, 0, 0);

  WorkBitmap = std::make_unique<ui::TBitmap>(512, 512);
  ui::TCanvas* bc = WorkBitmap->Canvas();
  for (int y = 0; y < 512; y += 10)
    for (int x = 0; x < 512; x += 10) {
      // The parity of the square's column plus row picks the colour, which gives a checkerboard.
      // Squares are 10 pixels wide except the last, which starts at 510 and is cut to 2 by the
      // limit of 512.
      bc->Brush()->SetColor(((x / 10 + y / 10) & 1) ? 0xDDDDDD : 0xF5F6C8);
      bc->FillRect(ui::Rect(x, y, std::min(512, x + 10), std::min(512, y + 10)));
    }

  CellSizeIndex = std::clamp(Host() ? Host()->CellSizeReference() : 2, 0, 4);
  Resizing = false;

  Hover.Timer = new ui::TTimer(this);
  Hover.Timer->SetEnabled(false);

  PaintCount = BitmapsInMemory = 0;
  LastClickedCell = {1, 1};
  LastTopLeft = {FixedCols(), FixedRows()};
  NextDisplayId = 0;

  InstallSelectionHandlers();
  OnDrawCell = [this](ui::TObject*, int col, int row, const ui::TRect& r, ui::TGridDrawState st) {
    DrawCellAt(col, row, r, st);
  };
  BuildPopupMenu();
  SetMenuCaptions();
}

ui::TIcon* TScanDrawGrid::ItemIcon(const TScanItem& item) { return iconCache_ ? iconCache_->GetIcon(item) : nullptr; }

TScanDrawGrid::~TScanDrawGrid() {
  // This comes before anything below is torn down, while the grid is still whole.
  EndRunningJob();
  if (TfSelectItems* f = SelectItemsForm) {
    // Cleared before the form is detached and deleted, so code reached from those calls finds no
    // form to use.
    SelectItemsForm = nullptr;
    f->DetachGrid();
    delete f;
  }
  // The widget may report a leave while the layer takes it down, after this part is gone.
  OnMouseLeave = nullptr;
  OnMouseMove = nullptr;
  // The timer frees itself once its thread ends; a tick already posted dies with the window.
  if (animTimer_) animTimer_->Finish();
  animTimer_ = nullptr;
  // Each thread ends before the next is stopped; a decoder sees the stop flag at once.
  auto end = [](auto*& th) {
    // The pointer is taken by reference so that it can be nulled for good. WaitFor must stand
    // between Stop and delete, or the object would vanish under its running thread.
    if (!th) return;
    th->Stop();
    th->WaitFor();
    delete th;
    th = nullptr;
  };
  end(thumbTh_);
  end(exifTh_);
  end(infoTh_);
  // Thumbnails and icons are freed only now, when none of the three threads can still be using
  // them.
  FreeAllThumbnails();
  if (iconCache_) iconCache_->Free();
  iconCache_.reset();
  // Only the groups of the two unique lists are deleted here; the groups in MainShown and
  // MainHidden are left alone.
  for (auto* list : {UniqueShown.get(), UniqueHidden.get()})
    if (list)
      for (TGroupItems* g : *list) delete g;
  UniqueShown.reset();
  UniqueHidden.reset();
  delete Hover.Timer;
  Hover.Timer = nullptr;
  WorkBitmap.reset();
}

void TScanDrawGrid::StartAnimation() {
  if (animTimer_) animTimer_->Start(0);
}
void TScanDrawGrid::StopAnimation() {
  if (animTimer_) animTimer_->Stop();
}
void TScanDrawGrid::SetAnimationInterval(int32_t ms) {
  if (animTimer_ && ms > 0) animTimer_->SetInterval(uint32_t(ms));
}

int32_t TScanDrawGrid::ScanStatus() const { return Scan ? Scan->GetScanStatus() : 0; }
IScanHost* TScanDrawGrid::Host() const { return Scan ? Scan->Host : nullptr; }
void TScanDrawGrid::SelectionChanged(bool keepInfo) {
  Invalidate();
  if (!keepInfo) ShowItemInfo(nullptr);
  if (tabView_) tabView_->ShowSelectionInStatusBar(int32_t(Selection.size()), SelectedBytes);
}
double TScanDrawGrid::ScreenScale() const { return double(ScreenScaleFactor > 0 ? ScreenScaleFactor : 1.0f); }

// Column 0 takes the group width, the others the item width. With minimumOnly a column is widened
// when too narrow, but a wider one, for instance dragged by the user, keeps its width.
void TScanDrawGrid::SetDefaultColumnWidth(int32_t column, bool minimumOnly) {
  if (column < 0 || column >= ColCount()) return;
  const int32_t index = std::clamp(CellSizeIndex, 0, 4);
  const double s = ScreenScale();
  int32_t width;
  if (column >= 1) {
    bool plain = Scan && Scan->Criteria.IdenticalContentLayout;
    width = ScaledWidth(kGridSizes[index].ItemWidth[plain ? 0 : 1], s);
  } else {
    int32_t mode = Scan ? Scan->Criteria.FirstColumnLayout : 0;
    // Only layout mode 0 uses the group widths of the two largest sizes; the other modes stop at
    // the width of index 2.
    int32_t w = kGridSizes[mode == 0 ? index : std::min(index, 2)].GroupWidth;
    // The group column grows more slowly than the screen scale and never shrinks below its table
    // width. A width of 120 stays 120 at scale 1 and becomes 126 at scale 1.5, where the factor is
    // 1.05.
    width = ScaledWidth(w, std::max(1.0, 0.7 * s));
  }
  if (!minimumOnly || ColWidths(column) < width) SetColWidths(column, width);
}

void TScanDrawGrid::SetHeaderSizes() {
  SetDefaultColumnWidth(0, false);
  SetRowHeights(0, ScaledWidth(kGridSizes[std::clamp(CellSizeIndex, 0, 4)].HeaderHeight, std::max(1.0, 0.9 * ScreenScale())));
}

// Row 0 is the header, so row 1 is the first group. The result is null for a row without a group,
// such as the one the grid keeps while it is empty.
TGroupItems* TScanDrawGrid::GetRowGroup(int32_t row) const {
  if (row < 1 || size_t(row) > ShownGroups->size()) return nullptr;
  return (*ShownGroups)[size_t(row - 1)];
}

// Measures the line height of the cell font for all five sizes in advance. It has to run again
// after a change of theme font, or LineHeights keeps the old values.
void TScanDrawGrid::ApplyTheme() {
  ui::TControl* ref = ThemeTargets ? ThemeTargets->ThemeControl(u"dgScanRef") : nullptr;
  SetColor(ref ? ref->Color() : ui::clSilver);
  ui::TCanvas* c = Canvas();
  for (int i = 0; i < 5; ++i) {
    UseFont(&ThemeValues.CellsMobileFont, kCellLayout[i].FontDelta, false);
    LineHeights[size_t(i)] = c->TextHeight(u"Mg");
  }
}

void TScanDrawGrid::UseFont(const void* spec, int32_t delta, bool allParts) {
  const auto& fs = *static_cast<const TFontSpec*>(spec);
  ui::TFont* f = Canvas()->Font();
  // A relative size ("+0", "-1") counts from the grid's own font, never from whatever the canvas
  // was last set to: otherwise the deltas pile up and measured and drawn sizes drift apart.
  f->SetHeight(Font()->Height());
  ApplyFontSpec(f, fs, allParts ? FONT_PART_ALL : (FONT_PART_NAME | FONT_PART_SIZE), 1.0f);
  // The floor keeps the size positive: a delta of -2 on size 2 gives 1, not 0.
  f->SetSize(std::max(1, f->Size() + delta));
}

platform::LRESULT TScanDrawGrid::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == WM_GridAnimTick) {
    ++AnimationTicks;
    // Only the first item cell shows the animation; nothing to do once groups are there.
    if (MainShown.empty() && MainHidden.empty() && !UniqueView()) InvalidateRect(CellRect(1, 1));
    return 0;
  }
  if (msg == WM_GridThumbnailReady || msg == WM_GridInfoReady) {
    Invalidate();
    return 0;
  }
  if (msg == WM_GridThumbnailsIdle) {
    PrefetchThumbnails();
    return 0;
  }
  if (msg == WM_GridExifReady) {
    if (auto* item = reinterpret_cast<TScanItem*>(w)) {
      // The item's pointer travels in the message's first parameter. Its metadata is taken in
      // before the info is shown, so that the info can include it.
      TakeItemMetadata(*item);
      ShowItemInfo(item);
    }
    return 0;
  }
  if (msg == WM_GridFocus) {
    SetFocus();
    return 0;
  }
  if (msg == WM_GridEqualColWidths) {
    EqualColumnWidths(int32_t(w));
    return 0;
  }
  if (msg == platform::WM_LBUTTONUP) {
    // Taken before the release applies a width the user dragged.
    ColumnWidthSnapshot.clear();
    // Entry i is the width of column i + 1. There is no return after this, because the base class
    // must still handle the release.
    for (int32_t c = 1; c < ColCount(); ++c) ColumnWidthSnapshot.push_back(ColWidths(c));
  }
  return ui::TDrawGrid::WndProc(msg, w, l);
}

// ---- group model

int32_t TScanDrawGrid::RowOfGroup(const TGroupItems* g) {
  // Returns the position in ShownGroups, not the grid row, which is one higher; -1 means the group
  // is not shown. The map is rebuilt on the first lookup after it was marked invalid, so any
  // change of the list other than an append must clear rowIndexValid_.
  if (!rowIndexValid_) {
    rowIndex_.clear();
    rowIndex_.reserve(ShownGroups->size());
    for (size_t i = 0; i < ShownGroups->size(); ++i) rowIndex_.emplace((*ShownGroups)[i], int32_t(i));
    rowIndexValid_ = true;
  }
  auto it = rowIndex_.find(g);
  return it == rowIndex_.end() ? -1 : it->second;
}

void TScanDrawGrid::ListGroup(TGroupItems* g, int32_t& widest) {
  if (g->PoolHidesGroup()) {
    HiddenGroups->push_back(g);
  } else {
    // A number is given once, when the group is first shown. Hidden groups use none up, so the
    // shown numbers have no gaps from them.
    if (g->DisplayId == -1) g->DisplayId = NextDisplayId++;
    ShownGroups->push_back(g);
    // An append keeps a valid index valid. An invalid one is left alone, as its rebuild will pick
    // up this group.
    if (rowIndexValid_) rowIndex_[g] = int32_t(ShownGroups->size() - 1);
  }
  g->Listed = true;
  GroupCount_ += 1;
  ItemCount += uint32_t(g->Count());
  // A negative volume counts as 0; cast directly, it would become an enormous unsigned number.
  TotalVolume += uint64_t(std::max<int64_t>(0, g->Volume));
  // The first item's size is added before SortItems can reorder the group, and the value SortItems
  // returns is then added as a correction. A negative correction still works through unsigned
  // wrap-around: 100 plus uint64_t(-30) is 70.
  MastersVolume += FirstSize(g);
  MastersVolume += uint64_t(g->SortItems());
  widest = std::max(widest, g->Count());
}

void TScanDrawGrid::ApplyGroupUpdate(sGroupUpdates& update) {
  // Taken before any group is listed: it tells the rows that exist already from the new ones,
  // which get their height at the end.
  const size_t oldCount = ShownGroups->size();
  if (Host() && Host()->ShowHint() && ShownGroups->empty())
    PostMessageDelayed(Host()->MainWindow(), WM_ShowTip, 1, 0, 2000);
  const bool searchFiles = Scan && Scan->Params.SearchFilesMode;
  int32_t widest = 0;
  if (update.NewGroups) {
    for (TGroupItems* g : *update.NewGroups) {
      if (!g) continue;
      // Such a group is not dropped for good. It stays unlisted, and the updated items below list
      // it once it has both kinds of item.
      if (searchFiles && !g->HasSearchedAndOtherItems()) continue;
      ListGroup(g, widest);
    }
    // NextDisplayId leaves 0 when the first group is shown, so the animation goes on while all
    // groups so far are hidden.
    if (NextDisplayId != 0) StopAnimation();
  }
  if (update.UpdatedItems) {
    // Groups listed whole by this record: their items are counted already.
    std::unordered_set<const TGroupItems*> listedNow;
    for (TScanItem* item : *update.UpdatedItems) {
      TGroupItems* g = item && item->View ? item->View->Group : nullptr;
      if (!g) continue;
      if (listedNow.count(g)) continue;
      // A group that is already counted gains just this one item, while an unlisted one is counted
      // whole by ListGroup.
      if (!searchFiles || g->Listed) {
        ItemCount += 1;
        TotalVolume += KnownSize(item);
        MastersVolume += uint64_t(g->SortItems());
        widest = std::max(widest, g->Count());
      } else {
        if (!g->HasSearchedAndOtherItems()) continue;
        ListGroup(g, widest);
        listedNow.insert(g);
      }
    }
  }
  BeginUpdateGrid();
  // The widest group decides the column count: 5 items and one fixed column need 6. Columns are
  // only added here, never removed.
  const int32_t needed = widest + FixedCols();
  if (needed > ColCount()) {
    int32_t from = ColCount();
    SetColCount(needed);
    for (int32_t c = from; c < needed; ++c) SetDefaultColumnWidth(c, false);
  }
  // Three groups need 4 rows with the header. The minimum of 2 keeps cell (1, 1), where the search
  // animation is drawn, when no group is shown.
  SetRowCount(std::max<int32_t>(2, int32_t(ShownGroups->size()) + 1));
  const int32_t height = kGridSizes[std::clamp(CellSizeIndex, 0, 4)].RowHeight[std::clamp(update.PoolKind, 0, 3)];
  // With 3 groups before and 5 now, only rows 4 and 5 are set; the older rows keep their heights.
  for (size_t r = oldCount + 1; r <= ShownGroups->size(); ++r) SetRowHeights(int32_t(r), height);
  EndUpdateGrid();
  Invalidate();
}

void TScanDrawGrid::FocusGrid() { platform::PostMessage(Handle(), WM_GridFocus, 0, 0); }

// The column counts visible items only: in a group A, B, C with B hidden, C is in column 2. A
// hidden item, or one whose group is not shown, gives kNoCell.
uint64_t TScanDrawGrid::FindItemCell(const TScanItem* item) {
  if (!item || !item->View) return kNoCell;
  const TGroupItems* g = item->View->Group;
  if (!g) return kNoCell;
  int32_t i = RowOfGroup(g);
  if (i < 0) return kNoCell;
  int32_t visible = 0;
  for (TScanItem* it : g->Items) {
    bool hidden = !it->View || it->View->IsHidden();
    if (!hidden) ++visible;
    if (it == item) return hidden ? kNoCell : PackCell(i + 1, visible);
  }
  return kNoCell;
}

TScanItem* TScanDrawGrid::GetCellItem(int32_t row, int32_t column) const {
  if (row < 1 || column < 1) return nullptr;
  TGroupItems* g = GetRowGroup(row);
  if (!g || column > g->Count()) return nullptr;
  // Grid columns start at 1 and visible items at 0, the reverse of the count in FindItemCell.
  return g->GetVisibleItem(column - 1);
}

void TScanDrawGrid::SetCellSize(int32_t index) {
  index = std::clamp(index, 0, 4);
  if (index == CellSizeIndex) return;
  // Must be set before the widths are, since SetDefaultColumnWidth reads it.
  CellSizeIndex = index;
  LockRedraw(this);
  Resizing = true;
  // A first column exactly 10 wide is left as it is; any other width is replaced by the default of
  // the new size.
  if (ColWidths(0) != 10) SetDefaultColumnWidth(0, false);
  for (int32_t c = 1; c < ColCount(); ++c) SetDefaultColumnWidth(c, false);
  SetRowHeights(0, ScaledWidth(kGridSizes[index].HeaderHeight, std::max(1.0, 0.9 * ScreenScale())));
  for (int32_t r = 1; r < RowCount(); ++r)
    if (TGroupItems* g = GetRowGroup(r)) SetRowHeights(r, kGridSizes[index].RowHeight[PoolKindOf(g)]);
  Resizing = false;
  UnlockRedraw(this);
  Invalidate();
}

void TScanDrawGrid::FocusItem(TScanItem* item, bool makeCurrent) {
  if (makeCurrent) CurrentItem = item;
  if (tabView_) tabView_->ShowItemInStatusBar(item);
  // An item without a cell gives kNoCell, which ScrollToCell ignores, so the status bar still
  // shows the item while the grid stays put.
  ScrollToCell(FindItemCell(item));
}

void TScanDrawGrid::ScrollToCell(uint64_t cell) {
  if (cell == kNoCell) return;
  int32_t col = CellCol(cell), row = CellRow(cell);
  // Scrolls only when the cell is outside the fully visible range, and then makes it the first
  // column or row; each direction is decided separately.
  if (col < LeftCol() || col >= LeftCol() + VisibleColCount()) SetLeftCol(col);
  if (row < TopRow() || row >= TopRow() + VisibleRowCount()) SetTopRow(row);
}

// Adds up sizes from the fixed cell on, with 1 pixel for each grid line. The cell must not lie
// before LeftCol or TopRow. With widths 100 and 50 for columns 0 and 1 and LeftCol 1, column 2
// starts at 101 + 51 = 152.
ui::TRect TScanDrawGrid::CellRectOf(uint64_t cell) const {
  int32_t col = CellCol(cell), row = CellRow(cell);
  int32_t left = ColWidths(0) + 1;
  for (int32_t c = LeftCol(); c < col; ++c) left += ColWidths(c) + 1;
  int32_t top = RowHeights(0) + 1;
  for (int32_t r = TopRow(); r < row; ++r) top += RowHeights(r) + 1;
  return ui::Rect(left, top, left + ColWidths(col), top + RowHeights(row));
}

ui::TRect TScanDrawGrid::VisibleCellRange(bool includePartial) const {
  // The rectangle holds cell numbers, not pixels, and its right and bottom are inclusive: LeftCol
  // 3 with 4 visible columns ends at 6, or at 7 with a partial one.
  ui::TRect r{LeftCol(), TopRow(), LeftCol() + VisibleColCount() - 1, TopRow() + VisibleRowCount() - 1};
  if (includePartial) {
    if (r.Right + 1 < ColCount()) ++r.Right;
    if (r.Bottom + 1 < RowCount()) ++r.Bottom;
  }
  return r;
}
int32_t TScanDrawGrid::ColumnsRightOfView() const {
  // A partly visible column counts as right of the view. Of 10 columns with LeftCol 3 and 4
  // visible, 3 remain.
  return std::max(0, ColCount() - LeftCol() - VisibleColCount());
}
int32_t TScanDrawGrid::RowsBelowView() const { return std::max(0, RowCount() - TopRow() - VisibleRowCount()); }
int32_t TScanDrawGrid::ViewColumnCount(bool includePartial) const {
  int32_t n = VisibleColCount();
  // One more column is counted only if one exists after the fully visible ones, so the count never
  // runs past the last column.
  return includePartial && LeftCol() + n < ColCount() ? n + 1 : n;
}
int32_t TScanDrawGrid::ViewRowCount(bool includePartial) const {
  int32_t n = VisibleRowCount();
  return includePartial && TopRow() + n < RowCount() ? n + 1 : n;
}
void TScanDrawGrid::CellTextOut(int32_t x, int32_t y, const UnicodeString& text) { Canvas()->TextOut(x, y, text); }
