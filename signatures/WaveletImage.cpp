/*
 * Owns the input, coefficient and optional inverse buffers of one wavelet transform and hashes a
 * grid from its coefficients. LoadGrid must come before Transform, and SumRect needs a finished
 * transform.
 */
#include "signatures/WaveletImage.h"

#include <cstdlib>

TWaveletImage::TWaveletImage(int32_t cols, int32_t rows, int32_t levels, bool withInverse)
    : cols_(cols), rows_(rows), levels_(levels), withInverse_(withInverse) {
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  input_ = new double[n ? n : 1];
  if (withInverse_) inverse_ = new double[n ? n : 1];
  wave_ = CreateWave("db2");
  transform_ = CreateTransform2D(wave_, "modwt", rows, cols, levels);
  SetExtension2D(transform_, "per");
}

TWaveletImage::~TWaveletImage() {
  delete[] input_;
  if (withInverse_) delete[] inverse_;
  FreeWave(wave_);
  FreeTransform2D(transform_);
  std::free(coeffs_);
  coeffs_ = nullptr;
}

void TWaveletImage::LoadGrid(const TMatrixI& grid) {
  for (int32_t y = 0; y < rows_; ++y)
    for (int32_t x = 0; x < cols_; ++x) input_[y * cols_ + x] = static_cast<double>(grid[y][x]);
}

const double* TWaveletImage::Transform() {
  // Frees the previous result, so pointers from earlier Transform or Coeffs calls end here.
  // Forward2D's array needs free, not delete.
  std::free(coeffs_);
  coeffs_ = Forward2D(transform_, input_);
  return coeffs_;
}

const double* TWaveletImage::InverseTransform() {
  if (!withInverse_ || !coeffs_) return nullptr;
  Inverse2D(transform_, coeffs_, inverse_);
  return inverse_;
}

double TWaveletImage::SumRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
  double s = 0.0;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) s += coeffs_[y * cols_ + x];
  return s;
}

void TWaveletImage::RegionHash64(const TMatrixI& grid, uint64_t& word) {
  struct Rect {
    int32_t x0, x1, y0, y1, cells;
  };
  // The cell counts add up to 64, one per bit of the word. For a 24 x 24 grid with three levels,
  // the first rectangle is exactly the 3 x 3 approximation band.
  static constexpr Rect kRects[9] = {{0, 8, 0, 0, 9},   {9, 11, 0, 0, 3},  {12, 14, 0, 0, 3},
                                     {15, 17, 0, 0, 3}, {18, 23, 0, 0, 6}, {0, 11, 1, 1, 12},
                                     {12, 17, 1, 1, 6}, {0, 3, 2, 4, 12},  {4, 8, 2, 3, 10}};
  LoadGrid(grid);
  Transform();
  uint64_t w = 0;
  int bit = 0;
  // Bits are numbered row by row within each rectangle, so changing the table's order changes
  // every hash. A coefficient equal to its rectangle's mean sets its bit.
  for (const Rect& r : kRects) {
    const double mean = SumRect(r.x0, r.y0, r.x1, r.y1) / r.cells;
    for (int32_t y = r.y0; y <= r.y1; ++y)
      for (int32_t x = r.x0; x <= r.x1; ++x, ++bit)
        if (coeffs_[y * cols_ + x] >= mean) w |= uint64_t{1} << bit;
  }
  word = w;
}
