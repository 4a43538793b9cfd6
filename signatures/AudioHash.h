// Audio fingerprint: the first 15 s of sound after any leading silence, decimated to 6300 Hz
// mono, turned into 24 words of 32 bits (8 positions x 3 sub-frames; one bit per sign of the
// DCT of 32 log mel-band energies of a 2048-point windowed power spectrum).
#pragma once
#include <cstdint>
#include <functional>
#include "media/records/AudioInfo.h"
#include "platform/text.h"
#include "signatures/Dct1D.h"

constexpr int32_t kAudioSubHashWords = 24;
constexpr int32_t kAudioTargetRate = 6300;
constexpr int32_t kAudioCapacity = 94500;
constexpr uint32_t kAudioMinDurationMs = 15000;
constexpr int32_t kAudioFrameLength = 2048;
constexpr int32_t kAudioPositions = 8;
constexpr int32_t kAudioSubFrames = 3;
constexpr int32_t kAudioSubFrameOffset = 204;
constexpr int32_t kAudioPositionStride = (kAudioCapacity - (kAudioFrameLength + 2 * kAudioSubFrameOffset)) / 7;
constexpr int32_t kAudioSilenceAmplitude = 300;

// What the fingerprint needs of the scanned item it is computed for: its 24-word sub-hash
// buffer (allocated by the owner; null: no word is written) and its log text ("[Filename=...]")
// for the refusal entries.
struct sAudioHashItem {
  uint32_t* SubHash = nullptr;
  std::function<UnicodeString()> LogText;
};

class TMelFilter {
 public:
  TMelFilter(int32_t firstBin, int32_t lastBin);
  ~TMelFilter();
  TMelFilter(const TMelFilter&) = delete;
  TMelFilter& operator=(const TMelFilter&) = delete;

  int32_t FirstBin = 0;
  int32_t LastBin = 0;
  int32_t Width = 0;
  int32_t HalfWidth = 0;
  bool Even = false;
  float* Weights = nullptr;
};

class TMelFilterBank {
 public:
  TMelFilterBank(int32_t count, float lowHz, float highHz);
  ~TMelFilterBank();
  TMelFilterBank(const TMelFilterBank&) = delete;
  TMelFilterBank& operator=(const TMelFilterBank&) = delete;

  // Energies[i] = ln(1 + sum of power[bin] x weight) over filter i.
  void Apply(const TSpectrumVector& spectrum);

  int32_t Count = 0;
  TMelFilter** Filters = nullptr;
  float* Energies = nullptr;
};

class TAudioHash {
 public:
  TAudioHash();
  ~TAudioHash();
  TAudioHash(const TAudioHash&) = delete;
  TAudioHash& operator=(const TAudioHash&) = delete;

  // Checks the stream (duration, rate, sample width) and resets the object for it; a refusal
  // sets the record's result code (2 or 99) and logs one warning.
  void InitNewAudio(sAudioHashItem* item, sAudioInfo& info);
  // Interleaved signed 16-bit frames; returns how many samples the buffer still lacks (0: full).
  int32_t AddSamples(const int16_t* samples, int32_t frames, int32_t channels);
  // Writes the 24 words when the buffer is full (code 0), else sets code 1.
  void ComputeSubHashes(sAudioInfo& info);
  // Index of the frame where sound begins in the block, or -1 when all of it is silence.
  int32_t SkipLeadingSilence(const int16_t* samples, int32_t frames, int32_t channels) const;

  int32_t Skipped() const { return skipped_; }
  int32_t Consumed() const { return consumed_; }
  int32_t Held() const { return held_; }
  float Step() const { return step_; }
  const int16_t* Buffer() const { return buffer_; }
  const TMelFilterBank& MelBank() const { return *mel_; }
  TFft& Fft() { return *fft_; }
  TDct1D& Dct() { return *dct_; }

 private:
  sAudioInfo* info_ = nullptr;
  int32_t skipped_ = 0;
  int32_t consumed_ = 0;
  int32_t sampleWidth_ = 2;
  int16_t* buffer_ = nullptr;
  int32_t capacity_ = kAudioCapacity;
  int32_t held_ = 0;
  float step_ = 1.0f;
  TFft* fft_ = nullptr;
  TDct1D* dct_ = nullptr;
  TMelFilterBank* mel_ = nullptr;
  sAudioHashItem* item_ = nullptr;
};

// Mono value of frame f of an interleaved block: 0 without channels, the sample for one,
// the floor of the mean of the first two otherwise.
inline int16_t AudioFrameValue(const int16_t* samples, int32_t f, int32_t channels) {
  if (channels <= 0) return 0;
  if (channels == 1) return samples[f];
  const int16_t* p = samples + static_cast<int64_t>(f) * channels;
  return static_cast<int16_t>((int32_t(p[0]) + int32_t(p[1])) >> 1);
}

// Row of the audio similarity levels (Sensibility 0 to 6): the bit limit of a sub-frame pair
// and the number of positions allowed to fail.
struct sAudioLevel {
  int32_t BitLimit;
  int32_t FailLimit;
};
// Out-of-range levels are clamped to 0 .. 6.
sAudioLevel AudioSimilarityLevel(int32_t sensibility);

// Two fingerprints (24 words each) are similar when at most `failLimit` of the 8 positions fail;
// a position fails when none of its nine sub-frame pairs differs in `bitLimit` bits or fewer.
// A missing fingerprint (null) is never similar.
bool MatchAudioSubHashes(const uint32_t* a, const uint32_t* b, int32_t bitLimit, int32_t failLimit);
