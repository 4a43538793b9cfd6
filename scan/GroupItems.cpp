/*
 * Manages one group of scan items: their order, sub-group marks, visibility and totals. The first
 * item is the master, whose size is left out of the wasted volume, so reordering can change that
 * figure. Adding an item creates the view in which later calls find its status, selection and
 * marks. Highlighting writes the sub-group marks that sorting by sub-group then reads, so it has
 * to run first. The update record at the end gathers new groups and, separately, items that joined
 * older ones.
 */
#include "scan/GroupItems.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPaths.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"

namespace {

bool IsPresentStatus(const TScanItem* i) { return i->View->Status == 0 || i->View->Status == 1; }
bool IsVisible(const TScanItem* i) { return !i->View->IsHidden(); }
int64_t SizeOf(const TScanItem* i) { return int64_t(i->Size); }

UnicodeString NameWithoutExtension(const TScanItem& i) {
  if (!i.Name) return {};
  const UnicodeString ext = ExtractFileExt(*i.Name);
  // Cuts by the extension's length, so only the last one goes: "a.tar.gz" leaves "a.tar".
  return i.Name->substr(0, i.Name->size() - ext.size());
}

// With a tolerance of 0 the values must be equal.
bool WithinTolerance(double a, double b, int32_t tolerance) {
  if (tolerance <= 0) return a == b;
  // The limit itself still matches: a tolerance of 5 accepts a difference of exactly 5 percent.
  return float(tolerance) >= PercentDifference(a, b);
}

bool IsMediaKind(int32_t kind, bool image, bool video, bool audio) {
  return (kind == 1 && image) || (kind == 2 && video) || (kind == 3 && audio);
}

// Whether items i and j fall in one sub-group under the mode.
bool PairMatches(int32_t mode, int32_t kind, const TScanItem& i, const TScanItem& j) {
  const TRegistrySettings& s = RegistrySettings;
  switch (mode) {
    case 1: return i.Folder && j.Folder && *i.Folder == *j.Folder;
    case 2: return NameWithoutExtension(i) == NameWithoutExtension(j);
    case 3: return i.ComparedDate == j.ComparedDate;
    case 4: return i.Size == j.Size;
    case 5: return i.Extension() == j.Extension();
    case 6: return i.Name && j.Name && *i.Name == *j.Name;
    case 8: {
      if (!IsMediaKind(kind, true, true, false)) return false;
      // Converted before multiplying, so large dimensions cannot overflow an integer. Only the
      // area counts: 1920 by 1080 matches 1080 by 1920.
      const double a = double(i.Row.MediaWidth) * i.Row.MediaHeight;
      // An item with no area starts no match; otherwise two items of zero area would count as
      // equal.
      if (a == 0) return false;
      return WithinTolerance(a, double(j.Row.MediaWidth) * j.Row.MediaHeight, s.SameDimension100);
    }
    case 9: {
      if (!IsMediaKind(kind, false, true, true)) return false;
      if (i.Duration() == 0) return false;
      return WithinTolerance(double(i.Duration()), double(j.Duration()), s.SameDuration100);
    }
    case 10: return IsMediaKind(kind, false, true, true) && i.Row.CodecId == j.Row.CodecId;
    case 11:
      return IsMediaKind(kind, false, true, true) &&
             WithinTolerance(double(i.Row.MediaRate), double(j.Row.MediaRate), s.SameRate100);
    case 12:
      return IsMediaKind(kind, false, true, true) &&
             WithinTolerance(double(i.GetQuality()), double(j.GetQuality()), s.SameBitrate100);
    // Modes 7 and 13 need no comparison of pairs and are dealt with in SetHighlightMode before
    // this is reached.
    default: return false;
  }
}

}  // namespace

TGroupItems::TGroupItems(nsScan::TGroupPool* pool, TScanItem* first, TScanItem* second, int32_t kind)
    : Kind(kind), Pool(pool) {
  // AddItem reads Kind and Pool, which the initialisers have set by now. The first item that is
  // not null becomes the master; null ones are skipped.
  AddItem(first);
  AddItem(second);
}

void TGroupItems::AddItem(TScanItem* item) {
  if (!item) return;
  try {
    Volume += SizeOf(item);
    // The view has to exist before the group or any mark can be written to it.
    item->CreateView(Kind == 0);
    item->View->Group = this;
    Items.push_back(item);
    // Content is compared only in groups of kind 0, and only when the pool asks for it.
    if (Kind != 0 || !Pool || !Pool->IdentifySameContent) return;
    for (TScanItem* other : Items) {
      if (other == item) continue;
      if (!item->IsSameContent(*other)) continue;
      // The first match opens a sub-group and the new item joins it. With the counter at 0, if C
      // equals A but not B, A and C get 0 and B stays unmarked. One match is enough, since the
      // others with that content share its number.
      if (other->View->SameContentIndex == kNoSubGroup) other->View->SameContentIndex = uint16_t(SameContentCounter++);
      item->View->SameContentIndex = other->View->SameContentIndex;
      break;
    }
  } catch (const ExceptionEx&) {
    // Passed on unchanged; only other exceptions are wrapped with the place where they occurred.
    throw;
  } catch (const std::exception& e) {
    throw ExceptionEx::FromException(u"ScanGroupItems", __LINE__, u"AddItem", e, 4);
  }
}

void TGroupItems::SetHighlightMode(int32_t mode, int32_t value) {
  // Repeating mode 13 adds marks and keeps the earlier ones. Value 1 with A selected, then value 2
  // with only B selected, leaves A at 1 and B at 2. Any other call starts from cleared marks.
  if (mode == 13 && HighlightMode == 13) {
    for (TScanItem* i : Items)
      if (IsVisible(i) && i->View->Selected) i->View->HighlightSubGroup = uint16_t(value);
    return;
  }
  HighlightMode = 0;
  HighlightCounter = 0;
  for (TScanItem* i : Items) i->View->HighlightSubGroup = kNoSubGroup;
  // A mode outside 1 to 13 ends here, which switches highlighting off.
  if (mode <= 0 || mode > 13) return;
  HighlightMode = mode;
  if (mode == 7) {
    // Reuses the numbers AddItem gave for equal content, without comparing again.
    for (TScanItem* i : Items)
      if (IsVisible(i)) i->View->HighlightSubGroup = i->View->SameContentIndex;
    return;
  }
  if (mode == 13) {
    for (TScanItem* i : Items)
      if (IsVisible(i) && i->View->Selected) i->View->HighlightSubGroup = uint16_t(value);
    return;
  }
  const int32_t kind = Pool ? Pool->Kind : 0;
  const size_t n = Items.size();
  for (size_t a = 0; a < n; ++a) {
    TScanItem* i = Items[a];
    // A marked item starts no sub-group of its own. By size, 10, 20, 10, 10, 20 becomes 0, 1, 0,
    // 0, 1.
    if (!IsVisible(i) || i->View->HighlightSubGroup != kNoSubGroup) continue;
    for (size_t b = a + 1; b < n; ++b) {
      TScanItem* j = Items[b];
      if (!IsVisible(j) || !PairMatches(mode, kind, *i, *j)) continue;
      // A number is used up only once a partner is found, so items without a match stay unmarked
      // and leave no gaps.
      if (i->View->HighlightSubGroup == kNoSubGroup) {
        i->View->HighlightSubGroup = uint16_t(HighlightCounter);
        j->View->HighlightSubGroup = uint16_t(HighlightCounter);
        ++HighlightCounter;
      } else {
        j->View->HighlightSubGroup = i->View->HighlightSubGroup;
      }
    }
  }
}

void TGroupItems::SortBySubGroup() {
  if (HighlightMode == 0 || Items.empty()) return;
  if (std::none_of(Items.begin(), Items.end(),
                   [](const TScanItem* i) { return i->View->HighlightSubGroup != kNoSubGroup; }))
    return;
  // Remembered before sorting, because sorting by mark may put another item in front.
  TScanItem* master = Items.front();
  std::stable_sort(Items.begin(), Items.end(), [](const TScanItem* a, const TScanItem* b) {
    return a->View->HighlightSubGroup < b->View->HighlightSubGroup;
  });
  const uint16_t g = master->View->HighlightSubGroup;
  if (g == kNoSubGroup) {
    // Only the master moves to the front.
    auto it = std::find(Items.begin(), Items.end(), master);
    std::rotate(Items.begin(), it, it + 1);
  } else {
    auto first = std::find_if(Items.begin(), Items.end(),
                              [g](const TScanItem* i) { return i->View->HighlightSubGroup == g; });
    auto last = std::find_if(first, Items.end(), [g](const TScanItem* i) { return i->View->HighlightSubGroup != g; });
    // The sort made the master's sub-group one unbroken run, which moves to the front whole while
    // the others keep their order: 0, 0, 1, 1, 2 with the master in 1 becomes 1, 1, 0, 0, 2.
    std::rotate(Items.begin(), first, last);
  }
  if (Items.front() != master) SetMaster(master);
}

// Swaps rather than shifts: with C chosen, A B C D becomes C B A D. An item not in the group
// changes nothing. The former master is returned either way.
TScanItem* TGroupItems::SetMaster(TScanItem* item) {
  if (Items.empty()) return nullptr;
  TScanItem* former = Items.front();
  auto it = std::find(Items.begin(), Items.end(), item);
  if (it != Items.end()) std::iter_swap(Items.begin(), it);
  return former;
}

// Returns how much larger the new first item is than the old one: from 100 to 300 gives 200. When
// both are visible and present, the group's wasted volume falls by that amount.
int64_t TGroupItems::SortItems() {
  const TScan* s = Pool ? Pool->Search : nullptr;
  if (!s || s->ItemOrder == 0 || Items.empty()) return 0;
  const int64_t before = SizeOf(Items.front());
  // Ties fall to the exact path, in the same direction whatever the code's sign, so that a
  // descending order is the ascending one reversed among items that differ.
  std::stable_sort(Items.begin(), Items.end(), [](const TScanItem* a, const TScanItem* b) {
    const int32_t c = a->CompareForItemOrder(*b);
    if (c != 0) return c < 0;
    // The pointers are compared first, so a string shared by both items needs no text comparison.
    if (a->Folder != b->Folder && a->Folder && b->Folder && *a->Folder != *b->Folder) return *a->Folder < *b->Folder;
    if (a->Name != b->Name && a->Name && b->Name && *a->Name != *b->Name) return *a->Name < *b->Name;
    return false;
  });
  return SizeOf(Items.front()) - before;
}

int64_t TGroupItems::ReverseItems() {
  if (Items.empty()) return 0;
  const int64_t before = SizeOf(Items.front());
  std::reverse(Items.begin(), Items.end());
  return SizeOf(Items.front()) - before;
}

int32_t TGroupItems::MoveItem(int32_t from, int32_t to) {
  const int32_t n = Count();
  if (from == to || from < 0 || to < 0 || from >= n || to >= n) return 1;
  TScanItem* item = Items[size_t(from)];
  Items.erase(Items.begin() + from);
  // The target is the index after the move: taking A B C D from 0 to 2 gives B C A D. After the
  // erase, a target of n - 1 is the end, where inserting is still valid.
  Items.insert(Items.begin() + to, item);
  return 0;
}

// Counts from 0 over visible items only: with a hidden item followed by A and B, 1 gives B. The
// counter drops only when the visibility test has passed.
TScanItem* TGroupItems::GetVisibleItem(int32_t n) const {
  if (n < 0) return nullptr;
  for (TScanItem* i : Items)
    if (IsVisible(i) && n-- == 0) return i;
  return nullptr;
}

int32_t TGroupItems::CountVisibleItems() const {
  return int32_t(std::count_if(Items.begin(), Items.end(), IsVisible));
}

void TGroupItems::GetStatistics(sGroupStatistics& s) const {
  s = sGroupStatistics{};
  // This count includes hidden items; the figures gathered below cover visible ones only.
  s.Count = Count();
  for (const TScanItem* i : Items) {
    if (!IsVisible(i)) continue;
    const bool present = IsPresentStatus(i);
    ++s.Visible;
    if (present) {
      ++s.Present;
      s.Volume += SizeOf(i);
    }
    if (i->View->Selected) {
      ++s.Selected;
      if (present) ++s.SelectedPresent;
    }
  }
  // Three visible, present items of 100 give a volume of 300 and 200 wasted. If the first is no
  // longer present, both are 200.
  s.WastedVolume = s.Volume;
  // The first item's size leaves the volume only when the volume counted it.
  if (!Items.empty() && IsVisible(Items.front()) && IsPresentStatus(Items.front()))
    s.WastedVolume -= SizeOf(Items.front());
}

int32_t TGroupItems::GetStatistic(int32_t which) const {
  sGroupStatistics s;
  GetStatistics(s);
  return which == 0 ? s.Selected : s.SelectedPresent;
}

int32_t TGroupItems::FirstVisibleIndex() const {
  for (int32_t k = 0; k < Count(); ++k)
    if (IsVisible(Items[size_t(k)])) return k;
  return -1;
}

// True when the first visible item has status 3 while some item is still present. That item may
// itself be hidden, in which case PromoteFirstVisible finds nothing to promote.
bool TGroupItems::IsFirstVisibleRemoved() const {
  const int32_t f = FirstVisibleIndex();
  if (f < 0 || Items[size_t(f)]->View->Status != 3) return false;
  return std::any_of(Items.begin(), Items.end(), IsPresentStatus);
}

bool TGroupItems::PromoteFirstVisible() {
  const int32_t f = FirstVisibleIndex();
  if (f < 0 || Items[size_t(f)]->View->Status != 3) return false;
  for (int32_t k = f + 1; k < Count(); ++k) {
    TScanItem* i = Items[size_t(k)];
    if (IsVisible(i) && IsPresentStatus(i)) {
      // Swaps with index 0 and not with f, so the item becomes master even when hidden items stand
      // before f.
      std::swap(Items[0], Items[size_t(k)]);
      return true;
    }
  }
  return false;
}

// The search includes the given index, so to go on after a hit the caller passes the next one. An
// index past the end gives -1.
int32_t TGroupItems::FindNextSelected(int32_t index) const {
  if (index < 0) return -1;
  for (int32_t k = index; k < Count(); ++k)
    if (Items[size_t(k)]->View->Selected) return k;
  return -1;
}

int32_t TGroupItems::FindPrevSelected(int32_t index) const {
  // INT32_MAX means to start at the last item. In an empty group this becomes -1, which the next
  // test turns away.
  if (index == INT32_MAX) index = Count() - 1;
  if (index < 0 || index >= Count()) return -1;
  for (int32_t k = index; k >= 0; --k)
    if (Items[size_t(k)]->View->Selected) return k;
  return -1;
}

void TGroupItems::GetSelectedItems(std::vector<TScanItem*>& out) const {
  for (TScanItem* i : Items)
    if (i->View->Selected) out.push_back(i);
}

int32_t TGroupItems::HideSelectedItems() {
  int32_t n = 0;
  for (TScanItem* i : Items)
    if (i->View->Selected && !i->View->Hidden) {
      i->View->Hidden = 1;
      ++n;
    }
  return n;
}

int32_t TGroupItems::UnhideItems() {
  int32_t n = 0;
  for (TScanItem* i : Items)
    if (i->View->Hidden) {
      i->View->Hidden = 0;
      ++n;
    }
  return n;
}

// Statuses 3 and 4 count as hidden even without the flag. An empty group gives true.
bool TGroupItems::AllItemsHidden() const {
  return std::all_of(Items.begin(), Items.end(), [](const TScanItem* i) {
    return i->View->Hidden || i->View->Status == 3 || i->View->Status == 4;
  });
}

bool TGroupItems::PoolHidesGroup() const { return Pool && Pool->HidesGroup(*this); }

// Any one reason is enough. The items are examined only when neither flag nor pool hides the group
// and automatic hiding is on.
bool TGroupItems::IsToHide() const {
  return Hidden || PoolHidesGroup() || (AutoHideEmptyGroups.load() && AllItemsHidden());
}

bool TGroupItems::HasItemInFolder(const UnicodeString& folder, bool directly) const {
  for (const TScanItem* i : Items) {
    if (!i->Folder) continue;
    const int32_t r = CompareDirNesting(folder, *i->Folder);
    // Result 3 is accepted in both modes, -1 only when the item need not lie directly in the
    // folder.
    if (r == 3 || (!directly && r == -1)) return true;
  }
  return false;
}

bool TGroupItems::HasSearchedAndOtherItems() const {
  bool searched = false, other = false;
  for (const TScanItem* i : Items) (i->Searched ? searched : other) = true;
  return searched && other;
}

// The order of the items does not affect the result, so sorting or changing the master leaves it
// as it was. Two equal keys cancel out, and an empty group gives 0.
uint64_t TGroupItems::GetKeyXor() const {
  uint64_t x = 0;
  for (const TScanItem* i : Items) x ^= i->GetKeyLow();
  return x;
}

void sGroupUpdates::AddNewGroup(TGroupItems* group) {
  if (!NewGroups) NewGroups = std::make_unique<std::vector<TGroupItems*>>();
  NewGroups->push_back(group);
}

void sGroupUpdates::AddUpdatedItem(TScanItem* item) {
  TGroupItems* g = item->View ? item->View->Group : nullptr;
  // An item of a new group is already covered by the group's own entry. This works only if the
  // group was added before its items are reported.
  if (NewGroups && g && std::find(NewGroups->begin(), NewGroups->end(), g) != NewGroups->end()) return;
  if (!UpdatedItems) UpdatedItems = std::make_unique<std::vector<TScanItem*>>();
  UpdatedItems->push_back(item);
}

void sGroupUpdates::Free() {
  // Frees only the two lists; the groups and items they point to live on.
  NewGroups.reset();
  UpdatedItems.reset();
}
