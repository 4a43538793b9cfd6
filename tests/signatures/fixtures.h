// Pictures made by the tests: raw bitmaps, BMP file images and a photograph-like scene.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace sigtest {

// Members are in r, g, b order, while the bitmap bytes are b, g, r; Set and Get do the swap.
struct Rgb {
  uint8_t r, g, b;
};

// Bottom-up raw bitmap (rows padded to 4 bytes) of 1, 3 or 4 bytes per pixel.
struct RawBitmap {
  // stride is the row length in bytes including padding. A default-made bitmap has no data, so At
  // must not be used on it.
  int w = 0, h = 0, bpp = 3, stride = 0;
  std::vector<uint8_t> data;
  RawBitmap() = default;
  RawBitmap(int w_, int h_, int bpp_) : w(w_), h(h_), bpp(bpp_) {
    // Rounds the row up to a multiple of 4: 5 pixels of 3 bytes are 15 bytes, (15 + 3) / 4 * 4 =
    // 16.
    stride = (w * bpp + 3) / 4 * 4;
    data.assign(static_cast<size_t>(stride) * h, 0);
  }
  // y counted from the top row as displayed.
  uint8_t* At(int x, int y) { return data.data() + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * bpp; }
  // The bottom row is stored first: in a 5 x 3 bitmap of 3 bytes per pixel, At(4, 0) is at 2 * 16
  // + 12 = 44. Nothing checks the range, so x and y must lie inside the picture.
  const uint8_t* At(int x, int y) const {
    return data.data() + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * bpp;
  }
  void Set(int x, int y, Rgb c) {
    uint8_t* p = At(x, y);
    if (bpp == 1) {
      // An 8-bit bitmap keeps just the green member, so tests put their grey value there.
      p[0] = c.g;
    } else {
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      // The filler is not zero, so a reader that counted the fourth byte as colour would get other
      // sums.
      if (bpp == 4) p[3] = 0x5A;
    }
  }
  Rgb Get(int x, int y) const {
    const uint8_t* p = At(x, y);
    if (bpp == 1) return {p[0], p[0], p[0]};
    return {p[2], p[1], p[0]};
  }
  void Fill(const std::function<Rgb(int, int)>& f) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, f(x, y));
  }
};

// BMP file image of a raw bitmap: file header, info header, the bottom-up rows.
inline std::vector<uint8_t> ToBmp(const RawBitmap& b) {
  const uint32_t image = static_cast<uint32_t>(b.data.size());
  const uint32_t off = 54;
  // The headers take 14 + 40 bytes. Fields not written below stay zero.
  std::vector<uint8_t> f(off + image, 0);
  // Stores the lowest byte first whatever the byte order of the host: 240 becomes F0 00 00 00.
  auto w32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  auto w16 = [&](size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  f[0] = 'B';
  f[1] = 'M';
  w32(2, off + image);
  w32(10, off);
  w32(14, 40);
  w32(18, static_cast<uint32_t>(b.w));
  // A positive height means bottom-up rows, which is how RawBitmap stores them, so the rows can be
  // copied as one block.
  w32(22, static_cast<uint32_t>(b.h));
  w16(26, 1);
  w16(28, static_cast<uint16_t>(b.bpp * 8));
  w32(30, 0);
  w32(34, image);
  std::memcpy(f.data() + off, b.data.data(), image);
  return f;
}

// A photograph-like scene: sky gradient, ground, a sun, a house, a tree and fine noise.
inline RawBitmap MakeScene(int w, int h, uint32_t seed, int variant = 0) {
  RawBitmap b(w, h, 3);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  // Limits the value before the cast, because converting a float outside the range of uint8_t is
  // undefined.
  auto clamp = [](float v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const float horizon = variant == 0 ? 0.62f : 0.35f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Shapes are placed in fractions of the width and height, so the scene keeps its layout at
      // any size and a disc becomes an ellipse in a picture that is not square. Later shapes paint
      // over earlier ones.
      const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
      float r, g, bl;
      if (fy < horizon) {
        r = 90 + 120 * fy;
        g = 140 + 80 * fy;
        bl = 235 - 40 * fy;
      } else {
        r = 70 + 50 * fx;
        g = 120 - 60 * (fy - horizon);
        bl = 40 + 20 * fx;
      }
      if (variant == 0) {
        const float dx = fx - 0.78f, dy = fy - 0.18f;
        if (dx * dx + dy * dy < 0.006f) r = 255, g = 230, bl = 90;  // sun
        if (fx > 0.18f && fx < 0.45f && fy > 0.42f && fy < 0.75f) r = 170, g = 60, bl = 45;  // house
        if (fx > 0.16f && fx < 0.47f && fy > 0.30f && fy < 0.42f && std::fabs(fx - 0.315f) < (fy - 0.30f) * 1.3f)
          r = 80, g = 40, bl = 30;  // roof
        const float tx = fx - 0.64f, ty = fy - 0.45f;
        if (tx * tx * 4 + ty * ty < 0.012f) r = 30, g = 110, bl = 35;  // tree crown
      } else {
        // Another scene: dark water with a bright diagonal band and a large blue disc.
        if (fy >= horizon) r = 20 + 20 * fx, g = 40, bl = 90 + 60 * fy;
        if (std::fabs(fx - fy) < 0.08f) r = 240, g = 240, bl = 200;
        const float dx = fx - 0.25f, dy = fy - 0.7f;
        if (dx * dx + dy * dy < 0.03f) r = 40, g = 60, bl = 220;
      }
      // One draw per pixel is added to all three channels, so the noise changes brightness and not
      // hue, apart from clamping. The draw does not depend on the variant, so equal seeds and
      // sizes give both variants the same noise.
      const float n = noise(rng);
      b.Set(x, y, {clamp(r + n), clamp(g + n), clamp(bl + n)});
    }
  return b;
}

// Area-averaging resize.
inline RawBitmap Resize(const RawBitmap& s, int w, int h) {
  RawBitmap d(w, h, s.bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Source columns x0 up to but not including x1 feed one target pixel: from 10 to 4 columns,
      // x = 1 takes 2, 3 and 4. When enlarging, the range could be empty; max keeps one pixel in
      // it, so n is not zero in the division below.
      const int x0 = x * s.w / w, x1 = std::max(x0 + 1, (x + 1) * s.w / w);
      const int y0 = y * s.h / h, y1 = std::max(y0 + 1, (y + 1) * s.h / h);
      unsigned r = 0, g = 0, b = 0, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const Rgb c = s.Get(xx, yy);
          r += c.r, g += c.g, b += c.b, ++n;
        }
      d.Set(x, y, {static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n)});
    }
  return d;
}

inline RawBitmap MirrorLR(const RawBitmap& s) {
  RawBitmap d(s.w, s.h, s.bpp);
  // Column 0 comes from the last source column, so mirroring twice gives the source again.
  d.Fill([&](int x, int y) { return s.Get(s.w - 1 - x, y); });
  return d;
}

// Quarter turn clockwise as seen.
inline RawBitmap TurnClockwise(const RawBitmap& s) {
  // Width and height change places. The top left pixel of the result is the bottom left one of the
  // source, s.Get(0, s.h - 1).
  RawBitmap d(s.h, s.w, s.bpp);
  d.Fill([&](int x, int y) { return s.Get(y, s.h - 1 - x); });
  return d;
}

}  // namespace sigtest
