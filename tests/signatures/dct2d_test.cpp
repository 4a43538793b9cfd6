/*
 * Compares the two routes of the square cosine transform, direct and table-driven, with each other
 * and with the orthonormal formula in double precision. A test builds a Dct of size n, fills a
 * Grid of the same size, runs a transform and reads Coefficients(). Both routes report through
 * that one matrix, so a result needed after a second transform has to be copied first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "signatures/Dct2D.h"

namespace {

class Dct : public TDct2D {
 public:
  explicit Dct(int n) { Init(n); }
};

// Owns the matrix and frees it at scope end. A copy would share the pointer and free it twice, so
// keep one Grid per scope and pass *g.m.
struct Grid {
  TMatrixI* m;
  explicit Grid(int n) : m(NewMatrix<int32_t>(n, n)) {}
  ~Grid() { FreeMatrix(m); }
};

// Gives the scale for relative tolerances; an all-zero matrix gives 0.
float MaxAbs(const TMatrixF& f) {
  float mx = 0;
  for (int u = 0; u < f.Rows; ++u)
    for (int v = 0; v < f.Cols; ++v) mx = std::max(mx, std::fabs(f[u][v]));
  return mx;
}

TEST(Dct2D, ConstantGridPutsEverythingIntoTheCorner) {
  for (int n : {8, 16, 20, 24, 32}) {
    Dct d(n);
    Grid g(n);
    FillMatrix(*g.m, 1234);
    for (bool fast : {false, true}) {
      if (fast && !TDct2D::HasFastTable(n)) continue;
      fast ? d.TransformFast(*g.m) : d.TransformDirect(*g.m);
      const TMatrixF& f = d.Coefficients();
      // With orthonormal scaling the corner is the sum divided by n: for n = 8, 64 * 1234 / 8 =
      // 9872.
      EXPECT_NEAR(f[0][0], n * 1234.0, n * 1234.0 * 1e-6) << n << " fast=" << fast;
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v)
          if (u || v) {
            EXPECT_LT(std::fabs(f[u][v]), 1e-6 * 1234 * n) << n << " " << u << "," << v;
          }
    }
  }
}

TEST(Dct2D, FastTableMatchesBasisWithExactZerosForSize24) {
  for (int n : {8, 16, 24, 32}) {
    Dct d(n);
    const int h = n / 2;
    int zeros = 0;
    for (int j = 0; j < h; ++j)
      for (int x = 0; x < h; ++x)
        for (int par = 0; par < 2; ++par) {
          // The table holds the h even basis rows first, then the h odd ones: for n = 24, table
          // row 4 is basis row 8 and table row 12 is basis row 1. Half the columns suffice,
          // because even rows are symmetric about the middle and odd rows change sign there.
          const float t = d.FastTable()[par * h + j][x];
          const float b = d.Basis()[2 * j + par][x];
          if (t == 0.0f) {
            ++zeros;
            // -0.0f also compares equal to 0.0f, so the sign has to be checked separately.
            EXPECT_EQ(std::signbit(t), false);
            EXPECT_LT(std::fabs(b), 1e-6f);
          } else {
            EXPECT_EQ(t, b) << n << " row " << 2 * j + par << " col " << x;
          }
        }
    if (n == 24) {
      EXPECT_GT(zeros, 0);
      // The angle is (2 * 1 + 1) * 8 * pi / 48 = pi/2.
      EXPECT_EQ(d.FastTable()[4][1], 0.0f);      // basis[8][1]: cos(pi/2)
      EXPECT_NE(d.Basis()[8][1], 0.0f);          // a rounding residue there
    } else {
      // A zero needs (2x + 1) * u to be an odd multiple of n, which cannot happen for 0 < u < n
      // when n is a power of two.
      EXPECT_EQ(zeros, 0) << n;
    }
    EXPECT_EQ(d.FastTable()[0][0], static_cast<float>(1.0 / std::sqrt(double(n))));
  }
}

TEST(Dct2D, DirectAndFastAgreeAndMatchTheOrthonormalFormula) {
  std::mt19937 rng(7);
  // The largest value, 2295000, is below 2^24, so every grid value is exact as a float.
  std::uniform_int_distribution<int> val(0, 2550 * 900);
  for (int n : {16, 24}) {
    Dct d(n);
    Grid g(n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) (*g.m)[y][x] = val(rng);
    d.TransformDirect(*g.m);
    TMatrixF* direct = NewMatrix<float>(n, n);
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v) (*direct)[u][v] = d.Coefficients()[u][v];
    d.TransformFast(*g.m);
    const float mx = MaxAbs(*direct);
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v) {
        EXPECT_NEAR(d.Coefficients()[u][v], (*direct)[u][v], 1e-6 * mx) << n << " " << u << "," << v;
        // Reference in double precision.
        double s = 0;
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            s += (*g.m)[y][x] * std::cos((2 * y + 1) * u * M_PI / (2 * n)) * std::cos((2 * x + 1) * v * M_PI / (2 * n));
        s *= (u ? std::sqrt(2.0 / n) : std::sqrt(1.0 / n)) * (v ? std::sqrt(2.0 / n) : std::sqrt(1.0 / n));
        EXPECT_NEAR((*direct)[u][v], s, 2e-6 * mx) << n << " " << u << "," << v;
      }
    FreeMatrix(direct);
  }
}

TEST(Dct2D, SizeWithoutFastTableStillTransformsDirectly) {
  EXPECT_FALSE(TDct2D::HasFastTable(20));
  Dct d(20);
  Grid g(20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) (*g.m)[y][x] = x;  // varies along columns only
  d.TransformDirect(*g.m);
  // Only the first row (vertical frequency 0) carries energy.
  for (int u = 1; u < 20; ++u)
    for (int v = 0; v < 20; ++v) EXPECT_LT(std::fabs(d.Coefficients()[u][v]), 1e-3);
  // The values rise from 0 to 19 while the first cosine falls from positive to negative, so this
  // coefficient is negative.
  EXPECT_LT(d.Coefficients()[0][1], -1.0f);
}

}  // namespace
