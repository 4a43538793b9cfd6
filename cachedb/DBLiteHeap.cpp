#include "cachedb/DBLiteHeap.h"

#include <cstdlib>

TDBLitePrivateHeap::~TDBLitePrivateHeap() { FreeAll(); }

void TDBLitePrivateHeap::Link(Block* b) {
  used_ += b->size;
  b->prev = nullptr;
  b->next = head_;
  if (head_) head_->prev = b;
  head_ = b;
  ++count_;
}

void TDBLitePrivateHeap::Unlink(Block* b) {
  if (b->prev) b->prev->next = b->next;
  else head_ = b->next;
  if (b->next) b->next->prev = b->prev;
  --count_;
  used_ -= b->size;
}

void* TDBLitePrivateHeap::Alloc(size_t size) {
  if (!Fits(size)) return nullptr;
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!b) return nullptr;
  b->size = size;
  Link(b);
  return b + 1;
}

void* TDBLitePrivateHeap::ReAlloc(void* p, size_t size) {
  if (!p) return Alloc(size);
  Block* old = BlockOf(p);
  if (size > old->size && !Fits(size - old->size)) return nullptr;
  Unlink(old);
  Block* b = static_cast<Block*>(std::realloc(old, sizeof(Block) + size));
  if (!b) {
    Link(old);
    return nullptr;
  }
  b->size = size;
  Link(b);
  return b + 1;
}

void TDBLitePrivateHeap::Free(void* p) {
  if (!p) return;
  Block* b = BlockOf(p);
  Unlink(b);
  std::free(b);
}

size_t TDBLitePrivateHeap::Size(const void* p) const { return p ? BlockOf(p)->size : 0; }

void TDBLitePrivateHeap::FreeAll() {
  while (head_) {
    Block* n = head_->next;
    std::free(head_);
    head_ = n;
  }
  count_ = 0;
  used_ = 0;
}
