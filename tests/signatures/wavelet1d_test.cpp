/*
 * Checks the decimated, stationary and maximal-overlap wavelet transforms against reference
 * values, against their own inverses and through the small array kernels. A test creates a wave,
 * builds a transform on it, chooses extension and convolution method, and then runs the forward
 * step. That step leaves coefficients and lengths in the transform object, where the inverse and
 * the multiresolution functions pick them up, so the calls must keep this order on one object.
 * Reference cases are looked up by a text prefix whose words also give the parameters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signatures/Wavelet1D.h"
#include "signatures/Wavelet2D.h"
#include "tests/signatures/wavelet_model.h"

namespace {

using wavelet_model::Close;
using wavelet_model::Get;
using wavelet_model::Words;

// Frees the wave at the end of the scope. Tests declare it before the transforms built on it, so
// that it is destroyed after them. Hand on the raw pointer w, not a copy of the holder, because
// each holder frees what it points to.
struct Wave {
  sWave* w;
  explicit Wave(const char* name) : w(CreateWave(name)) {}
  ~Wave() { FreeWave(w); }
};

// Owns one transform in the same way. The arrow reaches the result fields, while t.t goes to the
// library functions.
struct T1 {
  sTransform1D* t;
  T1(sWave* w, const char* method, int n, int J) : t(CreateTransform1D(w, method, n, J)) {}
  ~T1() { FreeTransform1D(t); }
  sTransform1D* operator->() { return t; }
};

// Values have a standard deviation of 10. The exact sequence may differ between standard
// libraries, so use it for round trips and lengths, not for stored expected values.
std::vector<double> Random(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d;
  std::vector<double> x(n);
  for (double& v : x) v = d(rng) * 10;
  return x;
}

// Reconstruction within 1e-10 of the signal's largest magnitude.
::testing::AssertionResult Rebuilt(const std::vector<double>& got, const std::vector<double>& x) {
  return Close(got.data(), x, 1e-10);
}

TEST(Wavelet1D, DecimatedTransformMatchesPyWaveletsAndInverts) {
  const auto& cases = wavelet_model::Run("dwt");
  int count = 0;
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // dwt wave ext n J
    const int n = std::stoi(w[3]), J = std::stoi(w[4]);
    const auto& x = Get(cases, prefix + " x");
    const auto& c = Get(cases, prefix + " c");
    const auto& len = Get(cases, prefix + " len");
    Wave wave(w[1].c_str());
    for (const char* conv : {"direct", "fft"}) {
      // A fresh transform for each route, so that neither can pass on coefficients left by the
      // other.
      T1 t(wave.w, "dwt", n, J);
      SetExtension1D(t.t, w[2].c_str());
      SetConvMethod(t.t, conv);
      Forward1D(t.t, x.data());
      // Close gets output as a bare pointer with no length, so a wrong size has to stop the test
      // before the comparison.
      ASSERT_EQ(t->OutLength, static_cast<int>(c.size())) << prefix;
      // Lengths has J + 2 entries: the approximation, the details from coarse to fine, and the
      // signal length.
      for (int k = 0; k <= J + 1; ++k) EXPECT_EQ(t->Lengths[k], len[k]) << prefix << " " << k;
      EXPECT_TRUE(Close(t->output, c, 1e-12)) << prefix << " " << conv;
      std::vector<double> back(n);
      Inverse1D(t.t, back.data());
      EXPECT_TRUE(Rebuilt(back, x)) << prefix << " " << conv;
    }
    ++count;
  }
  // Without this, an empty or shortened case list would pass unnoticed.
  EXPECT_GT(count, 1000);
}

// Periodic extension halves each length, rounding up: 24, 12, 6, 3, with a total of 3 + 3 + 6 + 12
// = 24. Symmetric extension with the 4-tap db2 filter gives (n + 3) / 2 rounded down: 24, 13, 8,
// 5, with a total of 5 + 5 + 8 + 13 = 31.
TEST(Wavelet1D, DecimatedLengthsOf24Values) {
  Wave wave("db2");
  const struct {
    const char* ext;
    int lengths[5];
    int outLength;
  } cases[] = {{"per", {3, 3, 6, 12, 24}, 24}, {"sym", {5, 5, 8, 13, 24}, 31}};
  const auto x = Random(24, 1);
  for (const auto& c : cases) {
    T1 t(wave.w, "DWT", 24, 3);
    // Checked before SetExtension1D, so this is the default. The method name is stored in lower
    // case whatever the caller wrote.
    EXPECT_STREQ(t->Extension, "sym");
    EXPECT_STREQ(t->Method, "dwt");
    SetExtension1D(t.t, c.ext);
    Forward1D(t.t, x.data());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t->Lengths[k], c.lengths[k]) << c.ext;
    EXPECT_EQ(t->OutLength, c.outLength);
    EXPECT_EQ(t->LenLength, 5);
    EXPECT_EQ(t->MaxLevels, 3);
  }
}

// Nothing is decimated, so the output is J + 1 rows of n values. Method and convolution names are
// given in both cases to show that case does not matter.
TEST(Wavelet1D, StationaryTransformMatchesPyWaveletsAndInverts) {
  const auto& cases = wavelet_model::Run("swt");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // swt wave n J
    const int n = std::stoi(w[2]), J = std::stoi(w[3]);
    const auto& x = Get(cases, prefix + " x");
    const auto& c = Get(cases, prefix + " c");
    Wave wave(w[1].c_str());
    for (const char* method : {"swt", "SWT"})
      for (const char* conv : {"direct", "FFT"}) {
        T1 t(wave.w, method, n, J);
        SetConvMethod(t.t, conv);
        ForwardSwt1D(t.t, x.data());
        ASSERT_EQ(t->OutLength, n * (J + 1));
        // Here the last entry is the total output size, not the signal length as in the decimated
        // transform.
        EXPECT_EQ(t->Lengths[J + 1], n * (J + 1));
        EXPECT_TRUE(Close(t->output, c, 1e-12)) << prefix << " " << conv;
        std::vector<double> back(n);
        InverseSwt1D(t.t, back.data());
        EXPECT_TRUE(Rebuilt(back, x)) << prefix << " " << conv;
      }
  }
}

TEST(Wavelet1D, MaximalOverlapTransformMatchesTheModelOnBothRoutes) {
  const auto& cases = wavelet_model::Run("modwt");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // modwt wave ext n J
    const int n = std::stoi(w[3]), J = std::stoi(w[4]);
    const bool sym = w[2] == "sym";
    const auto& x = Get(cases, prefix + " x");
    const auto& c = Get(cases, prefix + " c");
    const auto& mra = Get(cases, prefix + " mra");
    Wave wave(w[1].c_str());
    for (const char* conv : {"direct", "fft"}) {
      // Symmetric extension is exercised on the FFT route only; the round trips further down make
      // the same choice.
      if (sym && std::string(conv) == "direct") continue;
      T1 t(wave.w, "modwt", n, J);
      SetExtension1D(t.t, w[2].c_str());
      SetConvMethod(t.t, conv);
      ForwardModwt1D(t.t, x.data());
      // Symmetric extension works on a signal of twice the length: n = 24 and J = 3 give 48 * 4 =
      // 192 coefficients. The inverse still returns n values.
      const int N = sym ? 2 * n : n;
      EXPECT_EQ(t->ModwtSigLength, N);
      ASSERT_EQ(t->OutLength, N * (J + 1)) << prefix;
      EXPECT_TRUE(Close(t->output, c, 1e-12)) << prefix << " " << conv;
      std::vector<double> back(n);
      InverseModwt1D(t.t, back.data());
      EXPECT_TRUE(Rebuilt(back, x)) << prefix << " " << conv;
      // Runs after the inverse on the same object, so it also shows that the inverse leaves the
      // coefficients intact. The rows are n long even when the working length is 2n, and the
      // caller frees them.
      double* rows = MultiresolutionModwt(t.t);
      EXPECT_TRUE(Close(rows, mra, 1e-12)) << prefix << " " << conv;
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int r = 0; r <= J; ++r) s += rows[r * n + i];
        EXPECT_NEAR(s, x[i], 1e-10 * 40) << prefix << " " << i;
      }
      free(rows);
    }
  }
}

TEST(Wavelet1D, MultiresolutionAnalysesMatchAndSumToTheSignal) {
  const auto& cases = wavelet_model::Run("mra");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);
    const bool dwt = w[0] == "mradwt";
    // Stationary prefixes have no extension word, so n and J sit one place earlier.
    const int n = std::stoi(w[dwt ? 3 : 2]), J = std::stoi(w[dwt ? 4 : 3]);
    const auto& x = Get(cases, prefix + " x");
    const auto& mra = Get(cases, prefix + " mra");
    Wave wave(w[1].c_str());
    for (const char* conv : {"direct", "fft"}) {
      T1 t(wave.w, dwt ? "dwt" : "swt", n, J);
      SetConvMethod(t.t, conv);
      double* rows;
      if (dwt) {
        SetExtension1D(t.t, w[2].c_str());
        Forward1D(t.t, x.data());
        rows = MultiresolutionDwt(t.t);
      } else {
        ForwardSwt1D(t.t, x.data());
        rows = MultiresolutionSwt(t.t);
      }
      EXPECT_TRUE(Close(rows, mra, 1e-12)) << prefix << " " << conv;
      for (int i = 0; i < n; ++i) {
        // The analysis is additive: the approximation row and the J detail rows must add up to the
        // signal at each position.
        double s = 0;
        for (int r = 0; r <= J; ++r) s += rows[r * n + i];
        EXPECT_NEAR(s, x[i], 1e-10 * 40) << prefix;
      }
      free(rows);
    }
  }
}

TEST(Wavelet1D, RoundTripsOverManyLengths) {
  Wave db2("db2"), haar("haar");
  for (sWave* w : {db2.w, haar.w})
    for (int n = 5; n <= 200; n += 13) {
      const auto x = Random(n, n);
      const int J = LevelLimit(n, w->FilterLength);
      for (const char* ext : {"per", "sym"})
        for (const char* conv : {"direct", "fft"}) {
          T1 t(w, "dwt", n, J);
          SetExtension1D(t.t, ext);
          SetConvMethod(t.t, conv);
          Forward1D(t.t, x.data());
          std::vector<double> back(n);
          Inverse1D(t.t, back.data());
          EXPECT_TRUE(Rebuilt(back, x)) << n << ext << conv;
          T1 m(w, "MODWT", n, J);
          SetExtension1D(m.t, ext);
          // Symmetric extension is paired with the FFT here whichever route the loop is on.
          SetConvMethod(m.t, std::string(ext) == "sym" ? "fft" : conv);
          ForwardModwt1D(m.t, x.data());
          InverseModwt1D(m.t, back.data());
          EXPECT_TRUE(Rebuilt(back, x)) << "modwt " << n << ext << conv;
        }
      // The stationary transform needs a multiple of 2^J.
      int Js = 0;
      while (Js < J && n % (2 << Js) == 0) ++Js;
      // Js is the largest level count, up to J, for which 2^Js divides n. For n = 44 the loop
      // accepts 2 and 4 and stops at 8, giving 2; an odd n gives 0 and is skipped.
      if (Js == 0) continue;
      for (const char* conv : {"direct", "fft"}) {
        T1 s(w, "swt", n, Js);
        SetConvMethod(s.t, conv);
        ForwardSwt1D(s.t, x.data());
        std::vector<double> back(n);
        InverseSwt1D(s.t, back.data());
        EXPECT_TRUE(Rebuilt(back, x)) << "swt " << n;
      }
    }
}

TEST(Wavelet1D, ShortestSignals) {
  // Haar on two values: one level, sum and difference over sqrt(2).
  Wave haar("haar");
  const double x[2] = {3.0, 1.0};
  for (const char* ext : {"per", "sym"}) {
    T1 t(haar.w, "dwt", 2, 1);
    SetExtension1D(t.t, ext);
    Forward1D(t.t, x);
    EXPECT_EQ(t->OutLength, 2);
    EXPECT_NEAR(t->output[0], 4.0 / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(t->output[1], 2.0 / std::sqrt(2.0), 1e-15);
  }
  // One value allows no level; db2 needs more values than its filter has.
  EXPECT_WAVELET_ERROR(CreateTransform1D(haar.w, "dwt", 1, 1), 1,
                       "Error - The Signal Can only be iterated 0 times using this wavelet. Exiting");
  Wave db2("db2");
  EXPECT_WAVELET_ERROR(CreateTransform1D(db2.w, "dwt", 3, 1), 1,
                       "Error - The Signal Can only be iterated 0 times using this wavelet. Exiting");
  // At the level limit and one above.
  T1 ok(db2.w, "dwt", 17, 3);
  // For db2, 17 values allow exactly 3 levels: 3 is accepted here and 4 is refused below.
  EXPECT_EQ(ok->MaxLevels, 3);
  EXPECT_WAVELET_ERROR(CreateTransform1D(db2.w, "dwt", 17, 4), 1,
                       "Error - The Signal Can only be iterated 3 times using this wavelet. Exiting");
}

TEST(Wavelet1D, NonFiniteValuesPassThrough) {
  Wave db2("db2");
  std::vector<double> x = Random(32, 9);
  x[5] = std::numeric_limits<double>::quiet_NaN();
  x[20] = std::numeric_limits<double>::infinity();
  std::vector<double> back(32);
  T1 d(db2.w, "dwt", 32, 2);
  Forward1D(d.t, x.data());
  Inverse1D(d.t, back.data());
  // Infinities of opposite sign cancel to NaN, so either kind of non-finite value is accepted.
  EXPECT_TRUE(std::isnan(back[5]) || std::isinf(back[5]));
  T1 s(db2.w, "swt", 32, 2);
  ForwardSwt1D(s.t, x.data());
  InverseSwt1D(s.t, back.data());
  T1 m(db2.w, "modwt", 32, 2);
  SetConvMethod(m.t, "fft");
  ForwardModwt1D(m.t, x.data());
  InverseModwt1D(m.t, back.data());
  // An FFT mixes each input into the whole spectrum, so a NaN need not stay at its index. The
  // check therefore looks for one anywhere in the maximal-overlap result, the last written to
  // back.
  bool anyNaN = false;
  for (double v : back) anyNaN |= std::isnan(v);
  EXPECT_TRUE(anyNaN);
}

TEST(Wavelet1D, Kernels) {
  const double x[5] = {1, 2, 3, 4, 5};
  double y[32];
  // Zeros follow the last value too, hence 3 * 2 = 6 entries. UpsampleInner puts them only between
  // values: (3 - 1) * 3 + 1 = 7.
  EXPECT_EQ(Upsample(x, 3, 2, y), 6);
  const double up[6] = {1, 0, 2, 0, 3, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], up[i]);
  EXPECT_EQ(UpsampleInner(x, 3, 3, y), 7);
  const double inner[7] = {1, 0, 0, 2, 0, 0, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(y[i], inner[i]);
  for (auto f : {Upsample, UpsampleInner, Downsample}) {
    EXPECT_EQ(f(x, 5, 0, y), 5);  // f = 0 copies
    for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], x[i]);
    EXPECT_EQ(f(x, 5, -1, y), -1);
  }
  // Keeps indexes 0, 2 and 4, so an odd length rounds up.
  EXPECT_EQ(Downsample(x, 5, 2, y), 3);
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(y[1], 3);
  EXPECT_EQ(y[2], 5);
  // An odd length repeats its last value first: 1 2 3 4 5 5, then wraps.
  EXPECT_EQ(PeriodicExtend(x, 5, 2, y), 6);
  // The return value leaves out the padding: 6 is reported, but 6 + 2 * 2 = 10 values are written,
  // and the buffer must hold them all.
  const double per[10] = {5, 5, 1, 2, 3, 4, 5, 5, 1, 2};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(y[i], per[i]) << i;
  EXPECT_EQ(PeriodicExtend(x, 4, 1, y), 4);
  const double per4[6] = {4, 1, 2, 3, 4, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], per4[i]) << i;
  EXPECT_EQ(SymmetricExtend(x, 5, 3, y), 5);
  // The edge value itself is repeated in the mirror, and again 5 is returned for 5 + 2 * 3 = 11
  // values written.
  const double sym[11] = {3, 2, 1, 1, 2, 3, 4, 5, 5, 4, 3};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(y[i], sym[i]) << i;
  double r[5] = {1, 2, 3, 4, 5};
  CircularShift(r, 5, 2);
  const double left[5] = {3, 4, 5, 1, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], left[i]);
  // Positive shifts go left and negative ones right. This one starts from the array already
  // shifted above, not from 1 to 5.
  CircularShift(r, 5, -3);
  const double right[5] = {5, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], right[i]);
  // The maximal-overlap MRA of a constant is the constant in the approximation row.
  Wave db2("db2");
  // Wavelet filters sum to zero, so a constant leaves nothing in the detail rows.
  std::vector<double> c(24, 7.0);
  T1 m(db2.w, "modwt", 24, 3);
  ForwardModwt1D(m.t, c.data());
  double* rows = MultiresolutionModwt(m.t);
  for (int i = 0; i < 24; ++i) {
    EXPECT_NEAR(rows[i], 7.0, 1e-12);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(rows[k * 24 + i], 0.0, 1e-12);
  }
  free(rows);
}

TEST(Wavelet1D, SummariesPrintTheLayout) {
  Wave db2("db2");
  T1 t(db2.w, "dwt", 24, 3);
  SetExtension1D(t.t, "per");
  const auto x = Random(24, 2);
  Forward1D(t.t, x.data());
  testing::internal::CaptureStdout();
  PrintTransform1D(t.t);
  const std::string out = testing::internal::GetCapturedStdout();
  // The periodic lengths are 3, 3, 6 and 12, so the finest details start at 3 + 3 + 6 = 12. The
  // word direct is the default route, as no convolution method was set.
  for (const char* part : {"db2", "0.482963", "dwt", "per", "direct", "output[12] Length : 12"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
}

}  // namespace
