// The list of searches: owns every search, keeps the preparations not yet handed over, lays out
// the headers on the tab bar, switches the shown search and closes searches.
// Threads: main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "scan/Scan.h"

namespace ui {
class TComponent;
class TImageList;
class TWinControl;
class TPageControl;
class TTabSheet;
}  // namespace ui
class TfPrepareGroopPool;

class TScanList {
 public:
  TScanList(ui::TWinControl* resultsArea, ui::TWinControl* tabBar);
  // CloseAll, then the lists go.
  ~TScanList();
  TScanList(const TScanList&) = delete;
  TScanList& operator=(const TScanList&) = delete;

  TScan* NewScan(TfPrepareGroopPool* preparation, const sScanParams& params, const sCriteria& criteria,
                 const std::vector<UnicodeString>& sources, bool unattended);
  void RemovePreparation(TfPrepareGroopPool* preparation);
  // Frees the window and closes its search. A window or search no longer listed is ignored.
  void DeletePreparation(TfPrepareGroopPool* preparation);
  void ShowScan(TScan* search);
  TScan* GetShownScan() const;
  // A search no longer in the list is ignored with a warning (never touched).
  void CloseScan(TScan* search, bool showAnother);
  void CloseSearches(bool wait);
  void CloseAll();
  int32_t GetScanCount(bool withPreparations) const;
  TScan* GetScan(int32_t index) const;
  int32_t CountActive() const;
  int32_t CountClosable() const { return int32_t(searches_.size()) - CountActive(); }
  void ArrangeTabs();
  void RefreshAppearance();
  void RefreshLanguage();
  void SetAutoHideEmptyGroups(bool hide);
  // CloseSearches without waiting, once the current event is over (a header's menu asks for it
  // and may be freed by it).
  void PostCloseCompleted();
  bool Contains(const TScan* search) const;
  // Whether the window is still a pending preparation of the list.
  bool HasPreparation(const TfPrepareGroopPool* preparation) const;

  // Wiring of the main window: the host of every search, the pools' factory (empty: the
  // search's own pool classes), and the page control with its results and settings pages.
  IScanHost* Host = nullptr;
  TPoolFactory PoolFactory;
  // Handed to every new search: the templates' owner, the grids' factory, the side-panel
  // menu's images, the cell hint's pictures.
  ui::TComponent* Templates = nullptr;
  IScanGridFactory* GridFactory = nullptr;
  ui::TImageList* PopupMenuImages = nullptr;
  ui::TImageList* CellHintImages = nullptr;
  ui::TPageControl* MainPages = nullptr;
  ui::TTabSheet* ResultsPage = nullptr;
  ui::TTabSheet* ConfigPage = nullptr;
  // The tab bar's minimum height, where ArrangeTabs starts; the bar's height at construction.
  int32_t TabBarMinHeight = 0;
  // Frees a pending preparation window: set by whoever makes them (the pools' form is theirs).
  // Unset, DeletePreparation frees no window.
  std::function<void(TfPrepareGroopPool*)> FreePreparation;

 private:
  void ShowPage(ui::TTabSheet* page);
  void DestroyAt(size_t index);
  platform::LRESULT Proc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);

  ui::TWinControl* resultsArea_;
  ui::TWinControl* tabBar_;
  std::vector<std::unique_ptr<TScan>> searches_;
  // Each pending window with the search it was made with.
  std::vector<std::pair<TfPrepareGroopPool*, TScan*>> pending_;
  platform::HWND window_ = nullptr;
};
