// Starting a search from the real main window: places checked in the tree of places, the Start
// button clicked, the search followed to its end, its groups read back from the results grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "mainwindow/PrepareWindow.h"
#include "media/AVcodecLibs.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "pools/PrepareGroopPool.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "startup/PrepareDB.h"
#include "tests/common/fault_injection.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

using Groups = std::vector<std::vector<std::string>>;

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class SearchStartTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The window frees the cache database with itself.
    const fs::path db = tmp() / "DB";
    fs::create_directories(db);
    auto* desc = new TDBLiteDesc(platform::FromUtf8(db.string()));
    desc->Start(false, {});
    for (int i = 0; i < 4000 && desc->GetReadyState() == 1; ++i) platform::Sleep(5);
    ASSERT_EQ(desc->GetReadyState(), 0);
    // The results grid decodes thumbnails: the media libraries as the start-up loads them.
    InstallAndLoadLib();
    DBLiteDesc = desc;
    platform::ClearRecordedPowerActions();
    // Windows released by earlier tests go now.
    ui::Application->ProcessMessages();
  }
  void TearDown() override {
    form.reset();
    ui::Application->ProcessMessages();
    if (DBLiteDesc) {
      delete DBLiteDesc;
      DBLiteDesc = nullptr;
    }
    MainWindowTest::TearDown();
  }

  // Sets of copies (the oracle: what the test wrote), distinct files of equal size beside them.
  Groups MakeTree(const fs::path& root) {
    const std::string a(3000, 'a'), b(3000, 'b'), c = std::string(2999, 'c') + "x";
    Groups expected;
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
    auto* grid = dynamic_cast<TScanDrawGrid*>(s->Results);
    if (!grid) return out;
    for (auto* list : {&grid->MainShown, &grid->MainHidden})
      for (TGroupItems* g : *list) {
        std::vector<std::string> paths;
        size_t inside = 0;
        for (TScanItem* item : g->Items) {
          paths.push_back(platform::ToUtf8(item->GetPathFilename()));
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
          if (f->ScanList->GetScanCount(true) == 0) return false;
          if (f->ScanList->GetScanCount(false) != f->ScanList->GetScanCount(true)) return false;
          for (int32_t i = 0; i < f->ScanList->GetScanCount(true); ++i)
            if (!f->ScanList->GetScan(i)->IsScanOver()) return false;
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
  EXPECT_EQ(f->OpenSearchCount(), 1);
  const std::vector<UnicodeString> places = f->OpenSearchPlaces();
  EXPECT_NE(std::find(places.begin(), places.end(), platform::FromUtf8(root.string())), places.end());
  // Closing the window closes the search with it.
  f->CloseAllSearches();
  EXPECT_EQ(f->OpenSearchCount(), 0);
}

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
    SearchStartTest::SetUp();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    lang->SetSource(LANG_SRC_DLL_THEN_EXE);
    delete Lang.exchange(lang);
  }
  void TearDown() override {
    SearchStartTest::TearDown();
    delete Lang.exchange(nullptr);
  }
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
    faults.Add({.call = ztest::Call::Open,
                .nth = 1,
                .error = EACCES,
                .hook =
                    [this] {
                      held = true;
                      for (int i = 0; i < 20000; ++i) {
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
    EXPECT_EQ(open.size(), 1u);
    if (open.size() != 1) return nullptr;
    TfPrepareWindow* w = open.front();
    model = w->Preparation();
    EXPECT_TRUE(w->Visible());
    // The walk reached the held folder; the progress shown came from the walk before it.
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] {
          ui::Application->ProcessMessages();
          return held.load() && w->lFoldersValue->Caption() != u"0";
        },
        20000));
    return w;
  }
  std::atomic<TfPrepareGroopPool*> model{nullptr};
  std::atomic<bool> held{false};
};

TEST_F(PreparationWindowTest, ShowsTheWalkAndCancelGivesTheSearchUp) {
  const fs::path root = tmp() / "tree";
  HeldTree(root);
  TfMain* f = Make();
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  int boxes = 0;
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
  EXPECT_EQ(platform::ToUtf8(w->lPath->Caption()).rfind(root.string(), 0), 0u) << platform::ToUtf8(w->lPath->Caption());
  EXPECT_NE(w->lFilesValue->Caption(), u"0");
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  EXPECT_TRUE(ui::RenderToPng(w, platform::FromUtf8((dir / "preparation.png").string())));
  // The search exists while it is prepared, without a tab.
  EXPECT_EQ(f->ScanList->GetScanCount(true), 1);
  EXPECT_EQ(f->ScanList->GetScanCount(false), 0);

  w->bCancel->Click();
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

TEST_F(PreparationWindowTest, StartNowSearchesWhatWasFoundSoFar) {
  const fs::path root = tmp() / "tree";
  const Groups expected = HeldTree(root);
  TfMain* f = Make();
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  ztest::FaultInjector faults;
  Hold(faults);
  TfPrepareWindow* w = StartHeld(f);
  ASSERT_NE(w, nullptr);
  w->bStart->Click();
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
  TfMain* f = Make();
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  ztest::FaultInjector faults;
  // The close stops the walk: the hook then only waits for its thread to be told.
  faults.Add({.call = ztest::Call::Open,
              .nth = 1,
              .error = EACCES,
              .hook = [this] { held = true; },
              .pathContains = "hold_here_7"});
  f->bStart->Click();
  ASSERT_EQ(TfPrepareWindow::OpenWindows().size(), 1u);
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

TEST_F(SearchStartTest, ABadNumberInTheSizeFilterStopsTheStartWithABox) {
  const fs::path root = tmp() / "tree";
  MakeTree(root);
  TfMain* f = Make();
  ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  // Read even with the filter off.
  f->tsMinMaxFileSize->SetState(ui::tssOff);
  f->lFileSizeMin->SetText(u"12a");
  std::vector<UnicodeString> texts;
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

}  // namespace
