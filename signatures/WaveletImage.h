// A matrix of doubles with its three-level "db2" 2-D wavelet transform (periodic extension)
// and sums over rectangles of the coefficients seen as rows of Cols values.
#pragma once
#include <cstdint>
#include "signatures/Matrix.h"
#include "signatures/Wavelet2D.h"

class TWaveletImage {
 public:
  TWaveletImage(int32_t cols, int32_t rows, int32_t levels, bool withInverse);
  ~TWaveletImage();
  TWaveletImage(const TWaveletImage&) = delete;
  TWaveletImage& operator=(const TWaveletImage&) = delete;

  void LoadGrid(const TMatrixI& grid);
  const double* Transform();
  // With the reconstruction buffer: rebuilds Rows x Cols values from Coeffs into it and returns
  // it; nullptr without the buffer or before the first transform.
  const double* InverseTransform();
  // Sum of Coeffs[y * Cols + x] over the inclusive rectangle; 0 when y1 < y0. No bounds test.
  double SumRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
  // Loads the 24 x 24 grid, transforms it and hashes nine coefficient rectangles.
  void RegionHash64(const TMatrixI& grid, uint64_t& word);

  int32_t Cols() const { return cols_; }
  int32_t Rows() const { return rows_; }
  int32_t Levels() const { return levels_; }
  const double* Input() const { return input_; }
  const double* Coeffs() const { return coeffs_; }
  const double* Inverse() const { return inverse_; }
  bool WithInverse() const { return withInverse_; }
  const sTransform2D* Transform2D() const { return transform_; }

 private:
  int32_t cols_;
  int32_t rows_;
  int32_t levels_;
  bool withInverse_;
  double* inverse_ = nullptr;
  sWave* wave_ = nullptr;
  sTransform2D* transform_ = nullptr;
  double* input_ = nullptr;
  double* coeffs_ = nullptr;
};
