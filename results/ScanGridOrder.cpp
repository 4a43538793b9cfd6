// The two orders of a grid: items inside every shown group (the search's item-order code, the
// comparison itself is TGroupItems::SortItems) and the shown groups (the group-order code).
// Every group comparison is a sign of a comparison in the field's own width, never a difference,
// and the tie-breaks (group key, then display id) are never negated: the comparator is a strict
// total order in both directions.
#include <algorithm>
#include <cstdlib>

#include "foundation/LibGenControls.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

namespace {

template <typename T>
int32_t Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

uint64_t KnownSize(const TScanItem* i) { return i && i->Size != ~uint64_t(0) ? i->Size : 0; }
const TScanItem* First(const TGroupItems* g) { return g->Items.empty() ? nullptr : g->Items.front(); }
int32_t PoolKind(const TGroupItems* g) { return g->Pool ? g->Pool->Kind : 0; }

int32_t SignOf(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

UnicodeString DeviceText(const sItemMetadata& m) { return m.Texts[mdCameraMaker] + u" " + m.Texts[mdCameraModel]; }

int32_t Primary(int32_t criterion, const TGroupItems* a, const TGroupItems* b) {
  const TScanItem *fa = First(a), *fb = First(b);
  switch (criterion) {
    case 1: return Sign(a->Count(), b->Count());
    case 2: return Sign(a->Volume - int64_t(KnownSize(fa)), b->Volume - int64_t(KnownSize(fb)));
    case 3: return Sign(KnownSize(fa), KnownSize(fb));
    case 4: {
      const int32_t k = Sign(a->Kind, b->Kind);
      return k != 0 ? k : Sign(PoolKind(b), PoolKind(a));
    }
    case 5: {
      if (!fa || !fb || !fa->Name || !fb->Name) return Sign(fa != nullptr, fb != nullptr);
      return SignOf(CompareTextLocale(AnsiLowerCase(*fa->Name), AnsiLowerCase(*fb->Name)));
    }
    case 6: {
      if (!fa || !fb || PoolKind(a) != PoolKind(b)) return 0;
      switch (PoolKind(a)) {
        case 1:
        case 2:
          return Sign(uint64_t(fa->Row.MediaWidth) * fa->Row.MediaHeight,
                      uint64_t(fb->Row.MediaWidth) * fb->Row.MediaHeight);
        case 3: return Sign(fa->Row.MediaRate, fb->Row.MediaRate);
        default: return 0;
      }
    }
    default: break;
  }
  // 7 to 13: the first items' metadata, B against A, only when both have a record.
  if (!fa || !fb || !fa->Metadata || !fb->Metadata) return 0;
  const sItemMetadata &ma = *fa->Metadata, &mb = *fb->Metadata;
  switch (criterion) {
    case 7: return Sign(mb.Fixed.DateTaken, ma.Fixed.DateTaken);
    case 8: return SignOf(CompareTextOrdinal(mb.Texts[mdTitle], ma.Texts[mdTitle]));
    case 9: return SignOf(CompareTextOrdinal(mb.Texts[mdAlbum], ma.Texts[mdAlbum]));
    case 10: return SignOf(CompareTextOrdinal(mb.Texts[mdArtist], ma.Texts[mdArtist]));
    case 11: return SignOf(CompareTextOrdinal(mb.Texts[mdGenre], ma.Texts[mdGenre]));
    case 12: return Sign(mb.Fixed.Year, ma.Fixed.Year);
    case 13: return SignOf(CompareTextOrdinal(DeviceText(mb), DeviceText(ma)));
    default: return 0;
  }
}

// Groups the criterion cannot compare (first items of different media kinds for the dimensions,
// a side without metadata for the metadata criteria) count as equal to the others. Equality must
// stay transitive for the sort, so such groups are ranked apart first, by a class that no
// direction negates: they keep the same relative order both ways, as ties do.
int32_t Incomparable(int32_t criterion, const TGroupItems* a, const TGroupItems* b) {
  const TScanItem *fa = First(a), *fb = First(b);
  if (criterion == 6) return Sign(fa ? PoolKind(a) : -1, fb ? PoolKind(b) : -1);
  if (criterion >= 7 && criterion <= 13) return Sign(fa && fa->Metadata != nullptr, fb && fb->Metadata != nullptr);
  return 0;
}

}  // namespace

int32_t TScanDrawGrid::CompareGroups(int32_t code, const TGroupItems* a, const TGroupItems* b) {
  if (a == b) return 0;
  if (code != 0)
    if (const int32_t apart = Incomparable(std::abs(code), a, b)) return apart;
  int32_t r = code == 0 ? 0 : Primary(std::abs(code), a, b);
  if (code < 0) r = -r;
  if (r != 0) return r;
  r = Sign(a->GetKeyXor(), b->GetKeyXor());
  if (r != 0) return r;
  return Sign(a->DisplayId, b->DisplayId);
}

// ---- items

void TScanDrawGrid::ReorderItems() {
  if (!Scan || Scan->ItemOrder == 0) return;
  LockRedraw(this);
  for (TGroupItems* g : *ShownGroups) MastersVolume += uint64_t(g->SortItems());
  Invalidate();
  UnlockRedraw(this);
  Scan->ApplyGroupUpdates(nullptr);
}

namespace {
// The criteria of the order-by operations, in their order.
enum : int32_t {
  kByPathFilename = 1,
  kByFilename,
  kByFileDate,
  kByFileSize,
  kByFileExtension,
  kByQuality,
  kByDimensions,
  kByBitrate,
  kByRate,
  kByDuration
};
}  // namespace

#define ZK_ORDER_BY(name, k)                             \
  void TScanDrawGrid::name(bool ascending) {             \
    if (!Scan) return;                                   \
    Scan->ItemOrder = ascending ? (k) : -(k);            \
    ReorderItems();                                      \
  }
ZK_ORDER_BY(OrderByPathFilename, kByPathFilename)
ZK_ORDER_BY(OrderByFileDate, kByFileDate)
ZK_ORDER_BY(OrderByFileSize, kByFileSize)
ZK_ORDER_BY(OrderByFileExtension, kByFileExtension)
ZK_ORDER_BY(OrderByQuality, kByQuality)
ZK_ORDER_BY(OrderByDimensions, kByDimensions)
ZK_ORDER_BY(OrderByBitrate, kByBitrate)
ZK_ORDER_BY(OrderByRate, kByRate)
ZK_ORDER_BY(OrderByDuration, kByDuration)
#undef ZK_ORDER_BY

void TScanDrawGrid::OrderByFilename(bool ascending) {
  if (!Scan) return;
  Marks.ItemCriterion = kByFilename;
  Scan->ItemOrder = ascending ? kByFilename : -kByFilename;
  ReorderItems();
}

void TScanDrawGrid::SelectItemOrder(int32_t criterion) {
  if (!Scan || criterion < 1 || criterion > 17) return;
  Marks.ItemCriterion = criterion;
  Scan->ItemOrder = Marks.ItemAscending ? criterion : -criterion;
  ReorderItems();
}

void TScanDrawGrid::SetItemOrderAscending() {
  if (!Scan) return;
  Marks.ItemAscending = true;
  Scan->ItemOrder = std::abs(Scan->ItemOrder);
  ReorderItems();
}

void TScanDrawGrid::SetItemOrderDescending() {
  if (!Scan) return;
  Marks.ItemAscending = false;
  Scan->ItemOrder = -std::abs(Scan->ItemOrder);
  ReorderItems();
}

void TScanDrawGrid::ReverseItemOrder() {
  if (!Scan) return;
  LockRedraw(this);
  Scan->ItemOrder = 0;
  Marks.ItemCriterion = 0;
  for (TGroupItems* g : *ShownGroups) MastersVolume += uint64_t(g->ReverseItems());
  Invalidate();
  UnlockRedraw(this);
  Scan->ApplyGroupUpdates(nullptr);
}

// ---- groups

void TScanDrawGrid::SortGroups() {
  if (!Scan) return;
  const int32_t code = Scan->GroupOrder;
  LockRedraw(this);
  if (code != 0 && code >= -13 && code <= 13) {
    std::sort(ShownGroups->begin(), ShownGroups->end(),
              [code](const TGroupItems* a, const TGroupItems* b) { return CompareGroups(code, a, b) < 0; });
    ShownGroupsChanged();
    Invalidate();
  }
  UnlockRedraw(this);
}

void TScanDrawGrid::SelectGroupOrder(int32_t criterion) {
  if (!Scan || criterion < 1 || criterion > 13) return;
  if (Scan->IsScanOver(true)) Marks.GroupCriterion = criterion;
  Scan->GroupOrder = Marks.GroupAscending ? criterion : -criterion;
  SortGroups();
}

void TScanDrawGrid::SetGroupOrderAscending() {
  if (!Scan) return;
  Marks.GroupAscending = true;
  Scan->GroupOrder = std::abs(Scan->GroupOrder);
  SortGroups();
}

void TScanDrawGrid::SetGroupOrderDescending() {
  if (!Scan) return;
  Marks.GroupAscending = false;
  Scan->GroupOrder = -std::abs(Scan->GroupOrder);
  SortGroups();
}

void TScanDrawGrid::OrderBySizeAndMasterSize() {
  if (!Scan || !Scan->IsScanOver(true)) return;
  Marks.ItemCriterion = kByFileSize;
  Scan->ItemOrder = Marks.ItemAscending ? kByFileSize : -kByFileSize;
  ReorderItems();
  if (!Scan->IsScanOver(true)) return;
  Marks.GroupCriterion = 3;
  Scan->GroupOrder = Marks.GroupAscending ? 3 : -3;
  SortGroups();
}

void TScanDrawGrid::ReverseGroupOrder() {
  std::reverse(ShownGroups->begin(), ShownGroups->end());
  ShownGroupsChanged();
  Invalidate();
}

int32_t TScanDrawGrid::GetGroupRowCount() const {
  if (RowCount() >= 3) return RowCount() - FixedRows();
  return !ShownGroups->empty() && ShownGroups->front() ? 1 : 0;
}
