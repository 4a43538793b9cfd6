// Template bodies of the index structures (included by DBLiteIndex.h).
#pragma once

// ---- node search ----------------------------------------------------------------------------

template <class K>
int TDBLiteBTreeNode<K>::UpperPos(const K& key) const {
  int n = Count;
  if (n == 0 || key < Keys[1]) return 0;
  if (Keys[n] < key || Keys[n] == key) return n;
  // Greatest i in 1..n with Keys[i] <= key.
  int lo = 1, hi = n;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (key < Keys[mid]) hi = mid - 1;
    else lo = mid;
  }
  return lo;
}

template <class K>
int TDBLiteBTreeNode<K>::Find(const K& key) const {
  int lo = 1, hi = Count;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (Keys[mid] == key) return mid;
    if (key < Keys[mid]) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

template <class K>
TDBLiteBTreeNode<K>* TDBLiteBTreeNode<K>::Locate(const K& key, int* childPos, int* slot) {
  TDBLiteBTreeNode* node = this;
  while (!node->Leaf) {
    int c = node->UpperPos(key);
    if (childPos) *childPos = c;
    node = node->Child(c);
  }
  if (slot) *slot = node->Find(key);
  return node;
}

// ---- tree -----------------------------------------------------------------------------------

template <class K>
TDBLiteBTreeNode<K>* TDBLiteBTree<K>::NewNode(Node* parent, bool leaf) {
  Node* n = new Node;
  n->Parent = parent;
  n->Index = this;
  n->Leaf = leaf ? 1 : 0;
  n->Keys = static_cast<K*>(heap_->Alloc(sizeof(K) * kBTreeSlots));
  n->Values = static_cast<uint64_t*>(heap_->Alloc(sizeof(uint64_t) * kBTreeSlots));
  if (!n->Keys || !n->Values) {
    FreeArrays(n);
    delete n;
    throw std::bad_alloc();
  }
  return n;
}

template <class K>
void TDBLiteBTree<K>::FreeArrays(Node* n) {
  heap_->Free(n->Keys);
  heap_->Free(n->Values);
  n->Keys = nullptr;
  n->Values = nullptr;
}

template <class K>
TDBLiteRowList* TDBLiteBTree<K>::NewRecord(bool packed) {
  void* p = packed ? heap_->AllocPacked(sizeof(TDBLiteRowList), true)
                   : heap_->Alloc(sizeof(TDBLiteRowList), true);
  if (!p) throw std::bad_alloc();
  return new (p) TDBLiteRowList;
}

template <class K>
void TDBLiteBTree<K>::DeleteRecord(TDBLiteRowList* list) {
  list->~TDBLiteRowList();
  heap_->Free(list);
}

template <class K>
TDBLiteRowList* TDBLiteBTree<K>::NewList(RowId row, bool& ok) {
  TDBLiteRowList* list = NewRecord(false);
  ok = list->Grow(heap_);
  if (ok) {
    list->Rows[0] = row;
    list->Count = 1;
  }
  return list;
}

template <class K>
uint64_t TDBLiteBTree<K>::Lookup(const K& key) const {
  if (!Root) return 0;
  int slot = -1;
  Node* leaf = Root->Locate(key, nullptr, &slot);
  return slot == -1 ? 0 : leaf->Values[slot];
}

template <class K>
TDBLiteBTreeNode<K>* TDBLiteBTree<K>::InsertEntry(Node* node, K key, uint64_t value, Node* left,
                                                  Node* right) {
  Node* newRoot = nullptr;
  for (;;) {
    int m = node->UpperPos(key);
    int count = node->Count;
    std::memmove(node->Keys + m + 2, node->Keys + m + 1, sizeof(K) * (count - m));
    std::memmove(node->Values + m + 2, node->Values + m + 1, sizeof(uint64_t) * (count - m));
    node->Count = uint16_t(count + 1);
    node->Keys[m + 1] = key;
    if (node->Leaf) {
      node->Values[m + 1] = value;
    } else {
      node->SetChild(m + 1, right);
      if (left) node->SetChild(m, left);
    }
    if (node->Count < kBTreeMaxKeys + 1) return newRoot;

    // Split at the median, key 21.
    K median = node->Keys[21];
    Node* fresh = NewNode(node->Parent, node->Leaf);
    if (!node->Parent) {
      newRoot = NewNode(nullptr, false);
      node->Parent = newRoot;
    }
    fresh->Parent = node->Parent;
    if (node->Leaf) {
      std::memcpy(fresh->Keys + 1, node->Keys + 21, sizeof(K) * 21);
      std::memcpy(fresh->Values + 1, node->Values + 21, sizeof(uint64_t) * 21);
      fresh->Count = 21;
    } else {
      std::memcpy(fresh->Keys + 1, node->Keys + 22, sizeof(K) * 20);
      std::memcpy(fresh->Values, node->Values + 21, sizeof(uint64_t) * 21);
      fresh->Count = 20;
      for (int i = 0; i <= 20; ++i) fresh->Child(i)->Parent = fresh;
    }
    node->Count = 20;

    Node* parent = node->Parent;
    left = (parent == newRoot) ? node : nullptr;
    right = fresh;
    key = median;
    node = parent;
  }
}

template <class K>
int TDBLiteBTree<K>::Add(const K& key, RowId row) {
  if (!Root) {
    uint64_t value = row;
    TDBLiteRowList* list = nullptr;
    if (!Unique) {
      bool ok;
      list = NewList(row, ok);
      if (!ok) {
        DeleteRecord(list);
        return BTreeNoMemory;
      }
      value = reinterpret_cast<uint64_t>(list);
    }
    try {
      Root = NewNode(nullptr, true);
    } catch (...) {
      if (list) {
        list->FreeArray(heap_);
        DeleteRecord(list);
      }
      throw;
    }
    InsertEntry(Root, key, value, nullptr, nullptr);
    return BTreeAdded;
  }
  int slot = -1;
  Node* leaf = Root->Locate(key, nullptr, &slot);
  if (Unique) {
    if (slot != -1) return BTreeKeyPresent;
    if (Node* r = InsertEntry(leaf, key, row, nullptr, nullptr)) Root = r;
    return BTreeAdded;
  }
  if (slot != -1) {
    TDBLiteRowList* list = reinterpret_cast<TDBLiteRowList*>(leaf->Values[slot]);
    int32_t pos = list->LowerBound(row);
    if (pos < list->Count && list->Rows[pos] == row) return BTreeRowListed;
    if (!list->Grow(heap_)) return BTreeNoMemory;
    std::memmove(list->Rows + pos + 1, list->Rows + pos, sizeof(RowId) * size_t(list->Count - pos));
    list->Rows[pos] = row;
    ++list->Count;
    return BTreeAdded;
  }
  bool ok;
  TDBLiteRowList* list = NewList(row, ok);
  if (!ok) {
    DeleteRecord(list);
    return BTreeNoMemory;
  }
  if (Node* r = InsertEntry(leaf, key, reinterpret_cast<uint64_t>(list), nullptr, nullptr)) Root = r;
  return BTreeAdded;
}

template <class K>
void TDBLiteBTree<K>::ReplaceSeparator(Node* node, const K& oldKey, const K& newKey) {
  for (Node* a = node->Parent; a; a = a->Parent) {
    int s = a->Find(oldKey);
    if (s != -1) {
      a->Keys[s] = newKey;
      return;
    }
  }
}

template <class K>
void TDBLiteBTree<K>::RemoveSeparator(Node* node, const K& key) {
  int s = node->Find(key);
  if (s == -1) return;
  int count = node->Count;
  std::memmove(node->Keys + s, node->Keys + s + 1, sizeof(K) * (count - s));
  std::memmove(node->Values + s, node->Values + s + 1, sizeof(uint64_t) * (count - s));
  node->Count = uint16_t(count - 1);
}

template <class K>
void TDBLiteBTree<K>::MoveEntries(Node* src, int from, Node* dst, int to, int n, bool leaveSource) {
  int dc = dst->Count;
  std::memmove(dst->Keys + to + n, dst->Keys + to, sizeof(K) * (dc - to + 1));
  std::memmove(dst->Values + to + n, dst->Values + to, sizeof(uint64_t) * (dc - to + 1));
  std::memcpy(dst->Keys + to, src->Keys + from, sizeof(K) * n);
  std::memcpy(dst->Values + to, src->Values + from, sizeof(uint64_t) * n);
  dst->Count = uint16_t(dc + n);
  if (!dst->Leaf)
    for (int i = 0; i < n; ++i) dst->Child(to + i)->Parent = dst;
  if (!leaveSource) {
    int sc = src->Count;
    std::memmove(src->Keys + from, src->Keys + from + n, sizeof(K) * (sc - from - n + 1));
    std::memmove(src->Values + from, src->Values + from + n, sizeof(uint64_t) * (sc - from - n + 1));
    src->Count = uint16_t(sc - n);
  }
}

template <class K>
TDBLiteBTreeNode<K>* TDBLiteBTree<K>::RebalanceInner(Node* n) {
  for (;;) {
    Node* p = n->Parent;
    int q = (p->Count == 0 || n->Keys[1] < p->Keys[1]) ? 0 : p->UpperPos(n->Keys[1]);
    bool right = q == 0;
    Node* s = right ? p->Child(1) : p->Child(q - 1);
    if (s->Count >= kBTreeMinKeys + 1) {
      if (right) {
        int c = n->Count + 1;
        n->Keys[c] = p->Keys[1];
        n->SetChild(c, s->Child(0));
        s->Child(0)->Parent = n;
        n->Count = uint16_t(c);
        p->Keys[1] = s->Keys[1];
        int sc = s->Count;
        std::memmove(s->Keys + 1, s->Keys + 2, sizeof(K) * (sc - 1));
        std::memmove(s->Values, s->Values + 1, sizeof(uint64_t) * sc);
        s->Count = uint16_t(sc - 1);
      } else {
        int c = n->Count;
        std::memmove(n->Keys + 2, n->Keys + 1, sizeof(K) * c);
        std::memmove(n->Values + 1, n->Values, sizeof(uint64_t) * (c + 1));
        n->Keys[1] = p->Keys[q];
        n->SetChild(0, s->Child(s->Count));
        s->Child(s->Count)->Parent = n;
        n->Count = uint16_t(c + 1);
        p->Keys[q] = s->Keys[s->Count];
        s->Count = uint16_t(s->Count - 1);
      }
      return nullptr;
    }
    // Merge, bringing the separator down.
    Node* into = right ? n : s;
    Node* from = right ? s : n;
    int sep = right ? 1 : q;
    int c = into->Count;
    into->Keys[c + 1] = p->Keys[sep];
    std::memcpy(into->Keys + c + 2, from->Keys + 1, sizeof(K) * from->Count);
    std::memcpy(into->Values + c + 1, from->Values, sizeof(uint64_t) * (from->Count + 1));
    for (int i = 0; i <= from->Count; ++i) from->Child(i)->Parent = into;
    into->Count = uint16_t(c + from->Count + 1);
    FreeArrays(from);
    delete from;
    if (!p->Parent && p->Count == 1) {
      FreeArrays(p);
      delete p;
      into->Parent = nullptr;
      return into;
    }
    int pc = p->Count;
    std::memmove(p->Keys + sep, p->Keys + sep + 1, sizeof(K) * (pc - sep));
    std::memmove(p->Values + sep, p->Values + sep + 1, sizeof(uint64_t) * (pc - sep));
    p->Count = uint16_t(pc - 1);
    if (p->Parent && p->Count == kBTreeMinKeys - 1) {
      n = p;
      continue;
    }
    return nullptr;
  }
}

template <class K>
int TDBLiteBTree<K>::Remove(const K& key, RowId row) {
  if (!Root) return 1;
  int p = 0, s = -1;
  Node* leaf = Root->Locate(key, &p, &s);
  if (s == -1) return 1;
  if (!Unique) {
    TDBLiteRowList* list = reinterpret_cast<TDBLiteRowList*>(leaf->Values[s]);
    // The list is sorted: a long list of one key (every new row's 0) is not walked.
    const int32_t i = list->LowerBound(row);
    if (i == list->Count || list->Rows[i] != row) return 1;
    list->Erase(i, -1, heap_);
    if (list->Count > 0) return 0;
    list->FreeArray(heap_);
    DeleteRecord(list);
  }
  const K removed = leaf->Keys[s];
  int count = leaf->Count;
  std::memmove(leaf->Keys + s, leaf->Keys + s + 1, sizeof(K) * (count - s));
  std::memmove(leaf->Values + s, leaf->Values + s + 1, sizeof(uint64_t) * (count - s));
  leaf->Count = uint16_t(count - 1);

  if (leaf == Root) {
    if (leaf->Count == 0) {
      FreeArrays(leaf);
      delete leaf;
      Root = nullptr;
    }
    return 0;
  }
  if (leaf->Count >= kBTreeMinKeys) {
    if (s == 1) ReplaceSeparator(leaf, removed, leaf->Keys[1]);
    return 0;
  }

  Node* parent = leaf->Parent;
  Node* survivor;
  if (p == 0) {
    Node* sib = parent->Child(1);
    const K oldFirst = sib->Keys[1];
    if (sib->Count >= kBTreeMinKeys + 1) {
      MoveEntries(sib, 1, leaf, leaf->Count + 1, (sib->Count - (kBTreeMinKeys - 1)) / 2, false);
      ReplaceSeparator(sib, oldFirst, sib->Keys[1]);
      if (s == 1) ReplaceSeparator(leaf, removed, leaf->Keys[1]);
      return 0;
    }
    MoveEntries(sib, 1, leaf, leaf->Count + 1, sib->Count, true);
    RemoveSeparator(parent, oldFirst);
    FreeArrays(sib);
    delete sib;
    if (s == 1) ReplaceSeparator(leaf, removed, leaf->Keys[1]);
    survivor = leaf;
  } else {
    Node* sib = parent->Child(p - 1);
    if (sib->Count >= kBTreeMinKeys + 1) {
      const K oldFirst = leaf->Keys[1];
      int n = (sib->Count - (kBTreeMinKeys - 1)) / 2;
      MoveEntries(sib, sib->Count - n + 1, leaf, 1, n, false);
      ReplaceSeparator(leaf, oldFirst, leaf->Keys[1]);
      if (s == 1) ReplaceSeparator(leaf, removed, leaf->Keys[1]);
      return 0;
    }
    const K sep = (s == 1) ? removed : leaf->Keys[1];
    MoveEntries(leaf, 1, sib, sib->Count + 1, leaf->Count, true);
    RemoveSeparator(parent, sep);
    FreeArrays(leaf);
    delete leaf;
    survivor = sib;
  }

  Node* up = survivor->Parent;
  if (!up->Parent) {
    if (up->Count == 0) {
      FreeArrays(up);
      delete up;
      survivor->Parent = nullptr;
      Root = survivor;
    }
  } else if (up->Count == kBTreeMinKeys - 1) {
    if (Node* r = RebalanceInner(up)) Root = r;
  }
  return 0;
}

template <class K>
TDBLiteRowList* TDBLiteBTree<K>::NewListOf(int32_t count) {
  TDBLiteRowList* list = NewRecord(true);
  list->Rows = static_cast<RowId*>(heap_->AllocPacked(sizeof(RowId) * size_t(TDBLiteRowList::CapacityFor(count))));
  if (!list->Rows) {
    DeleteRecord(list);
    throw std::bad_alloc();
  }
  list->Count = count;
  return list;
}

template <class K>
void TDBLiteBTree<K>::FreeList(TDBLiteRowList* list) {
  list->FreeArray(heap_);
  DeleteRecord(list);
}

template <class K>
void TDBLiteBTree<K>::Load(const K* keys, const uint64_t* values, size_t n) {
  if (Root || n == 0) return;
  // Every node made, so that a failed allocation leaves no node behind (the values stay the
  // caller's).
  std::vector<Node*> made;
  auto make = [&](bool leaf) {
    made.push_back(nullptr);
    made.back() = NewNode(nullptr, leaf);
    return made.back();
  };
  try {
    LoadLevels(keys, values, n, make);
  } catch (...) {
    for (Node* node : made) {
      if (!node) continue;
      FreeArrays(node);
      delete node;
    }
    throw;
  }
}

template <class K>
template <class Make>
void TDBLiteBTree<K>::LoadLevels(const K* keys, const uint64_t* values, size_t n, Make& make) {
  // One level at a time: the nodes of the level below and the first key under each.
  std::vector<Node*> level;
  std::vector<K> firsts;
  {
    const size_t count = (n + kBTreeMaxKeys - 1) / kBTreeMaxKeys;
    level.reserve(count);
    firsts.reserve(count);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t take = n / count + (i < n % count ? 1 : 0);
      Node* leaf = make(true);
      std::memcpy(leaf->Keys + 1, keys + at, sizeof(K) * take);
      std::memcpy(leaf->Values + 1, values + at, sizeof(uint64_t) * take);
      leaf->Count = uint16_t(take);
      level.push_back(leaf);
      firsts.push_back(keys[at]);
      at += take;
    }
  }
  while (level.size() > 1) {
    const size_t m = level.size();
    const size_t count = (m + kBTreeMaxKeys) / (kBTreeMaxKeys + 1);
    std::vector<Node*> up;
    std::vector<K> upFirsts;
    up.reserve(count);
    upFirsts.reserve(count);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t take = m / count + (i < m % count ? 1 : 0);
      Node* inner = make(false);
      for (size_t c = 0; c < take; ++c) {
        Node* child = level[at + c];
        child->Parent = inner;
        inner->SetChild(int(c), child);
        if (c > 0) inner->Keys[c] = firsts[at + c];
      }
      inner->Count = uint16_t(take - 1);
      up.push_back(inner);
      upFirsts.push_back(firsts[at]);
      at += take;
    }
    level.swap(up);
    firsts.swap(upFirsts);
  }
  Root = level[0];
}

template <class K>
void TDBLiteBTree<K>::FreeNode(Node* node) {
  if (!node->Leaf) {
    for (int i = 0; i <= node->Count; ++i) FreeNode(node->Child(i));
  } else if (!Unique) {
    for (int i = 1; i <= node->Count; ++i) {
      TDBLiteRowList* list = reinterpret_cast<TDBLiteRowList*>(node->Values[i]);
      list->FreeArray(heap_);
      DeleteRecord(list);
    }
  }
  FreeArrays(node);
  delete node;
}

// ---- ordered multi-map ------------------------------------------------------------------------

template <class K>
int TDBLiteStdMultiIndex<K>::Add(const K& key, RowId row) {
  auto it = map_.find(key);
  if (it == map_.end()) {
    TDBLiteRowList* list = new TDBLiteRowList;
    if (!list->Grow(nullptr)) {
      delete list;
      throw std::bad_alloc();
    }
    list->Rows[0] = row;
    list->Count = 1;
    map_.emplace(key, list);
    return 0;
  }
  TDBLiteRowList* list = it->second;
  int32_t pos = list->LowerBound(row);
  if (pos < list->Count && list->Rows[pos] == row) return 2;
  if (!list->Grow(nullptr)) throw std::bad_alloc();
  std::memmove(list->Rows + pos + 1, list->Rows + pos, sizeof(RowId) * size_t(list->Count - pos));
  list->Rows[pos] = row;
  ++list->Count;
  return 0;
}

template <class K>
int TDBLiteStdMultiIndex<K>::Remove(const K& key, RowId row) {
  auto it = map_.find(key);
  if (it == map_.end()) return 1;
  TDBLiteRowList* list = it->second;
  const int32_t i = list->LowerBound(row);
  if (i == list->Count || list->Rows[i] != row) return 1;
  list->Erase(i, -1, nullptr);
  if (list->Count == 0) {
    list->FreeArray(nullptr);
    delete list;
    map_.erase(it);
  }
  return 0;
}

template <class K>
void TDBLiteStdMultiIndex<K>::Clear() {
  for (auto& e : map_) {
    e.second->FreeArray(nullptr);
    delete e.second;
  }
  map_.clear();
}
