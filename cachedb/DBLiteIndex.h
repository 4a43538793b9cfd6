// In-memory indexes of the table engine: row lists, B+-trees of every key width and ordered maps.
// Nothing here takes a lock; the table's reader-writer lock guards every call.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "cachedb/DBLiteFormat.h"
#include "cachedb/DBLiteHeap.h"

// ---- keys ---------------------------------------------------------------------------------

// A 16-byte key: two 64-bit words, the word at bytes 0-7 compared first.
struct TDBLiteKey128 {
  uint64_t w0 = 0;
  uint64_t w1 = 0;
  friend bool operator==(const TDBLiteKey128& a, const TDBLiteKey128& b) {
    return a.w0 == b.w0 && a.w1 == b.w1;
  }
  friend bool operator<(const TDBLiteKey128& a, const TDBLiteKey128& b) {
    return a.w0 < b.w0 || (a.w0 == b.w0 && a.w1 < b.w1);
  }
};

// Keys read from raw field bytes (unsigned, float by its bit pattern).
template <class K>
inline K LoadKey(const uint8_t* p) {
  K k;
  std::memcpy(&k, p, sizeof(K));
  return k;
}

// ---- row lists ----------------------------------------------------------------------------

// The rows of one key in a non-unique index, ascending RowIds without repeats.
struct TDBLiteRowList {
  int32_t Count = 0;
  RowId* Rows = nullptr;

  // The capacity an array at its capacity grows to for `needed` rows; 0 for no change,
  // -1 for an overflowed count.
  static int32_t NextCapacity(int32_t needed);
  // The capacity a list of `count` rows has when it was grown one row at a time: the smallest
  // step of the capacity table that holds them.
  static int32_t CapacityFor(int32_t count);
  // Room for one more row. With a heap the array lives there (false when the heap fails);
  // without, on the general allocator.
  bool Grow(TDBLitePrivateHeap* heap);
  // Removes slots first..last (-1: first only); with a heap the array shrinks along the steps.
  void Erase(int32_t first, int32_t last, TDBLitePrivateHeap* heap);
  // Lower-bound position of a row.
  int32_t LowerBound(RowId r) const;
  // Frees the array (heap or general allocator).
  void FreeArray(TDBLitePrivateHeap* heap);
};

// ---- B+-tree ------------------------------------------------------------------------------

constexpr int kBTreeSlots = 42;
constexpr int kBTreeMaxKeys = 40;
constexpr int kBTreeMinKeys = 20;

// Result codes of TDBLiteBTree::Add. BTreeNoMemory: the row could not be indexed
// because a row list could not grow (the caller must treat it as a refusal).
enum : int { BTreeAdded = 0, BTreeKeyPresent = 1, BTreeRowListed = 2, BTreeNoMemory = 3 };

template <class K>
class TDBLiteBTree;

template <class K>
struct TDBLiteBTreeNode {
  TDBLiteBTreeNode* Parent = nullptr;
  TDBLiteBTree<K>* Index = nullptr;
  K* Keys = nullptr;          // slots 1..Count
  uint64_t* Values = nullptr;  // leaf: 1..Count values; inner: 0..Count children
  uint16_t Count = 0;
  uint8_t Leaf = 1;

  TDBLiteBTreeNode* Child(int i) const { return reinterpret_cast<TDBLiteBTreeNode*>(Values[i]); }
  void SetChild(int i, TDBLiteBTreeNode* c) { Values[i] = reinterpret_cast<uint64_t>(c); }

  // The leaf where key is or would be, from this node down. childPos: the leaf's position
  // among its parent's children (untouched when this node is a leaf); slot: 1..Count or -1.
  TDBLiteBTreeNode* Locate(const K& key, int* childPos, int* slot);
  // Number of keys not above key.
  int UpperPos(const K& key) const;
  // Slot of an equal key, -1 when absent.
  int Find(const K& key) const;
};

template <class K>
class TDBLiteBTree {
 public:
  using Node = TDBLiteBTreeNode<K>;

  TDBLiteBTree(bool unique, TDBLitePrivateHeap* heap) : Unique(unique), heap_(heap) {}
  ~TDBLiteBTree() { Clear(); }
  TDBLiteBTree(const TDBLiteBTree&) = delete;
  TDBLiteBTree& operator=(const TDBLiteBTree&) = delete;

  int Add(const K& key, RowId row);
  int Remove(const K& key, RowId row);
  // Fills an empty tree from n distinct keys in ascending order with their values (RowIds, or
  // row lists of a non-unique tree): leaves and inner nodes of up to 40 keys, each node other
  // than the root holding at least 20, separators equal to the first key to their right.
  void Load(const K* keys, const uint64_t* values, size_t n);
  // A row list with room for `count` rows as growing it one row at a time would have made,
  // its array on the private heap, Count set and the rows left to the caller; throws
  // std::bad_alloc. FreeList releases one.
  TDBLiteRowList* NewListOf(int32_t count);
  void FreeList(TDBLiteRowList* list);
  // RowId (unique) or TDBLiteRowList* (non-unique) stored under the key, 0 when absent.
  uint64_t Lookup(const K& key) const;
  void FreeNode(Node* node);
  // Frees every node; the tree is empty afterwards.
  void Clear() {
    if (Root) FreeNode(Root);
    Root = nullptr;
  }
  // Forgets the nodes without freeing their arrays (they go with the private heap).
  void Abandon() { Root = nullptr; }

  Node* Root = nullptr;
  uint8_t Unique;

 private:
  Node* NewNode(Node* parent, bool leaf);
  void FreeArrays(Node* n);
  TDBLiteRowList* NewList(RowId row, bool& ok);
  // List records live on the private heap too (packed for a bulk build) but are not held to
  // its maximum: they stand in for the general allocator's, which only fails when the system
  // has no memory left (std::bad_alloc).
  TDBLiteRowList* NewRecord(bool packed);
  void DeleteRecord(TDBLiteRowList* list);
  Node* InsertEntry(Node* node, K key, uint64_t value, Node* left, Node* right);
  void ReplaceSeparator(Node* node, const K& oldKey, const K& newKey);
  void RemoveSeparator(Node* node, const K& key);
  void MoveEntries(Node* src, int from, Node* dst, int to, int n, bool leaveSource);
  Node* RebalanceInner(Node* n);
  template <class Make>
  void LoadLevels(const K* keys, const uint64_t* values, size_t n, Make& make);

  TDBLitePrivateHeap* heap_;
};

// ---- ordered maps -------------------------------------------------------------------------

template <class K>
class TDBLiteStdIndex {
 public:
  // 0 added, 1 key present (unchanged).
  int Add(const K& key, RowId row) { return map_.emplace(key, row).second ? 0 : 1; }
  // 0 erased whatever RowId it held, 1 absent.
  int Remove(const K& key) { return map_.erase(key) ? 0 : 1; }
  RowId Lookup(const K& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second;
  }
  size_t Size() const { return map_.size(); }

 private:
  std::map<K, RowId> map_;
};

template <class K>
class TDBLiteStdMultiIndex {
 public:
  ~TDBLiteStdMultiIndex() { Clear(); }
  // 0 added, 2 the row is listed already.
  int Add(const K& key, RowId row);
  // 0 removed, 1 key absent or row not listed.
  int Remove(const K& key, RowId row);
  TDBLiteRowList* Lookup(const K& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  void Clear();
  size_t Size() const { return map_.size(); }

 private:
  std::map<K, TDBLiteRowList*> map_;
};

// ---- one index slot of a table --------------------------------------------------------------

// Type-erased index of one field; keys are passed as the field's raw bytes.
// Threads: guarded by its table's lock (lookups shared, changes exclusive); no lock of its own.
class TDBLiteIndex {
 public:
  virtual ~TDBLiteIndex() = default;
  // 0 taken; nonzero: the structure's refusal code (1 key present, 2 row listed, 3 no memory).
  virtual int Add(const uint8_t* key, RowId row) = 0;
  virtual int Remove(const uint8_t* key, RowId row) = 0;
  // RowId for the unique kinds, TDBLiteRowList* for the non-unique kinds, 0 when absent.
  virtual uint64_t Lookup(const uint8_t* key) const = 0;
  // Drops the nodes without releasing their heap arrays (the heap is destroyed whole).
  virtual void Abandon() {}
  // Fills the empty index with n rows given in chain order (ascending RowIds), the key of row
  // i at keys + i x Width, as adding them one by one in that order would. A unique index keeps
  // the first row of a key; when `refused` is given, refused[i] becomes 1 for each row whose
  // key an earlier row holds. False when the index has no bulk fill (nothing is done).
  virtual bool Fill(const uint8_t* keys, const RowId* rows, size_t n, uint8_t* refused) {
    (void)keys, (void)rows, (void)n, (void)refused;
    return false;
  }

  int32_t Kind = IndexNone;
  uint32_t Width = 0;
};

// Makes the index object of a field, or null when its kind or type has none.
TDBLiteIndex* MakeFieldIndex(const TDBLiteField& field, TDBLitePrivateHeap* heap);

#include "cachedb/DBLiteIndex.inl"
