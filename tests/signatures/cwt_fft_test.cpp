/*
 * Checks a complex FFT, a real convolution built on it and a continuous wavelet transform by
 * comparing each with results obtained another way: a long double DFT, a direct sum, tabulated
 * constants or the output of wavelet_model. The transforms live behind pointers that a test
 * creates, runs and frees by hand. For wavelets the order is create, optionally change padding or
 * scales, run ForwardCwt, then InverseCwt. The inverse gets no coefficients as an argument, so it
 * depends on what the forward pass left in the same object. Tolerances grow with the transform
 * size or the data where rounding does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "signatures/Cwt.h"
#include "signatures/FftConv.h"
#include "tests/signatures/wavelet_model.h"

namespace {

using wavelet_model::Close;
using wavelet_model::Get;
using wavelet_model::Words;

constexpr double kPi = 3.14159265358979323846;

std::vector<sComplex> RandomComplex(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d;
  std::vector<sComplex> x(n);
  // Braced initialisation evaluates left to right, so the real part takes the first draw and a
  // given seed keeps producing the same vector.
  for (auto& v : x) v = {d(rng), d(rng)};
  return x;
}

// Naive DFT in long double: X[k] = sum_j x[j] exp(-2 pi i sign j k / n).
std::vector<std::complex<long double>> Dft(const std::vector<sComplex>& x, int sign) {
  const int n = static_cast<int>(x.size());
  std::vector<std::complex<long double>> X(n);
  for (int k = 0; k < n; ++k) {
    std::complex<long double> s = 0;
    for (int j = 0; j < n; ++j) {
      // The product is widened before the multiplication and then reduced modulo n, so the angle
      // stays below one turn. For n = 1001 and j = k = 1000 the index 1000000 becomes 1.
      const long double a = -2.0L * kPi * sign * static_cast<long double>((static_cast<long long>(j) * k) % n) / n;
      s += std::complex<long double>(x[j].re, x[j].im) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    X[k] = s;
  }
  return X;
}

TEST(FftConv, TransformsOfEveryFactorMatchTheDefinitionAndInvert) {
  // The list mixes prime powers such as 343 = 7 * 7 * 7, products of different primes such as 1001
  // = 7 * 11 * 13, and larger primes such as 17 and 97, so that different factor code is
  // exercised, along with the trivial length 1.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21, 25, 27, 30, 35, 49, 64, 77, 97,
                100, 105, 121, 128, 143, 169, 210, 221, 256, 343, 360, 1000, 1001}) {
    const auto x = RandomComplex(n, n);
    for (int dir : {1, -1}) {
      sFft* f = CreateFft(n, dir);
      std::vector<sComplex> X(n);
      RunFft(f, x.data(), X.data());
      const auto ref = Dft(x, dir);
      double worst = 0;
      for (int k = 0; k < n; ++k)
        worst = std::max(worst, static_cast<double>(std::abs(std::complex<long double>(X[k].re, X[k].im) - ref[k])));
      EXPECT_LT(worst, 1e-12 * std::sqrt(static_cast<double>(n)) * 10) << n << " dir " << dir;
      FreeFft(f);
    }
    // Forward then inverse gives n times the input.
    sFft* fwd = CreateFft(n, 1);
    sFft* inv = CreateFft(n, -1);
    std::vector<sComplex> y(x);
    // Input and output are the same buffer here, unlike above, so RunFft must also work in place.
    // Neither direction scales its result, hence the division by n below.
    RunFft(fwd, y.data(), y.data());
    RunFft(inv, y.data(), y.data());
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(y[k].re / n, x[k].re, 1e-12) << n;
      EXPECT_NEAR(y[k].im / n, x[k].im, 1e-12) << n;
    }
    FreeFft(fwd);
    FreeFft(inv);
  }
}

TEST(FftConv, ConvolutionByFftEqualsTheDirectSum) {
  const double x[3] = {1, 2, 3}, h[2] = {1, -1};
  double y[4];
  DirectConvolution(x, 3, h, 2, y);
  // The length is 3 + 2 - 1 = 4 and the sums are 1, 2 - 1, 3 - 2 and -3. Small integers are exact
  // in a double, so plain equality is enough.
  const double expected[4] = {1, 1, 1, -3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], expected[i]);
  EXPECT_EQ(FftConvolutionLength(4), 4);
  EXPECT_EQ(FftConvolutionLength(11), 12);
  EXPECT_EQ(FftConvolutionLength(13), 14);
  EXPECT_EQ(FftConvolutionLength(17), 18);
  EXPECT_EQ(FftConvolutionLength(23), 24);
  EXPECT_EQ(FftConvolutionLength(1), 2);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> d(-1, 1);
  for (auto [nx, nh] : {std::pair{1, 1}, {5, 3}, {11, 11}, {13, 7}, {77, 12}, {143, 30}, {200, 4}, {1000, 169}}) {
    std::vector<double> a(nx), b(nh), direct(nx + nh - 1), fft(nx + nh - 1);
    for (double& v : a) v = d(rng);
    for (double& v : b) v = d(rng);
    DirectConvolution(a.data(), nx, b.data(), nh, direct.data());
    sFftConvolution* c = CreateFftConvolution(nx, nh);
    EXPECT_EQ(c->clen % 2, 0);
    // A circular convolution shorter than nx + nh - 1 would wrap its tail onto the first samples,
    // so this bound is what makes the result match the direct sum. For 143 and 30 it is 172.
    EXPECT_GE(c->clen, nx + nh - 1);
    RunFftConvolution(c, a.data(), b.data(), fft.data());
    FreeFftConvolution(c);
    for (int i = 0; i < nx + nh - 1; ++i) EXPECT_NEAR(fft[i], direct[i], 1e-12 * std::sqrt(nx)) << nx << " " << nh;
  }
}

TEST(Cwt, CreationDefaultsAndEdges) {
  // A param of 0 selects the default of the wavelet, 6, 4 or 2, while other values are kept, even
  // a fractional 2.5. The aliases morl and dgauss are stored under the main name.
  const struct {
    const char* name;
    double param, used;
    const char* stored;
    int mother;
  } cases[] = {{"morlet", 0, 6, "morlet", 0}, {"morl", 5, 5, "morlet", 0}, {"paul", 0, 4, "paul", 1},
               {"paul", 20, 20, "paul", 1},   {"dog", 0, 2, "dog", 2},      {"dgauss", 6, 6, "dog", 2},
               {"dog", 2.5, 2.5, "dog", 2}};
  for (const auto& c : cases) {
    sContinuousTransform* t = CreateContinuousTransform(c.name, c.param, 1000, 0.25, 12);
    EXPECT_STREQ(t->WaveName, c.stored);
    EXPECT_EQ(t->Param, c.used);
    EXPECT_EQ(t->Mother, c.mother);
    EXPECT_EQ(t->PadLength, 2048);
    EXPECT_EQ(t->s0, 0.5);
    EXPECT_EQ(t->dj, 0.4875);
    EXPECT_STREQ(t->ScaleType, "pow");
    EXPECT_EQ(t->ZeroPad, 1);
    EXPECT_EQ(t->ScalesSet, 0);
    FreeContinuousTransform(t);
  }
  sContinuousTransform* t = CreateContinuousTransform("morlet", 6, 1024, 1, 4);
  // A signal of 1024 samples is already a power of two and still gets 2048, the same as the 1000
  // samples above, so padding always has to leave extra room in these cases.
  EXPECT_EQ(t->PadLength, 2048);
  EXPECT_EQ(SetZeroPad(t, 7), 1);
  EXPECT_EQ(SetZeroPad(t, 0), 0);
  SetScales(t, 1.0, 0.5, "power", 3);
  EXPECT_EQ(t->PowerBase, 3);
  // Scale j is s0 * base^(j * dj), here 1 * 3^(2 * 0.5) = 3. The linear form below gives 1 + 3 *
  // 0.5 = 2.5.
  EXPECT_NEAR(t->ScaleValues[2], 3.0, 1e-15);
  SetScales(t, 1.0, 0.5, "linear", 2);
  EXPECT_EQ(t->ScaleValues[3], 2.5);
  const double custom[4] = {1, 2, 4, 8};
  SetCustomScales(t, custom, 4, 1, 1);
  EXPECT_STREQ(t->ScaleType, "custom");
  std::vector<double> out(1024);
  // The custom values 1, 2, 4, 8 are themselves powers of two and are still refused, so the
  // numbers alone do not qualify. The second refusal, after SetScales, comes from the base 3.
  EXPECT_WAVELET_ERROR(InverseCwt(t, out.data()), 28, "Inverse CWT is only available for power of 2.0 scales");
  SetScales(t, 1.0, 0.5, "pow", 3);
  EXPECT_WAVELET_ERROR(InverseCwt(t, out.data()), 28, "Inverse CWT is only available for power of 2.0 scales");
  FreeContinuousTransform(t);
  // (int)(log2(N / 2) / 0.4875)
  EXPECT_EQ(DefaultScaleCount(1000), 18);  // 8.966 / 0.4875 = 18.39
  EXPECT_EQ(DefaultScaleCount(100), 11);   // 5.644 / 0.4875 = 11.58
}

TEST(Cwt, ReconstructionConstantsMatchThePublishedValues) {
  const struct {
    int mother;
    double param, psi0, cdelta;
    int flag;
  } cases[] = {{0, 6, 0.751, 0.776, 1}, {1, 4, 1.079, 1.132, 1}, {2, 2, 0.867, 3.541, 0}};
  for (const auto& c : cases) {
    double psi0 = 0;
    // Starting at -1, which no case expects, exposes a call that leaves the flag unwritten. The
    // pointer may also be null, as the later call with order 6 shows.
    int32_t flag = -1;
    EXPECT_EQ(CwtPsi0(c.mother, c.param, &psi0, &flag), psi0);
    EXPECT_NEAR(psi0, c.psi0, 0.0006) << c.mother;
    EXPECT_EQ(flag, c.flag);
    // CwtCdelta takes the psi0 computed just before, so an error there would carry over into this
    // ratio.
    const double cd = CwtCdelta(c.mother, c.param, psi0);
    EXPECT_NEAR(cd / c.cdelta, 1.0, 0.01) << c.mother << " " << cd;
  }
  EXPECT_NEAR(CwtFourierFactor(0, 6), 1.033, 0.001);
  EXPECT_NEAR(CwtFourierFactor(1, 4), 1.396, 0.001);
  double psi0 = 0;
  CwtPsi0(2, 6, &psi0, nullptr);
  EXPECT_NEAR(psi0, 0.884, 0.0006);
  EXPECT_NEAR(CwtFourierFactor(2, 2), 3.974, 0.001);
}

TEST(Cwt, TransformMatchesTheModel) {
  const auto& cases = wavelet_model::Run("cwt");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // cwt name param N dt pad
    const int N = std::stoi(w[3]);
    const double dt = std::stod(w[4]);
    const auto& x = Get(cases, prefix + " x");
    const auto& re = Get(cases, prefix + " re");
    const auto& im = Get(cases, prefix + " im");
    const auto& scales = Get(cases, prefix + " scales");
    const int J = DefaultScaleCount(N);
    // ASSERT stops the test here because J sizes the buffers and comparisons that follow.
    ASSERT_EQ(static_cast<int>(scales.size()), J);
    sContinuousTransform* t = CreateContinuousTransform(w[1].c_str(), std::stod(w[2]), N, dt, J);
    SetZeroPad(t, std::stoi(w[5]));
    ForwardCwt(t, x.data());
    std::vector<double> gotRe(static_cast<size_t>(J) * N), gotIm(gotRe.size());
    for (size_t i = 0; i < gotRe.size(); ++i) {
      gotRe[i] = t->output[i].re;
      gotIm[i] = t->output[i].im;
    }
    // The bound follows the largest model coefficient but never falls below 1e-12, so tiny
    // coefficients are not held to an unreachable precision.
    const double bound = 1e-12 * std::max({1.0, wavelet_model::MaxAbs(re), wavelet_model::MaxAbs(im)});
    EXPECT_TRUE(wavelet_model::Within(gotRe.data(), re, bound)) << prefix;
    EXPECT_TRUE(wavelet_model::Within(gotIm.data(), im, bound)) << prefix;
    EXPECT_TRUE(Close(t->ScaleValues, scales, 1e-14)) << prefix;
    EXPECT_TRUE(Close(t->Periods, Get(cases, prefix + " periods"), 1e-14)) << prefix;
    EXPECT_TRUE(Close(t->ConeOfInfluence, Get(cases, prefix + " coi"), 1e-14)) << prefix;
    double mean = 0;
    for (double v : x) mean += v;
    EXPECT_NEAR(t->SignalMean, mean / N, 1e-13);
    // The inverse is approximate: its error stays within the model's own, plus a margin.
    std::vector<double> back(N);
    InverseCwt(t, back.data());
    const auto& model = Get(cases, prefix + " inverse");
    double modelErr = 0, err = 0;
    for (int i = 0; i < N; ++i) {
      modelErr = std::max(modelErr, std::fabs(model[i] - x[i]));
      err = std::max(err, std::fabs(back[i] - x[i]));
    }
    EXPECT_LE(err, modelErr * 1.01 + 1e-9) << prefix;
    EXPECT_TRUE(Close(back.data(), model, 1e-9)) << prefix;
    FreeContinuousTransform(t);
  }
}

TEST(Cwt, BroadbandSignalIsRebuiltApproximately) {
  // Sum of sines over the analysed band: the inverse keeps its shape.
  const int N = 512;
  std::vector<double> x(N);
  for (int i = 0; i < N; ++i) x[i] = 3 + std::sin(2 * kPi * i / 16.0) + std::sin(2 * kPi * i / 41.0) + std::sin(2 * kPi * i / 7.0);
  sContinuousTransform* t = CreateContinuousTransform("morlet", 6, N, 1, 0 + DefaultScaleCount(N));
  ForwardCwt(t, x.data());
  std::vector<double> back(N);
  InverseCwt(t, back.data());
  double err = 0, energy = 0;
  // Just the middle three quarters, samples 64 to 447, are scored, because wavelets near the ends
  // reach past the signal. Energy leaves out the offset 3 but the error does not: losing the mean
  // would add about 9 per sample against an energy near 1.5, far over the limit.
  for (int i = N / 8; i < N - N / 8; ++i) {
    err += (back[i] - x[i]) * (back[i] - x[i]);
    energy += (x[i] - 3) * (x[i] - 3);
  }
  EXPECT_LT(err / energy, 0.05);
  FreeContinuousTransform(t);
  testing::internal::CaptureStdout();
  sContinuousTransform* p = CreateContinuousTransform("paul", 0, 64, 0.5, 8);
  PrintContinuousTransform(p);
  FreeContinuousTransform(p);
  // Capture has to end before the checks, so that their own failure output is not swallowed. The
  // text 8 * 64 is the scale count times the signal length.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("wt->output[i].re"), std::string::npos) << out;
  EXPECT_NE(out.find("8 * 64"), std::string::npos) << out;
}

TEST(Cwt, NonFiniteSignalsComputeThrough) {
  std::vector<double> x(50, 1.0);
  // One NaN at sample 10 must show up in the mean, in the first coefficient and in sample 0 of the
  // inverse, with and without padding. It spreads through the sums instead of being dropped or
  // raising an error.
  x[10] = std::numeric_limits<double>::quiet_NaN();
  for (int pad : {1, 0}) {
    sContinuousTransform* t = CreateContinuousTransform("dog", 2, 50, 1, 6);
    SetZeroPad(t, pad);
    ForwardCwt(t, x.data());
    EXPECT_TRUE(std::isnan(t->SignalMean));
    EXPECT_TRUE(std::isnan(t->output[0].re));
    std::vector<double> back(50);
    InverseCwt(t, back.data());
    EXPECT_TRUE(std::isnan(back[0]));
    FreeContinuousTransform(t);
  }
}

}  // namespace
