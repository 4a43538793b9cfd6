// Cache and excluded-files maintenance of the settings pages: each command asks first.
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "mainwindow/DBLiteCache.h"
#include "mainwindow/Main.h"
#include "scan/ForceSimilarity.h"
#include "startup/CrashFiles.h"
#include "ui/Dialogs.h"

using namespace ui;

namespace {

const UnicodeString kFile = u"MainMaintenance.cpp";

// Consent is mrYes alone: closing the question another way gives false, and the handlers that call
// this then leave their cache untouched.
bool Confirm() { return ShowMsgDlg(LangText(12216), MSG_QUESTION, 4) == mrYes; }

// The form is passed as owner, while `parent` decides the page the button shows on.
TButton* Button(TfMain* f, TWinControl* parent, const char16_t* name, int l, int t, int w, const char16_t* caption) {
  auto* b = new TButton(f);
  b->SetName(name);
  b->SetCaption(caption);
  b->SetParent(parent);
  b->SetBounds(l, t, w, 28);
  return b;
}

// `click` comes by value and is moved into the item, so callers can pass a lambda written in
// place. The returned pointer is what the form keeps in its own field.
TMenuItem* Item(TfMain* f, TPopupMenu* menu, const char16_t* name, const char16_t* caption, TNotifyEvent click) {
  auto* i = new TMenuItem(f);
  i->SetName(name);
  i->SetCaption(caption);
  i->OnClick = std::move(click);
  menu->Items()->Add(i);
  return i;
}

}  // namespace

// The two popup menus and the expert tab sheets must exist before this runs, because they are used
// here directly as menus and parents.
void TfMain::BuildMaintenance() {
  TWinControl* excluded = tsParamsExpert1;
  // The three buttons share one row with gaps of 10: 16 + 200 + 10 = 226, then 226 + 120 + 10 =
  // 356. A changed width means shifting the ones to its right.
  bClearExcludedFiles = Button(this, excluded, u"bClearExcludedFiles", 16, 350, 200, u"Clear the excluded files");
  bRefreshExcludedFiles = Button(this, excluded, u"bRefreshExcludedFiles", 226, 350, 120, u"Refresh");
  bExcludedFilesAdd2BlackList =
      Button(this, excluded, u"bExcludedFilesAdd2BlackList", 356, 350, 200, u"Add files to the black list");
  bClearCacheAll = Button(this, tsParamsExpert3, u"bClearCacheAll", 150, 12, 200, u"Clear all caches");
  // The drop-down part of the two split buttons: their menus open on the button's context click.
  bClearCacheAll->SetDropDownMenu(pmClearCaches);
  bClearExcludedFiles->SetDropDownMenu(pmClearExcludedFiles);

  miClearCacheDbLite = Item(this, pmClearCaches, u"miClearCacheDbLite", u"Clear the cache database", [](TObject*) {
    // Readiness is tested before the question, so the user is not asked about a database that
    // cannot be cleared.
    if (VerifyDbLiteReady(false) && Confirm()) ClearCacheDbLite();
  });
  miClearCacheForceSimilarity =
      Item(this, pmClearCaches, u"miClearCacheForceSimilarity", u"Clear the pairs marked not similar", [this](TObject*) {
        // The question sits in the handler and not in the clearing method, because ClearAllCaches
        // calls that same method after asking once for everything.
        if (Confirm()) ClearCacheForceSimilarity();
      });
  miClearCacheExcludedFiles =
      Item(this, pmClearCaches, u"miClearCacheExcludedFiles", u"Clear the excluded files", [this](TObject*) {
        if (Confirm()) ExcludedFilesClearAll();
      });
  // One row per single-list command; `item` points at the form field that receives the created
  // menu item.
  struct Only {
    TMenuItem** item;
    const char16_t* name;
    const char16_t* caption;
    uint32_t bit;
    const char16_t* operation;
    const char16_t* description;
  };
  // The bits 1, 2 and 4 select one list each and add up to the 7 that ExcludedFilesClearAll
  // passes.
  const Only only[] = {
      {&miExcludedFilesClearCrashOnly, u"miExcludedFilesClearCrashOnly", u"Clear CrashFiles only", 1,
       u"miExcludedFilesClearCrashOnlyClick", u"Excluded files cache erased (Crash only)"},
      {&miExcludedFilesClearProcessingOnly, u"miExcludedFilesClearProcessingOnly", u"Clear ProcessingFiles only", 2,
       u"miExcludedFilesClearProcessingOnlyClick", u"Excluded files cache erased (Processing only)"},
      {&miExcludedFilesClearBlackListOnly, u"miExcludedFilesClearBlackListOnly", u"Clear BlackList only", 4,
       u"miExcludedFilesClearBlackListOnlyClick", u"Excluded files cache erased (BlackList only)"},
  };
  for (const Only& o : only) {
    // The handler outlives this function and its local table, so it captures copies of the row's
    // values and no reference to `o`.
    const UnicodeString op = o.operation, desc = o.description;
    const uint32_t bit = o.bit;
    *o.item = Item(this, pmClearExcludedFiles, o.name, o.caption, [this, bit, op, desc](TObject*) {
      if (!Confirm()) return;
      if (CrashFilesDefense) CrashFilesDefense->ClearLists(bit);
      LogIfPresent(kFile, __LINE__, op, desc, LOG_INFO);
      RefreshExcludedFiles();
    });
  }

  bClearCacheAll->OnClick = [this](TObject*) { ClearAllCaches(true); };
  bClearExcludedFiles->OnClick = [this](TObject*) {
    if (Confirm()) ExcludedFilesClearAll();
  };
  bRefreshExcludedFiles->OnClick = [this](TObject*) { RefreshExcludedFiles(); };
  bExcludedFilesAdd2BlackList->OnClick = [this](TObject*) { ExcludedFilesAdd2BlackList(); };
}

void TfMain::ClearCacheForceSimilarity() {
  {
    // The inner block destroys the list object before the log line is written.
    TForceSimilarityList list(true);
    list.Clear();
  }
  LogIfPresent(kFile, __LINE__, u"ClearCacheForceSimilarity", u"Similarity cache erased", LOG_INFO);
}

// Asks nothing itself, so callers must have obtained consent. The refresh comes last so that the
// memo shows the lists after clearing.
void TfMain::ExcludedFilesClearAll() {
  if (CrashFilesDefense) CrashFilesDefense->ClearLists(7);
  LogIfPresent(kFile, __LINE__, u"ExcludedFilesClearAll",
               u"Excluded files cache erased (Crash + Processing + BlackList)", LOG_INFO);
  RefreshExcludedFiles();
}

// `ask` false skips the question for callers that already have an answer. A database that is not
// ready is passed over, and the other two caches are still cleared.
void TfMain::ClearAllCaches(bool ask) {
  if (ask && !Confirm()) return;
  if (VerifyDbLiteReady(false)) ClearCacheDbLite();
  ClearCacheForceSimilarity();
  ExcludedFilesClearAll();
}

bool TfMain::ConfirmCacheClearing() {
  return ShowMsgDlg(LangText(10144) + u"\r\n\r\n" + LangText(12214), MSG_QUESTION, 4) == mrYes;
}

// The memo is emptied first, so without CrashFilesDefense it stays blank instead of keeping an old
// report.
void TfMain::RefreshExcludedFiles() {
  mExcludedFiles->Clear();
  if (CrashFilesDefense) mExcludedFiles->SetText(CrashFilesDefense->GetReport(true, 0));
}

void TfMain::ExcludedFilesAdd2BlackList() {
  {
    TOpenDialog dialog(this);
    dialog.SetName(u"odBlackList");
    dialog.SetMultiSelect(true);
    dialog.SetDefaultFolder(BlackListDefaultFolder);
    dialog.SetFileName(u"*.*");
    // Cancelling adds nothing. The dialog is gone before the refresh below, which runs in both
    // cases.
    if (dialog.Execute() && CrashFilesDefense)
      for (const UnicodeString& f : dialog.Files()) CrashFilesDefense->AddBlackListFile(f);
  }
  RefreshExcludedFiles();
}
