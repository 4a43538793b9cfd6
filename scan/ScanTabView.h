// What the results grid asks of its search's tab.
// Threads: main thread only.
#pragma once

class TScanItem;

class IScanTabView {
 public:
  virtual ~IScanTabView() = default;
  // Hides the cell-hint panel.
  virtual void HideCellHint() = 0;
  // Status-bar panel 1: the item's path (and its local copy, its error), empty for none.
  virtual void ShowItemInStatusBar(TScanItem* item) = 0;
};
