/*
 * Turns an n x n integer grid into DCT coefficients by a pass down the columns into work_ and a
 * second along the rows into coeffs_. Init sizes the buffers and fills the cosine tables, so it
 * has to run before either transform. The direct path multiplies with basis_; the fast path folds
 * the input around its middle and needs just the half-width rows of fast_. Both write the same
 * buffers, so a result lasts until the next transform, Init or Release.
 */
#include "signatures/Dct2D.h"

#include <cmath>
#include <vector>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void TDct2D::Init(int32_t n) {
  // Without this, a second Init would leak the tables of the earlier size.
  Release();
  size_ = n;
  half_ = n >> 1;
  basis_ = NewMatrix<float>(n, n);
  work_ = NewMatrix<float>(n, n);
  // Rows 0 to half_ - 1 serve the even outputs, the rest the odd ones. Half the columns are enough
  // because even cosines mirror around the middle and odd ones change sign there.
  fast_ = NewMatrix<float>(n, half_);
  coeffs_ = NewMatrix<float>(n, n);
  ivec_ = new int32_t[n > 0 ? n : 1];
  fvec_ = new float[n > 0 ? 2 * n : 1];
  lanes_ = new float[2 * static_cast<size_t>(half_ > 0 ? half_ : 1) * (n > 0 ? n : 1)];

  const double dc = 1.0 / std::sqrt(static_cast<double>(n));
  // With these factors the basis rows have unit length; for n = 8, dc is 0.3536 and ac is 0.5.
  const double ac = std::sqrt(2.0 / n);
  for (int32_t x = 0; x < n; ++x) (*basis_)[0][x] = static_cast<float>(dc);
  for (int32_t u = 1; u < n; ++u)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t a = u * (2 * x + 1);
      (*basis_)[u][x] = static_cast<float>(ac * std::cos(a * kPi / (2 * n)));
    }

  // Other sizes leave here with fast_ unfilled and have to use TransformDirect.
  if (!HasFastTable(n)) return;
  // t[m] = sqrt(2/n) cos(m pi / 2n); t[n] is exactly 0.
  std::vector<float> t(n + 1);
  for (int32_t m = 0; m < n; ++m) t[m] = static_cast<float>(ac * std::cos(m * kPi / (2 * n)));
  t[n] = 0.0f;
  // Folds the angle into the first quadrant of t, a full turn being 4n steps. For n = 8, k = 3, x
  // = 2, a is 15 and the result -t[1], since cos(15 pi / 16) = -cos(pi / 16).
  auto entry = [&](int32_t k, int32_t x) -> float {
    if (k == 0) return t[n / 2];
    const int32_t a = (k * (2 * x + 1)) % (4 * n);
    if (a <= n) return t[a];
    if (a <= 2 * n) return -t[2 * n - a];
    if (a <= 3 * n) return -t[a - 2 * n];
    return t[4 * n - a];
  };
  for (int32_t j = 0; j < half_; ++j)
    for (int32_t x = 0; x < half_; ++x) {
      (*fast_)[j][x] = entry(2 * j, x) + 0.0f;  // +0.0f turns a negated zero into 0
      (*fast_)[half_ + j][x] = entry(2 * j + 1, x) + 0.0f;
    }
}

void TDct2D::Release() {
  FreeMatrix(basis_);
  FreeMatrix(work_);
  FreeMatrix(fast_);
  FreeMatrix(coeffs_);
  delete[] ivec_;
  delete[] fvec_;
  delete[] lanes_;
  // Nulled so that the destructor after an explicit Release does not free the arrays twice.
  lanes_ = nullptr;
  basis_ = work_ = fast_ = coeffs_ = nullptr;
  ivec_ = nullptr;
  fvec_ = nullptr;
}

void TDct2D::TransformDirect(const TMatrixI& grid) {
  const int32_t n = size_;
  TMatrixF& b = *basis_;
  TMatrixF& w = *work_;
  TMatrixF& f = *coeffs_;
  for (int32_t u = 0; u < n; ++u)
    for (int32_t x = 0; x < n; ++x) {
      float s = 0.0f;
      for (int32_t y = 0; y < n; ++y) s += static_cast<float>(grid[y][x]) * b[u][y];
      w[u][x] = s;
    }
  for (int32_t u = 0; u < n; ++u)
    for (int32_t v = 0; v < n; ++v) {
      float s = 0.0f;
      for (int32_t x = 0; x < n; ++x) s += w[u][x] * b[v][x];
      f[u][v] = s;
    }
}

void TDct2D::TransformFast(const TMatrixI& grid) {
  // Same arithmetic as one column (row) at a time: s[i], d[i] per column, then for each output
  // a single-precision sum from 0 in increasing k. Only the loop order differs, so that the
  // independent sums of all columns (rows) advance together.
  const int32_t n = size_;
  const int32_t h = half_;
  TMatrixF& t = *fast_;
  TMatrixF& w = *work_;
  TMatrixF& f = *coeffs_;
  float* S = lanes_;                           // S[k * n + x]
  float* D = lanes_ + static_cast<size_t>(h) * n;  // D[k * n + x]

  // Column pass: integer butterflies of every column.
  for (int32_t i = 0; i < h; ++i) {
    const int32_t* top = grid[i];
    const int32_t* bot = grid[n - 1 - i];
    float* srow = S + static_cast<size_t>(i) * n;
    float* drow = D + static_cast<size_t>(i) * n;
    for (int32_t x = 0; x < n; ++x) {
      // Unsigned arithmetic wraps on overflow, where signed arithmetic would be undefined. Adding
      // in integers leaves a single rounding, at the conversion to float.
      const uint32_t a = static_cast<uint32_t>(top[x]), c = static_cast<uint32_t>(bot[x]);
      srow[x] = static_cast<float>(static_cast<int32_t>(a + c));
      drow[x] = static_cast<float>(static_cast<int32_t>(a - c));
    }
  }
  for (int32_t j = 0; j < h; ++j) {
    float* even = w[2 * j];
    float* odd = w[2 * j + 1];
    for (int32_t x = 0; x < n; ++x) even[x] = odd[x] = 0.0f;
    for (int32_t k = 0; k < h; ++k) {
      const float te = t[j][k], to = t[h + j][k];
      const float* srow = S + static_cast<size_t>(k) * n;
      const float* drow = D + static_cast<size_t>(k) * n;
      for (int32_t x = 0; x < n; ++x) {
        even[x] += srow[x] * te;
        odd[x] += drow[x] * to;
      }
    }
  }
  // Row pass: butterflies of every row of work, transposed so rows run side by side.
  for (int32_t u = 0; u < n; ++u) {
    const float* row = w[u];
    for (int32_t i = 0; i < h; ++i) {
      // Position i of row u goes to lane u of line i, so the loop below advances n rows at once
      // over contiguous memory.
      S[static_cast<size_t>(i) * n + u] = row[i] + row[n - 1 - i];
      D[static_cast<size_t>(i) * n + u] = row[i] - row[n - 1 - i];
    }
  }
  float* accE = fvec_;  // n lanes each
  float* accO = fvec_ + n;
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t u = 0; u < n; ++u) accE[u] = accO[u] = 0.0f;
    for (int32_t k = 0; k < h; ++k) {
      const float te = t[j][k], to = t[h + j][k];
      const float* srow = S + static_cast<size_t>(k) * n;
      const float* drow = D + static_cast<size_t>(k) * n;
      for (int32_t u = 0; u < n; ++u) {
        accE[u] += te * srow[u];
        accO[u] += to * drow[u];
      }
    }
    for (int32_t u = 0; u < n; ++u) {
      f[u][2 * j] = accE[u];
      f[u][2 * j + 1] = accO[u];
    }
  }
}
