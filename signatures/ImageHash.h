// Image signature: ten 64-bit words computed from a 24 x 24 luminance grid.
// Word 0 (histogram hash) comes from the grid sampler; BuildSubHashes writes words 1 to 9.
#pragma once
#include <cstdint>
#include "signatures/Dct2D.h"
#include "signatures/Matrix.h"

class TWaveletImage;

constexpr int32_t kImageSubHashWords = 10;

class TImageHash : public TDct2D {
 public:
  explicit TImageHash(int32_t n = 24);
  ~TImageHash() override;

  TMatrixI& Grid() { return *grid_; }
  const TMatrixI& Grid() const { return *grid_; }
  TWaveletImage& Wavelet() { return *wavelet_; }

  void QuickHash(uint64_t& word) const;
  // Writes words 1 to 9 of a ten-word sub-hash buffer from the current grid.
  void BuildSubHashes(uint64_t* words);

 private:
  TWaveletImage* wavelet_ = nullptr;
  TMatrixI* grid_ = nullptr;
};

// Sign map of a 24 x 24 coefficient matrix against the means of six low-frequency rectangles,
// with X[0][0] counted as 0. Cells outside the rectangles are not written.
void DctSignMap(TMatrixF& X, TMatrixB& B);

// (u, v) of the diagonal scan positions 0 to 127 of the sign map.
struct TScanPos {
  uint8_t U, V;
};
const TScanPos* DctScanOrder();
