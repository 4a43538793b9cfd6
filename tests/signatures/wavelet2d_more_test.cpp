/*
 * Tests the 2D decimated, stationary and maximal-overlap wavelet transforms against reference
 * values, a small model written out here, and their own inverses. A forward call returns a
 * coefficient array that the test reads through the sizes in the transform object, hands to the
 * matching inverse and releases with free. Obj owns the wave and the transform built on it and
 * releases both at the end of the scope. The last tests cover band lookup, the image wrapper and
 * non-finite input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signatures/Matrix.h"
#include "signatures/Wavelet1D.h"
#include "signatures/Wavelet2D.h"
#include "signatures/WaveletImage.h"
#include "tests/signatures/wavelet_model.h"

namespace {

using wavelet_model::Close;
using wavelet_model::Get;
using wavelet_model::Words;

struct Obj {
  // The wave must stay declared before the transform: members are initialized in declaration
  // order, and the second is created from the first.
  sWave* w;
  sTransform2D* t;
  Obj(const char* wave, const char* method, int rows, int cols, int J)
      : w(CreateWave(wave)), t(CreateTransform2D(w, method, rows, cols, J)) {}
  ~Obj() {
    FreeTransform2D(t);
    FreeWave(w);
  }
};

std::vector<double> Random(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-50, 50);
  std::vector<double> x(n);
  for (double& v : x) v = d(rng);
  return x;
}

TEST(Wavelet2DMore, DecimatedTransformMatchesPyWaveletsAndInverts) {
  const auto& cases = wavelet_model::Run("dwt2");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // dwt2 wave ext rows cols J
    const int rows = std::stoi(w[3]), cols = std::stoi(w[4]), J = std::stoi(w[5]);
    const auto& x = Get(cases, prefix + " x");
    const auto& c = Get(cases, prefix + " c");
    Obj o(w[1].c_str(), "dwt", rows, cols, J);
    SetExtension2D(o.t, w[2].c_str());
    double* out = Forward2D(o.t, x.data());
    // Close reads as many values as the reference holds, so a length mismatch must stop the test
    // before the comparison.
    ASSERT_EQ(o.t->OutLength, static_cast<int>(c.size())) << prefix;
    EXPECT_TRUE(Close(out, c, 1e-12)) << prefix;
    std::vector<double> back(x.size());
    Inverse2D(o.t, out, back.data());
    EXPECT_TRUE(Close(back.data(), x, 1e-10)) << prefix;
    free(out);
  }
}

TEST(Wavelet2DMore, StationaryTransformMatchesPyWaveletsAndInverts) {
  const auto& cases = wavelet_model::Run("swt2");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // swt2 wave rows cols J
    const int rows = std::stoi(w[2]), cols = std::stoi(w[3]), J = std::stoi(w[4]);
    const auto& x = Get(cases, prefix + " x");
    const auto& c = Get(cases, prefix + " c");
    Obj o(w[1].c_str(), "swt", rows, cols, J);
    double* out = ForwardSwt2D(o.t, x.data());
    // No band is downsampled: three detail bands per level plus one approximation, each of full
    // size, so 16 x 16 with J = 2 gives 7 * 256 = 1792.
    ASSERT_EQ(o.t->OutLength, (3 * J + 1) * rows * cols);
    EXPECT_TRUE(Close(out, c, 1e-12)) << prefix;
    // The huge fill makes an element that the inverse skips, or adds to without clearing, fail the
    // comparison.
    std::vector<double> back(x.size(), 1e300);
    InverseSwt2D(o.t, out, back.data());
    EXPECT_TRUE(Close(back.data(), x, 1e-10)) << prefix;
    free(out);
  }
}

TEST(Wavelet2DMore, RoundTripsOfEveryTransform) {
  const struct {
    int rows, cols;
  } sizes[] = {{24, 24}, {25, 19}, {9, 31}, {32, 16}};
  for (const auto& s : sizes) {
    const auto x = Random(s.rows * s.cols, s.rows * 100 + s.cols);
    for (const char* ext : {"per", "sym"}) {
      Obj o("db2", "dwt", s.rows, s.cols, 2);
      SetExtension2D(o.t, ext);
      double* c = Forward2D(o.t, x.data());
      std::vector<double> back(x.size());
      Inverse2D(o.t, c, back.data());
      EXPECT_TRUE(Close(back.data(), x, 1e-10)) << s.rows << "x" << s.cols << ext;
      free(c);
    }
    const int limit = std::min(LevelLimit(s.rows, 4), LevelLimit(s.cols, 4));
    for (int J = 1; J <= limit; ++J) {
      Obj m("db2", "modwt", s.rows, s.cols, J);
      double* c = ForwardModwt2D(m.t, x.data());
      std::vector<double> back(x.size());
      InverseModwt2D(m.t, c, back.data());
      EXPECT_TRUE(Close(back.data(), x, 1e-10)) << "modwt " << s.rows << "x" << s.cols << " J" << J;
      free(c);
    }
  }
  // The stationary inverse rebuilds every offset pair, so deeper levels invert too.
  const auto x = Random(32 * 24, 5);
  // Both sides must be multiples of 2^J: 32 and 24 divide by 8, while J = 4 would fail on 24.
  for (int J = 1; J <= 3; ++J)
    for (const char* wave : {"haar", "db2"}) {
      Obj o(wave, "SWT", 32, 24, J);
      double* c = ForwardSwt2D(o.t, x.data());
      std::vector<double> back(x.size());
      InverseSwt2D(o.t, c, back.data());
      EXPECT_TRUE(Close(back.data(), x, 1e-10)) << wave << " J" << J;
      free(c);
    }
}

// Independent model of the maximal-overlap analysis: rows then columns at each level.
TEST(Wavelet2DMore, MaximalOverlapOfAConstantAndOfAModel) {
  Obj o("db2", "modwt", 24, 24, 3);
  std::vector<double> x(576, 7.5);
  double* c = ForwardModwt2D(o.t, x.data());
  EXPECT_EQ(o.t->OutLength, 10 * 576);
  // Averaging leaves a constant at 7.5 in the first band, and the detail filters cancel it to 0 in
  // the other nine.
  for (int k = 0; k < 10 * 576; ++k) EXPECT_NEAR(c[k], k < 576 ? 7.5 : 0.0, 1e-12) << k;
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o.t->coeffaccess[k], 576 * k);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(o.t->dimensions[k], 24);
  free(c);

  const int R = 12, C = 10, J = 2;
  const auto y = Random(R * C, 11);
  Obj m("db2", "modwt", R, C, J);
  double* got = ForwardModwt2D(m.t, y.data());
  // Dividing by the square root of 2 makes the low-pass taps sum to 1, so repeated levels do not
  // grow the signal.
  const double s2 = std::sqrt(2.0);
  std::vector<double> g(4), h(4);
  for (int o2 = 0; o2 < 4; ++o2) {
    g[o2] = m.w->lpd[o2] / s2;
    h[o2] = m.w->hpd[o2] / s2;
  }
  // Circular filter with taps M samples apart, along a row when rows is true and down a column
  // otherwise. The double modulo is needed because % keeps the sign of a negative index: k = 0, o2
  // = 3, M = 2, C = 10 gives -6, then 4.
  auto pass = [&](const std::vector<double>& in, int M, bool rows, const std::vector<double>& f) {
    std::vector<double> out(in.size());
    for (int r = 0; r < R; ++r)
      for (int k = 0; k < C; ++k) {
        double s = 0;
        for (int o2 = 0; o2 < 4; ++o2)
          s += rows ? f[o2] * in[r * C + ((k - o2 * M) % C + C) % C] : f[o2] * in[((r - o2 * M) % R + R) % R * C + k];
        out[r * C + k] = s;
      }
    return out;
  };
  std::vector<double> a = y, expected((3 * J + 1) * R * C);
  for (int j = 1; j <= J; ++j) {
    const int M = 1 << (j - 1);
    const auto lo = pass(a, M, true, g), hi = pass(a, M, true, h);
    const auto A = pass(lo, M, false, g), H = pass(lo, M, false, h), V = pass(hi, M, false, g), D = pass(hi, M, false, h);
    // Coarse levels come first, right after the approximation. With J = 2 and 120 values a band,
    // level 2 starts at 120 and level 1 at 480, ending at 840.
    const int base = (3 * (J - j) + 1) * R * C;
    std::copy(H.begin(), H.end(), expected.begin() + base);
    std::copy(V.begin(), V.end(), expected.begin() + base + R * C);
    std::copy(D.begin(), D.end(), expected.begin() + base + 2 * R * C);
    a = A;
  }
  std::copy(a.begin(), a.end(), expected.begin());
  EXPECT_TRUE(Close(got, expected, 1e-12));
  free(got);
}

TEST(Wavelet2DMore, BandAccessOfTheSignatureLayout) {
  Obj o("db2", "modwt", 24, 24, 3);
  std::vector<double> x(576, 1.0);
  // Forward2D gives the decimated layout even for an object created as modwt, so the sides go 24,
  // 12, 6, 3.
  double* c = Forward2D(o.t, x.data());
  int32_t rows = 0, cols = 0;
  EXPECT_EQ(GetCoeffs2D(o.t, c, 3, "A", &rows, &cols), c);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 3);
  // The order is A, then H, V, D from level 3 to level 1: 9 + 27 + 108 = 144 values precede level
  // 1, and its D follows two bands of 144, at 432.
  EXPECT_EQ(GetCoeffs2D(o.t, c, 1, "D", &rows, &cols), c + 432);
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(cols, 12);
  EXPECT_EQ(GetCoeffs2D(o.t, c, 2, "V", &rows, &cols), c + 72);
  EXPECT_EQ(rows, 6);
  testing::internal::CaptureStdout();
  PrintTransform2D(o.t);
  PrintMatrix(c, 1, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  // The constant 1 doubles at each level (root 2 per direction), so three levels print 8.
  for (const char* part : {"modwt", "wt->dimensions[4]", "Diagonal", "wt->coeffaccess[9]=432", "MATRIX Order : 1 X 2",
                           "R0: 8 8 :R0"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  free(c);
}

TEST(Wavelet2DMore, WaveletImageWithInverseRebuildsItsInput) {
  TWaveletImage img(24, 24, 3, true);
  EXPECT_EQ(img.InverseTransform(), nullptr);  // nothing transformed yet
  TMatrixI* g = NewMatrix<int32_t>(24, 24);
  std::mt19937 rng(4);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) (*g)[y][x] = static_cast<int32_t>(rng() % 256);
  img.LoadGrid(*g);
  img.Transform();
  const double* back = img.InverseTransform();
  ASSERT_NE(back, nullptr);
  for (int k = 0; k < 576; ++k) EXPECT_NEAR(back[k], (*g)[k / 24][k % 24], 1e-9) << k;
  FreeMatrix(g);
  TWaveletImage plain(24, 24, 3, false);
  EXPECT_EQ(plain.InverseTransform(), nullptr);
}

TEST(Wavelet2DMore, NonFiniteValuesPassThrough) {
  auto x = Random(16 * 16, 3);
  x[40] = std::numeric_limits<double>::infinity();
  x[41] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> back(x.size());
  Obj o("db2", "swt", 16, 16, 2);
  // Each inverse needs the layout of its own forward, so the pairs below must not be mixed. The
  // inverse results are not compared; the calls just have to return.
  for (auto fwd : {Forward2D, ForwardSwt2D, ForwardModwt2D}) {
    double* c = fwd(o.t, x.data());
    bool nan = false;
    for (int k = 0; k < o.t->OutLength; ++k) nan |= std::isnan(c[k]);
    EXPECT_TRUE(nan);
    if (fwd == Forward2D) Inverse2D(o.t, c, back.data());
    if (fwd == ForwardSwt2D) InverseSwt2D(o.t, c, back.data());
    if (fwd == ForwardModwt2D) InverseModwt2D(o.t, c, back.data());
    free(c);
  }
}

}  // namespace
