/*
 * Serves exact byte ranges from memory or from a file, after checking them against the size. Small
 * file reads are put together from cached 64 KB blocks, the least recently used one giving way,
 * while large reads go straight to the file. The lock guards the cache and its clock; the direct
 * reads don't take it.
 */
#include "media/ByteSource.h"

#include <cstring>
#include "platform/errors.h"

bool TByteSource::ReadVector(uint64_t offset, uint64_t n, std::vector<uint8_t>& out) {
  // Checked before the vector grows, so a false length in a file cannot ask for more memory than
  // the source is long.
  if (!Holds(offset, n) || n > SIZE_MAX) return false;
  out.resize(size_t(n));
  return n == 0 || Read(offset, out.data(), size_t(n));
}

bool TMemorySource::Read(uint64_t offset, void* out, size_t n) {
  if (!Holds(offset, n)) return false;
  if (n) std::memcpy(out, data_ + offset, n);
  return true;
}

int32_t TFileSource::Open(const UnicodeString& path) {
  if (!file_.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                  platform::FileDisposition::OpenExisting))
    return int32_t(platform::GetLastError());
  const int64_t size = file_.Size();
  if (size < 0) return int32_t(platform::GetLastError());
  size_ = uint64_t(size);
  return 0;
}

TFileSource::Block* TFileSource::Fetch(uint64_t index) {
  Block* victim = &blocks_[0];
  for (Block& b : blocks_) {
    if (b.Index == index) {
      b.Used = ++clock_;
      return &b;
    }
    if (b.Used < victim->Used) victim = &b;
  }
  victim->Data.resize(kBlock);
  uint32_t done = 0;
  // Marked empty first: after a failed read the old index would otherwise stand for overwritten
  // data.
  victim->Index = UINT64_MAX;
  if (!file_.ReadAt(index * kBlock, victim->Data.data(), kBlock, done)) return nullptr;
  victim->Index = index;
  victim->Length = done;
  victim->Used = ++clock_;
  return victim;
}

bool TFileSource::Read(uint64_t offset, void* out, size_t n) {
  if (!file_.IsOpen() || !Holds(offset, n)) return false;
  auto* dst = static_cast<uint8_t*>(out);
  // Large reads bypass the cache.
  if (n >= 4 * size_t(kBlock)) {
    while (n > 0) {
      const uint32_t want = uint32_t(std::min<size_t>(n, 1u << 30));
      uint32_t done = 0;
      if (!file_.ReadAt(offset, dst, want, done) || done == 0) return false;
      offset += done;
      dst += done;
      n -= done;
    }
    return true;
  }
  std::lock_guard<std::mutex> guard(lock_);
  while (n > 0) {
    // Offset 70000, for example, is byte 4464 of block 1.
    Block* b = Fetch(offset / kBlock);
    if (!b) return false;
    const uint32_t in = uint32_t(offset % kBlock);
    if (in >= b->Length) return false;  // cut short since the size was taken
    const size_t take = std::min<size_t>(n, b->Length - in);
    std::memcpy(dst, b->Data.data() + in, take);
    dst += take;
    offset += take;
    n -= take;
  }
  return true;
}
