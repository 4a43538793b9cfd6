/*
 * Builds a search tab's results grid and its Exif panel grid, and connects the results grid back
 * to its search. Both creators take their look from a named reference component in `templates`, or
 * from fixed values when it isn't found, and then place the control in the parent. The results
 * grid is handed a TSearchTabView, which passes hints, status and progress on to the TScan and
 * sends panel calls to the grid in the search's TabUi. GridMenu and FillExifRows cast back to the
 * concrete class first.
 */
#include "results/ScanGridFactory.h"

#include <algorithm>

#include "results/ExifStringGrid.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "scan/Scan.h"
#include "scan/ScanTabUi.h"
#include "scan/ScanTabView.h"
#include "settings/RegistrySettings.h"
#include "ui/Controls.h"

namespace {

// What the grid asks of its search's tab: the status bar and the cell hint are the search's
// own; the information panel is filled here.
class TSearchTabView : public IScanTabView {
 public:
  explicit TSearchTabView(TScan* search) : search_(search) {}
  void HideCellHint() override {
    if (search_) search_->HideCellHint();
  }
  void ShowItemInStatusBar(TScanItem* item) override {
    if (search_) search_->ShowItemInStatusBar(item);
  }
  void ShowSelectionInStatusBar(int32_t count, uint64_t bytes) override {
    if (search_) search_->ShowSelectionInStatusBar(count, bytes);
  }
  void ShowBusyIndicator(bool visible) override {
    if (search_) search_->ShowBusyIndicator(visible);
  }
  void ShowJobProgress(int32_t done, int32_t total) override {
    if (search_) search_->ShowJobProgress(done, total);
  }
  void ShowJobFileProgress(int32_t done, int32_t total, int32_t percent) override {
    if (search_) search_->ShowJobFileProgress(done, total, percent);
  }
  void ShowCellHint(const ui::TRect& area, const ui::TRect& zone, int32_t size, TScanItem* item) override {
    if (search_) search_->ShowCellHint(area, zone, size, item);
  }
  void HideExifPanel() override {
    if (ui::TWinControl* g = Panel()) g->SetVisible(false);
  }
  void ShowExifPanel(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                     const UnicodeString* latitude, const UnicodeString* longitude,
                     const UnicodeString* altitude) override {
    TExifStringGrid* g = dynamic_cast<TExifStringGrid*>(Panel());
    if (!g) return;
    // Coordinates count only as a pair: with no labels, a latitude alone hides the panel, while
    // latitude and longitude together still go to FillRows. An altitude makes no difference here.
    if (labels.empty() && !(latitude && longitude)) {
      g->SetVisible(false);
      return;
    }
    g->FillRows(labels, values, latitude, longitude, altitude);
  }

 private:
  // Looked up again on each call, so a TabUi or sgExif set after this view was made is still
  // found.
  ui::TWinControl* Panel() const { return search_ && search_->TabUi ? search_->TabUi->sgExif : nullptr; }
  // Not owned, and may be null, which turns the calls into no-ops. A search that is set must
  // outlive the view's last call.
  TScan* search_;
};

// Null when there are no templates, the name isn't found or the component isn't a T; the callers
// then use their fixed values.
template <class T>
const T* Template(ui::TComponent* templates, const char16_t* name) {
  return templates ? dynamic_cast<const T*>(templates->FindComponent(name)) : nullptr;
}

}  // namespace

IScanResults* TScanGridFactory::CreateResultsGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) {
  // Must come before the constructor call below, which dereferences the parent for its handle.
  if (!parent) return nullptr;
  auto* grid = new TScanDrawGrid(search, parent->Handle());
  if (const auto* ref = Template<ui::TDrawGrid>(templates, u"dgScanRef")) {
    // The reference is a plain draw grid: its look, not its class.
    grid->SetDefaultDrawing(ref->DefaultDrawing());
    grid->SetDoubleBuffered(ref->DoubleBuffered());
    grid->SetOptions(ref->Options());
    grid->SetColor(ref->Color());
    grid->SetFixedColor(ref->FixedColor());
    grid->SetColCount(ref->ColCount());
    grid->SetRowCount(ref->RowCount());
  } else {
    grid->SetDefaultDrawing(false);
    grid->SetDoubleBuffered(true);
    grid->SetOptions(ui::goFixedVertLine | ui::goFixedHorzLine | ui::goVertLine | ui::goHorzLine | ui::goColSizing |
                     ui::goRowSelect | ui::goThumbTracking);
    grid->SetColor(ui::clSilver);
    grid->SetFixedColor(ui::clGray);
    grid->SetColCount(2);
    grid->SetRowCount(2);
  }
  const bool plain = search && search->Criteria.IdenticalContentLayout;
  // Only the local index is limited, the grid's CellSizeIndex stays as it is: 7 gives 4, -1 gives
  // 0.
  const int32_t index = std::clamp(grid->CellSizeIndex, 0, 4);
  // Set for both branches above, because the reference's own cell sizes aren't copied. Without a
  // search the second size of each pair applies.
  grid->SetDefaultRowHeight(kGridSizes[index].RowHeight[plain ? 0 : 1]);
  grid->SetDefaultColWidth(kGridSizes[index].ItemWidth[plain ? 0 : 1]);
  grid->SetParent(parent);
  grid->SetAlign(ui::alClient);
  grid->AdoptTabView(std::make_unique<TSearchTabView>(search));
  return grid;
}

ui::TWinControl* TScanGridFactory::CreateExifGrid(TScan*, ui::TWinControl* parent, ui::TComponent* templates) {
  if (!parent) return nullptr;
  auto* g = new TExifStringGrid(parent);
  if (const auto* ref = Template<ui::TStringGrid>(templates, u"sgExifRef")) {
    ui::CopyComponentProperties(g, ref);
    // Stops at the smaller column count: a reference with three columns and a grid with two copy
    // widths 0 and 1.
    for (int c = 0; c < ref->ColCount() && c < g->ColCount(); ++c) g->SetColWidths(c, ref->ColWidths(c));
  } else {
    g->SetColCount(2);
    g->SetRowCount(2);
    g->SetFixedCols(0);
    g->SetFixedRows(1);
    g->SetDefaultColWidth(40);
    g->SetColWidths(0, 86);
    g->SetColWidths(1, 28);
    g->SetDefaultRowHeight(18);
    g->SetOptions(ui::goFixedVertLine | ui::goFixedHorzLine | ui::goVertLine | ui::goColSizing);
    g->SetDefaultDrawing(false);
    g->SetDoubleBuffered(true);
    g->SetVisible(false);
  }
  g->SetParent(parent);
  // Only the fixed layout needs a place of its own: the parent's full width, from 426 down to 596.
  if (!Template<ui::TStringGrid>(templates, u"sgExifRef")) g->SetBounds(0, 426, parent->Width(), 170);
  g->FitColumns();
  g->SetMapAddress(RegistrySettings.MapAddress.empty() ? UnicodeString(kDefaultMapAddress)
                                                       : RegistrySettings.MapAddress);
  return g;
}

ui::TPopupMenu* TScanGridFactory::GridMenu(IScanResults* grid) {
  auto* g = dynamic_cast<TScanDrawGrid*>(grid);
  return g ? g->GridMenu().Menu : nullptr;
}

void TScanGridFactory::FillExifRows(ui::TWinControl* grid, const std::vector<UnicodeString>& labels,
                                    const std::vector<UnicodeString>& values, const UnicodeString* latitude,
                                    const UnicodeString* longitude, const UnicodeString* altitude) {
  // Unlike ShowExifPanel, this passes empty rows on and doesn't hide the grid.
  if (auto* g = dynamic_cast<TExifStringGrid*>(grid)) g->FillRows(labels, values, latitude, longitude, altitude);
}
