// Fixed fingerprints of made sounds, from a separate model of the arithmetic (audio_model.py
// beside this file): leading silence, low-pass and decimation, stereo and three-channel mixing,
// window, FFT, mel sums, logarithm and DCT must all agree bit for bit, whatever the blocks.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "signatures/AudioHash.h"

namespace {

// Integer-only signal (no library maths), so the expected words do not depend on libm: a
// triangle, a square wave whose level changes every 0.1 s, and noise from a linear congruence.
// A quiet lead-in of `lead` frames (values -2 .. 2) comes first; channel c > 0 is derived from
// channel 0.
std::vector<int16_t> MadeSound(int rate, int channels, int lead) {
  const int frames = rate * 17 + lead;
  std::vector<int16_t> s(size_t(frames) * channels);
  uint32_t lcg = 12345u;
  for (int f = 0; f < frames; ++f) {
    int16_t x;
    if (f < lead) {
      x = int16_t(f % 5 - 2);
    } else {
      const int i = f - lead;
      lcg = lcg * 1664525u + 1013904223u;
      const int noise = int((lcg >> 16) & 0x3FF) - 512;
      int tri = int(uint32_t(i * 37) % 2000u);
      tri = tri < 1000 ? tri : 2000 - tri;
      const int sq = ((i / 91) & 1) ? 3000 : -3000;
      const int env = (i / 4410) % 7;
      x = int16_t((tri - 500) * 8 + sq * env / 3 + noise * (1 + env));
    }
    for (int c = 0; c < channels; ++c) s[size_t(f) * channels + c] = c == 0 ? x : int16_t(x / 2 - c * 7);
  }
  return s;
}

TEST(AudioGoldenTest, WordsOfMadeSounds) {
  struct Case {
    int rate, channels, block, lead;
    int32_t skipped, afterSilenceMs;
    uint32_t words[24];
  };
  const Case cases[] = {
      {44100, 1, 1024, 5000, 5000, 17000,
       {0x1360F918u, 0x1360F918u, 0x1760F918u, 0x5760F91Au, 0x5760F91Au, 0x5360F918u,
        0x1360E91Au, 0x1760E918u, 0x1760F918u, 0x7360E99Au, 0x7760F91Au, 0x5760F91Au,
        0x5360E99Au, 0x5360F91Au, 0x5760F918u, 0x5364E99Au, 0x5360E91Au, 0x7360E918u,
        0x7364E99Au, 0x5364E99Au, 0x5360F99Au, 0x7360E91Au, 0x5360E99Au, 0x5360F998u}},
      {48000, 2, 1152, 3000, 3000, 17000,
       {0xC0B06D88u, 0xC0B06D88u, 0xC0B06D88u, 0xC8B02D88u, 0xC0B03D98u, 0xC0B03D98u,
        0xC0B03D98u, 0xC0B03D98u, 0xC0B03D88u, 0xC8B02D8Au, 0xC8B02D8Au, 0xC8B06D8Au,
        0xC8B06D98u, 0xC8B06D98u, 0xC8B02D98u, 0xC8B03D98u, 0xC8B03D98u, 0xC8B03D98u,
        0xC0B03D98u, 0xC0B03D98u, 0xC0B43D98u, 0x48B03D8Au, 0x48B02D8Au, 0x48B06D8Au}},
      {6300, 3, 777, 0, 3, 17000,
       {0xF78003FFu, 0x778003FFu, 0x778003FFu, 0x038001FFu, 0x030001FFu, 0x030001FFu,
        0x010001FFu, 0x010001FFu, 0x010001FFu, 0x018001FFu, 0x018001FFu, 0x038001FFu,
        0x030001FFu, 0x030001FFu, 0x030001FFu, 0x038003FFu, 0x038001FFu, 0x038001FFu,
        0x028001FFu, 0x028001FFu, 0x038003FFu, 0xC38003FFu, 0xC38003FFu, 0xF78003FFu}},
      {22050, 2, 1, 777, 777, 17000,
       {0x4F0861E7u, 0x5B0861E7u, 0x5B0861E7u, 0x7B8041E7u, 0x7A8041E7u, 0xFA8041E7u,
        0x4F3861E7u, 0x4F0861E7u, 0x4F0861E7u, 0xFA8041E3u, 0xFA8041E3u, 0x7A8041E3u,
        0x4F1C61E7u, 0x4F2861E7u, 0x4B0861E7u, 0xFA8041E7u, 0xFA8041E7u, 0xFA8041E7u,
        0x4B0C61EFu, 0x0F2C61E7u, 0x4F2861E7u, 0xFA8041E7u, 0xFA8041E7u, 0xFA8041E3u}},
  };
  TAudioHash h;  // one object for every stream, as the readers that reuse one do
  for (const Case& c : cases) {
    const std::vector<int16_t> s = MadeSound(c.rate, c.channels, c.lead);
    const int frames = int(s.size()) / c.channels;
    uint32_t words[24] = {};
    sAudioHashItem item;
    item.SubHash = words;
    sAudioInfo info;
    info.SampleRate = c.rate;
    info.Channels = c.channels;
    info.BytesPerSample = 2;
    info.DurationMs = uint32_t(int64_t(frames) * 1000 / c.rate);
    h.InitNewAudio(&item, info);
    ASSERT_EQ(info.ResultCode, 0);
    for (int at = 0; at < frames; at += c.block) {
      const int n = std::min(c.block, frames - at);
      if (h.AddSamples(s.data() + size_t(at) * c.channels, n, c.channels) == 0) break;
    }
    h.ComputeSubHashes(info);
    ASSERT_EQ(info.ResultCode, 0) << c.rate;
    EXPECT_EQ(h.Skipped(), c.skipped) << c.rate;
    EXPECT_EQ(info.DurationAfterSilenceMs, c.afterSilenceMs) << c.rate;
    for (int w = 0; w < 24; ++w) EXPECT_EQ(words[w], c.words[w]) << c.rate << " word " << w;
  }
}

}  // namespace
