// Video information of one file and the frame signatures of its two sampling passes.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include "platform/text.h"

struct sVideoInfo {
  int32_t FrameRate = 0;      // frames per second x 1000
  int32_t Width = 0;          // as coded, never swapped for the rotation
  int32_t Height = 0;
  int32_t BitRate = 0;        // the stream's, else the container's
  uint32_t CodecId = 0;
  uint32_t DurationMs = 0;
  int32_t AudioChannels = 0;  // of the first audio stream, 0 when none
  int16_t Angle = 0;          // display rotation of the stream: 0, 90, 180 or 270
};

// One sampled frame: its 32-bit signature and two marks.
struct sVideoFrameEntry {
  uint32_t Hash = 0;
  bool KeyFrame = false;  // the frame was intra-coded
  bool GapFill = false;   // added while completing a gap between entries
};

// Entries of one sampling pass keyed by the frame's time in ms.
using TVideoFrameList = std::map<uint32_t, sVideoFrameEntry>;

struct sVideoFrameLists {
  TVideoFrameList List[2];
  uint32_t Count() const { return static_cast<uint32_t>(List[0].size() + List[1].size()); }
};

// Result codes of ProcessVideo (0 = success).
enum : int32_t {
  VIDEO_OK = 0,
  VIDEO_FAILED = -1,     // cannot open or decode
  VIDEO_NO_ENTRY = -2,   // no usable frame
  VIDEO_STOPPED = -3,    // the stop flag was set
  VIDEO_DEADLINE = -4,   // the per-file time limit ran out
};

class TBitmapEx;
class TScanItem;

// What the video decoder needs of the scanned item it works for.
class IVideoItem {
 public:
  virtual ~IVideoItem() = default;
  virtual UnicodeString Path() const = 0;
  virtual TScanItem* ScanItem() { return nullptr; }
  // Where a signature pass puts its entries; null when the item keeps none.
  virtual sVideoFrameLists* FrameLists() = 0;
  // True while the item has no cached thumbnail yet.
  virtual bool NeedsThumbnail() const = 0;
  // Writes the cached thumbnail from a frame turned by pictureAngle (counter-clockwise); 0 on success.
  virtual int32_t WriteThumbnail(const TBitmapEx& frame, int32_t pictureAngle) = 0;
  // Writes frame n of the strip, turned by pictureAngle; 0 on success.
  virtual int32_t WriteStripeFrame(const TBitmapEx& frame, int32_t n, int32_t pictureAngle) = 0;
};

// An item known only by its path: no frame lists, no thumbnail or strip wanted.
class TPathVideoItem : public IVideoItem {
 public:
  explicit TPathVideoItem(UnicodeString path) : path_(std::move(path)) {}
  UnicodeString Path() const override { return path_; }
  sVideoFrameLists* FrameLists() override { return nullptr; }
  bool NeedsThumbnail() const override { return false; }
  int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 1; }
  int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 1; }

 private:
  UnicodeString path_;
};
