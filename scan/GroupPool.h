// What every group pool holds whatever its kind, and the work list of one pool on one device.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"

class TScan;
class TScanItem;

// A pool's private heap: signature buffers of its items come from it and all go at once with it.
class TPoolHeap {
 public:
  TPoolHeap() = default;
  TPoolHeap(const TPoolHeap&) = delete;
  TPoolHeap& operator=(const TPoolHeap&) = delete;
  // Null when the heap cannot grow.
  void* Alloc(size_t bytes) noexcept;
  void Free(void* p, size_t bytes) noexcept;
  std::pmr::memory_resource* Resource() { return &pool_; }

 private:
  std::pmr::synchronized_pool_resource pool_;
};

// Same-content test of two items with the percentage of the file hashed; until the identical-files
// pools supply theirs, a pool has none and the test is false.
using TSameContentFn = bool (*)(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop);

namespace nsScan {

class TGroupPool;

}  // namespace nsScan

// The work list of one pool on one device.
class TGroopPoolDevice {
 public:
  TGroopPoolDevice(nsScan::TGroupPool* pool, TScan* search, const UnicodeString& name, int32_t capacity,
                   bool networkOrRemovable);
  ~TGroopPoolDevice();
  TGroopPoolDevice(const TGroopPoolDevice&) = delete;
  TGroopPoolDevice& operator=(const TGroopPoolDevice&) = delete;

  UnicodeString Name;
  int32_t Capacity;
  int32_t Threads = 0;
  int32_t Done = 0;
  int32_t Position = -1;
  int32_t State = 0;  // 0 open, 2 exhausted
  platform::TCriticalSection Lock;
  std::vector<TScanItem*> Items;  // owned
  nsScan::TGroupPool* Pool;
  TScan* Search;
  bool NetworkOrRemovable;
};

namespace nsScan {

class TGroupPool {
 public:
  TGroupPool(TScan* search, int8_t kind);
  virtual ~TGroupPool();
  TGroupPool(const TGroupPool&) = delete;
  TGroupPool& operator=(const TGroupPool&) = delete;

  virtual void StartScan() = 0;
  virtual void EmptySlot() {}
  virtual void AbortScan() = 0;
  virtual void PauseScan() = 0;
  virtual void ResumeScan() = 0;

  // Appends a work list for one device and returns it.
  TGroopPoolDevice* AddDevice(const UnicodeString& name, int32_t capacity, bool networkOrRemovable);
  // True when the metadata extensions exist and hold the extension.
  bool IsExtensionInList(std::u16string_view ext) const;

  std::vector<std::unique_ptr<TGroopPoolDevice>> Devices;
  int32_t Status = 0;
  int32_t FileCount = -1;
  int32_t HiddenGroups = 0;
  int8_t Kind;  // 0 any file, 1 image, 2 video, 3 audio
  int32_t EqualityKey = 0;
  bool HasTolerance = false;
  const UnicodeString* MetadataExtensions = nullptr;  // the search's criteria own it
  bool IdentifySameContent = false;
  TPoolHeap Heap;
  // Settings group "CRC3".
  int32_t Coverage100_1 = 5;
  int32_t FileSizeThreshold_1 = 5000000;
  int32_t Coverage100_2 = 1;
  int32_t FileSizeThreshold_2 = 50000000;
  UnicodeString ExtensionRules;
  TSameContentFn SameContent = nullptr;
  TScan* Search;
};

}  // namespace nsScan
