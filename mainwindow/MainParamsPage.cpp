// Handlers of the settings pages: defaults and the full reset, the expert page, the storage
// folder, log level, debug and crash modes, the proxy, and the settings whose change makes the
// cached signatures useless.
#include <algorithm>

#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/DBLiteCache.h"
#include "mainwindow/Main.h"
#include "media/MediaSettings.h"
#include "platform/desktop.h"
#include "platform/fsutil.h"
#include "platform/trash.h"
#include "startup/CrashFiles.h"
#include "startup/Proxy.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"

using namespace ui;

namespace {

const UnicodeString kFile = u"MainParamsPage.cpp";

// The caller picks a fallback that suits it: ImageMarginChanged passes -1 to recognise text that
// is no number.
int64_t NumberOr(const UnicodeString& text, int64_t def) {
  int64_t v = 0;
  return TryStrToInt64(text, v) ? v : def;
}

// `inner` equals `outer` or lies below it (both real paths).
bool IsSameOrBelow(const UnicodeString& inner, const UnicodeString& outer) {
  // An empty path matches nothing, so a folder that could not be resolved does not count as inside
  // or around another one.
  if (outer.empty() || inner.empty()) return false;
  if (inner == outer) return true;
  if (outer == u"/") return true;
  // The character after the prefix must be a slash. With outer "/data/ab", "/data/ab/x" passes,
  // but "/data/abc" has 'c' at index 8 and is rejected.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == u'/';
}

// Trashes the entries of a folder; sub-folders have their entries trashed and are then removed
// when empty. Counts what stays.
int32_t TrashEntries(const UnicodeString& folder) {
  std::vector<UnicodeString> files, folders;
  FindFilesRecursive(folder, &files, &folders, 0, u"*");
  int32_t left = 0;
  // Files go before the sub-folders, and a failure is logged and counted without stopping the
  // rest.
  for (const UnicodeString& f : files) {
    if (platform::TrashPath(f) != 0) {
      LogIfPresent(kFile, __LINE__, u"bTrashEmptyClick", u"Cannot move to the trash", LOG_WARNING, f,
                   int32_t(platform::GetLastError()));
      ++left;
    }
  }
  for (const UnicodeString& d : folders) {
    platform::FileEntryInfo e;
    // A link to a folder is trashed as an entry of its own. Descending into it would trash the
    // contents of its target, which may lie outside this folder.
    if (platform::QueryEntry(d, e) && e.IsLink) {
      if (platform::TrashPath(d) != 0) ++left;
      continue;
    }
    left += TrashEntries(d);
    // A sub-folder that still holds something counts as well: one file that cannot be moved, one
    // level down, gives 1 for the file and 1 for its folder.
    if (RemoveDirLong(d) != 0) ++left;
  }
  return left;
}

}  // namespace

void TfMain::WireParamsPage() {
  tsParams->OnShow = [this](TObject*) { sbParams->SetHeight(pParams->Height() - 8); };
  bParamsDefault->OnClick = [this](TObject*) {
    SetDefaultRegistryValues(false);
    ApplyMediaSettingsFromRecord();
    SetDefaultParams();
    // A theme name that is not found gives a negative index and leaves the selection alone;
    // cbThemesChange is called either way.
    const int32_t i = FindThemeIndex(cbThemes, kDefaultThemeName);
    if (i >= 0) cbThemes->SetItemIndex(i);
    cbThemesChange(cbThemes);
  };
  // Unlike the plain defaults, this passes true, asks first and leaves the theme selection as it
  // is.
  bParamsDefaultLowLevel->OnClick = [this](TObject*) {
    const UnicodeString text = StringReplaceAll(LangText(10586), u"%0%", u"Zelkora");
    if (ShowMsgDlg(text, MSG_QUESTION) != mrYes) return;
    SetDefaultRegistryValues(true);
    ApplyMediaSettingsFromRecord();
    SetDefaultParams();
  };
  cbShowParamsExpert->OnClick = [this](TObject*) {
    const bool show = cbShowParamsExpert->Checked();
    tsParamsExpert->SetTabVisible(show);
    // The page is activated just when it becomes visible; unticking the box merely hides the tab.
    if (show) pcParams->SetActivePage(tsParamsExpert);
  };
  leDeleteCacheTooOldDays->OnChange = [this](TObject*) {
    int64_t v = 0;
    // Empty or half-typed text that is no number keeps the last valid value.
    if (TryStrToInt64(leDeleteCacheTooOldDays->Text(), v)) RegistrySettings.DeleteCacheTooOldDays = int32_t(v);
  };
  bTrashOpenExplorer->OnClick = [this](TObject*) {
    if (!platform::OpenWithDefaultProgram(eTrash->Text(), 0))
      LogIfPresent(kFile, __LINE__, u"bTrashOpenExplorerClick", u"Cannot open the folder", LOG_WARNING,
                   eTrash->Text(), int32_t(platform::GetLastError()));
  };
  bTrashEmpty->OnClick = [this](TObject*) { EmptyStorageFolder(); };
  cbLogLevel3->OnClick = [this](TObject*) {
    if (Logs) Logs->SetLevel(cbLogLevel3->Checked() ? 3 : 2);
  };
  // Writes the log level and crash mode directly, replacing what cbLogLevel3 or cbCrashMode last
  // set; the ticks of those two boxes are not changed here.
  cbDebugMode->OnClick = [this](TObject*) {
    const bool on = cbDebugMode->Checked();
    if (Logs) Logs->SetLevel(on ? 3 : 2);
    if (CrashFilesDefense) CrashFilesDefense->SetCrashMode(on);
    DebugModeFlag = on;
  };
  cbCrashMode->OnClick = [this](TObject*) {
    if (CrashFilesDefense) CrashFilesDefense->SetCrashMode(cbCrashMode->Checked());
  };
  bProxy->OnClick = [](TObject*) { ShowProxy(); };
  leMagNum->OnChange = [this](TObject*) { ServiceNumber = NumberOr(leMagNum->Text(), 0); };

  // Settings that make the cached signatures useless: the value on entry is kept in the Tag.
  leImageMargin100Value->OnEnter = [this](TObject*) {
    // The Tag is the value the cache was built for as far as this page knows. ImageMarginChanged
    // compares with it and puts it back on refusal.
    leImageMargin100Value->SetTag(StrToInt(leImageMargin100Value->Text()));
  };
  leImageMargin100Value->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { ImageMarginChanged(); };
  for (TComboBox* c : {cbImageMargin100Mode, cbVideoAnalysisMode}) {
    // `c` is captured by value, since the loop variable is gone when the handlers run. Each combo
    // box keeps its accepted index in its own Tag.
    c->OnEnter = [c](TObject*) { c->SetTag(c->ItemIndex()); };
    c->OnChange = [this, c](TObject*) {
      // Choosing the accepted entry again, or returning to it after a refusal, ends here without a
      // question.
      if (c->ItemIndex() == int32_t(c->Tag())) return;
      if (ConfirmCacheClearing()) {
        c->SetTag(c->ItemIndex());
        ClearCacheDbLite();
      } else {
        c->SetItemIndex(int32_t(c->Tag()));
      }
    };
  }
}

// Runs on each key release. With Tag 10, typing 30 becomes 25 and the question follows: yes stores
// 25 in the Tag and clears the cache, no puts 10 back. Text that is no number becomes 0.
void TfMain::ImageMarginChanged() {
  const int64_t v = NumberOr(leImageMargin100Value->Text(), -1);
  if (v == -1) leImageMargin100Value->SetText(u"0");
  else if (v > 25) leImageMargin100Value->SetText(u"25");
  // Read again because the text may just have been replaced by a limit.
  const int64_t now = NumberOr(leImageMargin100Value->Text(), 0);
  if (now == leImageMargin100Value->Tag()) return;
  if (ConfirmCacheClearing()) {
    leImageMargin100Value->SetTag(now);
    ClearCacheDbLite();
  } else {
    leImageMargin100Value->SetText(IntToStr(leImageMargin100Value->Tag()));
  }
}

// Returns true when the folder must not be emptied, with the reason in `why`; on false `why` is
// left untouched. The cheap tests on the typed path come first, then those on the resolved one.
bool TfMain::StorageFolderRefused(const UnicodeString& folder, UnicodeString& why) const {
  if (folder.empty() || folder[0] != u'/') return why = u"not an absolute path", true;
  platform::FileEntryInfo e;
  if (!platform::QueryEntry(folder, e)) return why = u"missing", true;
  if (e.IsLink) return why = u"a symbolic link", true;
  if (!e.IsFolder && !e.IsMountPoint) return why = u"not a folder", true;
  // Links higher up in the path are resolved here, so the comparisons below work on the real
  // location. The root is tested before mount points so that it gets its own reason.
  const UnicodeString real = platform::RealPath(folder);
  if (real.empty() || real == u"/") return why = u"the root folder", true;
  if (e.IsMountPoint) return why = u"a mount point", true;
  platform::FileEntryInfo r;
  // The typed path may reach a mount point through a link in a parent, so the resolved path is
  // queried too.
  if (platform::QueryEntry(real, r) && r.IsMountPoint) return why = u"a mount point", true;
  const char* home = std::getenv("HOME");
  const UnicodeString realHome = home && *home ? platform::RealPath(platform::FromUtf8(home)) : UnicodeString();
  // The home folder is the inner path here: a storage folder below it is accepted, the home folder
  // itself or one of its parents is not.
  if (IsSameOrBelow(realHome, real)) return why = u"the home folder or a parent of it", true;
  for (const UnicodeString& w : {GetWorkingDir(), platform::CurrentFolder()}) {
    const UnicodeString rw = platform::RealPath(w);
    if (IsSameOrBelow(rw, real)) return why = u"the working folder or a parent of it", true;
  }
  if (IsSystemFolder(real) || IsSystemFolder(folder)) return why = u"a system folder", true;
  for (const UnicodeString& p : OpenSearchPlaces()) {
    const UnicodeString rp = platform::RealPath(p);
    // Checked both ways: emptying must hit neither a folder that contains a searched place nor one
    // inside it.
    if (!rp.empty() && (IsSameOrBelow(rp, real) || IsSameOrBelow(real, rp)))
      return why = u"a place of an open search", true;
  }
  return false;
}

void TfMain::EmptyStorageFolder() {
  if (ShowMsgDlg(LangText(10898), MSG_QUESTION) != mrYes) return;
  // Read once, so the path that was checked is the same one that gets emptied, even if the edit
  // box changes meanwhile.
  const UnicodeString folder = eTrash->Text();
  UnicodeString why;
  if (StorageFolderRefused(folder, why)) {
    LogIfPresent(kFile, __LINE__, u"bTrashEmptyClick", u"Storage folder refused: " + why, LOG_WARNING, folder);
    ShowMsgDlg(StringReplaceAll(LangText(10900), u"%0%", folder), MSG_ERROR, 0);
  } else {
    const int32_t left = TrashEntries(folder);
    if (left > 0)
      ShowMsgDlg(IntToStr(left) + u" entries could not be moved to the trash and stay in the storage folder.",
                 MSG_WARNING, 0);
  }
  ShowMsgDlg(LangText(11494), MSG_INFORMATION, 0);
}
