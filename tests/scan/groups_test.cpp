// Groups of results: joining, same-content indexes, highlight sub-groups, order and statistics.
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "scan/GroupItems.h"
#include "settings/RegistrySettings.h"
#include "tests/scan/scan_fixture.h"

namespace {

using scantest::TWorld;

// Content identity of the test's items: same tag, same content.
std::map<const TScanItem*, int> g_content;

// Replaces the comparison of real file content. An item without a tag equals nothing, so a test
// has to tag its items before adding them to a group.
bool SameByTag(TScanItem& a, TScanItem& b, int32_t, const std::atomic<bool>*) {
  auto ia = g_content.find(&a), ib = g_content.find(&b);
  return ia != g_content.end() && ib != g_content.end() && ia->second == ib->second;
}

// The settings and the auto-hide switch are globals that the groups read, so the fixture saves the
// settings, sets the tolerances to 1 percent and puts things back afterwards. The tags are cleared
// because their keys are item addresses, which a later test's items could be given again.
class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_content.clear();
    saved_ = RegistrySettings;
    RegistrySettings.SameDimension100 = 1;
    RegistrySettings.SameDuration100 = 1;
    RegistrySettings.SameRate100 = 1;
    RegistrySettings.SameBitrate100 = 1;
    AutoHideEmptyGroups = false;
  }
  void TearDown() override {
    RegistrySettings = saved_;
    AutoHideEmptyGroups = false;
    g_content.clear();
  }
  TRegistrySettings saved_;
};

// Reads the marks in the group's current order, so the expected lists below go by position, not by
// item.
std::vector<uint16_t> SubGroups(const TGroupItems& g) {
  std::vector<uint16_t> v;
  for (auto* i : g.Items) v.push_back(i->View->HighlightSubGroup);
  return v;
}

std::vector<uint16_t> SameContent(const TGroupItems& g) {
  std::vector<uint16_t> v;
  for (auto* i : g.Items) v.push_back(i->View->SameContentIndex);
  return v;
}

constexpr uint16_t N = kNoSubGroup;

// Adding an item compares it with those already there. a and b differ and get no index; c equals
// a, so both receive index 0 and the counter becomes 1. The fourth item equals them too and joins
// index 0 without raising the counter.
TEST_F(GroupsTest, SameContentIndexesFollowTheFirstIdenticalPair) {
  TWorld w(0);
  w.Pool->IdentifySameContent = true;
  w.Pool->SameContent = SameByTag;
  auto* a = w.Add(u"/d", u"a", 10);
  auto* b = w.Add(u"/d", u"b", 10);
  auto* c = w.Add(u"/d", u"c", 10);
  auto* d = w.Add(u"/d", u"d", 10);
  g_content = {{a, 1}, {b, 2}, {c, 1}, {d, 1}};
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  EXPECT_EQ(SameContent(g), (std::vector<uint16_t>{0, N, 0}));
  EXPECT_EQ(g.SameContentCounter, 1);
  g.AddItem(d);
  EXPECT_EQ(SameContent(g), (std::vector<uint16_t>{0, N, 0, 0}));
  EXPECT_EQ(g.SameContentCounter, 1);
  EXPECT_EQ(g.Volume, 40);
  for (auto* i : g.Items) EXPECT_EQ(i->View->Group, &g);

  // A second identical pair gets the next index.
  auto* e = w.Add(u"/d", u"e", 10);
  auto* f = w.Add(u"/d", u"f", 10);
  // Tagged before AddItem, because the comparison happens while the item is being added.
  g_content[e] = 2;
  g_content[f] = 3;
  g.AddItem(e);
  g.AddItem(f);
  g.AddItem(nullptr);
  // The fifth item shares tag 2 with the second, so that pair takes index 1. The last has a tag of
  // its own and stays unmarked, and the null item adds no entry.
  EXPECT_EQ(SameContent(g), (std::vector<uint16_t>{0, 1, 0, 0, 1, N}));
  EXPECT_EQ(g.SameContentCounter, 2);
}

// The items have equal content, so a missing index can only come from the conditions: first the
// pool option is off, then it is on but the group's kind is 1.
TEST_F(GroupsTest, SameContentNeedsThePoolOptionAndKindZero) {
  TWorld w(0);
  w.Pool->SameContent = SameByTag;
  auto* a = w.Add(u"/d", u"a", 10);
  auto* b = w.Add(u"/d", u"b", 10);
  g_content = {{a, 1}, {b, 1}};
  TGroupItems off(w.Pool.get(), a, b, 0);
  EXPECT_EQ(SameContent(off), (std::vector<uint16_t>{N, N}));
  w.Pool->IdentifySameContent = true;
  TGroupItems kind1(w.Pool.get(), a, b, 1);
  EXPECT_EQ(SameContent(kind1), (std::vector<uint16_t>{N, N}));
  EXPECT_EQ(kind1.DisplayId, -1);
  EXPECT_FALSE(kind1.Hidden);
}

// One row of the highlight table: pool kind, highlight mode, the mark expected for each of the
// four items, and the number of sub-groups that result.
struct ModeCase {
  int8_t kind;
  int32_t mode;
  std::vector<uint16_t> expected;
  int16_t counter;
};

// Four items: folders X Y X Y, names "p.jpg" "P.JPG" "p.png" "q.jpg", dates 1 1 2 2,
// sizes 5 6 5 6, 100x100 / 100x100 / 50x50 / 0x0, durations 1000 1005 2000 0, codecs 7 7 8 8,
// rates 44100 44100 48000 48000, bit rates 1000 2000 1000 0.
class HighlightModes : public GroupsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(HighlightModes, MarksSubGroups) {
  const ModeCase& mc = GetParam();
  TWorld w(mc.kind);
  const char16_t* folders[] = {u"/X", u"/Y", u"/X", u"/Y"};
  const char16_t* names[] = {u"p.jpg", u"P.JPG", u"p.png", u"q.jpg"};
  const uint64_t sizes[] = {5, 6, 5, 6};
  const uint16_t dims[] = {100, 100, 50, 0};
  const uint64_t durations[] = {1000, 1005, 2000, 0};
  const uint32_t codecs[] = {7, 7, 8, 8};
  const uint32_t rates[] = {44100, 44100, 48000, 48000};
  const uint32_t bitrates[] = {1000, 2000, 1000, 0};
  std::vector<TScanItem*> items;
  for (int k = 0; k < 4; ++k) {
    auto* i = w.Add(folders[k], names[k], sizes[k]);
    i->ComparedDate = k < 2 ? 1 : 2;
    i->Row.MediaWidth = dims[k];
    i->Row.MediaHeight = dims[k];
    i->Row.MediaDuration = uint32_t(durations[k]);
    i->Row.CodecId = codecs[k];
    i->Row.MediaRate = rates[k];
    i->Row.MediaBitrate = bitrates[k];
    items.push_back(i);
  }
  TGroupItems g(w.Pool.get(), items[0], items[1], 0);
  g.AddItem(items[2]);
  g.AddItem(items[3]);
  // The second argument carries the mark for mode 13; the other modes number their sub-groups
  // themselves, so 0 is passed.
  g.SetHighlightMode(mc.mode, 0);
  EXPECT_EQ(SubGroups(g), mc.expected) << "mode " << mc.mode << " kind " << int(mc.kind);
  EXPECT_EQ(g.HighlightCounter, mc.counter);
  EXPECT_EQ(g.HighlightMode, mc.mode);
}

// A value held by one item gives no sub-group, and numbers are handed out in the order of each
// sub-group's first item. Bit rates 1000 2000 1000 0 therefore give 0 N 0 N, and sample rates
// 44100 44100 48000 48000 give 0 0 1 1. The rows of the wrong kind use the same items and must
// find nothing, since the kind decides whether a media value counts.
INSTANTIATE_TEST_SUITE_P(
    Table, HighlightModes,
    ::testing::Values(
        ModeCase{0, 0, {N, N, N, N}, 0},
        ModeCase{0, 1, {0, 1, 0, 1}, 2},            // exact folders
        ModeCase{0, 2, {0, N, 0, N}, 1},            // "p" and "p", "P" differs in case
        ModeCase{0, 3, {0, 0, 1, 1}, 2},
        ModeCase{0, 4, {0, 1, 0, 1}, 2},
        ModeCase{0, 5, {0, 0, N, 0}, 1},            // extensions ignore case
        ModeCase{0, 6, {N, N, N, N}, 0},            // no equal full names
        ModeCase{0, 7, {N, N, N, N}, 0},            // same content off: nothing to copy
        ModeCase{1, 8, {0, 0, N, N}, 1},            // 0x0 never starts a pair
        ModeCase{2, 8, {0, 0, N, N}, 1},
        ModeCase{3, 8, {N, N, N, N}, 0},            // audio: no dimensions
        ModeCase{0, 8, {N, N, N, N}, 0},
        ModeCase{3, 9, {0, 0, N, N}, 1},            // 1000 and 1005 within 1 %
        ModeCase{1, 9, {N, N, N, N}, 0},            // image: no duration
        ModeCase{2, 10, {0, 0, 1, 1}, 2},
        ModeCase{1, 10, {N, N, N, N}, 0},
        ModeCase{3, 11, {0, 0, 1, 1}, 2},
        ModeCase{0, 11, {N, N, N, N}, 0},
        ModeCase{2, 12, {0, N, 0, N}, 1},
        ModeCase{1, 12, {N, N, N, N}, 0},
        ModeCase{0, 13, {N, N, N, N}, 0}));         // nothing selected

// The tolerance is a percentage. At 0 only the two durations of 1000 match; at 1 the difference of
// 5 is within the 10 allowed for 1000, and b joins them.
TEST_F(GroupsTest, ToleranceZeroNeedsEqualValues) {
  RegistrySettings.SameDuration100 = 0;
  TWorld w(3);
  auto* a = w.Add(u"/d", u"a", 1);
  auto* b = w.Add(u"/d", u"b", 1);
  auto* c = w.Add(u"/d", u"c", 1);
  a->Row.MediaDuration = 1000;
  b->Row.MediaDuration = 1005;
  c->Row.MediaDuration = 1000;
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  g.SetHighlightMode(9, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{0, N, 0}));
  RegistrySettings.SameDuration100 = 1;
  // The mode is already 9, yet it has to be set again: the marks are worked out during this call
  // and do not follow a changed setting.
  g.SetHighlightMode(9, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{0, 0, 0}));
}

// Mode 7 takes over the same-content indexes instead of comparing again. When c is hidden at the
// end, a therefore keeps mark 0 although no visible partner is left. Mode 1 does compare, and
// passes over the hidden b even though it is in the same folder.
TEST_F(GroupsTest, HiddenItemsTakeNoPartAndSameContentIsCopied) {
  TWorld w(0);
  w.Pool->IdentifySameContent = true;
  w.Pool->SameContent = SameByTag;
  auto* a = w.Add(u"/X", u"a", 10);
  auto* b = w.Add(u"/X", u"b", 10);
  auto* c = w.Add(u"/X", u"c", 10);
  g_content = {{a, 1}, {b, 2}, {c, 1}};
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  g.SetHighlightMode(7, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{0, N, 0}));
  b->View->Hidden = 1;
  g.SetHighlightMode(1, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{0, N, 0}));
  c->View->Hidden = 1;
  g.SetHighlightMode(7, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{0, N, N}));
}

// Mode 13 marks the selected items with the given number and leaves the others alone, so repeated
// calls build up sub-groups from different selections: first a with 5, then b with 6.
TEST_F(GroupsTest, SelectionModeKeepsEarlierValues) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 1);
  auto* b = w.Add(u"/X", u"b", 1);
  auto* c = w.Add(u"/X", u"c", 1);
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  a->View->Selected = 1;
  g.SetHighlightMode(13, 5);
  a->View->Selected = 0;
  b->View->Selected = 1;
  g.SetHighlightMode(13, 6);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{5, 6, N}));
  // Another mode resets, and mode 13 after it starts over.
  g.SetHighlightMode(1, 0);
  // The folder mode has marked the three items with 0. Coming from another mode, mode 13 clears
  // those marks first, so only the selected b is marked.
  g.SetHighlightMode(13, 7);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{N, 7, N}));
  g.SetHighlightMode(0, 0);
  EXPECT_EQ(SubGroups(g), (std::vector<uint16_t>{N, N, N}));
  EXPECT_EQ(g.HighlightMode, 0);
}

TEST_F(GroupsTest, SortBySubGroupPutsTheMastersRunFirst) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 1);
  auto* b = w.Add(u"/Y", u"b", 1);
  auto* c = w.Add(u"/X", u"c", 1);
  auto* d = w.Add(u"/Y", u"d", 1);
  auto* e = w.Add(u"/Z", u"e", 1);
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  g.AddItem(d);
  g.AddItem(e);
  // Folders X Y X Y Z give marks 0 1 0 1 N. Sorting gathers each sub-group, keeps the earlier
  // order inside it and puts the unmarked item last.
  g.SetHighlightMode(1, 0);
  g.SortBySubGroup();
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{a, c, b, d, e}));

  // Master in the second sub-group: its run comes first, the master at the head.
  TGroupItems h(w.Pool.get(), d, a, 0);
  h.AddItem(b);
  h.AddItem(c);
  h.SetHighlightMode(1, 0);  // d:0 a:1 b:0 c:1
  // Only the first two positions are checked by item: the master, then its partner from folder Y.
  // The other two are checked by their marks alone.
  h.SortBySubGroup();
  EXPECT_EQ(h.Items[0], d);
  EXPECT_EQ(h.Items[1], b);
  EXPECT_EQ(SubGroups(h), (std::vector<uint16_t>{0, 0, 1, 1}));

  // An unmarked master alone moves to the front.
  TGroupItems k(w.Pool.get(), e, a, 0);
  k.AddItem(c);
  k.SetHighlightMode(1, 0);
  // The master stays at the head even though unmarked items otherwise go last, so sorting never
  // changes which item is the master.
  k.SortBySubGroup();
  EXPECT_EQ(k.Items, (std::vector<TScanItem*>{e, a, c}));

  // Nothing without a mode or marks.
  TGroupItems m(w.Pool.get(), b, a, 0);
  m.SortBySubGroup();
  EXPECT_EQ(m.Items, (std::vector<TScanItem*>{b, a}));
  // The two folders differ, so the mode is set but leaves no marks, and the order must stay as it
  // is.
  m.SetHighlightMode(1, 0);
  m.SortBySubGroup();
  EXPECT_EQ(m.Items, (std::vector<TScanItem*>{b, a}));
}

// The four sizes have different magnitudes, so the volume shows which items were counted: 120 is
// 100 + 20, without the removed 3 and the hidden 4000. The wasted volume leaves out the master's
// 100, the copy one would keep.
TEST_F(GroupsTest, StatisticsCountVisiblePresentAndSelected) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 100);
  auto* b = w.Add(u"/X", u"b", 20);
  auto* c = w.Add(u"/X", u"c", 3);
  auto* d = w.Add(u"/X", u"d", 4000);
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  g.AddItem(d);
  b->View->Selected = 1;
  c->View->Selected = 1;
  c->View->Status = 3;  // removed, still visible while auto-hide is off
  d->View->Hidden = 1;
  d->View->Selected = 1;
  sGroupStatistics s;
  g.GetStatistics(s);
  EXPECT_EQ(s.Count, 4);
  EXPECT_EQ(s.Visible, 3);
  EXPECT_EQ(s.Present, 2);
  EXPECT_EQ(s.Selected, 2);
  EXPECT_EQ(s.SelectedPresent, 1);
  EXPECT_EQ(s.Volume, 120);
  EXPECT_EQ(s.WastedVolume, 20);
  EXPECT_EQ(g.GetStatistic(0), 2);
  EXPECT_EQ(g.GetStatistic(1), 1);

  // With auto-hide on, the removed item no longer counts as visible, and so it drops out of the
  // selected items as well.
  AutoHideEmptyGroups = true;
  g.GetStatistics(s);
  EXPECT_EQ(s.Visible, 2);
  EXPECT_EQ(s.Selected, 1);
  AutoHideEmptyGroups = false;

  // A hidden master is not in the volume, so it leaves nothing out of it.
  a->View->Hidden = 1;
  g.GetStatistics(s);
  EXPECT_EQ(s.Volume, 20);
  EXPECT_EQ(s.WastedVolume, 20);
  // A removed master neither.
  a->View->Hidden = 0;
  a->View->Status = 3;
  g.GetStatistics(s);
  EXPECT_EQ(s.Volume, 20);
  EXPECT_EQ(s.WastedVolume, 20);
  a->View->Status = 1;
  g.GetStatistics(s);
  EXPECT_EQ(s.WastedVolume, 20);
  EXPECT_EQ(s.Volume, 120);
}

TEST_F(GroupsTest, EmptyGroupHasZeroStatistics) {
  TWorld w(1);
  TGroupItems g(w.Pool.get(), nullptr, nullptr, 1);
  sGroupStatistics s;
  // A leftover value, to show that GetStatistics starts from zero and does not add to what the
  // caller passes in.
  s.Volume = 99;
  g.GetStatistics(s);
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(s.Volume, 0);
  EXPECT_EQ(s.WastedVolume, 0);
  EXPECT_TRUE(g.AllItemsHidden());
  EXPECT_EQ(g.GetKeyXor(), 0u);
  EXPECT_EQ(g.GetVisibleItem(0), nullptr);
  EXPECT_EQ(g.FindPrevSelected(INT32_MAX), -1);
  EXPECT_FALSE(g.PromoteFirstVisible());
  EXPECT_EQ(g.ReverseItems(), 0);
}

TEST_F(GroupsTest, OrderOperations) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 10);
  auto* b = w.Add(u"/X", u"b", 30);
  auto* c = w.Add(u"/X", u"c", 20);
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  EXPECT_EQ(g.SortItems(), 0);  // no item order
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{a, b, c}));
  // The result is the new master's size minus the old one's: c with 20 replaces a with 10.
  // SortItems returns the same difference further down, which is negative when a smaller item
  // takes the lead.
  EXPECT_EQ(g.ReverseItems(), 10);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{c, b, a}));
  EXPECT_EQ(g.SetMaster(b), c);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{b, c, a}));
  // MoveItem answers 1 when nothing moves: equal positions, a negative one, or 3 in a group whose
  // last index is 2. A successful move returns 0 and shifts the items in between by one place.
  EXPECT_EQ(g.MoveItem(1, 1), 1);
  EXPECT_EQ(g.MoveItem(-1, 0), 1);
  EXPECT_EQ(g.MoveItem(0, 3), 1);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{b, c, a}));
  EXPECT_EQ(g.MoveItem(0, 2), 0);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{c, a, b}));

  // The number chooses the size and its sign the direction. The order belongs to the search, not
  // to the group, so it takes effect with the next SortItems.
  w.Search->ItemOrder = -4;  // size, descending
  EXPECT_EQ(g.SortItems(), 30 - 20);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{b, c, a}));
  w.Search->ItemOrder = 4;
  EXPECT_EQ(g.SortItems(), 10 - 30);
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{a, c, b}));
}

TEST_F(GroupsTest, SelectionSearchAndHiding) {
  TWorld w(0);
  std::vector<TScanItem*> it;
  for (int k = 0; k < 5; ++k) it.push_back(w.Add(u"/X", std::u16string(1, char16_t(u'a' + k)), 1));
  TGroupItems g(w.Pool.get(), it[0], it[1], 0);
  for (int k = 2; k < 5; ++k) g.AddItem(it[k]);
  it[1]->View->Selected = 1;
  it[3]->View->Selected = 1;
  // The searches return a position, or -1 when nothing is found or the start is out of range.
  // INT32_MAX is the exception and means "from the end": a start of 5, just past the last item,
  // finds nothing.
  EXPECT_EQ(g.FindNextSelected(0), 1);
  EXPECT_EQ(g.FindNextSelected(2), 3);
  EXPECT_EQ(g.FindNextSelected(4), -1);
  EXPECT_EQ(g.FindNextSelected(-1), -1);
  EXPECT_EQ(g.FindPrevSelected(INT32_MAX), 3);
  EXPECT_EQ(g.FindPrevSelected(2), 1);
  EXPECT_EQ(g.FindPrevSelected(0), -1);
  EXPECT_EQ(g.FindPrevSelected(5), -1);
  EXPECT_EQ(g.FindPrevSelected(-1), -1);
  std::vector<TScanItem*> sel;
  g.GetSelectedItems(sel);
  EXPECT_EQ(sel, (std::vector<TScanItem*>{it[1], it[3]}));

  EXPECT_EQ(g.HideSelectedItems(), 2);
  // The second call returns 0, since only items that were still visible are counted.
  EXPECT_EQ(g.HideSelectedItems(), 0);
  EXPECT_EQ(g.CountVisibleItems(), 3);
  // The index counts visible items only: with b hidden, index 1 is the third item of the group.
  // Three are visible, so index 3 yields null.
  EXPECT_EQ(g.GetVisibleItem(1), it[2]);
  EXPECT_EQ(g.GetVisibleItem(3), nullptr);
  EXPECT_FALSE(g.AllItemsHidden());
  EXPECT_FALSE(g.IsToHide());
  it[0]->View->Status = 3;
  it[2]->View->Status = 4;
  it[4]->View->Hidden = 1;
  EXPECT_TRUE(g.AllItemsHidden());
  // Having nothing left to show is not enough to hide the group; the auto-hide switch must be on
  // as well.
  EXPECT_FALSE(g.IsToHide());
  AutoHideEmptyGroups = true;
  EXPECT_TRUE(g.IsToHide());
  AutoHideEmptyGroups = false;
  // Three items were hidden by flag and are shown again. The two with status 3 and 4 are not
  // touched, as they were never hidden that way.
  EXPECT_EQ(g.UnhideItems(), 3);
  EXPECT_FALSE(g.AllItemsHidden());
  // The group's own flag is enough to hide it, whatever its items show, and it is separate from
  // the pool's filter.
  g.Hidden = true;
  EXPECT_TRUE(g.IsToHide());
  EXPECT_FALSE(g.PoolHidesGroup());
}

TEST_F(GroupsTest, PromoteFirstVisible) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 1);
  auto* b = w.Add(u"/X", u"b", 1);
  auto* c = w.Add(u"/X", u"c", 1);
  auto* d = w.Add(u"/X", u"d", 1);
  TGroupItems g(w.Pool.get(), a, b, 0);
  g.AddItem(c);
  g.AddItem(d);
  EXPECT_FALSE(g.IsFirstVisibleRemoved());
  EXPECT_FALSE(g.PromoteFirstVisible());
  a->View->Hidden = 1;
  b->View->Status = 3;
  c->View->Hidden = 1;
  EXPECT_TRUE(g.IsFirstVisibleRemoved());
  EXPECT_TRUE(g.PromoteFirstVisible());
  // The hidden a is skipped, so the removed b is the first visible item, and d is the first one
  // both visible and present. It trades places with a at the head instead of pushing the others
  // down, so b and c keep their positions.
  EXPECT_EQ(g.Items, (std::vector<TScanItem*>{d, b, c, a}));
  // The only present item after the removed one is hidden: nothing moves, though the group
  // still holds a present item.
  TGroupItems h(w.Pool.get(), b, c, 0);
  EXPECT_FALSE(h.PromoteFirstVisible());
  c->View->Hidden = 1;
  b->View->Status = 3;
  EXPECT_TRUE(h.IsFirstVisibleRemoved());
  EXPECT_FALSE(h.PromoteFirstVisible());
  EXPECT_EQ(h.Items, (std::vector<TScanItem*>{b, c}));
  // With c gone too, no present item is left in the group, hidden or not, and a removed first item
  // is no longer reported.
  c->View->Status = 4;
  EXPECT_FALSE(h.IsFirstVisibleRemoved());
}

// With true the folder must match exactly, including case; with false, items in subfolders count
// as well. It does not work upwards: an item in /m/Photos is not in /m/Photos/2020.
TEST_F(GroupsTest, FoldersSearchedFlagsAndKeys) {
  TWorld w(0);
  auto* a = w.Add(u"/m/Photos", u"a", 1);
  auto* b = w.Add(u"/m/Photos/2020", u"b", 1);
  a->Searched = 1;
  a->Row.PathHash[0] = 0x0F;
  b->Row.PathHash[0] = 0xF1;
  TGroupItems g(w.Pool.get(), a, nullptr, 0);
  EXPECT_FALSE(g.HasSearchedAndOtherItems());
  EXPECT_TRUE(g.HasItemInFolder(u"/m/Photos", true));
  EXPECT_FALSE(g.HasItemInFolder(u"/m/photos", true));
  EXPECT_FALSE(g.HasItemInFolder(u"/m", true));
  EXPECT_TRUE(g.HasItemInFolder(u"/m", false));
  EXPECT_FALSE(g.HasItemInFolder(u"/m/Photos/2020", false));
  g.AddItem(b);
  EXPECT_TRUE(g.HasItemInFolder(u"/m/Photos/2020", true));
  EXPECT_TRUE(g.HasSearchedAndOtherItems());
  // Byte 0 of the keys ends up in the low 8 bits of the result: 0x0F xor 0xF1 = 0xFE.
  EXPECT_EQ(g.GetKeyXor() & 0xFF, 0xFEu);
}

TEST_F(GroupsTest, UpdatesSkipItemsOfNewGroups) {
  TWorld w(0);
  auto* a = w.Add(u"/X", u"a", 1);
  auto* b = w.Add(u"/X", u"b", 1);
  auto* c = w.Add(u"/X", u"c", 1);
  auto* d = w.Add(u"/X", u"d", 1);
  TGroupItems old(w.Pool.get(), a, b, 0);
  sGroupUpdates u(0);
  EXPECT_TRUE(u.IsEmpty());
  auto fresh = std::make_unique<TGroupItems>(w.Pool.get(), c, nullptr, 0);
  // Has to be registered before its item is reported. Updates to items of a new group are dropped,
  // since the group is reported as a whole; adding d to the group is what links the two.
  u.AddNewGroup(fresh.get());
  fresh->AddItem(d);
  u.AddUpdatedItem(d);
  EXPECT_FALSE(u.UpdatedItems);
  old.AddItem(w.Add(u"/X", u"e", 1));
  u.AddUpdatedItem(old.Items.back());
  ASSERT_TRUE(u.UpdatedItems);
  EXPECT_EQ(u.UpdatedItems->size(), 1u);
  EXPECT_EQ(u.NewGroups->size(), 1u);
  // The update record only borrows the groups: fresh still belongs to the test, and the old group
  // keeps its three items.
  u.Free();
  EXPECT_TRUE(u.IsEmpty());
  EXPECT_EQ(old.Count(), 3);
}

}  // namespace

namespace {

// In a pool of kind 0 the value is read bit by bit: bit 0 hides groups of kind 0 and bit 1 those
// of kind 2, so 3 hides both but leaves kind 1 visible. In pools of the other kinds, a value other
// than 0 hides the group whatever its own kind, as 4 does for pool kind 1.
TEST(GroupPoolFilter, HiddenGroupsByKind) {
  struct Case {
    int8_t poolKind;
    int32_t hidden;
    int32_t groupKind;
    bool hides;
  } cases[] = {
      {0, 0, 0, false}, {0, 1, 0, true},  {0, 1, 2, false}, {0, 2, 0, false}, {0, 2, 2, true},
      {0, 3, 1, false}, {0, 3, 2, true},  {1, 0, 0, false}, {1, 4, 0, true},  {2, 1, 1, true},
      {3, 2, 2, true},  {3, 0, 2, false},
  };
  for (const Case& c : cases) {
    scantest::TWorld w(c.poolKind);
    w.Pool->HiddenGroups = c.hidden;
    TGroupItems g(w.Pool.get(), nullptr, nullptr, c.groupKind);
    EXPECT_EQ(w.Pool->HidesGroup(g), c.hides) << int(c.poolKind) << " " << c.hidden << " " << c.groupKind;
    EXPECT_EQ(g.PoolHidesGroup(), c.hides);
    // The groups here are empty, and an empty group counts as having its items hidden. This line
    // therefore equals the pool's answer only while AutoHideEmptyGroups is false.
    EXPECT_EQ(g.IsToHide(), c.hides);
  }
}

}  // namespace
