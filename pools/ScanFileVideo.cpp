/*
 * Finds videos that share frames at about the same time. CalculateHash fills an item's frame lists
 * and row on a worker, or LoadCached reads them back; Prepare then builds the hash index that
 * Similar counts hits in. With ByKey set, File enters an item under its keys and Candidates
 * returns the filed items sharing a key, in order of arrival; otherwise both leave the work to the
 * base class. The key index, arrival numbers and counter belong together and are reset by
 * ClearIndex.
 */
#include "pools/ScanFileVideo.h"

#include <algorithm>

#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/records/MediaInfo.h"
#include "media/records/VideoInfo.h"
#include "scan/ScanItem.h"
#include "scan/Signatures.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

namespace {

const UnicodeString kSrc = u"ScanFileVideo";

// Level 0 is the loosest. Every level indexes 24 bits of a frame signature and keys its
// candidates by the same bits, so the key never hides a pair that agrees. Frames of different
// videos practically never agree on 24 bits while a re-encoded copy keeps a share of its frames
// from about 2 % (fine chaotic patterns at half size) upwards, so the shares are low.
constexpr int32_t kShare[7] = {5, 8, 10, 15, 25, 40, 60};
// The least number of hits, whatever the share says. At level 0 an index of 10 entries needs 5 %,
// half a frame, which a single chance hit would meet; the floor asks for 2.
constexpr int32_t kFewest[7] = {2, 3, 3, 3, 4, 4, 5};

// Prepare uses C[0] as the index mask and C[1] as the key mask, so a change to one has to be made
// to the other. C[2] is a percentage and C[3] a count of hits.
std::array<sVideoLevel, 7> MakeLevels() {
  std::array<sVideoLevel, 7> t{};
  for (size_t l = 0; l < t.size(); ++l) {
    t[l].C[0] = 0xFFFFFF;
    t[l].C[1] = 0xFFFFFF;
    t[l].C[2] = kShare[l];
    t[l].C[3] = kFewest[l];
  }
  return t;
}

sVideoSubHashes* Video(const TScanItem& i) {
  return i.Signature && i.Signature->Kind == 2 ? i.Signature->Video.get() : nullptr;
}

// Adds both sections; a section without an index counts as 0.
size_t IndexSize(const sVideoSubHashes& v) {
  return (v.Index[0] ? v.Index[0]->size() : 0) + (v.Index[1] ? v.Index[1]->size() : 0);
}

// The decoder's view of an item: its local copy, its frame lists and its cached pictures.
class TLocalVideoItem : public IVideoItem {
 public:
  TLocalVideoItem(TScanItem& item, UnicodeString path, bool thumbnail)
      : item_(item), path_(std::move(path)), thumbnail_(thumbnail) {}
  UnicodeString Path() const override { return path_; }
  TScanItem* ScanItem() override { return &item_; }
  sVideoFrameLists* FrameLists() override { return item_.FrameLists(); }
  // Both the caller's flag and the item must ask for a thumbnail.
  bool NeedsThumbnail() const override { return thumbnail_ && item_.NeedsThumbnail(); }
  int32_t WriteThumbnail(const TBitmapEx& frame, int32_t angle) override { return item_.WriteThumbnail(frame, angle); }
  int32_t WriteStripeFrame(const TBitmapEx& frame, int32_t n, int32_t angle) override {
    return item_.WriteStripeFrame(frame, n, angle);
  }

 private:
  // A reference, so the item has to outlive this view; CalculateHash keeps the view on its stack
  // for one decode.
  TScanItem& item_;
  UnicodeString path_;
  bool thumbnail_;
};

}  // namespace

const std::array<sVideoLevel, 7> VideoSimilarityLevels = MakeLevels();

// A hash is looked up in the same section of the other video, and its time must agree too. With a
// window of 1500 ms, times 5000 and 6500 are a hit, 5000 and 6501 are not. The times are widened
// to 64 bits before subtracting, so the difference can be negative without wrapping.
int32_t CountVideoHits(const sVideoSubHashes& x, const sVideoSubHashes& y, int64_t windowMs) {
  int32_t hits = 0;
  for (int s = 0; s < 2; ++s) {
    if (!x.Index[s] || !y.Index[s]) continue;
    const auto& yi = *y.Index[s];
    for (const auto& [h, t] : *x.Index[s]) {
      const auto it = yi.find(h);
      if (it != yi.end() && std::abs(int64_t(it->second) - int64_t(t)) <= windowMs) ++hits;
    }
  }
  return hits;
}

bool IsSimilarVideoSignatures(const sVideoSubHashes& x, const sVideoSubHashes& y, const sVideoLevel& level,
                              int64_t windowMs) {
  // The share is taken of the smaller index, so a short clip can match a long video. At level 0
  // with 200 and 3000 entries, 10 hits are needed (10 * 100 >= 5 * 200); at level 6, 120.
  const int64_t n = int64_t(std::min(IndexSize(x), IndexSize(y)));
  const int64_t hits = CountVideoHits(x, y, windowMs);
  // The floor of 1 matters for an empty index: 0 hits would otherwise satisfy a share of 0
  // entries.
  return hits >= std::max(level.C[3], 1) && hits * 100 >= int64_t(level.C[2]) * n;
}

// ---- TScanFileVideo -------------------------------------------------------------------------

TScanFileVideo::TScanFileVideo(TScan* search, int8_t kind) : TScanFileMedia(search, kind) {
  Levels = VideoSimilarityLevels;
  LevelIndex = std::clamp(search->Criteria.Sensibility, 0, 6);
  // Prepare, Candidates and File all branch on this flag, so it must not change while items are
  // filed.
  ByKey = search->Params.SpeedVsAccuracy != 0;
}

bool TScanFileVideo::HasSignature(const TScanItem& x) const {
  const sVideoSubHashes* v = Video(x);
  return v && v->Frames.Count() > 0;
}

TScanFileMediaTh* TScanFileVideo::NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) {
  return new TScanFileVideoTh(this, index, inherited, from);
}

bool TScanFileVideo::MatchKindCriteria(const TScanItem& x, const TScanItem& c) const {
  return x.MatchVideoCriteria(c);
}

void TScanFileVideo::Prepare(TScanItem& x) {
  const sVideoLevel& l = Level();
  if (x.Signature)
    BuildVideoSubHashIndex(*x.Signature, uint32_t(l.C[0]), ByKey ? uint32_t(l.C[1]) : 0u, uint32_t(x.Duration()));
}

bool TScanFileVideo::Similar(TScanItem& x, TScanItem& c) {
  const sVideoSubHashes *a = Video(x), *b = Video(c);
  if (!a || !b || !a->Plan) return false;
  // A pair the user declared not similar stays apart.
  const TForceSimilarityList* forced = Search->ForceSimilarity.get();
  if (forced && !forced->Empty() && forced->Contains(x, c)) return false;
  // The tolerance comes from the plan of `x` alone: a window of 3 frames at a step of 500 ms gives
  // 1500 ms.
  const int64_t window = int64_t(a->Plan->WindowFrames) * int64_t(a->Plan->Section[0].StepMs);
  return IsSimilarVideoSignatures(*a, *b, Level(), window);
}

// An item sharing three keys with `x` is pushed three times. Arrival numbers differ between items,
// so sorting by them brings the copies together for unique to drop, and makes the order
// independent of the key set's. `out` may hold only filed items on entry, since at() throws for
// others.
void TScanFileVideo::Candidates(TScanItem* x, std::vector<TScanItem*>& out) {
  if (!ByKey) return TScanFileMedia::Candidates(x, out);
  const sVideoSubHashes* v = Video(*x);
  if (!v || !v->KeySet) return;
  for (uint32_t k : *v->KeySet) {
    const auto it = byKey_.find(k);
    if (it == byKey_.end()) continue;
    for (TScanItem* c : it->second)
      if (TScanItem::EqualByEqualityKey(*x, *c)) out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [this](const TScanItem* a, const TScanItem* b) {
    return arrival_.at(a) < arrival_.at(b);
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void TScanFileVideo::File(TScanItem* x) {
  if (!ByKey) return TScanFileMedia::File(x);
  // Numbered before the keys are entered, so whatever byKey_ holds has an arrival number. Both
  // maps keep bare pointers, so the items must stay alive until ClearIndex.
  arrival_[x] = next_++;
  if (const sVideoSubHashes* v = Video(*x); v && v->KeySet)
    for (uint32_t k : *v->KeySet) byKey_[k].push_back(x);
}

void TScanFileVideo::ClearIndex() {
  TScanFileMedia::ClearIndex();
  arrival_.clear();
  byKey_.clear();
  next_ = 0;
}

// ---- TScanFileVideoTh -----------------------------------------------------------------------

TScanFileVideoTh::TScanFileVideoTh(TScanFileVideo* pool, int32_t index, const sPoolBatch* inherited, int32_t from)
    : TScanFileMediaTh(pool, index, inherited, from) {
  codec_ = std::make_unique<TAVcodec>(false, &abort_);
}

TScanFileVideoTh::~TScanFileVideoTh() = default;

const UnicodeString& TScanFileVideoTh::Source() const { return kSrc; }

bool TScanFileVideoTh::LoadCached(TScanItem* item) {
  if (item->Row.SubHashCount <= 0) return false;
  // The number of frames differs from video to video, so a positive count is enough here, where
  // the other pools demand an exact one.
  return item->LoadSignature(0) > 0 && pool_->HasSignature(*item);
}

void TScanFileVideoTh::CalculateHash(TScanItem* item) {
  item->AllocSignature();
  if (!item->FrameLists())
    throw ExceptionEx(kSrc, __LINE__, u"CalculateHash", u"Out of memory", LOG_ERROR, item->GetPathFilename());
  TLocalVideoItem local(*item, item->GetLocalPath(), RegistrySettings.ThumbMethodVideo == 2);
  sVideoInfo info;
  const int32_t r = codec_->ProcessVideo(&local, info, false, false, std::max(0, RegistrySettings.VideoStripeNum));
  if (r == VIDEO_STOPPED || abort_.load()) return;
  // VIDEO_NO_ENTRY is a result, not a failure: it goes on with a count of 0. Other codes throw
  // before the row is touched.
  if (r != VIDEO_OK && r != VIDEO_NO_ENTRY)
    throw ExceptionEx(kSrc, __LINE__, u"CalculateHash", u"Cannot decode video!", LOG_ERROR, item->GetPathFilename(),
                      r);
  pool_->Decoded.fetch_add(1);
  const uint32_t count = r == VIDEO_OK ? item->FrameLists()->Count() : 0;
  sTFRow& row = item->Row;
  row.MediaDuration = info.DurationMs;
  row.MediaDurationHigh = 0;
  row.MediaRate = uint32_t(std::max(info.FrameRate, 0));
  row.MediaBitrate = uint32_t(std::max(info.BitRate, 0));
  row.MediaWidth = uint16_t(std::clamp(info.Width, 0, 0xFFFF));
  row.MediaHeight = uint16_t(std::clamp(info.Height, 0, 0xFFFF));
  row.CodecId = info.CodecId;
  row.DepthOrChannels = uint8_t(std::clamp(info.AudioChannels, 0, 255));
  row.Orientation = uint8_t(AngleToOrientation(StreamAngleToPictureAngle(info.Angle)));
  row.InfoRetrieved = 1;
  // Capped to stay positive in 16 bits: 40000 frames would turn into -25536, and LoadCached would
  // refuse the stored signature.
  row.SubHashCount = int16_t(std::min<uint32_t>(count, 0x7FFF));
  if (count == 0) {
    // Nothing to compare, now or in a later search of the unchanged file.
    row.RowStatus = 1;
    item->FreeSignature();
  } else {
    // The signature rows before the row that claims them.
    item->SaveSignature();
  }
  // Written for an empty result too, so that its status and media values are kept.
  item->WriteFileRow();
}

}  // namespace nsScan
