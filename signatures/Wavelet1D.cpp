/*
 * Implements one-dimensional wavelet transforms on an sTransform1D object: decimated, stationary
 * and maximal-overlap, each with a forward, an inverse and a split into one signal per coefficient
 * block. CreateTransform1D fixes the method and the room for coefficients, and the setters choose
 * extension and convolution. A forward call then fills output and Lengths, which the inverse and
 * multiresolution calls read. In output the approximation comes first and the details follow from
 * the coarsest level to the finest. The kernels and extension helpers near the end do the
 * arithmetic.
 */
#include "signatures/Wavelet1D.h"

#include "signatures/Wavelet2D.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signatures/WaveletError.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
const char* const kMsgLevels = "Error - The Signal Can only be iterated %d times using this wavelet. Exiting";
const char* const kMsgLength = "Invalid signal length, step or number of scales";

void CopyText(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void CopyLower(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[i])));
  dst[i] = 0;
}

// The result lies in 0 to n - 1 for positive n, also when p is negative: Mod(-1, 8) is 7, where %
// alone gives -1.
inline int64_t Mod(int64_t p, int64_t n) {
  const int64_t r = p % n;
  return r < 0 ? r + n : r;
}

bool IsPer(const sTransform1D* t) { return !std::strcmp(t->Extension, "per"); }
bool IsSym(const sTransform1D* t) { return !std::strcmp(t->Extension, "sym"); }
bool IsFft(const sTransform1D* t) { return !std::strcmp(t->ConvMethod, "fft") || !std::strcmp(t->ConvMethod, "FFT"); }
bool IsDirect(const sTransform1D* t) { return !std::strcmp(t->ConvMethod, "direct"); }

void CheckExtension(const sTransform1D* t, const char* op) {
  if (!IsPer(t) && !IsSym(t)) WAVELET_FAIL(op, 5, "Signal extension can be either per or sym");
}

void CheckFilters(const sTransform1D* t, const char* op) {
  if (t->Wave->lpdLength != t->Wave->hpdLength)
    WAVELET_FAIL(op, 9, "Decomposition Filters must have the same length.");
}

// Lengths of the decimated transform for the object's extension; the total coefficient count.
int64_t DwtLengths(const sTransform1D* t, int32_t* lengths) {
  const int32_t J = t->Levels;
  const int32_t L = t->Wave->lpdLength;
  const bool per = IsPer(t);
  // Index J + 1 holds the signal length, J the finest detail and 1 the coarsest. For 16 values, 4
  // taps and J = 2 the result is {4, 4, 8, 16} periodic and {6, 6, 9, 16} symmetric.
  lengths[J + 1] = t->SigLength;
  for (int32_t k = J; k >= 1; --k) lengths[k] = wavelet::NextLength(per, lengths[k + 1], L);
  lengths[0] = lengths[1];
  int64_t total = 0;
  for (int32_t k = 0; k <= J; ++k) total += lengths[k];
  return total;
}

// Inverse decimated transform of the coefficients c laid out by `lengths` into n values.
void InverseDwtFrom(sTransform1D* t, const double* c, const int32_t* lengths, double* out) {
  const int32_t J = t->Levels;
  const sWave* w = t->Wave;
  const int32_t L = w->lprLength;
  const bool per = IsPer(t);
  const bool fft = IsFft(t);
  // The approximation starts as block 0 and is replaced by a longer one at each level, while pos
  // moves through the detail blocks.
  std::vector<double> app(c, c + lengths[0]);
  std::vector<double> next, upA, upD, extA, extD, convA, convD;
  int64_t pos = lengths[0];
  for (int32_t k = 1; k <= J; ++k) {
    const int32_t m = lengths[k];
    const double* det = c + pos;
    pos += m;
    // Undoes NextLength up to rounding: symmetric with m = 6 and 4 taps gives 10 values, although
    // the next finer level has 9.
    const int32_t len = per ? 2 * m : 2 * m - L + 2;
    next.assign(static_cast<size_t>(len > 0 ? len : 0), 0.0);
    if (!fft) {
      wavelet::SynthesizeLevel(per, w, app.data(), det, m, 1, next.data(), len, 1);
    } else if (per) {
      // Fft form of SynthesizePeriodic: zeros go between the coefficients, and the ring is
      // extended by half a filter on each side so that the plain convolution sees wrapped
      // neighbours.
      upA.resize(2 * static_cast<size_t>(m));
      upD.resize(2 * static_cast<size_t>(m));
      Upsample(app.data(), m, 2, upA.data());
      Upsample(det, m, 2, upD.data());
      const int32_t p = L / 2;
      extA.resize(2 * static_cast<size_t>(m) + 2 * p + 1);
      extD.resize(extA.size());
      const int32_t ne = PeriodicExtend(upA.data(), 2 * m, p, extA.data()) + 2 * p;
      PeriodicExtend(upD.data(), 2 * m, p, extD.data());
      convA.resize(static_cast<size_t>(ne) + L - 1);
      convD.resize(convA.size());
      Convolve(t, extA.data(), ne, w->lpr, L, convA.data());
      Convolve(t, extD.data(), ne, w->hpr, L, convD.data());
      // The offset L - 1 is the extension of L / 2 plus the L / 2 - 1 values that SynthesizeLevel
      // skips as well.
      for (int32_t i = 0; i < len; ++i) next[i] = convA[L - 1 + i] + convD[L - 1 + i];
    } else {
      const int32_t nu = 2 * m - 1;
      upA.resize(static_cast<size_t>(nu));
      upD.resize(static_cast<size_t>(nu));
      UpsampleInner(app.data(), m, 2, upA.data());
      UpsampleInner(det, m, 2, upD.data());
      convA.resize(static_cast<size_t>(nu) + L - 1);
      convD.resize(convA.size());
      Convolve(t, upA.data(), nu, w->lpr, L, convA.data());
      Convolve(t, upD.data(), nu, w->hpr, L, convD.data());
      for (int32_t i = 0; i < len; ++i) next[i] = convA[L - 2 + i] + convD[L - 2 + i];
    }
    // The next level uses as many values as its detail has.
    const int32_t keep = lengths[k + 1] < len ? lengths[k + 1] : len;
    // In the example above 9 of the 10 values are kept; at the last level the bound is the signal
    // length.
    app.assign(next.begin(), next.begin() + (keep > 0 ? keep : 0));
  }
  for (int32_t i = 0; i < t->SigLength; ++i) out[i] = i < static_cast<int32_t>(app.size()) ? app[i] : 0.0;
}

// One periodic synthesis level of m + m values into 2m (iswt's per-subsequence rebuild).
void SynthPer(const sWave* w, const double* a, const double* d, int32_t m, double* out) {
  wavelet::SynthesizeLevel(true, w, a, d, m, 1, out, 2 * m, 1);
}

// Inverse stationary transform of the coefficients c (n (J + 1) values) into n values.
void InverseSwtFrom(const sTransform1D* t, const double* c, double* out) {
  const int32_t n = t->SigLength;
  const int32_t J = t->Levels;
  std::vector<double> app(c, c + n);
  std::vector<double> ea, ed, oa, od, r1, r2;
  for (int32_t j = J; j >= 1; --j) {
    // At level j the data splits into s interleaved subsequences, and each splits again into even
    // and odd phases. Either phase of a forward result can rebuild the subsequence, so both are
    // rebuilt and averaged. With n = 8, level 2 and first = 0, the even phase reads 0 and 4 and
    // the odd phase 2 and 6.
    const int32_t s = 1 << (j - 1);
    const double* det = c + static_cast<int64_t>(n) * (J + 1 - j);
    const int32_t len = n / s;  // even: n is a multiple of 2^J
    const int32_t half = len / 2;
    ea.resize(half);
    ed.resize(half);
    oa.resize(half);
    od.resize(half);
    r1.resize(len);
    r2.resize(len);
    for (int32_t first = 0; first < s; ++first) {
      for (int32_t q = 0; q < half; ++q) {
        ea[q] = app[first + static_cast<int64_t>(2 * q) * s];
        ed[q] = det[first + static_cast<int64_t>(2 * q) * s];
        oa[q] = app[first + static_cast<int64_t>(2 * q + 1) * s];
        od[q] = det[first + static_cast<int64_t>(2 * q + 1) * s];
      }
      SynthPer(t->Wave, ea.data(), ed.data(), half, r1.data());
      SynthPer(t->Wave, oa.data(), od.data(), half, r2.data());
      // The odd phase begins one sample later, so its result moves right by one, with the last
      // value going to the front.
      CircularShift(r2.data(), len, -1);
      for (int32_t q = 0; q < len; ++q) app[first + static_cast<int64_t>(q) * s] = (r1[q] + r2[q]) / 2.0;
    }
  }
  for (int32_t i = 0; i < n; ++i) out[i] = app[i];
}

// Maximal-overlap filters: the decomposition filters divided by sqrt(2).
void ModwtFilters(const sWave* w, std::vector<double>& g, std::vector<double>& h) {
  // Without decimation a level keeps both phases, which doubles the energy; dividing by sqrt(2)
  // balances that and lets the inverse use the same g and h.
  const int32_t L = w->lpdLength;
  g.resize(L);
  h.resize(L);
  for (int32_t o = 0; o < L; ++o) {
    g[o] = w->lpd[o] / kSqrt2;
    h[o] = w->hpd[o] / kSqrt2;
  }
}

// Transfer function of a filter dilated by S on an N-point circle: sum_o f[o] exp(-2 pi i k o S / N).
std::vector<sComplex> Transfer(const std::vector<double>& f, int64_t S, int32_t N, const std::vector<sComplex>& roots) {
  std::vector<sComplex> r(static_cast<size_t>(N));
  for (int64_t k = 0; k < N; ++k) {
    double re = 0.0, im = 0.0;
    // The exponent advances by k S mod N per tap. As idx and step are both below N, one
    // subtraction is enough to wrap: N = 8, S = 2, k = 3 visits 0, 6, 4, 2.
    const int64_t step = Mod(k * Mod(S, N), N);
    int64_t idx = 0;
    for (size_t o = 0; o < f.size(); ++o) {
      re += f[o] * roots[idx].re;
      im += f[o] * roots[idx].im;
      idx += step;
      if (idx >= N) idx -= N;
    }
    r[k] = {re, im};
  }
  return r;
}

std::vector<sComplex> Roots(int32_t N) {
  std::vector<sComplex> r(static_cast<size_t>(N));
  for (int32_t k = 0; k < N; ++k) {
    const double a = -2.0 * 3.14159265358979323846 * k / N;
    r[k] = {std::cos(a), std::sin(a)};
  }
  return r;
}

struct FftPair {
  sFft* fwd = nullptr;
  sFft* inv = nullptr;
  explicit FftPair(int32_t n) {
    fwd = CreateFft(n, 1);
    // The destructor does not run when a constructor throws, so the first plan has to be freed
    // here if the second one fails.
    try {
      inv = CreateFft(n, -1);
    } catch (...) {
      FreeFft(fwd);
      throw;
    }
  }
  ~FftPair() {
    FreeFft(fwd);
    FreeFft(inv);
  }
};

// Inverse maximal-overlap transform of c (working length N, J + 1 blocks) into the first
// `count` values of the rebuilt signal.
void InverseModwtFrom(const sTransform1D* t, const double* c, int32_t N, bool fft, double* out, int32_t count) {
  const int32_t J = t->Levels;
  std::vector<double> g, h;
  ModwtFilters(t->Wave, g, h);
  const int32_t L = static_cast<int32_t>(g.size());
  std::vector<double> v(c, c + N), nv(static_cast<size_t>(N));
  if (!fft) {
    // The coarsest level goes first, because each pass rebuilds the approximation that the next
    // finer level needs.
    for (int32_t j = J; j >= 1; --j) {
      const int64_t S = int64_t{1} << (j - 1);
      const double* W = c + static_cast<int64_t>(N) * (J + 1 - j);
      for (int64_t k = 0; k < N; ++k) {
        double s = 0.0;
        for (int32_t o = 0; o < L; ++o) {
          // The forward pass reads at k - o S; the plus sign here makes this pass its transpose.
          const int64_t q = Mod(k + o * S, N);
          s += g[o] * v[q] + h[o] * W[q];
        }
        nv[k] = s;
      }
      v.swap(nv);
    }
  } else {
    FftPair f(N);
    const std::vector<sComplex> roots = Roots(N);
    std::vector<sComplex> V(static_cast<size_t>(N)), Wh(static_cast<size_t>(N));
    // The approximation stays in the frequency domain through the levels, so only the details need
    // a transform per level, and one inverse at the end is enough.
    for (int32_t k = 0; k < N; ++k) V[k] = {v[k], 0.0};
    RunFft(f.fwd, V.data(), V.data());
    for (int32_t j = J; j >= 1; --j) {
      const int64_t S = int64_t{1} << (j - 1);
      const double* W = c + static_cast<int64_t>(N) * (J + 1 - j);
      for (int32_t k = 0; k < N; ++k) Wh[k] = {W[k], 0.0};
      RunFft(f.fwd, Wh.data(), Wh.data());
      const auto G = Transfer(g, S, N, roots);
      const auto H = Transfer(h, S, N, roots);
      for (int32_t k = 0; k < N; ++k) {
        // conj(G) V + conj(H) W
        const double re = G[k].re * V[k].re + G[k].im * V[k].im + H[k].re * Wh[k].re + H[k].im * Wh[k].im;
        const double im = G[k].re * V[k].im - G[k].im * V[k].re + H[k].re * Wh[k].im - H[k].im * Wh[k].re;
        V[k] = {re, im};
      }
    }
    RunFft(f.inv, V.data(), V.data());
    for (int32_t k = 0; k < N; ++k) v[k] = V[k].re / N;
  }
  // A symmetric forward pass works on 2n values, of which the first n are the signal.
  for (int32_t i = 0; i < count; ++i) out[i] = v[i];
}

// Objects made for dwt or swt do not reserve the doubled room that ForwardModwt1D may need.
void CheckModwtRoom(const sTransform1D* t, const char* op) {
  if (!std::strcmp(t->Method, "dwt") || !std::strcmp(t->Method, "swt"))
    WAVELET_FAIL(op, 36, "The transform object was made for the method %s", t->Method);
}

double* NewRows(const char* op, int32_t rows, int32_t n) {
  const int64_t count = static_cast<int64_t>(rows) * n;
  return static_cast<double*>(wavelet::AllocBlock(op, 0, count, sizeof(double), __LINE__));
}

}  // namespace

namespace wavelet {

// Half the length rounded up for periodic, (n + L - 1) / 2 rounded down for symmetric: 9 values
// with 4 taps give 5 and 6.
int32_t NextLength(bool per, int32_t n, int32_t L) {
  const int64_t m = per ? (int64_t{n} + 1) / 2 : (int64_t{n} + L - 2 + 1) / 2;
  return static_cast<int32_t>(m);  // at most n / 2 + L / 2
}

// Runs one synthesis kernel into a scratch buffer and copies the part that lines up with the
// signal, so out can be strided and need only hold len values.
void SynthesizeLevel(bool per, const sWave* w, const double* a, const double* d, int32_t m, int32_t stride,
                     double* out, int32_t len, int32_t outStride) {
  const int32_t L = (w->lprLength + w->hprLength) / 2;
  if (m <= 0) return;
  std::vector<double> X;
  if (per) {
    // The kernel writes 2 (m + L / 2 - 1) values: with m = 4 and L = 4 it fills 10, and out takes
    // X[1] to X[8].
    X.assign(2 * (static_cast<size_t>(m) + L / 2 - 1) + 2, 0.0);
    SynthesizePeriodic(a, m, d, w->lpr, w->hpr, L, X.data(), stride, 1);
    for (int32_t i = 0; i < len; ++i) out[static_cast<int64_t>(i) * outStride] = X[L / 2 - 1 + i];
  } else {
    X.assign(2 * static_cast<size_t>(m), 0.0);
    SynthesizeSymmetric(a, m, d, w->lpr, w->hpr, L, X.data(), stride, 1);
    for (int32_t i = 0; i < len; ++i) out[static_cast<int64_t>(i) * outStride] = X[L - 2 + i];
  }
}

bool HasOrthogonalFamily(const char* name) {
  return std::strstr(name, "haar") || std::strstr(name, "db") || std::strstr(name, "sym") ||
         std::strstr(name, "coif");
}

}  // namespace wavelet

// The arguments are checked before the object is allocated, so a refused call leaves no object to
// free. A null method counts as an empty name, and a name other than dwt or swt takes the
// maximal-overlap path.
sTransform1D* CreateTransform1D(sWave* wave, const char* method, int32_t n, int32_t J) {
  const char* op = "CreateTransform1D";
  if (n < 1) WAVELET_FAIL(op, wavelet::kErrInvalidLength, "%s", kMsgLength);
  // Lengths are kept in arrays of 102 entries, which is J + 2 at this limit.
  if (J > 100) WAVELET_FAIL(op, 7, "The Decomposition Iterations Cannot Exceed 100. Exiting");
  const int32_t L = wave->FilterLength;
  const int32_t maxLevels = LevelLimit(n, L);
  if (J > maxLevels) WAVELET_FAIL(op, 1, kMsgLevels, maxLevels);
  if (J < 1) WAVELET_FAIL(op, 2, "Error : J should be >= 1");
  char lower[16];
  CopyLower(lower, sizeof lower, method ? method : "");
  int64_t room;
  int64_t outLength;
  const char* ext = "per";
  if (!std::strcmp(lower, "dwt")) {
    ext = "sym";
    // Room for symmetric extension, where a level can yield more than half its input: 16 values, 4
    // taps and J = 2 reserve 36, and DwtLengths needs 21.
    room = outLength = n + 2 * static_cast<int64_t>(J) * (L + 1);
  } else if (!std::strcmp(lower, "swt")) {
    if (!IsMultipleOfPow2(n, J)) WAVELET_FAIL(op, 8, "For SWT the signal length must be a multiple of 2^J.");
    room = outLength = static_cast<int64_t>(n) * (J + 1);
  } else {
    if (!wavelet::HasOrthogonalFamily(wave->Name))
      WAVELET_FAIL(op, 4, "MODWT is only implemented for orthogonal wavelet families - db, sym and coif");
    outLength = static_cast<int64_t>(n) * (J + 1);
    room = 2 * outLength;
  }
  // Checked in 64 bits before the values are narrowed to int32_t below.
  wavelet::CheckedLength(op, room, __LINE__);
  auto* t = static_cast<sTransform1D*>(wavelet::AllocBlock(op, sizeof(sTransform1D), room, sizeof(double), __LINE__));
  // Borrowed: FreeTransform1D does not release the wave, so it must outlive the transform.
  t->Wave = wave;
  t->Convolver = nullptr;
  CopyText(t->Method, sizeof t->Method, lower);
  t->SigLength = t->ModwtSigLength = n;
  t->OutLength = static_cast<int32_t>(outLength);
  t->LenLength = J + 2;
  t->Levels = J;
  t->MaxLevels = maxLevels;
  t->Even = n % 2 == 0 ? 1 : 0;
  CopyText(t->Extension, sizeof t->Extension, ext);
  CopyText(t->ConvMethod, sizeof t->ConvMethod, "direct");
  t->ConvReady = 0;
  t->Room = static_cast<int32_t>(room);
  // The coefficients follow the header in the same block, so one free releases both.
  t->output = reinterpret_cast<double*>(t + 1);
  return t;
}

void FreeTransform1D(sTransform1D* t) {
  if (!t) return;
  FreeFftConvolution(t->Convolver);
  std::free(t);
}

// The inverse works with the lengths stored by the forward pass, so the extension must stay the
// same between the two calls.
int32_t SetExtension1D(sTransform1D* t, const char* ext) {
  if (!std::strcmp(ext, "sym") || !std::strcmp(ext, "per"))
    CopyText(t->Extension, sizeof t->Extension, ext);
  else
    WAVELET_FAIL("SetExtension1D", 5, "Signal extension can be either per or sym");
  return 0;
}

int32_t SetConvMethod(sTransform1D* t, const char* cmethod) {
  if (!std::strcmp(cmethod, "fft") || !std::strcmp(cmethod, "FFT"))
    CopyText(t->ConvMethod, sizeof t->ConvMethod, "fft");
  else if (!std::strcmp(cmethod, "direct"))
    CopyText(t->ConvMethod, sizeof t->ConvMethod, "direct");
  else
    WAVELET_FAIL("SetConvMethod", 10, "Convolution Only accepts two methods - direct and fft");
  return 0;
}

void Convolve(sTransform1D* t, const double* x, int32_t nx, const double* h, int32_t nh, double* y) {
  if (IsDirect(t)) {
    DirectConvolution(x, nx, h, nh, y);
  } else if (IsFft(t)) {
    // A prepared plan fits one pair of lengths; for other lengths a temporary one is made and
    // freed.
    if (t->ConvReady == 1 && t->Convolver && t->Convolver->ilen1 == nx && t->Convolver->ilen2 == nh) {
      RunFftConvolution(t->Convolver, x, h, y);
    } else {
      sFftConvolution* c = CreateFftConvolution(nx, nh);
      RunFftConvolution(c, x, h, y);
      FreeFftConvolution(c);
    }
  } else {
    WAVELET_FAIL("Convolve", 10, "Convolution Only accepts two methods - direct and fft");
  }
}

void AnalyzeLevelByConvolution(sTransform1D* t, const double* x, int32_t n, double* a, double* d) {
  const sWave* w = t->Wave;
  if (w->lpdLength != w->hpdLength) WAVELET_FAIL("AnalyzeLevelByConvolution", 9, "Decomposition Filters must have the same length.");
  const int32_t L = w->lpdLength;
  const bool per = IsPer(t);
  const int32_t p = per ? L / 2 : L - 1;
  std::vector<double> ext(static_cast<size_t>(n) + 1 + 2 * static_cast<size_t>(p));
  const int32_t ne = (per ? PeriodicExtend(x, n, p, ext.data()) : SymmetricExtend(x, n, p, ext.data())) + 2 * p;
  const int32_t m = wavelet::NextLength(per, n, L);
  std::vector<double> ca(static_cast<size_t>(ne) + L - 1), cd(ca.size());
  if (IsFft(t)) {
    FreeFftConvolution(t->Convolver);
    // Cleared before the new plan is made, so that a failure there does not leave a pointer to the
    // freed plan behind.
    t->Convolver = nullptr;
    t->ConvReady = 0;
    // One plan serves both convolutions below, as both filters have length L.
    t->Convolver = CreateFftConvolution(ne, L);
    t->ConvReady = 1;
  }
  Convolve(t, ext.data(), ne, w->lpd, L, ca.data());
  Convolve(t, ext.data(), ne, w->hpd, L, cd.data());
  if (t->ConvReady) {
    FreeFftConvolution(t->Convolver);
    t->Convolver = nullptr;
    t->ConvReady = 0;
  }
  for (int32_t i = 0; i < m; ++i) {
    // Taking every second value is the downsampling by 2, and starting at L skips the filter's
    // run-in. With periodic extension and even L, tap l of output i meets x[2i + L / 2 - l].
    a[i] = ca[L + 2 * static_cast<int64_t>(i)];
    d[i] = cd[L + 2 * static_cast<int64_t>(i)];
  }
}

void Forward1D(sTransform1D* t, const double* signal) {
  const char* op = "Forward1D";
  CheckExtension(t, op);
  CheckFilters(t, op);
  int32_t lengths[102] = {};
  const int64_t total = DwtLengths(t, lengths);
  // The room was fixed at creation for one method, and a later change of extension can alter the
  // total.
  if (total > t->Room) WAVELET_FAIL(op, 36, "The transform object was made for the method %s", t->Method);
  const int32_t J = t->Levels;
  const int32_t L = t->Wave->lpdLength;
  const bool per = IsPer(t);
  const bool fft = IsFft(t);
  // Stored for Inverse1D and MultiresolutionDwt, which recognise a finished forward pass by the
  // signal length at index J + 1.
  std::memcpy(t->Lengths, lengths, sizeof lengths);
  t->OutLength = static_cast<int32_t>(total);
  std::vector<double> cur(signal, signal + t->SigLength), a;
  // Details are placed from the end towards the front: with lengths {6, 6, 9, 16} level 1 goes to
  // 12 to 20, level 2 to 6 to 11, and the approximation to 0 to 5.
  int64_t N = total;
  for (int32_t level = 1; level <= J; ++level) {
    const int32_t m = lengths[J + 1 - level];
    N -= m;
    a.assign(static_cast<size_t>(m), 0.0);
    double* d = t->output + N;
    const int32_t n = static_cast<int32_t>(cur.size());
    if (fft)
      AnalyzeLevelByConvolution(t, cur.data(), n, a.data(), d);
    else if (per)
      AnalyzePeriodic(cur.data(), n, t->Wave->lpd, t->Wave->hpd, L, a.data(), m, d, 1, 1);
    else
      AnalyzeSymmetric(cur.data(), n, t->Wave->lpd, t->Wave->hpd, L, a.data(), m, d, 1, 1);
    cur.swap(a);
  }
  std::memcpy(t->output, cur.data(), sizeof(double) * cur.size());
}

void Inverse1D(sTransform1D* t, double* out) {
  const char* op = "Inverse1D";
  CheckExtension(t, op);
  CheckFilters(t, op);
  if (t->Wave->lprLength != t->Wave->hprLength)
    WAVELET_FAIL(op, 9, "Decomposition Filters must have the same length.");
  int32_t lengths[102] = {};
  const int32_t J = t->Levels;
  // The stationary and maximal-overlap transforms store their total at this index, which differs
  // from n, so their lengths are not taken for decimated ones.
  if (t->Lengths[J + 1] == t->SigLength) {
    std::memcpy(lengths, t->Lengths, sizeof lengths);
  } else {
    // No forward transform yet: the zero coefficients of a fresh object.
    if (DwtLengths(t, lengths) > t->Room) {
      for (int32_t i = 0; i < t->SigLength; ++i) out[i] = 0.0;
      return;
    }
  }
  InverseDwtFrom(t, t->output, lengths, out);
}

// Nothing is downsampled, so each of the J + 1 blocks has n values; the filters are spread by
// 2^(j-1) instead.
void ForwardSwt1D(sTransform1D* t, const double* signal) {
  const char* op = "ForwardSwt1D";
  if (std::strcmp(t->Method, "swt") || (!IsDirect(t) && !IsFft(t)))
    WAVELET_FAIL(op, 11, "SWT Only accepts two methods - direct and fft");
  CheckFilters(t, op);
  const int32_t n = t->SigLength;
  const int32_t J = t->Levels;
  const int32_t L = t->Wave->lpdLength;
  for (int32_t k = 0; k <= J; ++k) t->Lengths[k] = n;
  t->Lengths[J + 1] = t->OutLength = n * (J + 1);
  double* out = t->output;
  // Block 0 doubles as the working approximation: each level reads it and then replaces it.
  std::memcpy(out, signal, sizeof(double) * n);
  std::vector<double> a(static_cast<size_t>(n)), upLo, upHi, ext, ca, cd;
  for (int32_t j = 1; j <= J; ++j) {
    const int32_t M = 1 << (j - 1);
    double* d = out + static_cast<int64_t>(n) * (J + 1 - j);
    if (IsDirect(t)) {
      AnalyzeDilated(M, out, n, t->Wave->lpd, t->Wave->hpd, L, a.data(), n, d, 1, 1);
    } else {
      // Fft form of AnalyzeDilated: the filters are filled with zeros to M L taps, the signal is
      // extended by half of that, and reading starts at lu. With M = 2 and 4 taps, lu is 8 and the
      // extension 4.
      const int32_t lu = M * L;
      upLo.resize(lu);
      upHi.resize(lu);
      Upsample(t->Wave->lpd, L, M, upLo.data());
      Upsample(t->Wave->hpd, L, M, upHi.data());
      const int32_t p = lu / 2;
      ext.resize(static_cast<size_t>(n) + 1 + 2 * static_cast<size_t>(p));
      const int32_t ne = PeriodicExtend(out, n, p, ext.data()) + 2 * p;
      ca.resize(static_cast<size_t>(ne) + lu - 1);
      cd.resize(ca.size());
      Convolve(t, ext.data(), ne, upLo.data(), lu, ca.data());
      Convolve(t, ext.data(), ne, upHi.data(), lu, cd.data());
      for (int32_t i = 0; i < n; ++i) {
        a[i] = ca[lu + i];
        d[i] = cd[lu + i];
      }
    }
    // Copied only after the level is complete, since each output reads the old approximation at
    // several places.
    std::memcpy(out, a.data(), sizeof(double) * n);
  }
}

void InverseSwt1D(sTransform1D* t, double* out) {
  if (std::strcmp(t->Method, "swt")) WAVELET_FAIL("InverseSwt1D", 11, "SWT Only accepts two methods - direct and fft");
  InverseSwtFrom(t, t->output, out);
}

void ForwardModwt1D(sTransform1D* t, const double* signal) {
  const char* op = "ForwardModwt1D";
  if (IsDirect(t)) {
    if (!IsPer(t))
      wavelet::Fail(op, 12, "MODWT direct method only uses periodic extension per.", __LINE__,
                    "Use MODWT fft method for symmetric extension sym");
  } else if (!IsFft(t)) {
    WAVELET_FAIL(op, 14, "Error- Available Choices for this method are - direct and fft");
  }
  CheckModwtRoom(t, op);
  CheckExtension(t, op);
  const int32_t n = t->SigLength;
  const int32_t J = t->Levels;
  const bool fft = IsFft(t);
  // The mirrored signal is twice as long, and a circular filter then meets no jump at its ends.
  const int32_t N = fft && IsSym(t) ? 2 * n : n;
  std::vector<double> g, h;
  ModwtFilters(t->Wave, g, h);
  const int32_t L = static_cast<int32_t>(g.size());
  t->ModwtSigLength = N;
  for (int32_t k = 0; k <= J; ++k) t->Lengths[k] = N;
  t->Lengths[J + 1] = t->OutLength = N * (J + 1);
  double* out = t->output;
  for (int32_t i = 0; i < n; ++i) out[i] = signal[i];
  // Mirrors with the end value repeated: for n = 4 the block becomes s0 s1 s2 s3 s3 s2 s1 s0.
  for (int32_t i = n; i < N; ++i) out[i] = signal[2 * n - 1 - i];
  if (!fft) {
    std::vector<double> v(static_cast<size_t>(N));
    for (int32_t j = 1; j <= J; ++j) {
      const int64_t S = int64_t{1} << (j - 1);
      double* W = out + static_cast<int64_t>(N) * (J + 1 - j);
      for (int64_t k = 0; k < N; ++k) {
        double sv = 0.0, sw = 0.0;
        for (int32_t o = 0; o < L; ++o) {
          const double x = out[Mod(k - o * S, N)];
          sv += g[o] * x;
          sw += h[o] * x;
        }
        v[k] = sv;
        W[k] = sw;
      }
      std::memcpy(out, v.data(), sizeof(double) * N);
    }
    return;
  }
  FftPair f(N);
  const std::vector<sComplex> roots = Roots(N);
  std::vector<sComplex> V(static_cast<size_t>(N)), Wh(static_cast<size_t>(N));
  for (int32_t k = 0; k < N; ++k) V[k] = {out[k], 0.0};
  RunFft(f.fwd, V.data(), V.data());
  for (int32_t j = 1; j <= J; ++j) {
    const int64_t S = int64_t{1} << (j - 1);
    const auto G = Transfer(g, S, N, roots);
    const auto H = Transfer(h, S, N, roots);
    for (int32_t k = 0; k < N; ++k) {
      // Wh must be computed before V, because both products need the old V.
      Wh[k] = {H[k].re * V[k].re - H[k].im * V[k].im, H[k].re * V[k].im + H[k].im * V[k].re};
      V[k] = {G[k].re * V[k].re - G[k].im * V[k].im, G[k].re * V[k].im + G[k].im * V[k].re};
    }
    RunFft(f.inv, Wh.data(), Wh.data());
    double* W = out + static_cast<int64_t>(N) * (J + 1 - j);
    // Signal and filters are real, so the imaginary part is only rounding noise; the division
    // removes the factor N of the unscaled transform pair.
    for (int32_t k = 0; k < N; ++k) W[k] = Wh[k].re / N;
  }
  RunFft(f.inv, V.data(), V.data());
  for (int32_t k = 0; k < N; ++k) out[k] = V[k].re / N;
}

void InverseModwt1D(sTransform1D* t, double* out) {
  const char* op = "InverseModwt1D";
  if (!IsDirect(t) && !IsFft(t)) WAVELET_FAIL(op, 14, "Error- Available Choices for this method are - direct and fft");
  CheckModwtRoom(t, op);
  // Uses the working length left by the last forward pass; before one it is n.
  InverseModwtFrom(t, t->output, t->ModwtSigLength, IsFft(t), out, t->SigLength);
}

// Row r is the inverse of block r alone, with the other blocks zero. The transform is linear, so
// the J + 1 rows of n values add up to the full inverse. The caller frees the array.
double* MultiresolutionDwt(sTransform1D* t) {
  const char* op = "MultiresolutionDwt";
  CheckExtension(t, op);
  CheckFilters(t, op);
  const int32_t J = t->Levels;
  const int32_t n = t->SigLength;
  int32_t lengths[102] = {};
  if (t->Lengths[J + 1] == n)
    std::memcpy(lengths, t->Lengths, sizeof lengths);
  else
    DwtLengths(t, lengths);
  int64_t total = 0;
  for (int32_t k = 0; k <= J; ++k) total += lengths[k];
  double* rows = NewRows(op, J + 1, n);
  std::vector<double> c(static_cast<size_t>(total));
  int64_t start = 0;
  for (int32_t r = 0; r <= J; ++r) {
    std::fill(c.begin(), c.end(), 0.0);
    if (total <= t->Room)
      for (int32_t i = 0; i < lengths[r]; ++i) c[start + i] = t->output[start + i];
    // The raw array has no owner yet, so it is freed before the error goes on.
    try {
      InverseDwtFrom(t, c.data(), lengths, rows + static_cast<int64_t>(r) * n);
    } catch (...) {
      std::free(rows);
      throw;
    }
    start += lengths[r];
  }
  return rows;
}

double* MultiresolutionSwt(sTransform1D* t) {
  const char* op = "MultiresolutionSwt";
  if (std::strcmp(t->Method, "swt")) WAVELET_FAIL(op, 11, "SWT Only accepts two methods - direct and fft");
  const int32_t J = t->Levels;
  const int32_t n = t->SigLength;
  double* rows = NewRows(op, J + 1, n);
  std::vector<double> c(static_cast<size_t>(n) * (J + 1));
  for (int32_t r = 0; r <= J; ++r) {
    std::fill(c.begin(), c.end(), 0.0);
    std::memcpy(c.data() + static_cast<int64_t>(r) * n, t->output + static_cast<int64_t>(r) * n, sizeof(double) * n);
    InverseSwtFrom(t, c.data(), rows + static_cast<int64_t>(r) * n);
  }
  return rows;
}

// Blocks are N long but rows only n; under symmetric extension the mirrored half is dropped.
double* MultiresolutionModwt(sTransform1D* t) {
  const char* op = "MultiresolutionModwt";
  if (!IsDirect(t) && !IsFft(t)) WAVELET_FAIL(op, 14, "Error- Available Choices for this method are - direct and fft");
  CheckModwtRoom(t, op);
  const int32_t J = t->Levels;
  const int32_t n = t->SigLength;
  const int32_t N = t->ModwtSigLength;
  double* rows = NewRows(op, J + 1, n);
  std::vector<double> c(static_cast<size_t>(N) * (J + 1));
  try {
    for (int32_t r = 0; r <= J; ++r) {
      std::fill(c.begin(), c.end(), 0.0);
      std::memcpy(c.data() + static_cast<int64_t>(r) * N, t->output + static_cast<int64_t>(r) * N,
                  sizeof(double) * N);
      InverseModwtFrom(t, c.data(), N, IsFft(t), rows + static_cast<int64_t>(r) * n, n);
    }
  } catch (...) {
    std::free(rows);
    throw;
  }
  return rows;
}

void PrintWave(const sWave* w) {
  auto list = [](const char* name, const double* f, int32_t L) {
    std::printf("\n %s : [", name);
    for (int32_t k = 0; k < L; ++k) std::printf(k ? ",%g" : "%g", f[k]);
    std::printf("] \n");
  };
  std::printf("\n Wave Name : %s \n", w->Name);
  std::printf("\n Filter Length : %d \n", w->FilterLength);
  list("Lowpass Decomposition Filter", w->lpd, w->lpdLength);
  list("Highpass Decomposition Filter", w->hpd, w->hpdLength);
  list("Lowpass Reconstruction Filter", w->lpr, w->lprLength);
  list("Highpass Reconstruction Filter", w->hpr, w->hprLength);
}

void PrintTransform1D(const sTransform1D* t) {
  PrintWave(t->Wave);
  const int32_t J = t->Levels;
  std::printf("\n Wavelet Transform : %s \n", t->Method);
  std::printf("\n Signal Extension : %s \n", t->Extension);
  std::printf("\n Convolutional Method : %s \n", t->ConvMethod);
  std::printf("\n Number of Decomposition Levels %d \n", J);
  std::printf("\n Length of Input Signal %d \n", t->SigLength);
  std::printf("\n Length of WT Output Vector %d \n", t->OutLength);
  std::printf("\n Wavelet Coefficients are contained in vector : output \n");
  std::printf("\n Approximation Coefficients \n");
  std::printf("\tLevel %d Access : output[%d] Length : %d \n", J, 0, t->Lengths[0]);
  std::printf("\n Detail Coefficients \n");
  int64_t start = t->Lengths[0];
  // k = 1 is the coarsest detail, so the printed level runs from J down to 1 while the offset
  // grows.
  for (int32_t k = 1; k <= J; ++k) {
    std::printf("\tLevel %d Access : output[%lld] Length : %d \n", J + 1 - k, static_cast<long long>(start),
                t->Lengths[k]);
    start += t->Lengths[k];
  }
}

// Puts f - 1 zeros after each value, the last included: 3 values with f = 2 give 6. Factor 0 means
// a plain copy, and a negative one returns -1 with y untouched.
int32_t Upsample(const double* x, int32_t n, int32_t f, double* y) {
  if (f < 0) return -1;
  if (f == 0) {
    for (int32_t i = 0; i < n; ++i) y[i] = x[i];
    return n;
  }
  const int64_t len = static_cast<int64_t>(n) * f;
  for (int64_t i = 0; i < len; ++i) y[i] = i % f == 0 ? x[i / f] : 0.0;
  return static_cast<int32_t>(len);
}

// Like Upsample without the trailing zeros: 3 values with f = 2 give 5.
int32_t UpsampleInner(const double* x, int32_t n, int32_t f, double* y) {
  if (f < 0) return -1;
  if (f == 0) {
    for (int32_t i = 0; i < n; ++i) y[i] = x[i];
    return n;
  }
  if (n <= 0) return 0;
  const int64_t len = static_cast<int64_t>(f) * (n - 1) + 1;
  for (int64_t i = 0; i < len; ++i) y[i] = i % f == 0 ? x[i / f] : 0.0;
  return static_cast<int32_t>(len);
}

// Keeps positions 0, f, 2f and so on: 5 values with f = 2 give 3.
int32_t Downsample(const double* x, int32_t n, int32_t f, double* y) {
  if (f < 0) return -1;
  if (f == 0) {
    for (int32_t i = 0; i < n; ++i) y[i] = x[i];
    return n;
  }
  if (n <= 0) return 0;
  const int32_t count = (n - 1) / f + 1;
  for (int32_t i = 0; i < count; ++i) y[i] = x[static_cast<int64_t>(i) * f];
  return count;
}

// An odd length is first made even by repeating the last value. For 1 2 3 and p = 1 the result is
// 3 1 2 3 3 1 and the return value 4, which leaves out the 2p added values; y must hold n + 1 + 2p
// for odd n.
int32_t PeriodicExtend(const double* x, int32_t n, int32_t p, double* y) {
  const int32_t n2 = n % 2 ? n + 1 : n;
  auto v = [&](int64_t q) { return q < n ? x[q] : x[n - 1]; };
  for (int32_t i = 0; i < n2; ++i) y[p + i] = v(i);
  // Before: the last p values of the (padded) signal; after: its first p values, repeating
  // when p exceeds the period.
  for (int32_t i = 0; i < p; ++i) {
    y[p - 1 - i] = v(Mod(n2 - 1 - i, n2));
    y[p + n2 + i] = v(Mod(i, n2));
  }
  return n2;
}

// For 1 2 3 and p = 2 the result is 2 1 1 2 3 3 2. The modulo lets p exceed n.
int32_t SymmetricExtend(const double* x, int32_t n, int32_t p, double* y) {
  for (int32_t i = 0; i < n; ++i) y[p + i] = x[i];
  // Half-sample symmetric: period 2n.
  auto v = [&](int64_t q) {
    q = Mod(q, 2 * static_cast<int64_t>(n));
    return q < n ? x[q] : x[2 * static_cast<int64_t>(n) - 1 - q];
  };
  for (int32_t i = 0; i < p; ++i) {
    y[p - 1 - i] = v(-1 - i);
    y[p + n + i] = v(n + i);
  }
  return n;
}

// Positive s turns left, negative right: 1 2 3 4 becomes 2 3 4 1 for s = 1 and 4 1 2 3 for s = -1.
void CircularShift(double* x, int32_t n, int32_t s) {
  if (n <= 0) return;
  const int64_t k = Mod(s, n);
  if (!k) return;
  std::vector<double> tmp(x, x + n);
  for (int64_t i = 0; i < n; ++i) x[i] = tmp[(i + k) % n];
}

// Upsamples and filters in one pass: even taps form the even outputs and odd taps the odd ones, so
// no inserted zero is multiplied. Coefficient positions wrap around m. The loop runs L / 2 - 1
// steps past m, and SynthesizeLevel picks out the aligned 2m values.
void SynthesizePeriodic(const double* a, int32_t m, const double* d, const double* lpr, const double* hpr,
                        int32_t L, double* X, int32_t inStride, int32_t outStride) {
  const int32_t l2 = L / 2;
  for (int32_t i = 0; i <= m + l2 - 2; ++i) {
    double se = 0.0, so = 0.0;
    for (int32_t l = 0; l < l2; ++l) {
      const int64_t p = i - l;
      if (p <= -l2 || p >= m + L - 1) continue;
      const int64_t q = Mod(p, m) * inStride;
      se += lpr[2 * l] * a[q] + hpr[2 * l] * d[q];
      so += lpr[2 * l + 1] * a[q] + hpr[2 * l + 1] * d[q];
    }
    X[static_cast<int64_t>(2 * i) * outStride] = se;
    X[static_cast<int64_t>(2 * i + 1) * outStride] = so;
  }
}

void SynthesizeSymmetric(const double* a, int32_t m, const double* d, const double* lpr, const double* hpr,
                         int32_t L, double* X, int32_t inStride, int32_t outStride) {
  const int32_t l2 = L / 2;
  for (int32_t i = 0; i < m; ++i) {
    double se = 0.0, so = 0.0;
    for (int32_t l = 0; l < l2; ++l) {
      const int64_t p = i - l;
      // Outside the block a coefficient counts as zero instead of wrapping.
      if (p < 0 || p >= m) continue;
      const int64_t q = p * inStride;
      se += lpr[2 * l] * a[q] + hpr[2 * l] * d[q];
      so += lpr[2 * l + 1] * a[q] + hpr[2 * l + 1] * d[q];
    }
    X[static_cast<int64_t>(2 * i) * outStride] = se;
    X[static_cast<int64_t>(2 * i + 1) * outStride] = so;
  }
}

// Applies a circular filter with taps M apart, centred by the shift M (L / 2): for M = 2, L = 4, n
// = 8 and i = 0 the taps read x at 4, 2, 0 and 6. The outputs must not overlap x, which is still
// read for later i.
void AnalyzeDilated(int32_t M, const double* x, int32_t n, const double* lpd, const double* hpd, int32_t L,
                    double* a, int32_t m, double* d, int32_t inStride, int32_t outStride) {
  for (int32_t i = 0; i < m; ++i) {
    double sa = 0.0, sd = 0.0;
    for (int32_t l = 0; l < L; ++l) {
      const int64_t p = i + static_cast<int64_t>(M) * (L / 2) - static_cast<int64_t>(l) * M;
      const double v = x[Mod(p, n) * inStride];
      sa += lpd[l] * v;
      sd += hpd[l] * v;
    }
    a[static_cast<int64_t>(i) * outStride] = sa;
    d[static_cast<int64_t>(i) * outStride] = sd;
  }
}
