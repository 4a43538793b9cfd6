// Sounds made by the media tests: WAV files written here, other formats encoded by the ffmpeg
// tool into the test's own folder.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"

namespace audiotest {

namespace fs = std::filesystem;

enum class WavFormat { U8, S16, S24, S32, F32 };

// Interleaved samples in [-1, 1]; frames = size / channels.
inline void WriteWav(const fs::path& p, int rate, int channels, const std::vector<double>& x,
                     WavFormat f = WavFormat::S16) {
  const int bits = f == WavFormat::U8 ? 8 : f == WavFormat::S16 ? 16 : f == WavFormat::S24 ? 24 : 32;
  const uint16_t tag = f == WavFormat::F32 ? 3 : 1;
  std::string data;
  data.reserve(x.size() * bits / 8);
  for (double v : x) {
    v = std::max(-1.0, std::min(1.0, v));
    if (f == WavFormat::U8) {
      data.push_back(char(uint8_t(std::lrint(v * 127.0) + 128)));
    } else if (f == WavFormat::F32) {
      float fv = float(v);
      data.append(reinterpret_cast<const char*>(&fv), 4);
    } else {
      const int64_t full = std::lrint(v * 32767.0);
      const int64_t s = f == WavFormat::S16 ? full : full << (bits - 16);
      for (int b = 0; b < bits / 8; ++b) data.push_back(char((s >> (8 * b)) & 0xFF));
    }
  }
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  };
  std::string h = "RIFF";
  le(h, uint32_t(36 + data.size()), 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, tag, 2);
  le(h, uint32_t(channels), 2);
  le(h, uint32_t(rate), 4);
  le(h, uint32_t(rate * channels * bits / 8), 4);
  le(h, uint32_t(channels * bits / 8), 2);
  le(h, uint32_t(bits), 2);
  h += "data";
  le(h, uint32_t(data.size()), 4);
  std::ofstream out(p, std::ios::binary);
  out << h << data;
}

// A melody of notes with harmonics and a soft attack; `seed` picks the notes.
inline std::vector<double> Melody(int rate, double seconds, unsigned seed, double lead = 0.0) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 24);
  const size_t n = size_t(rate * (seconds + lead));
  std::vector<double> x(n, 0.0);
  const double noteLen = 0.35;
  double phase1 = 0, phase2 = 0, phase3 = 0;
  double hz = 220;
  for (size_t i = size_t(rate * lead); i < n; ++i) {
    const double t = double(i) / rate - lead;
    const size_t note = size_t(t / noteLen);
    if (i == size_t(rate * lead) || size_t((t - 1.0 / rate) / noteLen) != note)
      hz = 110.0 * std::pow(2.0, pick(rng) / 12.0) * 2;
    const double inNote = t - note * noteLen;
    const double env = std::min(1.0, inNote / 0.02) * std::exp(-inNote * 3.0);
    phase1 += 2 * M_PI * hz / rate;
    phase2 += 2 * M_PI * hz * 2 / rate;
    phase3 += 2 * M_PI * hz * 3 / rate;
    x[i] = 0.45 * env * (std::sin(phase1) + 0.5 * std::sin(phase2) + 0.25 * std::sin(phase3));
  }
  return x;
}

inline std::vector<double> Stereo(const std::vector<double>& l, const std::vector<double>& r) {
  std::vector<double> x;
  x.reserve(l.size() * 2);
  for (size_t i = 0; i < l.size(); ++i) x.insert(x.end(), {l[i], r[i]});
  return x;
}

// Runs a program with an argument vector (no shell), its output discarded; the exit status,
// or -1 when it could not be started.
inline int Run(const std::vector<std::string>& args) { return platform::RunProcess(args); }

inline bool HaveFfmpeg() { return Run({"ffmpeg", "-hide_banner", "-version"}) == 0; }

// Encodes `wav` with the ffmpeg tool; codec arguments such as {"-c:a", "flac"}.
inline fs::path Encode(const fs::path& wav, const fs::path& out, const std::vector<std::string>& codec) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  EXPECT_EQ(Run(args), 0) << "ffmpeg could not encode " << out;
  return out;
}

}  // namespace audiotest
