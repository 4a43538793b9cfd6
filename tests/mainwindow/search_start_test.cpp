// Starting a search from the real main window: places checked in the tree of places, the Start
// button clicked, the search followed to its end, its groups read back from the results grid.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Hint.h"
#include "mainwindow/Main.h"
#include "mainwindow/PrepareWindow.h"
#include "mainwindow/SensibilitySlider.h"
#include "media/AVcodecLibs.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "pools/PrepareGroopPool.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Criteria.h"
#include "scan/Scan.h"
#include "scan/ScanParams.h"
#include "scan/ScanTabUi.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "startup/PrepareDB.h"
#include "tests/common/fault_injection.h"
#include "tests/common/x_session.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

using Groups = std::vector<std::vector<std::string>>;

// Creates the missing parent folders and replaces an existing file. The stream is a temporary,
// closed at the end of the statement, so the bytes are written out before a search can look for
// them.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs whole searches through the real window: a test writes a tree of known copies, checks its
// folder in the tree of places, starts, pumps messages until the search is over and compares the
// grid's groups with what it wrote. MakeTree and GridGroups both sort paths and groups, so the
// comparison does not depend on the order in which files were found. The database has to be
// prepared before a window is made and goes after it.
class SearchStartTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A fatal assertion inside PrepareEngine would otherwise return from that function alone and
    // SetUp would go on without an engine.
    ASSERT_NO_FATAL_FAILURE(PrepareEngine());
    platform::ClearRecordedPowerActions();
    // Windows released by earlier tests go now.
    ui::Application->ProcessMessages();
  }
  void TearDown() override {
    form.reset();
    // Lets releases posted by the closing window run while the database still exists.
    ui::Application->ProcessMessages();
    if (DBLiteDesc) {
      delete DBLiteDesc;
      DBLiteDesc = nullptr;
    }
    MainWindowTest::TearDown();
  }

  // Sets of copies (the oracle: what the test wrote), distinct files of equal size beside them.
  Groups MakeTree(const fs::path& root) {
    // All three contents are 3000 bytes long, the last as 2999 times 'c' and one 'x', and so are
    // the two lonely files. Size therefore separates none of the nine files; the content has to
    // make the three groups and keep the lonely ones out.
    const std::string a(3000, 'a'), b(3000, 'b'), c = std::string(2999, 'c') + "x";
    Groups expected;
    // Writes one set of copies and notes it as an expected group. The paths are sorted inside the
    // group here, the groups among themselves at the end, which is the form GridGroups returns.
    const auto set = [&](const std::string& bytes, std::vector<std::string> rel) {
      std::vector<std::string> paths;
      for (const std::string& r : rel) {
        WriteFile(root / r, bytes);
        paths.push_back((root / r).string());
      }
      std::sort(paths.begin(), paths.end());
      expected.push_back(paths);
    };
    set(a, {"one/a1.bin", "two/deep/a2.bin"});
    set(b, {"one/b1.bin", "two/b2.bin", "three/b3.bin"});
    set(c, {"three/c & <1>.bin", "three/deeper/c, 2.bin"});
    WriteFile(root / "one/lonely.bin", std::string(3000, 'z'));
    WriteFile(root / "two/lonely2.bin", std::string(3000, 'y'));
    std::sort(expected.begin(), expected.end());
    return expected;
  }

  // The groups of the grid inside `root` (the partly checked folders above it bring their own
  // files along); a group may not mix files inside and outside it.
  static Groups GridGroups(TScan* s, const fs::path& root) {
    Groups out;
    // Results of another type, or none, give an empty list, which a test sees as a mismatch with
    // its expected groups instead of a crash.
    auto* grid = dynamic_cast<TScanDrawGrid*>(s->Results);
    if (!grid) return out;
    for (auto* list : {&grid->MainShown, &grid->MainHidden})
      for (TGroupItems* g : *list) {
        std::vector<std::string> paths;
        size_t inside = 0;
        for (TScanItem* item : g->Items) {
          paths.push_back(platform::ToUtf8(item->GetPathFilename()));
          // `rfind` with position 0 tests for a prefix. The added slash keeps a neighbour out:
          // "/x/tree2/f" starts with "/x/tree" but not with "/x/tree/".
          if (paths.back().rfind(root.string() + "/", 0) == 0) ++inside;
        }
        EXPECT_TRUE(inside == 0 || inside == paths.size()) << paths.front();
        if (inside == 0) continue;
        std::sort(paths.begin(), paths.end());
        out.push_back(paths);
      }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Pumps until every search of the list is over (or the watchdog fires).
  bool WaitForEnd(TfMain* f, uint32_t ms = 60000) {
    return platform::PumpMessagesUntil(
        [f] {
          // No search at all does not count as finished, so a start that was refused runs into the
          // time limit and fails the caller's assertion.
          if (f->ScanList->GetScanCount(true) == 0) return false;
          // The count with `false` leaves out searches that are still being prepared. While the
          // two counts differ, a search has no tab yet and it is too early to ask for its end.
          if (f->ScanList->GetScanCount(false) != f->ScanList->GetScanCount(true)) return false;
          for (int32_t i = 0; i < f->ScanList->GetScanCount(true); ++i)
            if (!f->ScanList->GetScan(i)->IsScanOver()) return false;
          // The end of a search is worked off through messages, such as giving back the controls,
          // so the queue must be empty before a test checks their results.
          return !platform::HasPendingMessages();
        },
        ms);
  }
};

TEST_F(SearchStartTest, StartButtonFindsTheCopiesOfTheCheckedFolder) {
  const fs::path root = tmp() / "tree";
  const Groups expected = MakeTree(root);
  TfMain* f = Make();
  ASSERT_NE(f->ScanList, nullptr);
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  f->bStart->Click();
  // The search is in the list as soon as the click returns, even though its tab is built later.
  ASSERT_EQ(f->ScanList->GetScanCount(true), 1);
  ASSERT_TRUE(WaitForEnd(f));
  TScan* s = f->ScanList->GetScan(0);
  EXPECT_EQ(s->GetScanStatus(), ssEnded);
  EXPECT_TRUE(s->TabBuilt);
  EXPECT_EQ(f->ScanList->GetShownScan(), s);
  EXPECT_EQ(f->pcMain->ActivePage(), f->tsScanResult);
  EXPECT_EQ(GridGroups(s, root), expected);
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  f->SetBounds(0, 0, 1280, 800);
  EXPECT_TRUE(ui::RenderToPng(f, platform::FromUtf8((dir / "results.png").string())));
  // The locked controls are given back once the last search ended.
  EXPECT_TRUE(f->cbThemes->Enabled());
  // A finished search still counts as open; it takes CloseAllSearches to bring the count to 0.
  EXPECT_EQ(f->OpenSearchCount(), 1);
  const std::vector<UnicodeString> places = f->OpenSearchPlaces();
  EXPECT_NE(std::find(places.begin(), places.end(), platform::FromUtf8(root.string())), places.end());
  // Closing the window closes the search with it.
  f->CloseAllSearches();
  EXPECT_EQ(f->OpenSearchCount(), 0);
}

// "Hide the groups without items": with the box checked, deleted items leave their cells and a
// group left without items goes.
TEST_F(SearchStartTest, TheAutoHideBoxTakesDeletedItemsAndEmptyGroupsOut) {
  const fs::path root = tmp() / "tree";
  MakeTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  f->cbAutoHideEmptyGroups->SetChecked(true);
  f->bStart->Click();
  ASSERT_TRUE(WaitForEnd(f));
  TScan* s = f->ScanList->GetScan(0);
  auto* grid = dynamic_cast<TScanDrawGrid*>(s->Results);
  ASSERT_NE(grid, nullptr);
  // Finds a shown group by a part of one of its paths, null if there is none. The pointers are
  // taken before the deletion and serve afterwards to tell which group stayed.
  auto group = [&](const std::string& name) -> TGroupItems* {
    for (TGroupItems* g : grid->MainShown)
      for (TScanItem* i : g->Items)
        if (platform::ToUtf8(i->GetPathFilename()).find(name) != std::string::npos) return g;
    return nullptr;
  };
  TGroupItems* a = group("a1.bin");
  TGroupItems* b = group("b1.bin");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->CountVisibleItems(), 3);
  // Both copies of a, one copy of b.
  grid->ClearSelection();
  // The selection covers both outcomes: the group of a loses 2 of 2 items and must go, the group
  // of b loses 1 of 3 and must stay with 2.
  for (TScanItem* i : a->Items) ASSERT_TRUE(grid->AddToSelection(i));
  for (TScanItem* i : b->Items) {
    if (platform::ToUtf8(i->GetPathFilename()).find("b1.bin") != std::string::npos) {
      ASSERT_TRUE(grid->AddToSelection(i));
    }
  }
  // Answers any question box with yes. Without it a modal box would wait for a user and the test
  // would hang.
  ui::Application->OnModalShown = [](ui::TForm* box) { box->SetModalResult(ui::mrYes); };
  // As the Delete key does: a job on its own thread.
  grid->DeleteSelected(false, true);
  // The job works on its own thread but its results reach the grid through this one, so messages
  // are handled while waiting.
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        ui::Application->ProcessMessages();
        return !grid->IsJobRunning();
      },
      30000));
  ui::Application->OnModalShown = nullptr;
  EXPECT_FALSE(fs::exists(root / "one/a1.bin"));
  EXPECT_FALSE(fs::exists(root / "one/b1.bin"));
  // Looks for the group by its address alone; `a` is not read through, since the group may be gone
  // by now.
  EXPECT_EQ(std::count(grid->MainShown.begin(), grid->MainShown.end(), a), 0) << "the empty group went";
  ASSERT_EQ(std::count(grid->MainShown.begin(), grid->MainShown.end(), b), 1);
  EXPECT_EQ(b->CountVisibleItems(), 2) << "the deleted item left its cell";
  f->CloseAllSearches();
}

// A content criterion is chosen, so the missing place is the one reason left for refusing the
// start. Exactly one box may appear, and neither a search nor a page change may remain.
TEST_F(SearchStartTest, StartWithNothingCheckedWarnsAndBuildsNoTab) {
  TfMain* f = Make();
  std::vector<UnicodeString> boxes;
  ui::Application->OnModalShown = [&](ui::TForm* form) {
    boxes.push_back(form->Caption());
    form->SetModalResult(1);
  };
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  f->StartScanRequest(0);
  platform::PumpMessagesUntil([] { return !platform::HasPendingMessages(); }, 5000);
  ui::Application->OnModalShown = nullptr;
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(f->ScanList->GetScanCount(true), 0);
  EXPECT_EQ(f->pcMain->ActivePage(), f->tsScanConfig);
}

// The collection stopped at the folder "hold_here_7" until the window's button was pressed; the
// folder then cannot be opened, so what the search holds is what was found before it.
class PreparationWindowTest : public SearchStartTest {
 protected:
  void SetUp() override {
    // The engine comes first, then the language whose texts the window's captions are compared
    // with. `exchange` puts the new object in place and hands back the old one to delete; deleting
    // null does nothing.
    SearchStartTest::SetUp();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    lang->SetSource(LANG_SRC_DLL_THEN_EXE);
    delete Lang.exchange(lang);
  }
  void TearDown() override {
    // The windows go in the base class's TearDown, before the language they take their texts from.
    SearchStartTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // The two files in "hold_here_7" are copies of each other as well, but they are not in the
  // returned groups because that folder cannot be opened. The pair is listed as GridGroups sorts
  // it: "a/sub/x2.bin" before "a/x1.bin", since 's' comes before 'x'.
  Groups HeldTree(const fs::path& root) {
    const std::string a(4000, 'a'), b(4000, 'b');
    WriteFile(root / "a" / "x1.bin", a);
    WriteFile(root / "a" / "sub" / "x2.bin", a);
    WriteFile(root / "hold_here_7" / "y1.bin", b);
    WriteFile(root / "hold_here_7" / "y2.bin", b);
    return {{(root / "a" / "sub" / "x2.bin").string(), (root / "a" / "x1.bin").string()}};
  }
  // Blocks the walk at the held folder until the preparation's status changes (or 20 s).
  void Hold(ztest::FaultInjector& faults) {
    // The first open of a path containing the folder's name runs the hook and then fails with
    // EACCES. The hook therefore decides how long the walk stands still, and the error makes sure
    // nothing from the folder is found afterwards.
    faults.Add({.call = ztest::Call::Open,
                .nth = 1,
                .error = EACCES,
                .hook =
                    [this] {
                      held = true;
                      for (int i = 0; i < 20000; ++i) {
                        // Read again in each round: the walk can arrive here before StartHeld has
                        // stored the pointer, and null simply means to keep waiting. The 20,000
                        // rounds of at least 1 ms bound the wait if no button is pressed.
                        TfPrepareGroopPool* p = model.load();
                        if (p && p->Status() != psFinished) return;
                        platform::Sleep(1);
                      }
                    },
                .pathContains = "hold_here_7"});
  }
  TfPrepareWindow* StartHeld(TfMain* f) {
    f->bStart->Click();
    const auto& open = TfPrepareWindow::OpenWindows();
    // ASSERT macros cannot be used in a function that returns a value, so the failure is noted
    // with EXPECT and null returned; callers assert on the result.
    EXPECT_EQ(open.size(), 1u);
    if (open.size() != 1) return nullptr;
    TfPrepareWindow* w = open.front();
    model = w->Preparation();
    EXPECT_TRUE(w->Visible());
    // The walk reached the held folder; the progress shown came from the walk before it.
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] {
          ui::Application->ProcessMessages();
          // Reaching the folder is not enough, because the labels may lag behind the walk. Both
          // numbers must have left 0 before a test compares or draws the window.
          return held.load() && w->lFoldersValue->Caption() != u"0" && w->lFilesValue->Caption() != u"0";
        },
        20000));
    return w;
  }
  // Null until StartHeld has clicked the start button and found the window. Read by the hook on
  // the walk's thread.
  std::atomic<TfPrepareGroopPool*> model{nullptr};
  std::atomic<bool> held{false};
};

TEST_F(PreparationWindowTest, ShowsTheWalkAndCancelGivesTheSearchUp) {
  const fs::path root = tmp() / "tree";
  HeldTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  int boxes = 0;
  // Counts and closes any box, so that an unexpected one fails the check at the end instead of
  // blocking the test.
  ui::Application->OnModalShown = [&](ui::TForm* w) {
    ++boxes;
    w->SetModalResult(1);
  };
  ztest::FaultInjector faults;
  Hold(faults);
  TfPrepareWindow* w = StartHeld(f);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->bCancel->Caption(), u"Cancel");
  EXPECT_EQ(w->bStart->Caption(), u"Start");
  EXPECT_EQ(w->lFolders->Caption(), u"Folders analyzed");
  EXPECT_EQ(w->lFiles->Caption(), u"Files to analyze");
  // The path shown must begin with the searched folder; how far below it the walk was at the last
  // refresh is left open.
  EXPECT_EQ(platform::ToUtf8(w->lPath->Caption()).rfind(root.string(), 0), 0u) << platform::ToUtf8(w->lPath->Caption());
  EXPECT_NE(w->lFilesValue->Caption(), u"0");
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  EXPECT_TRUE(ui::RenderToPng(w, platform::FromUtf8((dir / "preparation.png").string())));
  // The search exists while it is prepared, without a tab.
  EXPECT_EQ(f->ScanList->GetScanCount(true), 1);
  EXPECT_EQ(f->ScanList->GetScanCount(false), 0);

  w->bCancel->Click();
  // The status changes within the click itself, before any message is handled. This is what the
  // waiting hook sees, and the walk can then end and the window go.
  EXPECT_EQ(model.load()->Status(), psCancelled);
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        ui::Application->ProcessMessages();
        return TfPrepareWindow::OpenWindows().empty() && !platform::HasPendingMessages();
      },
      10000));
  ui::Application->OnModalShown = nullptr;
  EXPECT_EQ(f->ScanList->GetScanCount(true), 0);
  EXPECT_EQ(f->pcMain->ActivePage(), f->tsScanConfig);
  EXPECT_EQ(boxes, 0) << "a cancelled preparation says nothing";
  EXPECT_TRUE(f->cbThemes->Enabled());
}

// The window in a shipped theme: its two pictures from the theme's folder, the theme's number font
// and title colour, and the searching animation's interval.
TEST_F(PreparationWindowTest, TheWindowWearsTheTheme) {
  // Installed before the window is made, so that the theme is there when the box of themes is
  // filled. A false result means the installation succeeded.
  ASSERT_FALSE(InstallLib(platform::FromUtf8((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  const fs::path root = tmp() / "tree";
  HeldTree(root);
  TfMain* f = Make();
  ASSERT_GE(f->cbThemes->Items()->Count(), 1);
  // Takes the last theme of the list. The assertion above keeps the index from becoming -1 with an
  // empty list.
  f->cbThemes->SetItemIndex(f->cbThemes->Items()->Count() - 1);
  f->ApplyTheme(true);
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  ztest::FaultInjector faults;
  Hold(faults);
  TfPrepareWindow* w = StartHeld(f);
  ASSERT_NE(w, nullptr);
  const fs::path pictures = fs::path(platform::ToUtf8(ThemesFolder())) /
                            platform::ToUtf8(f->cbThemes->Items()->Strings(f->cbThemes->ItemIndex())) / "Common" /
                            "PrepareGroupPool";
  for (auto [image, file] : {std::pair{w->imNumItems, "imNumItems.png"}, {w->imNumFiles, "imNumFiles.png"}}) {
    ASSERT_NE(image, nullptr) << file;
    EXPECT_EQ(image->Parent(), w);
    const QImage expected(QString::fromStdString((pictures / file).string()));
    // An unreadable file gives a null image, and without this check two null images would compare
    // as equal.
    ASSERT_FALSE(expected.isNull()) << file;
    ui::TGraphic* g = image->Picture()->Graphic();
    ASSERT_TRUE(g && !g->Empty()) << file;
    // QImage treats pictures of different pixel formats as different even when they look the same,
    // so both sides are brought to one format first.
    EXPECT_EQ(g->Image().convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32))
        << file;
  }
  EXPECT_EQ(w->lFilesValue->Font()->Name(), ThemeValues.PrepareGroupPoolNumFont.Name);
  EXPECT_EQ(w->lFoldersValue->Font()->Name(), ThemeValues.PrepareGroupPoolNumFont.Name);
  EXPECT_EQ(w->lText->Font()->Color(), ThemeValues.ColorMsgBoxTopFont);
  EXPECT_EQ(int32_t(w->tRefresh->Interval()), ThemeValues.AnimSearchingTimer);
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  EXPECT_TRUE(ui::RenderToPng(w, platform::FromUtf8((dir / "preparation-themed.png").string())));
  // Lets the held walk go; otherwise the hook would keep its thread waiting until its rounds run
  // out.
  w->bCancel->Click();
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        ui::Application->ProcessMessages();
        return TfPrepareWindow::OpenWindows().empty() && !platform::HasPendingMessages();
      },
      10000));
}

TEST_F(PreparationWindowTest, StartNowSearchesWhatWasFoundSoFar) {
  const fs::path root = tmp() / "tree";
  const Groups expected = HeldTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  ztest::FaultInjector faults;
  Hold(faults);
  TfPrepareWindow* w = StartHeld(f);
  ASSERT_NE(w, nullptr);
  // Changes the preparation's status, which frees the hook. The open then fails, the walk ends,
  // and the search goes on with the files of folder "a".
  w->bStart->Click();
  // Both buttons are locked at once, so a second start or a late cancel cannot arrive while the
  // preparation turns into a search.
  EXPECT_FALSE(w->bStart->Enabled());
  EXPECT_FALSE(w->bCancel->Enabled());
  ASSERT_TRUE(WaitForEnd(f));
  ui::Application->ProcessMessages();
  EXPECT_TRUE(TfPrepareWindow::OpenWindows().empty());
  ASSERT_EQ(f->ScanList->GetScanCount(true), 1);
  TScan* s = f->ScanList->GetScan(0);
  EXPECT_EQ(s->GetScanStatus(), ssEnded);
  EXPECT_EQ(GridGroups(s, root), expected);
}

TEST_F(PreparationWindowTest, ClosingTheMainWindowTakesAPendingPreparationWithIt) {
  const fs::path root = tmp() / "tree";
  HeldTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  ztest::FaultInjector faults;
  // The close stops the walk: the hook then only waits for its thread to be told.
  faults.Add({.call = ztest::Call::Open,
              .nth = 1,
              .error = EACCES,
              .hook = [this] { held = true; },
              .pathContains = "hold_here_7"});
  f->bStart->Click();
  ASSERT_EQ(TfPrepareWindow::OpenWindows().size(), 1u);
  // Called right after the click, without pumping in between, so the preparation is still pending
  // when its search is taken away.
  f->CloseAllSearches();
  // The window lets go of the freed preparation and goes.
  EXPECT_EQ(TfPrepareWindow::OpenWindows().front()->Preparation(), nullptr);
  platform::PumpMessagesUntil(
      [&] {
        ui::Application->ProcessMessages();
        return TfPrepareWindow::OpenWindows().empty();
      },
      5000);
  EXPECT_TRUE(TfPrepareWindow::OpenWindows().empty());
  EXPECT_EQ(f->OpenSearchCount(), 0);
}

// A close the user confirmed while a preparation still walks: the walk's end starts no search.
TEST_F(PreparationWindowTest, AConfirmedCloseKeepsAFinishingPreparationFromStartingItsSearch) {
  const fs::path root = tmp() / "tree";
  HeldTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  // With the confirmation off, FormCloseQuery asks nothing and the close counts as confirmed
  // straight away.
  f->cbConfimationQuitWhenResults->SetChecked(false);
  std::atomic<bool> release{false};
  ztest::FaultInjector faults;
  faults.Add({.call = ztest::Call::Open,
              .nth = 1,
              .error = EACCES,
              .hook =
                  [&] {
                    // Holds the walk until the close has been confirmed, which puts the end of the
                    // walk after the close. The loop gives up after 20,000 rounds if the test
                    // fails before it sets `release`.
                    held = true;
                    for (int i = 0; i < 20000 && !release.load(); ++i) platform::Sleep(1);
                  },
              .pathContains = "hold_here_7"});
  f->bStart->Click();
  ASSERT_EQ(TfPrepareWindow::OpenWindows().size(), 1u);
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return held.load(); }, 20000));
  bool canClose = true;
  f->FormCloseQuery(nullptr, canClose);
  ASSERT_TRUE(f->Closing());
  release = true;
  platform::PumpMessagesUntil(
      [&] {
        // The condition stays false on purpose: a search that must not start can be shown only by
        // giving it time, here the full 1,500 ms.
        ui::Application->ProcessMessages();
        return false;
      },
      1500);
  EXPECT_EQ(f->ScanList->GetScanCount(false), 0) << "no tab was built";
  EXPECT_EQ(TfPrepareWindow::OpenWindows().size(), 1u) << "the window waits for the close";
  // The close is completed by hand, as FormCloseQuery gave only the permission. After it the
  // waiting window may go too.
  f->CloseAllSearches();
  platform::PumpMessagesUntil(
      [&] {
        ui::Application->ProcessMessages();
        return TfPrepareWindow::OpenWindows().empty();
      },
      5000);
  EXPECT_EQ(f->OpenSearchCount(), 0);
}

TEST_F(SearchStartTest, ABadNumberInTheSizeFilterStopsTheStartWithABox) {
  const fs::path root = tmp() / "tree";
  MakeTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  // Read even with the filter off.
  f->tsMinMaxFileSize->SetState(ui::tssOff);
  // "12a" begins with digits but is not a number as a whole; it must be refused, not read as 12.
  f->lFileSizeMin->SetText(u"12a");
  std::vector<UnicodeString> texts;
  // Collects the text of an error that reaches the application in place of showing it. Exactly one
  // is expected, and the start must end there, before a preparation window or a search exists.
  ui::Application->OnException = [&](ui::TObject*, const UnicodeString& text) { texts.push_back(text); };
  f->StartScanRequest(0);
  platform::PumpMessagesUntil([] { return !platform::HasPendingMessages(); }, 5000);
  ui::Application->OnException = nullptr;
  bool named = false;
  for (const UnicodeString& t : texts) named = named || t.find(u"'12a'") != UnicodeString::npos;
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_TRUE(named) << "the box names the text that is not a number";
  EXPECT_TRUE(TfPrepareWindow::OpenWindows().empty());
  EXPECT_EQ(f->ScanList->GetScanCount(true), 0);
}

// The records a start copies from the controls, as the preparation's search keeps them, and the
// two dumps of the start's log entry. Every expected value is written from the tables.
class StartRecordsTest : public SearchStartTest {
 protected:
  TfMain* Window() {
    const fs::path root = tmp() / "tree";
    WriteFile(root / "a.bin", "a");
    TfMain* f = Make();
    EXPECT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
    return f;
  }
  // One start: the search's copy of the records (taken before the search is closed again).
  void StartOnce(TfMain* f, int32_t threads, sCriteria& c, sScanParams& p) {
    const int32_t before = f->ScanList->GetScanCount(true);
    f->StartScan(threads, false);
    ASSERT_EQ(f->ScanList->GetScanCount(true), before + 1);
    // Searches are added at the end, so the count before the start is the index of the new one.
    TScan* s = f->ScanList->GetScan(before);
    // Copied by value, because closing the searches below ends the life of `s`.
    c = s->Criteria;
    p = s->Params;
    f->CloseAllSearches();
    ui::Application->ProcessMessages();
  }
  // The dump of the last "Starting new scan" entry.
  std::string LastStartDump() {
    std::string dump;
    for (const mwtest::Entry& e : Log())
      if (e.desc == "Starting new scan") dump = e.dump;
    return dump;
  }
};

// One tolerance in four numbers: the value and unit as entered, then the value and unit the
// comparison works with after conversion.
struct Unit {
  int32_t entered, enteredUnit, compared, comparedUnit;
};

template <class T>
Unit Of(const sCriterionValueT<T>& v) {
  // The casts bring different value types to one; the largest number in the tables, 25,200,000,
  // fits easily into 32 bits.
  return {int32_t(v.EnteredValue), v.EnteredUnit, int32_t(v.ComparedValue), v.ComparedUnit};
}

bool operator==(const Unit& a, const Unit& b) {
  return a.entered == b.entered && a.enteredUnit == b.enteredUnit && a.compared == b.compared &&
         a.comparedUnit == b.comparedUnit;
}

// Lets a failed EXPECT_EQ print the four numbers instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const Unit& u) {
  return o << "{" << u.entered << ", " << u.enteredUnit << ", " << u.compared << ", " << u.comparedUnit << "}";
}

TEST_F(StartRecordsTest, EveryUnitOfEveryToleranceCriterion) {
  TfMain* f = Window();
  // Value 7 everywhere; index i of each unit box, its four numbers.
  struct Row {
    const char* what;
    int32_t mode;
    ui::TCheckBox* box;
    ui::TUpDown* ud;
    ui::TComboBox* unit;
    std::function<Unit(const sCriteria&)> read;
    std::vector<Unit> byIndex;
  };
  const std::vector<Unit> dimension = {{7, 2, 7, 2}, {7, 4, 7, 4}};
  // The first entry keeps the value as it is, and so does the second with another unit. The others
  // are converted: 7 * 1000 = 7000, 7 * 60,000 = 420,000 and 7 * 3,600,000 = 25,200,000. The
  // entered unit stays 10 for all of these, unlike the file datetime row, where it moves from 10
  // to 13.
  const std::vector<Unit> duration = {{7, 2, 7, 2}, {7, 10, 7, 10}, {7, 10, 7000, 10}, {7, 10, 420000, 10},
                                      {7, 10, 25200000, 10}};
  // Each criterion has its own base unit. Minutes become 420,000 for the file datetime (7 *
  // 60,000) but 420 for the image period (7 * 60). File sizes grow by 1024, so 7 gives 7168 and
  // 7,340,032, while GPS distances grow by 1000.
  const std::vector<Row> rows = {
      {"file datetime", 0, f->cbFileDateTime, f->udFileDateTime, f->cmbFileDateTime,
       [](const sCriteria& c) { return Of(c.SameDateTime); },
       {{7, 10, 7, 10}, {7, 11, 7000, 10}, {7, 12, 420000, 10}, {7, 13, 25200000, 10}}},
      {"file size", 0, f->cbFileSize, f->udFileSize, f->cmbFileSize, [](const sCriteria& c) { return Of(c.SameSize); },
       {{7, 2, 7, 2}, {7, 15, 7, 15}, {7, 16, 7168, 15}, {7, 17, 7340032, 15}}},
      {"image dimension", 1, f->cbImageDimension, f->udImageDimension, f->cmbImageDimension,
       [](const sCriteria& c) { return Of(c.ImageSameDimension); }, dimension},
      {"image period", 1, f->cbImageMetadataDateTime, f->udImageMetadataDateTime, f->cmbImageMetadataDateTime,
       [](const sCriteria& c) { return Of(c.ImageSamePeriod); }, {{7, 11, 7, 11}, {7, 12, 420, 11}, {7, 13, 25200, 11}}},
      {"image GPS", 1, f->cbImageMetadataGPS, f->udImageMetadataGPS, f->cmbImageMetadataGPS,
       [](const sCriteria& c) { return Of(c.ImageSamePositionGPS); }, {{7, 8, 7000, 7}, {7, 9, 7000000, 7}}},
      {"video dimension", 1, f->cbVideoDimension, f->udVideoDimension, f->cmbVideoDimension,
       [](const sCriteria& c) { return Of(c.VideoSameDimension); }, dimension},
      {"video duration", 1, f->cbVideoDuration, f->udVideoDuration, f->cmbVideoDuration,
       [](const sCriteria& c) { return Of(c.VideoSameDuration); }, duration},
      {"audio duration", 1, f->cbAudioDuration, f->udAudioDuration, f->cmbAudioDuration,
       [](const sCriteria& c) { return Of(c.AudioSameDuration); }, duration},
      {"image proportion", 1, f->cbImageProportion, f->udImageProportion, nullptr,
       [](const sCriteria& c) { return Of(c.ImageSameProportion); }, {{7, 2, 7, 2}}},
      {"video proportion", 1, f->cbVideoProportion, f->udVideoProportion, nullptr,
       [](const sCriteria& c) { return Of(c.VideoSameProportion); }, {{7, 2, 7, 2}}},
  };
  for (const Row& r : rows)
    for (size_t i = 0; i < r.byIndex.size(); ++i) {
      SCOPED_TRACE(std::string(r.what) + " index " + std::to_string(i));
      // The mode comes first, since it decides which boxes are enabled. The media buttons and
      // UpdateModeControls follow, because the boxes of a kind depend on its button.
      f->SetScanMode(r.mode);
      // The size box is off beside the content box (same content means same size).
      f->cbAllFilesCRC->SetChecked(false);
      if (r.mode == 1) {
        for (ui::TSpeedButton* b : {f->sbImages, f->sbVideos, f->sbAudios}) b->SetDown(true);
        f->UpdateModeControls();
      }
      r.box->SetChecked(true);
      // A disabled box counts as off in the record, so without this check a wrong mode would look
      // like a wrong conversion.
      ASSERT_TRUE(r.box->Enabled());
      r.ud->SetPosition(7);
      if (r.unit) r.unit->SetItemIndex(int(i));
      sCriteria c;
      sScanParams p;
      StartOnce(f, 0, c, p);
      EXPECT_EQ(r.read(c), r.byIndex[i]);
      r.box->SetChecked(false);
      // Started a second time with the box unchecked but value and unit untouched: the record must
      // say -1, not the 7 still in the field.
      sCriteria off;
      StartOnce(f, 0, off, p);
      EXPECT_EQ(r.read(off).entered, -1) << "unchecked: off";
    }
}

TEST_F(StartRecordsTest, ThreadCountSubGroupRuleAndSizeFilter) {
  TfMain* f = Window();
  sCriteria c;
  sScanParams p;
  // "NumMaxThread:": debug mode, then the argument (F3 passes 1), then the list, then the processors.
  struct Threads {
    bool debug;
    int32_t argument, listIndex, expected;
  };
  // Each source beats those after it. List index 3 gives 3, but argument 1 beats it; argument 5
  // beats index 0; debug mode gives 1 even against argument 6. With no argument and index 0 the
  // processor count decides, 4 here.
  for (const Threads& t : std::vector<Threads>{{false, 0, 0, 4}, {false, 0, 3, 3}, {false, 1, 3, 1},
                                               {false, 5, 0, 5}, {true, 0, 3, 1}, {true, 6, 0, 1}}) {
    SCOPED_TRACE(t.listIndex);
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    f->cbDebugMode->SetChecked(t.debug);
    f->cbMaxThreads->SetItemIndex(t.listIndex);
    StartOnce(f, t.argument, c, p);
    EXPECT_EQ(p.NumMaxThread, t.expected);
  }
  f->cbDebugMode->SetChecked(false);

  // Mode 2: the media sub-group flags go when neither the kind's own criteria nor a property
  // criterion is on; the any-file flag keeps its box.
  for (ui::TCheckBox* b : {f->cbIdentifySubGroupsSameContentFileX, f->cbIdentifySubGroupsSameContentImage,
                           f->cbIdentifySubGroupsSameContentVideo, f->cbIdentifySubGroupsSameContentAudio})
    b->SetChecked(true);
  struct SubGroups {
    int32_t setting;
    bool imageCriterion, propertyCriterion;
    bool fileX, image, video, audio;
  };
  // With the setting at 1 the image criterion keeps the image flag alone, while a property
  // criterion, being valid for all kinds, keeps all three media flags. With the setting at 0
  // nothing is taken away, even without a criterion.
  for (const SubGroups& g : std::vector<SubGroups>{{1, false, false, true, false, false, false},
                                                   {1, true, false, true, true, false, false},
                                                   {1, false, true, true, true, true, true},
                                                   {0, false, false, true, true, true, true}}) {
    SCOPED_TRACE(std::to_string(g.setting) + (g.imageCriterion ? " image" : "") + (g.propertyCriterion ? " prop" : ""));
    RegistrySettings.NoIdentifySubGroupsIfMNSC = g.setting;
    f->SetScanMode(2);
    for (ui::TSpeedButton* b : {f->sbImages, f->sbVideos, f->sbAudios}) b->SetDown(true);
    f->UpdateModeControls();
    f->cbImageProportion->SetChecked(g.imageCriterion);
    f->cbFileExt->SetChecked(g.propertyCriterion);
    if (g.propertyCriterion) {
      // The extension box must be usable in this mode; disabled, it would count as off and the row
      // would test something else.
      ASSERT_TRUE(f->cbFileExt->Enabled());
    }
    StartOnce(f, 0, c, p);
    EXPECT_EQ(bool(p.IdentifySubGroupsSameContentFileX), g.fileX);
    EXPECT_EQ(bool(p.IdentifySubGroupsSameContentImage), g.image);
    EXPECT_EQ(bool(p.IdentifySubGroupsSameContentVideo), g.video);
    EXPECT_EQ(bool(p.IdentifySubGroupsSameContentAudio), g.audio);
  }
  f->cbImageProportion->SetChecked(false);
  f->cbFileExt->SetChecked(false);
  // The settings are global and outlive this window, so the value must not stay behind for later
  // tests.
  RegistrySettings.NoIdentifySubGroupsIfMNSC = 0;

  // The size filter: off gives 0 and 2^63 - 1 whatever the fields say; on, the fields times their units.
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  f->lFileSizeMin->SetText(u"2");
  f->cbFileSizeMinUnit->SetItemIndex(2);
  f->lFileSizeMax->SetText(u"3");
  f->cbFileSizeMaxUnit->SetItemIndex(3);
  // The fields keep their 2 and 3 while the filter is off, which shows that the limits come from
  // the switch and not from empty fields.
  f->tsMinMaxFileSize->SetState(ui::tssOff);
  StartOnce(f, 0, c, p);
  EXPECT_EQ(p.FilterFileSizeMode, 0);
  EXPECT_EQ(p.SizeMin, 0);
  EXPECT_EQ(p.SizeMax, 9223372036854775807LL);
  f->tsMinMaxFileSize->SetState(ui::tssOn);
  // The inverted filter is told apart by the mode, -1, and leaves the limits as they are: 2 *
  // 1,048,576 = 2,097,152 and 3 * 1,073,741,824 = 3,221,225,472. The second no longer fits a
  // signed 32-bit number.
  f->cbMinMaxFileSizeInv->SetChecked(true);
  StartOnce(f, 0, c, p);
  EXPECT_EQ(p.FilterFileSizeMode, -1);
  EXPECT_EQ(p.SizeMin, 2097152);
  EXPECT_EQ(p.SizeMax, 3221225472LL);
}

TEST_F(StartRecordsTest, TheStartEntryHoldsBothDumps) {
  TfMain* f = Window();
  RegistrySettings.FileSizeSlowMin = 10;
  // An upper limit of 0 stands for no limit: the dump below prints 9223372036854775807 for it.
  RegistrySettings.FileSizeSlowMax = 0;
  RegistrySettings.SkipHiddenDir = 0;
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  // Checked but disabled: off.
  f->cbFileName->SetChecked(true);
  f->udFileName->SetPosition(3);
  f->cbFileName->SetEnabled(false);
  f->cbFileExt->SetChecked(true);
  f->udFileExt->SetPosition(0);
  f->cbFilePath->SetChecked(false);
  f->cbFileDay->SetChecked(false);
  // 5 at unit index 2 is 5 * 60,000, so the dump must show 300000. The extension above has
  // tolerance 0, which is printed as "true 0" and is not the same as off.
  f->cbFileDateTime->SetChecked(true);
  f->udFileDateTime->SetPosition(5);
  f->cmbFileDateTime->SetItemIndex(2);
  // Checked with a value and a unit, yet reported as false, because the content box keeps this box
  // disabled.
  f->cbFileSize->SetChecked(true);
  f->udFileSize->SetPosition(2);
  f->cmbFileSize->SetItemIndex(3);
  f->cbIdentifySubGroupsSameContentFileX->SetChecked(true);
  f->cbIdentifySubGroupsSameContentImage->SetChecked(false);
  f->cbIdentifySubGroupsSameContentVideo->SetChecked(true);
  f->cbIdentifySubGroupsSameContentAudio->SetChecked(false);
  f->cbDuplFoldersFastMode->SetChecked(false);
  f->tsFilenameWildcards->SetState(ui::tssOff);
  f->tsPathWildcards->SetState(ui::tssOff);
  // The patterns are printed although the filter is off; the [0] in front of them tells its state.
  f->mPathWildcards->SetText(u"*/a/*\r\n*/b/*");
  f->tsMinMaxFileDate->SetState(ui::tssOff);
  f->tsMinMaxFileSize->SetState(ui::tssOff);
  // With the size filter off, 1 and 5 must not show up in the dump. The archive limits have no
  // such switch: 2 at index 2 gives 2097152 and 3 at index 1 gives 3072.
  f->lFileSizeMin->SetText(u"1");
  f->lFileSizeMax->SetText(u"5");
  f->leArchivesSizeMax->SetText(u"2");
  f->cbArchivesSizeMax->SetItemIndex(2);
  f->leArchivesFileSizeMax->SetText(u"3");
  f->cbArchivesFileSizeMax->SetItemIndex(1);
  f->cbScanHiddenFolders->SetChecked(true);
  f->cbScanHiddenFiles->SetChecked(false);
  f->cbScanSystemFolders->SetChecked(false);
  f->cbFollowJunctionPoints->SetChecked(false);
  f->cbProcessExcludedFiles->SetChecked(false);
  f->cbScanArchives->SetChecked(true);
  f->cbArchivesScanArchivesUnalterable->SetChecked(false);
  f->cbDisplayGroupsWith1Item->SetChecked(false);
  f->cbDebugMode->SetChecked(false);
  f->cbMaxThreads->SetItemIndex(0);
  sCriteria c;
  sScanParams p;
  StartOnce(f, 0, c, p);
  // The number in the banner and the search id count the starts, so this has to be the first start
  // of the test; the second one below shows 2.
  const std::string banner =
      "\r\n|-------------------------------------------|\r\n"
      "|\t         STARTING   SCAN   (1)            |\r\n"
      "|-------------------------------------------|\r\n";
  const std::string params =
      "sScanParams:\r\n===========\r\n"
      "Search Id:1\r\n"
      "IdentifySubGroupsSameContentFileX:true\r\n"
      "IdentifySubGroupsSameContentImage:false\r\n"
      "IdentifySubGroupsSameContentVideo:true\r\n"
      "IdentifySubGroupsSameContentAudio:false\r\n"
      "SearchFilesMode:false\r\n"
      "CompareFilesMode:false\r\n"
      "DuplicateFoldersFastMode:false\r\n\r\n"
      "Filter FileName:[0] *.*\r\n"
      // The memo's text: each line ended by CR LF.
      "Filter Path:[0] */a/* | */b/* | \r\n"
      "Filter FileDate:[0] 1970/01/01 < Date < 2097/12/31\r\n"
      "Filter FileSize:[0] 0 < Size < 9223372036854775807\r\n"
      "Filter FileSizeSlow:10 < Size < 9223372036854775807\r\n"
      "Filter FileSizeZip:2097152 3072\r\n\r\n"
      "ScanHiddenFolders:true\r\n"
      "ScanHiddenFiles:false\r\n"
      "ScanSystemFolders:false\r\n"
      "FollowJunctionPoints:false\r\n"
      "ProcessExcludedFiles:false\r\n"
      "ScanArchives:true\r\n"
      "ScanArchivesUnalterable:false\r\n"
      "ArchivesSizeMax:2097152 bytes\r\n"
      "ArchivesFileSizeMax:3072 bytes\r\n"
      "Display Groups With 1 Item:false\r\n"
      "NumMaxThread:4\r\n";
  const std::string criteria =
      "\r\nsCriteria:\r\n=========\r\n"
      "Mode: Identical\r\n"
      "\tSame content:true\r\n"
      "Properties criteria\r\n"
      "\tSame filename:false\r\n"
      "\tSame extension:true 0\r\n"
      "\tSame path:false\r\n"
      "\tSame size:false\r\n"
      "\tSame day:false\r\n"
      "\tSame datetime:true 300000\r\n"
      "\r\n"
      "\r\nConstantes calculated\r\n"
      "\tbCompareContent:true\r\n"
      "\tbCompareContentWithSameCRC2:true\r\n";
  const std::string dump = LastStartDump();
  // Compares the beginning of the dump, so anything logged after the criteria does not matter. A
  // dump that is too short gives a shorter string and fails as a mismatch.
  EXPECT_EQ(dump.substr(0, banner.size() + params.size() + criteria.size()), banner + params + criteria);
  EXPECT_EQ(c.SameFilename, -1);
  EXPECT_FALSE(f->cbFileSize->Enabled()) << "checked, but disabled beside the content box";

  // Mode 1 at the middle notch: the media sections in their order, the property section gone.
  f->cbFileExt->SetChecked(false);
  f->cbFileDateTime->SetChecked(false);
  f->cbFileSize->SetChecked(false);
  f->SetScanMode(1);
  // The loop sets all three buttons and the next line releases the one for audio. The media dump
  // therefore has images and videos on but still lists the audio section, with "Audios:false".
  for (ui::TSpeedButton* b : {f->sbImages, f->sbVideos, f->sbAudios}) b->SetDown(true);
  f->sbAudios->SetDown(false);
  f->UpdateModeControls();
  f->cbImageProportion->SetChecked(true);
  f->udImageProportion->SetPosition(9);
  f->cbImageRotSym->SetChecked(true);
  f->cbImageNegative->SetChecked(false);
  // Unchecks everything the test does not turn on itself, so that the "false" lines below do not
  // depend on the window's initial state.
  for (ui::TCheckBox* b : {f->cbImageDimension, f->cbImageMetadataDeviceName, f->cbImageMetadataDay,
                           f->cbImageMetadataDateTime, f->cbImageMetadataGPS, f->cbImageOrientation,
                           f->cbVideoProportion, f->cbVideoDimension, f->cbVideoOrientation, f->cbVideoFPS,
                           f->cbVideoBitrate, f->cbVideoCodec, f->cbAudioMetadataTitle, f->cbAudioMetadataAlbum,
                           f->cbAudioMetadataArtist, f->cbAudioMetadataGenre, f->cbAudioMetadataComment,
                           f->cbAudioMetadataYear, f->cbAudioSampleRate, f->cbAudioBitrate, f->cbAudioDuration,
                           f->cbAudioCodec})
    b->SetChecked(false);
  // The middle notch, index 1, is printed as sensibility 5. The video duration of 2 at unit index
  // 2 becomes 2 * 1000 and is printed as 2000.
  f->SensibilitySlider->SetIndex(1);
  f->cbVideoDuration->SetChecked(true);
  f->udVideoDuration->SetPosition(2);
  f->cmbVideoDuration->SetItemIndex(2);
  StartOnce(f, 0, c, p);
  const std::string media =
      "\r\nsCriteria:\r\n=========\r\n"
      "Mode: Media Similar Content\r\n"
      "\tSensibility:5\r\n"
      "Image criteria:\r\n"
      "\tImages:true\r\n"
      "\tSame proportion:true 9\r\n"
      "\tSame Dimension:false\r\n"
      "\tInclude RotSym:true\r\n"
      "\tInclude Negative:false\r\n"
      "\tSame device name:false\r\n"
      "\tSame day:false\r\n"
      "\tSame period:false\r\n"
      "\tSame position GPS:false\r\n"
      "\tSame orientation:-1\r\n"
      "Video criteria:\r\n"
      "\tVideos:true\r\n"
      "\tSame proportion:false\r\n"
      "\tSame dimension:false\r\n"
      "\tSame orientation:-1\r\n"
      "\tSame fps:false\r\n"
      "\tSame Bitrate:false\r\n"
      "\tSame duration:true 2000\r\n"
      "\tSame codec:false\r\n"
      "Audio criteria:\r\n"
      "\tAudios:false\r\n"
      "\tSame title:false\r\n"
      "\tSame album:false\r\n"
      "\tSame artist:false\r\n"
      "\tSame genre:false\r\n"
      "\tSame comment:false\r\n"
      "\tSame year:false\r\n"
      "\tSame sampling rate:false\r\n"
      "\tSame Bitrate:false\r\n"
      "\tSame duration:false\r\n"
      "\tSame codec:false\r\n"
      "\r\nConstantes calculated\r\n";
  const std::string second = LastStartDump();
  // Skips the banner and the parameters, which were compared above. The assertion guards `substr`,
  // which throws when the start lies beyond the end of the string.
  const size_t at = second.find("\r\nsCriteria:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(second.substr(at, media.size()), media);
  EXPECT_NE(second.find("|\t         STARTING   SCAN   (2)            |"), std::string::npos);
}

}  // namespace

// The search's summary picture under a person's pointer (a real X server, a window manager, the
// X test tools): the program's hint window shows the summary a second after the pointer came,
// and a pointer that leaves before then keeps it away.
TEST_F(SearchStartTest, TheSummaryPictureShowsItsHintUnderARealPointer) {
  ZTEST_UNDER_X_SESSION("1280x900x24");
  const fs::path root = tmp() / "tree";
  MakeTree(root);
  TfMain* f = MakeIdenticalSearch(root);
  ASSERT_NE(f, nullptr);
  // Smaller than the 1280x900 screen, so that the whole window can be reached by the pointer.
  f->SetBounds(0, 0, 1260, 860);
  f->Show();
  ASSERT_TRUE(ztest::ActivateWindow(f->Widget()->winId()));
  f->bStart->Click();
  ASSERT_TRUE(WaitForEnd(f));
  TScan* s = f->ScanList->GetScan(0);
  // Null if the tab has no controls yet, which the assertion below reports in place of a crash.
  ui::TImage* picture = s->TabUi ? s->TabUi->imNumFiles2Scan : nullptr;
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(fHint, nullptr);
  // Waits for the condition while the window runs its events.
  const auto pumpedUntil = [](auto done, uint32_t ms) {
    // Each try handles events for 20 ms and then asks, because the hint depends on the window's
    // own event loop.
    return ztest::WaitUntil([&] {
      ztest::Pump(20);
      return done();
    }, ms);
  };
  // Moves the X server's pointer and returns the tool's exit code, 0 on success. The enter and
  // leave events then arrive as they would from a mouse.
  const auto moveTo = [](const QPoint& p) {
    return ztest::Xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
  };
  ASSERT_TRUE(pumpedUntil([&] { return picture->Widget()->isVisible(); }, 10000)) << "the summary picture is not shown";
  // The pages settle their layout a moment after the search ends: the places are taken when used.
  ztest::Pump(500);
  // Both targets are computed at the moment of use, as the layout may still shift: the middle of
  // the picture, and a point 5 pixels below the upper edge of the window.
  const auto on = [&] { return picture->Widget()->mapToGlobal(QPoint(picture->Width() / 2, picture->Height() / 2)); };
  const auto away = [&] { return f->Widget()->mapToGlobal(QPoint(f->Width() / 2, 5)); };
  // The pointer starts outside the picture, so that the next move enters it and arms the hint.
  ASSERT_EQ(moveTo(away()), 0);
  ztest::Pump(300);

  // Came and left at once: the armed hint never shows.
  ASSERT_EQ(moveTo(on()), 0);
  // 150 ms is well below the second the hint takes to appear. The 2,500 ms after leaving are well
  // above it, so a hint that was still armed would have shown by the time of the check.
  ztest::Pump(150);
  ASSERT_EQ(moveTo(away()), 0);
  ztest::Pump(2500);
  EXPECT_FALSE(fHint->Visible());

  // Came and stayed: the summary shows in the hint window.
  ASSERT_EQ(moveTo(on()), 0);
  ASSERT_TRUE(pumpedUntil([&] { return fHint->Visible(); }, 8000)) << "no hint over the summary picture";
  // Without this check an empty hint and an empty caption would pass as equal.
  EXPECT_FALSE(picture->Hint().empty());
  EXPECT_EQ(fHint->lText->Caption(), picture->Hint());
  f->CloseAllSearches();
}
