/*
 * Reduces a picture to a 24 by 24 grid of weighted brightness sums and to a 64-bit word made from
 * the histogram of cell means. SetBitmap comes first: it stores the geometry and clears the
 * histogram. FillGrid then works out margins, steps and cell size, runs one cell sampler over the
 * owner's grid and turns that grid at the end. The samplers count cell means as they go, so
 * HistogramHash belongs after FillGrid.
 */
#include "signatures/ImageGridSampler.h"

#include <algorithm>
#include <cmath>

#include "media/records/MediaInfo.h"
#include "signatures/ImageHash.h"

namespace {

constexpr int32_t kGrid = 24;

// Ten times the luminance for colour pixels (bytes blue, green, red), the byte for grey.
template <int BPP>
inline uint32_t PixelValue(const uint8_t* p) {
  if constexpr (BPP == 1) {
    return p[0];
  } else {
    // The weights add up to 10, so white gives 2550, and the samplers divide by 10 for a mean of 0
    // to 255.
    return 3u * p[2] + 6u * p[1] + p[0];
  }
}

// The integer quotient leaves at least 1080 samples on a long side: 2000 gives step 1, 4000 gives
// step 3.
inline int32_t StepFor(int32_t side) { return side - 1 > 1102 ? side / 1080 : 1; }

}  // namespace

TImageGridSampler::TImageGridSampler(TImageHash* owner, int32_t marginPercent, int32_t marginMode)
    : owner_(owner), marginPercent_(marginPercent), marginMode_(marginMode) {}

bool TImageGridSampler::SetBitmap(const TBitmapView& view, int32_t bitsPerPixel, int32_t width, int32_t height,
                                  int32_t angle, int32_t codecId, const TMediaInfo* info) {
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return true;
  view_ = view;
  bits_ = bitsPerPixel;
  bytes_ = bitsPerPixel / 8;
  width_ = width;
  height_ = height;
  // Cleared here and not in FillGrid, so a second FillGrid without a new SetBitmap adds to the old
  // counts.
  std::fill(std::begin(histogram_), std::end(histogram_), 0);
  // These values are stored for the getters; sampling uses width_ and height_, and FillGrid turns
  // by its own argument, not by angle_.
  if (info) {
    mediaWidth_ = info->Width;
    mediaHeight_ = info->Height;
    depth_ = info->BitDepth;
    angle_ = info->Angle;
    codecId_ = info->CodecId;
  } else {
    mediaWidth_ = width;
    mediaHeight_ = height;
    depth_ = bitsPerPixel;
    angle_ = angle;
    codecId_ = codecId;
  }
  return false;
}

template <int BPP>
uint32_t TImageGridSampler::BoxSample(const TGridCell& c) {
  // Sum of 3R + 6G + B over the samples, taken as 3 sum(R) + 6 sum(G) + sum(B): equal in
  // unsigned 32-bit arithmetic.
  uint32_t sb = 0, sg = 0, sr = 0;
  const ptrdiff_t step = static_cast<ptrdiff_t>(sx_) * BPP;
  for (int32_t y = c.Y0; y < c.Y1; y += sy_) {
    const uint8_t* line = view_.Line(y);
    const uint8_t* p = line + static_cast<ptrdiff_t>(c.X0) * BPP;
    const uint8_t* end = line + static_cast<ptrdiff_t>(c.X1) * BPP;
    for (; p < end; p += step) {
      sb += p[0];
      if constexpr (BPP != 1) {
        sg += p[1];
        sr += p[2];
      }
    }
  }
  const uint32_t sum = BPP == 1 ? sb : 3u * sr + 6u * sg + sb;
  // Rounded up because the first position is sampled too: 45 rows at step 2 give 23 samples.
  const uint32_t ny = static_cast<uint32_t>(std::ceil(static_cast<float>(c.Y1 - c.Y0) / static_cast<float>(sy_)));
  const uint32_t nx = static_cast<uint32_t>(std::ceil(static_cast<float>(c.X1 - c.X0) / static_cast<float>(sx_)));
  const uint32_t n = ny * nx;
  if (n != 0) CountCell(BPP == 1 ? sum / n : sum / (10u * n));
  return sum;
}

// Handles cell edges that fall inside a pixel by weighting the edge rows and columns. With a cell
// width of 10.5 and no margin, cell 0 spans 0 to 9.5 and takes columns 0 to 9 whole and half of
// column 10; cell 1 starts at 10.5 and takes the other half.
template <int BPP>
uint32_t TImageGridSampler::AreaSample(const TGridCell& c) {
  const int32_t ix0 = static_cast<int32_t>(c.FX0);
  const int32_t xe = static_cast<int32_t>(std::ceil(c.FX1));
  const int32_t iy0 = static_cast<int32_t>(c.FY0);
  const int32_t ye = static_cast<int32_t>(std::ceil(c.FY1));
  auto firstWeight = [](float v, int32_t iv) {
    const float f = v - static_cast<float>(iv);
    return f == 0.0f ? 1.0f : 1.0f - f;
  };
  auto lastWeight = [](float v) {
    const float f = v - std::trunc(v);
    return f == 0.0f ? 1.0f : f;
  };
  const float wx0 = firstWeight(c.FX0, ix0);
  const float wx1 = lastWeight(c.FX1);
  const float wy0 = firstWeight(c.FY0, iy0);
  const float wy1 = lastWeight(c.FY1);
  uint32_t sum = 0;
  for (int32_t y = iy0; y <= ye; y += sy_) {
    const uint8_t* line = view_.Line(y);
    // First column weighted, inner columns whole, the last column weighted when it is reached.
    uint32_t row = static_cast<uint32_t>(static_cast<float>(PixelValue<BPP>(line + static_cast<ptrdiff_t>(ix0) * BPP)) * wx0);
    if (xe > ix0) {
      int32_t x = ix0 + sx_;
      uint32_t sb = 0, sg = 0, sr = 0;
      const uint8_t* p = line + static_cast<ptrdiff_t>(x) * BPP;
      const ptrdiff_t step = static_cast<ptrdiff_t>(sx_) * BPP;
      for (; x < xe; x += sx_, p += step) {
        sb += p[0];
        if constexpr (BPP != 1) {
          sg += p[1];
          sr += p[2];
        }
      }
      row += BPP == 1 ? sb : 3u * sr + 6u * sg + sb;
      // With a step above 1 the walk can jump past xe, and the edge column is then not added.
      if (x == xe) row += static_cast<uint32_t>(static_cast<float>(PixelValue<BPP>(p)) * wx1);
    }
    if (y == iy0)
      row = static_cast<uint32_t>(static_cast<float>(row) * wy0);
    else if (y == ye)
      row = static_cast<uint32_t>(static_cast<float>(row) * wy1);
    sum += row;
  }
  float denom = cw_ * ch_ / static_cast<float>(sx_ * sy_);
  if (BPP != 1) denom = denom * 10.0f;
  CountCell(static_cast<uint32_t>(static_cast<float>(sum) / denom));
  return sum;
}

void TImageGridSampler::FillGrid(int32_t angle) {
  const int32_t W = width_, H = height_, p = marginPercent_;
  int32_t cx, cy;
  // A 400 by 200 picture at 5 percent gets margins 20 and 20 in mode 2, 10 and 10 in mode 1, and
  // 20 and 10 otherwise.
  if (marginMode_ == 2) {
    cx = cy = std::max(W, H) * p / 100;
  } else if (marginMode_ == 1) {
    cx = cy = std::min(W, H) * p / 100;
  } else {
    cx = W * p / 100;
    cy = H * p / 100;
  }
  // A margin that leaves fewer than 24 pixels is cut back: width 100 with margin 45 leaves 10, so
  // the margin becomes 38 and 24 remain.
  ex_ = W - 2 * cx < kGrid ? (W - kGrid) / 2 : cx;
  ey_ = H - 2 * cy < kGrid ? (H - kGrid) / 2 : cy;
  const int32_t gx = W - 2 * ex_, gy = H - 2 * ey_;
  sx_ = StepFor(gx);
  sy_ = StepFor(gy);
  // One side under 1000 pixels is enough to choose fractional edges.
  areaMode_ = gx - 1 < 999 || gy - 1 < 999;
  switch (bytes_) {
    case 4: box_ = &TImageGridSampler::BoxSample32; area_ = &TImageGridSampler::AreaSample32; break;
    case 3: box_ = &TImageGridSampler::BoxSample24; area_ = &TImageGridSampler::AreaSample24; break;
    default: box_ = &TImageGridSampler::BoxSample8; area_ = &TImageGridSampler::AreaSample8; break;
  }
  cw_ = static_cast<float>(gx) / 24.0f;
  ch_ = static_cast<float>(gy) / 24.0f;
  const float fex = static_cast<float>(ex_), fey = static_cast<float>(ey_);
  TMatrixI& grid = owner_->Grid();
  TGridCell cell;
  if (areaMode_) {
    for (int32_t i = 0; i < kGrid; ++i) {
      const float fi = static_cast<float>(i) * ch_;
      cell.FY0 = fi + fey;
      // A cell ends one pixel before the next one starts, as both edges are included; the last is
      // pinned to the final row so that rounding cannot move it.
      cell.FY1 = i == kGrid - 1 ? static_cast<float>(gy - 1) + fey : ((fi - 1.0f) + ch_) + fey;
      for (int32_t j = 0; j < kGrid; ++j) {
        const float fj = static_cast<float>(j) * cw_;
        cell.FX0 = fj + fex;
        cell.FX1 = j == kGrid - 1 ? static_cast<float>(gx - 1) + fex : ((fj - 1.0f) + cw_) + fex;
        grid[i][j] = static_cast<int32_t>((this->*area_)(cell));
      }
    }
  } else {
    // Each cell starts at the truncated end of the previous one, so cells neither overlap nor
    // leave gaps.
    cell.Y0 = ey_;
    for (int32_t i = 0; i < kGrid; ++i) {
      cell.Y1 = static_cast<int32_t>(static_cast<float>(i + 1) * ch_ + fey);
      cell.X0 = ex_;
      for (int32_t j = 0; j < kGrid; ++j) {
        cell.X1 = static_cast<int32_t>(static_cast<float>(j + 1) * cw_ + fex);
        grid[i][j] = static_cast<int32_t>((this->*box_)(cell));
        cell.X0 = cell.X1;
      }
      cell.Y0 = cell.Y1;
    }
  }
  if (angle == 90)
    RotateGrid90(grid);
  else if (angle == 180)
    RotateGrid180(grid);
  else if (angle == 270)
    RotateGrid270(grid);
}

// Sets one bit per bin that reaches the integer mean count. With 576 counted cells the mean is 9;
// with fewer than 64 it is 0, which sets all bits.
uint64_t TImageGridSampler::HistogramHash() const {
  int32_t s = 0;
  for (int32_t b : histogram_) s += b;
  const int32_t mean = s / 64;
  uint64_t w = 0;
  for (int k = 0; k < 64; ++k)
    if (histogram_[k] >= mean) w |= uint64_t{1} << k;
  return w;
}

// Walks the rings from the outside in. c stops one short of the ring's end because that corner has
// already moved with the first cycle; t keeps the overwritten value for the last cell.
void RotateGrid90(TMatrixI& m) {
  const int32_t n = m.Rows;
  for (int32_t r = 0; r < n / 2; ++r)
    for (int32_t c = r; c < n - 1 - r; ++c) {
      // Four-cycle: new[r][c] = old[n-1-c][r].
      const int32_t t = m[r][c];
      m[r][c] = m[n - 1 - c][r];
      m[n - 1 - c][r] = m[n - 1 - r][n - 1 - c];
      m[n - 1 - r][n - 1 - c] = m[c][n - 1 - r];
      m[c][n - 1 - r] = t;
    }
}

void RotateGrid270(TMatrixI& m) {
  const int32_t n = m.Rows;
  for (int32_t r = 0; r < n / 2; ++r)
    for (int32_t c = r; c < n - 1 - r; ++c) {
      // Four-cycle: new[r][c] = old[c][n-1-r].
      const int32_t t = m[r][c];
      m[r][c] = m[c][n - 1 - r];
      m[c][n - 1 - r] = m[n - 1 - r][n - 1 - c];
      m[n - 1 - r][n - 1 - c] = m[n - 1 - c][r];
      m[n - 1 - c][r] = t;
    }
}

// Swaps element k with its mirror from the end, for the first half only, as going on would undo
// the swaps. An odd total leaves the middle in place.
void RotateGrid180(TMatrixI& m) {
  const int32_t rows = m.Rows, cols = m.Cols;
  const int64_t total = static_cast<int64_t>(rows) * cols;
  for (int64_t k = 0; k < total / 2; ++k) {
    const int32_t r = static_cast<int32_t>(k / cols), c = static_cast<int32_t>(k % cols);
    std::swap(m[r][c], m[rows - 1 - r][cols - 1 - c]);
  }
}
