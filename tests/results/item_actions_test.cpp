// The grid's item actions on a fixture grid: go-to through the selection, masters, the
// clipboard, never-similar pairs in the store, locate, refresh, the full-screen cycle, the group
// column, opening through a recording xdg-open and the internal player.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Sound.h"
#include "media/IdCards.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "results/LocateItem.h"
#include "results/Rename1Item.h"
#include "results/ScanGridMenu.h"
#include "scan/ForceSimilarity.h"
#include "scan/ScanTabUi.h"
#include "settings/RegistrySettings.h"
#include "tests/common/fake_file_manager.h"
#include "tests/common/session_bus.h"
#include "tests/results/grid_fixture.h"
#include "ui/Menus.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Groups: g0 {a0 a1 a2 a3}, g1 {b0 b1}, g2 {c0 c1 c2}, g3 {d0 d1}; any-file pool, folder /p.
// Sizes are powers of two in creation order (a0 = 1, a1 = 2, ...).
class ItemActionsTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    logs_ = std::make_unique<TLogs>(3, false, U((tmp() / "w").string()), platform::FILETIME{});
    Logs = logs_.get();
    MakeGrid();
    Build({4, 2, 3, 2}, u"/p");
  }
  void TearDown() override {
    SoundPlayerOverride = nullptr;
    // The grid's threads log until the grid has joined them.
    grid.reset();
    Logs = nullptr;
    logs_.reset();
    GridTest::TearDown();
  }
  void Build(const std::vector<int>& counts, const UnicodeString& folder) {
    uint64_t size = 1;
    for (size_t g = 0; g < counts.size(); ++g) {
      std::vector<TScanItem*> items;
      for (int i = 0; i < counts[g]; ++i) {
        items.push_back(world->Add(0, folder, UnicodeString(1, char16_t(u'a' + g)) + IntToStr(i), size));
        size *= 2;
      }
      groups.push_back(world->Group(0, items));
      auto u = NewGroups(0, {groups.back()});
      grid->ApplyGroupUpdate(*u);
    }
    grid->SetHeaderSizes();
  }
  TScanItem* I(int g, int i) { return groups[size_t(g)]->Items[size_t(i)]; }
  TScanItem* ByName(const UnicodeString& name) {
    for (TGroupItems* g : groups)
      for (TScanItem* it : g->Items)
        if (*it->Name == name) return it;
    return nullptr;
  }
  void Select(std::initializer_list<TScanItem*> items) {
    grid->ClearSelection();
    for (TScanItem* it : items) ASSERT_TRUE(grid->AddToSelection(it));
  }
  std::string LogText() const {
    const std::string bytes = ReadBytes(tmp() / "w" / "Logs.dat");
    if (bytes.size() < 2) return {};
    return platform::ToUtf8(
        platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  }
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<UnicodeString> Names(const TGroupItems* g) const {
    std::vector<UnicodeString> out;
    for (TScanItem* it : g->Items) out.push_back(*it->Name);
    return out;
  }
  std::vector<TGroupItems*> groups;

 private:
  std::unique_ptr<TLogs> logs_;
};

// ---- go to

TEST_F(ItemActionsTest, GoToMovesThroughTheSelectionAndWrapsAround) {
  struct Case {
    const char16_t* from;  // null: no current item
    bool next, byGroup;
    const char16_t* to;
  };
  // Selected, in this order: c2 a1 a3 c0; groups b and d hold none.
  const Case cases[] = {
      {nullptr, true, false, u"c2"},  // no current item: the first of the selection list
      {nullptr, false, true, u"c2"},
      {u"a1", true, false, u"a3"},    // the next selected item of the group
      {u"a3", true, false, u"c0"},    // past the group's last: the next group with a selection
      {u"c2", true, false, u"a1"},    // from the last group with a selection to the first
      {u"c0", false, false, u"a3"},   // backwards: the previous group's last selected item
      {u"a1", false, false, u"c2"},   // and around the start, backwards
      {u"a0", true, false, u"a1"},    // a current item that is not selected
      {u"b0", true, false, u"c0"},    // in a group without a selection
      {u"a1", true, true, u"c0"},     // by group: the first selected item of the next group
      {u"c2", true, true, u"a1"},
      {u"a3", false, true, u"c0"},    // the previous group with a selection, around the start
      {u"c0", false, true, u"a1"},
  };
  for (const Case& c : cases) {
    Select({ByName(u"c2"), ByName(u"a1"), ByName(u"a3"), ByName(u"c0")});
    grid->CurrentItem = c.from ? ByName(c.from) : nullptr;
    grid->GoToSelected(c.next, c.byGroup);
    ASSERT_NE(grid->CurrentItem, nullptr);
    EXPECT_EQ(*grid->CurrentItem->Name, c.to) << (c.from ? platform::ToUtf8(c.from) : "none") << " next " << c.next
                                               << " group " << c.byGroup;
    ASSERT_FALSE(tab.shown.empty());
    EXPECT_EQ(tab.shown.back(), grid->CurrentItem);
  }
}

TEST_F(ItemActionsTest, GoToWithOneGroupHiddenItemsAndNoSelection) {
  // Hidden selected items are passed over.
  Select({ByName(u"a1"), ByName(u"a2"), ByName(u"c1")});
  ByName(u"a2")->View->Hidden = 1;
  grid->CurrentItem = ByName(u"a1");
  grid->RunItemAction(eItemAction::NextSelectedItem);
  EXPECT_EQ(grid->CurrentItem, ByName(u"c1"));
  // One group with a selection: the next item stays and is focused again; the next group does
  // nothing at all.
  Select({ByName(u"a1")});
  grid->CurrentItem = ByName(u"a1");
  tab.shown.clear();
  grid->RunItemAction(eItemAction::NextSelectedItem);
  EXPECT_EQ(grid->CurrentItem, ByName(u"a1"));
  EXPECT_EQ(tab.shown, std::vector<TScanItem*>{ByName(u"a1")});
  tab.shown.clear();
  grid->RunItemAction(eItemAction::NextSelectedGroup);
  grid->RunItemAction(eItemAction::PreviousSelectedGroup);
  EXPECT_EQ(grid->CurrentItem, ByName(u"a1"));
  EXPECT_TRUE(tab.shown.empty());
  // No selection: nothing moves.
  grid->ClearSelection();
  grid->RunItemAction(eItemAction::PreviousSelectedItem);
  grid->RunItemAction(eItemAction::NextSelectedGroup);
  EXPECT_TRUE(tab.shown.empty());
}

// ---- masters

TEST_F(ItemActionsTest, MastersAndTheMastersVolume) {
  // Firsts: a0 (1), b0 (16), c0 (64), d0 (512).
  ASSERT_EQ(grid->MastersVolume, 1u + 16 + 64 + 512);
  grid->MouseCell = {3, 1};  // a2, size 4
  grid->RunItemAction(eItemAction::DefineAsMaster);
  EXPECT_EQ(Names(groups[0])[0], u"a2");
  EXPECT_EQ(grid->MastersVolume, 4u + 16 + 64 + 512);
  // A fixed cell does nothing.
  grid->MouseCell = {0, 1};
  grid->RunItemAction(eItemAction::DefineAsMaster);
  EXPECT_EQ(Names(groups[0])[0], u"a2");

  struct Case {
    std::vector<const char16_t*> selected;
    bool refused;
    uint64_t volume;
  };
  const Case cases[] = {
      {{}, false, 4u + 16 + 64 + 512},                         // nothing selected
      {{u"a1", u"a3"}, true, 4u + 16 + 64 + 512},              // two in one group: 11262
      {{u"b1", u"c2", u"d1"}, false, 4u + 32 + 256 + 1024},    // one per group
  };
  for (const Case& c : cases) {
    grid->ClearSelection();
    for (const char16_t* n : c.selected) ASSERT_TRUE(grid->AddToSelection(ByName(n)));
    host->Boxes.clear();
    const auto before = Names(groups[0]);
    grid->RunItemAction(eItemAction::DefineNewMasters);
    EXPECT_EQ(host->Boxes.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(host->Boxes[0], LangText(11262));
      EXPECT_EQ(Names(groups[0]), before);
    }
    EXPECT_EQ(grid->MastersVolume, c.volume);
  }
  EXPECT_EQ(Names(groups[1])[0], u"b1");
  EXPECT_EQ(Names(groups[2])[0], u"c2");
  EXPECT_EQ(Names(groups[3])[0], u"d1");
  // A removed second selection of a group neither counts nor becomes the master.
  Select({ByName(u"a1"), ByName(u"a3")});
  ByName(u"a3")->View->Status = 3;
  host->Boxes.clear();
  grid->RunItemAction(eItemAction::DefineNewMasters);
  EXPECT_TRUE(host->Boxes.empty());
  EXPECT_EQ(Names(groups[0])[0], u"a1");
  EXPECT_EQ(grid->MastersVolume, 2u + 32 + 256 + 1024);
}

// ---- clipboard

TEST_F(ItemActionsTest, ClipboardHoldsTheSelectedPathsInSelectionOrder) {
  struct Case {
    std::vector<const char16_t*> selected;
    const char16_t* text;
  };
  const Case cases[] = {
      {{u"c2", u"a1", u"d0"}, u"/p/c2\n/p/a1\n/p/d0"},
      {{u"b1"}, u"/p/b1"},
  };
  for (const Case& c : cases) {
    grid->ClearSelection();
    for (const char16_t* n : c.selected) ASSERT_TRUE(grid->AddToSelection(ByName(n)));
    grid->RunItemAction(eItemAction::CopyPathsToClipboard);
    EXPECT_EQ(ui::Clipboard->AsText(), c.text);
  }
}

// ---- never similar

TEST_F(ItemActionsTest, ForcedPairsGoToTheStoreAndOneCanBeCancelled) {
  auto stored = [] {
    TForceSimilarityList list(true);
    std::vector<UnicodeString> names;
    list.GetValueNames(names);
    return std::set<UnicodeString>(names.begin(), names.end());
  };
  auto pair = [&](const char16_t* x, const char16_t* y) {
    return TForceSimilarityList::ValueName(ByName(x)->Row.PathHash, ByName(y)->Row.PathHash);
  };
  // A group with a single selected item stops it all, even with pairs elsewhere.
  Select({ByName(u"a0"), ByName(u"a1"), ByName(u"c0")});
  grid->RunItemAction(eItemAction::ForceAsNotSimilar);
  EXPECT_TRUE(host->Boxes.empty());
  EXPECT_TRUE(stored().empty());
  // Answered No: nothing.
  Select({ByName(u"a0"), ByName(u"a1"), ByName(u"a2"), ByName(u"c0"), ByName(u"c1")});
  host->Confirm = 7;
  grid->RunItemAction(eItemAction::ForceAsNotSimilar);
  EXPECT_EQ(host->Boxes, std::vector<UnicodeString>{LangText(12216)});
  EXPECT_TRUE(stored().empty());
  host->Confirm = 6;
  grid->RunItemAction(eItemAction::ForceAsNotSimilar);
  EXPECT_EQ(stored(), (std::set<UnicodeString>{pair(u"a0", u"a1"), pair(u"a0", u"a2"), pair(u"a1", u"a2"),
                                               pair(u"c0", u"c1")}));
  EXPECT_EQ(Count(LogText(), "Add to similarity as no similar"), 1u);

  // The next search reads the pairs.
  world->Search->ForceSimilarity = std::make_unique<TForceSimilarityList>(true);
  host->Boxes.clear();
  Select({ByName(u"a0"), ByName(u"c0")});  // not a recorded pair
  grid->RunItemAction(eItemAction::CancelForceAsNotSimilar);
  Select({ByName(u"a0"), ByName(u"a1"), ByName(u"a2")});  // three
  grid->RunItemAction(eItemAction::CancelForceAsNotSimilar);
  EXPECT_TRUE(host->Boxes.empty());
  Select({ByName(u"a2"), ByName(u"a0")});
  grid->RunItemAction(eItemAction::CancelForceAsNotSimilar);
  EXPECT_EQ(host->Boxes, std::vector<UnicodeString>{LangText(12216)});
  EXPECT_EQ(stored(), (std::set<UnicodeString>{pair(u"a0", u"a1"), pair(u"a1", u"a2"), pair(u"c0", u"c1")}));
  EXPECT_FALSE(world->Search->ForceSimilarity->Contains(*ByName(u"a0"), *ByName(u"a2")));
  EXPECT_EQ(Count(LogText(), "Remove from similarity "), 1u);
}

// ---- locate

TEST_F(ItemActionsTest, LocateByFullPath) {
  // Two more groups: the same path in g4 and g5, and names that differ only in case.
  std::vector<TScanItem*> g4 = {world->Add(0, u"/q", u"Foo", 1), world->Add(0, u"/q", u"same", 1)};
  std::vector<TScanItem*> g5 = {world->Add(0, u"/q", u"foo", 1), world->Add(0, u"/q", u"same", 1),
                                world->Add(0, u"/q", u"hidden", 1)};
  for (auto* items : {&g4, &g5}) {
    groups.push_back(world->Group(0, *items));
    auto u = NewGroups(0, {groups.back()});
    grid->ApplyGroupUpdate(*u);
  }
  g5[2]->View->Hidden = 1;
  struct Case {
    const char16_t* text;
    TScanItem* found;  // null: 11740
  };
  const Case cases[] = {
      {u"/p/a1", ByName(u"a1")},
      {u"/p/a1/", ByName(u"a1")},  // one trailing "/" is dropped
      {u"/P/A1", ByName(u"a1")},   // letter case ignored when nothing matches exactly
      {u"/q/Foo", g4[0]},          // an exact match wins over a later one that ignores case
      {u"/q/foo", g5[0]},
      {u"/q/FOO", g5[0]},          // ignoring case: the last group wins
      {u"/q/same", g5[1]},         // the same path in two groups: the last one
      {u"/q/hidden", nullptr},     // found but hidden
      {u"/", nullptr},
      {u"", nullptr},
      {u"/p/a1//", nullptr},
  };
  for (const Case& c : cases) {
    host->Boxes.clear();
    grid->CurrentItem = nullptr;
    grid->LocateItemByPath(c.text);
    EXPECT_EQ(grid->CurrentItem, c.found) << platform::ToUtf8(c.text);
    EXPECT_EQ(host->Boxes, c.found ? std::vector<UnicodeString>{} : std::vector<UnicodeString>{LangText(11740)})
        << platform::ToUtf8(c.text);
  }
}

TEST_F(ItemActionsTest, CtrlFOpensTheLocateDialogOnTheMouseItemAndRenameOnItsItem) {
  UnicodeString shownPath, shownName;
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* locate = dynamic_cast<TfLocateItem*>(f)) {
      shownPath = locate->lePathFilename->Text();
      locate->lePathFilename->SetText(u" /P/C1/ ");
      locate->bSearchClick(nullptr);
      locate->SetModalResult(ui::mrOk);
    } else if (auto* rename = dynamic_cast<TfRename1Item*>(f)) {
      shownName = rename->eFilename->Text();
      rename->SetModalResult(ui::mrCancel);
    }
  };
  grid->MouseCell = {2, 1};  // a1
  grid->GridKeyDown('F', ui::ssCtrl);
  EXPECT_EQ(shownPath, u"/p/a1");
  EXPECT_EQ(grid->CurrentItem, ByName(u"c1"));
  grid->MouseCell = {1, 2};  // b0
  grid->RunItemAction(eItemAction::RenameMouseItem);
  EXPECT_EQ(shownName, u"b0");
  // No item under the mouse: an empty path; cancelled, nothing moves.
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* locate = dynamic_cast<TfLocateItem*>(f)) {
      shownPath = locate->lePathFilename->Text();
      locate->SetModalResult(ui::mrCancel);
    }
  };
  grid->MouseCell = {0, 0};
  grid->RunItemAction(eItemAction::LocateDuplicate);
  EXPECT_EQ(shownPath, u"");
  EXPECT_EQ(grid->CurrentItem, ByName(u"c1"));
  EXPECT_TRUE(host->Boxes.empty());
  ui::Application->OnModalShown = previous;
}

// ---- refresh

class RefreshTest : public ItemActionsTest {
 protected:
  void SetUp() override {
    ItemActionsTest::SetUp();
    saved_ = RegistrySettings.SDGRefresh;
  }
  void TearDown() override {
    RegistrySettings.SDGRefresh = saved_;
    ItemActionsTest::TearDown();
  }
  int32_t saved_ = 0;
};

TEST_F(RefreshTest, MarksMissingAndChangedFilesBySDGRefresh) {
  struct Case {
    int32_t bits;
    uint8_t kept, deleted, changed, moved;
  };
  // Status after Refresh of: an unchanged file, a deleted one, a changed one, a moved item.
  const Case cases[] = {
      {0, 0, 0, 0, 4},  // nothing re-checked
      {6, 0, 0, 0, 4},  // bit 0 off: nothing either
      {3, 0, 3, 0, 4},  // missing files only
      {5, 0, 3, 3, 4},  // changed files only (a missing file has changed too)
      {7, 0, 3, 3, 4},
  };
  for (const Case& c : cases) {
    groups.clear();
    grid.reset();
    MakeGrid();
    const fs::path dir = tmp() / ("r" + std::to_string(c.bits));
    fs::create_directories(dir);
    for (const char* n : {"a0", "a1", "a2", "a3"}) std::ofstream(dir / n) << n;
    Build({4}, U(dir.string()));
    for (int i = 0; i < 4; ++i) {
      struct stat st {};
      ASSERT_EQ(::stat((dir / platform::ToUtf8(*I(0, i)->Name)).c_str(), &st), 0);
      I(0, i)->Row.FileDate = uint64_t(st.st_mtim.tv_sec) * 10000000ULL + uint64_t(st.st_mtim.tv_nsec) / 100 +
                              116444736000000000ULL;
      I(0, i)->View->ThumbnailState = 4;
      I(0, i)->View->ThumbnailAttempts = 3;
    }
    ASSERT_TRUE(I(0, 0)->IsUnchangedOnDisk()) << "the fixture's file dates";
    fs::remove(dir / "a1");
    const struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime((dir / "a2").c_str(), &old), 0);
    I(0, 3)->View->Status = 4;
    RegistrySettings.SDGRefresh = c.bits;
    grid->RunItemAction(eItemAction::Refresh);
    const uint8_t want[4] = {c.kept, c.deleted, c.changed, c.moved};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(uint8_t(I(0, i)->View->Status), want[i]) << "bits " << c.bits << " item " << i;
      // Every thumbnail is to be extracted again.
      EXPECT_EQ(I(0, i)->View->ThumbnailState.load(), 0) << "bits " << c.bits << " item " << i;
      EXPECT_EQ(I(0, i)->View->ThumbnailAttempts.load(), 0);
    }
  }
  EXPECT_EQ(Count(LogText(), "Refresh display"), 5u);
}

// ---- full screen and the group column

// The main form as the cycle sees it: a real form, its ribbon panel and the ribbon check.
class TStandInFrame : public IFullScreenHost {
 public:
  TStandInFrame() : form(nullptr) {
    ribbon = new ui::TPanel(&form);
    ribbon->SetParent(&form);
  }
  bool IsMaximized() override { return form.WindowState() == ui::wsMaximized; }
  bool IsNormal() override { return form.WindowState() == ui::wsNormal; }
  bool HasSizeableBorder() override { return form.BorderStyle() == ui::bsSizeable; }
  void SetSizeableBorder(bool sizeable) override { form.SetBorderStyle(sizeable ? ui::bsSizeable : ui::bsNone); }
  void SetMaximized(bool maximized) override {
    form.SetWindowState(maximized ? ui::wsMaximized : ui::wsNormal);
    states.push_back(form.WindowState());
  }
  void SetRibbonVisible(bool visible) override { ribbon->SetVisible(visible); }
  bool RibbonVisibleChecked() override { return ribbonChecked; }
  ui::TForm form;
  ui::TPanel* ribbon;
  bool ribbonChecked = true;
  std::vector<ui::TWindowState> states;
};

TEST_F(ItemActionsTest, FourFullScreenPressesReturnToANormalWindow) {
  TStandInFrame frame;
  host->Frame = &frame;
  ui::TPanel side(nullptr);
  side.SetWidth(202);
  world->Search->TabUi->pLeft = &side;
  EXPECT_EQ(grid->ColWidths(0), 145);
  struct Step {
    ui::TWindowState state;
    bool sizeable, ribbon;
    int32_t column, panel;
  };
  const Step steps[] = {
      {ui::wsMaximized, true, true, 145, 202},  // maximised
      {ui::wsMaximized, true, false, 10, 10},   // ribbon hidden, both panels reduced
      {ui::wsMaximized, false, false, 10, 10},  // no border: the whole screen
      {ui::wsNormal, true, true, 145, 202},     // back to a normal window
  };
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    grid->GridKeyDown(ui::VK_F1 + 10, 0);
    EXPECT_EQ(frame.form.WindowState(), s.state) << "press " << n;
    EXPECT_EQ(frame.HasSizeableBorder(), s.sizeable) << "press " << n;
    EXPECT_EQ(frame.ribbon->Visible(), s.ribbon) << "press " << n;
    EXPECT_EQ(grid->ColWidths(0), s.column) << "press " << n;
    EXPECT_EQ(side.Width(), s.panel) << "press " << n;
  }
  // The borderless step goes through the normal state to cover the screen.
  EXPECT_EQ(frame.states, (std::vector<ui::TWindowState>{ui::wsMaximized, ui::wsNormal, ui::wsMaximized, ui::wsNormal}));
  // Maximised with only the group column reduced: the second step reduces the side panel too.
  frame.form.SetWindowState(ui::wsMaximized);
  grid->TogglePanel();
  grid->RunItemAction(eItemAction::FullScreen);
  EXPECT_EQ(side.Width(), 10);
  EXPECT_TRUE(frame.HasSizeableBorder());
  // The ribbon comes back only when its check is on.
  frame.ribbonChecked = false;
  grid->RunItemAction(eItemAction::FullScreen);
  grid->RunItemAction(eItemAction::FullScreen);
  EXPECT_EQ(frame.form.WindowState(), ui::wsNormal);
  EXPECT_FALSE(frame.ribbon->Visible());
  world->Search->TabUi->pLeft = nullptr;
}

TEST_F(ItemActionsTest, ReduceAndEnlargeThePanelByTheSizeTable) {
  struct Case {
    int32_t mode, index;
    float scale;
    int32_t width;
  };
  // Group-column widths by index: 105 120 145 270 530; the scale counts at 0.7 of itself, at
  // least 1.
  const Case cases[] = {
      {0, 4, 1.0f, 530}, {0, 0, 1.0f, 105}, {2, 4, 1.0f, 145}, {1, 3, 1.0f, 145},
      {3, 1, 1.0f, 120}, {2, 4, 1.5f, 152}, {0, 3, 2.0f, 378}, {1, 0, 1.2f, 105},
  };
  for (const Case& c : cases) {
    world->Search->Criteria.FirstColumnLayout = c.mode;
    grid->CellSizeIndex = c.index;
    ScreenScaleFactor = c.scale;
    if (grid->ColWidths(0) == 10) grid->TogglePanel();
    grid->RunItemAction(eItemAction::TogglePanel);
    EXPECT_EQ(grid->ColWidths(0), 10);
    EXPECT_EQ(grid->GridMenu().Panel->Caption(), LangText(11352));
    grid->RunItemAction(eItemAction::TogglePanel);
    EXPECT_EQ(grid->ColWidths(0), c.width) << "mode " << c.mode << " index " << c.index << " scale " << c.scale;
    EXPECT_EQ(grid->GridMenu().Panel->Caption(), LangText(11350));
  }
}

}  // namespace

namespace {

// ---- opening through a recording xdg-open

// Installs an xdg-open first on PATH that appends each argument and then "argc=N", every one
// ended by a NUL byte, to `log`, and exits with `code`.
class StubXdgOpen {
 public:
  StubXdgOpen(const fs::path& dir, int code) : log(dir / "xdg.log") {
    fs::create_directories(dir / "bin");
    const fs::path script = dir / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << log.string()
                          << "'; done\nprintf 'argc=%s\\0' \"$#\" >> '" << log.string() << "'\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  ~StubXdgOpen() { setenv("PATH", oldPath_.c_str(), 1); }
  // The recorded calls, each its argument list; waits until `calls` are there.
  std::vector<std::vector<std::string>> Calls(size_t calls) const {
    std::vector<std::vector<std::string>> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      out.clear();
      const std::string bytes = ReadBytes(log);
      std::vector<std::string> args;
      for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string::npos) break;
        const std::string a = bytes.substr(at, end - at);
        at = end + 1;
        if (a.rfind("argc=", 0) == 0) {
          EXPECT_EQ(a, "argc=" + std::to_string(args.size()));
          out.push_back(args);
          args.clear();
        } else {
          args.push_back(a);
        }
      }
      if (out.size() >= calls) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return out;
  }
  fs::path log;

 private:
  std::string oldPath_;
};

class OpenTest : public ItemActionsTest {
 protected:
  void SetUp() override {
    ItemActionsTest::SetUp();
    dir = tmp() / "o d%#";
    fs::create_directories(dir);
    const std::string names[] = {"two  blanks.txt", "100% #1.jpg", "line\nbreak.png", std::string("raw\xff\xfe.bin")};
    std::vector<TScanItem*> items;
    for (const std::string& n : names) {
      std::ofstream(dir / n) << n;
      items.push_back(world->Add(0, platform::FromNativeName(dir.string()), platform::FromNativeName(n), 1));
      paths.push_back((dir / n).string());
    }
    groups.push_back(world->Group(0, items));
    auto u = NewGroups(0, {groups.back()});
    grid->ApplyGroupUpdate(*u);
  }
  fs::path dir;
  std::vector<std::string> paths;  // the files' bytes
};

TEST_F(OpenTest, EveryOddNameArrivesAsOneArgument) {
  StubXdgOpen xdg(tmp(), 0);
  const int32_t row = int32_t(grid->ShownGroups->size());
  for (int c = 1; c <= 4; ++c) {
    grid->MouseCell = {c, row};
    grid->RunItemAction(eItemAction::OpenMouseItem);
  }
  const auto calls = xdg.Calls(4);
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i], std::vector<std::string>{paths[i]}) << i;
  EXPECT_EQ(Count(LogText(), "ShellExecute succeeded"), 4u);
  // The double click opens the item of the mouse cell the same way.
  grid->MouseCell = {2, row};
  grid->GridDblClick();
  const auto after = xdg.Calls(5);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4], std::vector<std::string>{paths[1]});
}

TEST_F(OpenTest, OpenSelectionByTheLimit) {
  StubXdgOpen xdg(tmp(), 0);
  const int32_t row = int32_t(grid->ShownGroups->size());
  Select({grid->GetCellItem(row, 3), grid->GetCellItem(row, 1), grid->GetCellItem(row, 4)});
  struct Case {
    const char16_t* limit;
    size_t opened;  // the first ones of the selection, in its order
  };
  const Case cases[] = {{u"2", 2}, {u"0", 3}, {u"9", 3}};
  size_t total = 0;
  for (const Case& c : cases) {
    host->OpenMaxFiles = c.limit;
    grid->RunItemAction(eItemAction::OpenSelection);
    total += c.opened;
    const auto calls = xdg.Calls(total);
    ASSERT_EQ(calls.size(), total) << platform::ToUtf8(c.limit);
    const std::string order[] = {paths[2], paths[0], paths[3]};
    for (size_t i = 0; i < c.opened; ++i) EXPECT_EQ(calls[total - c.opened + i], std::vector<std::string>{order[i]});
  }
  // Not a number: the conversion error, nothing opened.
  host->OpenMaxFiles = u"";
  host->Boxes.clear();
  grid->RunItemAction(eItemAction::OpenSelection);
  EXPECT_EQ(host->Boxes.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(xdg.Calls(total).size(), total);
}

TEST_F(OpenTest, AFailingOpenIsLogged) {
  StubXdgOpen xdg(tmp(), 4);
  grid->MouseCell = {1, int32_t(grid->ShownGroups->size())};
  grid->RunItemAction(eItemAction::OpenMouseItem);
  EXPECT_EQ(xdg.Calls(1).size(), 1u);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "ShellExecute failed!"), 1u);
  EXPECT_NE(log.find(paths[0]), std::string::npos);
  EXPECT_EQ(Count(log, "ShellExecute succeeded"), 0u);
}

// ---- the internal player

// Records what it is asked; plays until stopped.
class TRecordingPlayer : public ISoundPlayer {
 public:
  int32_t Play(const UnicodeString& path, const UnicodeString& id) override {
    played.emplace_back(path, id);
    if (refuse) return 1;
    playing = true;
    id_ = id;
    return 0;
  }
  void Stop() override {
    ++stops;
    playing = false;
  }
  bool IsPlaying() override { return playing; }
  UnicodeString SoundId() override { return id_; }
  std::vector<std::pair<UnicodeString, UnicodeString>> played;
  int stops = 0;
  bool playing = false, refuse = false;

 private:
  UnicodeString id_;
};

// A 16-bit mono PCM wave of `frames` samples at `rate`.
std::string WaveBytes(int rate, int frames, std::string* data) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string pcm;
  for (int i = 0; i < frames; ++i) pcm += le(uint32_t(uint16_t(int16_t((i * 37) % 20000 - 10000))), 2);
  if (data) *data = pcm;
  return "RIFF" + le(uint32_t(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(uint32_t(rate), 4) +
         le(uint32_t(rate * 2), 4) + le(2, 2) + le(16, 2) + "data" + le(uint32_t(pcm.size()), 4) + pcm;
}

TEST_F(ItemActionsTest, PlayerWritesTheWaveAndLogsHeadlessThenAFakeStopsOnTheSecondPress) {
  std::string pcm;
  std::ofstream(tmp() / "song.wav", std::ios::binary) << WaveBytes(8000, 4000, &pcm);
  std::ofstream(tmp() / "other.wav", std::ios::binary) << WaveBytes(8000, 800, nullptr);
  TScanItem* song = world->Add(3, U(tmp().string()), u"song.wav", 8044);
  TScanItem* other = world->Add(3, U(tmp().string()), u"other.wav", 1644);
  groups.push_back(world->Group(3, {song, other}));
  auto u = NewGroups(3, {groups.back()});
  grid->ApplyGroupUpdate(*u);
  const fs::path wave = platform::ToUtf8(GetCacheDir(u"Player")) + "/" + platform::ToUtf8(song->GetKeyHex()) + ".wav";
  ASSERT_FALSE(fs::exists(wave));

  // No sound device: the wave is decoded and written, and the failure logged once.
  grid->MouseCell = {1, int32_t(grid->ShownGroups->size())};
  grid->RunItemAction(eItemAction::InternalPlayer);
  const std::string bytes = ReadBytes(wave);
  ASSERT_EQ(bytes.size(), 44u + pcm.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(bytes.substr(44), pcm);
  EXPECT_EQ(Count(LogText(), "Internal Player failed!!"), 1u);
  // Nothing half-written is left beside it.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(wave.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // A player: the kept wave plays under the item's key; the second press stops it.
  TRecordingPlayer player;
  SoundPlayerOverride = &player;
  grid->RunItemAction(eItemAction::InternalPlayer);
  ASSERT_EQ(player.played.size(), 1u);
  EXPECT_EQ(platform::ToUtf8(player.played[0].first), wave.string());
  EXPECT_EQ(player.played[0].second, song->GetKeyHex());
  grid->RunItemAction(eItemAction::InternalPlayer);
  EXPECT_EQ(player.stops, 1);
  EXPECT_EQ(player.played.size(), 1u);
  // Another item plays its own file while the first one plays.
  grid->RunItemAction(eItemAction::InternalPlayer);
  grid->MouseCell = {2, int32_t(grid->ShownGroups->size())};
  grid->RunItemAction(eItemAction::InternalPlayer);
  ASSERT_EQ(player.played.size(), 3u);
  EXPECT_EQ(player.played[2], std::make_pair(other->GetPathFilename(), other->GetKeyHex()));
  EXPECT_EQ(player.stops, 1);
  // P plays the only selected audio item.
  IdCard audio;
  audio.FT = FT_AUDIO;
  song->Card = &audio;
  Select({song});
  grid->GridKeyDown('P', 0);
  EXPECT_EQ(player.played.size(), 4u);
  song->Card = nullptr;
  EXPECT_EQ(Count(LogText(), "Internal Player failed!!"), 1u);
}

}  // namespace

// ---- the file manager on a session bus of the test's own

ZTEST_CHILD(GridFakeFileManager) { return ztest::FakeFileManagerMain(); }

namespace {

// Run by FileManagerOnAPrivateBus in a process of its own, on the bus it made: shows every odd
// item in the file manager and asks for its properties, then waits for every answer.
TEST_F(OpenTest, FileManagerCallsOfTheGridInner) {
  const char* out = std::getenv("ZELKORA_BUS_OUT");
  if (!out) GTEST_SKIP() << "run by ItemActionsBusTest on a session bus of its own";
  platform::FileManagerCallTimeoutMs = 300;
  StubXdgOpen xdg(out, std::atoi(std::getenv("ZELKORA_XDG_CODE")));
  // An archive member shows its archive; an object of a portable device has no file to show.
  TScanItem* member = world->Add(0, U((dir / "pack.zip" / "inner").string()), u"song.mp3", 1);
  member->ArchiveOrigin = std::make_unique<sArchiveOrigin>();
  member->ArchiveOrigin->PathLength = int16_t(U((dir / "pack.zip").string()).size());
  TScanItem* object = world->Add(0, u"/Phone/DCIM", u"p.jpg", 1);
  object->DeviceOrigin = std::make_unique<SWpdLocation>();
  groups.push_back(world->Group(0, {member, object}));
  auto u = NewGroups(0, {groups.back()});
  grid->ApplyGroupUpdate(*u);
  const int32_t row = int32_t(grid->ShownGroups->size());
  for (int r = row - 1; r <= row; ++r)
    for (int c = 1; c <= (r == row ? 2 : 4); ++c) {
      grid->MouseCell = {c, r};
      grid->RunItemAction(eItemAction::OpenFileLocation);
      grid->RunItemAction(eItemAction::Properties);
    }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (grid->DesktopCallsPending() > 0 && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(grid->DesktopCallsPending(), 0);
  // A late answer would show here as a second fallback or log line.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  std::ofstream(fs::path(out) / "log.txt") << LogText();
  std::ofstream(fs::path(out) / "folder.txt") << dir.string();
}

TEST(ItemActionsBusTest, FileManagerOnAPrivateBus) {
  ztest::TempDir tmpDir;
  const fs::path base = tmpDir.path();
  struct Case {
    const char* mode;  // the fake's answers; "none": no fake; "nobus": no bus at all
    int xdgCode;
    bool managerAsked;
    int folderOpened;     // xdg-open calls of the items' folder
    int locationFailed;   // "ShellExecute failed!"
    int propertiesFailed; // "ShellExecuteEx failed!"
  };
  // Five items reach the file manager (four files, one archive); the device object only fails.
  const Case cases[] = {
      // Properties fall back to the folder as the location does: both open it.
      {"reply", 0, true, 0, 1, 1},  {"error", 0, true, 10, 1, 1}, {"silent", 0, true, 10, 1, 1},
      {"none", 0, false, 10, 1, 1}, {"nobus", 0, false, 10, 1, 1}, {"none", 3, false, 10, 6, 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = base / ("case" + std::to_string(++n));
    fs::create_directories(out);
    ztest::TPrivateSessionBus bus;
    std::string address = "unix:path=" + (out / "no-bus").string();
    if (std::string(c.mode) != "nobus") {
      if (!bus.Start()) GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
      address = bus.Address();
    }
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address, "FM_MODE=" + std::string(c.mode),
                                          "FM_LOG=" + (out / "fm.log").string(),
                                          "FM_READY=" + (out / "ready").string()};
    int fake = -1;
    if (c.managerAsked) {
      fake = ztest::SpawnChild("GridFakeFileManager", env);
      ASSERT_GT(fake, 0);
      ASSERT_TRUE(ztest::WaitUntil([&] { return fs::exists(out / "ready"); }, 15000)) << c.mode;
    }
    std::vector<std::string> inner = env;
    inner.push_back("ZELKORA_BUS_OUT=" + out.string());
    inner.push_back("ZELKORA_XDG_CODE=" + std::to_string(c.xdgCode));
    const int st = ztest::RunSelf({"--gtest_filter=OpenTest.FileManagerCallsOfTheGridInner"}, inner, out / "inner.txt");
    if (fake > 0) {
      ::kill(fake, SIGTERM);
      int fst = 0;
      ::waitpid(fake, &fst, 0);
    }
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.mode << "\n" << ReadBytes(out / "inner.txt");
    const std::string folder = ReadBytes(out / "folder.txt");
    ASSERT_FALSE(folder.empty());
    // The items' URIs, every byte outside the unreserved set and "/" percent-encoded.
    for (char ch : folder)
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("/._-%# ", ch)) << folder;
    std::string folderUri = "file://";
    for (char ch : folder)
      folderUri += ch == ' ' ? std::string("%20") : ch == '%' ? std::string("%25") : ch == '#' ? std::string("%23")
                                                                                            : std::string(1, ch);
    const std::string uris[] = {folderUri + "/two%20%20blanks.txt", folderUri + "/100%25%20%231.jpg",
                                folderUri + "/line%0Abreak.png", folderUri + "/raw%FF%FE.bin"};
    std::string expected;
    for (const std::string& u : uris) expected += "ShowItems " + u + " startup=\nShowItemProperties " + u + " startup=\n";
    expected += "ShowItems " + folderUri + "/pack.zip startup=\nShowItemProperties " + folderUri + "/pack.zip startup=\n";
    EXPECT_EQ(ReadBytes(out / "fm.log"), c.managerAsked ? expected : std::string()) << c.mode;
    // The fallback: the folder as one argument, once per item.
    std::string xdg;
    for (int i = 0; i < c.folderOpened; ++i) xdg += folder + '\0' + "argc=1" + '\0';
    EXPECT_EQ(ReadBytes(out / "xdg.log"), xdg) << c.mode;
    const std::string log = ReadBytes(out / "log.txt");
    size_t located = 0, props = 0;
    for (size_t at = log.find("ShellExecute failed!"); at != std::string::npos; at = log.find("ShellExecute failed!", at + 1))
      ++located;
    for (size_t at = log.find("ShellExecuteEx failed!"); at != std::string::npos;
         at = log.find("ShellExecuteEx failed!", at + 1))
      ++props;
    EXPECT_EQ(located, size_t(c.locationFailed)) << c.mode;
    EXPECT_EQ(props, size_t(c.propertiesFailed)) << c.mode;
  }
}

}  // namespace
