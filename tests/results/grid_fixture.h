// A search with one pool of each kind, items and groups made by hand, and a results grid in a
// form, with a theme of plain colours and the program's own texts.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace gridtest {

// The four scan controls are empty, so a test can fill a pool by hand and calling them changes
// nothing in it.
class TTestPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

// Stands in for the tab that the grid reports to. Items are kept in call order as plain pointers
// it doesn't own, while the panel texts hold just the latest ShowExifPanel call.
struct TTabRecorder : IScanTabView {
  void HideCellHint() override { ++hides; }
  void ShowItemInStatusBar(TScanItem* item) override { shown.push_back(item); }
  void HideExifPanel() override { ++exifHides; }
  void ShowExifPanel(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                     const UnicodeString* latitude, const UnicodeString* longitude, const UnicodeString*) override {
    ++exifShows;
    exifLabels = labels;
    exifValues = values;
    // Both coordinates are needed. With either one null the text becomes empty, which also clears
    // a pair left by an earlier call.
    gps = latitude && longitude ? *latitude + u"," + *longitude : UnicodeString();
  }
  int hides = 0;
  std::vector<TScanItem*> shown;
  int exifHides = 0, exifShows = 0;
  std::vector<UnicodeString> exifLabels, exifValues;
  UnicodeString gps;
};

// Distinct theme colours (system colour values, 0x00BBGGRR).
namespace colors {
// Each part has its own value, so a drawn pixel tells which part painted it. With blue in the high
// byte, 0x0000F0 is a red and 0xF0F000 a cyan.
constexpr ui::TColor CellBack = 0x202020, TopBack = 0x303030, SelectedBack = 0x00A000, Sight = 0x0000F0,
                     Border = 0xF0F000, DataBack = 0x8040C0, FixedBack = 0x505050, FixedBorder = 0x606060,
                     Text = 0xE0E0E0;
}

inline void InstallTheme() {
  // A reference to the global theme, so these values outlast the test; SetUp writes them again
  // before the next one.
  auto& t = ThemeValues;
  t.ColorCellBack = colors::CellBack;
  t.ColorTopBack = colors::TopBack;
  t.ColorCellSelectedBack = colors::SelectedBack;
  t.ColorCellTargetSight = colors::Sight;
  t.ColorCellBorder = colors::Border;
  t.ColorDataBack = colors::DataBack;
  t.ColorCellFixedBack = colors::FixedBack;
  t.ColorFixedBorder = colors::FixedBorder;
  for (ui::TColor* c : {&t.ColorColumnFont, &t.ColorColumnMasterFileFont, &t.ColorDataFilenameFont, &t.ColorDataPathFont,
                        &t.ColorDataSizeFont, &t.ColorDataDateFont, &t.ColorDataExtraFont})
    *c = colors::Text;
  TFontSpec f;
  f.Name = u"DejaVu Sans";
  f.Size = 9;
  f.Color = colors::Text;
  for (TFontSpec* s : {&t.CellsMobileFont, &t.CellsFixedRowFont, &t.CellsFixedColGroupIdFont, &t.CellsFixedColValuesFont,
                       &t.CellsFixedColDescFont, &t.MessageFont})
    *s = f;
  t.AnimSearchingTimer = 50;
}

// One search, four pools (kinds 0 to 3), one device each; the items belong to the devices.
struct TWorld {
  // Declared before Pools so that it is destroyed after them: each pool was built with a plain
  // pointer to this search.
  std::unique_ptr<TScan> Search;
  std::vector<std::unique_ptr<TTestPool>> Pools;

  explicit TWorld(const sCriteria& c = {}, const sScanParams& p = {}, IScanHost* host = nullptr) {
    Search = std::make_unique<TScan>(p, c, host);
    // The kind equals the pool's index in Pools. Add and Group index by kind without a check, so
    // it must stay within 0 to 3.
    for (int8_t k = 0; k < 4; ++k) {
      Pools.push_back(std::make_unique<TTestPool>(Search.get(), k));
      Pools.back()->AddDevice(u"0-/", 4, false);
    }
  }
  TScanItem* Add(int kind, const UnicodeString& folder, const UnicodeString& name, uint64_t size, bool searched = false) {
    sFindData d;
    d.Attributes = 0x20;
    // The 64-bit size is split into two 32-bit halves: 0x100000005 gives SizeHigh 1 and SizeLow 5.
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = name;
    sFoundFile f;
    f.Folder = folder;
    // Points at a local, so this pointer is good only until Add returns.
    f.FindData = &d;
    TGroopPoolDevice* dev = Pools[size_t(kind)]->Devices[0].get();
    auto* item = new TScanItem(dev, f);
    item->Searched = searched ? 1 : 0;
    dev->Items.push_back(item);
    return item;
  }
  // A group of the pool of `kind` holding the items in order.
  TGroupItems* Group(int kind, const std::vector<TScanItem*>& items) {
    // The constructor takes the first two items, or null where the list is shorter, and the loop
    // adds the rest from index 2. For {a, b, c} that is a and b here, then AddItem(c).
    auto* g = new TGroupItems(Pools[size_t(kind)].get(), items.empty() ? nullptr : items[0],
                              items.size() > 1 ? items[1] : nullptr, 0);
    for (size_t i = 2; i < items.size(); ++i) g->AddItem(items[i]);
    Pools[size_t(kind)]->Groups.Add(g);
    return g;
  }
};

// A form with a panel hosting the grid; the program's English texts; the test theme.
class GridTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    InstallTheme();
    savedScale_ = ScreenScaleFactor;
    // A fixed scale keeps pixel sizes the same on every screen. The value is global, so TearDown
    // puts the saved one back.
    ScreenScaleFactor = 1.0f;
    lang_ = std::make_unique<TLang>(platform::FromUtf8(tmp().string()), u"<Zelkora>");
    EXPECT_TRUE(lang_->SetSource(LANG_SRC_EXE));
    // The global gets a plain pointer to an object the fixture owns, so it has to be cleared
    // before lang_ is freed.
    Lang.store(lang_.get());
    host = std::make_unique<ztest::TMainFormStandIn>();
    AutoHideEmptyGroups = false;
    form = std::make_unique<ui::TForm>(nullptr);
    form->SetBounds(0, 0, 1000, 700);
    panel = new ui::TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetAlign(ui::alClient);
  }
  // Takes things down from user to used. The grid goes first, as it was given the search, the
  // panel's handle and the tab; the world goes before the host its search was given; Lang is
  // cleared before its object is freed.
  void TearDown() override {
    grid.reset();
    form.reset();
    world.reset();
    host.reset();
    Lang.store(nullptr);
    lang_.reset();
    ScreenScaleFactor = savedScale_;
    HermeticTest::TearDown();
  }
  // The grid as the search's tab makes it: the reference grid's settings, index 2's sizes.
  TScanDrawGrid* MakeGrid(const sCriteria& c = {}, const sScanParams& p = {}) {
    // Assigning frees an earlier world, so reset the grid before calling this a second time in one
    // test: the old grid was built on the old world's search.
    world = std::make_unique<TWorld>(c, p, host.get());
    grid = std::make_unique<TScanDrawGrid>(world->Search.get(), panel->Handle());
    grid->SetTabView(&tab);
    grid->SetColCount(2);
    grid->SetRowCount(2);
    grid->SetDefaultDrawing(false);
    grid->SetFixedColor(ui::clGray);
    grid->SetOptions(ui::goFixedVertLine | ui::goFixedHorzLine | ui::goVertLine | ui::goHorzLine | ui::goColSizing |
                     ui::goRowSelect | ui::goThumbTracking);
    // Picks the column of the size tables: 0 when IdenticalContentLayout is set, otherwise 1. Row
    // height and column width must use the same one.
    bool plain = world->Search->Criteria.IdenticalContentLayout != 0;
    grid->SetDefaultRowHeight(kGridSizes[2].RowHeight[plain ? 0 : 1]);
    grid->SetDefaultColWidth(kGridSizes[2].ItemWidth[plain ? 0 : 1]);
    grid->SetAlign(ui::alClient);
    return grid.get();
  }
  // Only wraps the groups in an update, which owns the list; nothing reaches the grid until the
  // test applies it. The kind should be that of the pool the groups were made in.
  std::unique_ptr<sGroupUpdates> NewGroups(int kind, std::vector<TGroupItems*> groups) {
    auto u = std::make_unique<sGroupUpdates>(kind);
    u->NewGroups = std::make_unique<std::vector<TGroupItems*>>(std::move(groups));
    return u;
  }

  std::unique_ptr<ztest::TMainFormStandIn> host;
  TTabRecorder tab;
  std::unique_ptr<TWorld> world;
  std::unique_ptr<ui::TForm> form;
  ui::TPanel* panel = nullptr;
  std::unique_ptr<TScanDrawGrid> grid;

 private:
  float savedScale_ = 1.0f;
  std::unique_ptr<TLang> lang_;
};

}  // namespace gridtest
