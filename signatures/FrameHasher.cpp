/*
 * Reduces a BMP image in memory to a 32-bit hash of its coarse look. ComputeSubHash attaches the
 * image, finds its content rectangle and lets a cell sampler fill a 16 x 16 brightness grid.
 * Hash32 then rotates and transforms that grid and sets bits where low-frequency coefficients
 * exceed the mean of their 4 x 4 block. Grid and bitmap are members reused from call to call, so
 * calls on one hasher must not overlap.
 */
#include "signatures/FrameHasher.h"

#include <bit>
#include <cmath>

#include "signatures/ImageGridSampler.h"

namespace {

// The literals 0.0625f and 15 in ComputeSubHash mean a sixteenth and the last index, so they have
// to change with this size.
constexpr int32_t kFrameGrid = 16;

// (u, v) of result bits 0 to 31.
constexpr uint8_t kBitPos[32][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0},
                                    {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {0, 4},
                                    {1, 4}, {4, 0}, {4, 1}, {0, 5}, {1, 5}, {5, 0}, {5, 1}, {2, 4},
                                    {4, 2}, {2, 5}, {5, 2}, {4, 3}, {3, 4}, {5, 3}, {3, 5}, {4, 4}};

struct Edges {
  int32_t a, b;    // first and last index
  float wa, wb;    // weights of the first and last index
};

// 2.25 to 5.5 gives pixels 2 to 6 with end weights 0.75 and 0.5. A whole bound gets weight 1,
// since its fraction of 0 would wipe out the pixel. The casts truncate toward zero, so bounds must
// not be negative.
inline Edges EdgesOf(float v0, float v1) {
  Edges e;
  e.a = static_cast<int32_t>(v0);
  e.b = static_cast<int32_t>(std::ceil(v1));
  const float f0 = v0 - static_cast<float>(static_cast<int32_t>(v0));
  const float f1 = v1 - static_cast<float>(static_cast<int32_t>(v1));
  e.wa = f0 == 0.0f ? 1.0f : 1.0f - f0;
  e.wb = f1 == 0.0f ? 1.0f : f1;
  return e;
}

}  // namespace

// State 1 accepts a hash, 2 rejects it for having too few or too many bits set. 0xFEFEFEFE has 28
// bits and would pass the count, hence the separate test.
int32_t FrameHashState(uint32_t hash) {
  const int bits = std::popcount(hash);
  return hash != 0xFEFEFEFEu && bits >= 4 && bits <= 28 ? 1 : 2;
}

TFrameDctHash::TFrameDctHash() {
  Init(kFrameGrid);
  bits_ = NewMatrix<uint8_t>(kFrameGrid, kFrameGrid);
  grid_ = NewMatrix<int32_t>(kFrameGrid, kFrameGrid);
  FillMatrix<uint8_t>(*bits_, 0);
  FillMatrix(*grid_, 0);
}

TFrameDctHash::~TFrameDctHash() {
  FreeMatrix(grid_);
  FreeMatrix(bits_);
  grid_ = nullptr;
  bits_ = nullptr;
}

// The rotation changes the grid itself, so the grid has to be refilled before the next call.
// Angles other than 90, 180 and 270 leave it as it is.
uint32_t TFrameDctHash::Hash32(int32_t angle) {
  TMatrixI& g = *grid_;
  if (angle == 90)
    RotateGrid90(g);
  else if (angle == 180)
    RotateGrid180(g);
  else if (angle == 270)
    RotateGrid270(g);
  if (size_ == 8 || size_ == 16 || size_ == 32)
    TransformFast(g);
  else
    TransformDirect(g);
  TMatrixF& F = *coeffs_;
  TMatrixB& B = *bits_;
  const float corner = F[0][0];
  // The DC term is usually far larger than its neighbours and would lift the block mean above
  // them, clearing their bits. It is put back afterwards, so the coefficients stay intact.
  F[0][0] = 0.0f;
  for (int32_t a = 0; a + 4 <= size_; a += 4)
    for (int32_t b = 0; b + 4 <= size_; b += 4) {
      float sum = 0.0f;
      for (int32_t r = a; r < a + 4; ++r)
        for (int32_t c = b; c < b + 4; ++c) sum += F[r][c];
      const float mean = sum * 0.0625f;
      for (int32_t r = a; r < a + 4; ++r)
        for (int32_t c = b; c < b + 4; ++c) B[r][c] = F[r][c] > mean ? 1 : 0;
    }
  F[0][0] = corner;
  uint32_t h = 0;
  for (int k = 0; k < 32; ++k)
    if (B[kBitPos[k][0]][kBitPos[k][1]]) h |= 1u << k;
  return h;
}

TFrameHasher::TFrameHasher() : dct_(new TFrameDctHash), bitmap_(new TBitmapEx) {}

TFrameHasher::~TFrameHasher() {
  delete bitmap_;
  delete dct_;
}

// Sums 3 R + 6 G + B, ten times the brightness, over the cell without dividing by its area.
// Fractions are cut after each weighting, so reordering the sums could change the hash.
uint32_t TFrameHasher::SampleCell24(float x0, float y0, float x1, float y1, int32_t stepX, int32_t stepY) const {
  const Edges ex = EdgesOf(x0, x1), ey = EdgesOf(y0, y1);
  if (ey.b < ey.a) return 0;
  const TBitmapEx& bm = *bitmap_;
  const int32_t bpp = bm.BytesPerPixel();
  uint32_t cell = 0;
  const ptrdiff_t step = static_cast<ptrdiff_t>(stepX) * bpp;
  for (int32_t y = ey.a; y <= ey.b; y += stepY) {
    const uint8_t* line = bm.Pixel(0, y);
    auto value = [&](int32_t x) {
      const uint8_t* p = line + static_cast<ptrdiff_t>(x) * bpp;
      return 3u * p[2] + 6u * p[1] + p[0];
    };
    // Weighted first column, whole inner columns (weight 1 leaves a value unchanged), weighted
    // last column when the steps reach it.
    uint32_t total = static_cast<uint32_t>(static_cast<float>(value(ex.a)) * ex.wa);
    if (ex.b > ex.a) {
      int32_t x = ex.a + stepX;
      uint32_t sb = 0, sg = 0, sr = 0;
      const uint8_t* p = line + static_cast<ptrdiff_t>(x) * bpp;
      for (; x < ex.b; x += stepX, p += step) {
        sb += p[0];
        sg += p[1];
        sr += p[2];
      }
      total += 3u * sr + 6u * sg + sb;
      if (x == ex.b) total += static_cast<uint32_t>(static_cast<float>(value(x)) * ex.wb);
    }
    const float rw = y == ey.a ? ey.wa : y == ey.b ? ey.wb : 1.0f;
    cell += static_cast<uint32_t>(static_cast<float>(total) * rw);
  }
  return cell;
}

// Sums the raw pixel bytes in float and cuts the fraction once, at the end, unlike SampleCell24.
uint32_t TFrameHasher::SampleCell8(float x0, float y0, float x1, float y1, int32_t stepX, int32_t stepY) const {
  const Edges ex = EdgesOf(x0, x1), ey = EdgesOf(y0, y1);
  if (ey.b < ey.a) return 0;
  const TBitmapEx& bm = *bitmap_;
  float cell = 0.0f;
  for (int32_t y = ey.a; y <= ey.b; y += stepY) {
    const uint8_t* line = bm.Pixel(0, y);
    float total = 0.0f;
    for (int32_t x = ex.a; x <= ex.b; x += stepX) {
      const float w = x == ex.a ? ex.wa : x == ex.b ? ex.wb : 1.0f;
      total += static_cast<float>(line[x]) * w;
    }
    const float rw = y == ey.a ? ey.wa : y == ey.b ? ey.wb : 1.0f;
    cell += rw * total;
  }
  return static_cast<uint32_t>(cell);
}

void TFrameHasher::ComputeSubHash(const void* frame, int32_t angle, TFrameHashResult& result, bool judgeUniformity,
                                  bool computeSignature) {
  const auto* p = static_cast<const uint8_t*>(frame);
  // Little-endian bit count of the BMP info header, which follows the 14-byte file header; 24 bits
  // give 3 bytes per pixel, 8 give 1.
  const uint32_t bitCount = p ? static_cast<uint32_t>(p[28] | p[29] << 8) : 0;
  bytesPerPixel_ = static_cast<int32_t>(bitCount / 8);
  const uint32_t imageSize = p ? (uint32_t(p[34]) | uint32_t(p[35]) << 8 | uint32_t(p[36]) << 16 |
                                  uint32_t(p[37]) << 24)
                               : 0;
  // A refused image leaves the bitmap on the previous frame: read nothing then.
  if (!p || bitmap_->AttachBmpMemory(frame, imageSize, true) != 0x1003u) {
    result.State = 2;
    return;
  }
  TContentRect rc;
  bitmap_->FindContentRect(rc, 0, 8, 2, false, 5, 40);
  if (rc.Left < 0) {
    result.State = 2;
    return;
  }
  if (judgeUniformity) {
    float share = 0.0f;
    int32_t first = 0, last = 0;
    bitmap_->DominantLuminanceBand(20, 1000, &rc, share, first, last);
    result.MostlyUniform = share > 92.0f ? 1 : 0;
  }
  // Without a signature, State and Hash stay as the caller left them.
  if (!computeSignature) return;
  if (bytesPerPixel_ != 3 && bytesPerPixel_ != 1) {
    result.State = 2;  // no cell sampler for this pixel width
    return;
  }
  const int32_t left = rc.Left, top = rc.Top;
  const int32_t W = rc.Right - rc.Left + 1, H = rc.Bottom - rc.Top + 1;
  // Limits the cost on large frames: a width of 1920 gives a step of 4, a width below 960 a step
  // of 1.
  const int32_t stepX = W / 480 > 1 ? W / 480 : 1;
  const int32_t stepY = H / 480 > 1 ? H / 480 : 1;
  const float cw = static_cast<float>(W) * 0.0625f;
  const float ch = static_cast<float>(H) * 0.0625f;
  const float fl = static_cast<float>(left), ft = static_cast<float>(top);
  TMatrixI& grid = dct_->Grid();
  for (int32_t i = 0; i < kFrameGrid; ++i) {
    const float y0 = static_cast<float>(i) * ch + ft;
    // A cell ends one pixel before the next begins, so a split row is shared: with H = 360, ch is
    // 22.5, and row 22 counts half in cell 0 and half in cell 1. The last cell is pinned to H - 1
    // so that rounding cannot carry it past the rectangle.
    const float y1 = i == 15 ? static_cast<float>(H - 1) + ft : ((static_cast<float>(i) * ch + -1.0f) + ch) + ft;
    for (int32_t j = 0; j < kFrameGrid; ++j) {
      const float x0 = static_cast<float>(j) * cw + fl;
      const float x1 = j == 15 ? static_cast<float>(W - 1) + fl : ((static_cast<float>(j) * cw + -1.0f) + cw) + fl;
      grid[i][j] = static_cast<int32_t>(bytesPerPixel_ == 3 ? SampleCell24(x0, y0, x1, y1, stepX, stepY)
                                                            : SampleCell8(x0, y0, x1, y1, stepX, stepY));
    }
  }
  result.Hash = dct_->Hash32(angle);
  result.State = FrameHashState(result.Hash);
}
