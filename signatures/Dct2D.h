// Orthonormal 2-D DCT-II of a square n x n integer grid into single-precision coefficients.
// All tables and buffers are made by Init; a transform allocates nothing.
#pragma once
#include <cstdint>
#include "signatures/Matrix.h"

class TDct2D {
 public:
  TDct2D() = default;
  TDct2D(const TDct2D&) = delete;
  TDct2D& operator=(const TDct2D&) = delete;
  virtual ~TDct2D() { Release(); }

  void Init(int32_t n);
  void Release();

  // coefficients = basis x grid x basis^T, plain products.
  void TransformDirect(const TMatrixI& grid);
  // Even/odd butterflies; only for n = 8, 16, 24 or 32.
  void TransformFast(const TMatrixI& grid);

  static bool HasFastTable(int32_t n) { return n == 8 || n == 16 || n == 24 || n == 32; }

  int32_t Size() const { return size_; }
  const TMatrixF& Basis() const { return *basis_; }
  const TMatrixF& FastTable() const { return *fast_; }
  TMatrixF& Coefficients() { return *coeffs_; }
  const TMatrixF& Coefficients() const { return *coeffs_; }

 protected:
  int32_t size_ = 0;
  int32_t half_ = 0;
  TMatrixF* basis_ = nullptr;
  TMatrixF* work_ = nullptr;
  TMatrixF* fast_ = nullptr;
  int32_t* ivec_ = nullptr;
  float* fvec_ = nullptr;
  TMatrixF* coeffs_ = nullptr;
  // Butterflies of all columns (rows) at once, laid out so that the sums of the fast path run
  // across columns (rows) side by side; each sum keeps its own order of additions.
  float* lanes_ = nullptr;  // 2 x half x n
};
