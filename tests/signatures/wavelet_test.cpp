/*
 * Checks the wavelet filters, the 2D transform and the 64-bit region hash against values worked
 * out by hand. Most image tests fill a 24 by 24 matrix, pass it to LoadGrid, call Transform and
 * read the flat array of 576 coefficients it returns. Other tests build a wave and a transform
 * directly, which lets them use odd sizes and other extension rules; there the output block, the
 * transform and the wave are released by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "signatures/Matrix.h"
#include "signatures/Wavelet2D.h"
#include "signatures/WaveletImage.h"

namespace {

// The db2 scaling filter: the four values add up to the square root of 2. They are compared with
// the library's filters by exact equality, so every digit matters.
const double h0 = 0.48296291314453416, h1 = 0.8365163037378079, h2 = 0.2241438680420134, h3 = -0.12940952255126037;

struct Grid {
  TMatrixI* m = NewMatrix<int32_t>(24, 24);
  ~Grid() { FreeMatrix(m); }
};

TEST(Wavelet, FilterLengthsAndDb2Filters) {
  // A length of -1 means the name is not known. The dbN and symN filters have 2N taps (db10 gives
  // 20, sym20 gives 40) and coif3 has 6 * 3 = 18. The table also pins the ends of the families:
  // db38 exists and db39 does not, and sym1 is refused although db1 is accepted.
  struct {
    const char* name;
    int len;
  } cases[] = {{"haar", 2}, {"db1", 2},   {"db2", 4},     {"db10", 20},  {"db38", 76},   {"db39", -1},
               {"bior2.2", 6}, {"rbior3.9", 20}, {"coif3", 18}, {"coif18", -1}, {"sym2", 4}, {"sym20", 40},
               {"sym1", -1}, {"meyer", 102}, {"gauss", -1}};
  for (auto& c : cases) EXPECT_EQ(LookupFilterLength(c.name), c.len) << c.name;

  sWave* w = CreateWave("db2");
  EXPECT_STREQ(w->Name, "db2");
  EXPECT_EQ(w->FilterLength, 4);
  // All four filters come from one: lpr is h in order, lpd is lpr reversed, hpr is lpd with every
  // second sign flipped, and hpd is hpr reversed.
  const double lpd[4] = {h3, h2, h1, h0}, hpd[4] = {-h0, h1, -h2, h3}, lpr[4] = {h0, h1, h2, h3},
               hpr[4] = {h3, -h2, h1, -h0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w->lpd[k], lpd[k]);
    EXPECT_EQ(w->hpd[k], hpd[k]);
    EXPECT_EQ(w->lpr[k], lpr[k]);
    EXPECT_EQ(w->hpr[k], hpr[k]);
  }
  // A low-pass sum of sqrt(2) scales a constant by 2 per 2D level, once for rows and once for
  // columns. The zero high-pass sum makes the detail bands of a constant vanish. ConstantGrid
  // relies on both.
  EXPECT_NEAR(w->lpd[0] + w->lpd[1] + w->lpd[2] + w->lpd[3], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(w->hpd[0] + w->hpd[1] + w->hpd[2] + w->hpd[3], 0.0, 1e-15);
  FreeWave(w);
}

TEST(Wavelet, LevelLimitAndPowerOfTwo) {
  // The limits fit log2(n / (4 - 1)) rounded to the nearest whole number: 16 / 3 gives 2.42 and so
  // 2, while 17 / 3 gives 2.50 and just reaches 3.
  struct {
    int n, limit;
  } cases[] = {{3, 0}, {5, 1}, {12, 2}, {16, 2}, {17, 3}, {24, 3}, {48, 4}, {100, 5}};
  for (auto& c : cases) EXPECT_EQ(LevelLimit(c.n, 4), c.limit) << c.n;
  // Every number is a multiple of 2^0. 24 is 3 * 8, so it passes for 3 halvings and fails for 4.
  EXPECT_TRUE(IsMultipleOfPow2(7, 0));
  EXPECT_TRUE(IsMultipleOfPow2(24, 3));
  EXPECT_FALSE(IsMultipleOfPow2(24, 4));
  EXPECT_FALSE(IsMultipleOfPow2(25, 1));
}

TEST(Wavelet, SignatureLayout) {
  TWaveletImage img(24, 24, 3, false);
  Grid g;
  FillMatrix(*g.m, 0);
  img.LoadGrid(*g.m);
  img.Transform();
  const sTransform2D* t = img.Transform2D();
  EXPECT_EQ(t->OutLength, 576);
  EXPECT_EQ(t->BandCount, 10);
  // Pairs of band height and width, coarsest level first: three halvings take 24 to 12, 6 and 3.
  const int dims[6] = {3, 3, 6, 6, 12, 12};
  // Start of each band in the flat array. The approximation and the three level 3 bands take 9
  // values each, the level 2 bands 36 each and the level 1 bands 144 each, so the last one ends at
  // 432 + 144 = 576.
  const int access[10] = {0, 9, 18, 27, 36, 72, 108, 144, 288, 432};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t->dimensions[k], dims[k]);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(t->coeffaccess[k], access[k]);
  EXPECT_STREQ(t->Extension, "per");
  EXPECT_STREQ(t->Method, "modwt");
}

TEST(Wavelet, ConstantGrid) {
  TWaveletImage img(24, 24, 3, false);
  Grid g;
  FillMatrix(*g.m, 1000);
  img.LoadGrid(*g.m);
  const double* c = img.Transform();
  for (int k = 0; k < 576; ++k) {
    // Three levels double the constant three times, 1000 * 2^3 = 8000, in the 3 * 3 approximation
    // cells.
    if (k < 9)
      EXPECT_NEAR(c[k], 8000.0, 1e-9) << k;
    else
      EXPECT_NEAR(c[k], 0.0, 1e-9) << k;
  }
  // The arguments are x0, y0, x1, y1 with both ends included, over the flat array seen as rows of
  // 24. Nine cells of 8000 give 72000; a range whose end lies before its start gives exactly 0;
  // and cell (7, 2) is index 2 * 24 + 7 = 55.
  EXPECT_NEAR(img.SumRect(0, 0, 8, 0), 72000.0, 1e-8);
  EXPECT_EQ(img.SumRect(0, 1, 8, 0), 0.0);
  EXPECT_EQ(img.SumRect(5, 0, 4, 0), 0.0);
  EXPECT_EQ(img.SumRect(3, 0, 3, 0), c[3]);
  EXPECT_EQ(img.SumRect(7, 2, 7, 2), c[55]);
}

// Bands by position: 0 approximation, then H, V, D of level 3, 2, 1.
int BandOf(int pos) {
  const int starts[10] = {0, 9, 18, 27, 36, 72, 108, 144, 288, 432};
  int b = 0;
  while (b < 9 && pos >= starts[b + 1]) ++b;
  // After the approximation the bands repeat in threes. Position 120 lies in band 6, and (6 - 1) %
  // 3 = 2 picks 'D'.
  return b == 0 ? 'A' : "HVD"[(b - 1) % 3];
}

TEST(Wavelet, RowOrColumnOnlyInputsLeaveTheCrossBandsEmpty) {
  for (bool byColumn : {true, false}) {
    TWaveletImage img(24, 24, 3, false);
    Grid g;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) (*g.m)[y][x] = byColumn ? (x * x * 7) % 53 : (y * 11) % 29 + 100 * (y < 12);
    img.LoadGrid(*g.m);
    const double* c = img.Transform();
    double crossed = 0, kept = 0;
    for (int k = 9; k < 576; ++k) {
      const int band = BandOf(k);
      // Values that depend on x only are constant down each column, so the high-pass in that
      // direction yields zero and H and D stay empty. For values that depend on y only, V and D
      // are the empty ones.
      const bool cross = band == 'D' || band == (byColumn ? 'H' : 'V');
      (cross ? crossed : kept) += std::fabs(c[k]);
    }
    EXPECT_LT(crossed, 1e-9) << byColumn;
    EXPECT_GT(kept, 1.0) << byColumn;
  }
}

TEST(Wavelet, PeriodicTransformKeepsEnergyAndTransformsTwiceAlike) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(0, 100000);
  TWaveletImage img(24, 24, 3, false);
  Grid g;
  double energy = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      (*g.m)[y][x] = v(rng);
      // The cast comes before the product because 100000 squared does not fit in 32 bits.
      energy += double((*g.m)[y][x]) * (*g.m)[y][x];
    }
  img.LoadGrid(*g.m);
  const double* c1 = img.Transform();
  // Copied before the second Transform, so the comparison below holds even if both calls return
  // the same storage.
  std::vector<double> first(c1, c1 + 576);
  double e2 = 0;
  for (double c : first) e2 += c * c;
  // An orthonormal transform keeps the sum of squares. The tolerance is relative because the
  // energy is near 2e12.
  EXPECT_NEAR(e2, energy, energy * 1e-12);
  const double* again = img.Transform();
  for (int k = 0; k < 576; ++k) EXPECT_EQ(again[k], first[k]);
}

// One level along a single row, checked against the db2 formula with periodic wrap.
TEST(Wavelet, AnalysisKernelsAndOddSizes) {
  sWave* w = CreateWave("db2");
  const double x[7] = {1, 4, 9, 16, 25, 36, 49};
  auto v = [&](int n, int p) {
    // Odd n: the sequence repeats its last value once, period n + 1.
    if (p >= 0 && p < n) return x[p];
    // For n = 6, position -1 reads x[5] and position 6 reads x[0]. For n = 7, positions -1 and 7
    // both read the repeated x[6], and position 8 wraps to x[0].
    if (n % 2 == 0) return x[p < 0 ? p + n : p - n];
    if (p == -1 || p == n) return x[n - 1];
    return x[p < -1 ? p + n + 1 : p - n - 1];
  };
  for (int n : {6, 7}) {
    const int m = (n + 1) / 2;
    double a[4], d[4];
    AnalyzePeriodic(x, n, w->lpd, w->hpd, 4, a, m, d, 1, 1);
    for (int i = 0; i < m; ++i) {
      // Tap j of the filter meets sample 2i + 2 - j, so output i reads samples 2i - 1 to 2i + 2
      // and both ends need the wrap.
      const double ea = h3 * v(n, 2 * i + 2) + h2 * v(n, 2 * i + 1) + h1 * v(n, 2 * i) + h0 * v(n, 2 * i - 1);
      const double ed = -h0 * v(n, 2 * i + 2) + h1 * v(n, 2 * i + 1) - h2 * v(n, 2 * i) + h3 * v(n, 2 * i - 1);
      EXPECT_NEAR(a[i], ea, 1e-12) << n << " " << i;
      EXPECT_NEAR(d[i], ed, 1e-12) << n << " " << i;
    }
  }
  // 25 columns give 13 values per row at level 1.
  sTransform2D* t = CreateTransform2D(w, "dwt", 8, 25, 1);
  std::vector<double> in(200, 5.0);
  double* out = Forward2D(t, in.data());
  EXPECT_EQ(t->dimensions[0], 4);
  EXPECT_EQ(t->dimensions[1], 13);
  // The output holds 208 values for 200 inputs, because the odd width is rounded up to 13 in each
  // of the four bands.
  EXPECT_EQ(t->OutLength, 4 * 4 * 13);
  // Constant rows stay constant through the extended periodic rule.
  for (int k = 0; k < 52; ++k) EXPECT_NEAR(out[k], 10.0, 1e-12);
  for (int k = 52; k < 208; ++k) EXPECT_NEAR(out[k], 0.0, 1e-12);
  free(out);
  FreeTransform2D(t);
  FreeWave(w);
}

TEST(Wavelet, SymmetricExtensionSizes) {
  sWave* w = CreateWave("db2");
  sTransform2D* t = CreateTransform2D(w, "dwt", 24, 24, 3);
  SetExtension2D(t, "sym");
  EXPECT_STREQ(t->Extension, "sym");
  std::vector<double> in(576, 1.0);
  double* out = Forward2D(t, in.data());
  // Symmetric extension keeps extra border values: with 4 taps a side n becomes (n + 3) / 2
  // rounded down, so 24 gives 13, 8 and 5. The total is 4 * 25 + 3 * 64 + 3 * 169 = 799.
  EXPECT_EQ(t->OutLength, 799);
  const int dims[6] = {5, 5, 8, 8, 13, 13};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t->dimensions[k], dims[k]);
  EXPECT_NEAR(out[0], 8.0, 1e-12);  // symmetric extension of a constant stays constant
  free(out);
  // Upper-case method texts are stored lower case and take the same branches.
  sTransform2D* up = CreateTransform2D(w, "MODWT", 24, 24, 1);
  EXPECT_STREQ(up->Method, "modwt");
  SetExtension2D(up, "per");
  EXPECT_STREQ(up->Extension, "per");
  EXPECT_EQ(up->BandCount, 4);
  FreeTransform2D(up);
  FreeTransform2D(t);
  FreeWave(w);
}

TEST(Wavelet, UnknownExtensionGivesNoOutput) {
  sWave* w = CreateWave("db2");
  sTransform2D* t = CreateTransform2D(w, "dwt", 24, 24, 1);
  // Written straight into the field, past SetExtension2D, so that Forward2D itself meets a text it
  // does not know. It returns null, which leaves no output to free.
  std::strcpy(t->Extension, "zpd");
  std::vector<double> in(576, 1.0);
  EXPECT_EQ(Forward2D(t, in.data()), nullptr);
  EXPECT_EQ(t->OutLength, 0);
  FreeTransform2D(t);
  FreeWave(w);
}

TEST(Wavelet, RegionHashOfAZeroGridIsAllOnes) {
  // Every coefficient equals its rectangle's mean (0): each bit is 1.
  TWaveletImage img(24, 24, 3, false);
  Grid g;
  FillMatrix(*g.m, 0);
  uint64_t w = 0;
  img.RegionHash64(*g.m, w);
  EXPECT_EQ(w, ~uint64_t{0});
}

TEST(Wavelet, RegionHashBitsFollowTheRectangles) {
  // A bright left half: the approximation row's bits show which coarse cells are bright.
  TWaveletImage img(24, 24, 3, false);
  Grid g;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) (*g.m)[y][x] = x < 8 ? 1000 : 0;
  uint64_t w = 0;
  // RegionHash64 takes the matrix directly, with no LoadGrid or Transform before it, and its
  // coefficients stay readable through Coeffs and SumRect.
  img.RegionHash64(*g.m, w);
  const double* c = img.Coeffs();
  const double mean0 = img.SumRect(0, 0, 8, 0) / 9;
  for (int k = 0; k < 9; ++k) EXPECT_EQ((w >> k) & 1, c[k] >= mean0 ? 1u : 0u) << k;
  // This rectangle covers columns 0 to 3 of rows 2 to 4, which is 12 cells. Its bits are 42 to 53,
  // row by row; bit 42 belongs to index 48 and bit 53 to index 99.
  const double mean7 = img.SumRect(0, 2, 3, 4) / 12;
  int bit = 42;
  for (int y = 2; y <= 4; ++y)
    for (int x = 0; x <= 3; ++x, ++bit) EXPECT_EQ((w >> bit) & 1, c[24 * y + x] >= mean7 ? 1u : 0u) << bit;
}

}  // namespace
