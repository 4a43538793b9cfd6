// Fixed signatures of made pictures. The expected values come from a separate model of the
// arithmetic (single-precision edges, weights, sums and DCT; double-precision wavelet), so a
// change to the order of a sum, a rounding or a precision shows here even when every property
// test still holds. Cached signatures must stay comparable across versions.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "signatures/FrameHasher.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "signatures/WaveletImage.h"

using sigtest::RawBitmap;
using sigtest::Rgb;
using sigtest::ToBmp;

namespace {

// The casts make the products wrap as unsigned instead of overflowing as int. The last
// multiplication carries the mix into the high bits, which is where Texture takes its noise from.
// k gives the channels different noise.
uint32_t Mix(int x, int y, int k, uint32_t seed) {
  uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
               (static_cast<uint32_t>(k) * 83492791u) ^ seed;
  return h * 2654435761u;
}

// Gradient with fine noise and a bright block; channel k = 0 red, 1 green, 2 blue.
uint8_t Texture(int x, int y, int k, int w, int h, uint32_t seed) {
  const uint32_t m = Mix(x, y, k, seed);
  // The block takes values 215 to 230. In a 61 x 47 picture it covers x = 12 to 29 and y = 15 to
  // 30.
  if (x >= w / 5 && x < w / 2 && y >= h / 3 && y < 2 * h / 3) return static_cast<uint8_t>(230 - (m >> 28));
  // Whole-number arithmetic keeps the picture identical on every platform. The sum can reach 159 +
  // 59 + 40 + 31 = 289, hence the limit below.
  const uint32_t v = static_cast<uint32_t>(x * 160 / w + y * 60 / h + k * 20) + (m >> 27);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// 64-bit FNV-1a. The state carries over between calls to Add, so the order of the bytes matters
// but not how they are split into calls.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void Add(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull;
  }
};

template <class M>
uint64_t HashMatrix(const M& m) {
  Fnv f;
  // Goes element by element, so any gap between rows in memory stays out of the hash. It works on
  // the bytes, so for float elements even 0.0 and -0.0 give different results; there is no
  // tolerance.
  for (int32_t r = 0; r < m.Rows; ++r)
    for (int32_t c = 0; c < m.Cols; ++c) f.Add(&m[r][c], sizeof m[r][c]);
  return f.h;
}

TEST(GoldenSignatures, ImageGridDctWaveletAndWords) {
  struct Case {
    int w, h, bpp, margin, mode, angle;
    uint32_t seed;
    // One hash per stage. When several differ, start with the first one, since the transforms work
    // on the grid and a change there carries on into the later values.
    uint64_t grid, dct, wavelet;
    uint64_t words[10];
  } cases[] = {
      // area mode; 8-bit with margin of the smaller side, turned; box mode with sx = 2 on
      // 32-bit pixels; area mode with sy = 2
      {61, 47, 3, 0, 0, 0, 1u, 0xc44a652ea8c21c6full, 0x1708e91684906f05ull, 0x377d362efab77f89ull, {0x01dffffff5b70000ull, 0x80808e8c8c888080ull, 0x161b396baedaabadull, 0xee6b914f44d7fd4aull, 0x320ad6617a3b4bf1ull, 0x994df8156f300b63ull, 0xf65c6148ac5a38a1ull, 0x99720c9297bfde88ull, 0x4cc1349a56fffc48ull, 0x4cfec40dae7029a3ull}},
      {333, 250, 1, 5, 1, 270, 2u, 0x66e04a132ed510b9ull, 0x9ce1c04e97bc3208ull, 0x553ef8afb8876e65ull, {0x00dffffd6ffe0000ull, 0x007f7971617f7f7full, 0xefb7ce357a2e37b8ull, 0x9941b8156d380b63ull, 0x2f9f82d2b02f7701ull, 0xe45c0548ac5868a1ull, 0xbb7e4c9297f7dea8ull, 0xc463d15f44d7bd4aull, 0x11ef1d40bd979ea9ull, 0x13c0e95545184b42ull}},
      {2300, 1150, 4, 3, 0, 90, 3u, 0x1b59a4cf612f790eull, 0x255f72ef2c5bf81full, 0x6a26154b951ee5dfull, {0x00bffffffffd0000ull, 0xff808080bcb0b080ull, 0x9a40b23aae50e3e5ull, 0xbb7a4c8297b7dea8ull, 0x52bf806f492b69ffull, 0xc463955f44d7bd4aull, 0x1b41b8056d380b63ull, 0xc45c0548ac5868a1ull, 0x11c0e95545184b42ull, 0x11e71d50bd979ea9ull}},
      {900, 2400, 3, 0, 2, 180, 4u, 0xe1eab60162d16da1ull, 0xcaa83a6bd3a5e87dull, 0xb7419e8ee742321full, {0x00bffffffeff0000ull, 0x7f7f7f776767477full, 0xa0e46017592dc792ull, 0xd45c474aac5028a1ull, 0x8cb8141c8473554bull, 0x9f72c88297bf9ea8ull, 0x4463954d40d7fd4aull, 0x1b4938056d204b63ull, 0x6c72400daa5829a3ull, 0x7ccd308a56f7fd48ull}},
  };
  for (const Case& k : cases) {
    RawBitmap b(k.w, k.h, k.bpp);
    // All three channels are made for each pixel, but the 8-bit case stores just the green one.
    b.Fill([&](int x, int y) {
      return Rgb{Texture(x, y, 0, k.w, k.h, k.seed), Texture(x, y, 1, k.w, k.h, k.seed),
                 Texture(x, y, 2, k.w, k.h, k.seed)};
    });
    TImageHash hash(24);
    TImageGridSampler s(&hash, k.margin, k.mode);
    // The angle given here is 0; the turn comes from FillGrid below.
    ASSERT_FALSE(s.SetBitmap(TBitmapView::FromBuffer(b.data.data(), static_cast<uint32_t>(b.data.size()), k.h, false),
                             k.bpp * 8, k.w, k.h, 0, 0, nullptr));
    s.FillGrid(k.angle);
    uint64_t words[10] = {};
    hash.BuildSubHashes(words);
    // Has to follow BuildSubHashes, which is handed the whole array. The histogram belongs to the
    // sampler and not to the hash, so word 0 is put in by hand.
    words[0] = s.HistogramHash();
    const std::string at = std::to_string(k.w) + "x" + std::to_string(k.h) + "x" + std::to_string(k.bpp);
    EXPECT_EQ(HashMatrix(hash.Grid()), k.grid) << at;
    EXPECT_EQ(HashMatrix(hash.Coefficients()), k.dct) << at;
    Fnv wf;
    // 576 is 24 * 24, one double for each grid cell.
    wf.Add(hash.Wavelet().Coeffs(), 576 * sizeof(double));
    EXPECT_EQ(wf.h, k.wavelet) << at;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], k.words[i]) << at << " word " << i;
  }
}

TEST(GoldenSignatures, FrameGridAndHash) {
  struct Case {
    int w, h;
    // The noise stays within the 0 to 8 that the hasher treats as black, so these strips should be
    // cut off before the grid is laid.
    int border[4];  // left, top, right, bottom: noise of 0 .. 8 on every channel
    int angle;
    uint32_t seed;
    uint64_t grid;
    uint32_t hash;
    int state, uniform;
  } cases[] = {
      // letterbox with cut borders; cell width 30.5; pillarbox, steps 3 and 2
      {520, 300, {16, 10, 16, 12}, 90, 5u, 0xcd7def06e28fafefull, 0x6365f755u, 1, 0},
      {488, 200, {0, 0, 0, 0}, 0, 6u, 0xb269ebe01a0a81d1ull, 0x10ff7e70u, 1, 0},
      {1920, 1080, {240, 0, 240, 0}, 270, 7u, 0x5d813617100119c0ull, 0x55008a28u, 1, 0},
  };
  for (const Case& k : cases) {
    RawBitmap b(k.w, k.h, 3);
    // The content size sets the cells: 520 - 32 = 488 columns give cells of 30.5, and 1920 - 480 =
    // 1440 give cells of 90.
    const int cw = k.w - k.border[0] - k.border[2], ch = k.h - k.border[1] - k.border[3];
    b.Fill([&](int x, int y) {
      if (x < k.border[0] || x >= k.w - k.border[2] || y < k.border[1] || y >= k.h - k.border[3]) {
        auto n = [&](int c) { return static_cast<uint8_t>(Mix(x, y, c, k.seed) % 9); };
        return Rgb{n(0), n(1), n(2)};
      }
      // The texture is drawn relative to the content, so its gradient and bright block keep their
      // place whatever the borders are.
      const int cx = x - k.border[0], cy = y - k.border[1];
      return Rgb{Texture(cx, cy, 0, cw, ch, k.seed), Texture(cx, cy, 1, cw, ch, k.seed),
                 Texture(cx, cy, 2, cw, ch, k.seed)};
    });
    const auto bmp = ToBmp(b);
    TFrameHasher fh;
    TFrameHashResult r;
    fh.ComputeSubHash(bmp.data(), k.angle, r, true, true);
    const std::string at = std::to_string(k.w) + "x" + std::to_string(k.h);
    // The grid has already been turned by k.angle when it is read here, because the turn is done
    // in place before the transform.
    EXPECT_EQ(HashMatrix(fh.Dct().Grid()), k.grid) << at;
    EXPECT_EQ(r.Hash, k.hash) << at;
    EXPECT_EQ(r.State, k.state) << at;
    EXPECT_EQ(r.MostlyUniform, k.uniform) << at;
  }
}

}  // namespace
