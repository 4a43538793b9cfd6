// What the results grid asks of its search's tab.
// Threads: main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "ui/Types.h"

class TScanItem;

class IScanTabView {
 public:
  virtual ~IScanTabView() = default;
  // Hides the cell-hint panel.
  virtual void HideCellHint() = 0;
  // Status-bar panel 1: the item's path (and its local copy, its error), empty for none.
  virtual void ShowItemInStatusBar(TScanItem* item) = 0;
  // Status-bar count and bytes of the grid's selection.
  virtual void ShowSelectionInStatusBar(int32_t count, uint64_t bytes) {
    (void)count;
    (void)bytes;
  }
  // Hides the metadata panel of the selection.
  virtual void HideExifPanel() {}
  // Fills the metadata panel (the GPS row from latitude and longitude, when given); hides it
  // when there is nothing to show.
  virtual void ShowExifPanel(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                             const UnicodeString* latitude, const UnicodeString* longitude,
                             const UnicodeString* altitude) {
    (void)labels, (void)values, (void)latitude, (void)longitude, (void)altitude;
  }
  // The activity indicator over the grid while a file job runs; its Cancel asks the grid's
  // CancelJob.
  virtual void ShowBusyIndicator(bool visible) { (void)visible; }
  // A running file job's progress in the status bar: `done` of `total` items.
  virtual void ShowJobProgress(int32_t done, int32_t total) {
    (void)done;
    (void)total;
  }
  // The same while one large file is copied: `percent` of that file.
  virtual void ShowJobFileProgress(int32_t done, int32_t total, int32_t percent) {
    (void)done, (void)total, (void)percent;
  }
  // The hint panel of the item under the mouse: the grid's bounds in its parent and the hint
  // zone of its cell (grid client coordinates); `size` is the cell-size index.
  virtual void ShowCellHint(const ui::TRect& area, const ui::TRect& zone, int32_t size, TScanItem* item) {
    (void)area;
    (void)zone;
    (void)size;
    (void)item;
  }
};
