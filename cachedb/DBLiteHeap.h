// A table's private heap: an unsynchronised arena. Blocks are linked so that destroying the
// heap releases every block still allocated, whatever the owners did.
#pragma once
#include <cstddef>
#include <cstdint>

// Threads: guarded by its table's exclusive lock; no lock of its own.
class TDBLitePrivateHeap {
 public:
  // maximum: the most payload bytes the heap hands out at once; 0 for no limit.
  explicit TDBLitePrivateHeap(size_t maximum = 0) : max_(maximum) {}
  ~TDBLitePrivateHeap();
  TDBLitePrivateHeap(const TDBLitePrivateHeap&) = delete;
  TDBLitePrivateHeap& operator=(const TDBLitePrivateHeap&) = delete;

  // Null when the system has no memory left, or when the block would pass the maximum (unless
  // `unlimited`: for records that stand in for the general allocator's).
  void* Alloc(size_t size, bool unlimited = false);
  // A block cut from a shared chunk, for the many small blocks of a bulk build: far cheaper
  // to make, freed and resized like any other block. A chunk's memory goes back to the system
  // once all its blocks are freed.
  void* AllocPacked(size_t size, bool unlimited = false);
  // Resizes a block (null p allocates). Null on failure, the old block then stays valid.
  void* ReAlloc(void* p, size_t size);
  void Free(void* p);
  // Payload size of a block.
  size_t Size(const void* p) const;
  // Blocks currently allocated and their payload bytes.
  size_t BlockCount() const { return count_; }
  size_t UsedBytes() const { return used_; }
  void SetMaximum(size_t maximum) { max_ = maximum; }
  size_t Maximum() const { return max_; }
  // Releases every block at once.
  void FreeAll();

 private:
  struct Chunk;
  struct Block {
    Block* prev;
    Block* next;
    size_t size;
    Chunk* chunk;  // the chunk a packed block was cut from; null for a block of its own
  };
  struct Chunk {
    Chunk* prev;
    Chunk* next;
    size_t live;  // blocks cut from it and not yet freed
    size_t used;  // bytes cut from it, headers included
    size_t capacity;
    size_t pad;  // keeps the blocks 16-byte aligned
  };
  static Block* BlockOf(const void* p) {
    return reinterpret_cast<Block*>(static_cast<uint8_t*>(const_cast<void*>(p)) - sizeof(Block));
  }
  void Link(Block* b);
  void Unlink(Block* b);
  void FreePacked(Block* b);

  bool Fits(size_t extra) const { return max_ == 0 || used_ + extra <= max_; }

  Block* head_ = nullptr;
  Chunk* chunks_ = nullptr;
  Chunk* current_ = nullptr;
  size_t count_ = 0;
  size_t used_ = 0;
  size_t max_;
};
