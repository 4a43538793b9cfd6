/*
 * Hands out malloc memory in two ways, with one count of blocks and payload bytes for both. Alloc
 * gives a block its own allocation on a linked list, while AllocPacked cuts small blocks from 1
 * MiB chunks that count their live blocks. The header in front of the payload names the owning
 * chunk, and Free and ReAlloc choose their path by it.
 */
#include "cachedb/DBLiteHeap.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr size_t kMostPacked = 4096;  // larger blocks get a block of their own

size_t RoundUp16(size_t n) { return (n + 15) & ~size_t(15); }

}  // namespace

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

void* TDBLitePrivateHeap::Alloc(size_t size, bool unlimited) {
  if (!unlimited && !Fits(size)) return nullptr;
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!b) return nullptr;
  b->size = size;
  b->chunk = nullptr;
  Link(b);
  return b + 1;
}

void* TDBLitePrivateHeap::AllocPacked(size_t size, bool unlimited) {
  // Rounding keeps the next header aligned. With 8-byte pointers a 20-byte request takes 32 + 32 =
  // 64 bytes of the chunk, though only 20 count towards the maximum.
  const size_t need = sizeof(Block) + RoundUp16(size);
  if (need > kMostPacked) return Alloc(size, unlimited);
  if (!unlimited && !Fits(size)) return nullptr;
  // The unused tail of the old chunk is given up here; that chunk stays listed until its last
  // block is freed.
  if (!current_ || current_->used + need > current_->capacity) {
    Chunk* c = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + kChunkBytes));
    if (!c) return nullptr;
    c->prev = nullptr;
    c->next = chunks_;
    if (chunks_) chunks_->prev = c;
    chunks_ = c;
    c->live = 0;
    c->used = 0;
    c->capacity = kChunkBytes;
    current_ = c;
  }
  Block* b = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(current_ + 1) + current_->used);
  current_->used += need;
  ++current_->live;
  // Packed blocks stay off the head_ list, because FreeAll releases them with their chunk; passing
  // one to std::free would be invalid.
  b->prev = nullptr;
  b->next = nullptr;
  b->size = size;
  b->chunk = current_;
  ++count_;
  used_ += size;
  return b + 1;
}

void TDBLitePrivateHeap::FreePacked(Block* b) {
  Chunk* c = b->chunk;
  --count_;
  used_ -= b->size;
  if (--c->live != 0) return;
  if (c == current_) {
    // Keeping the current chunk avoids freeing and allocating a whole chunk when one small block
    // comes and goes.
    c->used = 0;  // cut again from its start
    return;
  }
  if (c->prev) c->prev->next = c->next;
  else chunks_ = c->next;
  if (c->next) c->next->prev = c->prev;
  std::free(c);
}

void* TDBLitePrivateHeap::ReAlloc(void* p, size_t size) {
  if (!p) return Alloc(size);
  Block* old = BlockOf(p);
  if (old->chunk) {
    if (size <= old->size) {
      // Shrinking in place: the block keeps its room, its size says what is in use.
      used_ -= old->size - size;
      old->size = size;
      return p;
    }
    // A packed block cannot grow in place, so it moves to a block of its own. Both count until the
    // copy is done, so the maximum must have room for the full new size, not just the difference.
    void* fresh = Alloc(size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, p, old->size);
    FreePacked(old);
    return fresh;
  }
  if (size > old->size && !Fits(size - old->size)) return nullptr;
  // realloc may move the block, which would leave its neighbours pointing at freed memory, so it
  // leaves the list first. On failure the old block is linked back unchanged.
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
  if (b->chunk) {
    FreePacked(b);
    return;
  }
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
  while (chunks_) {
    Chunk* n = chunks_->next;
    std::free(chunks_);
    chunks_ = n;
  }
  current_ = nullptr;
  count_ = 0;
  used_ = 0;
}
