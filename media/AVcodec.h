// Decoder object over FFmpeg, one per worker thread. This file holds its audio road: stream
// information of an audio file and the decoding loop that feeds the audio fingerprint.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>
#include "media/records/AudioInfo.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "signatures/AudioHash.h"
#include "signatures/FrameHasher.h"

class TImageGridSampler;
struct AVFrame;

// Mono signed 16-bit samples of a decoded audio frame: interleaved or planar 16-bit input gives
// the floor of the mean of the first two channels; other sample formats are converted to
// 16-bit first (float and double scaled by 32768 and clipped, wider integers shifted down,
// unsigned 8-bit re-centred).
void DecodeAudio(const AVFrame* frame, std::vector<int16_t>& mono);

// The one process-wide lock held while a codec is opened.
platform::TCriticalSection& CodecOpenLock();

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

  TFrameHasher FrameHasher;  // first member: built first, destroyed last

 private:
  TImageGridSampler* sampler_ = nullptr;
  bool multithread_ = false;
  const std::atomic<bool>* stop_ = nullptr;
};
