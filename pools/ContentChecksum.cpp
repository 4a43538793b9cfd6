/*
 * Computes head, full and sampled checksums of files, keeps them in the item and its TF row, and
 * compares files by these values or byte by byte. A request locks the row, refreshes the item's
 * copy, computes outside the table's exclusive section, then writes the values and gives the lock
 * back. Compute opens a mapped view, and HashRange feeds its windows to TContentHash. The head's
 * value is the start value of the full and the sampled hash, so all three depend on one algorithm.
 * A stop returns false and drops the unfinished value; a file that cannot be read raises an
 * exception.
 */
#include "pools/ContentChecksum.h"

#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/MemoryMappedFile.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "scan/ScanItem.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kSrc = u"ContentChecksum";

// ---- CRC-64/XZ, slicing by 8 ------------------------------------------------------------------

struct sCrc64Tables {
  // T[k][b] is the effect of byte b followed by k zero bytes. That lets eight bytes be looked up
  // separately and joined by XOR.
  uint64_t T[8][256];
  sCrc64Tables() {
    constexpr uint64_t poly = 0xC96C5795D7870F42ull;
    for (uint32_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      // The register works with the lowest bit first, so it shifts right and the polynomial is
      // written in reversed bit order.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
      T[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) T[k][i] = (T[k - 1][i] >> 8) ^ T[0][T[k - 1][i] & 0xFF];
  }
};

// Built on first use; the language makes this initialisation happen once even when several threads
// arrive together.
const sCrc64Tables& Crc64Tables() {
  static const sCrc64Tables t;
  return t;
}

// ---- MurmurHash3 x64-128 -----------------------------------------------------------------------

constexpr uint64_t kM1 = 0x87c37b91114253d5ull;
constexpr uint64_t kM2 = 0x4cf5ad432745937full;

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Fmix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// Copying avoids an unaligned read, since p can be any byte of a window. The hashes count on the
// first byte landing in the lowest bits, as on little-endian machines.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Null means that no database is open; the values then live only in the items.
TDBLiteTable* TF() { return DBLiteDesc ? DBLiteDesc->TF : nullptr; }

// The read view of one file for the checksums: opened for reading, the size checked against the
// item's, so that a file changed since the collection is a failure of that file.
void OpenView(TMemoryMappedFile& view, const UnicodeString& path, uint64_t size, uint64_t limit,
              int32_t windowGranules = kChecksumWindowGranules) {
  // A limit of 0 is passed for requests on the whole file, and kHeadBytes when only the head is
  // read.
  view.Open(path, platform::FileAccess::Read, platform::FileShare::Read, platform::FileDisposition::OpenExisting,
            platform::PageProtection::ReadOnly, platform::ViewAccess::Read, limit, windowGranules);
  // The item's full size is compared even when the limit covers only the head, so a changed length
  // is noticed in both cases.
  if (uint64_t(view.FileSize()) != size) {
    view.Close();
    throw ExceptionEx(kSrc, __LINE__, u"OpenView", u"File size changed!", LOG_ERROR, path);
  }
}

// Without a flag the work cannot be stopped. Relaxed order is enough because the flag announces no
// other data.
bool Aborted(const std::atomic<bool>* abort) { return abort && abort->load(std::memory_order_relaxed); }

// The steady clock never runs backwards, so the unsigned differences taken from it cannot wrap
// when the system time is changed.
uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Adds the time since its construction to a counter.
class TTimed {
 public:
  explicit TTimed(std::atomic<uint64_t>& counter) : counter_(counter), start_(NowNs()) {}
  // Threads add to the same counter, so the sum can exceed the time that passed on the clock.
  ~TTimed() { counter_.fetch_add(NowNs() - start_, std::memory_order_relaxed); }
  TTimed(const TTimed&) = delete;
  TTimed& operator=(const TTimed&) = delete;

 private:
  std::atomic<uint64_t>& counter_;
  uint64_t start_;
};

// Hashes [offset, offset + length) of the view into the stream, window by window.
bool HashRange(TMemoryMappedFile& view, TContentHash& hash, uint64_t offset, uint64_t length,
               const std::atomic<bool>* abort) {
  // A window may hold less than was asked for, so the loop advances by what it got. The stop flag
  // is tested once per window, which bounds how long a stop can take.
  while (length > 0) {
    if (Aborted(abort)) return false;
    const TMappedRange r = view.Map(offset, length);
    // An empty window would leave offset and length unchanged and the loop would never end.
    if (!r.Data || r.Length == 0)
      throw ExceptionEx(kSrc, __LINE__, u"HashRange", u"File ended early!", LOG_ERROR, view.FileName());
    hash.Update(r.Data, size_t(r.Length));
    ChecksumStats().BytesHashed.fetch_add(r.Length, std::memory_order_relaxed);
    offset += r.Length;
    length -= r.Length;
  }
  return true;
}

// The flags tell which values this request produced. Only those are stored, so values already in
// the row are not overwritten with zeros.
struct sComputed {
  bool Head = false, Full = false, Percent = false;
  uint64_t HeadValue = 0, FullValue = 0, PercentValue = 0;
};

// Head and whole file from one read view opened on the whole file.
bool ComputeFromView(TMemoryMappedFile& view, int32_t algo, uint64_t size, uint64_t head, bool haveHead,
                     bool wantFull, const std::vector<sSampleChunk>* chunks, sComputed& out,
                     const std::atomic<bool>* abort) {
  TContentHash hash(algo);
  // The head is needed even when only the full or sampled value is wanted, because both start from
  // it. A head already known saves this read.
  if (!haveHead) {
    hash.Begin(0);
    if (!HashRange(view, hash, 0, std::min(size, kHeadBytes), abort)) return false;
    head = hash.Final();
    out.Head = true;
    out.HeadValue = head;
  }
  // The head has covered the whole file, so its value is also the full one and nothing more is
  // read.
  if (size <= kHeadBytes) {
    out.Full = true;
    out.FullValue = head;
    return true;
  }
  if (wantFull) {
    // The full value is not a plain hash of the file: the head's value is the start and only the
    // bytes after the head follow.
    hash.Begin(head);
    if (!HashRange(view, hash, kHeadBytes, size - kHeadBytes, abort)) return false;
    out.Full = true;
    out.FullValue = hash.Final();
  }
  if (chunks) {
    // The chunks form one stream after the head's value, so their order and positions are part of
    // the result. Values made with different percentages are not comparable.
    hash.Begin(head);
    for (const sSampleChunk& c : *chunks)
      if (!HashRange(view, hash, c.Offset, c.Length, abort)) return false;
    out.Percent = true;
    out.PercentValue = hash.Final();
  }
  return true;
}

bool VerboseLogged() { return Logs && (Logs->Mask() & LOG_VERBOSE) != 0; }

// The row lock of an item's TF row: taken with a fresh copy of the row in one exclusive section,
// and given back with the new values in another; released on every other way out.
class TRowLockHold {
 public:
  TRowLockHold(TDBLiteTable& tf, TScanItem& item, bool lockedByInsert) : tf_(tf), item_(item) {
    // The insert has already taken the lock for this thread, so there is no holder to wait for.
    if (lockedByInsert) {
      held_ = true;
      return;
    }
    const uint32_t me = platform::GetCurrentThreadId();
    // The exclusive section ends before every sleep, or the holder could never write its values
    // and let go. With 2 counted per turn, the wait gives up after 15000 sleeps of 2 ms, at least
    // 30 seconds.
    for (int32_t waited = 0;; waited += 2) {
      {
        TDBLiteExclusive x(tf_);
        uint8_t* row = tf_.RowAt(item_.RowIdent);
        // A row that is gone is no error: nothing is held, and the caller still computes the
        // values for the item.
        if (!row || dbl::RowKind(row) != dbl::kRowLive) return;
        const uint32_t holder = dbl::RowLockHolder(row);
        // Holder 0 means free. A thread that already holds the row passes instead of waiting for
        // itself.
        if (holder == 0 || holder == me) {
          dbl::SetRowLockHolder(row, me);
          held_ = true;
          // Another thread may have stored the values meanwhile.
          sTFRow fresh;
          tf_.ReadRowData(row, &fresh, sizeof fresh);
          // The row is taken over only when it describes the same size and date; otherwise its
          // checksums belong to another state of the file.
          if (fresh.FileSize == item_.Size && fresh.FileDate == item_.LastWrite) item_.Row = fresh;
          return;
        }
      }
      if (waited >= 30000)
        throw ExceptionEx(kSrc, __LINE__, u"RetreiveData", u"Row locked by another thread!", LOG_ERROR,
                          item_.GetPathFilename());
      platform::Sleep(2);
    }
  }
  ~TRowLockHold() {
    // Reached after a stop, an exception or when nothing had to be computed: the lock is cleared
    // and no value is written.
    if (held_) Release(nullptr);
  }
  TRowLockHold(const TRowLockHold&) = delete;
  TRowLockHold& operator=(const TRowLockHold&) = delete;

  // Writes the values (when given) and gives the lock back.
  void Release(const sComputed* c);

 private:
  TDBLiteTable& tf_;
  TScanItem& item_;
  bool held_ = false;
};

void StoreValues(TScanItem& item, const sComputed& c) {
  // A done flag goes with every value because 0 is a possible checksum and cannot mean "not
  // computed".
  if (c.Head) {
    item.Row.Checksum4K = c.HeadValue;
    item.Row.Checksum4KDone = 1;
  }
  if (c.Full) {
    item.Row.ChecksumFull = c.FullValue;
    item.Row.ChecksumFullDone = 1;
  }
  if (c.Percent) {
    item.Row.ChecksumPercent = c.PercentValue;
    item.Row.ChecksumPercentDone = 1;
  }
}

void TRowLockHold::Release(const sComputed* c) {
  // Cleared first, so that the destructor does not release a second time.
  held_ = false;
  TTimed timed(ChecksumStats().RowWriteNs);
  TDBLiteExclusive x(tf_);
  // The row is looked up again by its id: the table was open to other threads during the
  // computation, so an address from before may be stale.
  uint8_t* row = tf_.RowAt(item_.RowIdent);
  if (!row || dbl::RowKind(row) != dbl::kRowLive) return;
  if (c && c->Head) {
    tf_.WriteInt(row, fTF_Checksum4K, c->HeadValue);
    tf_.WriteInt(row, fTF_Checksum4KDone, 1);
  }
  if (c && c->Full) {
    tf_.WriteInt(row, fTF_ChecksumFull, c->FullValue);
    tf_.WriteInt(row, fTF_ChecksumFullDone, 1);
  }
  if (c && c->Percent) {
    tf_.WriteInt(row, fTF_ChecksumPercent, c->PercentValue);
    tf_.WriteInt(row, fTF_ChecksumPercentDone, 1);
  }
  // Only this thread's own lock is cleared, never one that another thread has taken.
  if (dbl::RowLockHolder(row) == platform::GetCurrentThreadId()) dbl::SetRowLockHolder(row, 0);
}

// Kind 1 is the head, 2 the full value, 3 the sampled one, and 12 the head and the full value
// together. An unknown kind counts as held, so nothing is computed for it.
bool Holds(const sTFRow& r, int32_t kind) {
  switch (kind) {
    case 1: return r.Checksum4KDone != 0;
    case 2: return r.ChecksumFullDone != 0;
    case 3: return r.ChecksumPercentDone != 0;
    case 12: return r.Checksum4KDone != 0 && r.ChecksumFullDone != 0;
    default: return true;
  }
}

// The file whose bytes stand for the item: archive members and device files are read through
// their local copies, made here when missing.
UnicodeString ContentPath(const TScanItem& item, const std::atomic<bool>* stop) {
  if (!item.ArchiveOrigin && !item.DeviceOrigin) return item.GetPathFilename();
  return const_cast<TScanItem&>(item).CacheFile4Analysis(true, stop);
}

// The values computed for one request, into `out`; false when aborted.
bool Compute(TScanItem& item, int32_t type, int32_t percent, bool force, sComputed& out,
             const std::atomic<bool>* abort) {
  TTimed timed(ChecksumStats().ComputeNs);
  const int32_t algo = ContentHashAlgorithm();
  const uint64_t size = item.Size;
  // For an empty file no local copy is made, as its value does not depend on any bytes.
  const UnicodeString path = size == 0 ? item.GetPathFilename() : ContentPath(item, abort);
  // With force the stored head is ignored as well, since a stale head would spoil the values that
  // start from it.
  const bool haveHead = !force && item.Row.Checksum4KDone != 0;
  const uint64_t head = item.Row.Checksum4K;
  if (size == 0) {
    // Nothing to read: a 0-byte file cannot be mapped.
    TContentHash hash(algo);
    // Hashing no bytes from start 0 gives all empty files the same value under one algorithm; for
    // both CRCs it is 0.
    hash.Begin(0);
    out.Head = out.Full = true;
    out.HeadValue = out.FullValue = hash.Final();
    if (type == 3) {
      out.Percent = true;
      out.PercentValue = out.FullValue;
    }
    return true;
  }
  // One view per thread, kept open-able across files: its read buffer is made once.
  thread_local TMemoryMappedFile view;
  // The view outlives the call, so it is closed by a guard: without it, a stop or an exception
  // would leave the file open on this thread.
  struct TCloser {
    TMemoryMappedFile& V;
    ~TCloser() { V.Close(); }
  } closer{view};
  switch (type) {
    case 1:
      // With the head known there is nothing to do, and out stays without flags. Otherwise a file
      // no larger than the head also gets its full value here.
      if (haveHead) return true;
      OpenView(view, path, size, kHeadBytes);
      return ComputeFromView(view, algo, size, 0, false, false, nullptr, out, abort);
    case 2:
    case 12:
      // Kinds 2 and 12 take the same path because the full value brings a missing head with it.
      OpenView(view, path, size, 0);
      return ComputeFromView(view, algo, size, head, haveHead, true, nullptr, out, abort);
    case 3: {
      const std::vector<sSampleChunk> chunks = SampleChunks(size, percent);
      OpenView(view, path, size, 0);
      // No chunks means that sampling does not apply, and the sampled value is the full value.
      if (chunks.empty()) {
        const bool haveFull = !force && item.Row.ChecksumFullDone != 0;
        // The stored full value is reused only together with a stored head; if either is missing,
        // the full value is computed again.
        if (haveFull && haveHead) {
          out.FullValue = item.Row.ChecksumFull;
        } else if (!ComputeFromView(view, algo, size, head, haveHead, true, nullptr, out, abort)) {
          return false;
        }
        out.Percent = true;
        // out.Full is unset only when the stored value was reused, so the row's copy supplies the
        // result then.
        out.PercentValue = out.Full ? out.FullValue : item.Row.ChecksumFull;
        return true;
      }
      return ComputeFromView(view, algo, size, head, haveHead, false, &chunks, out, abort);
    }
    default: return true;
  }
}

}  // namespace

uint64_t Crc64Xz(uint64_t crc, const void* data, size_t length) {
  const sCrc64Tables& t = Crc64Tables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Inverting on entry and on return lets calls be chained: starting from 0, the result for "a"
  // passed in with "b" gives the same value as "ab" in one call.
  crc = ~crc;
  while (length >= 8) {
    crc ^= Load64(p);
    // The first byte has seven more behind it and so uses T[7]; the last has none and uses T[0].
    crc = t.T[7][crc & 0xFF] ^ t.T[6][(crc >> 8) & 0xFF] ^ t.T[5][(crc >> 16) & 0xFF] ^ t.T[4][(crc >> 24) & 0xFF] ^
          t.T[3][(crc >> 32) & 0xFF] ^ t.T[2][(crc >> 40) & 0xFF] ^ t.T[1][(crc >> 48) & 0xFF] ^ t.T[0][crc >> 56];
    p += 8;
    length -= 8;
  }
  while (length--) crc = t.T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// ---- TContentHash --------------------------------------------------------------------------------

TContentHash::TContentHash(int32_t algorithm) : algo_(algorithm >= 1 && algorithm <= 3 ? algorithm : 4) {
  // Numbers outside 1 to 3 were turned into 4, the only choice that needs a state from the
  // library. The destructor frees it, and the other choices leave the pointer unset.
  if (algo_ == 4) {
    xxh_ = XXH3_createState();
    if (!xxh_) throw std::bad_alloc();
  }
}

TContentHash::~TContentHash() {
  if (xxh_) XXH3_freeState(xxh_);
}

// Must precede the first Update of each stream. It resets everything a former stream left, so one
// object can serve the head, the full and the sampled hash in turn.
void TContentHash::Begin(uint64_t start) {
  total_ = 0;
  tailLength_ = 0;
  switch (algo_) {
    // This CRC has 32 bits, so the upper half of a start value is dropped.
    case 1: crc_ = start & 0xFFFFFFFFu; break;
    case 2: crc_ = start; break;
    case 3: h1_ = h2_ = start; break;
    default:
      h2_ = 0;
      if (start == 0)
        XXH3_64bits_reset(xxh_);
      else
        XXH3_64bits_reset_withSeed(xxh_, start);
      break;
  }
}

void TContentHash::MurmurBlock(const uint8_t* p) {
  uint64_t k1 = Load64(p), k2 = Load64(p + 8);
  k1 *= kM1;
  k1 = Rotl(k1, 31);
  k1 *= kM2;
  h1_ ^= k1;
  h1_ = Rotl(h1_, 27);
  h1_ += h2_;
  h1_ = h1_ * 5 + 0x52dce729;
  k2 *= kM2;
  k2 = Rotl(k2, 33);
  k2 *= kM1;
  h2_ ^= k2;
  h2_ = Rotl(h2_, 31);
  h2_ += h1_;
  h2_ = h2_ * 5 + 0x38495ab5;
}

void TContentHash::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  switch (algo_) {
    case 1:
      while (length > 0) {
        // zlib takes a 32-bit length, so larger input goes in pieces: 3 GiB become three calls of
        // 1 GiB.
        const uInt n = uInt(std::min<size_t>(length, 1u << 30));
        crc_ = crc32(uLong(crc_), p, n);
        p += n;
        length -= n;
      }
      break;
    case 2: crc_ = Crc64Xz(crc_, p, length); break;
    case 3: {
      total_ += length;
      // Blocks are 16 bytes, and the rest waits in tail_ so that the result does not depend on how
      // windows cut the data. After 10 bytes, an update of 30 uses 6 to fill the block, hashes 16
      // directly and keeps 8.
      if (tailLength_ > 0) {
        const size_t n = std::min(length, 16 - tailLength_);
        std::memcpy(tail_ + tailLength_, p, n);
        tailLength_ += n;
        p += n;
        length -= n;
        // The input ended before the block was full; all of it is already in tail_.
        if (tailLength_ < 16) return;
        MurmurBlock(tail_);
        tailLength_ = 0;
      }
      while (length >= 16) {
        MurmurBlock(p);
        p += 16;
        length -= 16;
      }
      std::memcpy(tail_, p, length);
      tailLength_ = length;
      break;
    }
    default: XXH3_64bits_update(xxh_, p, length); break;
  }
}

// For algorithm 3 the mixing changes h1_ and h2_ themselves, so this is called once per stream,
// and Begin must come before the next.
uint64_t TContentHash::Final() {
  switch (algo_) {
    case 1:
    case 2: return crc_;
    case 3: {
      uint64_t k1 = 0, k2 = 0;
      const uint8_t* t = tail_;
      // Enters at the number of leftover bytes and falls through to the first. With 11 left, bytes
      // 10 to 8 build k2, then bytes 7 to 0 build k1.
      switch (tailLength_ & 15) {
        case 15: k2 ^= uint64_t(t[14]) << 48; [[fallthrough]];
        case 14: k2 ^= uint64_t(t[13]) << 40; [[fallthrough]];
        case 13: k2 ^= uint64_t(t[12]) << 32; [[fallthrough]];
        case 12: k2 ^= uint64_t(t[11]) << 24; [[fallthrough]];
        case 11: k2 ^= uint64_t(t[10]) << 16; [[fallthrough]];
        case 10: k2 ^= uint64_t(t[9]) << 8; [[fallthrough]];
        case 9:
          k2 ^= uint64_t(t[8]);
          k2 *= kM2;
          k2 = Rotl(k2, 33);
          k2 *= kM1;
          h2_ ^= k2;
          [[fallthrough]];
        case 8: k1 ^= uint64_t(t[7]) << 56; [[fallthrough]];
        case 7: k1 ^= uint64_t(t[6]) << 48; [[fallthrough]];
        case 6: k1 ^= uint64_t(t[5]) << 40; [[fallthrough]];
        case 5: k1 ^= uint64_t(t[4]) << 32; [[fallthrough]];
        case 4: k1 ^= uint64_t(t[3]) << 24; [[fallthrough]];
        case 3: k1 ^= uint64_t(t[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint64_t(t[1]) << 8; [[fallthrough]];
        case 1:
          k1 ^= uint64_t(t[0]);
          k1 *= kM1;
          k1 = Rotl(k1, 31);
          k1 *= kM2;
          h1_ ^= k1;
          break;
        default: break;
      }
      tailLength_ = 0;
      // The length tells apart inputs that differ only in zero bytes at the end; without it, one
      // zero byte and two would hash the same from the same start.
      h1_ ^= total_;
      h2_ ^= total_;
      h1_ += h2_;
      h2_ += h1_;
      h1_ = Fmix(h1_);
      h2_ = Fmix(h2_);
      h1_ += h2_;
      h2_ += h1_;
      // Only the first half of the 128-bit result is used, as the values are 64 bits wide.
      return h1_;
    }
    default: return XXH3_64bits_digest(xxh_);
  }
}

int32_t ContentHashAlgorithm() {
  // An open database's own setting goes before the user's, because values compare only when made
  // with the same algorithm.
  if (DBLiteDesc) return DBLiteDesc->ChecksumSettings().HashAlgo;
  return RegistrySettings.HashAlgo;
}

sChecksumStats& ChecksumStats() {
  static sChecksumStats s;
  return s;
}

void sChecksumStats::Reset() {
  ComputeNs = RowWriteNs = RowInsertNs = VerifyNs = BytesHashed = BytesCompared = 0;
}

// ---- sampling ------------------------------------------------------------------------------------

std::vector<sSampleChunk> SampleChunks(uint64_t size, int32_t percent) {
  std::vector<sSampleChunk> chunks;
  // An empty list tells Compute to use the full value instead.
  if (percent >= 100 || percent <= 0 || size <= kHeadBytes) return chunks;
  const uint64_t tail = size - kHeadBytes;
  // Rounds up. For a tail of 1000000 bytes and 15 percent, 150000 bytes are sampled: 3 chunks of
  // 50000, starting 0, 475000 and 950000 bytes after the head.
  const uint64_t sampled = (tail * uint64_t(percent) + 99) / 100;
  // On a short tail the rounding can reach everything: 99 percent of 50 bytes gives 50, so
  // sampling would save nothing.
  if (sampled >= tail) return chunks;
  // At least two chunks are taken, which also keeps the divisor n - 1 below from being 0. More are
  // added so that none exceeds 65536 bytes.
  const uint64_t n = std::max<uint64_t>(2, (sampled + 65535) / 65536);
  const uint64_t length = (sampled + n - 1) / n;
  chunks.reserve(size_t(n));
  for (uint64_t k = 0; k < n; ++k) {
    // The first chunk starts right after the head, the last ends at the file's last byte.
    const unsigned __int128 step = static_cast<unsigned __int128>(k) * (tail - length) / (n - 1);
    chunks.push_back({kHeadBytes + uint64_t(step), length});
  }
  return chunks;
}

// ---- the item's checksums ------------------------------------------------------------------------

bool ComputeContentChecksum(TScanItem& item, int32_t type, int32_t percent, const std::atomic<bool>* abort) {
  // Works on the item alone: no row is created, locked or written.
  sComputed c;
  if (!Compute(item, type, percent, false, c, abort)) return false;
  if (Aborted(abort)) return false;
  StoreValues(item, c);
  return true;
}

bool RetreiveData(TScanItem& item, int32_t kind, int32_t percent, const std::atomic<bool>* abort, bool force) {
  // Held values end the call only when the item has a row; without one it goes on, so that a row
  // can be made for it.
  if (!force && item.RowIdent != 0 && Holds(item.Row, kind)) return true;
  const bool verbose = VerboseLogged();
  if (verbose) LogIfPresent(kSrc, __LINE__, u"RetreiveData", u"Processing file", LOG_VERBOSE, item.ToLogText(1));
  TDBLiteTable* tf = TF();
  sComputed c;
  if (!tf) {
    if (!Compute(item, kind, percent, force, c, abort) || Aborted(abort)) return false;
    StoreValues(item, c);
  } else {
    bool locked = false;
    if (item.RowIdent == 0) {
      TTimed timed(ChecksumStats().RowInsertNs);
      // Tells whether the new row is already locked for this thread, which the hold below must
      // know.
      locked = item.CreateFileRow(true, true);
    }
    if (item.RowIdent == 0) {
      // No row can be had: the values live in the copy only.
      if (!Compute(item, kind, percent, force, c, abort) || Aborted(abort)) return false;
      StoreValues(item, c);
    } else {
      TRowLockHold hold(*tf, item, locked);
      // Asked again because the hold may have brought in values another thread finished during the
      // wait. If Compute stops or throws, the hold's destructor unlocks the row.
      if (force || !Holds(item.Row, kind)) {
        if (!Compute(item, kind, percent, force, c, abort) || Aborted(abort)) return false;
        StoreValues(item, c);
        hold.Release(&c);
      }
    }
  }
  if (verbose) LogIfPresent(kSrc, __LINE__, u"RetreiveData", u"File processed", LOG_VERBOSE, item.ToLogText(1));
  return true;
}

namespace {

// The rows a batch holds; given back on every way out.
struct TBatchHold {
  TDBLiteTable& Tf;
  std::vector<TScanItem*> Held;
  // Writes all values and clears all locks in one exclusive section, instead of one per file.
  // Without values it only unlocks.
  void Release(const std::vector<std::pair<TScanItem*, sComputed>>* values) {
    TTimed timed(ChecksumStats().RowWriteNs);
    TDBLiteExclusive x(Tf);
    const uint32_t me = platform::GetCurrentThreadId();
    if (values)
      for (const auto& [item, c] : *values) {
        uint8_t* row = Tf.RowAt(item->RowIdent);
        if (!row || dbl::RowKind(row) != dbl::kRowLive) continue;
        if (c.Head) {
          Tf.WriteInt(row, fTF_Checksum4K, c.HeadValue);
          Tf.WriteInt(row, fTF_Checksum4KDone, 1);
        }
        if (c.Full) {
          Tf.WriteInt(row, fTF_ChecksumFull, c.FullValue);
          Tf.WriteInt(row, fTF_ChecksumFullDone, 1);
        }
        if (c.Percent) {
          Tf.WriteInt(row, fTF_ChecksumPercent, c.PercentValue);
          Tf.WriteInt(row, fTF_ChecksumPercentDone, 1);
        }
      }
    // Goes through every row held, not just those with values: files that failed or were not
    // reached must be unlocked too.
    for (TScanItem* item : Held) {
      uint8_t* row = Tf.RowAt(item->RowIdent);
      if (row && dbl::RowKind(row) == dbl::kRowLive && dbl::RowLockHolder(row) == me) dbl::SetRowLockHolder(row, 0);
    }
    Held.clear();
  }
  ~TBatchHold() {
    if (!Held.empty()) Release(nullptr);
  }
};

}  // namespace

bool RetreiveDataBatch(const std::vector<TScanItem*>& items, const std::function<int32_t(const TScanItem*)>& kindOf,
                       const std::atomic<bool>* abort, const std::function<void(TScanItem*)>& each,
                       const TRetreiveFailure& failed) {
  // Handles one file outside the batch. An exception is reported for that file and the others go
  // on; a stop is noticed by the loops that call this.
  const auto one = [&](TScanItem* i) {
    if (each) each(i);
    try {
      RetreiveData(*i, kindOf(i), 100, abort);
    } catch (const ExceptionEx& e) {
      if (failed) failed(i, e.Message + u" " + e.Details, e.Code);
    } catch (const std::exception& e) {
      if (failed) failed(i, platform::FromUtf8(e.what()), -1);
    }
  };
  TDBLiteTable* tf = TF();
  std::vector<TScanItem*> todo;
  for (TScanItem* i : items) {
    // Finished items are only announced. With a database open, an item without a row stays in the
    // work even if it holds values.
    if (Holds(i->Row, kindOf(i)) && (i->RowIdent != 0 || !tf)) {
      if (each) each(i);
      continue;
    }
    todo.push_back(i);
  }
  if (todo.empty()) return !Aborted(abort);
  if (!tf) {
    for (TScanItem* i : todo) {
      if (Aborted(abort)) return false;
      one(i);
    }
    return !Aborted(abort);
  }
  TBatchHold hold{*tf, {}};
  std::vector<TScanItem*> single;
  {
    TTimed timed(ChecksumStats().RowInsertNs);
    // One exclusive section covers all inserts and locks; no file is read while it lasts.
    TDBLiteExclusive x(*tf);
    const uint32_t me = platform::GetCurrentThreadId();
    for (TScanItem* i : todo) {
      if (i->RowIdent == 0) {
        // Clears the row from Checksum4K to its end, so a new row starts with no done flag set.
        // This relies on the order of fields in sTFRow: what must survive has to stand before
        // Checksum4K.
        std::memset(reinterpret_cast<uint8_t*>(&i->Row) + offsetof(sTFRow, Checksum4K), 0,
                    sizeof(sTFRow) - offsetof(sTFRow, Checksum4K));
        i->Row.FileSize = i->Size;
        i->Row.FileDate = i->LastWrite;
        uint8_t* row = tf->InsertRow(&i->Row, sizeof(sTFRow), true);
        if (!row) {
          single.push_back(i);
          continue;
        }
        i->RowIdent = tf->RowIdOf(row);
        i->Row.RowSeq = uint32_t(tf->ReadInt(row, fTF_RowSeq));
        hold.Held.push_back(i);
        continue;
      }
      uint8_t* row = tf->RowAt(i->RowIdent);
      const uint32_t holder = row && dbl::RowKind(row) == dbl::kRowLive ? dbl::RowLockHolder(row) : 1;
      // The batch does not wait for a row locked elsewhere, because it may hold many itself and
      // two batches could then wait for each other. Such items are put aside for later.
      if (!row || dbl::RowKind(row) != dbl::kRowLive || (holder != 0 && holder != me)) {
        single.push_back(i);
        continue;
      }
      dbl::SetRowLockHolder(row, me);
      sTFRow fresh;
      tf->ReadRowData(row, &fresh, sizeof fresh);
      if (fresh.FileSize == i->Size && fresh.FileDate == i->LastWrite) i->Row = fresh;
      hold.Held.push_back(i);
    }
  }
  std::vector<std::pair<TScanItem*, sComputed>> values;
  values.reserve(hold.Held.size());
  for (TScanItem* i : hold.Held) {
    // Leaves the loop rather than the method, so the values finished so far still get written.
    if (Aborted(abort)) break;
    const int32_t kind = kindOf(i);
    if (Holds(i->Row, kind)) continue;
    if (each) each(i);
    sComputed c;
    try {
      // False means stopped in the middle of a file; that file adds no value. A file that throws
      // adds none either, but the loop goes on.
      if (!Compute(*i, kind, 100, false, c, abort)) break;
      StoreValues(*i, c);
      values.emplace_back(i, c);
    } catch (const ExceptionEx& e) {
      if (failed) failed(i, e.Message + u" " + e.Details, e.Code);
    } catch (const std::exception& e) {
      if (failed) failed(i, platform::FromUtf8(e.what()), -1);
    }
  }
  // What was computed whole is kept, also when the rest was stopped.
  hold.Release(&values);
  // Comes after the release on purpose: these items may wait for a lock, and by now the batch
  // holds none.
  for (TScanItem* i : single) {
    if (Aborted(abort)) return false;
    if (i->RowIdent == 0) i->ReadFileRow(true);
    one(i);
  }
  return !Aborted(abort);
}

// ---- same content and identity -------------------------------------------------------------------

bool SameContentOfRows(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop, bool compute) {
  // The tests run from cheap to costly: size, head, then the sampled or full value, so most
  // differing files need little reading.
  if (a.Size != b.Size) return false;
  // False means that the value is missing and was not computed. The method then returns false as
  // well, so its false can mean "not known" and not just "different".
  const auto need = [&](TScanItem& i, int32_t kind) {
    if (Holds(i.Row, kind)) return true;
    return compute && RetreiveData(i, kind, percent, stop);
  };
  if (!need(a, 1) || !need(b, 1)) return false;
  if (a.Row.Checksum4K != b.Row.Checksum4K) return false;
  // Full values held on both sides decide at once, whatever percentage was asked for, and save
  // computing samples.
  if (a.Row.ChecksumFullDone && b.Row.ChecksumFullDone) return a.Row.ChecksumFull == b.Row.ChecksumFull;
  if (percent < 100) {
    if (!need(a, 3) || !need(b, 3)) return false;
    return a.Row.ChecksumPercent == b.Row.ChecksumPercent;
  }
  if (!need(a, 2) || !need(b, 2)) return false;
  return a.Row.ChecksumFull == b.Row.ChecksumFull;
}

bool SameContent(TScanItem& a, TScanItem& b, int32_t percent, const std::atomic<bool>* stop) {
  // The main thread compares only values already held, since reading whole files there would block
  // it.
  const bool compute = !platform::IsMainThread();
  try {
    return SameContentOfRows(a, b, percent, stop, compute);
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"SameContent", e.Message, LOG_ERROR, e.Details, e.Code);
    return false;
  }
}

int32_t VerifyIdenticalFiles(const UnicodeString& a, const UnicodeString& b, uint64_t size,
                             const std::atomic<bool>* stop) {
  // Results: 0 for the same bytes, 1 for a difference, 2 for a stop, -1 when the first file fails
  // and -2 when the second does.
  if (size == 0) return 0;
  TTimed timed(ChecksumStats().VerifyNs);
  thread_local TMemoryMappedFile va, vb;
  struct TCloser {
    TMemoryMappedFile &A, &B;
    ~TCloser() {
      A.Close();
      B.Close();
    }
  } closer{va, vb};
  // Names the file being worked on. It is set before each step that can throw, so the handler can
  // return the right side.
  int32_t side = -1;
  try {
    // Smaller windows than the checksums': every worker may compare, each with two views.
    constexpr int32_t kCompareWindowGranules = 4;
    OpenView(va, a, size, 0, kCompareWindowGranules);
    side = -2;
    OpenView(vb, b, size, 0, kCompareWindowGranules);
    uint64_t offset = 0;
    while (offset < size) {
      if (Aborted(stop)) return 2;
      side = -1;
      const TMappedRange ra = va.Map(offset, 0);
      side = -2;
      // The second file is asked for the length the first one gave and may give less; comparison
      // and offset follow that smaller length. If the first maps 65536 bytes and the second 40000,
      // then 40000 are compared and both go on from there.
      const TMappedRange rb = vb.Map(offset, ra.Length);
      if (!ra.Data || !rb.Data || rb.Length == 0) return -2;
      if (std::memcmp(ra.Data, rb.Data, size_t(rb.Length)) != 0) return 1;
      ChecksumStats().BytesCompared.fetch_add(rb.Length, std::memory_order_relaxed);
      offset += rb.Length;
    }
    return 0;
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"VerifyIdentical", e.Message, LOG_ERROR, e.Details, e.Code);
    return side;
  }
}

int32_t VerifyIdentical(const TScanItem& a, const TScanItem& b, const std::atomic<bool>* stop) {
  if (a.Size != b.Size) return 1;
  UnicodeString pa, pb;
  // Each path is fetched in its own block, so that a failure to get a local copy is reported for
  // the right side.
  try {
    pa = ContentPath(a, stop);
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"VerifyIdentical", e.Message, LOG_ERROR, e.Details, e.Code);
    return -1;
  }
  try {
    pb = ContentPath(b, stop);
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"VerifyIdentical", e.Message, LOG_ERROR, e.Details, e.Code);
    return -2;
  }
  return VerifyIdenticalFiles(pa, pb, a.Size, stop);
}
