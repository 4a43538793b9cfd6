// Group updates against a model of their own over random record streams, and the cell model's
// round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "foundation/TimerEx.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;

namespace {

// Row heights of index 2 by pool kind, from the size table.
constexpr int32_t kHeights2[4] = {120, 187, 176, 235};

// One pass sets one of two flags per item, so the result is true only when at least one searched
// and one other item are present. An empty group gives false. The model uses this as its listing
// condition in search-files mode.
bool HasBoth(const TGroupItems& g) {
  bool searched = false, other = false;
  for (const TScanItem* i : g.Items) (i->Searched ? searched : other) = true;
  return searched && other;
}

// The seed fixes the whole stream of one case, so a failing case can be run again with the same
// records.
struct Stream {
  bool searchFilesMode;
  uint32_t seed;
};

class UpdatesTest : public GridTest, public ::testing::WithParamInterface<Stream> {};

// Each record goes to the model first and to the grid second. By then the groups already hold
// their new items, so both sides judge the same group state. The lists and totals are compared
// once after the last record; the timer and the column count are checked after each one.
TEST_P(UpdatesTest, RandomStreamsAgainstTheModel) {
  const Stream st = GetParam();
  std::mt19937 rng(st.seed);
  // Gives 0 to n-1. n must be above zero, which is why the list of earlier groups is tested for
  // emptiness before one is drawn from it.
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  sScanParams params;
  params.SearchFilesMode = st.searchFilesMode ? 1 : 0;
  host->Hint = true;
  MakeGrid({}, params);
  // Some pools hide their groups.
  for (int k = 0; k < 4; ++k) world->Pools[size_t(k)]->HiddenGroups = pick(4) == 0 ? 1 : 0;

  std::vector<TGroupItems*> all;                    // every group made, in creation order
  std::map<const TGroupItems*, bool> listed;        // the model's listing
  std::vector<TGroupItems*> shown, hidden;          // the model's lists
  int expectedTips = 0;
  int name = 0;
  int32_t lastCols = grid->ColCount();
  // The push order matters: it becomes the expected order of the grid's two lists, and a group's
  // place among the shown ones is its expected DisplayId.
  auto listInModel = [&](TGroupItems* g) {
    listed[g] = true;
    (g->PoolHidesGroup() ? hidden : shown).push_back(g);
  };
  // The running number keeps the names unique across the three folders. Sizes run from 1 to 5000
  // and about one item in three is a searched one.
  auto newItem = [&](int kind) {
    return world->Add(kind, u"/d" + IntToStr(pick(3)), u"f" + IntToStr(name++) + u".bin", uint64_t(1 + pick(5000)),
                      pick(3) == 0);
  };

  for (int rec = 0; rec < 40; ++rec) {
    const int kind = pick(4);
    sGroupUpdates u(kind);
    const int shape = pick(4);  // 0 no new-group list, 1 empty list, 2-3 some groups
    std::vector<TGroupItems*> fresh;
    // An absent list and an empty one are different cases. The timer rule below asks only whether
    // the list exists, so an empty list can stop the animation too.
    if (shape >= 1) u.NewGroups = std::make_unique<std::vector<TGroupItems*>>();
    if (shape >= 2) {
      for (int n = 1 + pick(3); n > 0; --n) {
        std::vector<TScanItem*> items;
        for (int m = 1 + pick(4); m > 0; --m) items.push_back(newItem(kind));
        TGroupItems* g = world->Group(kind, items);
        u.AddNewGroup(g);
        fresh.push_back(g);
      }
    }
    // Items joining earlier groups of this kind; now and then the same group twice.
    std::vector<TGroupItems*> earlier;
    // The groups of this record join the full list only at the end of the round, so the joining
    // items go to groups of earlier records only.
    for (TGroupItems* g : all)
      if (g->Pool->Kind == kind) earlier.push_back(g);
    if (!earlier.empty() && pick(2) == 0) {
      for (int n = 1 + pick(4); n > 0; --n) {
        TGroupItems* g = earlier[size_t(pick(int(earlier.size())))];
        int times = pick(3) == 0 ? 2 : 1;
        for (int t = 0; t < times; ++t) {
          TScanItem* item = newItem(kind);
          // The item enters its group before the record names it. The record carries just the
          // item, and the model reaches the group through the item's view.
          g->AddItem(item);
          u.AddUpdatedItem(item);
        }
      }
    }
    // The model.
    if (shown.empty()) ++expectedTips;
    // In search-files mode a new group without both sorts of items stays unlisted here, and may be
    // listed by a later record that brings the missing sort.
    for (TGroupItems* g : fresh)
      if (!st.searchFilesMode || HasBoth(*g)) listInModel(g);
    // The animation stops on a new-group list once some group has a number; numbers given to
    // groups listed by the joining items below come after that test.
    const bool stops = u.NewGroups && !shown.empty();
    if (u.UpdatedItems)
      for (TScanItem* item : *u.UpdatedItems) {
        TGroupItems* g = item->View->Group;
        // The listed test keeps a group that occurs twice in one record from being listed twice.
        // Outside search-files mode every earlier group was listed when it arrived, so nothing is
        // added here.
        if (!listed[g] && st.searchFilesMode && HasBoth(*g)) listInModel(g);
      }
    all.insert(all.end(), fresh.begin(), fresh.end());

    // The timer is started again for each record, so the check below sees the effect of this
    // record alone.
    grid->StartAnimation();
    grid->ApplyGroupUpdate(u);
    EXPECT_EQ(grid->AnimationTimer()->IsRunning(), !stops) << "record " << rec;
    EXPECT_GE(grid->ColCount(), lastCols);
    lastCols = grid->ColCount();
  }
  grid->StopAnimation();

  // Totals from the listed groups as they are now.
  uint32_t groups = 0, items = 0;
  // The totals are worked out afresh from the final groups. Groups may grow after they were
  // listed, so the grid's totals must have taken in the later items as well.
  uint64_t volume = 0, masters = 0;
  int32_t widest = 0;
  for (TGroupItems* g : all) {
    if (!listed[g]) continue;
    ++groups;
    items += uint32_t(g->Count());
    for (TScanItem* i : g->Items) volume += i->Size;
    masters += g->Items.front()->Size;
    widest = std::max(widest, g->Count());
  }
  EXPECT_EQ(grid->GroupCount(), groups);
  EXPECT_EQ(grid->GroupedFileCount(), items);
  EXPECT_EQ(grid->GroupedVolume(), int64_t(volume));
  EXPECT_EQ(grid->FirstFilesVolume(), int64_t(masters));
  EXPECT_EQ(grid->NumberedGroupCount(), int32_t(shown.size()));
  // An ASSERT, because the loops below use the model's shown list to address the grid's rows.
  ASSERT_EQ(grid->MainShown, shown);
  EXPECT_EQ(grid->MainHidden, hidden);
  for (size_t r = 0; r < shown.size(); ++r) {
    // DisplayId counts from 0 and grid rows from 1, since row 0 is the heading: the group with id
    // 4 stands on row 5.
    EXPECT_EQ(shown[r]->DisplayId, int32_t(r));
    EXPECT_EQ(grid->RowHeights(int32_t(r) + 1), kHeights2[shown[r]->Pool->Kind]) << r;
  }
  for (TGroupItems* g : hidden) EXPECT_EQ(g->DisplayId, -1);
  for (TGroupItems* g : all) EXPECT_EQ(g->Listed, listed[g]);
  // The grid keeps two rows and two columns even with nothing to show. Five shown groups give 6
  // rows. The widest group counts even if its pool hides it, so a hidden group of 7 still gives 8
  // columns.
  EXPECT_EQ(grid->RowCount(), std::max(2, int(shown.size()) + 1));
  EXPECT_EQ(grid->ColCount(), std::max(2, widest + 1));

  // Every visible item's cell leads back to it; hiding one moves the rest of its row left.
  for (int32_t r = 1; r <= int32_t(shown.size()); ++r)
    for (int32_t c = 1; c <= shown[size_t(r - 1)]->Count(); ++c) {
      TScanItem* item = grid->GetCellItem(r, c);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(grid->FindItemCell(item), PackCell(r, c));
    }
  for (TGroupItems* g : hidden) EXPECT_EQ(grid->FindItemCell(g->Items.front()), kNoCell);
  if (!shown.empty()) {
    TGroupItems* g = shown.back();
    const int32_t r = int32_t(shown.size());
    // A copy in the old order, against which the shift is measured. With three items, hiding the
    // first puts the second in column 1 and the third in column 2, and leaves column 3 empty.
    std::vector<TScanItem*> before(g->Items);
    before.front()->View->Hidden = 1;
    EXPECT_EQ(grid->FindItemCell(before.front()), kNoCell);
    for (size_t c = 1; c < before.size(); ++c) {
      EXPECT_EQ(grid->GetCellItem(r, int32_t(c)), before[c]);
      EXPECT_EQ(grid->FindItemCell(before[c]), PackCell(r, int32_t(c)));
    }
    EXPECT_EQ(grid->GetCellItem(r, int32_t(before.size())), nullptr);
  }
  EXPECT_EQ(grid->GetCellItem(0, 1), nullptr);
  EXPECT_EQ(grid->GetCellItem(1, 0), nullptr);
  EXPECT_EQ(grid->GetCellItem(int32_t(shown.size()) + 1, 1), nullptr);
  EXPECT_EQ(grid->GetCellItem(kNoCell), nullptr);

  // The tips: one per record that arrived while no group was shown, each after 2 s.
  grid.reset();
  // Waits for 3 s at most and ends as soon as enough tips have come.
  for (int i = 0; i < 300 && int(host->Tips.size()) < expectedTips; ++i) {
    platform::Sleep(10);
    ui::Application->ProcessMessages();
  }
  // The loop stops at the expected number, so a surplus tip would go unseen without this extra
  // moment.
  platform::Sleep(30);
  ui::Application->ProcessMessages();
  EXPECT_EQ(int(host->Tips.size()), expectedTips);
  for (int32_t kind : host->Tips) EXPECT_EQ(kind, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, UpdatesTest,
                         ::testing::Values(Stream{false, 1}, Stream{false, 2}, Stream{false, 3}, Stream{true, 4},
                                           Stream{true, 5}, Stream{true, 6}, Stream{true, 7}, Stream{false, 8}));

TEST_F(GridTest, SearchFilesModeListsALateGroupWholeOnce) {
  sScanParams params;
  params.SearchFilesMode = 1;
  MakeGrid({}, params);
  TScanItem* a = world->Add(1, u"/x", u"a", 10);
  TScanItem* b = world->Add(1, u"/x", u"b", 20);
  TGroupItems* g = world->Group(1, {a, b});
  auto first = NewGroups(1, {g});
  grid->ApplyGroupUpdate(*first);
  EXPECT_EQ(grid->GroupCount(), 0u) << "no searched file yet";
  // Two items in one record: the first lists the group with both; the second is in it already.
  TScanItem* c = world->Add(1, u"/s", u"c", 30, true);
  TScanItem* d = world->Add(1, u"/x", u"d", 40);
  g->AddItem(c);
  g->AddItem(d);
  sGroupUpdates u(1);
  u.AddUpdatedItem(c);
  u.AddUpdatedItem(d);
  grid->ApplyGroupUpdate(u);
  EXPECT_EQ(grid->GroupCount(), 1u);
  EXPECT_EQ(grid->GroupedFileCount(), 4u);
  // 10 + 20 + 30 + 40. Had the second item been counted again on top of the whole group, the
  // volume would be 140 and the file count 5.
  EXPECT_EQ(grid->GroupedVolume(), 100);
  EXPECT_EQ(grid->FirstFilesVolume(), 10);
  EXPECT_EQ(grid->ColCount(), 5);
}

TEST_F(GridTest, UnknownSizesCountZeroAndEmptyOrHiddenGroupsDoNotBreak) {
  MakeGrid();
  TScanItem* a = world->Add(2, u"/x", u"a", 10);
  TScanItem* b = world->Add(2, u"/x", u"b", 20);
  // All bits set marks an unknown size. Added as a number it would wrap the sums around.
  a->Size = ~uint64_t(0);
  TGroupItems* g = world->Group(2, {a, b});
  TGroupItems* empty = world->Group(2, {});
  TScanItem* h1 = world->Add(2, u"/x", u"h1", 5);
  TScanItem* h2 = world->Add(2, u"/x", u"h2", 5);
  TGroupItems* allHidden = world->Group(2, {h1, h2});
  h1->View->Hidden = h2->View->Hidden = 1;
  auto u = NewGroups(2, {g, empty, allHidden});
  grid->ApplyGroupUpdate(*u);
  EXPECT_EQ(grid->GroupCount(), 3u);
  // 0 for the first group, 0 for the empty one and 5 for the third, whose first item counts
  // although it is hidden.
  EXPECT_EQ(grid->FirstFilesVolume(), 5) << "the unknown size counts 0";
  EXPECT_EQ(grid->RowCount(), 4);
  // Row 2 is the empty group and row 3 the one with only hidden items. Both keep their rows but
  // have no item in any cell.
  EXPECT_EQ(grid->GetCellItem(2, 1), nullptr);
  EXPECT_EQ(grid->GetCellItem(3, 1), nullptr);
  form->Show();
  std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(grid.get()));
  EXPECT_NE(shot, nullptr);
}

TEST_F(GridTest, SetCellSizeGivesEachRowItsOwnKindsHeight) {
  MakeGrid();
  std::vector<TGroupItems*> groups;
  for (int k = 0; k < 4; ++k) {
    TScanItem* a = world->Add(k, u"/x", u"a" + IntToStr(k), 10);
    TScanItem* b = world->Add(k, u"/x", u"b" + IntToStr(k), 10);
    groups.push_back(world->Group(k, {a, b}));
  }
  // One record of kind 1 brings groups of every kind: new rows take the record's kind.
  auto u = NewGroups(1, groups);
  grid->ApplyGroupUpdate(*u);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(grid->RowHeights(r), 187);
  grid->SetColWidths(0, 10);
  grid->SetCellSize(0);
  const int32_t heights0[4] = {60, 45, 45, 84};
  // The groups were added in the order of their kinds, so row r holds kind r - 1.
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(grid->RowHeights(r), heights0[r - 1]);
  EXPECT_EQ(grid->ColWidths(0), 10) << "a collapsed group column stays collapsed";
  EXPECT_EQ(grid->ColWidths(1), 55);
  EXPECT_EQ(grid->RowHeights(0), 11);
  EXPECT_FALSE(grid->Resizing);
  // The same index again changes nothing.
  grid->SetRowHeights(1, 77);
  grid->SetCellSize(0);
  EXPECT_EQ(grid->RowHeights(1), 77);
}

TEST_F(GridTest, FocusItemScrollsAndShowsTheItem) {
  MakeGrid();
  // At 187 pixels a row, 30 rows need 5610 pixels, so row 21 lies far below a view of 600 until
  // the grid scrolls.
  grid->SetBounds(0, 0, 800, 600);
  std::vector<TGroupItems*> groups;
  for (int n = 0; n < 30; ++n) {
    TScanItem* a = world->Add(1, u"/x", u"a" + IntToStr(n), 10);
    TScanItem* b = world->Add(1, u"/x", u"b" + IntToStr(n), 10);
    groups.push_back(world->Group(1, {a, b}));
  }
  auto u = NewGroups(1, groups);
  grid->ApplyGroupUpdate(*u);
  TScanItem* target = groups[20]->Items[1];
  grid->FocusItem(target, true);
  EXPECT_EQ(grid->CurrentItem, target);
  ASSERT_EQ(tab.shown.size(), 1u);
  EXPECT_EQ(tab.shown[0], target);
  // Group 20 stands on row 21. The top row may be no later than that, and the first row below the
  // view no earlier than 22.
  EXPECT_LE(grid->TopRow(), 21);
  EXPECT_GE(grid->TopRow() + grid->VisibleRowCount(), 22);
  // CellRectOf sums from the view's top-left.
  ui::TRect r = grid->CellRectOf(PackCell(grid->TopRow(), 1));
  EXPECT_EQ(r.Left, grid->ColWidths(0) + 1);
  EXPECT_EQ(r.Top, grid->RowHeights(0) + 1);
  EXPECT_EQ(grid->RowsBelowView(), grid->RowCount() - grid->TopRow() - grid->VisibleRowCount());
}

}  // namespace
