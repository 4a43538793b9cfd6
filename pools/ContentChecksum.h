// Content checksums of the any-file pool: the four algorithms as streams, the sampled share of
// a large file, the item's checksums in its file-table row, the same-content test and the byte
// comparison that decides identity.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/text.h"

class TScanItem;
struct XXH3_state_s;

// Bytes of the head checksum.
constexpr uint64_t kHeadBytes = 4096;
// Window of the content reads, in allocation granules.
constexpr int32_t kChecksumWindowGranules = 16;

// CRC-64/XZ (reflected ECMA-182, init and xorout all ones) of `data` continued from `crc`.
uint64_t Crc64Xz(uint64_t crc, const void* data, size_t length);

// One checksum stream. Algorithm 1 CRC-32, 2 CRC-64, 3 MurmurHash3 x64-128 (its low half),
// any other XXH3-64. A stream started from 0 gives the value of the bytes from offset 0; one
// started from a head value continues it (for the CRCs that equals the value of all bytes).
// Threads: one at a time per object.
class TContentHash {
 public:
  explicit TContentHash(int32_t algorithm);
  ~TContentHash();
  TContentHash(const TContentHash&) = delete;
  TContentHash& operator=(const TContentHash&) = delete;

  void Begin(uint64_t start);
  void Update(const void* data, size_t length);
  uint64_t Final();
  // The high half of the MurmurHash3 value after Final (0 for the other algorithms).
  uint64_t High() const { return h2_; }
  int32_t Algorithm() const { return algo_; }

 private:
  void MurmurBlock(const uint8_t* p);
  int32_t algo_;
  uint64_t crc_ = 0;
  uint64_t h1_ = 0, h2_ = 0;
  uint64_t total_ = 0;
  uint8_t tail_[16];
  size_t tailLength_ = 0;
  XXH3_state_s* xxh_ = nullptr;
};

// The algorithm the checksums of the cache are made with: the cache database's own setting
// when it is open, else the settings record's.
int32_t ContentHashAlgorithm();

// One sampled chunk of a file.
struct sSampleChunk {
  uint64_t Offset;
  uint64_t Length;
};
// The chunks hashed for the share `percent` of the bytes after the head of a file of `size`
// bytes; empty when the share covers the whole tail (the whole-file checksum stands for it).
std::vector<sSampleChunk> SampleChunks(uint64_t size, int32_t percent);

// Computes the item's checksum of `type` (1 head, 2 whole file, 3 sampled share, 12 head and
// whole) from the file into its row copy, computing the head first where the value continues
// it. The caller owns the row (RetreiveData) and writes it. Nothing is changed when `abort` is
// raised during the reads; false then. Raises ExceptionEx when the file cannot be read.
bool ComputeContentChecksum(TScanItem& item, int32_t type, int32_t percent, const std::atomic<bool>* abort);

// Makes sure the item's checksum of `kind` (1, 2, 3 or 12) is in its row: takes (creates or
// finds) and locks the file-table row, computes what is missing and writes it under one
// exclusive table lock, then unlocks. `percent` is the share for kind 3. With `force` the
// values are computed again whatever the row holds. False when aborted. Raises ExceptionEx when
// the file cannot be read (the row lock is released first).
bool RetreiveData(TScanItem& item, int32_t kind, int32_t percent, const std::atomic<bool>* abort,
                  bool force = false);

// The checksum of `kindOf(item)` for several files at once: their rows are made or taken and
// locked in one exclusive section, the values computed without a lock, then written and the
// rows given back in one more. Before each file (also one whose row already holds the value)
// `each` runs outside the per-file guard: what it throws ends the call, the rows given back. A
// file that cannot be read goes to `failed` and its row is given back unchanged. Files whose
// rows another thread holds go through RetreiveData one by one. False when aborted.
using TRetreiveFailure = std::function<void(TScanItem* item, const UnicodeString& message, int32_t code)>;
bool RetreiveDataBatch(const std::vector<TScanItem*>& items, const std::function<int32_t(const TScanItem*)>& kindOf,
                       const std::atomic<bool>* abort, const std::function<void(TScanItem*)>& each,
                       const TRetreiveFailure& failed);

// Equal sizes, heads, then whole-file checksums where both rows hold them, else the sampled
// share when `percent` < 100, else the whole-file checksums. Off the main thread missing values
// are computed (SameContentOfRows with `compute`); on it a missing value answers false.
bool SameContent(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop);
bool SameContentOfRows(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop, bool compute);

// Time spent (summed over threads) and bytes read, for the benchmark's breakdown.
struct sChecksumStats {
  std::atomic<uint64_t> ComputeNs{0};   // reading and hashing
  std::atomic<uint64_t> RowWriteNs{0};  // the values written to the table
  std::atomic<uint64_t> RowInsertNs{0}; // new rows
  std::atomic<uint64_t> VerifyNs{0};    // byte comparisons
  std::atomic<uint64_t> BytesHashed{0};
  std::atomic<uint64_t> BytesCompared{0};
  void Reset();
};
sChecksumStats& ChecksumStats();

// Byte comparison of two files of equal size through their read views: 0 identical, 1 they
// differ, 2 aborted, -1 the first could not be read, -2 the second.
int32_t VerifyIdentical(const TScanItem& a, const TScanItem& b, const std::atomic<bool>* stop);
int32_t VerifyIdenticalFiles(const UnicodeString& a, const UnicodeString& b, uint64_t size,
                             const std::atomic<bool>* stop);
