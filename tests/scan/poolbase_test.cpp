// The pool's own bookkeeping: its group list, item index, one-item groups and freeing.
#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/SysInfo.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "tests/scan/scan_fixture.h"

namespace {

using scantest::TWorld;

// Checks that a pool keeps its devices, items and groups in step, with a small TWorld made afresh
// for each case. Items enter a device's list, through w.Add or by device index; NewGroup then ties
// chosen items together, and MakeOneItemGroups takes up the workable ones left over. Lookup by row
// works only after BuildItemMap. Expected lists follow the order of the devices and, within one
// device, the order of adding.
TEST(PoolBase, GroupsMadeByWorkersUnderTheListLock) {
  TWorld w(0);
  // Switched on before the first worker starts and off only after all have been joined.
  w.Pool->Groups.SetLocking(true);
  EXPECT_TRUE(w.Pool->Groups.IsLocking());
  std::vector<TScanItem*> items;
  for (int k = 0; k < 800; ++k) items.push_back(w.Add(u"/m", u"f" + IntToStr(k), 10));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each worker has a hundred items to itself, so only the group list is contended. Worker 3
      // pairs items 300 to 399 into 50 groups, and eight workers make the 400 counted below.
      for (int k = t * 100; k < t * 100 + 100; k += 2) w.Pool->NewGroup(items[size_t(k)], items[size_t(k + 1)]);
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(w.Pool->Groups.Count(), 400);
  for (int g = 0; g < 400; ++g) {
    EXPECT_EQ(w.Pool->Groups[g]->Count(), 2);
    EXPECT_EQ(w.Pool->Groups[g]->Kind, 0);
    EXPECT_EQ(w.Pool->Groups[g]->Pool, w.Pool.get());
  }
  w.Pool->Groups.SetLocking(false);
  EXPECT_FALSE(w.Pool->Groups.IsLocking());
}

TEST(PoolBase, OneItemGroupsForWorkableItemsWithoutGroup) {
  TWorld w(1);
  TGroopPoolDevice* other = w.Pool->AddDevice(u"1-/b", 2, false);
  auto* a = w.Add(u"/a", u"a", 1);
  auto* b = w.Add(u"/a", u"b", 1);
  auto* c = w.Add(u"/a", u"c", 1);
  // Add puts items on whatever w.Device points to, so from here on they go to the second device.
  w.Device = other;
  auto* d = w.Add(u"/b", u"d", 1);
  auto* failed = w.Add(u"/b", u"e", 1);
  failed->Row.RowStatus = 200;  // not workable in any mode
  w.Pool->NewGroup(a, c);
  std::vector<TScanItem*> all, ungrouped;
  w.Pool->CollectWorkableItems(all, false);
  w.Pool->CollectWorkableItems(ungrouped, true);
  EXPECT_EQ(all, (std::vector<TScanItem*>{a, b, c, d}));
  EXPECT_EQ(ungrouped, (std::vector<TScanItem*>{b, d}));

  sGroupUpdates u(1);
  w.Pool->MakeOneItemGroups(u);
  ASSERT_TRUE(u.NewGroups);
  ASSERT_EQ(u.NewGroups->size(), 2u);
  EXPECT_EQ((*u.NewGroups)[0]->Items, (std::vector<TScanItem*>{b}));
  EXPECT_EQ((*u.NewGroups)[1]->Items, (std::vector<TScanItem*>{d}));
  // The pair a and c, plus one group each for b and d.
  EXPECT_EQ(w.Pool->Groups.Count(), 3);
  EXPECT_EQ(b->View->Group, (*u.NewGroups)[0]);
  // A second call finds nothing left.
  sGroupUpdates again(1);
  w.Pool->MakeOneItemGroups(again);
  EXPECT_TRUE(again.IsEmpty());
}

TEST(PoolBase, ItemIndexByRowAndFreeing) {
  TWorld w(2);
  auto* a = w.Add(u"/a", u"a", 1);
  auto* b = w.Add(u"/a", u"b", 1);
  auto* c = w.Add(u"/a", u"c", 1);
  a->RowIdent = 7;
  b->RowIdent = 9;
  c->RowIdent = 7;  // the later item of a row wins
  // Before the index is built a lookup gives null, even for a row that exists.
  EXPECT_EQ(w.Pool->FindItemByRow(7), nullptr);
  w.Pool->BuildItemMap();
  EXPECT_EQ(w.Pool->FindItemByRow(7), c);
  EXPECT_EQ(w.Pool->FindItemByRow(9), b);
  EXPECT_EQ(w.Pool->FindItemByRow(8), nullptr);
  w.Pool->NewGroup(a, b);
  // With true only the index goes, while groups and items stay; with false the devices and their
  // items go too, so a, b and c are not used after that.
  w.Pool->FreeResources(true);
  EXPECT_FALSE(w.Pool->ItemIndex);
  EXPECT_EQ(w.Pool->Groups.Count(), 1);
  EXPECT_EQ(w.Pool->GetFileCount(), 3);
  w.Pool->FreeResources(false);
  EXPECT_EQ(w.Pool->Groups.Count(), 0);
  EXPECT_TRUE(w.Pool->Devices.empty());
  EXPECT_EQ(w.Pool->GetFileCount(), 0);
  w.Pool->Status = 7;
  w.Pool->ResetStatus();
  EXPECT_EQ(w.Pool->Status.load(), 0);
}

}  // namespace

namespace {

TEST(PoolBase, WorkListsFromTheDeviceList) {
  TDeviceList list;
  TDevice* a = list.AddServer(u"//alpha");
  TDevice* b = list.AddServer(u"//beta");
  a->ThreadLimits[1] = 3;
  b->ThreadLimits[1] = 6;
  for (int32_t maxThreads : {0, -2, 1, 4, 16}) {
    TWorld w(1);
    // The world brings a device of its own; removing it lets the numbering in the names start at
    // 0.
    w.Pool->Devices.clear();
    w.Pool->AddDevices(list, maxThreads);
    ASSERT_EQ(w.Pool->Devices.size(), 2u);
    EXPECT_EQ(w.Pool->Devices[0]->Name, u"0-//alpha");
    EXPECT_EQ(w.Pool->Devices[1]->Name, u"1-//beta");
    // The limit is capped by the device's thread count and never falls below 1. If the counts are
    // the 3 and 6 set above, a maximum of 4 gives 3 and 4, and 0 or -2 gives 1 for both.
    EXPECT_EQ(w.Pool->Devices[0]->Capacity, std::max(1, std::min(maxThreads, a->ThreadCount(1))));
    EXPECT_EQ(w.Pool->Devices[1]->Capacity, std::max(1, std::min(maxThreads, b->ThreadCount(1))));
    EXPECT_EQ(w.Pool->Devices[0]->NetworkOrRemovable, a->IsNetworkOrRemovable());
    EXPECT_EQ(w.Pool->Devices[0]->Threads.load(), 0);
    EXPECT_EQ(w.Pool->Devices[0]->Position, -1);
  }
}

}  // namespace

namespace {

TEST(PoolBase, ItemsAddedToTheirDevice) {
  TWorld w(0);
  w.Pool->AddDevice(u"1-/b", 2, false);
  sFindData d;
  d.Attributes = 0x20;
  d.SizeLow = 42;
  d.FileName = u"x.bin";
  sFoundFile f;
  f.Folder = u"/b";
  f.FindData = &d;
  TScanItem* i = w.Pool->AddItemToDevice(1, f, 0);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->Size, 42u);
  EXPECT_EQ(i->DeviceList, w.Pool->Devices[1].get());
  EXPECT_EQ(w.Pool->Devices[1]->Items, (std::vector<TScanItem*>{i}));
  EXPECT_EQ(w.Pool->GetFileCount(), 1);
  // With two devices, index 2 is just past the end. Both bad indexes give null and add nothing, as
  // the count of 2 after one more good call shows.
  EXPECT_EQ(w.Pool->AddItemToDevice(2, f, 0), nullptr);
  EXPECT_EQ(w.Pool->AddItemToDevice(-1, f, 0), nullptr);
  w.Pool->AddItemToDevice(0, f, 0);
  EXPECT_EQ(w.Pool->GetFileCount(), 2);
}

}  // namespace
