// A table's private heap: an unsynchronised arena. Blocks are linked so that destroying the
// heap releases every block still allocated, whatever the owners did.
#pragma once
#include <cstddef>
#include <cstdint>

class TDBLitePrivateHeap {
 public:
  // maximum: the most payload bytes the heap hands out at once; 0 for no limit.
  explicit TDBLitePrivateHeap(size_t maximum = 0) : max_(maximum) {}
  ~TDBLitePrivateHeap();
  TDBLitePrivateHeap(const TDBLitePrivateHeap&) = delete;
  TDBLitePrivateHeap& operator=(const TDBLitePrivateHeap&) = delete;

  // Null when the system has no memory left.
  void* Alloc(size_t size);
  // Resizes a block (null p allocates). Null on failure, the old block then stays valid.
  void* ReAlloc(void* p, size_t size);
  void Free(void* p);
  // Payload size of a block.
  size_t Size(const void* p) const;
  // Blocks currently allocated and their payload bytes.
  size_t BlockCount() const { return count_; }
  size_t UsedBytes() const { return used_; }
  void SetMaximum(size_t maximum) { max_ = maximum; }
  // Releases every block at once.
  void FreeAll();

 private:
  struct Block {
    Block* prev;
    Block* next;
    size_t size;
    size_t pad;  // keeps the payload 16-byte aligned
  };
  static Block* BlockOf(const void* p) {
    return reinterpret_cast<Block*>(static_cast<uint8_t*>(const_cast<void*>(p)) - sizeof(Block));
  }
  void Link(Block* b);
  void Unlink(Block* b);

  bool Fits(size_t extra) const { return max_ == 0 || used_ + extra <= max_; }

  Block* head_ = nullptr;
  size_t count_ = 0;
  size_t used_ = 0;
  size_t max_;
};
