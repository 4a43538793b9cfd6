/*
 * Keeps the searches and decides which one is on screen. A new search enters two lists at once:
 * the owning one, and the pending one, which pairs it with its preparation window until
 * RemovePreparation or DeletePreparation takes the pair out. Closing ends in DestroyAt, which
 * takes the search off the owning list before destroying it. Handlers that run meanwhile can
 * change the lists, so searches are looked up again by address after such a step. The tab bar is
 * laid out again after each change.
 */
#include "scan/ScanList.h"

#include <algorithm>

#include "foundation/Logs.h"
#include "foundation/WindowMessages.h"
#include "scan/GroupPool.h"
#include "scan/ScanItem.h"
#include "scan/ScanTab.h"
#include "scan/ScanTabUi.h"
#include "ui/ExtCtrls.h"
#include "ui/ComCtrls.h"
#include "ui/Controls.h"
#include "ui/StdCtrls.h"

namespace {

const UnicodeString kSrc = u"Scan";

}  // namespace

TScanList::TScanList(ui::TWinControl* resultsArea, ui::TWinControl* tabBar)
    : resultsArea_(resultsArea), tabBar_(tabBar) {
  TabBarMinHeight = tabBar ? tabBar->Height() : 0;
  // The callback holds this list, so the window must not outlive it; the destructor destroys the
  // window.
  window_ = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) { return Proc(msg, w, l); });
}

TScanList::~TScanList() {
  // Closing waits and pumps messages, so it has to run while the window and both lists still
  // exist.
  CloseAll();
  platform::DestroyWindow(window_);
  searches_.clear();
  pending_.clear();
}

platform::LRESULT TScanList::Proc(platform::UINT msg, platform::WPARAM, platform::LPARAM) {
  // With false, only searches that are already over go; running ones are neither stopped nor
  // waited for.
  if (msg == WM_CloseCompleted) CloseSearches(false);
  return 0;
}

void TScanList::PostCloseCompleted() { platform::PostMessage(window_, WM_CloseCompleted, 0, 0); }

bool TScanList::Contains(const TScan* search) const {
  // Compares addresses and never reads through the argument, so a pointer to a search that is
  // already gone can be asked about.
  return std::any_of(searches_.begin(), searches_.end(), [search](const auto& s) { return s.get() == search; });
}

bool TScanList::HasPreparation(const TfPrepareGroopPool* preparation) const {
  return std::any_of(pending_.begin(), pending_.end(), [preparation](const auto& p) { return p.first == preparation; });
}

TScan* TScanList::NewScan(TfPrepareGroopPool* preparation, const sScanParams& params, const sCriteria& criteria,
                          const std::vector<UnicodeString>& sources, bool unattended) {
  auto search = std::make_unique<TScan>(params, criteria, Host, sources, unattended,
                                        PoolFactory ? &PoolFactory : nullptr);
  TScan* s = search.get();
  s->TabBar = tabBar_;
  s->ResultsArea = resultsArea_;
  s->List = this;
  s->Templates = Templates;
  s->GridFactory = GridFactory;
  s->PopupMenuImages = PopupMenuImages;
  s->CellHintImages = CellHintImages;
  // The move leaves s pointing at the same object, now owned by the list; the caller gets a
  // borrowed pointer.
  searches_.push_back(std::move(search));
  pending_.emplace_back(preparation, s);
  ArrangeTabs();
  return s;
}

// Ends the pairing only: the search stays listed and from then on counts in GetScanCount(false).
// An unlisted window is ignored.
void TScanList::RemovePreparation(TfPrepareGroopPool* preparation) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [preparation](const auto& p) { return p.first == preparation; });
  if (it != pending_.end()) pending_.erase(it);
}

void TScanList::DeletePreparation(TfPrepareGroopPool* preparation) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [preparation](const auto& p) { return p.first == preparation; });
  if (it == pending_.end()) {
    LogIfPresent(kSrc, __LINE__, u"DeletePreparation", u"Preparation not in the list", LOG_WARNING);
    return;
  }
  TScan* search = it->second;
  // The pair goes before the window is freed, so HasPreparation already answers false for handlers
  // run by the window's destructor.
  pending_.erase(it);
  // The window's destructor may close its search itself (a cancelled or failed preparation).
  if (preparation && FreePreparation) FreePreparation(preparation);
  // Asks the list before touching the search, since freeing the window may have destroyed it. The
  // index is looked up only now for the same reason.
  if (search && Contains(search)) {
    for (size_t k = 0; k < searches_.size(); ++k)
      if (searches_[k].get() == search) {
        DestroyAt(k);
        break;
      }
  }
  ArrangeTabs();
}

void TScanList::DestroyAt(size_t index) {
  // Out of the list first: handlers run while it is destroyed must not find it.
  std::unique_ptr<TScan> s = std::move(searches_[index]);
  // Searches behind this one move down a place, so a higher index kept by a caller is stale
  // afterwards.
  searches_.erase(searches_.begin() + std::ptrdiff_t(index));
  s->List = nullptr;
  s.reset();
}

void TScanList::ShowPage(ui::TTabSheet* page) {
  if (MainPages && page) MainPages->SetActivePage(page);
}

// Hides the page now visible, then shows the given one. A null search only hides, though the
// results page still comes to the front.
void TScanList::ShowScan(TScan* search) {
  for (const auto& p : searches_) {
    TScan* s = p.get();
    if (!s->TabBuilt || !s->pResults || !s->pResults->Visible()) continue;
    if (s != search) {
      s->pResults->Hide();
      if (s->Tab) s->Tab->Unselect();
      if (s->Results) s->Results->HideSelectItemsForm();
    }
    // At most one search is expected to be visible, so the walk stops at the first, whether or not
    // it is the one asked for.
    break;
  }
  if (search && search->pResults) {
    search->pResults->Show();
    if (search->Tab) search->Tab->Select();
  }
  if (search && search->Results) {
    search->Results->ShowSelectItemsForm();
    search->Results->FocusGrid();
  }
  ArrangeTabs();
  ShowPage(ResultsPage);
}

TScan* TScanList::GetShownScan() const {
  for (const auto& p : searches_)
    if (p->TabBuilt && p->pResults && p->pResults->Visible()) return p.get();
  return nullptr;
}

void TScanList::CloseScan(TScan* search, bool showAnother) {
  // The list's size stands for "not found", as no valid index can equal it.
  size_t pos = searches_.size();
  for (size_t k = 0; k < searches_.size(); ++k)
    if (searches_[k].get() == search) pos = k;
  if (pos == searches_.size()) {
    LogIfPresent(kSrc, __LINE__, u"CloseScan", u"Search not in the list", LOG_WARNING);
    return;
  }
  DestroyAt(pos);
  if (showAnother) {
    // Equal sizes mean that every search left is still in preparation, or none is left, so the
    // settings page comes up. Otherwise the left neighbour is shown: closing index 2 shows index
    // 1, and closing index 0 shows the search that moved into its place.
    if (searches_.size() == pending_.size())
      ShowPage(ConfigPage);
    else
      ShowScan(searches_[pos == 0 ? 0 : pos - 1].get());
  }
  ArrangeTabs();
}

void TScanList::CloseSearches(bool wait) {
  // Walks from the end, so removing index k leaves the lower indexes still to be visited
  // unchanged.
  for (size_t k = searches_.size(); k-- > 0;) {
    if (k >= searches_.size()) continue;  // handlers run during a wait may have closed some
    TScan* s = searches_[k].get();
    if (s->IsScanOver(true)) {
      DestroyAt(k);
      ArrangeTabs();
      continue;
    }
    if (!wait) continue;
    s->CloseRequested = false;
    const int32_t state = s->GetScanStatus();
    // A search that never started has no thread to wait for.
    if (state != ssWaitingRun) {
      if (state == ssRun || state == ssPausing || state == ssPause) {
        if (s->TabUi->sbStop)
          s->TabUi->sbStop->Click();
        else
          s->StopClick();
      }
      // Contains comes first: a handler run by the pump may destroy the search, and s must not be
      // read after that.
      const auto closable = [this, s] { return !Contains(s) || s->IsScanOver(true); };
      while (!closable()) platform::PumpMessagesUntil(closable, 100);
    }
    // Find it again: the wait may have moved the list.
    for (size_t j = 0; j < searches_.size(); ++j)
      if (searches_[j].get() == s) {
        DestroyAt(j);
        break;
      }
    ArrangeTabs();
  }
  // Closing may have removed the visible search; the first one left takes its place, or the
  // settings page when none is left.
  if (searches_.empty()) {
    ShowPage(ConfigPage);
  } else if (!GetShownScan()) {
    ShowScan(searches_[0].get());
  }
}

// Preparations go first, each taking its search along, so the waiting pass meets only searches
// already handed over.
void TScanList::CloseAll() {
  while (!pending_.empty()) DeletePreparation(pending_.front().first);
  CloseSearches(true);
}

int32_t TScanList::GetScanCount(bool withPreparations) const {
  const int32_t n = int32_t(searches_.size());
  // With 5 searches of which 2 are still in preparation, false gives 3.
  return withPreparations ? n : n - int32_t(pending_.size());
}

TScan* TScanList::GetScan(int32_t index) const {
  if (index < 0 || size_t(index) >= searches_.size()) return nullptr;
  return searches_[size_t(index)].get();
}

int32_t TScanList::CountActive() const {
  int32_t n = 0;
  for (const auto& s : searches_)
    if (!s->IsScanOver(true)) ++n;
  return n;
}

void TScanList::ArrangeTabs() {
  if (!tabBar_) return;
  int32_t height = TabBarMinHeight;
  int32_t x = 0, y = 0;
  for (const auto& s : searches_) {
    TScanTab* tab = s->Tab.get();
    if (!tab) continue;
    // Wraps to a new row. On a bar 300 wide, tabs 120 wide and 24 high start at 0 and 123; the
    // third would end at 366, so it starts at x 0, y 26, and the bar grows by 26.
    if (x + tab->Width() > tabBar_->Width()) {
      x = 0;
      y += tab->Height() + 2;
      height += tab->Height() + 2;
    }
    tab->SetBounds(x, y + 1, tab->Width(), tab->Height());
    x += tab->Width() + 3;
  }
  tabBar_->SetHeight(height);
}

void TScanList::RefreshAppearance() {
  for (const auto& s : searches_) s->RefreshAppearance();
}

void TScanList::RefreshLanguage() {
  for (const auto& s : searches_) s->RefreshLanguage();
  ArrangeTabs();
}

void TScanList::SetAutoHideEmptyGroups(bool hide) {
  // Removed items count as hidden only while the option is on.
  AutoHideEmptyGroups.store(hide);
  // A search whose grid does not exist yet is skipped.
  for (const auto& s : searches_)
    if (s->Results) s->Results->HideEmptyGroups(hide);
}
