// Audio fingerprint: the first 15 s of sound after any leading silence, low-passed and
// decimated to 6300 Hz mono, turned into 24 words of 32 bits (8 positions x 3 sub-frames; one
// bit per sign of the DCT of 32 log mel-band energies of a 2048-point windowed power spectrum).
// The words depend only on the samples: not on how the decoder splits them into blocks, and
// (up to the codec's own changes) not on the stream's sample rate.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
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
// Version of the fingerprint's algorithm. Stored fingerprints of another version are not
// comparable with new ones; the cache drops them when it changes.
constexpr uint8_t kAudioHashVersion = 2;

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

// Anti-alias low-pass of the decimation, one per sample rate: a Kaiser-windowed sinc,
// cut-off 3100 Hz (-6 dB), transition band 2000 .. 4200 Hz, beta 5.653 (60 dB design),
// 2M + 1 taps with M = ceil(52 / (2.285 x 2 pi x 2200 / rate) / 2): 37 at 44.1 kHz, 40 at
// 48 kHz, 19 at 22.05 kHz, 6 at 6300 Hz. Response after quantisation (measured at every rate
// from 6300 Hz to 192 kHz): 0 dB +-0.015 dB from 0 to 2000 Hz, the band the mel filters read;
// -6.8 dB at 3150 Hz; -55 dB or less from 4200 Hz on, so that nothing folds into 0 .. 2100 Hz
// at 6300 Hz. The taps are designed in double precision, rounded to Q15 (halves away from 0)
// and the centre tap takes the rounding rest, so that they sum to exactly 32768 (unit gain
// at 0 Hz). Filtering is integer arithmetic, the same on every machine: y = (sum of tap x
// sample + 16384) >> 15, clamped to 16 bits; the sum of |taps| stays below 65536, so the 32-bit
// sum cannot overflow.
class TAudioLowPass {
 public:
  void Design(int32_t rate);
  int32_t Rate() const { return rate_; }
  int32_t Half() const { return half_; }    // M
  int32_t Length() const { return length_; }  // 2M + 1
  // The taps, zeros first so that their count Span() is a multiple of 16: tap Span() - 1 - k
  // weighs the sample at centre + M - k.
  int32_t Span() const { return int32_t(taps_.size()); }
  const int16_t* Taps() const { return taps_.data(); }
  // The filtered value at x[Span() - 1 - M], from x[0 .. Span() - 1].
  int16_t Apply(const int16_t* x) const;

 private:
  int32_t rate_ = 0;
  int32_t half_ = 0;
  int32_t length_ = 0;
  std::vector<int16_t> taps_;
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
  // Buffer sample i is the low-passed mono signal at frame Skipped() + trunc(i x step), where
  // the low-pass sees zeros before the start of sound; it is taken once the M frames after
  // that frame have arrived.
  int32_t AddSamples(const int16_t* samples, int32_t frames, int32_t channels);
  // Writes the 24 words when the buffer is full (code 0), else sets code 1.
  void ComputeSubHashes(sAudioInfo& info);
  // The search for the start of sound over one more block of the stream: the first pair of
  // consecutive frames that is not silence, then the next turning point of the waveform. Pairs
  // and the turning point may straddle blocks, so the start is the same for any split of the
  // same frames. Returns the index in the block of the first frame after the start frame, or
  // -1 when the block ended first. Once the start is known, SoundStarted() is true and
  // Skipped() is the start frame.
  int32_t SkipLeadingSilence(const int16_t* samples, int32_t frames, int32_t channels);

  bool SoundStarted() const { return phase_ == kFilling; }
  int32_t Skipped() const { return skipped_; }
  int32_t Consumed() const { return consumed_; }
  int32_t Held() const { return held_; }
  float Step() const { return step_; }
  const int16_t* Buffer() const { return buffer_; }
  const TMelFilterBank& MelBank() const { return *mel_; }
  const TAudioLowPass& LowPass() const { return lowPass_; }
  TFft& Fft() { return *fft_; }
  TDct1D& Dct() { return *dct_; }

 private:
  enum ePhase : uint8_t { kSilence, kTurn, kFilling };
  // Adds n mono frames that follow the start of sound (the start frame first) and takes every
  // buffer sample whose filter window is then complete.
  void Feed(const int16_t* x, int32_t n);

  sAudioInfo* info_ = nullptr;
  ePhase phase_ = kSilence;
  bool haveLast_ = false;  // a frame of this stream has been seen
  bool rising_ = false;    // direction of the waveform at the first loud pair
  int16_t last_ = 0;       // value of the last frame seen while looking for sound
  int32_t slope_ = 0;      // silence slope limit of the stream
  int32_t seen_ = 0;       // frames seen while looking for sound
  int32_t skipped_ = 0;
  int32_t consumed_ = 0;   // frames fed after the start, the start frame included
  int32_t due_ = 0;        // last frame of the next buffer sample's window (centre + M)
  TAudioLowPass lowPass_;
  std::vector<int16_t> tail_;  // the Span() - 1 frames fed last (zeros before the sound)
  std::vector<int16_t> edge_;  // tail_ and the head of a block, for windows that straddle
  std::vector<int16_t> mixed_;  // mono frames of a block of several channels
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
