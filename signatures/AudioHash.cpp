/*
 * Reduces an audio stream to a set of 32-bit words and compares two such sets. InitNewAudio checks
 * the file and resets the state, AddSamples then takes blocks of 16-bit frames, and
 * ComputeSubHashes works once the buffer is full. On the way, leading silence is dropped and the
 * sound is mixed to mono, low-passed and resampled to 6300 Hz. Windows of that buffer go through a
 * power spectrum, mel filters and a DCT, whose signs become the bits. Stream positions carry over
 * between blocks, so the block size does not affect the samples produced.
 */
#include "signatures/AudioHash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

// ---------------------------------------------------------------------------------------------
// Mel filters

TMelFilter::TMelFilter(int32_t firstBin, int32_t lastBin)
    : FirstBin(firstBin), LastBin(lastBin), Width(lastBin - firstBin + 1) {
  // A reversed bin range gives an empty filter that adds nothing; one weight is still allocated.
  if (Width < 0) Width = 0;
  HalfWidth = Width >> 1;
  Even = Width % 2 == 0;
  Weights = new float[Width > 0 ? Width : 1]();
  const int32_t w = Width, h = HalfWidth;
  if (w == 1) {
    Weights[0] = 1.0f;
  } else if (w == 2) {
    // Handled apart because the even branch below would divide by h - 1, which is 0 here.
    Weights[0] = Weights[1] = 1.0f;
  } else if (w >= 3) {
    float step;
    int32_t peak;
    // An even width has two middle bins, both at 1. Width 6 gives 0, 0.5, 1, 1, 0.5, 0; width 5
    // gives 0, 0.5, 1, 0.5, 0.
    if (Even) {
      Weights[h - 1] = 1.0f;
      Weights[h] = 1.0f;
      step = static_cast<float>(1.0 / (h - 1));
      peak = h - 2;
    } else {
      Weights[h] = 1.0f;
      step = static_cast<float>(1.0 / h);
      peak = h - 1;
    }
    Weights[0] = 0.0f;
    for (int32_t k = 1; k <= peak; ++k) Weights[k] = Weights[k - 1] + step;
    for (int32_t k = h + 1; k <= w - 2; ++k) Weights[k] = Weights[k - 1] - step;
    // Set outright, so rounding from the repeated subtraction does not end up in the last weight.
    Weights[w - 1] = 0.0f;
  }
}

TMelFilter::~TMelFilter() { delete[] Weights; }

// Turns mel back into Hz and then into a bin of a 2048-point spectrum at 6300 Hz, dropping the
// fraction: 1000 Hz lies at 325.08 and gives bin 325. Both numbers are fixed here, so the frame
// length and target rate cannot change alone. The narrowing to float is part of the result, since
// a tiny difference can shift a bin edge.
static int32_t MelToBin(float m) {
  const float e = static_cast<float>(std::exp(static_cast<double>(m / 1125.0f)));
  const float bin = (e - 1.0f) * 700.0f * 2048.0f / 6300.0f;
  return static_cast<int32_t>(bin);
}

TMelFilterBank::TMelFilterBank(int32_t count, float lowHz, float highHz) : Count(count > 0 ? count : 0) {
  const float mLow = std::log(lowHz / 700.0f + 1.0f) * 1125.0f;
  const float mHigh = std::log(highHz / 700.0f + 1.0f) * 1125.0f;
  // Filters overlap by half, each starting in the middle of the one before. Count filters thus
  // span (Count + 1) half widths, which makes the last one end at highHz; with 32 filters the
  // width is the range divided by 16.5.
  const float width = static_cast<float>(static_cast<double>(mHigh - mLow) / ((Count + 1) * 0.5));
  const float halfStep = 0.5f * width;
  Filters = new TMelFilter*[Count > 0 ? Count : 1]();
  for (int32_t i = 0; i < Count; ++i) {
    const float m0 = static_cast<float>(i) * halfStep + mLow;
    const float m1 = m0 + width;
    Filters[i] = new TMelFilter(MelToBin(m0), MelToBin(m1));
  }
  Energies = new float[Count > 0 ? Count : 1]();
}

TMelFilterBank::~TMelFilterBank() {
  for (int32_t i = 0; i < Count; ++i) delete Filters[i];
  delete[] Filters;
  delete[] Energies;
}

// Overwrites Energies, so results must be used before the next call.
void TMelFilterBank::Apply(const TSpectrumVector& spectrum) {
  for (int32_t i = 0; i < Count; ++i) {
    const TMelFilter& f = *Filters[i];
    float e = 0.0f;
    for (int32_t m = 0; m < f.Width; ++m) {
      const int32_t bin = f.FirstBin + m;
      // Bins beyond the spectrum are left out, so a filter reaching past its end is cut off.
      if (bin >= 0 && bin < spectrum.Count) e += spectrum.Items[bin].power * f.Weights[m];
    }
    // Adding 1 keeps the logarithm defined for a silent band, which gives 0.
    Energies[i] = std::log(e + 1.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Anti-alias low-pass

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  // Each term is the one before times (x / 2k) squared: for x = 2 they run 1, 1, 0.25, 0.028. The
  // loop ends once a term no longer matters to the sum.
  for (int k = 1; k < 500; ++k) {
    const double r = x / (2.0 * k);
    term *= r * r;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Half the 6300 Hz target rate is 3150 Hz. The transition band is centred on the cutoff, from 2000
// to 4200 Hz, so the range of the mel filters passes, and what folds back from below 4200 Hz lands
// above 2100 Hz, outside that range.
constexpr double kLowPassCutoffHz = 3100.0;
constexpr double kLowPassTransitionHz = 2200.0;
constexpr double kLowPassAttenuationDb = 60.0;
constexpr int32_t kLowPassShift = 15;
constexpr int32_t kLowPassBlock = 16;  // taps summed by 16 at a time (vector registers)

}  // namespace

void TAudioLowPass::Design(int32_t rate) {
  // The taps depend on the rate alone, so files of equal rate share one design.
  if (rate == rate_ && !taps_.empty()) return;
  const double pi = 3.14159265358979323846;
  const double fs = rate > 0 ? double(rate) : double(kAudioTargetRate);
  // Kaiser's formulas for the window shape and filter length. At 44100 Hz the order comes to 72.6,
  // so m is 37 and the length 75.
  const double beta = 0.1102 * (kLowPassAttenuationDb - 8.7);
  const double order = (kLowPassAttenuationDb - 8.0) / (2.285 * 2.0 * pi * kLowPassTransitionHz / fs);
  int32_t m = static_cast<int32_t>(std::ceil(order / 2.0));
  if (m < 1) m = 1;
  const int32_t length = 2 * m + 1;
  const double x = 2.0 * kLowPassCutoffHz / fs;
  const double i0beta = BesselI0(beta);
  std::vector<int32_t> q(size_t(length), 0);
  int32_t sum = 0;
  for (int32_t k = 0; k < length; ++k) {
    const int32_t t = k - m;
    // The centre tap takes the limit of the quotient, which would otherwise be 0 / 0.
    const double sinc = t == 0 ? x : std::sin(pi * x * t) / (pi * t);
    const double r = double(t) / m;
    const double w = BesselI0(beta * std::sqrt(1.0 - r * r)) / i0beta;
    q[size_t(k)] = static_cast<int32_t>(std::lround(sinc * w * double(1 << kLowPassShift)));
    sum += q[size_t(k)];
  }
  // Rounding can leave the taps slightly off 32768 in total. The centre tap takes the difference,
  // so a constant signal keeps its exact level.
  q[size_t(m)] += (1 << kLowPassShift) - sum;
  rate_ = rate;
  half_ = m;
  length_ = length;
  // Rounded up to whole blocks of 16, 75 becoming 80. The extra zeros go in front, so the last
  // real tap still meets the last frame of the window.
  const int32_t span = (length + kLowPassBlock - 1) / kLowPassBlock * kLowPassBlock;
  taps_.assign(size_t(span), 0);
  for (int32_t k = 0; k < length; ++k) taps_[size_t(span - length + k)] = static_cast<int16_t>(q[size_t(k)]);
}

// Reads as many frames from x as there are taps, padding included, so the caller must have them
// all in memory. The taps are symmetric, so no reversal is needed.
int16_t TAudioLowPass::Apply(const int16_t* x) const {
  // Integer sums are exact, so the grouping (16 at a time) does not change the result.
  const int16_t* h = taps_.data();
  const int32_t blocks = int32_t(taps_.size()) / kLowPassBlock;
  int32_t sum = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    int32_t part = 0;
    for (int32_t j = 0; j < kLowPassBlock; ++j)
      part += int32_t(h[kLowPassBlock * b + j]) * int32_t(x[kLowPassBlock * b + j]);
    sum += part;
  }
  // Adds half a unit before the shift to round to nearest: a sum of 49152, or 1.5, gives 2. The
  // clamp is needed because negative taps can push a loud signal past 16 bits.
  const int32_t y = (sum + (1 << (kLowPassShift - 1))) >> kLowPassShift;
  return static_cast<int16_t>(y < -32768 ? -32768 : (y > 32767 ? 32767 : y));
}

// ---------------------------------------------------------------------------------------------
// Fingerprint

TAudioHash::TAudioHash() {
  sampleWidth_ = 2;
  capacity_ = kAudioCapacity;
  buffer_ = new int16_t[capacity_];
  fft_ = new TFft(kAudioFrameLength);
  // The 32 bands match the DCT size below and the 32 bits of a word; these three go together.
  mel_ = new TMelFilterBank(32, 50.0f, 2000.0f);
  dct_ = new TDct1D(32);
}

TAudioHash::~TAudioHash() {
  delete[] buffer_;
  delete fft_;
  delete mel_;
  delete dct_;
}

// Keeps both pointers: SkipLeadingSilence writes to info and ComputeSubHashes to item, so they
// must stay valid until then. A refused file gets a result code and a log entry, but the state of
// the previous file is not reset.
void TAudioHash::InitNewAudio(sAudioHashItem* item, sAudioInfo& info) {
  item_ = item;
  info_ = &info;
  UnicodeString message, rest;
  if (info.DurationMs < kAudioMinDurationMs) {
    info.ResultCode = AUDIO_TOO_SHORT;
    message = u"Cannot process this audio file. Audio stream duration too short.";
    rest = u"\r\nDuration: " + UIntToStr(info.DurationMs) + u"ms. Should be greater or equal to " +
           u"15000" + u"ms.";
  } else if (info.SampleRate < kAudioTargetRate) {
    info.ResultCode = AUDIO_UNSUPPORTED;
    message = u"Cannot process this audio file. Audio stream sample rate too low.";
    rest = u"\r\nSample rate: " + IntToStr(info.SampleRate) + u"Hz. Should be greater or equal to " +
           u"6300" + u"Hz.";
  } else if (info.BytesPerSample != sampleWidth_) {
    info.ResultCode = AUDIO_UNSUPPORTED;
    message = u"Cannot process this audio file. Channel sample size should be 2 bytes.";
    rest = u"\r\nThis file has " + IntToStr(info.BytesPerSample) + u" bytes channel sample size.";
  } else {
    skipped_ = 0;
    consumed_ = 0;
    held_ = 0;
    step_ = static_cast<float>(info.SampleRate) / 6300.0f;
    phase_ = kSilence;
    haveLast_ = false;
    rising_ = false;
    last_ = 0;
    seen_ = 0;
    // The largest change between neighbouring frames that still counts as silence. It shrinks as
    // the rate grows, because the frames lie closer together: 136 at 44100 Hz, 125 at 48000 Hz.
    slope_ = 6000000 / info.SampleRate;
    lowPass_.Design(info.SampleRate);
    tail_.assign(size_t(lowPass_.Span() - 1), 0);  // the low-pass sees zeros before the sound
    edge_.assign(size_t(2 * (lowPass_.Span() - 1)), 0);
    // The first output is centred on frame 0 and needs Half() frames after it.
    due_ = lowPass_.Half();
    return;
  }
  const UnicodeString itemText = (item && item->LogText) ? item->LogText() : UnicodeString();
  LogIfPresent(ZSRC, u"InitNewAudio", message, LOG_WARNING, itemText + rest, -1, false);
}

// Returns the frame to go on feeding from, or -1 when the whole block was used up. It first waits
// for a jump or a loud frame, then for the signal to turn. Its state outlives the call, so either
// can fall on a block border.
int32_t TAudioHash::SkipLeadingSilence(const int16_t* samples, int32_t frames, int32_t channels) {
  if (phase_ == kFilling) return 0;
  for (int32_t b = 0; b < frames; ++b) {
    const int16_t v = AudioFrameValue(samples, b, channels);
    if (!haveLast_) {
      haveLast_ = true;
    } else if (phase_ == kSilence) {
      // The pair (last, v) is silence when it is quiet and changes slowly.
      const int32_t d = int32_t(v) - int32_t(last_);
      const int32_t a = last_;
      if ((d < 0 ? -d : d) > slope_ || (a < 0 ? -a : a) > kAudioSilenceAmplitude) {
        phase_ = kTurn;
        rising_ = v > last_;
      }
    } else if (rising_ ? v < last_ : v > last_) {
      // The previous frame is the turning point: sound starts there.
      phase_ = kFilling;
      // seen_ counts the frames before v, so the turning point has index seen_ - 1. With 0, 0,
      // 500, 900, 700 at 44100 Hz, the jump to 500 ends the silence, 700 shows the turn, and 3
      // frames are skipped.
      skipped_ = seen_ - 1;
      if (info_ && info_->SampleRate > 0)
        info_->DurationAfterSilenceMs = static_cast<int32_t>(
            int64_t(info_->DurationMs) - int64_t(skipped_) * 1000 / info_->SampleRate);
      // The turning point may belong to the previous block, so it is fed from last_ and the caller
      // goes on at b.
      Feed(&last_, 1);
      return b;
    }
    last_ = v;
    ++seen_;
  }
  skipped_ = seen_;
  return -1;
}

void TAudioHash::Feed(const int16_t* x, int32_t n) {
  // The sample centred at c is read from the Span() frames that end at c + M = due_.
  const int32_t m = lowPass_.Half(), w = lowPass_.Span() - 1;
  const int32_t s0 = consumed_;  // stream index (after the start) of x[0]
  // Windows that begin before this block: from the kept tail and the block's head.
  const int32_t head = n < w ? n : w;
  if (held_ < capacity_ && due_ < s0 + head) {
    std::copy(tail_.begin(), tail_.end(), edge_.begin());
    std::copy(x, x + head, edge_.begin() + w);
    while (due_ < s0 + head) {
      // edge_ starts w frames before x, so the window that ends at due_ begins at offset due_ -
      // s0.
      buffer_[held_] = lowPass_.Apply(edge_.data() + (due_ - s0));
      if (++held_ == capacity_) break;
      // Computed from the sample count, not by repeated adding, so rounding errors do not pile up.
      // At 48000 Hz the step is 7.619 and the centres are 0, 7, 15, 22.
      due_ = static_cast<int32_t>(static_cast<float>(held_) * step_) + m;
    }
  }
  // Windows inside the block.
  while (held_ < capacity_ && due_ < s0 + n) {
    // The earlier loop has handled each window starting before x, so this offset is not negative.
    buffer_[held_] = lowPass_.Apply(x + (due_ - w - s0));
    if (++held_ == capacity_) break;
    due_ = static_cast<int32_t>(static_cast<float>(held_) * step_) + m;
  }
  // Keep the last w frames.
  if (n >= w) {
    std::copy(x + n - w, x + n, tail_.begin());
  } else {
    // Shifts the old tail left by n to make room. The ranges overlap, which a forward copy allows
    // when moving to the left.
    std::copy(tail_.begin() + n, tail_.end(), tail_.begin());
    std::copy(x, x + n, tail_.end() - n);
  }
  consumed_ += n;
}

// Returns how many resampled samples are still missing; at 0 the caller can stop decoding.
int32_t TAudioHash::AddSamples(const int16_t* samples, int32_t frames, int32_t channels) {
  if (frames <= 0 || !samples || held_ >= capacity_) return capacity_ - held_;
  int32_t b = 0;
  if (phase_ != kFilling) {
    b = SkipLeadingSilence(samples, frames, channels);
    if (b < 0) return capacity_ - held_;
  }
  if (channels == 1) {
    // Mono needs no mixing, so the caller's block is read in place.
    Feed(samples + b, frames - b);
  } else {
    // Mixed to mono a piece at a time.
    constexpr int32_t kPiece = 4096;
    mixed_.resize(kPiece);
    while (b < frames && held_ < capacity_) {
      const int32_t n = frames - b < kPiece ? frames - b : kPiece;
      for (int32_t i = 0; i < n; ++i) mixed_[size_t(i)] = AudioFrameValue(samples, b + i, channels);
      Feed(mixed_.data(), n);
      b += n;
    }
  }
  return capacity_ - held_;
}

void TAudioHash::ComputeSubHashes(sAudioInfo& info) {
  info.ResultCode = AUDIO_OK;
  // A partly filled buffer is not hashed, as the later windows would read samples of an earlier
  // file or unset memory.
  if (held_ != capacity_) {
    info.ResultCode = AUDIO_NOT_ENOUGH_SOUND;
    return;
  }
  uint32_t* words = item_ ? item_->SubHash : nullptr;
  for (int32_t j = 0; j < kAudioPositions; ++j)
    for (int32_t k = 0; k < kAudioSubFrames; ++k) {
      const int16_t* frame = buffer_ + kAudioPositionStride * j + kAudioSubFrameOffset * k;
      if (fft_->IsPowerOfTwo())
        fft_->PowerSpectrum(frame, true);
      else
        fft_->PowerSpectrumDirect(frame, true);
      mel_->Apply(fft_->Data());
      const TFloatVector& c = dct_->IsPowerOfTwo() ? dct_->FastDCT(mel_->Energies) : dct_->DirectDCT(mel_->Energies);
      // The first DCT coefficient follows the sum of the energies, which are not negative, so its
      // sign would say next to nothing. The difference of two others supplies bit 0 instead.
      c.Values[0] = c.Values[2] - c.Values[3];
      uint32_t word = 0;
      for (int32_t b = 0; b < 32 && b < c.Count; ++b)
        if (c.Values[b] > 0.0f) word |= uint32_t(1) << b;
      if (words) words[3 * j + k] = word;
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison

sAudioLevel AudioSimilarityLevel(int32_t sensibility) {
  // Runs from the most tolerant pair at 0 to an exact match at 6; values outside are moved to the
  // nearest end, so 9 gives {0, 0}.
  static const sAudioLevel levels[7] = {{8, 1}, {7, 0}, {6, 0}, {5, 0}, {3, 0}, {1, 0}, {0, 0}};
  if (sensibility < 0) sensibility = 0;
  if (sensibility > 6) sensibility = 6;
  return levels[sensibility];
}

bool MatchAudioSubHashes(const uint32_t* a, const uint32_t* b, int32_t bitLimit, int32_t failLimit) {
  if (!a || !b) return false;
  int32_t failed = 0;
  for (int32_t j = 0; j < kAudioPositions; ++j) {
    bool matched = false;
    // Any of the three words of one side may match any of the three on the other, which tolerates
    // small shifts in time. The XOR leaves a 1 for each differing bit.
    for (int32_t x = 0; x < 3 && !matched; ++x)
      for (int32_t y = 0; y < 3 && !matched; ++y)
        matched = std::popcount(a[3 * j + x] ^ b[3 * j + y]) <= bitLimit;
    // Stops as soon as the limit is passed: with failLimit 1, one unmatched position is accepted
    // and the second ends the comparison.
    if (!matched && ++failed > failLimit) return false;
  }
  return true;
}
