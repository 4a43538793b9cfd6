// Commands on the grid's groups and on its selection: which groups are shown, which items are
// hidden, highlighted and selected. Main thread only.
#include <algorithm>

#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"

namespace {
const char16_t* const kSrc = u"ScanGridCommands.cpp";

// An item without a View counts as not shown, so callers can read i->View directly once this has
// returned true.
bool IsShownItem(const TScanItem* i) { return i && i->View && !i->View->IsHidden(); }
// Expects a non-null item. Status 0 and 1 mean the item is still there, 2 and up that it is gone;
// an item without a View is not taken as removed.
bool Removed(const TScanItem* i) { return i->View && i->View->Status >= 2; }
// All bits set marks a size that is not known. It counts as 0, because adding the raw value would
// wrap the unsigned sums and leave them one too small.
uint64_t KnownSize(const TScanItem* i) { return i->Size != ~uint64_t(0) ? i->Size : 0; }
// The result is used as an index into RowHeight, hence the hold to 0..3; a null group or one
// without a pool gives 0.
int32_t PoolKindOf(const TGroupItems* g) { return g && g->Pool ? std::clamp<int32_t>(g->Pool->Kind, 0, 3) : 0; }
bool HasSelectedVisible(const TGroupItems* g) {
  return std::any_of(g->Items.begin(), g->Items.end(), [](const TScanItem* i) { return IsShownItem(i) && i->View->Selected; });
}
}  // namespace

TScanDrawGrid::sTotals TScanDrawGrid::GetTotals() const {
  sTotals t;
  for (const TGroupItems* g : *ShownGroups) {
    ++t.Groups;
    int32_t visible = 0;
    bool firstCounted = false;
    uint64_t firstSize = 0;
    for (const TScanItem* i : g->Items) {
      if (!IsShownItem(i)) continue;
      ++visible;
      // Selected is counted before the test for removed items, so it can include items that
      // Present and Volume leave out.
      if (i->View->Selected) ++t.Selected;
      if (Removed(i)) continue;
      ++t.Present;
      t.Volume += KnownSize(i);
      // Only the group's front item can be taken off the waste; if it is hidden or removed,
      // firstCounted stays false.
      if (i == g->Items.front()) {
        firstCounted = true;
        firstSize = KnownSize(i);
      }
    }
    t.Visible += visible;
    t.Widest = std::max(t.Widest, visible);
    uint64_t groupVolume = 0;
    for (const TScanItem* i : g->Items)
      if (IsShownItem(i) && !Removed(i)) groupVolume += KnownSize(i);
    // Three present items of 10 bytes give 30 - 10 = 20 wasted. With the front one hidden, the
    // other two give 20 and nothing is taken off.
    t.WastedVolume += firstCounted ? groupVolume - firstSize : groupVolume;
  }
  return t;
}

void TScanDrawGrid::UpdateGridSize() {
  int32_t widest = 0;
  for (const TGroupItems* g : *ShownGroups) widest = std::max(widest, g->CountVisibleItems());
  LockRedraw(this);
  const int32_t oldCols = ColCount();
  // At least two rows and two columns are kept even with no groups, because DrawCellAt paints its
  // message or animation in cell (1, 1).
  SetRowCount(std::max<int32_t>(int32_t(ShownGroups->size()) + FixedRows(), 2));
  SetColCount(std::max<int32_t>(widest + FixedCols(), 2));
  // Only the columns just added get the default width, so those that existed before keep theirs;
  // this is why the old count is read before the change.
  for (int32_t c = oldCols; c < ColCount(); ++c) SetDefaultColumnWidth(c, false);
  UnlockRedraw(this);
  ShownGroupsChanged();
}

namespace {
// Gives the group a display id when it has none and puts it at the top of the shown list.
void ShowAtTop(TScanDrawGrid& grid, TGroupItems* g) {
  if (g->DisplayId == -1) g->DisplayId = grid.NextDisplayId++;
  // Each insert goes in front of the one before, so A then B end up as B, A. Callers that need an
  // order have to sort afterwards.
  grid.ShownGroups->insert(grid.ShownGroups->begin(), g);
}
}  // namespace

void TScanDrawGrid::InsertGroups(const std::vector<TGroupItems*>& groups) {
  for (TGroupItems* g : groups)
    if (g) {
      ShowAtTop(*this, g);
      g->Listed = true;
    }
  ShownGroupsChanged();
  UpdateGridSize();
}

// The steps after groups came back: sizes, row heights, column widths, the group order.
void TScanDrawGrid::AfterShowingGroups() {
  // The row and column counts have to be right first, since both loops below run up to them.
  UpdateGridSize();
  const int32_t index = std::clamp(CellSizeIndex, 0, 4);
  for (int32_t r = 1; r < RowCount(); ++r)
    if (TGroupItems* g = GetRowGroup(r)) SetRowHeights(r, kGridSizes[index].RowHeight[PoolKindOf(g)]);
  for (int32_t c = 1; c < ColCount(); ++c) SetDefaultColumnWidth(c, false);
  SortGroups();
}

// Moves every shown group the test picks to the hidden list, keeping their order.
template <typename Pick>
static int32_t HideShown(std::vector<TGroupItems*>& shown, std::vector<TGroupItems*>& hidden, Pick pick, bool flag) {
  int32_t n = 0;
  // Compacts in place: keep marks the next free slot and never overtakes the slot being read. The
  // pick runs once for each group, in list order, so it may have side effects, as the one in
  // HideSelectedItems does.
  auto keep = shown.begin();
  for (TGroupItems* g : shown) {
    if (pick(g)) {
      // ShowAllHidden picks groups by this flag. The kind filter passes false, so hiding by kind
      // does not set it.
      if (flag) g->Hidden = true;
      hidden.push_back(g);
      ++n;
    } else {
      *keep++ = g;
    }
  }
  shown.erase(keep, shown.end());
  return n;
}

// Shows again every hidden group the test picks (each at the top, re-sorted); their count.
template <typename Pick>
static int32_t ShowHidden(TScanDrawGrid& grid, Pick pick) {
  int32_t n = 0;
  std::vector<TGroupItems*>& hidden = *grid.HiddenGroups;
  auto keep = hidden.begin();
  std::vector<TGroupItems*> back;
  for (TGroupItems* g : hidden) {
    if (pick(g))
      back.push_back(g);
    else
      *keep++ = g;
  }
  // The hidden list is cut down before the first group goes back, so no group stands in both lists
  // while it is being sorted.
  hidden.erase(keep, hidden.end());
  for (TGroupItems* g : back) {
    ShowAtTop(grid, g);
    grid.MastersVolume += uint64_t(g->SortItems());
    ++n;
  }
  return n;
}

// When hiding, kind and folderGroups are not used: PoolHidesGroup alone decides, so the pool's
// state has to be up to date before the call. When showing, they choose which groups may return.
void TScanDrawGrid::ApplyKindFilter(int8_t kind, bool hide, bool folderGroups) {
  ClearSelection();
  UpdateGridSize();
  if (hide) {
    HideShown(*ShownGroups, *HiddenGroups, [](TGroupItems* g) { return g->PoolHidesGroup(); }, false);
    UpdateGridSize();
  } else {
    const int32_t n = ShowHidden(*this, [&](TGroupItems* g) {
      const int32_t pk = PoolKindOf(g);
      // Groups of pool kind 1 to 3 must equal kind. Those of pool kind 0 are tested by
      // folderGroups alone: true takes groups whose Kind is 2, false takes the others.
      const bool fits = pk != 0 ? pk == kind : (folderGroups ? g->Kind == 2 : g->Kind != 2);
      return fits && !g->IsToHide();
    });
    if (n > 0) AfterShowingGroups();
  }
  ShownGroupsChanged();
  AfterSelectionChange();
}

void TScanDrawGrid::HideEmptyGroups(bool hide) {
  if (hide) {
    HideShown(*ShownGroups, *HiddenGroups, [](TGroupItems* g) { return g->AllItemsHidden(); }, true);
    UpdateGridSize();
  } else {
    // The pick goes by AllItemsHidden, not by the Hidden flag, and clears that flag on what it
    // returns. The items themselves stay hidden.
    ShowHidden(*this, [](TGroupItems* g) {
      if (!g->AllItemsHidden()) return false;
      g->Hidden = false;
      return true;
    });
    AfterShowingGroups();
  }
  ShownGroupsChanged();
  Invalidate();
}

void TScanDrawGrid::HideSelectedItems() {
  // Read once, so that all groups in this pass are treated alike even if the setting changes
  // meanwhile.
  const bool autoHide = AutoHideEmptyGroups.load();
  HideShown(*ShownGroups, *HiddenGroups,
            [&](TGroupItems* g) { return g->HideSelectedItems() > 0 && g->AllItemsHidden() && autoHide; }, true);
  // The selection is cleared only now because the picks above work from the items' selected state.
  ClearSelection();
  UpdateGridSize();
  AfterSelectionChange();
}

void TScanDrawGrid::HideSelectedGroups() {
  HideShown(*ShownGroups, *HiddenGroups, HasSelectedVisible, true);
  ClearSelection();
  UpdateGridSize();
  AfterSelectionChange();
}

void TScanDrawGrid::ShowAllHidden() {
  int32_t back = ShowHidden(*this, [](TGroupItems* g) {
    if (!g->Hidden) return false;
    g->Hidden = false;
    return true;
  });
  // The first step returned whole groups; this one also reaches groups that stayed in the list
  // with some of their items hidden. A changed group is sorted again, as its first item may
  // differ.
  for (TGroupItems* g : *ShownGroups)
    if (g->UnhideItems() > 0) {
      MastersVolume += uint64_t(g->SortItems());
      ++back;
    }
  if (back == 0) return;
  AfterShowingGroups();
  ShownGroupsChanged();
  Invalidate();
}

void TScanDrawGrid::ToggleUniqueFiles() {
  if (!Scan || !Scan->IsScanOver(true)) return;
  LogIfPresent(kSrc, __LINE__, u"miShowSingleItemsClick", u"Show Single items", LOG_INFO);
  // Cleared before the lists are swapped, so no item of the view being left stays selected.
  ClearSelection();
  Marks.UniqueFiles = !Marks.UniqueFiles;
  if (Marks.UniqueFiles) {
    // The unique view's lists are built on first use, one group per pool that has workable items,
    // and reused on later switches. Pools that yield nothing get no row.
    if (!UniqueShown) {
      UniqueShown = std::make_unique<std::vector<TGroupItems*>>();
      UniqueHidden = std::make_unique<std::vector<TGroupItems*>>();
      for (const auto& pool : Scan->Pools) {
        if (!pool) continue;
        std::vector<TScanItem*> items;
        pool->CollectWorkableItems(items, true);
        if (items.empty()) continue;
        auto* g = new TGroupItems(pool.get(), nullptr, nullptr, 1);
        g->Items.reserve(items.size());
        for (TScanItem* i : items) g->AddItem(i);
        g->DisplayId = NextDisplayId++;
        g->Listed = true;
        UniqueShown->push_back(g);
      }
    }
    // Only the two pointers change; the main lists stay as they were, so switching back needs no
    // rebuild.
    ShownGroups = UniqueShown.get();
    HiddenGroups = UniqueHidden.get();
  } else {
    ShownGroups = &MainShown;
    HiddenGroups = &MainHidden;
  }
  ShownGroupsChanged();
  UpdateGridSize();
  Scan->RecomputeHistogram();
  const int32_t index = std::clamp(CellSizeIndex, 0, 4);
  // The rows now stand for other groups, so each height is set again from the pool kind of its new
  // group.
  for (int32_t r = 1; r < RowCount(); ++r)
    if (TGroupItems* g = GetRowGroup(r)) SetRowHeights(r, kGridSizes[index].RowHeight[PoolKindOf(g)]);
  Invalidate();
}

void TScanDrawGrid::ToggleSimilarityDegree() {
  if (!Scan || !Scan->Criteria.bSimilarityDegree) return;
  Marks.SimilarityDegree = !Marks.SimilarityDegree;
  Invalidate();
}

// ---- highlighting

void TScanDrawGrid::SetHighlight(int32_t mode, int32_t color) {
  if (mode == 13 && Selection.empty()) return;
  // Choosing the same colour again for a single selected item takes its highlight off instead of
  // setting it.
  if (Selection.size() == 1 && mode == 13 && Marks.HighlightSelection &&
      Selection.front()->View->HighlightSubGroup == uint16_t(color)) {
    Selection.front()->View->HighlightSubGroup = kNoSubGroup;
  } else {
    for (TGroupItems* g : *ShownGroups) g->SetHighlightMode(mode, color);
    // One radio group: the last mode chosen carries the mark.
    if (mode >= 1 && mode <= 12) {
      // One bit per mode, and assigned rather than added, so mode 3 leaves just the value 8.
      Marks.HighlightModes = 1u << mode;
      Marks.HighlightSelection = false;
    }
    if (mode == 13) {
      Marks.HighlightModes = 0;
      Marks.HighlightSelection = true;
    }
    if (mode == 0) {
      Marks.HighlightModes = 0;
      Marks.HighlightSelection = false;
    }
  }
  AfterSelectionChange();
}

void TScanDrawGrid::HighlightGroups() {
  for (TGroupItems* g : *ShownGroups) {
    TScanItem* before = g->Items.empty() ? nullptr : g->Items.front();
    g->SortBySubGroup();
    // The total follows the change of front item. If the new front is smaller, the unsigned
    // difference wraps and the addition still lowers the total correctly.
    if (before && g->Items.front() != before)
      MastersVolume += KnownSize(g->Items.front()) - KnownSize(before);
  }
  Invalidate();
}

// ---- selection

void TScanDrawGrid::ClearSelectionCommand() {
  ClearSelection();
  AfterSelectionChange();
}

// Adds to the present selection without clearing it. A color of -1 takes every highlighted sub
// group, another value just that one.
void TScanDrawGrid::SelectHighlighted(int32_t color) {
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* i : g->Items) {
      if (!i->View || i->View->Hidden || i->View->Selected) continue;
      const uint16_t sub = i->View->HighlightSubGroup;
      if (sub == kNoSubGroup || (color != -1 && sub != uint16_t(color))) continue;
      AddToSelection(i);
    }
  AfterSelectionChange();
}

void TScanDrawGrid::SelectAllExceptFirst() {
  ClearSelection();
  for (TGroupItems* g : *ShownGroups) {
    if (g->Count() < 2) continue;
    // GetVisibleItem counts from 0, so starting at 1 spares the first visible item, and a null
    // result ends the group.
    for (int32_t n = 1;; ++n) {
      TScanItem* i = g->GetVisibleItem(n);
      if (!i) break;
      AddToSelection(i);
    }
  }
  AfterSelectionChange();
}

void TScanDrawGrid::SelectEntireGroups() {
  for (TGroupItems* g : *ShownGroups)
    if (HasSelectedVisible(g))
      for (TScanItem* i : g->Items)
        if (IsShownItem(i)) AddToSelection(i);
  AfterSelectionChange();
}

void TScanDrawGrid::SelectSearchedFiles() {
  ClearSelection();
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* i : g->Items)
      if (IsShownItem(i) && i->Searched) AddToSelection(i);
  AfterSelectionChange();
}

void TScanDrawGrid::SelectFaultyItems() {
  ClearSelection();
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* i : g->Items)
      if (IsShownItem(i) && i->View->Status == 1) AddToSelection(i);
  AfterSelectionChange();
}

namespace {
void Toggle(TScanDrawGrid& grid, TScanItem* i) {
  if (i->View->Selected)
    grid.RemoveFromSelection(i);
  else
    grid.AddToSelection(i);
}
}  // namespace

// Column 1 holds visible item 0. Hidden items take no column, so the same column can meet
// different list positions from group to group.
void TScanDrawGrid::ReverseColumn(int32_t column) {
  if (column < 1) return;
  for (TGroupItems* g : *ShownGroups)
    if (TScanItem* i = g->GetVisibleItem(column - 1)) Toggle(*this, i);
  AfterSelectionChange();
}

void TScanDrawGrid::ReverseLine(int32_t row) {
  TGroupItems* g = GetRowGroup(row);
  if (!g) return;
  for (TScanItem* i : g->Items)
    if (IsShownItem(i)) Toggle(*this, i);
  AfterSelectionChange();
}

// Keeps three things in step: each item's Selected flag, SelectedBytes and the Selection list.
void TScanDrawGrid::InvertSelection() {
  // One pass over the list removes the unselected: a per-item erase would be quadratic.
  std::vector<TScanItem*> keep;
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* i : g->Items) {
      if (!IsShownItem(i)) continue;
      if (i->View->Selected) {
        i->View->Selected = 0;
        // The min stops the unsigned total at 0 instead of letting it wrap.
        SelectedBytes -= std::min(SelectedBytes, KnownSize(i));
      } else if (i->View->Status <= 1) {
        i->View->Selected = 1;
        SelectedBytes += KnownSize(i);
        keep.push_back(i);
      }
    }
  // Selected items outside the shown groups keep their place.
  std::vector<TScanItem*> rest;
  // Items just deselected drop out here by their flag. The newly selected were not in Selection
  // before, so appending them makes no duplicates.
  for (TScanItem* i : Selection)
    if (i->View && i->View->Selected) rest.push_back(i);
  rest.insert(rest.end(), keep.begin(), keep.end());
  Selection.swap(rest);
  AfterSelectionChange();
}

int32_t TScanDrawGrid::SelectFolderItems(const UnicodeString& given, bool subFolders) {
  UnicodeString folder = given;
  // A trailing slash is dropped so the text can equal a stored folder; the root "/" is left whole.
  if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  int32_t n = 0;
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* i : g->Items) {
      if (!IsShownItem(i) || !i->Folder) continue;
      const UnicodeString& f = *i->Folder;
      bool match = f == folder;
      // The character after the prefix must be a slash: "/a/b" takes "/a/b/c" but not "/a/bc". The
      // root already ends in its slash and so is let through by itself. The longer size keeps the
      // index in range.
      if (!match && subFolders && f.size() > folder.size() && f.compare(0, folder.size(), folder) == 0)
        match = folder == u"/" || f[folder.size()] == u'/';
      if (match && AddToSelection(i)) ++n;
    }
  AfterSelectionChange();
  return n;
}
