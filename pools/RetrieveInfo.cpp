#include "pools/RetrieveInfo.h"

#include <algorithm>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "media/AVcodec.h"
#include "media/records/MediaInfo.h"
#include "media/records/VideoInfo.h"
#include "scan/ScanItem.h"
#include "startup/PrepareDB.h"

namespace {

TDBLiteTable* TF() { return DBLiteDesc ? DBLiteDesc->TF : nullptr; }

// Holds the item's row (made when it has none) for the calling thread while it lives.
class TRowHold {
 public:
  explicit TRowHold(TScanItem& item) : item_(item) {
    TDBLiteTable* tf = TF();
    if (!tf) return;
    if (item.RowIdent == 0) {
      locked_ = item.CreateFileRow(true, true);
    } else {
      locked_ = tf->LockRow(item.RowIdent, 2);
    }
  }
  ~TRowHold() {
    if (locked_ && TF()) TF()->UnlockRow(item_.RowIdent, false);
  }
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;

 private:
  TScanItem& item_;
  bool locked_ = false;
};

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// What both readers do around their decoder call: nothing when the item has its information
// already (looked at again under the row lock), else `read(codec, file)` fills the row and the
// row is marked and written. `read` answers false, the row untouched, when the file gives
// nothing or the stop came.
template <typename Read>
bool RetrieveInfoWith(TScanItem& item, void* decoder, const std::atomic<bool>* stop, Read read) {
  if (item.Row.InfoRetrieved) return true;
  auto* codec = static_cast<TAVcodec*>(decoder);
  if (!codec || Stopped(stop)) return false;
  TRowHold hold(item);
  if (item.Row.InfoRetrieved) return true;
  TPathVideoItem local(item.GetLocalPath());
  if (!read(*codec, local)) return false;
  item.Row.InfoRetrieved = 1;
  item.WriteFileRow();
  return true;
}

}  // namespace

bool RetrieveImageInfo(TScanItem& item, void* decoder, const std::atomic<bool>* stop) {
  return RetrieveInfoWith(item, decoder, stop, [&](TAVcodec& codec, TPathVideoItem& local) {
    TMediaInfo mi;
    if (codec.ProcessImage(&local, 0, true, false, mi, nullptr) != IMAGE_OK || Stopped(stop)) return false;
    sTFRow& r = item.Row;
    r.DepthOrChannels = uint8_t(std::clamp(mi.BitDepth, 0, 255));
    r.MediaWidth = uint16_t(std::clamp(mi.Width, 0, 0xFFFF));
    r.MediaHeight = uint16_t(std::clamp(mi.Height, 0, 0xFFFF));
    r.Orientation = uint8_t(AngleToOrientation(mi.Angle));
    return true;
  });
}

void RetrieveVideoInfoNext(TScanItem& item, const sVideoInfo& info) {
  sTFRow& r = item.Row;
  r.CodecId = info.CodecId;
  r.Orientation = uint8_t(AngleToOrientation(StreamAngleToPictureAngle(info.Angle)));
  r.MediaBitrate = uint32_t(std::max(info.BitRate, 0));
  r.DepthOrChannels = uint8_t(std::clamp(info.AudioChannels, 0, 255));
}

bool RetrieveVideoInfo(TScanItem& item, void* decoder, const std::atomic<bool>* stop) {
  return RetrieveInfoWith(item, decoder, stop, [&](TAVcodec& codec, TPathVideoItem& local) {
    sVideoInfo info;
    if (codec.ProcessVideo(&local, info, true, false, 0) != VIDEO_OK || Stopped(stop)) return false;
    sTFRow& r = item.Row;
    r.MediaDuration = info.DurationMs;
    r.MediaDurationHigh = 0;
    r.MediaRate = uint32_t(std::max(info.FrameRate, 0));
    r.MediaWidth = uint16_t(std::clamp(info.Width, 0, 0xFFFF));
    r.MediaHeight = uint16_t(std::clamp(info.Height, 0, 0xFFFF));
    RetrieveVideoInfoNext(item, info);
    return true;
  });
}

void InstallMediaInfoReaders() {
  RetrieveImageInfoHook = &RetrieveImageInfo;
  RetrieveVideoInfoHook = &RetrieveVideoInfo;
}
