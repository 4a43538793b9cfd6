// Trigonometry tables, the windowed FFT power spectrum and the 1-D DCT.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/FastTrigo.h"
#include "signatures/Dct1D.h"

namespace {

const double kPi = 3.14159265358979323846;

TEST(FastTrigoTest, TablesHoldCosinesAndSinesWithExactMirrors) {
  for (int32_t n : {4, 8, 12, 128, 2048}) {
    SCOPED_TRACE(n);
    TFastTrigo t(n);
    ASSERT_EQ(t.N, n);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(t.Cos[k], std::cos(2 * kPi * k / n), 1e-6) << k;
      EXPECT_NEAR(t.Sin[k], std::sin(2 * kPi * k / n), 1e-6) << k;
    }
    // Entry k pairs with n - k, for n = 8 indexes 3 and 5. Exact comparison allows no rounding
    // difference, so the two must be equal apart from sign. At k = n / 2 the sine is compared with
    // its own negation and so has to be zero.
    for (int32_t k = 1; k < n; ++k) {
      EXPECT_EQ(t.Cos[k], t.Cos[n - k]) << k;
      EXPECT_EQ(t.Sin[k], -t.Sin[n - k]) << k;
    }
    for (int32_t k = 0; k <= n / 2; ++k) EXPECT_EQ(t.Cos[k], -t.Cos[n / 2 - k]) << k;
    EXPECT_EQ(t.Cos[n / 4], 0.0f);
    EXPECT_EQ(t.Sin[n / 4], 1.0f);
    EXPECT_EQ(t.Cos[0], 1.0f);
  }
}

TEST(FastTrigoTest, SizeNotDivisibleByFourThrows) {
  // 2050 is 4 * 512 + 2, so being even is not enough to be accepted. ADD_FAILURE is reached when
  // the constructor returns normally.
  for (int32_t n : {1, 2, 6, 2050}) {
    try {
      TFastTrigo t(n);
      ADD_FAILURE() << n;
    } catch (const ExceptionEx& e) {
      EXPECT_EQ(e.File, u"LibGen");
      EXPECT_EQ(e.Operation, u"TFastTrigo");
      EXPECT_EQ(e.Message, u"FastTrigo conceptual error!!!");
      EXPECT_EQ(e.Level, 4);
      EXPECT_EQ(e.Details, IntToStr(n) + u" is not devided by 4");
      EXPECT_EQ(e.Code, -1);
    }
  }
}

// Power spectrum of the (optionally windowed) input in double precision.
std::vector<double> ReferencePower(const std::vector<int16_t>& x, const TFft* windowOf) {
  const size_t n = x.size();
  std::vector<double> p(n);
  for (size_t k = 0; k < n; ++k) {
    double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      // The weights come from the TFft under test, so this reference judges the transform and not
      // the window. A null windowOf means weight 1.
      const double v = x[j] * (windowOf ? windowOf->Window().Items[j].re : 1.0);
      // Reducing j * k modulo n drops whole turns, which leaves the cosine and sine unchanged and
      // keeps the angle small enough to stay accurate. For n = 24, j = 5, k = 7 the index 35
      // becomes 11.
      const double a = -2 * kPi * double((j * k) % n) / double(n);
      re += v * std::cos(a);
      im += v * std::sin(a);
    }
    p[k] = re * re + im * im;
  }
  return p;
}

std::vector<int16_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(d(rng));
  return x;
}

void Spectrum(TFft& f, const std::vector<int16_t>& x, bool window) {
  if (f.IsPowerOfTwo())
    f.PowerSpectrum(x.data(), window);
  else
    f.PowerSpectrumDirect(x.data(), window);
}

TEST(FftTest, WindowIsSymmetricWithFlatTopOfTwoSamples) {
  TFft f(2048);
  const TSpectrumElement* w = f.Window().Items;
  EXPECT_EQ(w[0].re, 0.0f);
  EXPECT_EQ(w[2047].re, 0.0f);
  EXPECT_EQ(w[1023].re, 1.0f);
  EXPECT_EQ(w[1024].re, 1.0f);
  TFastTrigo t(2048);
  // At i = 1023 this formula would give about 1 - 2.4e-6, which a float can tell from 1, so the
  // loop stops at 1022 and the two centre weights are checked as exact ones above.
  for (int i = 0; i < 1023; ++i) EXPECT_EQ(w[i].re, 0.5f * (1.0f - t.Cos[i])) << i;
  for (int i = 0; i < 2048; ++i) {
    EXPECT_EQ(w[i].re, w[2047 - i].re) << i;
    EXPECT_EQ(w[i].im, 0.0f);
  }
  // Not the periodic Hann window: the weight just below the centre is 1, not cos-derived.
  EXPECT_LT(w[1022].re, 1.0f);
}

TEST(FftTest, ImpulseGivesFlatPowerOnBothPaths) {
  // Sizes 2048 (fast) and 12, 24 (direct matrix). An impulse at sample 0 also checks that the
  // matrix's column 0 is filled.
  for (int32_t n : {2048, 12, 24}) {
    // Moving an impulse changes the phase of a bin but not its magnitude, so wherever it sits the
    // power is 1000 * 1000 = 1e6.
    for (int32_t at : {0, 5, n - 1}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " at=" << at);
      TFft f(n);
      std::vector<int16_t> x(n, 0);
      x[at] = 1000;
      Spectrum(f, x, false);
      for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(f.Data().Items[k].power, 1.0e6f, 1.0) << k;
    }
  }
}

TEST(FftTest, ZeroFrameHasNoPower) {
  for (int32_t n : {2048, 20}) {
    TFft f(n);
    std::vector<int16_t> x(n, 0);
    Spectrum(f, x, true);
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(f.Data().Items[k].power, 0.0f);
  }
}

TEST(FftTest, BothPathsMatchReferenceAndMirrorExactly) {
  // 2048 and 64 take the fast path, 24 and 30 the direct one. 30 is not a multiple of four, so
  // TFft is expected to accept a size that TFastTrigo refuses when given it directly.
  for (int32_t n : {2048, 64, 24, 30}) {
    for (bool window : {false, true}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " window=" << window);
      TFft f(n);
      const auto x = Noise(n, 7 + n);
      Spectrum(f, x, window);
      const auto ref = ReferencePower(x, window ? &f : nullptr);
      double peak = 0;
      for (double v : ref) peak = std::max(peak, v);
      for (int32_t k = 0; k < n; ++k) {
        // The tolerance scales with the largest bin because rounding error from strong bins also
        // lands in weak ones, where a limit relative to the bin itself would be too tight.
        EXPECT_NEAR(f.Data().Items[k].power, ref[k], peak * 1e-5) << k;
        if (k > n / 2) {
          EXPECT_EQ(f.Data().Items[k].power, f.Data().Items[n - k].power) << k;
        }
      }
    }
  }
}

TEST(FftTest, WindowDropsTheEdgeSamples) {
  TFft f(2048);
  auto x = Noise(2048, 3);
  f.PowerSpectrum(x.data(), true);
  // The second run reports through the same f, so the first powers are copied out. Samples 0 and
  // 2047 have weight zero, so even extreme values there must leave the powers exactly as they
  // were.
  std::vector<float> before(2048);
  for (int k = 0; k < 2048; ++k) before[k] = f.Data().Items[k].power;
  x[0] = 32767;
  x[2047] = -32768;
  f.PowerSpectrum(x.data(), true);
  for (int k = 0; k < 2048; ++k) EXPECT_EQ(f.Data().Items[k].power, before[k]) << k;
}

TEST(FftTest, SizesOneAndTwoThrowTheTableException) {
  for (int32_t n : {1, 2}) {
    try {
      TFft f(n);
      ADD_FAILURE() << n;
    } catch (const ExceptionEx& e) {
      EXPECT_EQ(e.Operation, u"TFastTrigo");
    }
  }
}

std::vector<double> ReferenceDct(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> out(n);
  for (size_t m = 0; m < n; ++m)
    for (size_t k = 0; k < n; ++k) out[m] += x[k] * std::cos(kPi * m * (2 * k + 1) / (2.0 * n));
  return out;
}

TEST(Dct1DTest, ConstantGivesSumInFirstCoefficientOnly) {
  for (int32_t n : {2, 4, 32, 64}) {
    SCOPED_TRACE(n);
    TDct1D d(n);
    std::vector<float> x(n, 2.5f);
    const TFloatVector& out = d.FastDCT(x.data());
    EXPECT_FLOAT_EQ(out.Values[0], n * 2.5f);
    for (int32_t m = 1; m < n; ++m) EXPECT_NEAR(out.Values[m], 0.0f, 1e-4) << m;
  }
}

TEST(Dct1DTest, SizeTwo) {
  TDct1D d(2);
  const float x[2] = {3.0f, -1.5f};
  const TFloatVector& out = d.FastDCT(x);
  EXPECT_EQ(out.Values[0], 1.5f);
  EXPECT_FLOAT_EQ(out.Values[1], static_cast<float>(std::cos(kPi / 4)) * 4.5f);
}

TEST(Dct1DTest, FastAndDirectAgreeWithReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-10.0f, 10.0f);
  for (int32_t n : {4, 8, 16, 32, 64, 128}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    const auto ref = ReferenceDct(x);
    TDct1D dct(n);
    // FastDCT and DirectDCT return references, not copies, so the fast values are saved first in
    // case the second call reuses the same storage.
    std::vector<float> fast(n);
    const TFloatVector& a = dct.FastDCT(x.data());
    for (int32_t m = 0; m < n; ++m) fast[m] = a.Values[m];
    const TFloatVector& b = dct.DirectDCT(x.data());
    for (int32_t m = 0; m < n; ++m) {
      EXPECT_NEAR(fast[m], ref[m], 1e-3 * n) << m;
      EXPECT_NEAR(b.Values[m], ref[m], 1e-3 * n) << m;
    }
  }
  // A size that is not a power of two has the direct product only.
  std::vector<float> x(12);
  for (auto& v : x) v = d(rng);
  TDct1D dct(12);
  EXPECT_FALSE(dct.IsPowerOfTwo());
  const auto ref = ReferenceDct(x);
  const TFloatVector& b = dct.DirectDCT(x.data());
  for (int32_t m = 0; m < 12; ++m) EXPECT_NEAR(b.Values[m], ref[m], 1e-3) << m;
}

TEST(Dct1DTest, CosineTableMirrorsExactly) {
  TDct1D d(32);
  const TFloatMatrix& C = d.Cosines();
  // Replacing k by 31 - k turns the angle a into l * pi - a, which keeps the cosine for even l and
  // negates it for odd l. Column 20 mirrors column 11.
  for (int l = 0; l < 32; ++l)
    for (int k = 16; k < 32; ++k) EXPECT_EQ(C[l][k], (l % 2 ? -1.0f : 1.0f) * C[l][31 - k]);
}

TEST(Dct1DTest, FastDctOnOtherSizeThrows) {
  // Construction with 12 succeeds; the size is rejected when FastDCT is called.
  TDct1D d(12);
  std::vector<float> x(12, 1.0f);
  try {
    d.FastDCT(x.data());
    ADD_FAILURE();
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.File, u"DCT1D");
    EXPECT_EQ(e.Operation, u"FastDCT");
    EXPECT_EQ(e.Message, u"Dimension is not power of two!");
    EXPECT_EQ(e.Details, u"Dimension is 12!!!");
    EXPECT_EQ(e.Level, 4);
    EXPECT_EQ(e.Code, -1);
  }
}

TEST(PowerOfTwoTest, Exponents) {
  EXPECT_EQ(PowerOfTwoExponent(0), -1);
  EXPECT_EQ(PowerOfTwoExponent(1), 0);
  EXPECT_EQ(PowerOfTwoExponent(2048), 11);
  // This is the largest power of two a signed 32-bit int holds. The error value -1 cannot clash
  // with a real exponent, since the input 1 already gives 0.
  EXPECT_EQ(PowerOfTwoExponent(1 << 30), 30);
  EXPECT_EQ(PowerOfTwoExponent(12), -1);
  EXPECT_EQ(PowerOfTwoExponent(-2048), -1);
}

}  // namespace
