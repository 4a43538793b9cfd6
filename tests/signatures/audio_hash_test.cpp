// Audio fingerprint: mel filter bank, stream checks, silence skip, decimation and mixing,
// the 24 words, and the comparison of two fingerprints.
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "foundation/Logs.h"
#include "platform/time.h"
#include "signatures/AudioHash.h"
#include "tests/common/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(MelFilterBankTest, BinsOfThe32Filters) {
  const int expected[32][2] = {
      {16, 35},   {25, 46},   {35, 57},   {46, 68},   {57, 80},   {68, 92},   {80, 105},  {92, 118},
      {105, 131}, {118, 146}, {131, 160}, {146, 176}, {160, 192}, {176, 208}, {192, 226}, {208, 244},
      {226, 262}, {244, 282}, {262, 302}, {282, 323}, {302, 345}, {323, 367}, {345, 391}, {367, 415},
      {391, 441}, {415, 467}, {441, 495}, {467, 523}, {495, 553}, {523, 584}, {553, 616}, {584, 650}};
  TMelFilterBank bank(32, 50.0f, 2000.0f);
  ASSERT_EQ(bank.Count, 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(bank.Filters[i]->FirstBin, expected[i][0]) << i;
    EXPECT_EQ(bank.Filters[i]->LastBin, expected[i][1]) << i;
    EXPECT_EQ(bank.Filters[i]->Width, expected[i][1] - expected[i][0] + 1) << i;
  }
}

TEST(MelFilterBankTest, TriangleWeights) {
  struct Case {
    int w;
    std::vector<float> weights;
  };
  const Case cases[] = {
      {1, {1}},
      {2, {1, 1}},
      {3, {0, 1, 0}},
      {4, {0, 1, 1, 0}},
      {5, {0, 0.5f, 1, 0.5f, 0}},
      {6, {0, 0.5f, 1, 1, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    TMelFilter f(10, 10 + c.w - 1);
    ASSERT_EQ(f.Width, c.w);
    EXPECT_EQ(f.HalfWidth, c.w >> 1);
    EXPECT_EQ(f.Even, c.w % 2 == 0);
    for (int k = 0; k < c.w; ++k) EXPECT_FLOAT_EQ(f.Weights[k], c.weights[k]) << "w=" << c.w << " k=" << k;
  }
  // A wide filter: zero ends, flat top of two for even widths, rising then falling by one step.
  for (int w : {20, 21, 67}) {
    TMelFilter f(0, w - 1);
    const int h = w >> 1;
    EXPECT_EQ(f.Weights[0], 0.0f);
    EXPECT_EQ(f.Weights[h], 1.0f);
    if (w % 2 == 0) {
      EXPECT_EQ(f.Weights[h - 1], 1.0f);
    }
    const float step = w % 2 == 0 ? float(1.0 / (h - 1)) : float(1.0 / h);
    EXPECT_EQ(f.Weights[1], step);
    EXPECT_EQ(f.Weights[h + 1], 1.0f - step);
    for (int k = 1; k < (w % 2 == 0 ? h - 1 : h); ++k) EXPECT_GT(f.Weights[k], f.Weights[k - 1]);
    for (int k = h + 1; k < w; ++k) EXPECT_LT(f.Weights[k], f.Weights[k - 1]);
    EXPECT_EQ(f.Weights[w - 1], 0.0f);
  }
}

// A plain log in the test's folder, installed as the global log object.
class AudioHashTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    ztest::WithPlainLog::SetUp();
    item_.SubHash = words_;
    item_.LogText = [] { return UnicodeString(u"[Filename=\"/music/a.mp3\"\tHash=0x1\tSize=5]"); };
    for (auto& w : words_) w = 0xDEADBEEF;
  }
  static sAudioInfo Info(uint32_t ms, int32_t rate, int32_t bps = 2) {
    sAudioInfo i;
    i.SampleRate = rate;
    i.Channels = 1;
    i.BytesPerSample = bps;
    i.DurationMs = ms;
    return i;
  }

  uint32_t words_[24];
  sAudioHashItem item_;
};

TEST_F(AudioHashTest, StreamChecksAndTheirLogEntries) {
  struct Case {
    uint32_t ms;
    int32_t rate, bps, code;
    const char* message;
    const char* rest;
  };
  const Case cases[] = {
      {15000, 6300, 2, 0, nullptr, nullptr},
      {14999, 44100, 2, 2, "Cannot process this audio file. Audio stream duration too short.",
       "\r\nDuration: 14999ms. Should be greater or equal to 15000ms."},
      {15000, 6299, 2, 99, "Cannot process this audio file. Audio stream sample rate too low.",
       "\r\nSample rate: 6299Hz. Should be greater or equal to 6300Hz."},
      {20000, 48000, 4, 99, "Cannot process this audio file. Channel sample size should be 2 bytes.",
       "\r\nThis file has 4 bytes channel sample size."},
      // Only the first failing check is reported.
      {100, 100, 1, 2, "Cannot process this audio file. Audio stream duration too short.",
       "\r\nDuration: 100ms. Should be greater or equal to 15000ms."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    TAudioHash h;
    sAudioInfo info = Info(c.ms, c.rate, c.bps);
    const std::string before = LogText();
    h.InitNewAudio(&item_, info);
    EXPECT_EQ(info.ResultCode, c.code);
    const std::string added = LogText().substr(before.size());
    if (!c.message) {
      EXPECT_EQ(added.find("Cannot process"), std::string::npos);
      continue;
    }
    EXPECT_NE(added.find(c.message), std::string::npos) << added;
    EXPECT_NE(added.find(std::string("[Filename=\"/music/a.mp3\"\tHash=0x1\tSize=5]") + c.rest), std::string::npos)
        << added;
    EXPECT_NE(added.find("InitNewAudio"), std::string::npos);
    EXPECT_NE(added.find("AudioHash"), std::string::npos);
    EXPECT_EQ(added.find("Cannot process", added.find(c.message) + 1), std::string::npos) << "one entry only";
  }
}

// Feeds a mono block into a fresh stream at a rate; the object's start of sound after it.
struct StartCase {
  int32_t rate;
  std::vector<int16_t> block;
  bool started;
  int32_t skipped;
};

TEST_F(AudioHashTest, StepAndSlopeFollowTheRate) {
  struct Case {
    int32_t rate;
    float step;
    int32_t slope;
  };
  for (const Case& c : {Case{6300, 1.0f, 952}, Case{44100, 7.0f, 136}, Case{48000, 7.6190476f, 125}}) {
    SCOPED_TRACE(c.rate);
    TAudioHash h;
    sAudioInfo info = Info(20000, c.rate);
    h.InitNewAudio(&item_, info);
    EXPECT_EQ(h.Step(), c.step);
    if (c.slope > 300) continue;  // there the amplitude limit decides first
    // A step of exactly the slope limit at low amplitude is silence, one more is sound, which
    // starts at the peak.
    std::vector<int16_t> block = {0, int16_t(c.slope), 0, 0};
    h.AddSamples(block.data(), 4, 1);
    EXPECT_FALSE(h.SoundStarted());
    EXPECT_EQ(h.Skipped(), 4);
    TAudioHash g;
    g.InitNewAudio(&item_, info);
    block = {0, int16_t(c.slope + 1), 0, 0};
    g.AddSamples(block.data(), 4, 1);
    EXPECT_TRUE(g.SoundStarted());
    EXPECT_EQ(g.Skipped(), 1);
  }
}

TEST_F(AudioHashTest, SoundStartsAtTheTurningPointAfterTheFirstLoudPair) {
  const std::vector<int16_t> flat(50, 301), peak = {0, 952, 0, 0, 5};
  std::vector<int16_t> flatThenRise = flat;
  flatThenRise.push_back(302);
  const StartCase cases[] = {
      // Amplitude 301 at the first frame of a pair is sound even without a slope; on a flat run
      // the search goes on until the waveform turns.
      {44100, flat, false, 50},
      {44100, flatThenRise, true, 49},
      // At 6300 Hz (slope limit 952) the pair (952, 0) is loud by its amplitude; the waveform
      // falls and turns at the next rise.
      {6300, peak, true, 3},
      // A single loud frame is not sound by itself.
      {44100, {300}, false, 1},
      {44100, {0}, false, 1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.block.size());
    TAudioHash h;
    sAudioInfo info = Info(20000, c.rate);
    h.InitNewAudio(&item_, info);
    EXPECT_EQ(h.AddSamples(c.block.data(), int32_t(c.block.size()), 1), kAudioCapacity);
    EXPECT_EQ(h.SoundStarted(), c.started);
    EXPECT_EQ(h.Skipped(), c.skipped);
  }

  // 44,100 Hz: 1000 zeros, then 200, 400, ... up to a peak at frame 1010, then falling.
  std::vector<int16_t> block(1100, 0);
  for (int f = 1000; f <= 1010; ++f) block[f] = int16_t(200 * (f - 999));
  for (int f = 1011; f < 1100; ++f) block[f] = int16_t(block[f - 1] - 100);
  TAudioHash h;
  sAudioInfo info = Info(60000, 44100);
  h.InitNewAudio(&item_, info);
  // The low-pass has M = 37 at this rate: of the 90 frames from 1010 on, buffer samples at
  // frames 1010, 1017, ... 1059 have their whole window.
  EXPECT_EQ(h.AddSamples(block.data(), 1100, 1), kAudioCapacity - 8);
  EXPECT_TRUE(h.SoundStarted());
  EXPECT_EQ(h.Skipped(), 1010);
  EXPECT_EQ(info.DurationAfterSilenceMs, 60000 - 1010 * 1000 / 44100);

  // Whole silent blocks before it only add to the skipped frames.
  TAudioHash g;
  sAudioInfo info2 = Info(60000, 44100);
  g.InitNewAudio(&item_, info2);
  const std::vector<int16_t> quiet(500, 100);  // below the amplitude limit, no slope
  EXPECT_EQ(g.AddSamples(quiet.data(), 500, 1), kAudioCapacity);
  EXPECT_EQ(g.Skipped(), 500);
  EXPECT_FALSE(g.SoundStarted());
  g.AddSamples(block.data(), 1100, 1);
  EXPECT_EQ(g.Skipped(), 1510);
  // A block of 0 frames changes nothing.
  EXPECT_EQ(g.AddSamples(block.data(), 0, 1), kAudioCapacity - 8);
  EXPECT_EQ(g.Skipped(), 1510);
}

TEST_F(AudioHashTest, StereoFramesMixToTheFloorOfTheMean) {
  struct Case {
    int16_t l, r, expected;
  };
  const Case cases[] = {{32767, -1, 16383}, {-32768, -32768, -32768}, {-1, 0, -1}, {3, 4, 3}, {-3, -4, -4}};
  for (const Case& c : cases) {
    const int16_t two[2] = {c.l, c.r};
    EXPECT_EQ(AudioFrameValue(two, 0, 2), c.expected) << c.l << "," << c.r;
    const int16_t four[4] = {c.l, c.r, 12345, -12345};
    EXPECT_EQ(AudioFrameValue(four, 0, 4), c.expected);
  }
  // Through AddSamples: four channels of which the first two count give the same buffer as
  // their mono mix, whatever the blocks.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(-32768, 32767);
  const int frames = 20000;
  std::vector<int16_t> quad, mono;
  for (int f = 0; f < frames; ++f) {
    const Case& c = cases[size_t(f) % 5];
    const int16_t l = f % 7 ? int16_t(value(rng)) : c.l, r = f % 7 ? int16_t(value(rng)) : c.r;
    quad.insert(quad.end(), {l, r, int16_t(value(rng)), int16_t(value(rng))});
    mono.push_back(int16_t((int32_t(l) + int32_t(r)) >> 1));
  }
  TAudioHash a, b;
  sAudioInfo ia = Info(20000, 44100), ib = Info(20000, 44100);
  a.InitNewAudio(&item_, ia);
  b.InitNewAudio(&item_, ib);
  a.AddSamples(mono.data(), frames, 1);
  for (int at = 0; at < frames; at += 4999) b.AddSamples(quad.data() + 4 * at, std::min(4999, frames - at), 4);
  ASSERT_EQ(a.Held(), b.Held());
  ASSERT_GT(a.Held(), 2000);
  EXPECT_EQ(a.Skipped(), b.Skipped());
  EXPECT_TRUE(std::equal(a.Buffer(), a.Buffer() + a.Held(), b.Buffer()));
}

TEST_F(AudioHashTest, ZeroChannelsIsSilenceAndEndsWithCodeOne) {
  TAudioHash h;
  sAudioInfo info = Info(20000, 6300);
  h.InitNewAudio(&item_, info);
  std::vector<int16_t> loud(200000, 20000);
  EXPECT_EQ(h.AddSamples(loud.data(), 100000, 0), kAudioCapacity);
  h.ComputeSubHashes(info);
  EXPECT_EQ(info.ResultCode, 1);
  EXPECT_EQ(words_[0], 0xDEADBEEFu);
}

// Mono test signals at a rate.
std::vector<int16_t> Tone(int rate, double seconds, double hz, double amp = 12000, int lead = 0) {
  std::vector<int16_t> s(size_t(rate * seconds) + lead, 0);
  for (size_t i = lead; i < s.size(); ++i) {
    const double t = double(i - lead) / rate;
    // A few partials with a slow vibrato, so the bands differ between frames.
    double v = std::sin(2 * M_PI * hz * t + 3 * std::sin(2 * M_PI * 0.7 * t)) +
               0.5 * std::sin(2 * M_PI * hz * 2.01 * t) + 0.3 * std::sin(2 * M_PI * hz * 3.7 * t);
    s[i] = int16_t(amp * v / 1.8);
  }
  return s;
}

// Notes of 0.3 s with three partials each, phase-continuous, after `lead` zero frames.
std::vector<int16_t> Notes(int rate, double seconds, int lead = 0) {
  static const double hz[] = {196, 262, 330, 247, 392, 294, 523, 220, 349, 440, 175, 659};
  std::vector<int16_t> s(size_t(rate * seconds) + lead, 0);
  double phase = 0;
  for (size_t i = lead; i < s.size(); ++i) {
    const size_t note = (i - lead) / size_t(rate * 0.3);
    phase += 2 * M_PI * hz[note % 12] / rate;
    s[i] = int16_t(9000 * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(5 * phase)) / 1.75);
  }
  return s;
}

std::vector<uint32_t> Fingerprint(const std::vector<int16_t>& s, int rate, size_t blockFrames, int channels = 1,
                                  int32_t* code = nullptr, uint32_t durationMs = 0) {
  std::vector<uint32_t> words(24, 0xDEADBEEF);
  sAudioHashItem item;
  item.SubHash = words.data();
  TAudioHash h;
  sAudioInfo info;
  info.SampleRate = rate;
  info.Channels = channels;
  info.BytesPerSample = 2;
  info.DurationMs = durationMs ? durationMs : uint32_t(s.size() / channels * 1000 / rate);
  h.InitNewAudio(&item, info);
  if (info.ResultCode != 0) {
    if (code) *code = info.ResultCode;
    return words;
  }
  const size_t frames = s.size() / channels;
  for (size_t at = 0; at < frames; at += blockFrames) {
    const size_t n = std::min(blockFrames, frames - at);
    if (h.AddSamples(s.data() + at * channels, int32_t(n), channels) == 0) break;
  }
  h.ComputeSubHashes(info);
  if (code) *code = info.ResultCode;
  return words;
}

TEST_F(AudioHashTest, BufferHoldsTheLowPassedFramesAtSkippedPlusTruncatedMultiplesOfStep) {
  // Distinct frame values (a sawtooth well above silence) in irregular blocks at 48,000 Hz.
  const int rate = 48000;
  std::vector<int16_t> s(rate * 16);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(1000 + (i % 30000));
  TAudioHash h;
  sAudioInfo info = Info(16000, rate);
  h.InitNewAudio(&item_, info);
  std::mt19937 rng(5);
  size_t at = 0;
  int32_t missing = 1;
  while (at < s.size() && missing != 0) {
    const size_t n = std::min<size_t>(1 + rng() % 5000, s.size() - at);
    missing = h.AddSamples(s.data() + at, int32_t(n), 1);
    at += n;
  }
  ASSERT_EQ(missing, 0);
  // Amplitude 1000 > 300: the first pair is sound; the ramp rises and turns at its first drop.
  const int32_t skip = h.Skipped();
  EXPECT_EQ(skip, 29999);
  // The filter: Q15 taps applied around the frame, zeros before the start of sound.
  const TAudioLowPass& lp = h.LowPass();
  const int32_t m = lp.Half(), span = lp.Span();
  EXPECT_EQ(m, 40);
  auto filtered = [&](int64_t centre) {
    int64_t sum = 0;
    for (int32_t k = 0; k < span; ++k) {
      const int64_t f = centre + m - (span - 1 - k);
      if (f >= skip) sum += int64_t(lp.Taps()[k]) * s[size_t(f)];
    }
    return int16_t(std::clamp<int64_t>((sum + 16384) >> 15, -32768, 32767));
  };
  for (int i = 0; i < kAudioCapacity; i += 997) {
    const int64_t frame = int64_t(skip) + int32_t(float(i) * h.Step());
    ASSERT_EQ(h.Buffer()[i], filtered(frame)) << i;
  }
  EXPECT_EQ(h.Buffer()[kAudioCapacity - 1], filtered(int64_t(skip) + int32_t(float(kAudioCapacity - 1) * h.Step())));
  // Full: further blocks change nothing and report 0.
  EXPECT_EQ(h.AddSamples(s.data(), 1000, 1), 0);
  EXPECT_EQ(h.Held(), kAudioCapacity);

  // A constant passes unchanged once the window is past the start.
  std::vector<int16_t> dc(size_t(rate) * 16, 5000);
  dc[0] = 0;
  dc[1] = 4000;  // a loud pair rising to 5001, which turns at frame 2
  dc[2] = 5001;
  TAudioHash d;
  sAudioInfo di = Info(16000, rate);
  d.InitNewAudio(&item_, di);
  ASSERT_EQ(d.AddSamples(dc.data(), int32_t(dc.size()), 1), 0);
  EXPECT_EQ(d.Skipped(), 2);
  for (int i = 10; i < kAudioCapacity; i += 101) ASSERT_EQ(d.Buffer()[i], 5000) << i;
}

TEST(AudioLowPassTest, PassesTheMelBandAndStopsWhatWouldFoldIntoIt) {
  struct Case {
    int32_t rate, half;
  };
  // Half lengths from M = ceil(52 / (2.285 x 2 pi x 2200 / rate) / 2).
  const Case cases[] = {{6300, 6},   {8000, 7},   {11025, 10}, {16000, 14}, {22050, 19},
                        {32000, 27}, {44100, 37}, {48000, 40}, {96000, 80}, {192000, 159}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TAudioLowPass lp;
    lp.Design(c.rate);
    ASSERT_EQ(lp.Half(), c.half);
    ASSERT_EQ(lp.Length(), 2 * c.half + 1);
    ASSERT_EQ(lp.Span() % 16, 0);
    const int32_t lead = lp.Span() - lp.Length();
    int64_t sum = 0, sumAbs = 0;
    for (int32_t k = 0; k < lp.Span(); ++k) {
      const int16_t t = lp.Taps()[k];
      if (k < lead) {
        EXPECT_EQ(t, 0);
      }
      sum += t;
      sumAbs += t < 0 ? -t : t;
    }
    EXPECT_EQ(sum, 32768);
    EXPECT_LT(sumAbs, 65536);  // the 32-bit sums cannot overflow
    for (int32_t t = 0; t <= c.half; ++t) EXPECT_EQ(lp.Taps()[lead + c.half - t], lp.Taps()[lead + c.half + t]);
    auto gainDb = [&](double hz) {
      double re = 0, im = 0;
      for (int32_t k = 0; k < lp.Length(); ++k) {
        const double w = 2 * M_PI * hz / c.rate * (k - c.half);
        re += lp.Taps()[lead + k] / 32768.0 * std::cos(w);
        im += lp.Taps()[lead + k] / 32768.0 * std::sin(w);
      }
      return 10 * std::log10(re * re + im * im + 1e-30);
    };
    for (double hz = 0; hz <= 2000; hz += 10) ASSERT_NEAR(gainDb(hz), 0.0, 0.02) << hz;
    for (double hz = 4200; hz <= c.rate / 2.0; hz += 10) ASSERT_LT(gainDb(hz), -54.0) << hz;
    if (c.rate >= 8000) {
      EXPECT_NEAR(gainDb(3150), -6.8, 0.3);
    }
  }
}

TEST_F(AudioHashTest, SameWordsForAnySplitIntoBlocks) {
  // The onset after the lead-in and its turning point fall across block boundaries for most of
  // these block sizes.
  for (int lead : {0, 1000, 4117}) {
    SCOPED_TRACE(lead);
    const auto tone = Notes(44100, 20, lead);
    int32_t code = -1;
    const auto whole = Fingerprint(tone, 44100, tone.size(), 1, &code);
    ASSERT_EQ(code, 0);
    for (size_t block : {size_t(1), size_t(2), size_t(47), size_t(333), size_t(1024), size_t(1152), size_t(4096)})
      EXPECT_EQ(Fingerprint(tone, 44100, block), whole) << block;
    // The same sound as identical stereo channels gives the same words.
    std::vector<int16_t> stereo;
    for (int16_t v : tone) stereo.insert(stereo.end(), {v, v});
    EXPECT_EQ(Fingerprint(stereo, 44100, 47, 2), whole);
    // The words are not degenerate.
    int distinct = 0;
    for (int i = 1; i < 24; ++i) distinct += whole[i] != whole[0];
    EXPECT_GT(distinct, 10);
  }
}

TEST_F(AudioHashTest, ShortSoundGivesCodeOneAndNoWords) {
  // 14 s of sound in a stream announced as 20 s.
  const auto tone = Tone(44100, 14, 300);
  int32_t code = -1;
  const auto words = Fingerprint(tone, 44100, 4096, 1, &code, 20000);
  EXPECT_EQ(code, 1);
  for (uint32_t w : words) EXPECT_EQ(w, 0xDEADBEEFu);
}

TEST_F(AudioHashTest, SilentFramesGiveWordZero) {
  // One second of sound, then silence: every position from 1 on (2.087 s and later) is silent.
  auto s = Tone(6300, 1, 440);
  s.resize(6300 * 16, 0);
  int32_t code = -1;
  const auto words = Fingerprint(s, 6300, 6300, 1, &code);
  ASSERT_EQ(code, 0);
  EXPECT_NE(words[0], 0u);
  for (int i = 3; i < 24; ++i) EXPECT_EQ(words[i], 0u) << i;
}

TEST_F(AudioHashTest, DifferentSoundsDifferAndScaledSoundMatches) {
  const auto a = Tone(44100, 16, 220);
  const auto b = Tone(44100, 16, 523);
  auto quieter = a;
  for (auto& v : quieter) v = int16_t(v / 2);
  const auto fa = Fingerprint(a, 44100, 4096), fb = Fingerprint(b, 44100, 4096), fq = Fingerprint(quieter, 44100, 4096);
  const sAudioLevel def = AudioSimilarityLevel(3);
  EXPECT_TRUE(MatchAudioSubHashes(fa.data(), fq.data(), def.BitLimit, def.FailLimit));
  EXPECT_FALSE(MatchAudioSubHashes(fa.data(), fb.data(), def.BitLimit, def.FailLimit));
}

TEST(AudioSimilarityTest, LevelTable) {
  const int expected[7][2] = {{8, 1}, {7, 0}, {6, 0}, {5, 0}, {3, 0}, {1, 0}, {0, 0}};
  for (int l = 0; l < 7; ++l) {
    EXPECT_EQ(AudioSimilarityLevel(l).BitLimit, expected[l][0]) << l;
    EXPECT_EQ(AudioSimilarityLevel(l).FailLimit, expected[l][1]) << l;
  }
}

TEST(AudioSimilarityTest, PositionsFailWhenNoneOfTheirNinePairsIsClose) {
  uint32_t a[24], b[24];
  for (int i = 0; i < 24; ++i) a[i] = b[i] = 0x12345678u * (i + 1);
  EXPECT_TRUE(MatchAudioSubHashes(a, b, 0, 0));
  EXPECT_FALSE(MatchAudioSubHashes(a, nullptr, 32, 8));
  EXPECT_FALSE(MatchAudioSubHashes(nullptr, b, 32, 8));

  // Position 2: all three words of b far from all three of a, except one cross pair.
  for (int k = 0; k < 3; ++k) b[6 + k] = ~a[6 + k];
  for (int k = 0; k < 3; ++k) ASSERT_GT(std::popcount(a[6] ^ b[6 + k]), 5);
  EXPECT_FALSE(MatchAudioSubHashes(a, b, 5, 0));
  EXPECT_TRUE(MatchAudioSubHashes(a, b, 5, 1));
  b[8] = a[6] ^ 0x1Fu;  // word 2 of b within 5 bits of word 0 of a
  EXPECT_TRUE(MatchAudioSubHashes(a, b, 5, 0));
  EXPECT_FALSE(MatchAudioSubHashes(a, b, 4, 0));

  // More failing positions than allowed.
  for (int i = 0; i < 24; ++i) b[i] = ~a[i];
  for (int j = 0; j < 8; ++j) b[3 * j] = a[3 * j];  // all positions match again
  EXPECT_TRUE(MatchAudioSubHashes(a, b, 0, 0));
  b[0] = ~a[0];
  b[21] = ~a[21];
  EXPECT_FALSE(MatchAudioSubHashes(a, b, 8, 1));
  EXPECT_TRUE(MatchAudioSubHashes(a, b, 8, 2));
}

}  // namespace
