#include "scan/GroupPool.h"

#include <new>

#include "scan/Criteria.h"
#include "scan/ScanItem.h"

void* TPoolHeap::Alloc(size_t bytes) noexcept {
  try {
    return pool_.allocate(bytes, alignof(uint64_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void TPoolHeap::Free(void* p, size_t bytes) noexcept {
  if (p) pool_.deallocate(p, bytes, alignof(uint64_t));
}

TGroopPoolDevice::TGroopPoolDevice(nsScan::TGroupPool* pool, TScan* search, const UnicodeString& name,
                                   int32_t capacity, bool networkOrRemovable)
    : Name(name), Capacity(capacity), Pool(pool), Search(search), NetworkOrRemovable(networkOrRemovable) {}

TGroopPoolDevice::~TGroopPoolDevice() {
  for (TScanItem* item : Items) delete item;
}

namespace nsScan {

TGroupPool::TGroupPool(TScan* search, int8_t kind) : Kind(kind), Search(search) {}

TGroupPool::~TGroupPool() {
  // Items give their buffers back to the heap, which must outlive them.
  Devices.clear();
}

TGroopPoolDevice* TGroupPool::AddDevice(const UnicodeString& name, int32_t capacity, bool networkOrRemovable) {
  Devices.push_back(std::make_unique<TGroopPoolDevice>(this, Search, name, capacity, networkOrRemovable));
  return Devices.back().get();
}

bool TGroupPool::IsExtensionInList(std::u16string_view ext) const {
  return ::IsExtensionInList(MetadataExtensions, ext);
}

}  // namespace nsScan
