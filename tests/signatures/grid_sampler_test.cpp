/*
 * Checks how a picture is reduced to a 24 x 24 grid of weighted pixel sums and a histogram of 64
 * brightness bins, then the small helpers for views, orientation and alpha. Sampler joins a
 * TImageGridSampler to the TImageHash whose grid it fills. SetBitmap has to come first, as it
 * stores the geometry and clears the histogram; FillGrid then reads the pixels, so the bitmap must
 * still exist. Test pictures count y from the top, while grid row 0 is the bottom band, so
 * expected rows are often flipped.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/records/MediaInfo.h"
#include "media/AlphaComposite.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"

using sigtest::RawBitmap;
using sigtest::Rgb;

namespace {

TBitmapView ViewOf(const RawBitmap& b) { return TBitmapView::FromBuffer(b.data.data(), b.data.size(), b.h, false); }

struct Sampler {
  // Declared before s, because s is constructed with its address.
  TImageHash hash{24};
  TImageGridSampler s;
  Sampler(int margin = 0, int mode = 0) : s(&hash, margin, mode) {}
  void Run(const RawBitmap& b, int angle = 0) {
    // A false result means the bitmap was accepted. A failed assertion leaves Run alone, before
    // FillGrid, and the calling test goes on.
    ASSERT_FALSE(s.SetBitmap(ViewOf(b), b.bpp * 8, b.w, b.h, angle, 0, nullptr));
    s.FillGrid(angle);
  }
  int32_t Cell(int r, int c) { return hash.Grid()[r][c]; }
};

TEST(ImageGridSampler, TinyPictureCellsArePixels) {
  RawBitmap b(24, 24, 3);
  b.Fill([](int x, int y) { return Rgb{uint8_t(x * 10), uint8_t(y * 5), uint8_t(x + y)}; });
  Sampler s;
  s.Run(b);
  EXPECT_TRUE(s.s.AreaMode());
  EXPECT_EQ(s.s.StepX(), 1);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) {
      const Rgb p = b.Get(c, 23 - r);  // grid row 0 is the bottom band
      // Weights 3, 6 and 1 add up to 10, so white gives 2550. Cell (23, 1) is pixel (1, 0) with r
      // = 10, g = 0, b = 1 and holds 31.
      EXPECT_EQ(s.Cell(r, c), 3 * p.r + 6 * p.g + p.b) << r << "," << c;
    }
}

TEST(ImageGridSampler, MarginsStepsAndMode) {
  // The margin p is a percentage: mode 0 takes it from each side length, mode 1 from the smaller
  // and mode 2 from the larger. It is limited so that 24 pixels remain: 99 % of 1000 x 500 gives
  // (1000 - 24) / 2 = 488 and (500 - 24) / 2 = 238. Steps and area mode follow the inner size:
  // 2300 x 1000 at 5 % leaves 2070 x 900, whose smaller side is below 1000, so area mode applies.
  struct Case {
    int w, h, p, mode;
    int ex, ey, sx, sy;
    bool area;
  } cases[] = {
      {24, 24, 0, 0, 0, 0, 1, 1, true},
      {1000, 500, 99, 0, 488, 238, 1, 1, true},
      {3000, 2000, 10, 2, 300, 300, 2, 1, false},
      {3000, 2000, 10, 1, 200, 200, 2, 1, false},
      {999, 5000, 0, 0, 0, 0, 1, 4, true},
      {1000, 1000, 0, 0, 0, 0, 1, 1, false},
      {1103, 1103, 0, 0, 0, 0, 1, 1, false},
      {1104, 1104, 0, 0, 0, 0, 1, 1, false},
      {2160, 1200, 0, 0, 0, 0, 2, 1, false},
      {2300, 1000, 5, 0, 115, 50, 1, 1, true},
  };
  for (const Case& c : cases) {
    RawBitmap b(c.w, c.h, 1);
    Sampler s(c.p, c.mode);
    s.Run(b);
    EXPECT_EQ(s.s.MarginX(), c.ex) << c.w << "x" << c.h;
    EXPECT_EQ(s.s.MarginY(), c.ey) << c.w << "x" << c.h;
    EXPECT_EQ(s.s.StepX(), c.sx) << c.w << "x" << c.h;
    EXPECT_EQ(s.s.StepY(), c.sy) << c.w << "x" << c.h;
    EXPECT_EQ(s.s.AreaMode(), c.area) << c.w << "x" << c.h;
  }
}

TEST(ImageGridSampler, MarginCropsToTheInnerArea) {
  // 1000 x 500 at 99 %: only the inner 24 x 24 pixels (from 488, 238) are sampled.
  RawBitmap b(1000, 500, 1);
  b.Fill([](int x, int y) {
    const int yb = 499 - y;
    const bool inner = x >= 488 && x < 512 && yb >= 238 && yb < 262;
    // The outside is brighter than any inner column, so one pixel read beyond the margin would
    // change a sum.
    return Rgb{0, uint8_t(inner ? 10 + (x - 488) : 200), 0};
  });
  Sampler s(99, 0);
  s.Run(b);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) EXPECT_EQ(s.Cell(r, c), 10 + c);
}

TEST(ImageGridSampler, UniformWhiteHistogram) {
  RawBitmap b(1200, 1200, 3);
  std::fill(b.data.begin(), b.data.end(), 255);
  Sampler s;
  s.Run(b);
  EXPECT_FALSE(s.s.AreaMode());
  EXPECT_EQ(s.s.StepX(), 1);
  // White falls into bin 255 / 4 = 63, and all 24 * 24 = 576 cells are counted there.
  EXPECT_EQ(s.s.Histogram()[63], 576);
  EXPECT_EQ(s.s.HistogramHash(), uint64_t{1} << 63);
  // Cells are 1200 / 24 = 50 pixels on each side.
  EXPECT_EQ(s.Cell(0, 0), 50 * 50 * 2550);
}

TEST(ImageGridSampler, AreaMeansAboveWhiteLeaveTheHistogram) {
  // Area mode with a vertical step of 4: the sampled rows outnumber the cell height / 4, so the
  // mean of every white cell exceeds 255 and no cell is counted; the hash's mean is then 0.
  RawBitmap b(999, 5000, 1);
  std::fill(b.data.begin(), b.data.end(), 255);
  Sampler s;
  s.Run(b);
  ASSERT_TRUE(s.s.AreaMode());
  ASSERT_EQ(s.s.StepY(), 4);
  int counted = 0;
  for (int k = 0; k < 64; ++k) counted += s.s.Histogram()[k];
  EXPECT_EQ(counted, 0);
  // An empty bin equals a mean of 0 and still gets its bit, so a bit is set when the count is not
  // below the mean.
  EXPECT_EQ(s.s.HistogramHash(), ~uint64_t{0});
}

TEST(ImageGridSampler, BoxModeStepsCountSampledPixels) {
  // 2400 x 2400 grey 100: steps 2, each cell of 100 x 100 pixels samples 50 x 50.
  RawBitmap b(2400, 2400, 1);
  std::fill(b.data.begin(), b.data.end(), 100);
  Sampler s;
  s.Run(b);
  EXPECT_EQ(s.s.StepX(), 2);
  // The sum covers sampled pixels alone and is not scaled up to the 100 x 100 pixels of the cell.
  EXPECT_EQ(s.Cell(7, 9), 50 * 50 * 100);
  // The bin comes from the mean per sampled pixel: 100 / 4 = 25.
  EXPECT_EQ(s.s.Histogram()[25], 576);
}

TEST(ImageGridSampler, PixelFormatsAndRowOrderGiveTheSameGrid) {
  // 48 x 48: area mode with whole-pixel cells of 2 x 2, so grey and colour grids scale by 10.
  RawBitmap g8(48, 48, 1), g24(48, 48, 3), g32(48, 48, 4);
  auto f = [](int x, int y) {
    const uint8_t v = uint8_t((x * 7 + y * 13 + (x * y) % 29) % 256);
    return Rgb{v, v, v};
  };
  g8.Fill(f);
  g24.Fill(f);
  g32.Fill(f);
  Sampler s8, s24, s32, sTop;
  s8.Run(g8);
  s24.Run(g24);
  s32.Run(g32);
  // The 24-bit rows top-down, viewed with a negative distance.
  std::vector<uint8_t> top(g24.data.size());
  // Copies the rows from the displayed top downwards, so the buffer holds the same picture in the
  // opposite row order.
  for (int y = 0; y < 48; ++y) std::memcpy(&top[y * g24.stride], g24.At(0, y), g24.stride);
  ASSERT_FALSE(sTop.s.SetBitmap(TBitmapView::FromBuffer(top.data(), top.size(), 48, true), 24, 48, 48, 0, 0, nullptr));
  sTop.s.FillGrid(0);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) {
      // A grey pixel v adds v in 8 bits but 3v + 6v + v = 10v in colour.
      EXPECT_EQ(s24.Cell(r, c), 10 * s8.Cell(r, c));
      // The fourth byte of each 32-bit pixel is not zero, so equal sums show that it is skipped.
      EXPECT_EQ(s32.Cell(r, c), s24.Cell(r, c));
      EXPECT_EQ(sTop.Cell(r, c), s24.Cell(r, c));
    }
  for (int k = 0; k < 64; ++k) {
    // The bins are equal without a factor, since the histogram uses brightness from 0 to 255 in
    // every format.
    EXPECT_EQ(s8.s.Histogram()[k], s24.s.Histogram()[k]);
    EXPECT_EQ(s32.s.Histogram()[k], s24.s.Histogram()[k]);
  }
}

TEST(ImageGridSampler, FractionalCellsAreWeighted) {
  // 36 pixels wide: cells of 1.5 pixels; the middle pixel of a pair of cells counts half in each.
  RawBitmap b(36, 24, 1);
  b.Fill([](int x, int) { return Rgb{0, uint8_t(x == 1 ? 100 : 0), 0}; });
  Sampler s;
  s.Run(b);
  // Cell 0 covers columns 0 to 1.5 and cell 1 covers 1.5 to 3, so the value 100 in column 1 is
  // split into 50 and 50.
  EXPECT_EQ(s.Cell(0, 0), 50);
  EXPECT_EQ(s.Cell(0, 1), 50);
  EXPECT_EQ(s.Cell(0, 2), 0);
}

TEST(ImageGridSampler, Rotations) {
  RawBitmap b(24, 24, 3);
  // Green weighs 6 * 4 = 24 per row and blue 1 per column, so cell (r, c) holds 24r + c. All 576
  // values differ, and a misplaced cell cannot go unnoticed.
  b.Fill([](int x, int y) { return Rgb{0, uint8_t(4 * (23 - y)), uint8_t(x)}; });  // 24 rows + column
  Sampler ref;
  ref.Run(b);
  struct Case {
    int angle;
    // Gives the unturned cell that ends up at (r, c). For 90, new (0, 23) comes from old (0, 0).
    // -90 and 45 are left unturned.
    std::function<std::pair<int, int>(int, int)> from;  // new (r, c) <- old
  } cases[] = {
      {0, [](int r, int c) { return std::pair{r, c}; }},
      {-90, [](int r, int c) { return std::pair{r, c}; }},
      {45, [](int r, int c) { return std::pair{r, c}; }},
      {90, [](int r, int c) { return std::pair{23 - c, r}; }},
      {180, [](int r, int c) { return std::pair{23 - r, 23 - c}; }},
      {270, [](int r, int c) { return std::pair{c, 23 - r}; }},
  };
  for (const Case& k : cases) {
    Sampler s;
    s.Run(b, k.angle);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c) {
        auto [orow, ocol] = k.from(r, c);
        ASSERT_EQ(s.Cell(r, c), ref.Cell(orow, ocol)) << k.angle << " at " << r << "," << c;
      }
  }
  Sampler half;
  half.Run(b, 180);
  EXPECT_EQ(half.Cell(23, 23), ref.Cell(0, 0));
  EXPECT_EQ(half.Cell(18, 18), ref.Cell(5, 5));
  // 180 on a non-square matrix.
  TMatrixI* m = NewMatrix<int32_t>(2, 3);
  // Numbers the cells 0 to 5 in reading order, so a half turn must give 5 down to 0.
  for (int i = 0; i < 6; ++i) (*m)[i / 3][i % 3] = i;
  RotateGrid180(*m);
  for (int i = 0; i < 6; ++i) EXPECT_EQ((*m)[i / 3][i % 3], 5 - i);
  FreeMatrix(m);
}

TEST(ImageGridSampler, SetBitmapRefusesOtherDepthsAndKeepsState) {
  RawBitmap b(24, 24, 3);
  std::fill(b.data.begin(), b.data.end(), 255);
  Sampler s;
  s.Run(b);
  // The size of 30 x 30 differs from the stored one, so the checks below would notice if a refused
  // call had kept part of its arguments.
  EXPECT_TRUE(s.s.SetBitmap(ViewOf(b), 16, 30, 30, 0, 0, nullptr));
  EXPECT_EQ(s.s.Histogram()[63], 576);
  EXPECT_EQ(s.s.Width(), 24);
  EXPECT_EQ(s.s.BitsPerPixel(), 24);

  TMediaInfo info;
  info.Width = 4000;
  info.Height = 3000;
  info.BitDepth = 48;
  info.Angle = 90;
  info.CodecId = 7;
  // When a TMediaInfo is passed, its size, depth, angle and codec replace the arguments, here
  // angle 0 and codec 1. An accepted call also clears the histogram.
  EXPECT_FALSE(s.s.SetBitmap(ViewOf(b), 24, 24, 24, 0, 1, &info));
  EXPECT_EQ(s.s.Histogram()[63], 0);
  EXPECT_EQ(s.s.MediaWidth(), 4000);
  EXPECT_EQ(s.s.Depth(), 48);
  EXPECT_EQ(s.s.Angle(), 90);
  EXPECT_EQ(s.s.CodecId(), 7);
  // Without a TMediaInfo the values come from the arguments. The buffer still holds 24 rows of
  // 24-bit pixels, so FillGrid must not follow.
  EXPECT_FALSE(s.s.SetBitmap(ViewOf(b), 32, 24, 25, 180, 3, nullptr));
  EXPECT_EQ(s.s.MediaHeight(), 25);
  EXPECT_EQ(s.s.Depth(), 32);
  EXPECT_EQ(s.s.Angle(), 180);
  EXPECT_EQ(s.s.CodecId(), 3);
  EXPECT_EQ(s.s.BytesPerPixel(), 4);
}

TEST(ImageGridSampler, HistogramHashMeanRule) {
  // Half the cells dark (value 0 -> bin 0), half mid grey (128 -> bin 32).
  RawBitmap b(24, 24, 1);
  b.Fill([](int x, int) { return Rgb{0, uint8_t(x < 12 ? 0 : 128), 0}; });
  Sampler s;
  s.Run(b);
  // 288 cells fall into each of the two bins, 0 / 4 = 0 and 128 / 4 = 32. The empty bins lie below
  // the mean and set no bit.
  EXPECT_EQ(s.s.HistogramHash(), (uint64_t{1} << 0) | (uint64_t{1} << 32));
}

TEST(BitmapView, ScanLineAccessor) {
  RawBitmap b(5, 3, 3);
  // Rows are counted from the top, so Bottom must come from the last row and not from row 0.
  auto line = [&](int row) { return static_cast<const void*>(b.At(0, row)); };
  const TBitmapView v = TBitmapView::FromScanLines(line, 3);
  EXPECT_EQ(v.Bottom, b.data.data());
  EXPECT_EQ(v.Distance, b.stride);
  const TBitmapView one = TBitmapView::FromScanLines(line, 1);
  // With a single row there is no neighbour to measure the distance from.
  EXPECT_EQ(one.Distance, 0);
}

TEST(MediaOrientation, AnglesAndOrientations) {
  struct {
    int o;
    bool flag;
    // The flag matters for orientation 6 alone, where it gives -90 instead of 270. Orientations
    // other than 3, 6 and 8 give 0.
    int angle;
  } toAngle[] = {{1, false, 0}, {3, false, 180}, {6, false, 270}, {6, true, -90}, {8, false, 90}, {8, true, 90},
                 {2, false, 0}, {5, false, 0},   {0, false, 0}};
  for (auto& c : toAngle) EXPECT_EQ(OrientationToAngle(c.o, c.flag), c.angle) << c.o;
  struct {
    int angle, o;
  } toO[] = {{90, 8}, {180, 3}, {270, 6}, {-90, 6}, {0, 1}, {45, 1}, {-180, 1}};
  for (auto& c : toO) EXPECT_EQ(AngleToOrientation(c.angle), c.o) << c.angle;
}

TEST(AlphaComposite, TableAndBlends) {
  // The first index is alpha and the second the colour, blended over white: alpha 0 gives 255 and
  // alpha 255 keeps the colour.
  EXPECT_EQ(AlphaCompositeTable[0][0], 255);
  EXPECT_EQ(AlphaCompositeTable[255][0], 0);
  EXPECT_EQ(AlphaCompositeTable[255][77], 77);
  // 12800 / 255 is cut to 50, and the white share adds 127, giving 177.
  EXPECT_EQ(AlphaCompositeTable[128][100], (128 * 100) / 255 + 127);

  // Grey with alpha, two rows; the alpha rows follow the picture rows.
  uint8_t px[2][4] = {{0, 0, 50, 200}, {0, 10, 20, 30}};
  const uint8_t al[2][4] = {{0, 255, 128, 255}, {255, 0, 255, 0}};
  // Starts at the second row and steps back 4 bytes to reach the first. Picture and alpha use the
  // same direction, which keeps their rows paired.
  TPngAlphaView v{&px[1][0], -4, &al[1][0], -4, 4, 2};
  BlendPngAlpha8(v);
  EXPECT_EQ(px[0][0], 255);
  EXPECT_EQ(px[0][1], 0);
  EXPECT_EQ(px[0][2], AlphaCompositeTable[128][50]);
  EXPECT_EQ(px[0][3], 200);
  EXPECT_EQ(px[1][0], 0);
  EXPECT_EQ(px[1][1], 255);

  uint8_t rgb[6] = {10, 20, 30, 200, 100, 50};  // b, g, r
  const uint8_t a2[2] = {255, 100};
  TPngAlphaView v2{rgb, 0, a2, 0, 2, 1};
  BlendPngAlphaGray24(v2);
  // g0 is 220 / 10 = 22 and g1 is 950 / 10 = 95. The colour is turned into grey first and then
  // blended, so the opaque first pixel also loses its colour.
  const int g0 = (3 * 30 + 6 * 20 + 10) / 10;
  const int g1 = (3 * 50 + 6 * 100 + 200) / 10;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(rgb[k], g0);
    EXPECT_EQ(rgb[3 + k], AlphaCompositeTable[100][g1]);
  }
}

}  // namespace
