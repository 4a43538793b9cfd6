// The main window as the results grid's host: the settings its file actions read come from the
// window's own controls, and a running job shows in the search's tab (progress in the status
// bar, a Cancel button on the job panel). The actions run on a real search's grid.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "startup/PrepareDB.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "foundation/StringPool.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScan.h"
#include "media/AVcodecLibs.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "results/JobTh.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "results/ScanGridFileActions.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "scan/ScanTabUi.h"
#include "startup/CrashFiles.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/StdCtrls.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

const std::string kA(3000, 'a'), kB(3000, 'b'), kC(3000, 'c');

class GridHostTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareEngine());
    root = tmp() / "tree";
    // The trash is the one of the test's home.
    dataHome_ = std::make_unique<mwtest::ScopedEnv>("XDG_DATA_HOME", Home() + "/.local/share");
    ResetSystemFolderLocations();
  }
  void TearDown() override {
    ui::TTimer::SetManualClock(false);
    ui::Application->OnModalShown = nullptr;
    form.reset();
    dataHome_.reset();
    if (DBLiteDesc) {
      delete DBLiteDesc;
      DBLiteDesc = nullptr;
    }
    MainWindowTest::TearDown();
  }

  // The window with the shipped texts (its destructor frees them).
  TfMain* MakeWithTexts() {
    form.reset();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    EXPECT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang);
    return Make();
  }

  // Three sets of copies under root, searched by content from the window's Start button.
  void Search() {
    for (const char* r : {"one/a1.bin", "two/a2.bin"}) WriteAll(root / r, kA);
    for (const char* r : {"one/b1.bin", "two/b2.bin", "three/b3.bin", "three/b4.bin"}) WriteAll(root / r, kB);
    for (const char* r : {"one/c1.bin", "two/c2.bin"}) WriteAll(root / r, kC);
    f = MakeWithTexts();
    ASSERT_NE(f->TreeEx->CheckPath(U(root)), nullptr);
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    f->bStart->Click();
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [this] {
          return f->ScanList->GetScanCount(true) == 1 && f->ScanList->GetScanCount(false) == 1 &&
                 f->ScanList->GetScan(0)->IsScanOver() && !platform::HasPendingMessages();
        },
        60000));
    search = f->ScanList->GetScan(0);
    grid = dynamic_cast<TScanDrawGrid*>(search->Results);
    ASSERT_NE(grid, nullptr);
    for (TGroupItems* g : grid->MainShown)
      for (TScanItem* item : g->Items) items[platform::ToUtf8(*item->Name)] = item;
    ASSERT_EQ(items.size(), 8u);
    // Every box is answered through the hook, its text kept.
    ui::Application->OnModalShown = [this](ui::TForm* form) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(form)) {
        boxes.push_back(box->lMessage->Caption());
        if (rememberInBox >= 0 && box->cbQuestionAlways->Visible()) box->cbQuestionAlways->SetItemIndex(rememberInBox);
        form->SetModalResult(answer);
      } else if (onOtherForm) {
        onOtherForm(form);
      } else {
        form->SetModalResult(ui::mrCancel);
      }
    };
  }
  TScanItem* I(const std::string& name) { return items.at(name); }
  void Select(const std::vector<std::string>& names) {
    grid->ClearSelection();
    for (const auto& n : names) ASSERT_TRUE(grid->AddToSelection(I(n))) << n;
    grid->SelectionChanged(true);
  }
  void WaitJob() { ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !grid->IsJobRunning(); }, 30000)); }
  bool Asked(int32_t text) const {
    for (const UnicodeString& b : boxes)
      if (b.find(LangText(text)) != UnicodeString::npos) return true;
    return false;
  }
  fs::path PathOf(const std::string& name) const {
    for (const char* d : {"one", "two", "three"})
      if (fs::exists(root / d / name)) return root / d / name;
    return {};
  }
  // An item of the group that is not its column-1 file.
  TScanItem* NotFirst(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      TScanItem* item = I(n);
      if (item->View->Group->GetVisibleItem(0) != item) return item;
    }
    return nullptr;
  }

  fs::path root;
  TfMain* f = nullptr;
  TScan* search = nullptr;
  TScanDrawGrid* grid = nullptr;
  std::map<std::string, TScanItem*> items;
  std::vector<UnicodeString> boxes;
  int32_t answer = ui::mrYes;
  int32_t rememberInBox = -1;  // the remember choice picked in the box before answering
  std::function<void(ui::TForm*)> onOtherForm;

 private:
  std::unique_ptr<mwtest::ScopedEnv> dataHome_;
};

// What the grid reads of its host, against the controls of the window that hold each setting.
TEST_F(GridHostTest, TheHostAnswersFromTheWindowsControls) {
  TfMain* w = MakeWithTexts();
  IScanHost& host = *w->ScanHost;
  struct Check {
    const char16_t* box;
    bool (IScanHost::*read)();
  };
  const Check checks[] = {{u"cbIgnoreReadOnly", &IScanHost::IgnoreReadOnly},
                          {u"cbAlsoDeleteEmptySystemDirs", &IScanHost::AlsoDeleteEmptySystemDirs},
                          {u"cbShowCellHint", &IScanHost::ShowCellHint}};
  for (const Check& c : checks) {
    auto* box = C<ui::TCheckBox>(c.box);
    ASSERT_NE(box, nullptr);
    for (bool on : {true, false, true}) {
      box->SetChecked(on);
      EXPECT_EQ((host.*c.read)(), on) << platform::ToUtf8(c.box);
    }
  }
  for (const char16_t* name : {u"cbConfirmRemoveDupl", u"cbConfirmRemoveSystemFiles", u"cbConfirmRemoveAllDupl",
                               u"cbConfirmMove2StorageFolder", u"cbConfirmMasterFileReplacement"}) {
    auto* combo = C<ui::TComboBox>(name);
    EXPECT_EQ(host.RememberCombo(name), combo) << platform::ToUtf8(name);
  }
  EXPECT_EQ(host.RememberCombo(u"cbThemes"), nullptr);
  EXPECT_EQ(host.RememberCombo(u""), nullptr);
  // The storage folder is the field's text as typed, read at the moment of the action.
  C<ui::TEdit>(u"eTrash")->SetText(u"/some where/Storage");
  EXPECT_EQ(host.StorageFolder(), u"/some where/Storage");
  // The tab's language text, without the blanks the tab is drawn with.
  EXPECT_EQ(host.StorageFolderTabCaption(), LangText(10204));
  EXPECT_FALSE(host.StorageFolderTabCaption().empty());
  EXPECT_NE(C<ui::TTabSheet>(u"tsParamsAdvanced")->Caption().find(LangText(10204)), UnicodeString::npos);
  EXPECT_EQ(host.CrashGuard(), CrashFilesDefense);
  EXPECT_NE(host.CrashGuard(), nullptr);
}

// The grid of a real search: the storage folder, the remember-combos at "Always Yes", the
// read-only option and the black list are the window's.
TEST_F(GridHostTest, FileActionsOfASearchFollowTheWindowsSettings) {
  Search();
  const fs::path storage = tmp() / "storage";
  fs::create_directories(storage);

  // The storage folder without the question: the file goes below it under its origin.
  f->eTrash->SetText(U(storage));
  f->cbConfirmMove2StorageFolder->SetItemIndex(1);
  const fs::path a2 = PathOf("a2.bin");
  Select({"a2.bin"});
  grid->MoveToStorageFolder();
  WaitJob();
  EXPECT_FALSE(Asked(11282));
  EXPECT_EQ(ReadAll(storage / a2.relative_path()), kA);
  EXPECT_FALSE(fs::exists(a2));
  EXPECT_EQ(int(I("a2.bin")->View->Status), 4);

  // Back at "Always ask" the question comes again; No keeps the file.
  boxes.clear();
  f->cbConfirmMove2StorageFolder->SetItemIndex(0);
  answer = ui::mrNo;
  const fs::path b2 = PathOf("b2.bin");
  Select({"b2.bin"});
  grid->MoveToStorageFolder();
  WaitJob();
  EXPECT_TRUE(Asked(11282));
  EXPECT_EQ(ReadAll(b2), kB);
  // "Always Yes" picked in the box goes back to the window's combo: asked once, then never.
  boxes.clear();
  answer = ui::mrYes;
  rememberInBox = 1;
  grid->MoveToStorageFolder();
  WaitJob();
  rememberInBox = -1;
  EXPECT_TRUE(Asked(11282));
  EXPECT_EQ(f->cbConfirmMove2StorageFolder->ItemIndex(), 1);
  EXPECT_EQ(ReadAll(storage / b2.relative_path()), kB);
  boxes.clear();
  const fs::path b3 = PathOf("b3.bin");
  Select({"b3.bin"});
  grid->MoveToStorageFolder();
  WaitJob();
  EXPECT_FALSE(Asked(11282));
  EXPECT_EQ(ReadAll(storage / b3.relative_path()), kB);

  // A storage folder that is not there: the warning names the settings tab, nothing moves.
  boxes.clear();
  answer = ui::mrYes;
  f->eTrash->SetText(U(tmp() / "no such folder"));
  const fs::path b1 = PathOf("b1.bin");
  Select({"b1.bin"});
  grid->MoveToStorageFolder();
  WaitJob();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], LangTextP(11284, LangText(10204)));
  EXPECT_EQ(ReadAll(b1), kB);

  // A read-only duplicate is replaced by a link only with the option checked.
  TScanItem* b = NotFirst({"b1.bin", "b4.bin"});
  ASSERT_NE(b, nullptr);
  const fs::path bPath = platform::ToUtf8(b->GetPathFilename());
  const fs::path master = platform::ToUtf8(b->View->Group->GetVisibleItem(0)->GetPathFilename());
  ASSERT_EQ(::chmod(bPath.c_str(), 0444), 0);
  f->cbIgnoreReadOnly->SetChecked(false);
  grid->ClearSelection();
  ASSERT_TRUE(grid->AddToSelection(b));
  grid->ReplaceSelectedByLinks(lkHard);
  WaitJob();
  EXPECT_EQ(int(b->View->Status), 1);
  EXPECT_EQ(int(b->View->ErrorCode), 5);
  EXPECT_FALSE(fs::equivalent(bPath, master));
  EXPECT_EQ(ReadAll(bPath), kB);
  f->cbIgnoreReadOnly->SetChecked(true);
  grid->ClearSelection();
  ASSERT_TRUE(grid->AddToSelection(b));
  grid->ReplaceSelectedByLinks(lkHard);
  WaitJob();
  EXPECT_EQ(int(b->View->Status), 0);
  EXPECT_TRUE(fs::equivalent(bPath, master));
  EXPECT_EQ(ReadAll(master), kB);

  // The black list of the window's crash guard.
  Select({"c1.bin"});
  grid->BlacklistSelected();
  EXPECT_TRUE(CrashFilesDefense->IsListed(I("c1.bin")->GetPathFilename()));

  // Deleting with both delete questions at "Always Yes": nothing is asked, not even for the
  // whole group, and the files are in the trash.
  boxes.clear();
  f->cbConfirmRemoveDupl->SetItemIndex(1);
  f->cbConfirmRemoveAllDupl->SetItemIndex(1);
  const fs::path c1 = PathOf("c1.bin"), c2 = PathOf("c2.bin");
  Select({"c1.bin", "c2.bin"});
  grid->DeleteSelected(true, true);
  WaitJob();
  EXPECT_TRUE(boxes.empty()) << platform::ToUtf8(boxes.empty() ? u"" : boxes[0]);
  EXPECT_FALSE(fs::exists(c1));
  EXPECT_FALSE(fs::exists(c2));
  EXPECT_EQ(ReadAll(fs::path(Home()) / ".local/share/Trash/files" / c1.filename()), kC);
  // With the whole-group one back at "Always ask", deleting a group's last copies asks it.
  f->cbConfirmRemoveAllDupl->SetItemIndex(0);
  answer = ui::mrNo;
  const fs::path a1 = PathOf("a1.bin");
  Select({"a1.bin"});
  grid->DeleteSelected(true, true);
  WaitJob();
  EXPECT_TRUE(Asked(11297));
  EXPECT_EQ(ReadAll(a1), kA);
}

// A job started from the grid shows in the tab: the job panel with its Cancel button, the
// items done in the status bar; Cancel stops the job after the item it is on.
TEST_F(GridHostTest, TheJobPanelsCancelStopsTheJobBetweenTwoItems) {
  Search();
  sScanTabUi& u = *search->TabUi;
  ASSERT_NE(u.bJobCancel, nullptr);
  EXPECT_EQ(u.bJobCancel->Caption(), LangText(124));
  EXPECT_EQ(u.bJobCancel->Parent(), u.pJobRunningRight);
  const fs::path dest = tmp() / "dest";
  WriteAll(dest / "b1.bin", "old b");
  WriteAll(dest / "c1.bin", "old c");
  Select({"a1.bin", "b1.bin", "c1.bin"});
  const UnicodeString selectionText = u.sbStatus->Panels(0)->Text();
  ASSERT_FALSE(selectionText.empty());

  // The second item's collision holds the job on the main thread's answer.
  int questions = 0;
  UnicodeString progressAtQuestion;
  bool panelShown = false, enabledBefore = false, enabledAfter = true;
  onOtherForm = [&](ui::TForm* form) {
    auto* q = dynamic_cast<TfCopyCollision*>(form);
    ASSERT_NE(q, nullptr);
    ++questions;
    progressAtQuestion = u.sbStatus->Panels(0)->Text();
    panelShown = u.pJobRunning->Visible();
    enabledBefore = u.bJobCancel->Enabled();
    const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
    fs::create_directories(dir);
    EXPECT_TRUE(ui::RenderToPng(u.pRight, U(dir / "job-running.png")));
    u.bJobCancel->Click();
    enabledAfter = u.bJobCancel->Enabled();
    q->SetModalResult(mrCollisionKeepBoth);
  };
  grid->CopySelected(U(dest), true, nullptr);
  EXPECT_TRUE(grid->IsJobRunning());
  WaitJob();
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(progressAtQuestion, u"1 / 3");
  EXPECT_TRUE(panelShown);
  EXPECT_TRUE(enabledBefore);
  EXPECT_FALSE(enabledAfter);
  // The item on hand is copied whole; the next one never starts; no end message.
  EXPECT_EQ(ReadAll(dest / "a1.bin"), kA);
  EXPECT_EQ(ReadAll(dest / "b1 (2).bin"), kB);
  EXPECT_EQ(ReadAll(dest / "b1.bin"), "old b");
  EXPECT_EQ(ReadAll(dest / "c1.bin"), "old c");
  EXPECT_FALSE(fs::exists(dest / "c1 (2).bin"));
  EXPECT_TRUE(boxes.empty());
  // The panel goes, the status bar shows the selection again.
  EXPECT_FALSE(u.pJobRunning->Visible());
  EXPECT_EQ(u.sbStatus->Panels(0)->Text(), selectionText);

  // The next job gets its Cancel back and counts to its end.
  onOtherForm = nullptr;
  answer = ui::mrYes;
  Select({"a1.bin"});
  grid->CopySelected(U(tmp() / "dest2"), true, nullptr);
  EXPECT_TRUE(u.bJobCancel->Enabled());
  EXPECT_TRUE(u.pJobRunning->Visible());
  WaitJob();
  EXPECT_EQ(ReadAll(tmp() / "dest2" / "a1.bin"), kA);
  EXPECT_TRUE(Asked(11495));
}

}  // namespace

// The hover hint follows the window's "Display file properties" box and shows in the tab.
TEST_F(GridHostTest, TheCellHintFollowsTheWindowsOptionIntoTheTab) {
  Search();
  sScanTabUi& u = *search->TabUi;
  ui::TTimer::SetManualClock(true);
  TScanItem* item = grid->GetCellItem(1, 1);
  ASSERT_NE(item, nullptr);
  ui::TRect zone;
  ASSERT_TRUE(grid->HintZoneOf(PackCell(1, 1), zone));
  const int x = (zone.Left + zone.Right) / 2, y = (zone.Top + zone.Bottom) / 2;
  for (bool on : {false, true}) {
    f->cbShowCellHint->SetChecked(on);
    grid->GridMouseLeave();
    u.pCellHint->SetVisible(false);
    grid->GridMouseMove(x, y);
    ui::TTimer::AdvanceManualClock(1300);
    EXPECT_EQ(u.pCellHint->Visible(), on) << on;
    if (on) {
      EXPECT_EQ(u.lCellHintFilename->Caption(), *item->Name);
      // A plain file with one link: shown, writable, one link, each with a picture of its own.
      std::vector<std::vector<uint32_t>> pixels;
      for (ui::TImage* im : {u.imCellHintVisible, u.imCellHintReadOnly, u.imCellHintLink}) {
        ASSERT_TRUE(im->Visible());
        auto* b = dynamic_cast<ui::TBitmap*>(im->Picture()->Graphic());
        ASSERT_NE(b, nullptr) << im->Tag();
        ASSERT_EQ(b->Width(), 16);
        ASSERT_EQ(b->Height(), 16);
        std::vector<uint32_t> px;
        for (int py = 0; py < 16; ++py) px.insert(px.end(), b->ScanLine(py), b->ScanLine(py) + 16);
        EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](uint32_t v) { return (v >> 24) != 0; })) << im->Tag();
        pixels.push_back(px);
      }
      EXPECT_EQ(u.imCellHintVisible->Tag(), 1);
      EXPECT_EQ(u.imCellHintReadOnly->Tag(), 3);
      EXPECT_EQ(u.imCellHintLink->Tag(), 6);
      EXPECT_NE(pixels[0], pixels[1]);
      EXPECT_NE(pixels[1], pixels[2]);
      EXPECT_NE(pixels[0], pixels[2]);
    }
  }
  grid->GridMouseLeave();
  EXPECT_FALSE(u.pCellHint->Visible());
}

namespace {

// A language change with a search open: the grid's menu and its information panel follow it.
TEST_F(GridHostTest, ALanguageChangeReachesTheGridsMenuAndInformationPanel) {
  Search();
  sGridMenu& m = grid->GridMenu();
  EXPECT_EQ(m.Viewer->Caption(), u"Viewer  [F10]");
  auto* panel = dynamic_cast<ui::TStringGrid*>(search->TabUi->sgExif);
  ASSERT_NE(panel, nullptr);
  // A panel left showing with nothing selected: the refill for no item hides it.
  grid->ClearSelection();
  panel->SetVisible(true);
  // The texts by number: every caption shows its number.
  ASSERT_TRUE(Lang.load()->SetSource(LANG_SRC_MSGID));
  f->ApplyLanguageTexts();
  EXPECT_EQ(m.Viewer->Caption(), u"<11213>  [F10]");
  EXPECT_FALSE(panel->Visible());
  ASSERT_TRUE(Lang.load()->SetSource(LANG_SRC_EXE));
  f->ApplyLanguageTexts();
  EXPECT_EQ(m.Viewer->Caption(), u"Viewer  [F10]");
}

}  // namespace

namespace {

// Ten searches in a long session, each closed before the next: the names and folders of a
// search's items live in the program's one pool, which is empty again once the last search is
// closed, so memory does not grow search after search (bench_mainwindow pool measures the
// resident memory over ten searches of 20,000 files).
TEST_F(GridHostTest, TheSharedTextPoolIsEmptiedWhenTheLastSearchCloses) {
  constexpr int kFolders = 10, kPerFolder = 50;
  // Ten trees of sparse files of distinct sizes (no two alike: nothing to read), made before the
  // tree of places lists their parent.
  size_t nameBytes = 0;
  for (int round = 0; round < 10; ++round)
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = tmp() / ("pool-" + std::to_string(round)) / ("d" + std::to_string(d));
      fs::create_directories(dir);
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string name = "file-" + std::to_string(d) + "-" + std::to_string(i) + ".bin";
        std::ofstream(dir / name, std::ios::binary).put('x');
        fs::resize_file(dir / name, uintmax_t(1 + d * kPerFolder + i) * 512u);
        if (round == 0) nameBytes += (name.size() + 1) * sizeof(char16_t);
      }
    }
  f = MakeWithTexts();
  f->SetScanMode(0);
  std::vector<std::string> shown;
  ui::Application->OnModalShown = [&](ui::TForm* form) {
    if (auto* box = dynamic_cast<TfMsgDlg*>(form)) shown.push_back(platform::ToUtf8(box->lMessage->Caption()));
    else shown.push_back(form->ClassName());
    form->SetModalResult(ui::mrCancel);
  };
  // Each search is started after the start button's repeat guard.
  static std::atomic<uint32_t> ticks{100000};
  MainWindowHooks.TickCount = [] { return ticks.load(); };
  StringPool& pool = SharedStringPool();
  std::vector<size_t> during;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const fs::path tree = tmp() / ("pool-" + std::to_string(round));
    ASSERT_NE(f->TreeEx->CheckPath(U(tree)), nullptr);
    ticks += 5000;
    f->bStart->Click();
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [this] {
          return f->ScanList->GetScanCount(true) == 1 && f->ScanList->GetScanCount(false) == 1 &&
                 f->ScanList->GetScan(0)->IsScanOver() && !platform::HasPendingMessages();
        },
        30000))
        << testing::PrintToString(shown) << " searches " << f->ScanList->GetScanCount(true);
    // The search's names are in the shared pool while it is open.
    during.push_back(pool.Bytes());
    EXPECT_GE(pool.Bytes(), nameBytes);
    f->ScanList->GetScan(0)->RequestClose();
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [this] { return f->ScanList->GetScanCount(true) == 0 && !platform::HasPendingMessages(); }, 30000));
    EXPECT_EQ(pool.Bytes(), 0u) << "the pool is emptied with the last search";
    EXPECT_EQ(pool.Count(), 0u);
    f->TreeEx->UncheckAll();
  }
  MainWindowHooks.TickCount = nullptr;
  // Each search holds about as much as the first, not the sum of all before it.
  ASSERT_EQ(during.size(), 10u);
  EXPECT_LT(during.back(), during.front() + during.front() / 10);
}

}  // namespace

namespace {

TEST_F(GridHostTest, TheResultsGridHasTheReferenceGridsColour) {
  Search();
  auto* ref = dynamic_cast<ui::TControl*>(f->FindNamed(u"dgScanRef"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Color(), ThemeValues.ColorCellBack);
  EXPECT_EQ(grid->Color(), ThemeValues.ColorCellBack);
}

}  // namespace
