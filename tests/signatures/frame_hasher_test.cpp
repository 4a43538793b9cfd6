/*
 * Checks the 32-bit frame signature, the 16 x 16 grid and transform behind it, and the bitmap
 * class that finds the picture content. Most tests draw a RawBitmap, turn it into a BMP image with
 * ToBmp and pass that to ComputeSubHash, whose last two flags ask for the uniformity check and for
 * the signature. In the result, State is 1 for a valid signature, 2 for none and 0 when none was
 * asked for. The hasher keeps its last grid and attached picture between calls, so tests can
 * inspect them afterwards, and the BMP buffer has to live that long.
 */
#include <gtest/gtest.h>

#include <bit>

#include "fixtures.h"
#include "media/records/BitmapEx.h"
#include "signatures/FrameHasher.h"

using sigtest::RawBitmap;
using sigtest::Rgb;
using sigtest::ToBmp;

namespace {

RawBitmap Textured(int w, int h, uint32_t seed = 1) {
  RawBitmap b(w, h, 3);
  b.Fill([&](int x, int y) {
    const uint32_t v = (x * 7919u + y * 104729u + seed * 13u) * 2654435761u;
    // base runs from 60 to at most 238, so with noise of 0 to 15 red ends at 253 and no channel
    // wraps round.
    const int base = 60 + (x * 120 / w) + (y * 60 / h);
    return Rgb{uint8_t(base + (v >> 28)), uint8_t(base / 2 + ((v >> 20) & 31)), uint8_t(200 - base / 2)};
  });
  return b;
}

TEST(FrameHashState, BitCountsAndTheInvalidPattern) {
  // The accepted range is 4 to 28 set bits: 0x7 has 3 and fails, 0xF has 4 and passes, 0x1FFFFFFF
  // has 29 and fails.
  struct {
    uint32_t h;
    int state;
  } cases[] = {{0x7u, 2},        {0xFu, 1},         {0x0FFFFFFFu, 1}, {0x1FFFFFFFu, 2},
               {0xFEFEFEFEu, 2}, {0xFEFEFEFCu, 1},  {0u, 2},          {0xFFFFFFFFu, 2}};
  for (auto& c : cases) EXPECT_EQ(FrameHashState(c.h), c.state) << std::hex << c.h;
  // The count alone would let this value through, so its state of 2 above comes from a check for
  // the pattern itself.
  EXPECT_EQ(std::popcount(0xFEFEFEFEu), 28);
}

TEST(FrameHasher, BlackOrNarrowContentGivesNoSignature) {
  TFrameHasher fh;
  RawBitmap black(320, 240, 3);
  for (size_t k = 0; k < black.data.size(); ++k) black.data[k] = static_cast<uint8_t>(k % 9);  // 0 .. 8
  RawBitmap narrow = black;
  for (int y = 0; y < 240; ++y)
    for (int x = 100; x < 100 + 120; ++x) narrow.Set(x, y, {200, 100, 50});  // 37.5 % of the width
  RawBitmap low = black;
  for (int y = 50; y < 50 + 90; ++y)
    for (int x = 0; x < 320; ++x) low.Set(x, y, {200, 100, 50});  // 37.5 % of the height
  for (const RawBitmap* b : {&black, &narrow, &low}) {
    const auto bmp = ToBmp(*b);
    TFrameHashResult r;
    // A preset value shows that a refused frame leaves Hash as it was. MostlyUniform likewise
    // stays at -1 although the check was asked for.
    r.Hash = 12345;
    fh.ComputeSubHash(bmp.data(), 0, r, true, true);
    EXPECT_EQ(r.State, 2);
    EXPECT_EQ(r.Hash, 12345u);
    EXPECT_EQ(r.MostlyUniform, -1);
  }
}

TEST(FrameHasher, TexturedFrameGetsAValidSignatureAndBordersAreCut) {
  TFrameHasher fh;
  const RawBitmap content = Textured(400, 300);
  RawBitmap boxed(480, 360, 3);  // black borders of 40 and 30 pixels
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) boxed.Set(x + 40, y + 30, content.Get(x, y));
  TFrameHashResult a, b;
  const auto bmpA = ToBmp(content), bmpB = ToBmp(boxed);
  fh.ComputeSubHash(bmpA.data(), 0, a, false, true);
  fh.ComputeSubHash(bmpB.data(), 0, b, false, true);
  ASSERT_EQ(a.State, 1);
  EXPECT_EQ(b.State, 1);
  // Equal hashes show that the cells were laid over the same 400 x 300 content in both pictures.
  EXPECT_EQ(a.Hash, b.Hash);
  EXPECT_EQ(a.MostlyUniform, -1);
}

TEST(FrameHasher, StepsFollowTheContentSize) {
  // Uniform grey: each cell sums its sampled pixels; steps 4 and 2 at 1920 x 1080.
  TFrameHasher fh;
  RawBitmap b(1920, 1080, 3);
  // Grey 50 weighs 3 * 50 + 6 * 50 + 50 = 500.
  std::fill(b.data.begin(), b.data.end(), 50);  // v = 500
  const auto bmp = ToBmp(b);
  TFrameHashResult r;
  fh.ComputeSubHash(bmp.data(), 0, r, true, true);
  EXPECT_EQ(r.MostlyUniform, 1);
  const TMatrixI& g = fh.Dct().Grid();
  // Columns: 120 / 4 = 30. Rows: 67.5 / 2 is rounded up to 34.
  EXPECT_EQ(g[0][0], 30 * 34 * 500);   // 120 x 67.5 pixel cell: 30 columns, 34 rows
  EXPECT_EQ(g[0][15], 30 * 34 * 500);  // last column ends at 1919

  // 479 x 479: steps of 1, every pixel is counted once in total.
  RawBitmap s(479, 479, 3);
  std::fill(s.data.begin(), s.data.end(), 20);  // v = 200
  const auto bmpS = ToBmp(s);
  fh.ComputeSubHash(bmpS.data(), 0, r, false, true);
  int64_t total = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) total += fh.Dct().Grid()[i][j];
  // Cells are 479 / 16 = 29.9375 pixels wide, so edge pixels are split between neighbours in
  // fractions. The tolerance of 0.2 % allows for rounding of those shares.
  EXPECT_NEAR(static_cast<double>(total), 479.0 * 479 * 200, 479.0 * 479 * 200 * 0.002);
}

TEST(FrameHasher, FractionalCellEdgesAreHalfWeighted) {
  // W = 488: cw = 30.5, pixel column 30 counts half in cell 0 and half in cell 1.
  TFrameHasher fh;
  RawBitmap b(488, 488, 3);
  // Blue has weight 1, so the lit column adds exactly 100 per row and half of it is 50.
  b.Fill([](int x, int) { return Rgb{0, 0, uint8_t(x == 30 ? 100 : 0)}; });
  const auto bmp = ToBmp(b);
  TFrameHashResult r;
  fh.ComputeSubHash(bmp.data(), 0, r, false, true);  // attaches; content too narrow
  EXPECT_EQ(r.State, 2);
  // The end coordinates are the cell edge minus one: cell 0 ends at 30.5 - 1 = 29.5, and cell 1
  // runs from 30.5 to 61 - 1 = 60. Equal ya and yb therefore mean a height of one row.
  EXPECT_EQ(fh.SampleCell24(0.0f, 0.0f, 29.5f, 0.0f, 1, 1), 50u);
  EXPECT_EQ(fh.SampleCell24(30.5f, 0.0f, 60.0f, 0.0f, 1, 1), 50u);
  // Rows 0 and 1 at half weight each, column 30 at half weight: 25 + 25.
  EXPECT_EQ(fh.SampleCell24(0.0f, 0.5f, 29.5f, 0.5f, 1, 1), 50u);
  // The exact sum is 37.5 + 50 = 87.5; the fraction is dropped.
  EXPECT_EQ(fh.SampleCell24(0.0f, 0.25f, 29.5f, 1.0f, 1, 1), 37u + 50u);  // 0.75 of 50, then a whole row
  EXPECT_EQ(fh.SampleCell24(0.0f, 5.0f, 29.5f, 4.0f, 1, 1), 0u);   // yb < ya
}

TEST(FrameHasher, UniformityShare) {
  // 50 x 20 = 1000 pixels, all sampled: 92 % in one band is not mostly uniform, 93 % is.
  for (auto [inBand, expected] : {std::pair{920, 0}, std::pair{930, 1}}) {
    TFrameHasher fh;
    RawBitmap b(50, 20, 3);
    for (int k = 0; k < 1000; ++k) {
      // For inBand = 920 the first 80 pixels get 220 and the other 920 get 100, far enough apart
      // not to share a band.
      const uint8_t v = k < 1000 - inBand ? 220 : 100;
      b.Set(k % 50, k / 50, {v, v, v});
    }
    const auto bmp = ToBmp(b);
    TFrameHashResult r;
    r.Hash = 77;
    fh.ComputeSubHash(bmp.data(), 0, r, true, false);
    EXPECT_EQ(r.MostlyUniform, expected) << inBand;
    EXPECT_EQ(r.State, 0);  // no signature asked
    EXPECT_EQ(r.Hash, 77u);
  }
}

TEST(FrameHasher, RefusedFramesReadNothingFromTheLastFrame) {
  TFrameHasher fh;
  const auto good = ToBmp(Textured(320, 240));
  TFrameHashResult r;
  // Leaves a valid grid and hash in the hasher, which a refused frame must not pass on as its own.
  fh.ComputeSubHash(good.data(), 0, r, false, true);
  ASSERT_EQ(r.State, 1);

  auto notBm = good;
  notBm[0] = 'X';
  auto badSize = good;
  // The true size is 960 * 240 = 230400, whose low byte is 0, so the field now says 230404.
  badSize[34] ^= 4;  // info header image size no longer matches the rows
  auto badPlanes = good;
  badPlanes[26] = 2;
  auto topDown = good;  // negative height: rows stored top-down, never made by the decoder
  const uint32_t negH = static_cast<uint32_t>(-240);
  // -240 is 0xFFFFFF10 in two's complement, stored lowest byte first as 10 FF FF FF.
  for (int k = 0; k < 4; ++k) topDown[22 + k] = static_cast<uint8_t>(negH >> (8 * k));
  RawBitmap wide = Textured(320, 240);
  // A well-formed image of the same picture; the pixel depth alone makes the hasher refuse it.
  RawBitmap b32(320, 240, 4);
  b32.Fill([&](int x, int y) { return wide.Get(x, y); });
  const auto frame32 = ToBmp(b32);
  for (const std::vector<uint8_t>* f : std::initializer_list<const std::vector<uint8_t>*>{&notBm, &badSize, &badPlanes, &topDown, &frame32}) {
    TFrameHashResult k;
    fh.ComputeSubHash(f->data(), 0, k, false, true);
    EXPECT_EQ(k.State, 2);
    EXPECT_EQ(k.Hash, 0u);
  }
}

TEST(FrameHasher, AngleTurnsTheGridBeforeTheTransform) {
  TFrameDctHash d;
  struct {
    int angle, r, c;
  } cases[] = {{90, 15, 15}, {180, 15, 0}, {270, 0, 0}, {45, 0, 15}, {0, 0, 15}};
  for (auto& k : cases) {
    // Hash32 turns the grid in place, so the marker of the round before has to be cleared.
    FillMatrix(d.Grid(), 0);
    // A single marked cell in a corner shows where the turn takes it. Angles other than 90, 180
    // and 270 leave it there.
    d.Grid()[0][15] = 1000;
    d.Hash32(k.angle);
    EXPECT_EQ(d.Grid()[k.r][k.c], 1000) << k.angle;
  }
}

TEST(FrameHasher, BitsComeFromTheBlockComparisons) {
  TFrameDctHash d;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) d.Grid()[i][j] = (i * 37 + j * 11) % 17 * 1000 + i * j;
  const uint32_t h = d.Hash32(0);
  const TMatrixB& B = d.BitMap();
  // Entry k is the row and column of bit k in the bit map, lowest bit first: bit 0 is B[0][1] and
  // bit 31 is B[4][4]. B[0][0] has no bit.
  const int pos[32][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3},
                          {3, 0}, {3, 1}, {3, 2}, {3, 3}, {0, 4}, {1, 4}, {4, 0}, {4, 1}, {0, 5}, {1, 5}, {5, 0},
                          {5, 1}, {2, 4}, {4, 2}, {2, 5}, {5, 2}, {4, 3}, {3, 4}, {5, 3}, {3, 5}, {4, 4}};
  for (int k = 0; k < 32; ++k) EXPECT_EQ((h >> k) & 1, B[pos[k][0]][pos[k][1]]) << k;
  // Each bit is the coefficient against the mean of its 4 x 4 block, [0][0] counted as 0.
  const TMatrixF& F = d.Coefficients();
  float sum = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) sum += (r || c) ? F[r][c] : 0.0f;
  // The factor 0.0625 divides by 16 although just 15 coefficients add to the sum, since [0][0]
  // still counts as an element of value 0.
  EXPECT_EQ(B[1][2], F[1][2] > sum * 0.0625f ? 1 : 0);
  // The stored coefficient is not cleared; it is left out of the mean alone.
  EXPECT_NE(F[0][0], 0.0f);
}

TEST(BitmapEx, AttachAndGeometry) {
  RawBitmap b(5, 3, 3);  // stride 16
  b.Set(4, 0, {1, 2, 3});
  auto bmp = ToBmp(b);
  TBitmapEx e;
  EXPECT_TRUE(e.Empty());
  // The pixel data is 3 rows of 16 bytes, 48 in all. A refused image returns 0 instead.
  EXPECT_EQ(e.AttachBmpMemory(bmp.data(), 48, true), 0x1003u);
  EXPECT_EQ(e.Stride(), 16);
  EXPECT_EQ(e.LastRow(), 2);
  EXPECT_EQ(e.BytesPerPixel(), 3);
  // Pixel counts y from the top, like RawBitmap, and points at bytes in b, g, r order.
  EXPECT_EQ(e.Pixel(4, 0)[2], 1);
  EXPECT_EQ(e.Pixel(4, 0)[0], 3);
  EXPECT_EQ(e.AttachBmpMemory(bmp.data(), 40, true), 0u);   // not the exact size
  EXPECT_EQ(e.AttachBmpMemory(bmp.data(), 40, false), 0u);  // below height x stride
  struct {
    size_t at;
    uint8_t v;
  } refusals[] = {{0, 'X'}, {26, 2}, {28, 12}, {30, 14}};
  for (auto& r : refusals) {
    auto bad = bmp;
    bad[r.at] = r.v;
    TBitmapEx f;
    EXPECT_EQ(f.AttachBmpMemory(bad.data(), 48, true), 0u) << r.at;
    EXPECT_TRUE(f.Empty()) << r.at;
  }
  auto small = bmp;
  small[2] = 10;  // file size below the image size
  small[3] = small[4] = small[5] = 0;
  TBitmapEx f;
  EXPECT_EQ(f.AttachBmpMemory(small.data(), 48, true), 0u);
  EXPECT_TRUE(f.Empty());
}

TEST(BitmapEx, ContentRectAndBand) {
  RawBitmap b(100, 80, 3);
  for (int y = 10; y < 70; ++y)
    for (int x = 20; x < 90; ++x) b.Set(x, y, {120, 120, 120});
  const auto bmp = ToBmp(b);
  TBitmapEx e;
  ASSERT_EQ(e.AttachBmpMemory(bmp.data(), static_cast<uint32_t>(b.data.size()), true), 0x1003u);
  TContentRect r;
  e.FindContentRect(r, 0, 8, 2, false, 5, 40);
  // The edges are inclusive: the loops above end at x < 90 and y < 70.
  EXPECT_EQ(r.Left, 20);
  EXPECT_EQ(r.Right, 89);
  EXPECT_EQ(r.Top, 10);
  EXPECT_EQ(r.Bottom, 69);
  // The grey block covers 70 of 100 columns. A failed search overwrites the earlier result with
  // -2.
  e.FindContentRect(r, 0, 8, 2, false, 5, 90);  // 70 % wide: too narrow for 90 %
  EXPECT_EQ(r.Left, -2);
  EXPECT_EQ(r.Bottom, -2);
  float share = 0;
  int first = 0, last = 0;
  // The centre half spans about x = 25 to 75 and y = 20 to 60, well inside the block, so the band
  // must contain 120 and hold 100 % of the pixels.
  e.DominantLuminanceBand(20, 1000, nullptr, share, first, last);  // centre half is all grey
  EXPECT_EQ(share, 100.0f);
  EXPECT_LE(first, 120);
  EXPECT_GE(last, 120);
  EXPECT_EQ(last - first, 20);
}

}  // namespace
