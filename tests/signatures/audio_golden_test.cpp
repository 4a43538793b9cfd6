// Fixed fingerprints of made sounds, from a separate model of the arithmetic: leading silence,
// decimation, stereo and three-channel mixing, window, FFT, mel sums, logarithm and DCT must
// all agree bit for bit.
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
    int32_t skipped;
    uint32_t words[24];
  };
  const Case cases[] = {
      {44100, 1, 1024, 5000, 5000,
       {0x1360FD18u, 0x5760FD18u, 0x5760FD18u, 0x3360F918u, 0x3360F918u, 0x1360F918u,
        0x7360FC98u, 0x7360FD98u, 0x5360FD98u, 0x7360FD98u, 0x3360FD98u, 0x1360F998u,
        0x5364ED98u, 0x5760FD18u, 0x1760F918u, 0x7364FD9Au, 0x0760ED98u, 0x0760FD98u,
        0x7364CD9Au, 0x7364CD98u, 0x5360FD18u, 0x7364FD1Au, 0x7764DD9Au, 0x1760FD98u}},
      {48000, 2, 1152, 3000, 3000,
       {0xC8B06C98u, 0xC8B06C98u, 0xC8B06C98u, 0xC1B02D88u, 0xC1B03D88u, 0xC0B03D88u,
        0xC0FC3D88u, 0xC0FC2D08u, 0xC0F02D08u, 0xC4B02D08u, 0xCCB02D88u, 0xCCB02D88u,
        0x49B06C98u, 0x48B06D98u, 0xC8B03D98u, 0xC0F02D98u, 0xC8F02D98u, 0xC8F02D98u,
        0xC0F03D88u, 0xC0B03D88u, 0xC0B03D88u, 0x48B03D88u, 0x49B02D88u, 0x49B02D8Au}},
      {6300, 3, 777, 0, 3,
       {0xF78003FFu, 0x778003FFu, 0x778003FFu, 0x038001FFu, 0x030001FFu, 0x030001FFu,
        0x010001FFu, 0x010001FFu, 0x010001FFu, 0x018001FFu, 0x018001FFu, 0x038001FFu,
        0x030001FFu, 0x030001FFu, 0x030001FFu, 0x038003FFu, 0x038001FFu, 0x038001FFu,
        0x028001FFu, 0x028001FFu, 0x038003FFu, 0xC38003FFu, 0xC38003FFu, 0xF78003FFu}},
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
    EXPECT_EQ(info.DurationAfterSilenceMs, 17000) << c.rate;
    for (int w = 0; w < 24; ++w) EXPECT_EQ(words[w], c.words[w]) << c.rate << " word " << w;
  }
}

}  // namespace
