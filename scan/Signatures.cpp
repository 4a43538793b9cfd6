/*
 * Moves the sub-hashes of scanned items between memory and three database tables, one each for
 * images, video and audio. An item first gets a holder for its kind, which is then filled from the
 * table or given a zeroed buffer, saved under the item's RowSeq and finally freed. Images and
 * audio keep one flat block from the pool's heap, whose size is stored beside it because freeing
 * needs it. Video keeps two sections of entries sorted by time instead, and its lookup indexes are
 * derived from these, so they must be built after the sections are filled.
 */
#include "scan/Signatures.h"

#include <cstring>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/Logs.h"
#include "scan/GroupPool.h"
#include "startup/PrepareDB.h"

namespace {

const UnicodeString kSrc = u"ScanItem";
constexpr uint32_t kAudioWords = 24;

// Null for an unknown kind or when the tables are not set up. Loading then finds no rows and
// saving does nothing.
TDBLiteTable* Table(int32_t kind) {
  if (!DBLiteDesc) return nullptr;
  switch (kind) {
    case 1: return DBLiteDesc->TISH;
    case 2: return DBLiteDesc->TVSH;
    case 3: return DBLiteDesc->TASH;
    default: return nullptr;
  }
}

}  // namespace

int32_t LoadSubHash(sSignatureHolder& h, TPoolHeap& heap, uint32_t uiFK, int32_t count) {
  TDBLiteTable* t = Table(h.Kind);
  if (h.Kind == 2) {
    if (!h.Video) h.Video = std::make_unique<sVideoSubHashes>();
    TVideoFrameList* lists = h.Video->Frames.List;
    // One filled section is enough to count as loaded, so a second call does not mix stored rows
    // into entries already there.
    if (!lists[0].empty() || !lists[1].empty()) return 0;
    if (!t || count <= 0) return 0;
    // Held for the whole loop, because each search continues from the row pointer of the previous
    // one.
    TDBLiteShared s(*t);
    uint8_t* row = nullptr;
    for (int32_t n = 0; n < count && (row = t->FindNextRowT2(fTVSH_uiFK, uiFK, row)) != nullptr; ++n) {
      sTVSHRow r;
      t->ReadRowData(row, &r, sizeof r);
      // Entries are keyed by time: two rows with the same section and time leave one entry, the
      // last one read, so the result can be lower than the number of rows.
      sVideoFrameEntry& e = lists[r.FrameList == 0 ? 0 : 1][r.FrameTime];
      e.Hash = r.FrameSubHash;
      // Bit 1 marks a key frame and bit 2 a gap fill, so 3 sets both. SaveSubHash packs them the
      // same way.
      e.KeyFrame = (r.FrameMarks & 1) != 0;
      e.GapFill = (r.FrameMarks & 2) != 0;
    }
    return int32_t(h.Video->Frames.Count());
  }
  if (h.Kind != 1 && h.Kind != 3) return 0;
  if (h.Buffer.Words) return 0;
  const bool image = h.Kind == 1;
  // Audio has a fixed length, so the caller's count is ignored.
  if (!image) count = kAudioWords;
  // Checked before the multiplication: at most 10240 words, or 81920 bytes for an image.
  if (count <= 0 || count > 10 * 1024) return -1;
  const uint32_t bytes = uint32_t(count) * (image ? 8u : 4u);
  void* block = heap.Alloc(bytes);
  if (!block) return -1;
  int32_t found = 0;
  if (t) {
    TDBLiteShared s(*t);
    uint8_t* row = nullptr;
    // Words are stored in the order in which the table returns the rows.
    while (found < count && (row = t->FindNextRowT2(0, uiFK, row)) != nullptr) {
      if (image) {
        sTISHRow r;
        t->ReadRowData(row, &r, sizeof r);
        static_cast<uint64_t*>(block)[found] = r.ImageSubHash;
      } else {
        sTASHRow r;
        t->ReadRowData(row, &r, sizeof r);
        static_cast<uint32_t*>(block)[found] = r.AudioSubHash;
      }
      ++found;
    }
  }
  // Only a complete set is kept; a partial one would leave part of the block unfilled.
  if (found == count) {
    h.Buffer = {block, bytes};
    return count;
  }
  LogIfPresent(kSrc, __LINE__, u"LoadSubHash",
               image ? u"Too few image SubHash in database" : u"Too few audio SubHash in database", LOG_ERROR,
               u"uiFK=" + UIntToStr(uiFK) + u" Found=" + IntToStr(found) + u" Expected=" + IntToStr(count));
  heap.Free(block, bytes);
  h.Buffer = {};
  return -1;
}

void SaveSubHash(const sSignatureHolder& h, uint32_t uiFK) {
  TDBLiteTable* t = Table(h.Kind);
  if (!t) return;
  // With nothing to save it returns before the delete, so the rows already stored stay.
  if (h.Kind == 2 ? !h.Video : !h.Buffer.Words) return;
  // Covers the delete and the inserts together.
  TDBLiteExclusive x(*t);
  // A save cut short earlier may have left rows: the key holds only this save's rows.
  t->DeleteRowsByKey(0, uiFK);
  if (h.Kind == 1) {
    const uint32_t n = h.Buffer.Bytes / 8;
    for (uint32_t i = 0; i < n; ++i) {
      sTISHRow r{uiFK, 0, static_cast<const uint64_t*>(h.Buffer.Words)[i]};
      t->InsertRow(&r, sizeof r, false);
    }
  } else if (h.Kind == 3) {
    const uint32_t n = h.Buffer.Bytes / 4;
    for (uint32_t i = 0; i < n; ++i) {
      sTASHRow r{uiFK, static_cast<const uint32_t*>(h.Buffer.Words)[i]};
      t->InsertRow(&r, sizeof r, false);
    }
  } else if (h.Kind == 2) {
    for (uint8_t sec = 0; sec < 2; ++sec)
      for (const auto& [time, e] : h.Video->Frames.List[sec]) {
        sTVSHRow r{uiFK, 0, sec, uint8_t((e.KeyFrame ? 1 : 0) | (e.GapFill ? 2 : 0)), time, e.Hash};
        t->InsertRow(&r, sizeof r, false);
      }
  }
}

// Clearing the buffer fields makes a second call harmless. Dropping Video also drops its indexes,
// key set and plan.
void FreeSubHash(sSignatureHolder& h, TPoolHeap& heap) {
  if (h.Buffer.Words) heap.Free(h.Buffer.Words, h.Buffer.Bytes);
  h.Buffer = {};
  h.Video.reset();
}

// Cuts a longer image buffer to 40 bytes, five words of 8. If the heap has no block, the long
// buffer stays in use.
void ReallocRecordInHeap(sSignatureHolder& h, TPoolHeap& heap) {
  if (h.Kind != 1 || !h.Buffer.Words || h.Buffer.Bytes <= 40) return;
  void* block = heap.Alloc(40);
  if (!block) return;
  std::memcpy(block, h.Buffer.Words, 40);
  heap.Free(h.Buffer.Words, h.Buffer.Bytes);
  h.Buffer = {block, 40};
}

int32_t CountVideoSubHashes(const sSignatureHolder& h, int32_t section) {
  if (!h.Video || section < 0 || section > 1) return 0;
  int32_t n = 0;
  for (const auto& [time, e] : h.Video->Frames.List[section])
    if (e.KeyFrame) ++n;
  return n;
}

// Parts that exist are kept, even if a later call brings other masks or another duration.
void BuildVideoSubHashIndex(sSignatureHolder& h, uint32_t indexMask, uint32_t keyMask, uint32_t durationMs) {
  if (!h.Video) return;
  sVideoSubHashes& v = *h.Video;
  if (!v.Index[0] || !v.Index[1]) {
    for (int s = 0; s < 2; ++s) {
      std::map<uint32_t, uint32_t> index;
      std::set<uint32_t> repeated;
      for (const auto& [time, e] : v.Frames.List[s]) {
        const uint32_t m = e.Hash & indexMask;
        // A masked hash found at two times cannot point to one, so it is dropped: with mask
        // 0xFF00, 0x1234 and 0x12FF both give 0x1200. Erasing waits until after the loop, or a
        // third occurrence would be entered again as new.
        if (!index.emplace(m, time).second) repeated.insert(m);
      }
      for (uint32_t m : repeated) index.erase(m);
      v.Index[s] = std::move(index);
    }
  }
  // One set for both sections; repeats are kept here as a single key.
  if (!v.KeySet) {
    std::set<uint32_t> keys;
    for (int s = 0; s < 2; ++s)
      for (const auto& [time, e] : v.Frames.List[s]) keys.insert(e.Hash & keyMask);
    v.KeySet = std::move(keys);
  }
  if (!v.Plan) v.Plan = MakeVideoSamplingPlan(durationMs);
}

// ---- the item's side --------------------------------------------------------------------------

void TScanItem::AllocSignature() {
  // An existing holder is kept. A kind outside 1 to 3 leaves the pointer null, so callers test it
  // again.
  if (Signature) return;
  const int32_t kind = PoolKind();
  if (kind < 1 || kind > 3) return;
  Signature = std::make_unique<sSignatureHolder>();
  Signature->Kind = int8_t(kind);
  if (kind == 2) Signature->Video = std::make_unique<sVideoSubHashes>();
}

// Audio gets 96 bytes whatever the argument; for images zero or negative words give false. An
// existing buffer counts as success without a look at its size.
bool TScanItem::AllocSubHashBuffer(int32_t words) {
  AllocSignature();
  if (!Signature || Signature->Kind == 2) return false;
  if (Signature->Buffer.Words) return true;
  const uint32_t bytes = Signature->Kind == 3 ? kAudioWords * 4 : uint32_t(std::max(words, 0)) * 8;
  if (bytes == 0) return false;
  void* p = Pool()->Heap.Alloc(bytes);
  if (!p) return false;
  std::memset(p, 0, bytes);
  Signature->Buffer = {p, bytes};
  return true;
}

int32_t TScanItem::LoadSignature(int32_t words) {
  AllocSignature();
  if (!Signature) return 0;
  // For video the row itself knows how many entries were stored, so the argument is not used.
  const int32_t count = Signature->Kind == 2 ? Row.SubHashCount : words;
  return LoadSubHash(*Signature, Pool()->Heap, Row.RowSeq, count);
}

void TScanItem::SaveSignature() {
  if (Signature) SaveSubHash(*Signature, Row.RowSeq);
}

void TScanItem::FreeSignature() {
  if (!Signature) return;
  // The block goes back to the heap it came from before the holder is destroyed.
  if (Pool()) FreeSubHash(*Signature, Pool()->Heap);
  Signature.reset();
}
