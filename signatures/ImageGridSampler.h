// Turns a decoded picture into the 24 x 24 luminance grid of its owner's image signature and
// counts the 64-bin histogram of cell brightness. Row 0 of the grid is the bottom band.
#pragma once
#include <cstdint>
#include "media/records/BitmapView.h"
#include "signatures/Matrix.h"

struct TMediaInfo;
class TImageHash;

// Cell rectangle handed to the cell samplers: integer edges (box mode, right and top excluded)
// or single-precision edges (area mode, all included).
struct TGridCell {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  float FX0 = 0, FY0 = 0, FX1 = 0, FY1 = 0;
};

class TImageGridSampler {
 public:
  using CellSampler = uint32_t (TImageGridSampler::*)(const TGridCell&);

  TImageGridSampler(TImageHash* owner, int32_t marginPercent, int32_t marginMode);

  // True means refused (bits other than 8, 24, 32); nothing is stored then.
  bool SetBitmap(const TBitmapView& view, int32_t bitsPerPixel, int32_t width, int32_t height, int32_t angle,
                 int32_t codecId, const TMediaInfo* info);
  void FillGrid(int32_t angle);
  uint64_t HistogramHash() const;

  uint32_t BoxSample32(const TGridCell& c) { return BoxSample<4>(c); }
  uint32_t BoxSample24(const TGridCell& c) { return BoxSample<3>(c); }
  uint32_t BoxSample8(const TGridCell& c) { return BoxSample<1>(c); }
  uint32_t AreaSample32(const TGridCell& c) { return AreaSample<4>(c); }
  uint32_t AreaSample24(const TGridCell& c) { return AreaSample<3>(c); }
  uint32_t AreaSample8(const TGridCell& c) { return AreaSample<1>(c); }

  const int32_t* Histogram() const { return histogram_; }
  int32_t BitsPerPixel() const { return bits_; }
  int32_t BytesPerPixel() const { return bytes_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t MediaWidth() const { return mediaWidth_; }
  int32_t MediaHeight() const { return mediaHeight_; }
  int32_t Angle() const { return angle_; }
  int32_t Depth() const { return depth_; }
  int32_t CodecId() const { return codecId_; }
  int32_t StepX() const { return sx_; }
  int32_t StepY() const { return sy_; }
  bool AreaMode() const { return areaMode_; }
  int32_t MarginX() const { return ex_; }
  int32_t MarginY() const { return ey_; }

 private:
  template <int BPP>
  uint32_t BoxSample(const TGridCell& c);
  template <int BPP>
  uint32_t AreaSample(const TGridCell& c);
  void CountCell(uint32_t mean) {
    if (mean <= 255) ++histogram_[mean / 4];
  }

  TImageHash* owner_;
  TBitmapView view_;
  int32_t histogram_[64] = {};
  int32_t bits_ = 0;
  int32_t bytes_ = 0;
  int32_t marginPercent_;
  int32_t marginMode_;
  int32_t width_ = 0, height_ = 0;
  int32_t mediaWidth_ = 0, mediaHeight_ = 0;
  int32_t angle_ = 0;
  int32_t depth_ = 0;
  int32_t codecId_ = 0;
  int32_t sx_ = 0, sy_ = 0;
  CellSampler box_ = nullptr;
  CellSampler area_ = nullptr;
  // Geometry of the current FillGrid.
  int32_t ex_ = 0, ey_ = 0;
  float cw_ = 0, ch_ = 0;
  bool areaMode_ = false;
};

// In-place turns of an int32 grid. Rotate90/270 need a square matrix.
void RotateGrid90(TMatrixI& m);   // new[r][c] = old[n-1-c][r]
void RotateGrid180(TMatrixI& m);  // new[r][c] = old[rows-1-r][cols-1-c]
void RotateGrid270(TMatrixI& m);  // new[r][c] = old[c][n-1-r]
