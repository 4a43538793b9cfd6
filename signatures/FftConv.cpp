/*
 * Computes complex FFTs and builds convolution and the wavelet transform on them. CreateFft
 * factors the length and prepares the tables; RunFft recurses through Work for lengths made of 2,
 * 3, 5 and 7, and otherwise turns the transform into a convolution run by two inner power-of-two
 * FFTs. Neither direction scales its result, so callers divide by the length after a forward and
 * inverse pair. Work areas live inside the objects and are overwritten by each run. CwtPsi0 and
 * CwtCdelta rely on the conventions of PsiHat and must change with it.
 */
#include "signatures/FftConv.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signatures/WaveletError.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

inline sComplex Mul(sComplex a, sComplex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// exp(-2 pi i direction k / n), k reduced modulo n in 64 bits.
sComplex Root(int64_t k, int64_t n, int32_t direction) {
  const double angle = -2.0 * kPi * static_cast<double>(k % n) / static_cast<double>(n) * direction;
  return {std::cos(angle), std::sin(angle)};
}

// Radix pairs (p, m) for a length whose prime factors are 2, 3, 5 and 7; false otherwise.
bool Factorize(int32_t n, int32_t* factors, int32_t& count) {
  count = 0;
  int32_t m = n;
  // 4 comes before 2, so radix 2 occurs at most once: 8 gives (4, 2), (2, 1). An int32_t length
  // yields at most 19 pairs (3^19 fits, 3^20 does not), well inside the 64 entries.
  const int32_t radices[] = {4, 2, 3, 5, 7};
  for (int32_t p : radices) {
    while (m % p == 0 && m > 1) {
      m /= p;
      factors[2 * count] = p;
      factors[2 * count + 1] = m;
      ++count;
    }
  }
  // A length of 1 passes with no pairs, which is why RunFft handles it before Work could read a
  // first pair.
  return m == 1;
}

// Decimation in time: out[0 .. p m) from the p interleaved sub-sequences of `in`.
void Work(const sFft* f, sComplex* out, const sComplex* in, int64_t fstride, const int32_t* factors) {
  // This call transforms p * m points, and fstride * p * m equals N at each level of the
  // recursion. One table of N twiddles therefore serves all levels when indexed in steps of
  // fstride.
  const int32_t p = factors[0];
  const int32_t m = factors[1];
  if (m == 1) {
    for (int32_t q = 0; q < p; ++q) out[q] = in[q * fstride];
  } else {
    for (int32_t q = 0; q < p; ++q) Work(f, out + static_cast<int64_t>(q) * m, in + q * fstride, fstride * p, factors + 2);
  }
  const int64_t n = f->N;
  const sComplex* tw = f->Twiddle;
  sComplex* s = f->Scratch;
  if (p == 2) {
    for (int32_t u = 0; u < m; ++u) {
      const sComplex t = Mul(out[u + m], tw[u * fstride]);
      const sComplex a = out[u];
      out[u] = {a.re + t.re, a.im + t.im};
      out[u + m] = {a.re - t.re, a.im - t.im};
    }
    return;
  }
  if (p == 4) {
    // W_4 is -i forward and +i inverse.
    const double rot = f->Direction == 1 ? 1.0 : -1.0;
    // The largest index, 3 (m - 1) fstride, stays below N = 4 m fstride, so no reduction is
    // needed. The four inputs are read before the outputs replace them in place.
    for (int32_t u = 0; u < m; ++u) {
      const sComplex t0 = out[u];
      const sComplex t1 = Mul(out[u + m], tw[u * fstride]);
      const sComplex t2 = Mul(out[u + 2 * static_cast<int64_t>(m)], tw[2 * u * fstride]);
      const sComplex t3 = Mul(out[u + 3 * static_cast<int64_t>(m)], tw[3 * u * fstride]);
      const sComplex a = {t0.re + t2.re, t0.im + t2.im}, b = {t0.re - t2.re, t0.im - t2.im};
      const sComplex c = {t1.re + t3.re, t1.im + t3.im}, d = {t1.re - t3.re, t1.im - t3.im};
      // -i * rot * d
      const sComplex md = {rot * d.im, -rot * d.re};
      out[u] = {a.re + c.re, a.im + c.im};
      out[u + m] = {b.re + md.re, b.im + md.im};
      out[u + 2 * static_cast<int64_t>(m)] = {a.re - c.re, a.im - c.im};
      out[u + 3 * static_cast<int64_t>(m)] = {b.re - md.re, b.im - md.im};
    }
    return;
  }
  // Radices 3, 5 and 7 take a plain p-point sum. The inputs are saved in Scratch because the
  // outputs overwrite them; the sub-calls use the same scratch but have finished by now.
  for (int32_t u = 0; u < m; ++u) {
    for (int32_t q = 0; q < p; ++q) s[q] = out[u + static_cast<int64_t>(q) * m];
    for (int32_t q1 = 0; q1 < p; ++q1) {
      const int64_t k = u + static_cast<int64_t>(q1) * m;
      // One step covers both the twiddle and the p-point root: term q is multiplied by table entry
      // q * k * fstride modulo n.
      const int64_t step = (k * fstride) % n;
      int64_t idx = 0;
      sComplex acc = s[0];
      for (int32_t q = 1; q < p; ++q) {
        idx += step;
        if (idx >= n) idx -= n;
        const sComplex t = Mul(s[q], tw[idx]);
        acc.re += t.re;
        acc.im += t.im;
      }
      out[k] = acc;
    }
  }
}

int32_t NextPow2(int64_t n) {
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p > 0x40000000 ? -1 : static_cast<int32_t>(p);
}

constexpr double kSqrtPi = 1.7724538509055160273;

// Fourier transform of the mother wavelet at u = s * omega (unnormalised in s).
std::complex<double> PsiHat(int32_t mother, double m, double u) {
  switch (mother) {
    case 0:
      if (u <= 0) return 0.0;
      return std::pow(kPi, -0.25) * std::exp(-(u - m) * (u - m) / 2.0);
    case 1: {
      if (u <= 0) return 0.0;
      const double norm = std::pow(2.0, m) / std::sqrt(m * std::tgamma(2.0 * m));
      return norm * std::pow(u, m) * std::exp(-u);
    }
    default: {
      if (u == 0) return 0.0;
      // -i^m / sqrt(Gamma(m + 1/2)) (u)^m exp(-u^2 / 2), principal branch for u < 0.
      const std::complex<double> im = std::polar(1.0, kPi / 2.0 * m);
      std::complex<double> um;
      if (u > 0)
        um = std::pow(u, m);
      else if (m == std::floor(m))
        um = std::fmod(m, 2.0) == 0 ? std::pow(-u, m) : -std::pow(-u, m);
      else
        um = std::pow(-u, m) * std::polar(1.0, kPi * m);
      // For m = 2, -i^m is +1 and the result is the real u^2 exp(-u^2 / 2) / sqrt(Gamma(2.5)), the
      // Mexican hat.
      return -im / std::sqrt(std::tgamma(m + 0.5)) * um * std::exp(-u * u / 2.0);
    }
  }
}

// Angular frequency of bin k of an n-point transform with sample step dt.
double Omega(int32_t k, int32_t n, double dt) {
  const double base = 2.0 * kPi / (static_cast<double>(n) * dt);
  // Upper bins stand for negative frequencies: with n = 8 and dt = 1, bin 5 is -3 * 2 pi / 8,
  // while bin 4 counts as positive.
  return k <= n / 2 ? base * k : -base * (n - k);
}

}  // namespace

sFft* CreateFft(int32_t n, int32_t direction) {
  const char* op = "CreateFft";
  if (n < 1) WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  if (direction != 1 && direction != -1)
    WAVELET_FAIL(op, 35, "FFT direction must be 1 (forward) or -1 (inverse)");
  int32_t factors[64];
  int32_t count = 0;
  const bool smooth = Factorize(n, factors, count);
  int32_t padded = 0;
  int64_t extra = 8;
  if (!smooth) {
    // The chirp is needed at lags -(n - 1) to n - 1, so 2n - 1 points keep the circular
    // convolution from wrapping; n = 11 needs 21 and gets 32.
    padded = NextPow2(2 * static_cast<int64_t>(n) - 1);
    if (padded < 0) WAVELET_FAIL(op, wavelet::kErrTooLarge, "Not enough memory for the transform");
    extra = static_cast<int64_t>(padded) * 2 + n;  // work area, transformed chirp, chirp
  }
  // The block has to arrive zeroed: a smooth length returns without setting Padded, which RunFft
  // tests, or the inner pointers, which FreeFft follows.
  auto* f = static_cast<sFft*>(wavelet::AllocBlock(op, sizeof(sFft), n + extra, sizeof(sComplex), __LINE__));
  f->N = n;
  f->Direction = direction;
  f->FactorCount = count;
  std::memcpy(f->Factors, factors, sizeof factors);
  auto* arrays = reinterpret_cast<sComplex*>(f + 1);
  f->Twiddle = arrays;
  f->Scratch = arrays + n;
  for (int32_t k = 0; k < n; ++k) f->Twiddle[k] = Root(k, n, direction);
  if (smooth) return f;

  f->Padded = padded;
  f->ChirpHat = f->Scratch + padded;
  f->Chirp = f->ChirpHat + padded;
  try {
    f->InnerForward = CreateFft(padded, 1);
    f->InnerInverse = CreateFft(padded, -1);
  } catch (...) {
    FreeFft(f);
    throw;
  }
  // exp(-i pi direction k^2 / n), with k^2 reduced modulo 2n.
  const int64_t n2 = 2 * static_cast<int64_t>(n);
  for (int64_t k = 0; k < n; ++k) {
    const int64_t q = (k * k) % n2;
    const double angle = -kPi * static_cast<double>(q) / static_cast<double>(n) * direction;
    f->Chirp[k] = {std::cos(angle), std::sin(angle)};
  }
  sComplex* b = f->Scratch;
  for (int32_t k = 0; k < padded; ++k) b[k] = {0.0, 0.0};
  for (int32_t k = 0; k < n; ++k) {
    const sComplex c = {f->Chirp[k].re, -f->Chirp[k].im};
    b[k] = c;
    // Negative lags wrap to the end of the array: for n = 11 and padded = 32, the value of k = 10
    // stands at 10 and 22, and 11 to 21 stay zero. k = 0 has no mirror, as b[padded] would already
    // lie in ChirpHat.
    if (k) b[padded - k] = c;
  }
  RunFft(f->InnerForward, b, f->ChirpHat);
  return f;
}

void RunFft(sFft* f, const sComplex* in, sComplex* out) {
  const int32_t n = f->N;
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  if (!f->Padded) {
    // Work cannot run in place, because early leaves write out while later ones still read in. The
    // copy costs an allocation per call.
    if (in == out) {
      std::vector<sComplex> copy(in, in + n);
      Work(f, out, copy.data(), 1, f->Factors);
    } else {
      Work(f, out, in, 1, f->Factors);
    }
    return;
  }
  // Chirp-z: X[k] = c[k] sum_j (x[j] c[j]) conj(c[k - j]).
  const int32_t M = f->Padded;
  sComplex* w = f->Scratch;
  for (int32_t k = 0; k < n; ++k) w[k] = Mul(in[k], f->Chirp[k]);
  for (int32_t k = n; k < M; ++k) w[k] = {0.0, 0.0};
  RunFft(f->InnerForward, w, w);
  for (int32_t k = 0; k < M; ++k) w[k] = Mul(w[k], f->ChirpHat[k]);
  RunFft(f->InnerInverse, w, w);
  // Undoes the factor M of the inner pair and nothing more, so the result is unnormalised like
  // that of the mixed-radix path.
  const double scale = 1.0 / M;
  for (int32_t k = 0; k < n; ++k) {
    const sComplex v = Mul(w[k], f->Chirp[k]);
    out[k] = {v.re * scale, v.im * scale};
  }
}

void FreeFft(sFft* f) {
  if (!f) return;
  FreeFft(f->InnerForward);
  FreeFft(f->InnerInverse);
  std::free(f);
}

int32_t FftConvolutionLength(int32_t n) {
  // Starting even and stepping by 2 skips odd lengths; 22 = 2 * 11 is rejected and gives 24.
  int64_t c = n < 2 ? 2 : n + (n & 1);
  for (;; c += 2) {
    int64_t m = c;
    for (int64_t p : {2, 3, 5, 7})
      while (m % p == 0) m /= p;
    if (m == 1) break;
  }
  return c > 0x7fffffff ? -1 : static_cast<int32_t>(c);
}

sFftConvolution* CreateFftConvolution(int32_t nx, int32_t nh) {
  const char* op = "CreateFftConvolution";
  if (nx < 1 || nh < 1)
    WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  const int64_t total = static_cast<int64_t>(nx) + nh - 1;
  if (total > 0x3fffffff) WAVELET_FAIL(op, wavelet::kErrTooLarge, "Not enough memory for the transform");
  // A smooth length keeps both FFTs off the chirp-z path, and being at least nx + nh - 1 it holds
  // the whole result without wrap-around.
  const int32_t c = FftConvolutionLength(static_cast<int32_t>(total));
  if (c < 0) WAVELET_FAIL(op, wavelet::kErrTooLarge, "Not enough memory for the transform");
  auto* conv = static_cast<sFftConvolution*>(
      wavelet::AllocBlock(op, sizeof(sFftConvolution), 3 * static_cast<int64_t>(c), sizeof(sComplex), __LINE__));
  conv->ilen1 = nx;
  conv->ilen2 = nh;
  conv->clen = c;
  auto* arrays = reinterpret_cast<sComplex*>(conv + 1);
  conv->bufX = arrays;
  conv->bufH = arrays + c;
  conv->bufY = arrays + 2 * static_cast<int64_t>(c);
  try {
    conv->Forward = CreateFft(c, 1);
    conv->Inverse = CreateFft(c, -1);
  } catch (...) {
    FreeFftConvolution(conv);
    throw;
  }
  return conv;
}

void RunFftConvolution(sFftConvolution* conv, const double* x, const double* h, double* y) {
  const int32_t c = conv->clen;
  for (int32_t k = 0; k < c; ++k) {
    conv->bufX[k] = {k < conv->ilen1 ? x[k] : 0.0, 0.0};
    conv->bufH[k] = {k < conv->ilen2 ? h[k] : 0.0, 0.0};
  }
  RunFft(conv->Forward, conv->bufX, conv->bufX);
  RunFft(conv->Forward, conv->bufH, conv->bufH);
  for (int32_t k = 0; k < c; ++k) conv->bufY[k] = Mul(conv->bufX[k], conv->bufH[k]);
  RunFft(conv->Inverse, conv->bufY, conv->bufY);
  const int32_t ny = conv->ilen1 + conv->ilen2 - 1;
  // The inputs are real, so the imaginary parts hold rounding error alone. Dividing by c removes
  // the factor of the unnormalised pair.
  for (int32_t k = 0; k < ny; ++k) y[k] = conv->bufY[k].re / c;
}

void FreeFftConvolution(sFftConvolution* conv) {
  if (!conv) return;
  FreeFft(conv->Forward);
  FreeFft(conv->Inverse);
  std::free(conv);
}

void DirectConvolution(const double* x, int32_t nx, const double* h, int32_t nh, double* y) {
  const int64_t ny = static_cast<int64_t>(nx) + nh - 1;
  for (int64_t i = 0; i < ny; ++i) {
    // These limits keep k within x and i - k within h: for nx = 3, nh = 2, i = 3 both are 2, and
    // y[3] = x[2] h[1].
    const int64_t lo = i - nh + 1 > 0 ? i - nh + 1 : 0;
    const int64_t hi = i < nx - 1 ? i : nx - 1;
    double s = 0.0;
    for (int64_t k = lo; k <= hi; ++k) s += x[k] * h[i - k];
    y[i] = s;
  }
}

double CwtFourierFactor(int32_t mother, double m) {
  switch (mother) {
    case 0:
      return 4.0 * kPi / (m + std::sqrt(2.0 + m * m));
    case 1:
      return 4.0 * kPi / (2.0 * m + 1.0);
    default:
      return 2.0 * kPi / std::sqrt(m + 0.5);
  }
}

void CwtCore(const double* signal, int32_t N, double step, int32_t mother, double param, double /*s0*/,
             double /*dj*/, int32_t J, int32_t padLength, sComplex* output, double* scales, double* periods,
             double* coneOfInfluence) {
  const char* op = "CwtCore";
  if (N < 1 || J < 1 || !(step > 0) || !std::isfinite(step) || padLength < N)
    WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  const int32_t npad = padLength;
  sFft* fwd = CreateFft(npad, 1);
  sFft* inv = nullptr;
  try {
    inv = CreateFft(npad, -1);
    std::vector<sComplex> spectrum(static_cast<size_t>(npad)), work(static_cast<size_t>(npad));
    double mean = 0.0;
    for (int32_t i = 0; i < N; ++i) mean += signal[i];
    mean /= N;
    // Taking the mean off first reduces the jump between the signal and the padding zeros, which
    // would otherwise leak into the coefficients near the ends.
    for (int32_t i = 0; i < npad; ++i) spectrum[i] = {i < N ? signal[i] - mean : 0.0, 0.0};
    RunFft(fwd, spectrum.data(), spectrum.data());
    const double ff = CwtFourierFactor(mother, param);
    for (int32_t j = 0; j < J; ++j) {
      const double s = scales[j];
      // Gives the wavelet the same energy at each scale, so that coefficients of different scales
      // can be compared.
      const double norm = std::sqrt(2.0 * kPi * s / step);
      for (int32_t k = 0; k < npad; ++k) {
        const std::complex<double> d = norm * PsiHat(mother, param, s * Omega(k, npad, step));
        work[k] = Mul(spectrum[k], {d.real(), d.imag()});
      }
      RunFft(inv, work.data(), work.data());
      sComplex* row = output + static_cast<int64_t>(j) * N;
      for (int32_t i = 0; i < N; ++i) row[i] = {work[i].re / npad, work[i].im / npad};
      periods[j] = ff * s;
    }
    // Cone of influence: e-folding time sqrt(2) s (s / sqrt(2) for Paul) from the nearer edge.
    const double coi = mother == 1 ? ff * std::sqrt(2.0) : ff / std::sqrt(2.0);
    for (int32_t i = 0; i < N; ++i) {
      // Distance in samples to the nearer edge: 0, 1, 2, 1, 0 for N = 5, so the cone is zero at
      // both ends.
      const int32_t d = i < N - 1 - i ? i : N - 1 - i;
      coneOfInfluence[i] = coi * step * d;
    }
  } catch (...) {
    FreeFft(fwd);
    FreeFft(inv);
    throw;
  }
  FreeFft(fwd);
  FreeFft(inv);
}

void IcwtCore(const sComplex* coeffs, int32_t N, const double* scales, int32_t J, double step, double dj,
              double cdelta, double psi0, double* out) {
  const double factor = std::sqrt(step) * dj / (cdelta * psi0);
  for (int32_t k = 0; k < N; ++k) {
    double s = 0.0;
    for (int32_t j = 0; j < J; ++j) s += coeffs[static_cast<int64_t>(j) * N + k].re / std::sqrt(scales[j]);
    // The mean that CwtCore took off is not put back; a caller who wants the original level has to
    // add it.
    out[k] = factor * s;
  }
}

double CwtPsi0(int32_t mother, double m, double* psi0, int32_t* flag) {
  double v;
  int32_t complexWave = 1;
  switch (mother) {
    case 0:
      v = std::pow(kPi, -0.25);
      break;
    case 1:
      // 2^m m! / sqrt(pi (2m)!), the phase i^m dropped as in the transform's psi-hat.
      v = std::pow(2.0, m) * std::tgamma(m + 1.0) / std::sqrt(kPi * std::tgamma(2.0 * m + 1.0));
      break;
    // Order 2 gives about 0.867. For odd orders the cosine is zero up to rounding, and IcwtCore
    // and CwtCdelta divide by psi0, so reconstruction calls for an even order.
    default:
      // Re(-i^m) 2^(m/2) Gamma((m + 1) / 2) / (sqrt(pi) sqrt(Gamma(m + 1/2))).
      v = -std::cos(kPi / 2.0 * m) * std::pow(2.0, m / 2.0) * std::tgamma((m + 1.0) / 2.0) /
          (kSqrtPi * std::sqrt(std::tgamma(m + 0.5)));
      complexWave = 0;
      break;
  }
  if (psi0) *psi0 = v;
  if (flag) *flag = complexWave;
  return v;
}

double CwtCdelta(int32_t mother, double param, double psi0) {
  // A unit impulse at 0 of 1024 samples, step 1, scales 1/8 * 2^(j/8) up to 1024: the
  // transform at 0 is the mean of the daughter wavelet over the frequency bins.
  const int32_t n = 1024;
  const double dt = 1.0, s0 = 0.125, dj = 0.125;
  // log2(8192) = 13 octaves of 8 scales plus the first one make J = 105, the last scale being
  // 1024.
  const int32_t J = static_cast<int32_t>(std::log2(n * dt / s0) / dj) + 1;
  double sum = 0.0;
  for (int32_t j = 0; j < J; ++j) {
    const double s = s0 * std::pow(2.0, j * dj);
    const double norm = std::sqrt(2.0 * kPi * s / dt);
    double w = 0.0;
    for (int32_t k = 0; k < n; ++k) w += (norm * PsiHat(mother, param, s * Omega(k, n, dt))).real();
    sum += w / n / std::sqrt(s);
  }
  // This is the inverse formula at sample 0 with C_delta = 1; using the value as the divisor makes
  // the impulse come back with height 1.
  return dj * std::sqrt(dt) / psi0 * sum;
}
