// The grid's actions that change files: their guards and questions, the request of the file job
// they start and the end-of-job step.
#include "results/ScanGridFileActions.h"

#include <algorithm>
#include <map>
#include <set>

#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/messages.h"
#include "results/CM2SubFolders.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "startup/CrashFiles.h"
#include "settings/RegistrySettings.h"
#include "ui/Dialogs.h"

using namespace ui;

namespace {

const UnicodeString kSrc = u"ScanGrid2";

// Status 0 is a normal item and 1 a failed one, which still counts as present. An item of status 2
// or more, or one without a View, is refused.
bool Selectable(const TScanItem* item) { return item && item->View && item->View->Status <= 1; }
// A copy of a group's content: not removed, not a link.
bool IsCopy(const TScanItem* item) { return Selectable(item) && !item->HasLinkTarget(); }

// Items without a View or of status 2 and up are left out, so they raise no question about system
// files. The callers only test the result against zero.
int32_t CountSystemFiles(const std::vector<TScanItem*>& items) {
  int32_t n = 0;
  for (const TScanItem* item : items)
    if (item->View && item->View->Status < 2 && item->IsSystemFile()) ++n;
  return n;
}

// A text comparison that keeps to whole path parts: the base "/p/a" covers "/p/a" and "/p/a/b",
// while "/p/ab" fails because the character after the prefix is not a slash. The root needs its
// own case, since its slash is already part of the prefix. An empty base covers nothing.
bool SameOrBelow(const UnicodeString& path, const UnicodeString& base) {
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  return path.size() == base.size() || base == u"/" || path[base.size()] == u'/';
}

}  // namespace

// A reference to the setting itself and not a copy: what PickFolder assigns here changes
// RegistrySettings directly, and the actions for separate folders use the same string as their
// destination.
UnicodeString& TScanDrawGrid::LastFolder = RegistrySettings.LastDestPath;

// ---- the copy's question ----------------------------------------------------------------------

TfCopyCollision::TfCopyCollision(TComponent* owner, const UnicodeString& source, const UnicodeString& destination)
    : TForm(owner) {
  SetName(u"fCopyCollision");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetCaption(LangText(11580));
  SetClientWidth(560);
  SetClientHeight(170);
  // The width is fixed at 528, the client width of 560 less a margin of 16 on both sides, and
  // automatic sizing is off, so a long path cannot push a label out of the form.
  auto label = [this](const char16_t* name, int top, const UnicodeString& text) {
    auto* l = new TLabel(this);
    l->SetName(name);
    l->SetParent(this);
    l->SetAutoSize(false);
    l->SetBounds(16, top, 528, 20);
    l->SetCaption(text);
    return l;
  };
  lMessage = label(u"lMessage", 12, LangText(11580));
  lSource = label(u"lSource", 40, LangText(11581) + u" " + platform::DisplayName(source));
  lDestination = label(u"lDestination", 64, LangText(11586) + u" " + platform::DisplayName(destination));
  cbForAll = new TCheckBox(this);
  cbForAll->SetName(u"cbForAll");
  cbForAll->SetParent(this);
  cbForAll->SetBounds(16, 92, 528, 20);
  cbForAll->SetCaption(LangText(11585));
  // A row refers to the form's own button pointer, so the loop below creates the button and fills
  // the public member in one step. Its modal result is what AskCopyCollision switches on.
  struct B {
    TButton*& field;
    const char16_t* name;
    int32_t text;
    TModalResult result;
  } buttons[] = {{bSkip, u"bSkip", 11582, mrCollisionSkip},
                 {bKeepBoth, u"bKeepBoth", 11583, mrCollisionKeepBoth},
                 {bReplace, u"bReplace", 11584, mrCollisionReplace},
                 {bCancel, u"bCancel", 124, mrCancel}};
  // The buttons are 124 wide and start 134 apart, at 16, 150, 284 and 418; the last one ends at
  // 542, inside the client width.
  int left = 16;
  for (B& b : buttons) {
    b.field = new TButton(this);
    b.field->SetName(b.name);
    b.field->SetParent(this);
    b.field->SetBounds(left, 126, 124, 30);
    b.field->SetCaption(LangText(b.text));
    b.field->SetModalResult(b.result);
    left += 134;
  }
  // Enter skips the file and so leaves the existing destination as it is; Escape gives the cancel
  // answer.
  bSkip->SetDefault(true);
  bCancel->SetCancel(true);
}

eCollisionAnswer AskCopyCollision(const UnicodeString& source, const UnicodeString& destination, bool& forAll) {
  TfCopyCollision dlg(Application, source, destination);
  const TModalResult r = dlg.ShowModal();
  forAll = dlg.cbForAll->Checked();
  switch (r) {
    case mrCollisionSkip: return caSkip;
    case mrCollisionKeepBoth: return caKeepBoth;
    case mrCollisionReplace: return caReplace;
    // Cancel and every result not listed above end here. The flag is cleared so that a ticked box
    // is never reported together with a cancel.
    default: forAll = false; return caCancel;
  }
}

// ---- guards -----------------------------------------------------------------------------------

namespace {

// Every failed item of the shown groups back to normal, so an earlier job's marks go.
void ResetFaults(const std::vector<TGroupItems*>& shown) {
  // Only status 1 is undone; a removed item keeps its state. The callers pass the shown groups, so
  // marks in hidden groups stay.
  for (TGroupItems* g : shown)
    for (TScanItem* item : g->Items)
      if (item->View && item->View->Status == 1) {
        item->View->Status = 0;
        item->View->ErrorCode = 0;
      }
}

}  // namespace

// ---- whole groups and masters -----------------------------------------------------------------

namespace {

// The language text is preferred; an empty one gives way to the fallback, whose first "%0%" is
// replaced by p0. With p0 "3" the fallback "%0% file(s) will go to the Trash." becomes "3 file(s)
// will go to the Trash."
UnicodeString TextOr(int32_t id, const char16_t* fallback, const UnicodeString& p0) {
  UnicodeString t = LangTextP(id, p0);
  if (!t.empty()) return t;
  t = fallback;
  const size_t at = t.find(u"%0%");
  if (at != UnicodeString::npos) t.replace(at, 3, p0);
  return t;
}

// Where the files of a delete go, with their count.
UnicodeString DeletionText(int32_t files, bool recycleBin) {
  return recycleBin ? TextOr(11290, u"%0% file(s) will go to the Trash.", IntToStr(files))
                    : TextOr(11291, u"%0% file(s) will be deleted for good.", IntToStr(files));
}

}  // namespace

// Returns 0 when no group loses its last copy, 1 when the user agrees to such a loss, 2 when not,
// and 3 when the remembered choice switches the question off. On 3 nothing has been counted, so a
// caller must not read it as harmless. A null list stands for the selection.
int32_t TScanDrawGrid::ConfirmDeleteWholeGroups(const std::vector<TScanItem*>* items, bool recycleBin) {
  IScanHost* host = Host();
  TComboBox* combo = host ? host->RememberCombo(u"cbConfirmRemoveAllDupl") : nullptr;
  if (combo && combo->ItemIndex() == 1) return 3;
  const std::vector<TScanItem*>& list = items ? *items : Selection;
  const std::set<const TScanItem*> removing(list.begin(), list.end());
  std::set<const TGroupItems*> seen;
  int32_t lost = 0;
  for (const TScanItem* item : list) {
    const TGroupItems* g = item->View ? item->View->Group : nullptr;
    // A group is judged once, however many of its items are in the list.
    if (!g || !seen.insert(g).second) continue;
    int32_t copies = 0, kept = 0;
    for (const TScanItem* other : g->Items)
      if (IsCopy(other)) {
        ++copies;
        if (!removing.count(other)) ++kept;
      }
    // Links do not count as copies, so a group left with only links is lost. Of three copies with
    // two in the list, one is kept and the group is fine; with all three in the list none is kept.
    // A group that had no copy to begin with loses nothing.
    if (copies > 0 && kept == 0) ++lost;
  }
  if (lost == 0) return 0;
  // Every copy of a group is about to go: the safe answer is the default one.
  const UnicodeString text = LangText(11297) + u"\r\n" +
                             TextOr(11289, u"%0% group(s) would lose every copy.", IntToStr(lost)) + u"\r\n" +
                             DeletionText(int32_t(list.size()), recycleBin) + u"\r\n\r\n" + LangText(12214);
  const int32_t r = ShowMsgDlg(text, MSG_QUESTION, 6, -1, combo);
  return r == mrYes ? 1 : 2;
}

// Handles one group, or with null all shown groups under a single question, and returns how many
// got a new first item. It applies only to searches that compare content. When the remembered
// choice is 1, nothing is asked and nothing is replaced.
int32_t TScanDrawGrid::ReplaceRemovedMasters(TGroupItems* group) {
  if (!Scan || !Scan->Criteria.bCompareContent) return 0;
  IScanHost* host = Host();
  TComboBox* combo = host ? host->RememberCombo(u"cbConfirmMasterFileReplacement") : nullptr;
  if (combo && combo->ItemIndex() == 1) return 0;
  auto promote = [this](TGroupItems* g) {
    TScanItem* before = g->GetVisibleItem(0);
    if (!g->PromoteFirstVisible()) return 0;
    TScanItem* after = g->GetVisibleItem(0);
    const uint64_t a = before ? before->Size : 0, b = after ? after->Size : 0;
    // The volume is unsigned, so at most its present value is subtracted. With 500 in total, an
    // old master of 100 and a new one of 40, the result is 440.
    MastersVolume = MastersVolume - std::min(MastersVolume, a) + b;
    return 1;
  };
  if (group) {
    if (!group->IsFirstVisibleRemoved()) return 0;
    if (ShowMsgDlg(LangText(11362), MSG_QUESTION, -1, -1, combo) != mrYes) return 0;
    return promote(group);
  }
  bool any = false;
  // This pass only finds out whether there is anything to ask about, so it stops at the first
  // group that qualifies.
  for (TGroupItems* g : *ShownGroups)
    if (g->IsFirstVisibleRemoved()) {
      any = true;
      break;
    }
  if (!any || ShowMsgDlg(LangText(11364), MSG_QUESTION, -1, -1, combo) != mrYes) return 0;
  int32_t n = 0;
  for (TGroupItems* g : *ShownGroups)
    if (g->IsFirstVisibleRemoved()) n += promote(g);
  return n;
}

// The items are gathered first, so the loop does not walk Selection while RemoveFromSelection
// works on it. Failed items, status 1, stay selected.
void TScanDrawGrid::DropRemovedFromSelection() {
  std::vector<TScanItem*> gone;
  for (TScanItem* item : Selection)
    if (item->View && (item->View->Status == 3 || item->View->Status == 4)) gone.push_back(item);
  for (TScanItem* item : gone) RemoveFromSelection(item);
}

// ---- starting jobs ----------------------------------------------------------------------------

namespace {

bool Unattended(const TScan* scan) { return scan && scan->Unattended; }

}  // namespace

void TScanDrawGrid::CancelJob() {
  if (Job) Job->Cancel();
}

// Messages are pumped instead of blocking the main thread, and the wait has no time limit: it ends
// when OnJobEnded sets Job to null.
void TScanDrawGrid::EndRunningJob() {
  if (!Job) return;
  Job->Cancel();
  // Both are set before the wait, because OnJobEnded may run inside it and must then do no more
  // than clear Job. Neither is set back here, so later progress and end steps stay silent too.
  tabView_ = nullptr;
  jobEndQuiet_ = true;
  platform::PumpMessagesUntil([this] { return Job == nullptr; }, platform::INFINITE);
}

// True tells the caller to leave at once. An unattended search gets no message box, since nobody
// would close it.
bool TScanDrawGrid::RefuseWhileJobRuns() {
  if (!IsJobRunning()) return false;
  if (!Unattended(Scan)) ShowMsgDlg(LangText(11498), MSG_WARNING);
  return true;
}

// A threaded job is only started here, and OnJobEnded finishes it later. A job run at once is
// complete on return, and this branch then drops removed items from the selection and repaints,
// without recounting or showing an end message itself.
void TScanDrawGrid::RunJob(int32_t type, sJobRequest& request, bool threaded) {
  if (threaded) {
    if (tabView_) tabView_->ShowBusyIndicator(true);
    Job = TJobTh::StartThreaded(type, this, request);
    return;
  }
  SyncJobRunning = true;
  try {
    TJobTh::RunNow(type, request);
  } catch (...) {
    // The flag has to fall on the way out of an exception as well, so the exception is caught only
    // to reset it and then passed on.
    SyncJobRunning = false;
    throw;
  }
  SyncJobRunning = false;
  DropRemovedFromSelection();
  Invalidate();
}

void TScanDrawGrid::DeleteSelected(bool recycleBin, bool threaded) {
  if (Selection.empty()) return;
  // A copy, because a job run at once takes the removed items out of Selection before this call
  // returns.
  const std::vector<TScanItem*> items = Selection;
  DeleteItems(items, recycleBin, threaded, 11280);
}

// Runs the delete at once and returns how many of the selected items are still there, not counting
// last copies kept on purpose. With 5 asked, 3 removed and 1 kept as a last copy, 2 are left and
// the result is 1. A refused question leaves all of them in the count.
int32_t TScanDrawGrid::DeleteSelected(bool recycleBin) {
  const std::vector<TScanItem*> asked = Selection;
  lastCopiesKept_ = 0;
  // DeleteItems only appends to this list, so it is emptied before the run as well as after it.
  keptLastCopies_.clear();
  DeleteSelected(recycleBin, false);
  int32_t left = 0;
  for (const TScanItem* item : asked)
    if (!item->View || (item->View->Status != 3 && item->View->Status != 4)) ++left;
  lastCopiesKept_ = int32_t(keptLastCopies_.size());
  keptLastCopies_.clear();
  return left - lastCopiesKept_;
}

// Row 0 and column 0 hold no item to delete. The selection plays no part here: the one item under
// the mouse goes to the trash on a thread, after a question text of its own.
void TScanDrawGrid::DeleteMouseItem() {
  TScanItem* item = GetCellItem(MouseCell.Y, MouseCell.X);
  if (MouseCell.X <= 0 || MouseCell.Y <= 0 || !item) return;
  DeleteItems({item}, true, true, 11283);
}

// With a user present up to three questions come in order: system files, groups losing every copy,
// then the plain confirmation. An unattended search asks nothing and instead takes last copies off
// the list.
void TScanDrawGrid::DeleteItems(const std::vector<TScanItem*>& items, bool recycleBin, bool threaded,
                                int32_t confirmText) {
  if (items.empty() || RefuseWhileJobRuns()) return;
  IScanHost* host = Host();
  auto combo = [host](const char16_t* name) { return host ? host->RememberCombo(name) : nullptr; };
  std::vector<TScanItem*> list = items;
  if (!Unattended(Scan)) {
    bool systemYes = false;
    if (CountSystemFiles(list) > 0) {
      if (ShowMsgDlg(LangText(11298) + u"\r\n\r\n" + LangText(12214), MSG_QUESTION, -1, -1,
                     combo(u"cbConfirmRemoveSystemFiles")) != mrYes)
        return;
      systemYes = true;
    }
    const int32_t whole = ConfirmDeleteWholeGroups(&list, recycleBin);
    if (whole == 2) return;
    // A yes to a stronger question stands in for the plain one. A result of 3 does not, even after
    // a yes about system files, so the plain confirmation still appears when the group question is
    // switched off.
    const bool skipConfirm = whole == 1 || (whole == 0 && systemYes);
    if (!skipConfirm &&
        ShowMsgDlg(LangText(confirmText) + u"\r\n" + DeletionText(int32_t(list.size()), recycleBin), MSG_QUESTION,
                   -1, -1, combo(u"cbConfirmRemoveDupl")) != mrYes)
      return;
  } else {
    // Nobody can answer: the last copy of a group stays.
    std::map<const TGroupItems*, int32_t> copiesLeft;
    // The copies of a group are counted before anything is taken from the list, including those
    // not up for deletion; the next loop counts down from there.
    for (const TScanItem* item : list) {
      const TGroupItems* g = item->View ? item->View->Group : nullptr;
      if (!g || copiesLeft.count(g)) continue;
      int32_t n = 0;
      for (const TScanItem* other : g->Items) n += IsCopy(other) ? 1 : 0;
      copiesLeft[g] = n;
    }
    std::vector<TScanItem*> kept;
    for (TScanItem* item : list) {
      const TGroupItems* g = item->View ? item->View->Group : nullptr;
      if (g && IsCopy(item)) {
        // With three copies all in the list the count runs 3, 2, 1, so two go and the third is
        // kept. With only two of the three in the list both go. Links pass without touching the
        // count.
        if (copiesLeft[g] <= 1) {
          // The kept item shows as failed, and keptLastCopies_ lets DeleteSelected tell it from a
          // real failure.
          item->View->ErrorCode = platform::ERROR_ACCESS_DENIED;
          item->View->Status = 1;
          LogIfPresent(kSrc, __LINE__, u"DeleteItems", u"The last copy of a group is kept!", LOG_WARNING,
                       item->ToLogText(2), 5);
          keptLastCopies_.push_back(item);
          continue;
        }
        --copiesLeft[g];
      }
      kept.push_back(item);
    }
    list.swap(kept);
  }
  // Skipped for an unattended search, as it would wipe the marks just put on the kept last copies.
  if (!Unattended(Scan)) ResetFaults(*ShownGroups);
  sJobRequest r;
  r.Items = list;
  r.RecycleBin = recycleBin;
  RunJob(jtDeleteFiles, r, threaded);
}

// Asks which kind of folder goes, then works out what else lies in those folders so that the
// question about whole groups covers more than the selection. The job always uses the trash and a
// thread.
void TScanDrawGrid::DeleteFoldersOfSelected() {
  if (Selection.empty() || RefuseWhileJobRuns()) return;
  // A duplicate folder goes itself, a file's folder with the file: the question names which.
  std::vector<UnicodeString> folders;
  bool ownFolders = false, holdingFolders = false;
  for (const TScanItem* item : Selection) {
    const UnicodeString f = DeletedFolderOf(*item);
    if (f.empty()) continue;
    (f == item->GetPathFilename() ? ownFolders : holdingFolders) = true;
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  }
  // Only duplicate folders give the text 11294, only holding folders 11295, and a mix gives both
  // on separate lines. When no folder was found at all, 11295 is used.
  UnicodeString question = holdingFolders || !ownFolders ? LangText(11295) : UnicodeString();
  if (ownFolders) question += (question.empty() ? u"" : u"\r\n") + LangText(11294);
  if (ShowMsgDlg(question, MSG_QUESTION) != mrYes) return;
  // Every item the folders hold, of every group, is removed with them.
  std::vector<TScanItem*> inside;
  // Hidden groups are searched too, because their files lie in the same folders and would vanish
  // with them.
  for (const std::vector<TGroupItems*>* list : {ShownGroups, HiddenGroups})
    for (TGroupItems* g : *list)
      for (TScanItem* item : g->Items) {
        if (!item->Folder || !Selectable(item)) continue;
        // A duplicate folder is tested by its own path, any other item by the folder that holds
        // it.
        const UnicodeString at = DeletedFolderOf(*item) == item->GetPathFilename() ? item->GetPathFilename() : *item->Folder;
        for (const UnicodeString& f : folders)
          if (SameOrBelow(at, f)) {
            inside.push_back(item);
            // One match is enough; without the break an item under two nested folders would be
            // listed twice.
            break;
          }
      }
  if (ConfirmDeleteWholeGroups(&inside) == 2) return;
  ResetFaults(*ShownGroups);
  sJobRequest r;
  // The job gets the selection. The wider list served only the question, and OnJobEnded finds the
  // other vanished items by looking at the disk.
  r.Items = Selection;
  r.RecycleBin = true;
  if (Scan) r.Folders = Scan->Sources;
  RunJob(jtDeleteDirItem, r, true);
}

// Works on the search's sources, so it needs no selection. Sources that are empty or start with
// "#" are left out.
void TScanDrawGrid::DeleteEmptyFolders() {
  if (RefuseWhileJobRuns()) return;
  if (ShowMsgDlg(LangText(12216), MSG_QUESTION) != mrYes) return;
  sJobRequest r;
  if (Scan)
    for (const UnicodeString& p : Scan->Sources)
      if (!p.empty() && p[0] != u'#') r.Folders.push_back(p);
  r.AlsoSystemFolders = Host() && Host()->AlsoDeleteEmptySystemDirs();
  RunJob(jtDeleteEmptyDir, r, true);
}

namespace {

// The storage folder must be an existing absolute folder other than the root.
bool UsableStorageFolder(const UnicodeString& folder) {
  // The last test uses the resolved path, so a link that leads to the root is refused like the
  // root itself.
  return !folder.empty() && folder[0] == u'/' && platform::PathIsFolder(folder) && platform::RealPath(folder) != u"/";
}

}  // namespace

// With toStorage the folder argument is ignored and the host's storage folder is used. An
// unattended search asks nothing, and an unusable storage folder then ends the move without a
// message.
void TScanDrawGrid::MoveSelected(const UnicodeString& folder, bool threaded,
                                 const std::vector<UnicodeString>* subFolderNames, bool toStorage) {
  if (Selection.empty() || RefuseWhileJobRuns()) return;
  const bool ask = !Unattended(Scan);
  if (ask && CountSystemFiles(Selection) > 0 &&
      ShowMsgDlg(LangText(11299) + u"\r\n\r\n" + LangText(12214), MSG_QUESTION) != mrYes)
    return;
  UnicodeString destination = folder;
  if (toStorage) {
    IScanHost* host = Host();
    destination = host ? host->StorageFolder() : UnicodeString();
    if (!UsableStorageFolder(destination)) {
      if (ask)
        ShowMsgDlg(LangTextP(11284, host ? host->StorageFolderTabCaption() : UnicodeString()), MSG_WARNING);
      return;
    }
    if (ask && ShowMsgDlg(LangText(11282), MSG_QUESTION, -1, -1,
                          host ? host->RememberCombo(u"cbConfirmMove2StorageFolder") : nullptr) != mrYes)
      return;
  }
  if (destination.empty()) return;
  ResetFaults(*ShownGroups);
  sJobRequest r;
  r.Items = Selection;
  r.Destination = destination;
  r.StorageFolder = toStorage;
  // Targets is filled in step with Items, one entry per item in the same order, so an index means
  // the same file in both.
  for (TScanItem* item : r.Items) {
    const UnicodeString* sub = nullptr;
    if (subFolderNames) {
      const uint64_t cell = FindItemCell(item);
      const int32_t row = cell == kNoCell ? -1 : CellRow(cell);
      // Rows count from 1 and the names from 0, so an item in row 3 takes the name at index 2. An
      // item not in the grid, or in a row past the end of the names, gets no subfolder.
      if (row >= 1 && size_t(row - 1) < subFolderNames->size()) sub = &(*subFolderNames)[size_t(row - 1)];
    }
    r.Targets.push_back(JobTargetOf(*item, destination, sub, toStorage));
  }
  RunJob(jtMove, r, threaded);
}

void TScanDrawGrid::CopySelected(const UnicodeString& folder, bool threaded,
                                 const std::vector<UnicodeString>* subFolderNames) {
  if (Selection.empty() || folder.empty() || RefuseWhileJobRuns()) return;
  ResetFaults(*ShownGroups);
  sJobRequest r;
  r.Items = Selection;
  r.Destination = folder;
  for (TScanItem* item : r.Items) {
    const UnicodeString* sub = nullptr;
    if (subFolderNames) {
      const uint64_t cell = FindItemCell(item);
      const int32_t row = cell == kNoCell ? -1 : CellRow(cell);
      if (row >= 1 && size_t(row - 1) < subFolderNames->size()) sub = &(*subFolderNames)[size_t(row - 1)];
    }
    r.Targets.push_back(JobTargetOf(*item, folder, sub, false));
  }
  // Without anybody to answer, an existing destination is skipped.
  if (!Unattended(Scan)) r.AskCollision = AskCopyCollision;
  RunJob(jtCopy, r, threaded);
}

void TScanDrawGrid::ReplaceSelectedByLinks(int32_t linkKind) {
  if (Selection.empty() || RefuseWhileJobRuns()) return;
  // The first visible item of a group is what the links will point to, as filled in below. If it
  // were selected it would be replaced by a link to itself, so one such group refuses the whole
  // action before any file changes.
  for (TGroupItems* g : *ShownGroups) {
    TScanItem* first = g->GetVisibleItem(0);
    if (first && first->View && first->View->Selected) {
      ShowMsgDlg(LangText(11490), MSG_ERROR);
      return;
    }
  }
  if (CountSystemFiles(Selection) > 0 &&
      ShowMsgDlg(LangText(11296) + u" " + LangText(12214), MSG_QUESTION) != mrYes)
    return;
  if (linkKind == lkSymbolic) {
    // Symbolic links need a file system that holds them: each folder of the selection is tried.
    std::vector<UnicodeString> folders;
    for (const TScanItem* item : Selection)
      if (item->Folder && !item->DeviceOrigin && !item->ArchiveOrigin &&
          std::find(folders.begin(), folders.end(), *item->Folder) == folders.end())
        folders.push_back(*item->Folder);
    for (const UnicodeString& f : folders)
      if (CanCreateSymbolicLink(f, 0) == platform::ERROR_PRIVILEGE_NOT_HELD) {
        ShowMsgDlg(platform::SystemErrorText(platform::ERROR_PRIVILEGE_NOT_HELD) + u"\r\n\r\n" + f, MSG_WARNING);
        return;
      }
  }
  ResetFaults(*ShownGroups);
  sJobRequest r;
  r.Items = Selection;
  r.LinkKind = linkKind;
  r.CompareContent = Scan && Scan->Criteria.bCompareContent;
  r.IgnoreReadOnly = Host() && Host()->IgnoreReadOnly();
  for (TScanItem* item : r.Items) {
    TGroupItems* g = item->View ? item->View->Group : nullptr;
    // Again one entry per item: the head of its group, or null for an item without a group.
    r.LinkTargets.push_back(g ? g->GetVisibleItem(0) : nullptr);
  }
  RunJob(jtReplaceByLinks, r, true);
}

void TScanDrawGrid::BlacklistSelected() {
  if (ShowMsgDlg(LangText(12216), MSG_QUESTION) != mrYes) return;
  TCrashFilesDefense* guard = Host() ? Host()->CrashGuard() : nullptr;
  if (!guard) return;
  for (const TScanItem* item : Selection) guard->AddBlackListFile(item->GetPathFilename());
}

// ---- the menu's destinations ------------------------------------------------------------------

namespace {

// On cancel neither the argument nor LastFolder changes. A picked folder is remembered before the
// copy or move starts, so it stays the default even if that is then refused.
bool PickFolder(UnicodeString& folder) {
  TOpenDialog d(Application ? Application->MainForm() : nullptr);
  d.SetPickFolders(true);
  d.SetDefaultFolder(TScanDrawGrid::LastFolder);
  d.SetFileName(u"*.*");
  if (!d.Execute() || d.Files().empty()) return false;
  folder = d.Files().front();
  TScanDrawGrid::LastFolder = folder;
  return true;
}

}  // namespace

void TScanDrawGrid::CopyToFolder() {
  // CopySelected checks this again; asking here spares the user from choosing a folder for an
  // action that would be refused.
  if (RefuseWhileJobRuns()) return;
  UnicodeString folder;
  if (PickFolder(folder)) CopySelected(folder, true, nullptr);
}

void TScanDrawGrid::MoveToFolder() {
  if (RefuseWhileJobRuns()) return;
  UnicodeString folder;
  if (PickFolder(folder)) MoveSelected(folder, true, nullptr, false);
}

void TScanDrawGrid::CopyToSeparateFolders() {
  if (RefuseWhileJobRuns()) return;
  std::vector<UnicodeString> names;
  // The names are matched to grid rows in CopySelected, so their order must follow the rows.
  if (TfCM2SubFolders::ShowDialog(Scan, names, LastFolder, cm2Copy) == mrOk) CopySelected(LastFolder, true, &names);
}

void TScanDrawGrid::MoveToSeparateFolders() {
  if (RefuseWhileJobRuns()) return;
  std::vector<UnicodeString> names;
  if (TfCM2SubFolders::ShowDialog(Scan, names, LastFolder, cm2Move) == mrOk)
    MoveSelected(LastFolder, true, &names, false);
}

void TScanDrawGrid::CopyToDesktop() { CopySelected(GetDesktopFolder(), true, nullptr); }
void TScanDrawGrid::MoveToDesktop() { MoveSelected(GetDesktopFolder(), true, nullptr, false); }
// The empty folder is replaced by the host's storage folder because the last argument is true;
// without it the move would end at the check for an empty destination.
void TScanDrawGrid::MoveToStorageFolder() { MoveSelected(UnicodeString(), true, nullptr, true); }

// ---- the end ----------------------------------------------------------------------------------

void TScanDrawGrid::OnJobProgress(int32_t done, int32_t total) {
  if (tabView_) tabView_->ShowJobProgress(done, total);
}

void TScanDrawGrid::OnJobProgress(int32_t done, int32_t total, int32_t percent) {
  if (tabView_) tabView_->ShowJobFileProgress(done, total, percent);
}

void TScanDrawGrid::OnJobEnded(const sJobResult& result) {
  // Comes first, since EndRunningJob waits for exactly this, and the message boxes below can let
  // the user start another action.
  Job = nullptr;
  if (jobEndQuiet_) return;
  if (tabView_) tabView_->ShowBusyIndicator(false);
  UnicodeString extra;
  switch (result.Type) {
    case jtDeleteFiles:
    case jtReplaceByLinks:
      if (Scan && result.FreedVolume) Scan->AddFreedVolume(result.FreedVolume);
      break;
    case jtDeleteDirItem:
      if (Scan && result.FreedVolume) Scan->AddFreedVolume(result.FreedVolume);
      for (TGroupItems* g : *ShownGroups)
        for (TScanItem* item : g->Items) {
          if (!Selectable(item)) continue;
          // An item counts as present until the disk says otherwise, so a check that throws leaves
          // it unmarked.
          bool exists = true;
          try {
            // A duplicate folder is still there while its folder is.
            const UnicodeString path = item->GetPathFilename();
            // The three conditions together choose the test: a local duplicate folder is looked up
            // as a folder, everything else through FileExists.
            exists = !item->DeviceOrigin && !item->ArchiveOrigin && DeletedFolderOf(*item) == path
                         ? platform::PathIsFolder(path)
                         : item->FileExists();
          } catch (...) {
          }
          if (!exists) item->MarkRemoved();
        }
      Invalidate();
      break;
    case jtDeleteEmptyDir: extra = LangTextP(11511, IntToStr(int64_t(result.FoldersDeleted))); break;
    default: break;
  }
  // Removed items leave the selection before the totals are counted and the selection change is
  // announced.
  DropRemovedFromSelection();
  RecountTotals();
  // Only jobs that take files away can empty a group, so copying and linking leave the groups and
  // the grid size alone.
  if (result.Type == jtDeleteFiles || result.Type == jtDeleteDirItem || result.Type == jtMove) {
    if (Host() && Host()->AutoHideEmptyGroups()) HideEmptyGroups(true);
    UpdateGridSize();
  }
  AfterSelectionChange();
  ShowJobEndMessage(result.Type, result.Cancelled, extra, result.FailedItems + result.FailedFolders);
  Invalidate();
  // Asked last, after the end message, when the removed items are already marked. It repaints only
  // if a group got a new first item.
  if (ReplaceRemovedMasters(nullptr) > 0) Invalidate();
}

// Counts anew from the items over shown and hidden groups instead of adjusting old totals. In a
// group of three items of 10 whose first was removed, the next one acts as master: 2 items, volume
// 20, masters 10.
void TScanDrawGrid::RecountTotals() {
  uint32_t items = 0;
  uint64_t volume = 0, masters = 0;
  for (const std::vector<TGroupItems*>* list : {ShownGroups, HiddenGroups})
    for (const TGroupItems* g : *list) {
      bool first = true;
      for (const TScanItem* item : g->Items) {
        if (item->View && item->View->Status >= 2) continue;
        // The largest 64-bit value marks an unknown size; added as it is, it would wrap the sum,
        // so it counts as 0.
        const uint64_t size = item->Size != ~uint64_t(0) ? item->Size : 0;
        ++items;
        volume += size;
        if (first) masters += size;
        first = false;
      }
    }
  ItemCount = items;
  TotalVolume = volume;
  MastersVolume = masters;
  if (Scan) Scan->ShowGroupCounters();
}

// A cancelled job says nothing. Failures bring a warning for every type, while a delete without
// failures also stays silent.
void TScanDrawGrid::ShowJobEndMessage(int32_t type, bool cancelled, const UnicodeString& extra, int32_t faults) {
  if (cancelled) return;
  const UnicodeString tail = extra.empty() ? UnicodeString() : u"\r\n\r\n" + extra;
  if (faults > 0) {
    ShowMsgDlg(LangText(11494) + u" " + LangText(11496) + u"\r\n" + LangText(11497) + tail, MSG_WARNING);
  } else if (type != jtDeleteFiles) {
    ShowMsgDlg(LangText(11495) + tail, MSG_INFORMATION);
  }
}
