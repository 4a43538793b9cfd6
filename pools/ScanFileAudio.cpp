/*
 * Fingerprints songs on worker threads and judges pairs by the limits of the search's sensitivity
 * level. For a worker, LoadCached accepts a stored fingerprint, while CalculateHash decodes the
 * local copy straight into the item's signature buffer, then fills and writes the row. The pool's
 * Similar compares two items with the bit and fail limits of the chosen level. The workers add to
 * the pool's Decoded counter, and a worker's abort flag goes to its decoder as well as being
 * tested here.
 */
#include "pools/ScanFileAudio.h"

#include <algorithm>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AudioFront.h"
#include "scan/ScanItem.h"
#include "signatures/AudioHash.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

namespace {

const UnicodeString kSrc = u"ScanFileAudio";

// Files above this size are fingerprinted even when a file of the same content was.
constexpr uint64_t kRecopyMaxSize = 1023999;

// The kind is tested before the buffer because image signatures keep 64-bit words in the same
// field. With 24 words of 4 bytes, a buffer under 96 bytes counts as no fingerprint.
const uint32_t* Words(const TScanItem& i) {
  if (!i.Signature || i.Signature->Kind != 3 || !i.Signature->Buffer.Words ||
      i.Signature->Buffer.Bytes < uint32_t(kAudioSubHashWords) * 4)
    return nullptr;
  return static_cast<const uint32_t*>(i.Signature->Buffer.Words);
}

}  // namespace

sAudioOutcome AudioOutcome(int32_t code) {
  if (code == AUDIO_OK) return {0, kAudioSubHashWords};
  return {1, 0};
}

// ---- TScanFileAudio -------------------------------------------------------------------------

TScanFileAudio::TScanFileAudio(TScan* search, int8_t kind) : TScanFileMedia(search, kind) {
  for (size_t l = 0; l < Levels.size(); ++l) {
    const sAudioLevel a = AudioSimilarityLevel(int32_t(l));
    Levels[l].C[3] = a.BitLimit;
    Levels[l].C[4] = a.FailLimit;
  }
  // Level() indexes the seven rows without a check of its own, so a setting of 9 has to become 6
  // and -1 become 0 here.
  LevelIndex = std::clamp(search->Criteria.Sensibility, 0, 6);
}

bool TScanFileAudio::HasSignature(const TScanItem& x) const { return Words(x) != nullptr; }

TScanFileMediaTh* TScanFileAudio::NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) {
  return new TScanFileAudioTh(this, index, inherited, from);
}

bool TScanFileAudio::MatchKindCriteria(const TScanItem& x, const TScanItem& c) const {
  return x.MatchAudioCriteria(c);
}

bool TScanFileAudio::Similar(TScanItem& x, TScanItem& c) {
  const sAudioLevelRow& l = Level();
  return x.IsSimilarAudio(c, l.C[3], l.C[4]);
}

// ---- TScanFileAudioTh -----------------------------------------------------------------------

TScanFileAudioTh::TScanFileAudioTh(TScanFileAudio* pool, int32_t index, const sPoolBatch* inherited, int32_t from)
    : TScanFileMediaTh(pool, index, inherited, from) {
  front_ = std::make_unique<TAudioInfoData>(&abort_);
}

TScanFileAudioTh::~TScanFileAudioTh() = default;

const UnicodeString& TScanFileAudioTh::Source() const { return kSrc; }

bool TScanFileAudioTh::MayRecopy(const TScanItem& item) const { return item.Size <= kRecopyMaxSize; }

bool TScanFileAudioTh::LoadCached(TScanItem* item) {
  // The row's count is tested first, so a song stored with count 0 costs no read of signature
  // rows.
  return item->Row.SubHashCount == kAudioSubHashWords &&
         item->LoadSignature(kAudioSubHashWords) == kAudioSubHashWords && Words(*item);
}

void TScanFileAudioTh::CalculateHash(TScanItem* item) {
  if (!item->AllocSubHashBuffer(kAudioSubHashWords))
    throw ExceptionEx(kSrc, __LINE__, u"CalculateHash", u"Out of memory", LOG_ERROR, item->GetPathFilename());
  sAudioHashItem target;
  target.SubHash = static_cast<uint32_t*>(item->Signature->Buffer.Words);
  target.LogText = [item] { return item->ToLogText(1); };
  sAudioInfo info{};
  front_->Codec().ProcessAudio(item->GetLocalPath(), &target, info, false);
  // A stopped decode leaves before the counter and the row are touched, so a partial fingerprint
  // is not stored as a result.
  if (abort_.load()) return;
  pool_->Decoded.fetch_add(1);
  const sAudioOutcome o = AudioOutcome(info.ResultCode);
  sTFRow& r = item->Row;
  r.MediaDuration = info.DurationMs;
  r.MediaDurationHigh = 0;
  r.MediaRate = uint32_t(std::max(info.SampleRate, 0));
  r.DepthOrChannels = uint8_t(std::clamp(info.Channels, 0, 255));
  r.MediaBitrate = uint32_t(std::max(info.BitRate, 0));
  r.CodecId = info.CodecId;
  r.InfoRetrieved = 1;
  r.SubHashCount = o.SubHashCount;
  // Success leaves the row's earlier status as it was; a failure sets 1.
  if (o.RowStatus != 0) r.RowStatus = o.RowStatus;
  if (o.SubHashCount == 0) {
    item->FreeSignature();
  } else {
    // The signature rows before the row that claims them.
    item->SaveSignature();
  }
  item->WriteFileRow();
}

}  // namespace nsScan
