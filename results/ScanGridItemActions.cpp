// The grid's item actions that reach the desktop (open, show in the file manager, properties,
// clipboard), move through the selection, define masters and never-similar pairs, locate,
// play, refresh and the full-screen and panel steps. Main thread only.
#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Sound.h"
#include "media/AVcodec.h"
#include "media/AudioFront.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "media/IdCards.h"
#include "results/LocateItem.h"
#include "results/Rename1Item.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "scan/ForceSimilarity.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "settings/RegistrySettings.h"
#include "ui/Forms.h"
#include "ui/Menus.h"

namespace {
const char16_t* const kSrc = u"ScanGridItemActions.cpp";

// The status is not looked at, so a removed item still passes while it is selected and not hidden.
bool IsSelectedVisible(const TScanItem* item) {
  return item && item->View && item->View->Selected && !item->View->IsHidden();
}

bool HasSelectedVisible(const TGroupItems* g) {
  return std::any_of(g->Items.begin(), g->Items.end(), IsSelectedVisible);
}

TScanItem* FirstSelectedVisible(const TGroupItems* g) {
  for (TScanItem* it : g->Items)
    if (IsSelectedVisible(it)) return it;
  return nullptr;
}

TScanItem* LastSelectedVisible(const TGroupItems* g) {
  for (auto it = g->Items.rbegin(); it != g->Items.rend(); ++it)
    if (IsSelectedVisible(*it)) return *it;
  return nullptr;
}

// The group of a selection after (next) or before `from` in the shown list, wrapping around and
// never `from` itself; with no `from` the first (last) one. Null when there is none.
TGroupItems* GroupWithSelection(const std::vector<TGroupItems*>& shown, const TGroupItems* from, bool next) {
  // Signed, because stepping backwards makes the index negative before it is wrapped.
  const auto n = int64_t(shown.size());
  int64_t at = -1;
  if (from)
    for (int64_t i = 0; i < n; ++i)
      if (shown[size_t(i)] == from) at = i;
  // A group that is not in the shown list is treated like no group at all, so the search starts at
  // the end it would enter from.
  if (at < 0) {
    for (int64_t k = 0; k < n; ++k) {
      TGroupItems* g = shown[size_t(next ? k : n - 1 - k)];
      if (HasSelectedVisible(g)) return g;
    }
    return nullptr;
  }
  for (int64_t k = 1; k < n; ++k) {
    // The remainder of a negative number is negative in C++, hence the added n. With 5 groups, at
    // 1 and two steps back, -1 becomes 4, the last group. Since k stops at n - 1, the starting
    // group is never reached again.
    TGroupItems* g = shown[size_t(((next ? at + k : at - k) % n + n) % n)];
    if (HasSelectedVisible(g)) return g;
  }
  return nullptr;
}

// The path the file manager shows: an archive member's archive, a local file itself; "" for an
// object of a portable device, which has no file to show.
UnicodeString ShownPath(const TScanItem& item) {
  if (item.DeviceOrigin) return {};
  if (item.ArchiveOrigin) return item.GetArchivePath();
  return item.GetPathFilename();
}

// The root keeps its slash, as it would otherwise become an empty path.
UnicodeString WithoutTrailingSlash(UnicodeString path) {
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// The masters volume after `master` took the place of `former` at the head of its group.
void ReplaceMasterSize(uint64_t& volume, const TScanItem* former, const TScanItem* master) {
  // Nothing changes without a former master or when it stays the same. A volume of 1000 with a
  // former master of 300 and a new one of 450 becomes 1150; the minimum keeps the unsigned value
  // from wrapping.
  if (former && former != master) volume = volume - std::min<uint64_t>(volume, former->Size) + master->Size;
}

UnicodeString Lower(const UnicodeString& s) { return AnsiLowerCase(s); }

}  // namespace

TScanItem* TScanDrawGrid::MouseItem() const {
  return MouseCell.X > 0 && MouseCell.Y > 0 ? GetCellItem(MouseCell.Y, MouseCell.X) : nullptr;
}

// ---- open

void TScanDrawGrid::OpenItem(TScanItem* item, bool byDefaultProgram) {
  if (!item) return;
  UnicodeString path;
  try {
    path = item->CacheFile4Analysis(false);
  } catch (const std::exception&) {
    path.clear();
  }
  // An empty path, also left by an exception above, counts as a failure without starting a
  // program. ExeDefaultProgramForFile reports failure by a value other than zero.
  if (path.empty() || ExeDefaultProgramForFile(path, byDefaultProgram))
    LogIfPresent(kSrc, __LINE__, u"OpenItem", u"ShellExecute failed!", LOG_WARNING, path);
  else
    LogIfPresent(kSrc, __LINE__, u"OpenItem", u"ShellExecute succeeded", LOG_VERBOSE, path);
}

// Opens at most the host's limit of files, in selection order: with a limit of 10 and 25 items,
// the first 10. Zero, a negative limit or no host means no limit, and a limit that is not a number
// shows the error and opens nothing.
void TScanDrawGrid::OpenSelection() {
  if (Selection.empty()) return;
  int32_t limit = 0;
  try {
    IScanHost* host = Host();
    limit = StrToInt(host ? host->SelectionOpenMaxFiles() : UnicodeString(u"0"));
  } catch (const platform::Exception& e) {
    ShowMsgDlg(e.Message, MSG_ERROR);
    return;
  }
  // The list may change while programs start: open from a copy.
  std::vector<TScanItem*> items = Selection;
  if (limit > 0 && size_t(limit) < items.size()) items.resize(size_t(limit));
  for (TScanItem* item : items) OpenItem(item, true);
}

// ---- the file manager

void TScanDrawGrid::ShowItemLocation(TScanItem* item) {
  if (!item) return;
  const UnicodeString path = ShownPath(*item);
  const UnicodeString logText = item->ToLogText(2);
  // Counts the requests still unanswered. The callback holds the counter weakly and the texts by
  // value, never the grid or the item, so it can run after either is gone.
  ++*desktopCalls_;
  std::weak_ptr<int32_t> calls = desktopCalls_;
  platform::ShowInFileManagerAsync(path, false, [calls, path, logText](bool shown) {
    if (auto n = calls.lock()) --*n;
    if (shown) return;
    // Read before anything else in the callback, since later calls may overwrite the last error.
    const uint32_t error = platform::GetLastError();
    LogIfPresent(kSrc, __LINE__, u"miExplorerClick", u"ShellExecute failed!", LOG_WARNING,
                 (path.empty() ? logText : path) + u"\r\nhInstance=" + IntToStr(int64_t(error)));
  });
}

void TScanDrawGrid::ShowItemProperties(TScanItem* item) {
  if (!item) return;
  // Taken now, because the callback must not touch the item when the answer arrives.
  const UnicodeString logText = item->ToLogText(2);
  ++*desktopCalls_;
  std::weak_ptr<int32_t> calls = desktopCalls_;
  platform::ShowItemPropertiesAsync(ShownPath(*item), [calls, logText](bool shown) {
    if (auto n = calls.lock()) --*n;
    if (shown) return;
    const uint32_t error = platform::GetLastError();
    LogIfPresent(kSrc, __LINE__, u"miShowPropertiesClick", u"ShellExecuteEx failed!", LOG_WARNING,
                 logText + u"\r\n" + platform::SystemErrorText(error));
  });
}

void TScanDrawGrid::RenameItem(TScanItem* item) {
  if (!item) return;
  ui::TForm* owner = ui::Application ? ui::Application->MainForm() : nullptr;
  std::unique_ptr<TfRename1Item> dialog = std::make_unique<TfRename1Item>(owner, item);
  if (dialog->ShowModal() == ui::mrOk) Invalidate();
}

// ---- masters

void TScanDrawGrid::DefineAsMaster(TScanItem* item) {
  // The group returns its former master, which is needed to correct the masters volume by the
  // difference of the two sizes.
  if (!item || !item->View || !item->View->Group) return;
  TScanItem* former = item->View->Group->SetMaster(item);
  ReplaceMasterSize(MastersVolume, former, item);
  if (Scan) Scan->ApplyGroupUpdates(nullptr);
  Invalidate();
}

// Works in two passes. The first refuses everything if a group has two candidates, before any
// master has changed: with one candidate in one group and two in another, neither group is
// touched.
void TScanDrawGrid::DefineNewMasters() {
  if (Selection.empty()) return;
  // Only present, visible items count, and only they become masters: a removed file never
  // heads its group.
  auto counts = [](const TScanItem* item) {
    return item->View && item->View->Group && item->View->Status < 2 && !item->View->IsHidden();
  };
  std::unordered_map<const TGroupItems*, int32_t> perGroup;
  // The map starts a new group at 0, so the second candidate of a group brings the count to 2 and
  // ends the action.
  for (TScanItem* item : Selection)
    if (counts(item) && ++perGroup[item->View->Group] > 1) {
      ShowMsgDlg(LangText(11262), MSG_ERROR);
      return;
    }
  for (TScanItem* item : Selection) {
    if (!counts(item)) continue;
    ReplaceMasterSize(MastersVolume, item->View->Group->SetMaster(item), item);
  }
  if (Scan) Scan->ApplyGroupUpdates(nullptr);
  Invalidate();
}

// ---- clipboard

void TScanDrawGrid::CopyPathsToClipboard() {
  // The line breaks stand between the paths only, so a single path is copied without one at the
  // end.
  UnicodeString text;
  for (size_t i = 0; i < Selection.size(); ++i) {
    if (i) text += u"\n";
    text += Selection[i]->GetPathFilename();
  }
  if (ui::Clipboard) ui::Clipboard->SetAsText(text);
}

// ---- go to

void TScanDrawGrid::GoToSelected(bool next, bool byGroup) {
  // Steps from the current item to another selected one, or by whole groups. An item step looks
  // first in the current group and then in the other shown groups, wrapping around; without a
  // current item it goes to the first of the selection.
  if (Selection.empty()) return;
  const std::vector<TGroupItems*>& shown = *ShownGroups;
  TScanItem* target = nullptr;
  if (!CurrentItem) {
    target = Selection.front();
  } else {
    TGroupItems* g = CurrentItem->View ? CurrentItem->View->Group : nullptr;
    if (!byGroup && g) {
      // The next (previous) selected item of the current one's group.
      auto at = std::find(g->Items.begin(), g->Items.end(), CurrentItem);
      if (at != g->Items.end()) {
        if (next) {
          for (auto it = at + 1; it != g->Items.end() && !target; ++it)
            if (IsSelectedVisible(*it)) target = *it;
        } else {
          // The iterator is lowered before it is read, so the search begins just before the
          // current item and ends with the group's first.
          for (auto it = at; it != g->Items.begin() && !target;)
            if (IsSelectedVisible(*--it)) target = *it;
        }
      }
    }
    if (!target)
      if (TGroupItems* other = GroupWithSelection(shown, g, next))
        target = next || byGroup ? FirstSelectedVisible(other) : LastSelectedVisible(other);
    // No other group has a selected item. A group step then does nothing, while an item step
    // brings the current item back into view.
    if (!target) {
      if (byGroup) return;
      target = CurrentItem;
    }
  }
  FocusItem(target, true);
  Invalidate();
}

// ---- never similar

void TScanDrawGrid::ForceAsNotSimilar() {
  // The two lists run in parallel and hold every pair within a group: picking a, b and c gives
  // a-b, a-c and b-c. Items of different groups are never paired.
  std::vector<TScanItem*> first, second;
  for (TGroupItems* g : *ShownGroups) {
    std::vector<TScanItem*> picked;
    for (TScanItem* it : g->Items)
      if (IsSelectedVisible(it)) picked.push_back(it);
    // A group with exactly one picked item ends the whole action, before the question and before
    // anything is stored.
    if (picked.size() == 1) return;
    for (size_t i = 0; i < picked.size(); ++i)
      for (size_t j = i + 1; j < picked.size(); ++j) {
        first.push_back(picked[i]);
        second.push_back(picked[j]);
      }
  }
  if (ShowMsgDlg(LangText(12216), MSG_QUESTION) != ui::mrYes) return;
  std::unique_ptr<TForceSimilarityList> own;
  TForceSimilarityList* list = Scan ? Scan->ForceSimilarity.get() : nullptr;
  // The search's list is preferred. Otherwise a list is made for this call, and own keeps it alive
  // until the end.
  if (!list) list = (own = std::make_unique<TForceSimilarityList>(false)).get();
  const UnicodeString text = list->AddPairs(UnicodeString(), first, second);
  LogIfPresent(kSrc, __LINE__, u"miForceAsNotSimilarClick", u"Add to similarity as no similar", LOG_INFO, text);
}

void TScanDrawGrid::CancelForceAsNotSimilar() {
  if (Selection.size() != 2) return;
  std::unique_ptr<TForceSimilarityList> own;
  TForceSimilarityList* list = Scan ? Scan->ForceSimilarity.get() : nullptr;
  if (!list) list = (own = std::make_unique<TForceSimilarityList>(true)).get();
  TScanItem* a = Selection[0];
  TScanItem* b = Selection[1];
  // A pair that is not listed ends here, so the user is not asked about nothing.
  if (!list->Contains(*a, *b)) return;
  if (ShowMsgDlg(LangText(12216), MSG_QUESTION) != ui::mrYes) return;
  const UnicodeString name = list->RemovePair(*a, *b);
  LogIfPresent(kSrc, __LINE__, u"miCancelForceAsNotSimilarClick",
               u"Remove from similarity " + a->ToLogText(2) + u" " + b->ToLogText(2) + u" -> " + name, LOG_INFO);
}

// ---- locate

void TScanDrawGrid::LocateDuplicate() {
  TScanItem* item = MouseItem();
  UnicodeString path = item ? item->GetPathFilename() : UnicodeString();
  IScanHost* host = Host();
  ui::TForm* owner = ui::Application ? ui::Application->MainForm() : nullptr;
  std::unique_ptr<TfLocateItem> dialog = std::make_unique<TfLocateItem>(owner, path, host && host->ShowHint());
  if (dialog->ShowModal() != ui::mrOk) return;
  // The dialog is destroyed before the grid moves the focus or shows its own message.
  dialog.reset();
  LocateItemByPath(path);
}

TScanItem* TScanDrawGrid::FindItemByPath(UnicodeString path) const {
  path = WithoutTrailingSlash(std::move(path));
  if (path.empty()) return nullptr;
  const UnicodeString lower = Lower(path);
  // An exact match in any group wins over one that differs in case, so the first pass covers all
  // groups before the second begins. With "/p/A" and "/p/a" both present, each is found by its own
  // spelling.
  for (int rule = 0; rule < 2; ++rule) {
    TScanItem* found = nullptr;
    for (TGroupItems* g : *ShownGroups)
      for (TScanItem* it : g->Items) {
        const UnicodeString full = it->GetPathFilename();
        if (rule == 0 ? full == path : Lower(full) == lower) {
          found = it;
          // This leaves only the current group, so a path present in several groups yields the
          // item of the last one.
          break;
        }
      }
    if (found) return found;
  }
  return nullptr;
}

void TScanDrawGrid::LocateItemByPath(UnicodeString path) {
  TScanItem* found = FindItemByPath(std::move(path));
  // A hidden item can be found by its path but not focused, so it is reported like a missing one.
  if (found && found->View && !found->View->IsHidden()) {
    FocusItem(found, true);
    Invalidate();
    return;
  }
  ShowMsgDlg(LangText(11740), MSG_WARNING);
  Invalidate();
}

// ---- internal player

UnicodeString TScanDrawGrid::PlayerWavePath(const TScanItem& item) {
  // The name comes from the item's key, so a wave file decoded once is found again on the next
  // play.
  return GetCacheDir(u"Player") + u"/" + item.GetKeyHex() + u".wav";
}

void TScanDrawGrid::InternalPlayer(TScanItem* item) {
  if (!item) return;
  const UnicodeString key = item->GetKeyHex();
  // Playing the item that already sounds stops it, which makes the command a toggle.
  if (IsSoundPlaying() && CurrentSoundId() == key) {
    StopSound();
    return;
  }
  const UnicodeString wave = PlayerWavePath(*item);
  auto failed = [&] {
    LogIfPresent(kSrc, __LINE__, u"InternalPlayer", u"Internal Player failed!!", LOG_WARNING, item->ToLogText(2));
  };
  try {
    const bool haveWave = platform::PathIsFile(wave);
    // A cached wave file is tried first; only without one is the item's own file fetched, and it
    // is played directly if the player accepts it.
    UnicodeString local = haveWave ? UnicodeString() : item->CacheFile4Analysis(true);
    if (PlaySoundFile(haveWave ? wave : local, key) == 0) return;
    // Still empty when a cached wave file exists but did not play. The original is fetched now,
    // decoded again and put in its place.
    if (local.empty()) local = item->CacheFile4Analysis(true);
    TAVcodec codec;
    sAudioInfo info{};
    TWaveBuffer buffer;
    if (local.empty() || codec.ProcessAudio(local, nullptr, info, false, &buffer) || buffer.Frames() == 0) {
      failed();
      return;
    }
    // Written whole under a name of its own, then renamed: a wave file is never half there.
    platform::ForceFolders(GetCacheDir(u"Player"));
    const UnicodeString temp = wave + u"." + IntToStr(int64_t(platform::GetTickCount64())) + u".part";
    if (buffer.SaveToFile(temp) != 0 || platform::ReplaceFileDurably(temp, wave) != 0) {
      // Reached when either the writing or the renaming failed, so no partial file stays behind.
      platform::RemoveFile(temp);
      failed();
      return;
    }
    if (PlaySoundFile(wave, key) != 0) failed();
  } catch (const std::exception&) {
    failed();
  }
}

// ---- refresh

void TScanDrawGrid::RefreshDisplay() {
  LogIfPresent(kSrc, __LINE__, u"miRefreshDisplayClick", u"Refresh display", LOG_INFO);
  // Bit 1 switches the disk check on, bit 2 tests for missing files and bit 4 for changed ones. A
  // value of 3 looks only for missing files; 6 checks nothing, because bit 1 is not set.
  const int32_t bits = RegistrySettings.SDGRefresh;
  LockRedraw(this);
  for (TGroupItems* g : *ShownGroups)
    for (TScanItem* it : g->Items) {
      sItemView* v = it->View.get();
      if (!v || v->IsHidden()) continue;
      if (v->Status < 2 && (bits & 1)) {
        bool gone = false;
        try {
          gone = ((bits & 2) && !it->FileExists()) || ((bits & 4) && !it->IsUnchangedOnDisk());
        } catch (const std::exception&) {
          // A device that cannot be opened says nothing about the file.
          gone = false;
        }
        if (gone) v->Status = 3;
      }
      // Done for every visible item, also one just marked as removed. The state, attempts and
      // retry time are reset together, so an earlier failure does not hold back a new attempt.
      FreeThumbnail(*it);
      v->ThumbnailState = it->Card && it->Card->eCodecThumb == CODEC_OWNTHUMB ? 3 : 0;
      v->ThumbnailAttempts = 0;
      v->ThumbnailRetryTick = 0;
      it->SetThumbnailCached(0);
    }
  UnlockRedraw(this);
  Invalidate();
  // Null lets the panel follow the selection: it shows the single selected item, or is hidden when
  // there is not exactly one.
  ShowItemInfo(nullptr);
  if (tabView_) tabView_->ShowSelectionInStatusBar(int32_t(Selection.size()), SelectedBytes);
}

// ---- full screen and the group column

void TScanDrawGrid::FullScreenStep() {
  // Each call goes one step on: normal, maximized, maximized with the ribbon hidden and the panels
  // reduced, then without a border, and back to normal.
  IScanHost* host = Host();
  IFullScreenHost* f = host ? host->FullScreenHost() : nullptr;
  if (!f) return;
  const bool sizeable = f->HasSizeableBorder();
  const bool reduced = ColWidths(0) == 10 && Scan && Scan->IsSidePanelReduced();
  auto reduceBoth = [&] {
    // A width of 10 marks the reduced column. TogglePanel switches both ways, so it is called only
    // when the column is not yet reduced.
    if (ColWidths(0) != 10) TogglePanel();
    if (Scan) Scan->ReduceSidePanel();
  };
  if (f->IsNormal()) {
    f->SetSizeableBorder(true);
    f->SetMaximized(true);
  } else if (f->IsMaximized() && sizeable && !reduced) {
    f->SetRibbonVisible(false);
    reduceBoth();
  } else if (f->IsMaximized() && sizeable) {
    f->SetSizeableBorder(false);
    // Maximizing is switched off and on again so that it is applied anew to the window without its
    // border.
    f->SetMaximized(false);
    f->SetMaximized(true);
    f->SetRibbonVisible(false);
    reduceBoth();
  } else {
    f->SetSizeableBorder(true);
    f->SetMaximized(false);
    // The ribbon returns to the state chosen by its check mark, not simply to visible.
    f->SetRibbonVisible(f->RibbonVisibleChecked());
    if (ColWidths(0) == 10) TogglePanel();
    if (Scan) Scan->ExpandSidePanel();
  }
}

void TScanDrawGrid::TogglePanel() {
  if (ColWidths(0) == 10)
    SetDefaultColumnWidth(0, false);
  else
    SetColWidths(0, 10);
  // The width is read again after the change, so the caption fits the new state.
  if (menu_ && menu_->Panel) menu_->Panel->SetCaption(LangText(ColWidths(0) == 10 ? 11352 : 11350));
}
