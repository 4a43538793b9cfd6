// 32-bit signature of a decoded video frame: content rectangle without black borders, a 16 x 16
// grid of area-weighted luminance sums, and DCT-block comparison bits.
#pragma once
#include <cstdint>
#include "media/records/BitmapEx.h"
#include "signatures/Dct2D.h"
#include "signatures/Matrix.h"

class TScanItem;

struct TFrameHashResult {
  uint32_t Hash = 0;
  int32_t State = 0;          // 0 not computed, 1 valid, 2 invalid
  int32_t MostlyUniform = -1;  // -1 not judged, 0 no, 1 yes
};

class TFrameDctHash : public TDct2D {
 public:
  TFrameDctHash();
  ~TFrameDctHash() override;

  // Turns the grid by the angle (in place), transforms it and picks 32 comparison bits.
  uint32_t Hash32(int32_t angle);

  TMatrixI& Grid() { return *grid_; }
  const TMatrixB& BitMap() const { return *bits_; }

 private:
  TMatrixB* bits_ = nullptr;
  TMatrixI* grid_ = nullptr;
};

class TFrameHasher {
 public:
  TFrameHasher();
  ~TFrameHasher();
  TFrameHasher(const TFrameHasher&) = delete;
  TFrameHasher& operator=(const TFrameHasher&) = delete;

  void SetCurrentItem(TScanItem* item, int32_t durationMs) {
    item_ = item;
    duration_ = durationMs;
  }
  // frame: a BMP file image in memory (bottom-up rows padded to 4 bytes).
  void ComputeSubHash(const void* frame, int32_t angle, TFrameHashResult& result, bool judgeUniformity,
                      bool computeSignature);

  TFrameDctHash& Dct() { return *dct_; }
  const TBitmapEx& WorkBitmap() const { return *bitmap_; }

  // Cell value of the frame rectangle (x0, y0)..(x1, y1) with steps; y counted from the top.
  uint32_t SampleCell24(float x0, float y0, float x1, float y1, int32_t stepX, int32_t stepY) const;
  uint32_t SampleCell8(float x0, float y0, float x1, float y1, int32_t stepX, int32_t stepY) const;

 private:
  TFrameDctHash* dct_ = nullptr;
  TBitmapEx* bitmap_ = nullptr;
  TScanItem* item_ = nullptr;
  int32_t duration_ = 0;
  int32_t bytesPerPixel_ = 0;
};

// 1 when the signature is usable (4 to 28 bits set and not 0xFEFEFEFE), else 2.
int32_t FrameHashState(uint32_t hash);
