// Decoder object over FFmpeg, one per worker thread. This file holds its audio road: stream
// information of an audio file and the decoding loop that feeds the audio fingerprint.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>
#include "media/records/AudioInfo.h"
#include "media/records/VideoInfo.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "signatures/AudioHash.h"
#include "signatures/FrameHasher.h"

class TImageGridSampler;
class TBitmapEx;
struct TMediaInfo;
class TWaveBuffer;
struct AVFrame;
struct SwsContext;

// Mono signed 16-bit samples of a decoded audio frame: interleaved or planar 16-bit input gives
// the floor of the mean of the first two channels; other sample formats are converted to
// 16-bit first (float and double scaled by 32768 and clipped, wider integers shifted down,
// unsigned 8-bit re-centred).
void DecodeAudio(const AVFrame* frame, std::vector<int16_t>& mono);

// A BMP file image in memory, owned by the record.
struct sBmpImage {
  std::vector<uint8_t> Image;
};

// Result codes of ProcessImage (0 = success).
enum : int32_t {
  IMAGE_OK = 0,
  IMAGE_FAILED = -1,         // cannot open or decode
  IMAGE_BAD_DIMENSION = -2,  // refused by the size limits
  IMAGE_NO_OUTPUT = -3,      // nothing to write the picture to
};

// The viewer's platform decode: the whole first frame of a still as stored (no turn), 32 bits
// with alpha defined for pictures with transparency. False when it cannot be decoded.
bool DecodeImagePlatform(const UnicodeString& path, TBitmapEx& out);

// The picture turn (counter-clockwise) that undoes a clockwise stream rotation.
int32_t StreamAngleToPictureAngle(int32_t streamAngle);

// The one process-wide lock held while a codec is opened or freed.
platform::TCriticalSection& CodecOpenLock();

// Debug counters of the codec opens: how many ran, and how many found another open in progress
// (always 0 while every open holds the lock).
struct sCodecOpenStats {
  std::atomic<int64_t> Opens{0};
  std::atomic<int64_t> Overlaps{0};
};
sCodecOpenStats& CodecOpenStats();

class TAVcodec {
 public:
  // multithread: let the decoder use its own threads; stop: the caller's stop flag (may be null).
  explicit TAVcodec(bool multithread = false, const std::atomic<bool>* stop = nullptr);
  // The image worker's decoder, which keeps its grid sampler.
  TAVcodec(TImageGridSampler* sampler, bool multithread = false, const std::atomic<bool>* stop = nullptr);
  ~TAVcodec();
  TAVcodec(const TAVcodec&) = delete;
  TAVcodec& operator=(const TAVcodec&) = delete;

  // Fills `info` (zeroed by the caller) from the file's best audio stream; unless `infoOnly`,
  // decodes it to mono 16-bit PCM into a fingerprint whose words go to `item`'s buffer.
  // Returns true on a failure; the record's result code tells which (99 when the file cannot be
  // opened or decoded, else the fingerprint's code).
  bool ProcessAudio(const UnicodeString& path, sAudioHashItem* item, sAudioInfo& info, bool infoOnly);
  // With a wave buffer: fills the record and decodes the first WaveExcerptMs() of the audio into
  // the buffer (interleaved 16-bit at the source rate, more than two channels mixed to stereo)
  // instead of a fingerprint. Without one, as above.
  bool ProcessAudio(const UnicodeString& path, sAudioHashItem* item, sAudioInfo& info, bool infoOnly,
                    TWaveBuffer* wave);

  // Fills `info` from the file's video stream (a cover picture is no video). Unless infoOnly:
  // signature mode fills the item's two frame lists from the sampling plan, making the thumbnail
  // and, when `setting` is not 0, a strip of up to `setting` frames on the way; thumbnail mode
  // writes only the item's thumbnail. 0 on success, else a negative VIDEO_ code.
  int32_t ProcessVideo(IVideoItem* item, sVideoInfo& info, bool infoOnly, bool thumbnailMode, int32_t setting);

  // The first frame of a still picture (HEIF and AVIF through libheif, the rest through FFmpeg).
  // The decoder's angle is the file's EXIF orientation where its format's setting allows it.
  //  - infoOnly: fills mi (size, bits, angle, codec) without decoding pixels where it can;
  //  - thumbnail: writes the item's thumbnail (32 bits with alpha defined for pictures with
  //    transparency) turned upright;
  //  - toBmp with `out`: the picture as a BMP image (24 bits, 32 with alpha) in out;
  //  - otherwise, with the image worker's sampler: the picture at 24 bits (alpha composited
  //    over white; with `keep32` a 32-bit picture stays 32) into the sampler's grid.
  // 0, or a negative IMAGE_ code. In sampler mode refused dimensions raise "Bad image
  // dimension!" as the decoding methods do.
  int32_t ProcessImage(IVideoItem* item, int32_t toBmp, bool infoOnly, bool thumbnail, TMediaInfo& mi,
                       sBmpImage* out, bool keep32 = false);

  // Per-file limits of the video road (tests lower them).
  static constexpr int32_t kDecodedFramesPerSample = 40;
  static constexpr int64_t kVideoMaxPixels = 8192LL * 8192;

  // Display rotation of the current video stream, clockwise: 0, 90, 180 or 270.
  int16_t StreamAngle() const { return angle_; }

  TFrameHasher FrameHasher;  // first member: built first, destroyed last

 private:
  friend struct TVideoRun;
  // Hash, thumbnail or strip request (1, 6 or 12) on one decoded frame.
  void ProcessVideoNext1(const AVFrame* frame, int32_t request, TFrameHashResult& result, int32_t outWidth = 0,
                         int32_t outHeight = 0);
  // Converts the frame to BGR24 (or BGRA for bitsPerPixel 32) at the given size (0: the frame's)
  // into bmp_; in frame mode (mode 2) runs the frame hasher as the request asks; in image mode
  // (mode 1) with a sampler hands the picture to it (alpha composited over white unless 32
  // bits are kept). False when the frame cannot be converted or the sampler refuses it.
  bool AVFrame2BMP(const AVFrame* frame, int32_t mode, int32_t request, TFrameHashResult* result, int32_t outWidth,
                   int32_t outHeight, int32_t bitsPerPixel = 24);
  // Hands a picture to the sampler and fills its grid with the decoder's angle.
  bool SampleBitmap(const TBitmapEx& bitmap);
  // Decodes the first frame of a still through FFmpeg into frame; 0 or an IMAGE_ code.
  int32_t DecodeFirstImageFrame(const UnicodeString& path, AVFrame* frame, TMediaInfo& mi, bool infoOnly);

  int16_t angle_ = 0;
  uint32_t codecId_ = 0;
  bool keep32_ = false;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> bmp_;
  TImageGridSampler* sampler_ = nullptr;
  bool multithread_ = false;
  const std::atomic<bool>* stop_ = nullptr;
};
