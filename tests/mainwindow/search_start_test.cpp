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
#include "mainwindow/Main.h"
#include "media/AVcodecLibs.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "startup/PrepareDB.h"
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
  }
  void TearDown() override {
    form.reset();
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

}  // namespace
