/*
 * Checks the in-memory indexes from keys to rows, and the row lists and private heap beneath them,
 * mostly by running the same operations on a standard container and comparing results. Random adds
 * and removals drive the B-trees while a checker walks the nodes at intervals, so a broken split
 * or repair shows up near the operation that caused it. Add and Remove answer 0 on success, 1 for
 * a taken unique key or for something not found, and 2 for a row already listed under its key.
 * Heap block counts at the end show whether nodes and row arrays were given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "cachedb/DBLiteIndex.h"

namespace {

// Walks a tree and checks every structural invariant: parent links, 20..40 keys per node
// (root 1..40), strictly ordered keys within their subtree's bounds, separators equal to the
// first key of the leftmost leaf to their right, every leaf at the same depth.
template <class K>
class TreeChecker {
 public:
  using Node = TDBLiteBTreeNode<K>;
  explicit TreeChecker(const TDBLiteBTree<K>& t) : tree_(t) {}

  // Number of keys in the tree; fails the test on any broken invariant.
  size_t Check() {
    // Both results are reset, so one checker can be used again as its tree changes. A failed
    // assertion leaves just the current Visit; the walk goes on elsewhere and the count may then
    // be short.
    leafDepth_ = -1;
    keys_ = 0;
    if (!tree_.Root) return 0;
    EXPECT_EQ(tree_.Root->Parent, nullptr);
    Visit(tree_.Root, nullptr, 0, nullptr, nullptr);
    return keys_;
  }
  int Depth() const { return leafDepth_; }

 private:
  // The smallest key below a node is found by following child 0 down to a leaf. Key slots start at
  // 1, while children start at 0.
  static K First(const Node* n) {
    while (!n->Leaf) n = n->Child(0);
    return n->Keys[1];
  }
  // Keys must lie in the range from lo, included, to hi, excluded; a null bound means there is no
  // limit on that side.
  void Visit(const Node* n, const Node* parent, int depth, const K* lo, const K* hi) {
    ASSERT_EQ(n->Parent, parent);
    ASSERT_EQ(n->Index, &tree_);
    // The root is exempt from the minimum of 20, since a small tree has nothing to borrow from or
    // merge with. It still needs one key, because an empty tree has no root at all.
    if (n == tree_.Root) {
      ASSERT_GE(n->Count, 1);
    } else {
      ASSERT_GE(n->Count, kBTreeMinKeys);
    }
    ASSERT_LE(n->Count, kBTreeMaxKeys);
    for (int i = 1; i <= n->Count; ++i) {
      if (i > 1) { ASSERT_TRUE(n->Keys[i - 1] < n->Keys[i]); }
      if (lo) { ASSERT_FALSE(n->Keys[i] < *lo); }
      if (hi) { ASSERT_TRUE(n->Keys[i] < *hi); }
    }
    if (n->Leaf) {
      // The first leaf reached sets the depth that the others must match.
      if (leafDepth_ < 0) leafDepth_ = depth;
      ASSERT_EQ(depth, leafDepth_) << "leaves at different depths";
      // Keys are counted in leaves alone. Those in inner nodes are copies used as separators and
      // would be counted twice.
      keys_ += n->Count;
      return;
    }
    for (int i = 0; i <= n->Count; ++i) {
      const Node* c = n->Child(i);
      ASSERT_NE(c, nullptr);
      if (i >= 1) { ASSERT_TRUE(First(c) == n->Keys[i]) << "separator " << i; }
      // Child i covers key i up to, but not including, key i + 1, and the outermost children
      // inherit the node's own bounds. With a single separator 21, child 0 gets lo to 21 and child
      // 1 gets 21 to hi.
      const K* clo = i == 0 ? lo : &n->Keys[i];
      const K* chi = i == n->Count ? hi : &n->Keys[i + 1];
      Visit(c, n, depth + 1, clo, chi);
    }
  }

  const TDBLiteBTree<K>& tree_;
  int leafDepth_ = -1;
  size_t keys_ = 0;
};

template <class K>
K MakeKey(uint64_t v) {
  // Narrow types keep the low bits, so with uint8_t the values 1 and 257 give the same key.
  // Callers limit their range or let the reference container absorb the repeats.
  return K(v);
}
// Values 4 to 7 share the first word 1 and get 0, 1, 2 and 3 times 2^32 as second word. A
// comparison that looked at the low 32 bits of that word would take them for equal.
template <>
TDBLiteKey128 MakeKey<TDBLiteKey128>(uint64_t v) {
  // Keys that share their first word and differ in the second occur often.
  return TDBLiteKey128{v / 4, (v % 4) * 0x100000000ull};
}

template <class K>
class BTreeRandom : public ::testing::Test {};

using KeyTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, TDBLiteKey128>;
TYPED_TEST_SUITE(BTreeRandom, KeyTypes);

// Each key type runs the same script against a std::map, whose emplace keeps the first row of a
// repeated key just as the unique tree does.
TYPED_TEST(BTreeRandom, UniqueTreeMatchesStdMap) {
  using K = TypeParam;
  TDBLitePrivateHeap heap;
  TDBLiteBTree<K> tree(true, &heap);
  std::map<K, RowId> ref;
  std::mt19937_64 rng(12345);
  // One-byte keys have 256 values, so a larger range would only wrap around. The other types get
  // enough keys for a tree of several levels.
  const uint64_t range = sizeof(K) == 1 ? 256 : 6000;
  TreeChecker<K> check(tree);
  for (int round = 0; round < 3; ++round) {
    // Grow, then shrink, so that every repair path is taken.
    for (int op = 0; op < 12000; ++op) {
      // Rounds 0 and 2 add in three of four operations and fill the tree to roughly three quarters
      // of the range. Round 1 turns this around and drains it to about one quarter, which forces
      // borrowing and merging.
      const bool insert = (round == 1) ? (rng() % 4 == 0) : (rng() % 4 != 0);
      const uint64_t v = rng() % range;
      const K k = MakeKey<K>(v);
      const RowId row = 608 + v * 16;
      if (insert) {
        const bool fresh = ref.emplace(k, row).second;
        ASSERT_EQ(tree.Add(k, row), fresh ? 0 : 1);
      } else {
        ASSERT_EQ(tree.Remove(k, 0), ref.erase(k) ? 0 : 1);
      }
      if (op % 1000 == 0) { ASSERT_EQ(check.Check(), ref.size()); }
    }
    ASSERT_EQ(check.Check(), ref.size());
    for (auto& [k, r] : ref) ASSERT_EQ(tree.Lookup(k), r);
  }
  // Empty it completely: the tree loses its root and works again afterwards.
  for (auto& [k, r] : ref) ASSERT_EQ(tree.Remove(k, r), 0);
  EXPECT_EQ(tree.Root, nullptr);
  // Removing the last key has to release the root node too, not just empty it.
  EXPECT_EQ(heap.BlockCount(), 0u);
  EXPECT_EQ(tree.Add(MakeKey<K>(7), 9000), 0);
  EXPECT_EQ(tree.Lookup(MakeKey<K>(7)), 9000u);
}

TYPED_TEST(BTreeRandom, NonUniqueTreeMatchesStdMapOfSets) {
  using K = TypeParam;
  TDBLitePrivateHeap heap;
  TDBLiteBTree<K> tree(false, &heap);
  std::map<K, std::set<RowId>> ref;
  std::mt19937_64 rng(777);
  const uint64_t range = sizeof(K) == 1 ? 200 : 3000;
  TreeChecker<K> check(tree);
  for (int op = 0; op < 30000; ++op) {
    const uint64_t v = rng() % range;
    const K k = MakeKey<K>(v);
    // Twelve possible rows per key make repeated adds and removals of listed rows frequent, so the
    // answers 2 and 0 both get exercised.
    const RowId row = 608 + (rng() % 12) * 64;
    if (op < 20000 ? rng() % 3 != 0 : rng() % 3 == 0) {
      const bool fresh = ref[k].insert(row).second;
      ASSERT_EQ(tree.Add(k, row), fresh ? 0 : 2);
    } else {
      auto it = ref.find(k);
      const bool present = it != ref.end() && it->second.erase(row);
      // The tree drops a key with its last row. The reference must do the same, or the number of
      // distinct keys would no longer match.
      if (it != ref.end() && it->second.empty()) ref.erase(it);
      ASSERT_EQ(tree.Remove(k, row), present ? 0 : 1);
    }
    if (op % 2000 == 0) { ASSERT_EQ(check.Check(), ref.size()); }
  }
  ASSERT_EQ(check.Check(), ref.size());
  for (auto& [k, rows] : ref) {
    // In a non-unique tree the looked-up value is the address of the key's row list, carried in an
    // integer; 0 means the key is absent.
    auto* list = reinterpret_cast<TDBLiteRowList*>(tree.Lookup(k));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(std::vector<RowId>(list->Rows, list->Rows + list->Count),
              std::vector<RowId>(rows.begin(), rows.end()));
  }
  // Clear has to free the row arrays and lists along with the nodes, which the block count of 0
  // confirms.
  tree.Clear();
  EXPECT_EQ(heap.BlockCount(), 0u);
}

// A tree filled from sorted keys has every invariant, and adds and removals go on working on
// it as on a tree grown key by key.
TYPED_TEST(BTreeRandom, LoadedTreeHasEveryInvariantAndKeepsWorking) {
  using K = TypeParam;
  // 40 keys are the most a single leaf can hold and 41 the fewest that need two, which makes them
  // the edges of the smallest tree.
  const size_t sizes[] = {1, 40, 41, 81, 820, 1681, 1682, 5000, 70000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    TDBLitePrivateHeap heap;
    TDBLiteBTree<K> tree(true, &heap);
    std::map<K, RowId> ref;
    // Keys three apart leave gaps for later adds. The bound on v ends the loop for types with too
    // few values: uint16_t has 65536, so 70000 is never reached and that size is skipped.
    for (uint64_t v = 0; ref.size() < n && v < 3 * n + 300; ++v) ref.emplace(MakeKey<K>(v * 3), 608 + v * 16);
    if (ref.size() < n) continue;  // the key type has fewer values
    std::vector<K> keys;
    std::vector<uint64_t> values;
    for (auto& [k, r] : ref) keys.push_back(k), values.push_back(r);
    // Load takes keys in ascending order without repeats, which iterating the map guarantees.
    tree.Load(keys.data(), values.data(), n);
    TreeChecker<K> check(tree);
    ASSERT_EQ(check.Check(), n);
    for (auto& [k, r] : ref) ASSERT_EQ(tree.Lookup(k), r);
    std::mt19937_64 rng(n);
    for (int op = 0; op < 6000; ++op) {
      // Loaded keys reach about 3 * n, so this range hits existing keys, the gaps between them
      // and, for wide types, places behind the last one.
      const uint64_t v = rng() % (9 * n + 30);
      const K k = MakeKey<K>(v);
      if (rng() % 2) {
        const bool fresh = ref.emplace(k, 608 + v).second;
        ASSERT_EQ(tree.Add(k, 608 + v), fresh ? 0 : 1);
      } else {
        ASSERT_EQ(tree.Remove(k, 0), ref.erase(k) ? 0 : 1);
      }
      if (op % 500 == 0) { ASSERT_EQ(check.Check(), ref.size()); }
    }
    ASSERT_EQ(check.Check(), ref.size());
    for (auto& [k, r] : ref) ASSERT_EQ(tree.Lookup(k), r);
  }
}

// Filling an index with rows in chain order gives what adding them one by one gives: the same
// lookups, the same refusals, row lists in RowId order with the room growing them would have
// made, and lists that grow and shrink as usual afterwards.
template <class K>
void FillMatchesAdds(int32_t kind, uint16_t type) {
  const uint32_t width = dbl::KeyWidth(type);
  const TDBLiteField field{"k", type, 0, int32_t(width), kind, 0};
  // A range of 3 gives a few very long row lists and mostly refused unique keys. The range of 2^62
  // gives hardly a repeat for the wide integer types.
  for (uint64_t range : {3ull, 50ull, 5000ull, 1ull << 62}) {
    SCOPED_TRACE(range);
    TDBLitePrivateHeap heapA, heapB;
    // The indexes are declared after the heaps and so are destroyed first, while the memory they
    // give back still belongs to a live heap.
    std::unique_ptr<TDBLiteIndex> filled(MakeFieldIndex(field, &heapA));
    std::unique_ptr<TDBLiteIndex> added(MakeFieldIndex(field, &heapB));
    std::mt19937_64 rng(range);
    const size_t n = 4000;
    std::vector<uint8_t> keys(n * width);
    std::vector<RowId> rows(n);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v = rng() % range;
      uint8_t raw[16] = {};
      if (width == 16) {
        dbl::St64(raw, v / 4);  // keys that share their first word
        dbl::St64(raw + 8, rng() % 3);
      } else {
        dbl::St64(raw, v);
      }
      std::memcpy(keys.data() + i * width, raw, width);
      rows[i] = 608 + i * 40;
    }
    std::vector<uint8_t> refused(n, 0), expected(n, 0);
    ASSERT_TRUE(filled->Fill(keys.data(), rows.data(), n, refused.data()));
    // A refusal is recorded by position: of several rows with the same unique key the first in
    // chain order wins, in Fill as in Add.
    for (size_t i = 0; i < n; ++i) expected[i] = added->Add(keys.data() + i * width, rows[i]) != 0;
    if (kind == IndexBTreeUnique || kind == IndexBTreeUniqueT2) {
      ASSERT_EQ(refused, expected);
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* k = keys.data() + i * width;
      if (kind == IndexBTreeNonUnique) {
        auto* a = reinterpret_cast<TDBLiteRowList*>(filled->Lookup(k));
        auto* b = reinterpret_cast<TDBLiteRowList*>(added->Lookup(k));
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(std::vector<RowId>(a->Rows, a->Rows + a->Count),
                  std::vector<RowId>(b->Rows, b->Rows + b->Count));
        // The size of the array is compared as well as its contents. A list filled in bulk with
        // different room would reallocate at other moments than one grown row by row.
        ASSERT_EQ(heapA.Size(a->Rows), heapB.Size(b->Rows));
      } else {
        ASSERT_EQ(filled->Lookup(k), added->Lookup(k));
      }
    }
    // Both go on alike.
    for (size_t i = 0; i < n; i += 3) {
      const uint8_t* k = keys.data() + i * width;
      ASSERT_EQ(filled->Remove(k, rows[i]), added->Remove(k, rows[i]));
      // Rows are 40 apart, so adding 8 gives a row not yet in use, and the add is a new entry
      // instead of a repeat.
      ASSERT_EQ(filled->Add(k, rows[i] + 8), added->Add(k, rows[i] + 8));
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* k = keys.data() + i * width;
      if (kind != IndexBTreeNonUnique) {
        ASSERT_EQ(filled->Lookup(k), added->Lookup(k));
        continue;
      }
      auto* a = reinterpret_cast<TDBLiteRowList*>(filled->Lookup(k));
      auto* b = reinterpret_cast<TDBLiteRowList*>(added->Lookup(k));
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (!a) continue;
      ASSERT_EQ(std::vector<RowId>(a->Rows, a->Rows + a->Count),
                std::vector<RowId>(b->Rows, b->Rows + b->Count));
      ASSERT_EQ(heapA.Size(a->Rows), heapB.Size(b->Rows));
    }
    filled.reset();
    EXPECT_EQ(heapA.BlockCount(), 0u);
  }
}

TEST(BTree, FillMatchesOneByOneAdds) {
  for (int32_t kind : {IndexBTreeUnique, IndexBTreeUniqueT2, IndexBTreeNonUnique}) {
    SCOPED_TRACE(kind);
    FillMatchesAdds<uint16_t>(kind, FieldUInt16);
    FillMatchesAdds<uint32_t>(kind, FieldInt32);
    FillMatchesAdds<uint64_t>(kind, FieldUInt64);
    FillMatchesAdds<TDBLiteKey128>(kind, FieldUInt128);
  }
  // The ordered maps have no bulk fill.
  TDBLitePrivateHeap heap;
  const TDBLiteField map{"k", FieldUInt32, 0, 4, IndexStdUnique, 0};
  std::unique_ptr<TDBLiteIndex> ix(MakeFieldIndex(map, &heap));
  const uint8_t key[4] = {1, 0, 0, 0};
  const RowId row = 608;
  // False tells the caller that nothing was stored and that the rows must be added one at a time.
  EXPECT_FALSE(ix->Fill(key, &row, 1, nullptr));
  EXPECT_EQ(ix->Lookup(key), 0u);
}

// The 41st key overfills the single leaf, which splits into 20 and 21 keys. Key 21 goes up as
// separator and also stays first in the right leaf, and values move along with their keys.
TEST(BTree, AscendingFortyOneKeysSplitAtTwentyOne) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint64_t> tree(true, &heap);
  for (uint64_t k = 1; k <= 41; ++k) ASSERT_EQ(tree.Add(k, k * 100), 0);
  auto* root = tree.Root;
  ASSERT_FALSE(root->Leaf);
  ASSERT_EQ(root->Count, 1);
  EXPECT_EQ(root->Keys[1], 21u);
  auto* left = root->Child(0);
  auto* right = root->Child(1);
  ASSERT_EQ(left->Count, 20);
  ASSERT_EQ(right->Count, 21);
  EXPECT_EQ(left->Keys[1], 1u);
  EXPECT_EQ(left->Keys[20], 20u);
  EXPECT_EQ(right->Keys[1], 21u);
  EXPECT_EQ(right->Keys[21], 41u);
  EXPECT_EQ(right->Values[21], 4100u);
}

// Builds a root over two leaves holding the given key counts (keys 1..a and 1000..).
static void TwoLeaves(TDBLiteBTree<uint64_t>& tree, int a, int b) {
  // 41 ascending keys give 20 | 21; add to the right and remove from the left as needed.
  for (uint64_t k = 1; k <= 20; ++k) tree.Add(k, k);
  // The 41st add splits the leaf, so the gap between 20 and 1000 falls exactly between the two
  // leaves. Later changes go to one side at a time; a and b must stay from 20 to 40, or a repair
  // or a split would change the shape.
  for (uint64_t k = 1000; k < 1000 + 21; ++k) tree.Add(k, k);
  ASSERT_EQ(tree.Root->Count, 1);
  for (uint64_t k = 1000 + 21; k < uint64_t(1000 + b); ++k) tree.Add(k, k);
  for (uint64_t k = 1000 + 20; k >= uint64_t(1000 + b); --k) tree.Remove(k, 0);
  for (uint64_t k = 20; k > uint64_t(a); --k) tree.Remove(k, 0);
  ASSERT_EQ(tree.Root->Child(0)->Count, a);
  ASSERT_EQ(tree.Root->Child(1)->Count, b);
}

TEST(BTree, LeafRepairBySiblingSize) {
  struct Case {
    int sibling;
    int left, right;  // counts after the left leaf lost one key; 0 right: merged
  };
  // The left leaf drops from 20 keys to 19. With a sibling of 20 the two merge into 39 and the
  // root becomes that leaf. A sibling above the minimum shares instead: 19 + 21 gives 20 and 20,
  // though 40 would fit one node, and 19 + 40 = 59 gives 29 and 30.
  const Case cases[] = {{20, 39, 0}, {21, 20, 20}, {40, 29, 30}};
  for (const Case& c : cases) {
    TDBLitePrivateHeap heap;
    TDBLiteBTree<uint64_t> tree(true, &heap);
    TwoLeaves(tree, 20, c.sibling);
    ASSERT_EQ(tree.Remove(5, 0), 0);
    if (c.right == 0) {
      ASSERT_TRUE(tree.Root->Leaf) << c.sibling;
      EXPECT_EQ(tree.Root->Count, c.left);
    } else {
      ASSERT_FALSE(tree.Root->Leaf);
      EXPECT_EQ(tree.Root->Child(0)->Count, c.left) << c.sibling;
      EXPECT_EQ(tree.Root->Child(1)->Count, c.right) << c.sibling;
      // Shared keys move the border between the leaves, so the separator must be renewed from the
      // right leaf's first key.
      EXPECT_EQ(tree.Root->Keys[1], tree.Root->Child(1)->Keys[1]);
    }
    TreeChecker<uint64_t>(tree).Check();
  }
}

TEST(BTree, RemovingFirstKeyOfInnerLeafReplacesItsSeparator) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint64_t> tree(true, &heap);
  for (uint64_t k = 1; k <= 100; ++k) tree.Add(k, k);
  // Find a leaf that is not the leftmost and has more than 20 keys.
  auto* root = tree.Root;
  auto* leaf = root->Child(root->Count);
  while (!leaf->Leaf) leaf = leaf->Child(leaf->Count);
  // With more than 20 keys the removal needs no repair, so the separator has to be corrected on
  // the plain path. Here the last leaf holds 61 to 100, and the separator 61 must become 62.
  ASSERT_GT(leaf->Count, 20);
  const uint64_t first = leaf->Keys[1];
  ASSERT_EQ(tree.Remove(first, 0), 0);
  TreeChecker<uint64_t>(tree).Check();
  for (uint64_t k = 1; k <= 100; ++k) EXPECT_EQ(tree.Lookup(k), k == first ? 0 : k);
}

// A refused add leaves the first row in place. Lookup answers 0 for a missing key, so 0 cannot
// serve as a row id.
TEST(BTree, UniqueKeepsFirstRowAndRemovesByKeyAlone) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint32_t> tree(true, &heap);
  EXPECT_EQ(tree.Add(5, 608), 0);
  EXPECT_EQ(tree.Add(5, 700), 1);
  EXPECT_EQ(tree.Lookup(5), 608u);
  EXPECT_EQ(tree.Remove(5, 700), 0);  // the RowId is not compared
  EXPECT_EQ(tree.Lookup(5), 0u);
  EXPECT_EQ(tree.Remove(5, 608), 1);
}

TEST(BTree, NonUniqueRowsAscendAndRepeatsAnswerTwo) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint64_t> tree(false, &heap);
  for (RowId r : {900, 700, 1100, 608, 800}) ASSERT_EQ(tree.Add(42, r), 0);
  EXPECT_EQ(tree.Add(42, 700), 2);
  auto* list = reinterpret_cast<TDBLiteRowList*>(tree.Lookup(42));
  ASSERT_EQ(list->Count, 5);
  EXPECT_EQ(std::vector<RowId>(list->Rows, list->Rows + 5),
            (std::vector<RowId>{608, 700, 800, 900, 1100}));
  // Five rows have room for six.
  EXPECT_EQ(heap.Size(list->Rows), 6 * sizeof(RowId));
  // An absent row and an absent key give the same answer, and the list stays untouched.
  EXPECT_EQ(tree.Remove(42, 12345), 1);
  EXPECT_EQ(list->Count, 5);
  EXPECT_EQ(tree.Remove(43, 608), 1);
}

TEST(BTree, ARowListThatCannotGrowIsReported) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint64_t> tree(false, &heap);
  ASSERT_EQ(tree.Add(1, 608), 0);
  ASSERT_EQ(tree.Add(1, 700), 0);
  heap.SetMaximum(heap.UsedBytes());  // nothing more fits
  // Two rows fill an array of two, so the third needs a larger one. When that fails, the old array
  // and its count must remain usable.
  EXPECT_EQ(tree.Add(1, 800), BTreeNoMemory);
  auto* list = reinterpret_cast<TDBLiteRowList*>(tree.Lookup(1));
  ASSERT_EQ(list->Count, 2);
  EXPECT_EQ(list->Rows[1], 700u);
  EXPECT_EQ(tree.Add(2, 900), BTreeNoMemory);  // a new key's first array
  // The key must not stay behind without rows when its first array cannot be made, since a lookup
  // would then find an empty list.
  EXPECT_EQ(tree.Lookup(2), 0u);
  TreeChecker<uint64_t>(tree).Check();
}

// Signed and float fields are indexed as unsigned numbers of the same width. So -1, as 0xFFFFFFFF,
// sorts behind 2147483647, and 0.0 and -0.0 are two keys because their sign bits differ. Key order
// is thus not numeric order for these types.
TEST(BTree, SignedAndFloatKeysCompareByBitPattern) {
  TDBLitePrivateHeap heap;
  TDBLiteBTree<uint32_t> tree(true, &heap);
  int32_t minus1 = -1, big = 2147483647;
  float zero = 0.0f, negZero = -0.0f;
  auto key = [](auto v) {
    uint32_t k;
    std::memcpy(&k, &v, 4);
    return k;
  };
  ASSERT_EQ(tree.Add(key(minus1), 1000), 0);
  ASSERT_EQ(tree.Add(key(big), 2000), 0);
  EXPECT_TRUE(key(big) < key(minus1));
  ASSERT_EQ(tree.Add(key(zero), 3000), 0);
  EXPECT_EQ(tree.Add(key(negZero), 4000), 0);  // a different key
}

// The word in bytes 0 to 7 is compared first, although UInt128ToHex prints it last, so index order
// differs from the order of the printed keys.
TEST(Key128, OrderByFirstWordThenSecond) {
  uint8_t a[16] = {}, b[16] = {};
  a[0] = 1;
  b[0] = 1;
  a[8] = 2;
  b[8] = 1;
  EXPECT_TRUE(LoadKey<TDBLiteKey128>(b) < LoadKey<TDBLiteKey128>(a));
  uint8_t c[16] = {}, d[16] = {};
  c[0] = 1;
  c[15] = 0xFF;  // high bytes of word 1 do not matter when word 0 differs
  d[0] = 2;
  EXPECT_TRUE(LoadKey<TDBLiteKey128>(c) < LoadKey<TDBLiteKey128>(d));
}

TEST(RowList, NextCapacityTable) {
  // The first number is the count needed, the second the room to make for it. Zero means no new
  // step is due there: room for 6 is already made at 5, so 6 gives 0. Near the top of the range
  // the room is capped at 2147483647.
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 1},   {2, 2},   {3, 3},        {4, 4},           {5, 6},          {6, 0},
      {7, 8},   {8, 0},   {9, 9},        {10, 11},         {12, 13},        {14, 19},
      {15, 0},  {20, 28}, {40966, 81912}, {81913, 98296},  {1695944113, 2147483647},
      {0, 0},   {-5, 0},  {INT32_MIN, -1}};
  for (auto [needed, cap] : cases) EXPECT_EQ(TDBLiteRowList::NextCapacity(needed), cap) << needed;
}

TEST(RowList, CapacityFollowsStepsOnHeap) {
  TDBLitePrivateHeap heap;
  TDBLiteRowList list;
  // Grow makes room for one more row and leaves Count alone; the caller stores the row and then
  // raises the count.
  auto grow = [&](int to) {
    while (list.Count < to) {
      ASSERT_TRUE(list.Grow(&heap));
      list.Rows[list.Count] = RowId(list.Count + 1);
      ++list.Count;
    }
  };
  grow(5);
  EXPECT_EQ(heap.Size(list.Rows), 6 * sizeof(RowId));
  grow(9);
  EXPECT_EQ(heap.Size(list.Rows), 9 * sizeof(RowId));
  grow(14);
  EXPECT_EQ(heap.Size(list.Rows), 19 * sizeof(RowId));
  // With two indexes the range includes both ends, so 0 to 4 removes five rows and row 6 becomes
  // the first.
  list.Erase(0, 4, &heap);  // 9 left
  EXPECT_EQ(list.Count, 9);
  EXPECT_EQ(list.Rows[0], 6u);
  // An end of -1 removes the single row at index 3, value 9, and moves 10 into its place. The
  // array shrinks as soon as the count reaches a smaller step.
  list.Erase(3, -1, &heap);  // 8 left, exactly 8 slots
  EXPECT_EQ(list.Count, 8);
  EXPECT_EQ(heap.Size(list.Rows), 8 * sizeof(RowId));
  EXPECT_EQ(list.Rows[3], 10u);
  list.FreeArray(&heap);
  EXPECT_EQ(heap.BlockCount(), 0u);
}

// The map-based indexes use the same answers as the B-tree, but the multi index returns its list
// as a pointer, null when the key is absent. Removing the last row drops the key, so a list
// pointer must not be used after that.
TEST(StdIndexes, UniqueAndMulti) {
  TDBLiteStdIndex<uint16_t> u;
  EXPECT_EQ(u.Add(3, 608), 0);
  EXPECT_EQ(u.Add(3, 700), 1);
  EXPECT_EQ(u.Lookup(3), 608u);
  EXPECT_EQ(u.Remove(3), 0);
  EXPECT_EQ(u.Remove(3), 1);

  TDBLiteStdMultiIndex<TDBLiteKey128> m;
  TDBLiteKey128 k{1, 2};
  for (RowId r : {900, 608, 700}) EXPECT_EQ(m.Add(k, r), 0);
  EXPECT_EQ(m.Add(k, 608), 2);
  TDBLiteRowList* list = m.Lookup(k);
  ASSERT_EQ(list->Count, 3);
  EXPECT_EQ(list->Rows[0], 608u);
  EXPECT_EQ(list->Rows[2], 900u);
  EXPECT_EQ(m.Remove(k, 1), 1);
  EXPECT_EQ(m.Remove(k, 700), 0);
  EXPECT_EQ(m.Remove(k, 608), 0);
  EXPECT_EQ(m.Remove(k, 900), 0);
  EXPECT_EQ(m.Lookup(k), nullptr);
  EXPECT_EQ(m.Size(), 0u);
}

TEST(PrivateHeap, FreeAllReleasesEverything) {
  TDBLitePrivateHeap heap;
  void* a = heap.Alloc(10);
  void* b = heap.Alloc(20);
  // The result replaces the old pointer, as resizing may move the block. It still counts as one
  // block.
  b = heap.ReAlloc(b, 4000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(heap.Size(b), 4000u);
  EXPECT_EQ(heap.BlockCount(), 2u);
  heap.Free(a);
  EXPECT_EQ(heap.BlockCount(), 1u);
  heap.FreeAll();
  EXPECT_EQ(heap.BlockCount(), 0u);
}

TEST(PrivateHeap, PackedBlocksAreFreedAndResizedLikeOthers) {
  TDBLitePrivateHeap heap;
  std::vector<void*> blocks;
  for (int i = 0; i < 50000; ++i) {
    // Sizes cycle through 8, 16, 24, 32 and 40 bytes, yet addresses must stay multiples of 16. The
    // fill below writes 8 bytes, which fits the smallest block.
    void* p = heap.AllocPacked(size_t(8 + i % 5 * 8));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, i & 0xFF, 8);
    blocks.push_back(p);
  }
  EXPECT_EQ(heap.BlockCount(), 50000u);
  for (size_t i = 0; i < blocks.size(); i += 2) heap.Free(blocks[i]);
  EXPECT_EQ(heap.BlockCount(), 25000u);
  // Growing moves a packed block to one of its own with its bytes; shrinking keeps it.
  void* grown = heap.ReAlloc(blocks[1], 100);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(grown)[7], 1);
  EXPECT_EQ(heap.Size(grown), 100u);
  // This block was cut with 8 + 3 * 8 = 32 bytes. Its pointer stays valid after shrinking, so the
  // loop further down can free it through blocks[3].
  void* shrunk = heap.ReAlloc(blocks[3], 8);
  EXPECT_EQ(shrunk, blocks[3]);
  EXPECT_EQ(heap.Size(shrunk), 8u);
  EXPECT_EQ(heap.BlockCount(), 25000u);
  // A limit holds for packed blocks; unlimited ones pass it.
  heap.SetMaximum(heap.UsedBytes());
  EXPECT_EQ(heap.AllocPacked(8), nullptr);
  void* record = heap.AllocPacked(16, true);
  EXPECT_NE(record, nullptr);
  // Zero lifts the limit, which lets the packed blocks at the end be cut again.
  heap.SetMaximum(0);
  heap.Free(record);
  heap.Free(grown);
  // The loop starts at 3 because blocks[1] moved when it grew and was freed under its new address.
  for (size_t i = 3; i < blocks.size(); i += 2) heap.Free(blocks[i]);
  EXPECT_EQ(heap.BlockCount(), 0u);
  EXPECT_EQ(heap.UsedBytes(), 0u);
  // Blocks cut after everything was freed, then released all at once.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(heap.AllocPacked(24), nullptr);
  heap.FreeAll();
  EXPECT_EQ(heap.BlockCount(), 0u);
}

// Asking for an index on a 256-bit or variable-length field gives null, the same as asking for
// none, so callers must check the result. An object that is returned belongs to the caller.
TEST(FieldIndexes, OnlyIndexableTypesGetAnObject) {
  TDBLitePrivateHeap heap;
  const TDBLiteField fields[] = {
      {"a", FieldUInt256, 0, 32, IndexBTreeUnique, 0},
      {"b", FieldVarUChar1, 0, 100, IndexStdUnique, 0},
      {"c", FieldFloat, 0, 4, IndexBTreeNonUnique, 0},
      {"d", FieldUInt128, 0, 16, IndexStdNonUnique, 0},
      {"e", FieldInt16, 0, 2, IndexNone, 0},
  };
  EXPECT_EQ(MakeFieldIndex(fields[0], &heap), nullptr);
  EXPECT_EQ(MakeFieldIndex(fields[1], &heap), nullptr);
  std::unique_ptr<TDBLiteIndex> c(MakeFieldIndex(fields[2], &heap));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Width, 4u);
  std::unique_ptr<TDBLiteIndex> d(MakeFieldIndex(fields[3], &heap));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Width, 16u);
  EXPECT_EQ(MakeFieldIndex(fields[4], &heap), nullptr);
}

}  // namespace
