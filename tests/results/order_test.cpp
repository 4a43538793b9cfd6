// Item and group orders: for every criterion on generated values with ties and the extremes of
// each field's width, descending is ascending reversed among items that differ while ties keep
// their order; an independent model of each key gives the same order; reversing and the
// masters volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "tests/results/grid_fixture.h"

using namespace gridtest;

namespace {

constexpr uint64_t k31 = uint64_t(1) << 31, k32m1 = (uint64_t(1) << 32) - 1;

// A model key: numbers (compared as numbers) and a text (compared by code units; the test
// texts are lower-case letters, whose collation order is the alphabet's).
using Key = std::tuple<double, uint64_t, std::u16string>;

struct sItemSpec {
  uint64_t size, write;
  const char16_t *folder, *name;
  uint16_t w, h;
  uint32_t rate, duration, date;
  uint16_t year;
  const char16_t* title;
};

class OrderTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    MakeGrid();
  }
  TScanItem* Make(int kind, const sItemSpec& s) {
    TScanItem* i = world->Add(kind, s.folder, s.name, s.size);
    i->LastWrite = s.write;
    i->Row.MediaWidth = s.w;
    i->Row.MediaHeight = s.h;
    i->Row.MediaRate = s.rate;
    i->Row.MediaDuration = s.duration;
    i->Metadata = std::make_unique<sItemMetadata>();
    i->Metadata->Fixed.DateTaken = s.date;
    i->Metadata->Fixed.Year = s.year;
    for (int t = 0; t < int(kTMTextCount); ++t) i->Metadata->Texts[size_t(t)] = s.title;
    return i;
  }
  std::vector<TScanItem*> Sorted(TGroupItems* g, int32_t code) {
    world->Search->ItemOrder = code;
    g->SortItems();
    return g->Items;
  }
};

// Numbers drawn from each field's extremes, so many items tie and widths are tested.
std::vector<sItemSpec> Specs(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  const uint64_t sizes[] = {0, 5, k31, k32m1, k32m1 + 1, ~uint64_t(0) - 1};
  const uint32_t u32[] = {0, 7, uint32_t(k31), uint32_t(k32m1)};
  const uint16_t u16[] = {0, 1, 65535};
  const char16_t* names[] = {u"alpha.jpg", u"beta.png", u"alpha.png", u"gamma.jpg"};
  const char16_t* folders[] = {u"/a", u"/b", u"/c/d", u"/e", u"/f", u"/g", u"/h", u"/i"};
  const char16_t* texts[] = {u"", u"abc", u"abd"};
  std::vector<sItemSpec> out;
  for (int i = 0; i < n; ++i) {
    auto pick = [&](auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
    // Every folder/name pair is distinct: the exact-path tie-break then orders every tie.
    sItemSpec s{pick(sizes), uint64_t(pick(u32)) << 20, folders[i % 8], names[(i / 8) % 4], pick(u16), pick(u16),
                pick(u32), pick(u32), pick(u32), pick(u16), pick(texts)};
    out.push_back(s);
  }
  return out;
}

// The model key of every item criterion (0.6's list); what it leaves out is a tie.
Key ItemKey(int32_t k, const TScanItem& i) {
  const std::u16string name = *i.Name;
  const std::u16string ext = name.substr(name.rfind(u'.'));
  const sItemMetadata& m = *i.Metadata;
  switch (k) {
    case 1: return {0, 0, *i.Folder + u"/" + name};
    case 2: return {0, 0, name};
    case 3: return {0, i.LastWrite, u""};
    case 4: return {0, i.Size, u""};
    case 5: return {0, 0, ext};
    case 7: return {0, uint64_t(i.Row.MediaWidth) * i.Row.MediaHeight, u""};
    case 9: return {0, i.Row.MediaRate, u""};
    case 10: return {0, i.Row.MediaDuration, u""};
    case 11: return {0, m.Fixed.DateTaken, u""};
    case 12:
    case 13:
    case 14:
    case 15: return {0, 0, m.Texts[0]};
    case 16: return {0, m.Fixed.Year, u""};
    case 17: return {0, 0, m.Texts[0] + u"\x01" + m.Texts[1]};
    default: return {};
  }
}

TEST_F(OrderTest, EveryItemCriterionDescendsAsTheReverseOfAscendingAndTiesKeepTheirOrder) {
  // The image pool: criteria 6 and 8 are checked for the symmetry only.
  for (int32_t k = 1; k <= 17; ++k) {
    SCOPED_TRACE(k);
    std::vector<TScanItem*> items;
    for (const sItemSpec& s : Specs(uint32_t(k), 32)) items.push_back(Make(1, s));
    TGroupItems* g = world->Group(1, items);
    std::shuffle(g->Items.begin(), g->Items.end(), std::mt19937(uint32_t(k) * 7));
    const std::vector<TScanItem*> up = Sorted(g, k);
    std::shuffle(g->Items.begin(), g->Items.end(), std::mt19937(uint32_t(k) * 11));
    const std::vector<TScanItem*> down = Sorted(g, -k);
    std::map<const TScanItem*, size_t> posDown;
    for (size_t p = 0; p < down.size(); ++p) posDown[down[p]] = p;
    const bool modelled = k != 6 && k != 8;
    for (size_t a = 0; a < up.size() && modelled; ++a)
      for (size_t b = a + 1; b < up.size(); ++b) {
        const Key ka = ItemKey(k, *up[a]), kb = ItemKey(k, *up[b]);
        ASSERT_LE(ka, kb) << "ascending against the model at " << a;
        if (ka == kb) {
          EXPECT_LT(posDown[up[a]], posDown[up[b]]) << "a tie changed its order";
        } else {
          EXPECT_GT(posDown[up[a]], posDown[up[b]]) << "descending is not the reverse";
        }
      }
  }
}

TEST_F(OrderTest, QualityOrdersSymmetricOnDistinctScores) {
  // Equal pixels, different sizes: the per-pixel quality grows with the size.
  std::vector<TScanItem*> items;
  const uint64_t sizes[] = {100, 0, k31, k32m1, 7, 5000};
  for (size_t n = 0; n < 6; ++n)
    items.push_back(Make(1, {sizes[n], 0, u"/q", UnicodeString(1, char16_t(u'a' + n)).c_str(), 100, 100, 0, 0, 0, 0, u""}));
  TGroupItems* g = world->Group(1, items);
  for (int32_t k : {6, 8}) {
    const std::vector<TScanItem*> up = Sorted(g, k);
    for (size_t a = 1; a < up.size(); ++a) EXPECT_LT(up[a - 1]->Size, up[a]->Size) << k;
    std::vector<TScanItem*> down = Sorted(g, -k);
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(up, down) << k;
  }
}

// ---- groups

struct sGroupSpec {
  int kind;           // pool kind
  int groupKind;      // 0 pool group, 1 one-item, 2 folders
  int count;
  uint64_t firstSize, otherSize;
  const char16_t* firstName;
  uint16_t w, h;
  uint32_t rate, date;
  uint16_t year;
  const char16_t* text;
  bool metadata;
};

class GroupOrderTest : public OrderTest {
 protected:
  TGroupItems* MakeGroup(const sGroupSpec& s, int serial) {
    std::vector<TScanItem*> items;
    for (int n = 0; n < s.count; ++n) {
      const UnicodeString name = n == 0 ? UnicodeString(s.firstName) : u"z" + IntToStr(serial) + u"_" + IntToStr(n);
      TScanItem* i = Make(s.kind, {n == 0 ? s.firstSize : s.otherSize, 0, u"/g", name.c_str(), s.w, s.h, s.rate, 0,
                                   s.date, s.year, s.text});
      if (!s.metadata) i->Metadata.reset();
      items.push_back(i);
    }
    TGroupItems* g = world->Group(s.kind, items);
    g->Kind = s.groupKind;
    return g;
  }
};

// The primary key of every group criterion, by the model (0 when the criterion says equal).
Key GroupKey(int32_t k, const TGroupItems& g) {
  const TScanItem& f = *g.Items.front();
  const int pk = g.Pool->Kind;
  const bool md = f.Metadata != nullptr;
  switch (k) {
    case 1: return {0, uint64_t(g.Count()), u""};
    case 2: return {double(g.Volume - int64_t(f.Size)), 0, u""};
    case 3: return {0, f.Size, u""};
    case 4: return {double(g.Kind) * 10 - pk, 0, u""};
    case 5: return {0, 0, *f.Name};
    // Groups without a record rank before the others, both ways; then B against A.
    case 7: return {md ? 1.0 : 0.0, md ? 0xFFFFFFFFull - f.Metadata->Fixed.DateTaken : 0, u""};
    case 12: return {md ? 1.0 : 0.0, md ? 0xFFFFull - f.Metadata->Fixed.Year : 0, u""};
    default: return {};
  }
}

TEST_F(GroupOrderTest, EveryGroupCriterionDescendsAsTheReverseOfAscendingAndTiesKeepTheirOrder) {
  std::mt19937 rng(5);
  const uint64_t sizes[] = {0, k31, k32m1, k32m1 + 1};
  const uint32_t u32[] = {0, uint32_t(k31), uint32_t(k32m1)};
  const char16_t* names[] = {u"apple", u"berry", u"cherry"};
  const char16_t* texts[] = {u"abc", u"abd", u""};
  std::vector<sGroupSpec> specs;
  for (int n = 0; n < 40; ++n)
    specs.push_back({int(rng() % 4), int(rng() % 3), 2 + int(rng() % 3), sizes[rng() % 4], sizes[rng() % 4],
                     names[rng() % 3], uint16_t(rng() % 2 ? 65535 : 3), uint16_t(rng() % 2 ? 65535 : 3),
                     u32[rng() % 3], u32[rng() % 3], uint16_t(rng() % 2 ? 65535 : 0), texts[rng() % 3], rng() % 4 != 0});
  std::vector<TGroupItems*> groups;
  for (size_t n = 0; n < specs.size(); ++n) groups.push_back(MakeGroup(specs[n], int(n)));
  auto u = NewGroups(0, groups);
  grid->ApplyGroupUpdate(*u);
  for (int32_t k = 1; k <= 13; ++k) {
    SCOPED_TRACE(k);
    std::shuffle(grid->ShownGroups->begin(), grid->ShownGroups->end(), rng);
    world->Search->GroupOrder = k;
    grid->SortGroups();
    const std::vector<TGroupItems*> up = *grid->ShownGroups;
    std::shuffle(grid->ShownGroups->begin(), grid->ShownGroups->end(), rng);
    world->Search->GroupOrder = -k;
    grid->SortGroups();
    std::map<const TGroupItems*, size_t> posDown;
    for (size_t p = 0; p < grid->ShownGroups->size(); ++p) posDown[(*grid->ShownGroups)[p]] = p;
    for (size_t a = 0; a < up.size(); ++a)
      for (size_t b = a + 1; b < up.size(); ++b) {
        const int32_t primary = [&] {
          // The criterion's own verdict on the pair, both directions agreeing.
          const int32_t c = TScanDrawGrid::CompareGroups(k, up[a], up[b]);
          const int32_t d = TScanDrawGrid::CompareGroups(-k, up[a], up[b]);
          return c == d ? 0 : c;  // equal verdicts: only the tie-breaks spoke
        }();
        if (primary == 0) {
          EXPECT_LT(posDown[up[a]], posDown[up[b]]) << "a tie changed its order";
        } else {
          EXPECT_GT(posDown[up[a]], posDown[up[b]]) << "descending is not the reverse";
        }
        const Key ka = GroupKey(k, *up[a]), kb = GroupKey(k, *up[b]);
        if (k <= 5 || k == 7 || k == 12) {
          EXPECT_LE(ka, kb) << "ascending against the model";
          if (ka == kb) {
            EXPECT_EQ(primary, 0) << "the model sees a tie";
          }
        }
      }
  }
}

TEST_F(GroupOrderTest, DimensionsNeverSeparateKindsAndTiesFallToKeyThenId) {
  // A video of 65535 x 65535 and an image of 3 x 3: different kinds compare equal.
  TGroupItems* video = MakeGroup({2, 0, 2, 10, 10, u"v", 65535, 65535, 0, 0, 0, u"", true}, 1);
  TGroupItems* image = MakeGroup({1, 0, 2, 10, 10, u"i", 3, 3, 0, 0, 0, u"", true}, 2);
  video->DisplayId = 0;
  image->DisplayId = 1;
  // Both directions agree: the kinds are ranked apart like ties, never by their dimensions.
  EXPECT_EQ(TScanDrawGrid::CompareGroups(6, video, image), TScanDrawGrid::CompareGroups(-6, video, image));
  EXPECT_NE(TScanDrawGrid::CompareGroups(6, video, image), 0);
  // Two images: the larger goes last ascending, first descending.
  TGroupItems* big = MakeGroup({1, 0, 2, 10, 10, u"b", 65535, 65535, 0, 0, 0, u"", true}, 3);
  EXPECT_LT(TScanDrawGrid::CompareGroups(6, image, big), 0);
  EXPECT_GT(TScanDrawGrid::CompareGroups(-6, image, big), 0);
  // Metadata criteria without a record on one side: equal, so the tie-breaks.
  TGroupItems* bare = MakeGroup({1, 0, 2, 10, 10, u"n", 3, 3, 0, 99, 0, u"", false}, 4);
  EXPECT_EQ(TScanDrawGrid::CompareGroups(7, image, bare), TScanDrawGrid::CompareGroups(-7, image, bare));
}

TEST_F(OrderTest, ReverseTwiceRestoresAndTheMastersVolumeFollowsTheFirstItems) {
  std::vector<TGroupItems*> groups;
  std::vector<std::vector<uint64_t>> sizes = {{1, 2, 4}, {8}, {16, 32}, {k32m1, 64, k31}};
  for (auto& list : sizes) {
    std::vector<TScanItem*> items;
    for (uint64_t s : list) items.push_back(world->Add(0, u"/v", u"f" + IntToStr(int64_t(s)), s));
    groups.push_back(world->Group(0, items));
  }
  auto u = NewGroups(0, groups);
  grid->ApplyGroupUpdate(*u);
  auto firsts = [&] {
    uint64_t sum = 0;
    for (TGroupItems* g : *grid->ShownGroups) sum += g->Items.front()->Size;
    return sum;
  };
  EXPECT_EQ(grid->MastersVolume, firsts());
  std::vector<std::vector<TScanItem*>> before;
  for (TGroupItems* g : *grid->ShownGroups) before.push_back(g->Items);
  grid->SelectItemOrder(4);  // descending (the initial direction): largest first
  EXPECT_EQ(world->Search->ItemOrder, -4);
  EXPECT_EQ(grid->MastersVolume, 4 + 8 + 32 + k32m1);
  grid->ReverseItemOrder();
  EXPECT_EQ(world->Search->ItemOrder, 0);
  EXPECT_EQ(grid->Marks.ItemCriterion, 0);
  EXPECT_EQ(grid->MastersVolume, firsts());
  EXPECT_EQ(grid->MastersVolume, 1 + 8 + 16 + 64);
  grid->ReverseItemOrder();
  EXPECT_EQ(grid->MastersVolume, 4 + 8 + 32 + k32m1);
  // Code 0: the direction entries change nothing.
  const auto now = (*grid->ShownGroups)[0]->Items;
  grid->SetItemOrderAscending();
  EXPECT_EQ((*grid->ShownGroups)[0]->Items, now);
  EXPECT_EQ(world->Search->ItemOrder, 0);
  // Ascending after a criterion: the smallest first, and the volume moves with it.
  grid->SelectItemOrder(4);
  EXPECT_EQ(world->Search->ItemOrder, 4);
  EXPECT_EQ(grid->MastersVolume, 1 + 8 + 16 + 64);
  // The automation's order-by marks only "By file name".
  grid->OrderByFileSize(false);
  EXPECT_EQ(grid->Marks.ItemCriterion, 4);
  grid->OrderByFilename(true);
  EXPECT_EQ(grid->Marks.ItemCriterion, 2);
  EXPECT_EQ(world->Search->ItemOrder, 2);
}

TEST_F(OrderTest, GroupOrderEntriesAndTheRowCount) {
  std::vector<TGroupItems*> groups;
  for (int n = 1; n <= 3; ++n) {
    std::vector<TScanItem*> items;
    for (int i = 0; i <= n; ++i) items.push_back(world->Add(0, u"/r", u"g" + IntToStr(n) + u"i" + IntToStr(i), 10));
    groups.push_back(world->Group(0, items));
  }
  auto u = NewGroups(0, groups);
  grid->ApplyGroupUpdate(*u);
  EXPECT_EQ(grid->GetGroupRowCount(), 3);
  // While the search runs the entry is not marked, but the order applies (descending).
  grid->SelectGroupOrder(1);
  EXPECT_EQ(grid->Marks.GroupCriterion, 0);
  EXPECT_EQ(world->Search->GroupOrder, -1);
  EXPECT_EQ((*grid->ShownGroups)[0], groups[2]);
  grid->SetGroupOrderAscending();
  EXPECT_EQ(world->Search->GroupOrder, 1);
  EXPECT_EQ((*grid->ShownGroups)[0], groups[0]);
  grid->ReverseGroupOrder();
  EXPECT_EQ((*grid->ShownGroups)[0], groups[2]);
  EXPECT_EQ(world->Search->GroupOrder, 1);
  // Size and master size needs the search over.
  grid->OrderBySizeAndMasterSize();
  EXPECT_EQ(world->Search->ItemOrder, 0);
  world->Search->Status = 7;
  grid->OrderBySizeAndMasterSize();
  EXPECT_EQ(world->Search->ItemOrder, -4);
  EXPECT_EQ(world->Search->GroupOrder, 3);  // "Ascending order" of the groups is checked now
  EXPECT_EQ(grid->Marks.GroupCriterion, 3);
}

}  // namespace
