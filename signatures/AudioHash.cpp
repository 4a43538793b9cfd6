#include "signatures/AudioHash.h"

#include <bit>
#include <cmath>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

// ---------------------------------------------------------------------------------------------
// Mel filters

TMelFilter::TMelFilter(int32_t firstBin, int32_t lastBin)
    : FirstBin(firstBin), LastBin(lastBin), Width(lastBin - firstBin + 1) {
  if (Width < 0) Width = 0;
  HalfWidth = Width >> 1;
  Even = Width % 2 == 0;
  Weights = new float[Width > 0 ? Width : 1]();
  const int32_t w = Width, h = HalfWidth;
  if (w == 1) {
    Weights[0] = 1.0f;
  } else if (w == 2) {
    Weights[0] = Weights[1] = 1.0f;
  } else if (w >= 3) {
    float step;
    int32_t peak;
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
    Weights[w - 1] = 0.0f;
  }
}

TMelFilter::~TMelFilter() { delete[] Weights; }

static int32_t MelToBin(float m) {
  const float e = static_cast<float>(std::exp(static_cast<double>(m / 1125.0f)));
  const float bin = (e - 1.0f) * 700.0f * 2048.0f / 6300.0f;
  return static_cast<int32_t>(bin);
}

TMelFilterBank::TMelFilterBank(int32_t count, float lowHz, float highHz) : Count(count > 0 ? count : 0) {
  const float mLow = std::log(lowHz / 700.0f + 1.0f) * 1125.0f;
  const float mHigh = std::log(highHz / 700.0f + 1.0f) * 1125.0f;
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

void TMelFilterBank::Apply(const TSpectrumVector& spectrum) {
  for (int32_t i = 0; i < Count; ++i) {
    const TMelFilter& f = *Filters[i];
    float e = 0.0f;
    for (int32_t m = 0; m < f.Width; ++m) {
      const int32_t bin = f.FirstBin + m;
      if (bin >= 0 && bin < spectrum.Count) e += spectrum.Items[bin].power * f.Weights[m];
    }
    Energies[i] = std::log(e + 1.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Fingerprint

TAudioHash::TAudioHash() {
  sampleWidth_ = 2;
  capacity_ = kAudioCapacity;
  buffer_ = new int16_t[capacity_];
  fft_ = new TFft(kAudioFrameLength);
  mel_ = new TMelFilterBank(32, 50.0f, 2000.0f);
  dct_ = new TDct1D(32);
}

TAudioHash::~TAudioHash() {
  delete[] buffer_;
  delete fft_;
  delete mel_;
  delete dct_;
}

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
    return;
  }
  const UnicodeString itemText = (item && item->LogText) ? item->LogText() : UnicodeString();
  LogIfPresent(ZSRC, u"InitNewAudio", message, LOG_WARNING, itemText + rest, -1, false);
}

int32_t TAudioHash::SkipLeadingSilence(const int16_t* samples, int32_t frames, int32_t channels) const {
  if (frames <= 0) return -1;
  if (frames == 1) return (channels <= 0 || AudioFrameValue(samples, 0, channels) == 0) ? -1 : 0;
  const int32_t rate = info_ ? info_->SampleRate : 0;
  const int32_t slope = rate > 0 ? 6000000 / rate : 0;
  int32_t f = -1;
  int32_t prev = AudioFrameValue(samples, 0, channels);
  for (int32_t j = 0; j + 1 < frames; ++j) {
    const int32_t next = AudioFrameValue(samples, j + 1, channels);
    const int32_t diff = next - prev;
    if ((diff < 0 ? -diff : diff) > slope || (prev < 0 ? -prev : prev) > kAudioSilenceAmplitude) {
      f = j;
      break;
    }
    prev = next;
  }
  if (f < 0) return -1;
  const bool rising = AudioFrameValue(samples, f + 1, channels) > AudioFrameValue(samples, f, channels);
  for (int32_t g = f; g + 1 < frames; ++g) {
    const int16_t a = AudioFrameValue(samples, g, channels), b = AudioFrameValue(samples, g + 1, channels);
    if (rising ? (b < a) : (b > a)) return g;
  }
  return f;
}

int32_t TAudioHash::AddSamples(const int16_t* samples, int32_t frames, int32_t channels) {
  if (frames <= 0 || !samples || held_ >= capacity_) return capacity_ - held_;
  if (held_ == 0) {
    const int32_t k = SkipLeadingSilence(samples, frames, channels);
    if (k < 0) {
      skipped_ += frames;
      return capacity_;
    }
    skipped_ += k;
    if (info_ && info_->SampleRate > 0)
      info_->DurationAfterSilenceMs = static_cast<int32_t>(
          int64_t(info_->DurationMs) - int64_t(skipped_) * 1000 / info_->SampleRate);
    samples += static_cast<int64_t>(k) * (channels > 0 ? channels : 0);
    frames -= k;
  }
  for (;;) {
    const int32_t p = static_cast<int32_t>(static_cast<float>(held_) * step_) - consumed_;
    if (p >= frames) break;
    buffer_[held_] = AudioFrameValue(samples, p < 0 ? 0 : p, channels);
    if (++held_ == capacity_) break;
  }
  consumed_ += frames;
  return capacity_ - held_;
}

void TAudioHash::ComputeSubHashes(sAudioInfo& info) {
  info.ResultCode = AUDIO_OK;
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
    for (int32_t x = 0; x < 3 && !matched; ++x)
      for (int32_t y = 0; y < 3 && !matched; ++y)
        matched = std::popcount(a[3 * j + x] ^ b[3 * j + y]) <= bitLimit;
    if (!matched && ++failed > failLimit) return false;
  }
  return true;
}
