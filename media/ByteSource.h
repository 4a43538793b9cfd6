// Random-access bytes of a file or a memory block, for the metadata readers. Files are read
// with positional reads into a few cached blocks, never mapped: a file cut short under us then
// gives a failed read instead of a fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/file.h"
#include "platform/text.h"

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly `n` bytes at `offset`; false when they are not all there.
  virtual bool Read(uint64_t offset, void* out, size_t n) = 0;

  // True when [offset, offset + n) lies inside the source (overflow-safe).
  bool Holds(uint64_t offset, uint64_t n) const { return offset <= Size() && n <= Size() - offset; }
  // Up to `limit` bytes from `offset` into `out`; false when not all `n` are there.
  bool ReadVector(uint64_t offset, uint64_t n, std::vector<uint8_t>& out);
};

class TMemorySource : public TByteSource {
 public:
  // Views `size` bytes that outlive the source.
  TMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Owns the bytes.
  explicit TMemorySource(std::vector<uint8_t> bytes)
      : own_(std::move(bytes)), data_(own_.data()), size_(own_.size()) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override;
  const uint8_t* Data() const { return data_; }

 private:
  std::vector<uint8_t> own_;
  const uint8_t* data_;
  size_t size_;
};

class TFileSource : public TByteSource {
 public:
  // 0, or the system error code of the open.
  int32_t Open(const UnicodeString& path);
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override;

 private:
  static constexpr uint32_t kBlock = 65536;
  static constexpr size_t kBlocks = 16;
  struct Block {
    uint64_t Index = UINT64_MAX;
    uint64_t Used = 0;
    uint32_t Length = 0;
    std::vector<uint8_t> Data;
  };
  Block* Fetch(uint64_t index);

  platform::File file_;
  uint64_t size_ = 0;
  uint64_t clock_ = 0;
  Block blocks_[kBlocks];
  std::mutex lock_;
};

// Little- or big-endian numbers from bytes.
inline uint16_t Get16(const uint8_t* p, bool big) {
  return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t Get32(const uint8_t* p, bool big) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t Get64(const uint8_t* p, bool big) {
  return big ? uint64_t(Get32(p, true)) << 32 | Get32(p + 4, true) : uint64_t(Get32(p + 4, false)) << 32 | Get32(p, false);
}
