// Commands on groups and on the selection, against a model of the shown and hidden lists and of
// the selection kept by the test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/results/grid_fixture.h"

using namespace gridtest;

namespace {

// Groups: g0 image {a0 a1 a2}, g1 video {b0 b1}, g2 any file {c0 c1 c2 c3}, g3 audio {d0 d1},
// g4 any-file folder group {e0 e1}. Sizes are powers of two so a byte count names its items.
class CommandsTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    MakeGrid();
    const int kinds[5] = {1, 2, 0, 3, 0};
    const int counts[5] = {3, 2, 4, 2, 2};
    const char16_t* folders[5] = {u"/p", u"/p/q", u"/p/", u"/pq", u"/x"};
    uint64_t size = 1;
    for (int g = 0; g < 5; ++g) {
      std::vector<TScanItem*> items;
      for (int i = 0; i < counts[g]; ++i) {
        items.push_back(world->Add(kinds[g], folders[g], UnicodeString(1, char16_t(u'a' + g)) + IntToStr(i), size,
                                   i == 1));
        size *= 2;
      }
      groups.push_back(world->Group(kinds[g], items));
    }
    groups[4]->Kind = 2;
    for (TGroupItems* g : groups) {
      auto u = NewGroups(g->Pool->Kind, {g});
      grid->ApplyGroupUpdate(*u);
    }
  }
  void TearDown() override {
    AutoHideEmptyGroups = false;
    GridTest::TearDown();
  }
  TScanItem* I(int g, int i) { return groups[size_t(g)]->Items[size_t(i)]; }
  std::set<TScanItem*> Selected() {
    std::set<TScanItem*> s(grid->Selection.begin(), grid->Selection.end());
    EXPECT_EQ(s.size(), grid->Selection.size()) << "an item twice in the selection";
    uint64_t bytes = 0;
    for (TScanItem* i : s) {
      EXPECT_TRUE(i->View->Selected);
      bytes += i->Size;
    }
    EXPECT_EQ(bytes, grid->SelectedBytes);
    return s;
  }
  std::vector<TGroupItems*> Shown() const { return *grid->ShownGroups; }
  std::vector<TGroupItems*> groups;
};

TEST_F(CommandsTest, SelectionCommandsAgainstTheModel) {
  I(2, 2)->View->Status = 3;  // removed: never selected
  I(0, 2)->View->Hidden = 1;  // hidden: not visible
  I(3, 1)->View->Status = 1;  // failed
  grid->SelectAllExceptFirst();
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(0, 1), I(1, 1), I(2, 1), I(2, 3), I(3, 1), I(4, 1)}));
  grid->InvertSelection();
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(0, 0), I(1, 0), I(2, 0), I(3, 0), I(4, 0)}));
  grid->SelectEntireGroups();
  EXPECT_EQ(Selected().size(), 2u + 2 + 3 + 2 + 2);
  grid->SelectFaultyItems();
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(3, 1)}));
  grid->SelectSearchedFiles();  // item 1 of each group is the searched one
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(0, 1), I(1, 1), I(2, 1), I(3, 1), I(4, 1)}));
  grid->ReverseColumn(2);  // column 2 of every group
  EXPECT_TRUE(Selected().empty());
  grid->ReverseLine(3);  // group 2: the removed item stays out
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(2, 0), I(2, 1), I(2, 3)}));
  grid->ReverseLine(0);  // the header row holds no group
  EXPECT_EQ(Selected().size(), 3u);
  grid->ClearSelectionCommand();
  EXPECT_TRUE(Selected().empty());
  // Highlights: colour 3 on a single item, again takes it off.
  grid->SelectItem(I(1, 0), false);
  grid->SetHighlight(13, 3);
  EXPECT_EQ(I(1, 0)->View->HighlightSubGroup, 3);
  EXPECT_TRUE(grid->Marks.HighlightSelection);
  grid->SetHighlight(13, 3);
  EXPECT_EQ(I(1, 0)->View->HighlightSubGroup, kNoSubGroup);
  grid->SetHighlight(13, 5);
  grid->ClearSelectionCommand();
  grid->SelectHighlighted(4);
  EXPECT_TRUE(Selected().empty());
  grid->SelectHighlighted(5);
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(1, 0)}));
  grid->ClearSelectionCommand();
  grid->SelectHighlighted(-1);
  EXPECT_EQ(Selected(), (std::set<TScanItem*>{I(1, 0)}));
  grid->SetHighlight(0, 0);
  EXPECT_FALSE(grid->Marks.HighlightSelection);
  EXPECT_EQ(I(1, 0)->View->HighlightSubGroup, kNoSubGroup);
  // Mode 13 with nothing selected does nothing.
  grid->ClearSelectionCommand();
  grid->SetHighlight(13, 2);
  EXPECT_FALSE(grid->Marks.HighlightSelection);
}

TEST_F(CommandsTest, SelectInFolderComparesExactlyAndDropsOneTrailingSlash) {
  struct Case {
    const char16_t* folder;
    bool sub;
    std::set<int> groups;  // groups whose every item is selected
  };
  // Folders: g0 "/p", g1 "/p/q", g2 "/p/" (a trailing slash kept in the name), g3 "/pq", g4 "/x".
  const Case cases[] = {
      {u"/p", false, {0}},     {u"/p/", false, {0}},      {u"/p", true, {0, 1, 2}}, {u"/p/q", true, {1}},
      {u"/P", true, {}},       {u"/pq", false, {3}},      {u"/", true, {0, 1, 2, 3, 4}},
      {u"/p//", false, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.folder) + (c.sub ? " sub" : ""));
    grid->ClearSelectionCommand();
    std::set<TScanItem*> expect;
    for (int g : c.groups)
      for (TScanItem* i : groups[size_t(g)]->Items) expect.insert(i);
    EXPECT_EQ(grid->SelectFolderItems(c.folder, c.sub), int32_t(expect.size()));
    EXPECT_EQ(Selected(), expect);
  }
}

TEST_F(CommandsTest, HidingAndShowingGroupsAndItems) {
  // Hide the selected items; with auto-hide off the group stays even when nothing is visible.
  grid->SelectItem(I(1, 0), false);
  grid->SelectItem(I(1, 1), true);
  grid->HideSelectedItems();
  EXPECT_EQ(Shown(), groups);
  EXPECT_TRUE(grid->Selection.empty());
  EXPECT_EQ(grid->GetCellItem(2, 1), nullptr);
  // With auto-hide on, a group left without visible items moves to the hidden list.
  AutoHideEmptyGroups = true;
  grid->SelectItem(I(3, 0), false);
  grid->SelectItem(I(3, 1), true);
  grid->HideSelectedItems();
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[0], groups[1], groups[2], groups[4]}));
  EXPECT_TRUE(groups[3]->Hidden);
  AutoHideEmptyGroups = false;
  // The groups with a selection.
  grid->SelectItem(I(0, 1), false);
  grid->SelectItem(I(4, 0), true);
  grid->HideSelectedGroups();
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[1], groups[2]}));
  EXPECT_EQ(grid->RowCount(), 3);
  // Everything back: the hidden groups at the top (in reverse order), the items visible again,
  // then the group order (-4: group kind, then media kind descending).
  world->Search->GroupOrder = 0;
  grid->ShowAllHidden();
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[4], groups[0], groups[3], groups[1], groups[2]}));
  for (TGroupItems* g : groups) EXPECT_FALSE(g->Hidden);
  EXPECT_EQ(grid->GetCellItem(4, 1), I(1, 0));
  EXPECT_EQ(grid->ColCount(), 5);
  // Nothing hidden: nothing changes, not even a repaint of the order.
  std::reverse(grid->ShownGroups->begin(), grid->ShownGroups->end());
  const auto before = Shown();
  world->Search->GroupOrder = -4;
  grid->ShowAllHidden();
  EXPECT_EQ(Shown(), before);
}

TEST_F(CommandsTest, KindFilterTwiceReturnsTheGroupsToTheTopSorted) {
  world->Search->GroupOrder = 0;
  world->Pools[1]->HiddenGroups = 1;  // the image button up
  grid->ApplyKindFilter(1, true, false);
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[1], groups[2], groups[3], groups[4]}));
  world->Pools[1]->HiddenGroups = 0;
  grid->ApplyKindFilter(1, false, false);
  EXPECT_EQ(Shown().front(), groups[0]);
  // The any-file pool: its own groups and its folder groups each by their own flag.
  world->Pools[0]->HiddenGroups = 3;
  grid->ApplyKindFilter(0, true, false);
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[0], groups[1], groups[3]}));
  world->Pools[0]->HiddenGroups = 1;
  grid->ApplyKindFilter(0, false, true);
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[4], groups[0], groups[1], groups[3]}));
  // By media type descending as they come back: folder groups, then the pool kinds upwards.
  world->Search->GroupOrder = -4;
  world->Pools[0]->HiddenGroups = 0;
  grid->ApplyKindFilter(0, false, false);
  EXPECT_EQ(Shown(), (std::vector<TGroupItems*>{groups[4], groups[2], groups[0], groups[1], groups[3]}));
}

TEST_F(CommandsTest, EmptyGroupsHideAndComeBack) {
  for (TScanItem* i : groups[1]->Items) i->View->Status = 3;
  grid->HideEmptyGroups(true);
  auto shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), groups[1]), 0);
  EXPECT_TRUE(groups[1]->Hidden);
  grid->HideEmptyGroups(false);
  shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), groups[1]), 1);
  EXPECT_FALSE(groups[1]->Hidden);
  // Totals over the shown groups.
  grid->SelectItem(I(2, 1), false);
  const auto t = grid->GetTotals();
  EXPECT_EQ(t.Groups, 5);
  EXPECT_EQ(t.Visible, 13);
  EXPECT_EQ(t.Present, 11);
  EXPECT_EQ(t.Selected, 1);
  EXPECT_EQ(t.Widest, 4);
  uint64_t all = (uint64_t(1) << 13) - 1, removed = 8 + 16;
  EXPECT_EQ(t.Volume, all - removed);
  // Without each group's first item when it counts (group 1's first is removed).
  EXPECT_EQ(t.WastedVolume, all - removed - (1 + 32 + 512 + 2048));
}

TEST_F(CommandsTest, UniqueFilesViewAndBack) {
  TScanItem* lone1 = world->Add(1, u"/u", u"lone1", 1 << 20);
  TScanItem* lone2 = world->Add(3, u"/u", u"lone2", 1 << 21);
  // The search owns its pools from here on (the items stay where they are).
  for (auto& pool : world->Pools) world->Search->Pools.emplace_back(pool.release());
  grid->ToggleUniqueFiles();  // the search runs: refused
  EXPECT_FALSE(grid->UniqueView());
  world->Search->Status = 7;
  grid->ToggleUniqueFiles();
  ASSERT_TRUE(grid->UniqueView());
  ASSERT_EQ(grid->ShownGroups->size(), 2u);
  EXPECT_EQ((*grid->ShownGroups)[0]->Items, std::vector<TScanItem*>{lone1});
  EXPECT_EQ((*grid->ShownGroups)[1]->Items, std::vector<TScanItem*>{lone2});
  EXPECT_EQ((*grid->ShownGroups)[0]->Kind, 1);
  EXPECT_EQ(grid->GetCellItem(2, 1), lone2);
  grid->ToggleUniqueFiles();
  EXPECT_FALSE(grid->UniqueView());
  EXPECT_EQ(Shown(), groups);
}

}  // namespace
