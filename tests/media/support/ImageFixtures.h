// Pictures made by the ffmpeg tool for the bitmap and decoder tests, and checks on bitmaps.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include "media/records/BitmapEx.h"
#include "platform/process.h"
#include "tests/common/test_env.h"

namespace imgtest {

namespace fs = std::filesystem;

inline std::vector<std::string> FfmpegArgs(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  return args;
}

// Runs the commands at once; each must succeed.
inline void RunAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> pids;
  for (const auto& args : commands) pids.push_back(platform::SpawnProcess(args));
  for (size_t i = 0; i < pids.size(); ++i) ASSERT_EQ(platform::WaitProcess(pids[i]), 0) << commands[i].back();
}

// A still of w x h: a blue field with a red block over the top-left quarter of each side, the
// marker of the upright picture.
inline std::string MarkerSource(int w, int h) {
  return "color=c=0x2050A0:s=" + std::to_string(w) + "x" + std::to_string(h);
}
inline std::string MarkerFilter(int w, int h) {
  return "drawbox=x=0:y=0:w=" + std::to_string(w / 4) + ":h=" + std::to_string(h / 4) + ":color=red:t=fill";
}

// The stored picture of an upright one for EXIF orientation o: shown by o, it is upright again.
inline std::string StoreFilter(int o) {
  switch (o) {
    case 2: return "hflip";
    case 3: return "hflip,vflip";
    case 4: return "vflip";
    case 5: return "transpose=0";
    case 6: return "transpose=2";
    case 7: return "transpose=3";
    case 8: return "transpose=1";
    default: return "null";
  }
}

// Which corner (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) holds the red marker;
// -1 when none does.
inline int MarkerCorner(const TBitmapEx& b) {
  const int w = b.Width(), h = b.Height();
  if (w < 10 || h < 10 || b.BytesPerPixel() < 3) return -1;
  auto red = [&](int x, int y) {
    const uint8_t* p = b.Pixel(x, y);
    return p[2] > 160 && p[1] < 90 && p[0] < 90;
  };
  const int cx[4] = {w / 16, w - 1 - w / 16, w - 1 - w / 16, w / 16};
  const int cy[4] = {h / 16, h / 16, h - 1 - h / 16, h - 1 - h / 16};
  int found = -1;
  for (int c = 0; c < 4; ++c)
    if (red(cx[c], cy[c])) {
      if (found >= 0) return -1;
      found = c;
    }
  return found;
}

// Peak signal-to-noise ratio of two bitmaps of one size over blue, green and red.
inline double Psnr(const TBitmapEx& a, const TBitmapEx& b) {
  double se = 0;
  int64_t n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const uint8_t* p = a.Pixel(x, y);
      const uint8_t* q = b.Pixel(x, y);
      for (int k = 0; k < 3; ++k) {
        const double d = double(p[k]) - double(q[k]);
        se += d * d;
        ++n;
      }
    }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// A bitmap from a BMP file the ffmpeg tool wrote.
inline TBitmapEx LoadBmpFile(const fs::path& p) {
  const std::string bytes = ztest::ReadFileBytes(p);
  TBitmapEx b;
  EXPECT_EQ(b.LoadFromMemory(bytes.data(), bytes.size()), 0x1003u) << p;
  return b;
}

}  // namespace imgtest
