/*
 * Implements the row lists of non-unique keys and the factory that hides each index structure
 * behind TDBLiteIndex. MakeFieldIndex picks a key type by the field's width and a wrapper by its
 * index kind; the wrappers load raw key bytes and pass them to a tree or map. Trees can also be
 * filled in bulk: entries are sorted by key and row, runs of equal keys are refused or gathered
 * into row lists, and the tree is loaded once. Row lists store no capacity, so growing and
 * shrinking must both follow the same step table.
 */
#include "cachedb/DBLiteIndex.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>
#include <iterator>
#include <type_traits>

namespace {

const int32_t kCapacitySteps[] = {
    1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2398,
    3597, 5395, 8092, 12138, 18207, 27310, 40965, 81912, 98296, 134105, 174337, 226639, 294631,
    383021, 497928, 647306, 841499, 1093949, 1422134, 1848775, 2403408, 3124431, 4061760,
    5280289, 6864376, 8923689, 11600796, 15081035, 19605346, 25486950, 33133036, 43072947,
    55994832, 72793282, 94631267, 123020647, 159926842, 207904895, 270276364, 351359274,
    456767057, 593797174, 771936327, 1003517225, 1304572394, 1695944112, 2147483647};

}  // namespace

int32_t TDBLiteRowList::NextCapacity(int32_t needed) {
  // This is what a Count of INT32_MAX plus one wraps to.
  if (needed == INT32_MIN) return -1;
  if (needed >= 1 && needed <= 4) return needed;
  if (needed <= 4) return 0;
  // needed = s + 1 for a step s from 4 on gives the step after s.
  const int32_t* begin = std::begin(kCapacitySteps) + 3;
  const int32_t* end = std::end(kCapacitySteps);
  // Only a count that sits exactly on a step means a full array. needed 5 gives s = 4, a step, so
  // the answer is 6; needed 6 gives s = 5, no step, so the spare slot is used and the answer is 0.
  int32_t s = needed - 1;
  int lo = 0, hi = int(end - begin) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (begin[mid] == s) return begin + mid + 1 < end ? begin[mid + 1] : 0;
    if (begin[mid] < s) lo = mid + 1;
    else hi = mid - 1;
  }
  return 0;
}

int32_t TDBLiteRowList::CapacityFor(int32_t count) {
  if (count <= 0) return 0;
  // A count of 5 gets 6 slots and 20 gets 28, the same room Grow would have reached. A bulk-made
  // list needs this, because Grow later infers the capacity from Count alone.
  const int32_t* at = std::lower_bound(std::begin(kCapacitySteps), std::end(kCapacitySteps), count);
  return at == std::end(kCapacitySteps) ? count : *at;
}

bool TDBLiteRowList::Grow(TDBLitePrivateHeap* heap) {
  // Call this before storing the new row and raising Count, which stays unchanged here. The
  // unsigned addition lets a full count wrap without signed overflow.
  int32_t cap = NextCapacity(int32_t(uint32_t(Count) + 1u));
  if (cap == 0) return true;
  if (cap < 0) return false;
  size_t bytes = sizeof(RowId) * size_t(cap);
  if (heap) {
    void* p = heap->ReAlloc(Rows, bytes);
    // The old array is still valid and still in Rows, so the list is intact after a failure.
    if (!p) return false;
    Rows = static_cast<RowId*>(p);
    return true;
  }
  RowId* fresh = static_cast<RowId*>(std::malloc(bytes));
  if (!fresh) return false;
  if (Rows) {
    std::memcpy(fresh, Rows, sizeof(RowId) * size_t(Count));
    std::free(Rows);
  }
  Rows = fresh;
  return true;
}

void TDBLiteRowList::Erase(int32_t first, int32_t last, TDBLitePrivateHeap* heap) {
  if (last == -1) last = first;
  int32_t n = last - first + 1;
  // Closes the gap by moving the tail down; the ranges may overlap, hence memmove.
  std::memmove(Rows + first, Rows + last + 1, sizeof(RowId) * size_t(Count - last - 1));
  Count -= n;
  // Shrinks only when the new Count is a step or below 4, where Grow would reallocate anyway.
  // Going from 7 rows to 6 trims the array to 6 slots; going from 6 to 5 keeps all 6, because Grow
  // will assume the spare one exists.
  if (NextCapacity(int32_t(uint32_t(Count) + 1u)) == 0) return;
  size_t bytes = sizeof(RowId) * size_t(Count);
  if (heap) {
    if (void* p = heap->ReAlloc(Rows, bytes)) Rows = static_cast<RowId*>(p);
    return;
  }
  // General allocator: move the rows to an array of exactly the new count.
  RowId* fresh = static_cast<RowId*>(std::malloc(bytes ? bytes : 1));
  if (!fresh) return;  // keeping the larger array is harmless
  std::memcpy(fresh, Rows, bytes);
  std::free(Rows);
  Rows = fresh;
}

// Gives the first slot whose row is not below r, or Count when all are below, so the caller must
// check the slot before taking it as a match.
int32_t TDBLiteRowList::LowerBound(RowId r) const {
  int32_t lo = 0, hi = Count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (Rows[mid] < r) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void TDBLiteRowList::FreeArray(TDBLitePrivateHeap* heap) {
  // The heap argument must match the one the array was grown with, as the two allocators cannot
  // free each other's blocks.
  if (heap) heap->Free(Rows);
  else std::free(Rows);
  Rows = nullptr;
}

namespace {

// Sorts by `less`, a total order whose leading part is the 64-bit `word` of each element:
// each range is spread over up to 2048 buckets by the highest bits in which its words differ,
// then every bucket is sorted the same way; small ranges, and ranges whose words are all
// equal, go to std::sort. Ranges found in order are left as they are.
template <class E, class Word, class Less>
void BucketSort(E* a, E* scratch, size_t n, const Word& word, const Less& less) {
  constexpr size_t kSmall = 32;
  if (n <= kSmall) {
    if (!std::is_sorted(a, a + n, less)) std::sort(a, a + n, less);
    return;
  }
  if (std::is_sorted(a, a + n, less)) return;
  const uint64_t first = word(a[0]);
  uint64_t diff = 0;
  // Collects every bit in which some word differs from the first; a bit left at 0 is the same in
  // the whole range and cannot affect the order.
  for (size_t i = 1; i < n; ++i) diff |= word(a[i]) ^ first;
  if (diff == 0) {
    std::sort(a, a + n, less);
    return;
  }
  // Aims at several elements per bucket: 1000 elements have bit width 10, giving 7 bits and 128
  // buckets.
  const int bits = std::clamp(int(std::bit_width(n)) - 3, 3, 11);
  const size_t buckets = size_t(1) << bits;
  const int top = 63 - std::countl_zero(diff);
  // Puts the highest differing bit at the top of the bucket number. With top = 20 and 7 bits the
  // shift is 14, so bits 14 to 20 choose the bucket. The mask drops only higher bits that are all
  // equal, so bucket order agrees with word order.
  const int shift = top >= bits - 1 ? top - (bits - 1) : 0;
  const uint64_t mask = buckets - 1;
  std::vector<size_t> start(buckets + 1, 0);
  // Counting one slot further on makes the running sum below turn start[k] into the first position
  // of bucket k.
  for (size_t i = 0; i < n; ++i) ++start[((word(a[i]) >> shift) & mask) + 1];
  for (size_t k = 1; k <= buckets; ++k) start[k] += start[k - 1];
  // The scatter advances this copy, while start keeps the bucket bounds for the recursion.
  std::vector<size_t> at(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) scratch[at[(word(a[i]) >> shift) & mask]++] = a[i];
  std::memcpy(static_cast<void*>(a), scratch, sizeof(E) * n);
  for (size_t k = 0; k < buckets; ++k) {
    const size_t m = start[k + 1] - start[k];
    // The recursion ends because the highest differing bit splits the range into at least two
    // buckets, so each is shorter than the whole.
    if (m > 1) BucketSort(a + start[k], scratch + start[k], m, word, less);
  }
}

template <class K>
uint64_t SortWord(const K& k) {
  return uint64_t(k);
}
template <>
uint64_t SortWord(const TDBLiteKey128& k) {
  // w0 is compared first by operator<, so it can lead the sort; keys that tie on it are settled by
  // the full comparison.
  return k.w0;
}

template <class K>
class TreeIndex final : public TDBLiteIndex {
 public:
  TreeIndex(bool unique, TDBLitePrivateHeap* heap) : tree(unique, heap) {}
  bool Fill(const uint8_t* keys, const RowId* rows, size_t n, uint8_t* refused) override {
    // A tree that already has nodes is refused with false, while an empty one given no rows counts
    // as filled.
    if (tree.Root || n == 0) return tree.Root == nullptr;
    struct Entry {
      K key;
      RowId row;
    };
    std::vector<Entry> e(n);
    for (size_t i = 0; i < n; ++i) e[i] = {LoadKey<K>(keys + i * sizeof(K)), rows[i]};
    {
      // By key, the rows of one key in chain order (RowIds ascend along the chain).
      std::vector<Entry> scratch(n);
      BucketSort(e.data(), scratch.data(), n, [](const Entry& x) { return SortWord(x.key); },
                 [](const Entry& x, const Entry& y) {
                   return x.key < y.key || (x.key == y.key && x.row < y.row);
                 });
    }
    std::vector<K> distinct;
    std::vector<uint64_t> values;
    distinct.reserve(n);
    values.reserve(n);
    if (tree.Unique) {
      for (size_t i = 0; i < n; ++i) {
        if (i > 0 && e[i].key == e[i - 1].key) {
          // The entries are in key order now, so the row's input position is found again by binary
          // search, which relies on rows being ascending. Of rows 608, 700 and 800 under one key,
          // 608 is kept and the other two are flagged.
          if (refused) refused[size_t(std::lower_bound(rows, rows + n, e[i].row) - rows)] = 1;
          continue;
        }
        distinct.push_back(e[i].key);
        values.push_back(e[i].row);
      }
      std::vector<Entry>().swap(e);  // the sorted copy is not needed any more
      tree.Load(distinct.data(), values.data(), distinct.size());
      return true;
    }
    try {
      for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && e[j].key == e[i].key) ++j;
        TDBLiteRowList* list = tree.NewListOf(int32_t(j - i));
        // NewListOf has set Count and made the room; the sort left the rows ascending, as
        // LowerBound requires.
        for (size_t k = i; k < j; ++k) list->Rows[k - i] = e[k].row;
        distinct.push_back(e[i].key);
        values.push_back(reinterpret_cast<uint64_t>(list));
        i = j;
      }
      std::vector<Entry>().swap(e);
      tree.Load(distinct.data(), values.data(), distinct.size());
    } catch (...) {
      // Until the load the lists are reachable only through values, so they are freed here. The
      // earlier reserve keeps push_back from throwing between making a list and recording it.
      for (uint64_t v : values) tree.FreeList(reinterpret_cast<TDBLiteRowList*>(v));
      throw;
    }
    return true;
  }
  int Add(const uint8_t* key, RowId row) override { return tree.Add(LoadKey<K>(key), row); }
  int Remove(const uint8_t* key, RowId row) override { return tree.Remove(LoadKey<K>(key), row); }
  uint64_t Lookup(const uint8_t* key) const override { return tree.Lookup(LoadKey<K>(key)); }
  void Abandon() override { tree.Abandon(); }
  TDBLiteBTree<K> tree;
};

template <class K>
class StdIndex final : public TDBLiteIndex {
 public:
  int Add(const uint8_t* key, RowId row) override { return map.Add(LoadKey<K>(key), row); }
  // The row is ignored: the key's entry goes whichever row it holds, so the caller must know that
  // the key belongs to the row being removed.
  int Remove(const uint8_t* key, RowId) override { return map.Remove(LoadKey<K>(key)); }
  uint64_t Lookup(const uint8_t* key) const override { return map.Lookup(LoadKey<K>(key)); }
  TDBLiteStdIndex<K> map;
};

template <class K>
class StdMultiIndex final : public TDBLiteIndex {
 public:
  int Add(const uint8_t* key, RowId row) override { return map.Add(LoadKey<K>(key), row); }
  int Remove(const uint8_t* key, RowId row) override { return map.Remove(LoadKey<K>(key), row); }
  uint64_t Lookup(const uint8_t* key) const override {
    return reinterpret_cast<uint64_t>(map.Lookup(LoadKey<K>(key)));
  }
  TDBLiteStdMultiIndex<K> map;
};

template <class K>
TDBLiteIndex* MakeOfWidth(int32_t kind, TDBLitePrivateHeap* heap) {
  switch (kind) {
    case IndexBTreeUnique:
    case IndexBTreeUniqueT2: return new TreeIndex<K>(true, heap);
    case IndexBTreeNonUnique: return new TreeIndex<K>(false, heap);
    // The map kinds take no heap and do not override Fill, so a bulk fill returns false and their
    // rows must be added one by one.
    case IndexStdUnique: return new StdIndex<K>();
    case IndexStdNonUnique: return new StdMultiIndex<K>();
    default: return nullptr;
  }
}

}  // namespace

TDBLiteIndex* MakeFieldIndex(const TDBLiteField& field, TDBLitePrivateHeap* heap) {
  if (field.IndexKind < IndexBTreeUnique || field.IndexKind > IndexStdNonUnique) return nullptr;
  TDBLiteIndex* ix = nullptr;
  // Signed and float fields share the unsigned key types, so equality holds but order follows the
  // bit pattern: an int8 of -1 is stored as 255 and sorts after 1. Types of key width 0, such as
  // CHAR or uint256, get no index.
  switch (dbl::KeyWidth(field.Type)) {
    case 1: ix = MakeOfWidth<uint8_t>(field.IndexKind, heap); break;
    case 2: ix = MakeOfWidth<uint16_t>(field.IndexKind, heap); break;
    case 4: ix = MakeOfWidth<uint32_t>(field.IndexKind, heap); break;
    case 8: ix = MakeOfWidth<uint64_t>(field.IndexKind, heap); break;
    case 16: ix = MakeOfWidth<TDBLiteKey128>(field.IndexKind, heap); break;
    default: return nullptr;
  }
  if (ix) {
    ix->Kind = field.IndexKind;
    // Equals sizeof(K) of the chosen key type, the stride at which Fill reads its packed keys.
    ix->Width = dbl::KeyWidth(field.Type);
  }
  return ix;
}
