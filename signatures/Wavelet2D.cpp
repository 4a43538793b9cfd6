/*
 * Splits a row-major grid of doubles into wavelet bands and rebuilds the grid from them, either
 * halving the bands at each level (Forward2D) or keeping them at full size (ForwardSwt2D,
 * ForwardModwt2D). CreateWave supplies the filter taps, and CreateTransform2D checks sizes and
 * levels and keeps a borrowed pointer to that wave, which must therefore outlive the transform's
 * use. A forward run filters rows, then columns, feeds the A band to the next level, and records
 * the dimensions and coeffaccess that GetCoeffs2D and PrintTransform2D read. The inverses run from
 * the coarsest level to the finest, columns before rows.
 */
#include "signatures/Wavelet2D.h"

#include <cctype>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signatures/Wavelet1D.h"
#include "signatures/WaveletError.h"

namespace {

// Orthonormal Daubechies scaling filters as stored.
const double kHaar[2] = {0.7071067811865476, 0.7071067811865476};
const double kDb2[4] = {0.48296291314453416, 0.8365163037378079, 0.2241438680420134, -0.12940952255126037};

// Cuts the text at cap - 1 characters and always ends it with a zero byte. The cap must be at
// least 1, because the terminator is written even when nothing is copied.
void CopyText(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// Number after the first `skip` characters of a name, or -1 when it does not start with digits.
int32_t NumberAfter(const char* name, size_t skip) {
  const char* p = name + skip;
  if (*p < '0' || *p > '9') return -1;
  return std::atoi(p);
}

}  // namespace

// Works the length out from the name alone, so it knows many names that FillFilterSet has no taps
// for. The number in the name is multiplied by the family's factor: "db2" gives 4, "coif3" gives
// 18 and "sym4" gives 8. A number outside its family's range falls through to the later tests and
// ends at the message and -1.
int32_t LookupFilterLength(const char* name) {
  static const struct {
    const char* name;
    int32_t len;
  } kBior[] = {{"bior1.1", 2},  {"bior1.3", 6},  {"bior1.5", 10}, {"bior2.2", 6},  {"bior2.4", 10},
               {"bior2.6", 14}, {"bior2.8", 18}, {"bior3.1", 4},  {"bior3.3", 8},  {"bior3.5", 12},
               {"bior3.7", 16}, {"bior3.9", 20}, {"bior4.4", 10}, {"bior5.5", 12}, {"bior6.8", 18}};
  const size_t len = std::strlen(name);
  if (!std::strcmp(name, "haar") || !std::strcmp(name, "db1")) return 2;
  if (len > 2 && std::strstr(name, "db")) {
    const int32_t n = NumberAfter(name, 2);
    if (n >= 0 && n < 39) return 2 * n;
  }
  for (const auto& b : kBior) {
    if (!std::strcmp(name, b.name)) return b.len;
    // A leading 'r' marks the reverse filter of the same length, so "rbior2.2" finds the entry
    // "bior2.2" and returns 6.
    if (name[0] == 'r' && !std::strcmp(name + 1, b.name)) return b.len;
  }
  if (len > 4 && std::strstr(name, "coif")) {
    const int32_t n = NumberAfter(name, 4);
    if (n >= 0 && n < 18) return 6 * n;
  }
  if (len > 3 && std::strstr(name, "sym")) {
    const int32_t n = NumberAfter(name, 3);
    if (n >= 2 && n <= 20) return 2 * n;
  }
  if (!std::strcmp(name, "meyer")) return 102;
  std::fputs("\n Filter Not in Database \n", stdout);
  return -1;
}

// Derives all four filters from one scaling filter h. For four taps, lpd is h3, h2, h1, h0 and lpr
// is h itself, while hpd is -h0, h1, -h2, h3 and hpr is the same list backwards. On -1 nothing has
// been written. Each target needs room for the returned number of taps.
int32_t FillFilterSet(const char* name, double* lpd, double* hpd, double* lpr, double* hpr) {
  const double* h = nullptr;
  int32_t L = 0;
  if (!std::strcmp(name, "haar") || !std::strcmp(name, "db1")) {
    h = kHaar;
    L = 2;
  } else if (!std::strcmp(name, "db2")) {
    h = kDb2;
    L = 4;
  }
  if (!h) return -1;  // only the filters this program transforms with are tabulated
  for (int32_t k = 0; k < L; ++k) {
    const double sign = (k % 2 == 0) ? 1.0 : -1.0;
    lpd[k] = h[L - 1 - k];
    // hpd[k] = (-1)^(k+1) h[k]; hpr[k] = (-1)^k h[L-1-k].
    hpd[k] = -sign * h[k];
    lpr[k] = h[k];
    hpr[k] = sign * h[L - 1 - k];
  }
  return L;
}

sWave* CreateWave(const char* name) {
  // Room for four filters of four taps, the longest set FillFilterSet has; a longer table entry
  // needs a larger probe. Testing the name here, before the allocation, means a rejected name
  // throws with no block to release.
  double probe[4 * 4];
  if (name && FillFilterSet(name, probe, probe + 4, probe + 8, probe + 12) < 0)
    WAVELET_FAIL("CreateWave", wavelet::kErrFilterTable, "Filter Not in Database");
  const int32_t L = name ? LookupFilterLength(name) : 0;
  const int32_t n = L > 0 ? L : 0;
  // One block holds the header and then four runs of n doubles. The filter pointers point into it,
  // so FreeWave needs a single free and they must never be freed on their own. A null name gives n
  // = 0: a wave with no taps.
  auto* w = static_cast<sWave*>(wavelet::AllocBlock("CreateWave", sizeof(sWave), 4 * static_cast<int64_t>(n),
                                                    sizeof(double), __LINE__));
  CopyText(w->Name, sizeof w->Name, name ? name : "");
  w->FilterLength = w->lpdLength = w->hpdLength = w->lprLength = w->hprLength = L;
  double* arrays = reinterpret_cast<double*>(w + 1);
  w->lpd = arrays;
  w->hpd = arrays + n;
  w->lpr = arrays + 2 * n;
  w->hpr = arrays + 3 * n;
  if (name) FillFilterSet(name, w->lpd, w->hpd, w->lpr, w->hpr);
  return w;
}

void FreeWave(sWave* wave) { std::free(wave); }

int32_t LevelLimit(int32_t length, int32_t filterLength) {
  const double v = std::log(static_cast<double>(length) / static_cast<double>(filterLength - 1)) / 0.6931471805599453;
  return static_cast<int32_t>(std::round(v));
}

bool IsMultipleOfPow2(int32_t length, int32_t levels) {
  if (levels <= 0) return true;
  // Shifting a 32-bit value by 32 or more is undefined, so these level counts are answered
  // directly: zero is the only int32 value that is a multiple of such a power.
  if (levels >= 32) return length == 0;
  // The mask keeps the low bits that must be zero: for 3 levels it is 7, so 24 passes and 20
  // fails.
  const uint32_t mask = (1u << levels) - 1u;
  return (static_cast<uint32_t>(length) & mask) == 0;
}

sTransform2D* CreateTransform2D(sWave* wave, const char* method, int32_t rows, int32_t cols, int32_t J) {
  const char* op = "CreateTransform2D";
  if (rows < 1 || cols < 1) WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  char lower[16];
  size_t li = 0;
  for (const char* m = method ? method : ""; *m && li + 1 < sizeof lower; ++m, ++li)
    lower[li] = static_cast<char>(std::tolower(static_cast<unsigned char>(*m)));
  lower[li] = 0;
  const int32_t lr = LevelLimit(rows, wave->FilterLength);
  const int32_t lc = LevelLimit(cols, wave->FilterLength);
  // The shorter side decides, since each level filters both directions.
  const int32_t limit = lr < lc ? lr : lc;
  if (J > limit) WAVELET_FAIL(op, 1, "Error - The Signal Can only be iterated %d times using this wavelet. Exiting", limit);
  if (J < 1) WAVELET_FAIL(op, 2, "Error : J should be >= 1");
  const int32_t bands = 3 * J + 1;
  if (!std::strcmp(lower, "swt")) {
    if (!IsMultipleOfPow2(rows, J) || !IsMultipleOfPow2(cols, J))
      WAVELET_FAIL(op, 3, "For SWT data rows and columns must be a multiple of 2^J.");
  } else if (!std::strcmp(lower, "modwt")) {
    if (!wavelet::HasOrthogonalFamily(wave->Name))
      WAVELET_FAIL(op, 4, "MODWT is only implemented for orthogonal wavelet families - db, sym and coif");
  }
  // Two sizes per level plus 3J + 1 band starts make 5J + 1 integers, 16 for three levels. They
  // follow the header in the same block, dimensions first, so FreeTransform2D releases them too.
  const size_t ints = 5 * static_cast<size_t>(J) + 1;
  auto* t = static_cast<sTransform2D*>(
      wavelet::AllocBlock(op, sizeof(sTransform2D), static_cast<int64_t>(ints), sizeof(int32_t), __LINE__));
  t->Wave = wave;
  CopyText(t->Method, sizeof t->Method, lower);
  t->Rows = rows;
  t->Cols = cols;
  t->OutLength = 0;
  t->Levels = J;
  t->MaxLevels = limit;
  CopyText(t->Extension, sizeof t->Extension, "per");
  t->BandCount = bands;
  int32_t* arrays = reinterpret_cast<int32_t*>(t + 1);
  t->dimensions = arrays;
  t->coeffaccess = arrays + 2 * J;
  std::memset(arrays, 0, sizeof(int32_t) * ints);
  return t;
}

// Only "dwt" may choose "sym"; the undecimated transforms wrap their lines around and so take
// "per" alone. A rejected text throws before the stored extension is touched.
void SetExtension2D(sTransform2D* t, const char* extension) {
  if (!std::strcmp(t->Method, "dwt")) {
    if (!std::strcmp(extension, "sym"))
      CopyText(t->Extension, sizeof t->Extension, "sym");
    else if (!std::strcmp(extension, "per"))
      CopyText(t->Extension, sizeof t->Extension, "per");
    else
      WAVELET_FAIL("SetExtension2D", 5, "Signal extension can be either per or sym");
  } else if (!std::strcmp(t->Method, "swt") || !std::strcmp(t->Method, "modwt")) {
    if (!std::strcmp(extension, "per"))
      CopyText(t->Extension, sizeof t->Extension, "per");
    else
      WAVELET_FAIL("SetExtension2D", 6, "Signal extension can only be per");
  }
}

void FreeTransform2D(sTransform2D* t) { std::free(t); }

// Filters one line and keeps every second position, writing m low-pass values to a and m high-pass
// values to d. The strides let the same code walk a row (1) or a column (the row width). The
// outputs must not overlap x, because later positions still read it.
void AnalyzePeriodic(const double* x, int32_t n, const double* lo, const double* hi, int32_t L, double* a, int32_t m,
                     double* d, int32_t inStride, int32_t outStride) {
  const int32_t l2 = L / 2;
  auto map = [n](int32_t p) -> int32_t {
    if (p >= 0 && p < n) return p;
    // An even line simply wraps. An odd line acts as if its last sample were repeated once, giving
    // an even period of n + 1: for n = 5, positions -1 and 5 both read sample 4, -2 also reads 4,
    // and 6 reads 0. Only one wrap is applied, so p must stay within one period of the line.
    if (n % 2 == 0) return p < 0 ? p + n : p - n;
    if (p == -1) return n - 1;
    if (p < -1) return p + n + 1;
    if (p == n) return n - 1;
    return p - n - 1;
  };
  for (int32_t i = 0; i < m; ++i) {
    const int32_t t = 2 * i + l2;
    double sa = 0.0, sd = 0.0;
    // When all taps fall inside the line, the mapping can be skipped. With n = 24 and L = 4, t is
    // 2i + 2, so i = 1 to 10 take this path, while i = 0 reaches back to -1 and i = 11 starts at
    // 24.
    if (t - (L - 1) >= 0 && t < n) {
      const double* px = x + static_cast<ptrdiff_t>(t) * inStride;
      for (int32_t k = 0; k < L; ++k, px -= inStride) {
        sa += lo[k] * *px;
        sd += hi[k] * *px;
      }
    } else {
      for (int32_t k = 0; k < L; ++k) {
        const double v = x[static_cast<ptrdiff_t>(map(t - k)) * inStride];
        sa += lo[k] * v;
        sd += hi[k] * v;
      }
    }
    a[static_cast<ptrdiff_t>(i) * outStride] = sa;
    d[static_cast<ptrdiff_t>(i) * outStride] = sd;
  }
}

// Same scheme as AnalyzePeriodic, but the line is mirrored at its ends with the edge sample
// repeated: -1 reads sample 0, -2 reads 1 and n reads n - 1. The mirror is applied once, so a
// position may lie at most n places outside the line.
void AnalyzeSymmetric(const double* x, int32_t n, const double* lo, const double* hi, int32_t L, double* a,
                      int32_t m, double* d, int32_t inStride, int32_t outStride) {
  auto map = [n](int32_t p) -> int32_t {
    if (p < 0) return -p - 1;
    if (p >= n) return 2 * n - 1 - p;
    return p;
  };
  for (int32_t i = 0; i < m; ++i) {
    const int32_t t = 2 * i + 1;
    double sa = 0.0, sd = 0.0;
    for (int32_t k = 0; k < L; ++k) {
      const double v = x[static_cast<ptrdiff_t>(map(t - k)) * inStride];
      sa += lo[k] * v;
      sd += hi[k] * v;
    }
    a[static_cast<ptrdiff_t>(i) * outStride] = sa;
    d[static_cast<ptrdiff_t>(i) * outStride] = sd;
  }
}

double* Forward2D(sTransform2D* t, const double* input) {
  const int32_t L = t->Wave->lpdLength;
  // Cleared first, so a nullptr return or a throw on the way leaves a length of 0.
  t->OutLength = 0;
  const bool per = !std::strcmp(t->Extension, "per");
  const bool sym = !std::strcmp(t->Extension, "sym");
  if (!per && !sym) return nullptr;
  // Periodic sizes are halved and rounded up; symmetric ones grow by the filter overlap first.
  // From 24 with 4 taps the next size is 12 for "per" and 13 for "sym".
  auto next = [&](int32_t s) { return per ? (s + 1) / 2 : (s + L - 2 + 1) / 2; };
  const int32_t J = t->Levels;
  int32_t r = t->Rows, c = t->Cols;
  int64_t total = 0;
  int32_t rJ = 0, cJ = 0;
  // Sizes are computed from the finest level but stored coarsest first, so level j sits at pair J
  // - j.
  for (int32_t j = 1; j <= J; ++j) {
    r = next(r);
    c = next(c);
    t->dimensions[2 * (J - j)] = r;
    t->dimensions[2 * (J - j) + 1] = c;
    total += static_cast<int64_t>(r) * c;
    rJ = r;
    cJ = c;
  }
  const int32_t outLength = wavelet::CheckedLength("Forward2D", static_cast<int64_t>(rJ) * cJ + 3 * total, __LINE__);
  auto* out = static_cast<double*>(wavelet::AllocBlock("Forward2D", 0, outLength, sizeof(double), __LINE__));
  t->OutLength = outLength;
  const int32_t c1 = t->dimensions[2 * (J - 1) + 1];
  // Sized for level 1, whose row pass covers all input rows; later levels reuse the two buffers.
  const size_t scratch = static_cast<size_t>(t->Rows) * static_cast<size_t>(c1);
  auto* low = static_cast<double*>(std::malloc(sizeof(double) * (scratch ? scratch : 1)));
  auto* high = static_cast<double*>(std::malloc(sizeof(double) * (scratch ? scratch : 1)));
  auto kernel = per ? AnalyzePeriodic : AnalyzeSymmetric;
  const double* lo = t->Wave->lpd;
  const double* hi = t->Wave->hpd;

  // N is the end of the part still to be filled, and levels fill it from the back. For 24 x 24,
  // three levels and "per", the bands hold 144, 36 and 9 values and the total is 9 + 3 * 189 =
  // 576. Level 1 puts H, V and D at 144, 288 and 432, level 2 at 36, 72 and 108, and level 3 at 9,
  // 18 and 27.
  int32_t N = outLength;
  const double* cur = input;
  int32_t ir = t->Rows, ic = t->Cols;
  for (int32_t j = 1; j <= J; ++j) {
    const int32_t rj = t->dimensions[2 * (J - j)];
    const int32_t cj = t->dimensions[2 * (J - j) + 1];
    const int32_t cnt = rj * cj;
    // From level 2 on, cur lies inside out, where the column pass is about to write. The row pass
    // must therefore move the whole level into low and high before any column is filtered.
    for (int32_t row = 0; row < ir; ++row)
      kernel(cur + static_cast<ptrdiff_t>(row) * ic, ic, lo, hi, L, low + static_cast<ptrdiff_t>(row) * cj, cj,
             high + static_cast<ptrdiff_t>(row) * cj, 1, 1);
    // A is a temporary place just below H. The next level reads it and then overwrites it with its
    // own bands; at level J it comes out as 0, so the last approximation stays at the start.
    const int32_t D = N - cnt, V = N - 2 * cnt, H = N - 3 * cnt, A = N - 4 * cnt;
    t->coeffaccess[3 * (J - j) + 3] = D;
    t->coeffaccess[3 * (J - j) + 2] = V;
    t->coeffaccess[3 * (J - j) + 1] = H;
    for (int32_t k = 0; k < cj; ++k) kernel(low + k, ir, lo, hi, L, out + A + k, rj, out + H + k, cj, cj);
    for (int32_t k = 0; k < cj; ++k) kernel(high + k, ir, lo, hi, L, out + V + k, rj, out + D + k, cj, cj);
    N -= 3 * cnt;
    cur = out + A;
    ir = rj;
    ic = cj;
  }
  t->coeffaccess[0] = 0;
  std::free(low);
  std::free(high);
  return out;
}

namespace {

// Decimated level sizes of the object's extension, level 1 first (index 0 = the input size).
void DecimatedSizes(const sTransform2D* t, bool per, std::vector<int32_t>& r, std::vector<int32_t>& c) {
  // Works the sizes out afresh instead of reading dimensions, so an inverse does not depend on an
  // earlier forward run with this object. They must agree with the sizes in Forward2D, or the band
  // offsets go wrong.
  const int32_t J = t->Levels;
  const int32_t L = t->Wave->lpdLength;
  r.assign(J + 1, t->Rows);
  c.assign(J + 1, t->Cols);
  for (int32_t j = 1; j <= J; ++j) {
    r[j] = wavelet::NextLength(per, r[j - 1], L);
    c[j] = wavelet::NextLength(per, c[j - 1], L);
  }
}

// One 2-D synthesis level: A, H, V, D (rows x cols each, row-major) into outRows x outCols.
void Synthesize2D(const sWave* w, bool per, const double* A, const double* H, const double* V, const double* D,
                  int32_t rows, int32_t cols, double* out, int32_t outRows, int32_t outCols) {
  // Undoes Forward2D's order: columns first, joining A with H into low and V with D into high,
  // then rows joining low with high. Both buffers have the final row count but still the band's
  // column count.
  std::vector<double> low(static_cast<size_t>(outRows) * cols), high(low.size());
  for (int32_t k = 0; k < cols; ++k) {
    wavelet::SynthesizeLevel(per, w, A + k, H + k, rows, cols, low.data() + k, outRows, cols);
    wavelet::SynthesizeLevel(per, w, V + k, D + k, rows, cols, high.data() + k, outRows, cols);
  }
  for (int32_t r = 0; r < outRows; ++r)
    wavelet::SynthesizeLevel(per, w, low.data() + static_cast<int64_t>(r) * cols,
                             high.data() + static_cast<int64_t>(r) * cols, cols, 1,
                             out + static_cast<int64_t>(r) * outCols, outCols, 1);
}

// Undecimated layout: all dimensions (Rows, Cols), bands at multiples of Rows x Cols.
double* UndecimatedOutput(sTransform2D* t, const char* op) {
  const int32_t J = t->Levels;
  const int64_t rc = static_cast<int64_t>(t->Rows) * t->Cols;
  const int32_t len = wavelet::CheckedLength(op, (3 * static_cast<int64_t>(J) + 1) * rc, __LINE__);
  auto* out = static_cast<double*>(wavelet::AllocBlock(op, 0, len, sizeof(double), __LINE__));
  t->OutLength = len;
  for (int32_t j = 0; j < J; ++j) {
    t->dimensions[2 * j] = t->Rows;
    t->dimensions[2 * j + 1] = t->Cols;
  }
  // The product fits 32 bits because the larger total length has already passed CheckedLength.
  for (int32_t b = 0; b < 3 * J + 1; ++b) t->coeffaccess[b] = static_cast<int32_t>(b * rc);
  return out;
}

// Undecimated forward pyramid with a per-line kernel kernel(x, n, a, d, M, inStride, outStride).
template <typename Kernel>
double* Undecimated(sTransform2D* t, const double* input, const char* op, Kernel kernel) {
  const int32_t R = t->Rows, C = t->Cols, J = t->Levels;
  const int64_t rc = static_cast<int64_t>(R) * C;
  double* out = UndecimatedOutput(t, op);
  std::vector<double> cur(input, input + rc), low(static_cast<size_t>(rc)), high(static_cast<size_t>(rc));
  for (int32_t j = 1; j <= J; ++j) {
    // Instead of halving the data, each level doubles the distance between taps: 1, 2, 4 and so
    // on.
    const int32_t M = 1 << (j - 1);
    for (int32_t r = 0; r < R; ++r) {
      const int64_t o = static_cast<int64_t>(r) * C;
      kernel(cur.data() + o, C, low.data() + o, high.data() + o, M, 1, 1);
    }
    // Every level writes its approximation to the same place at the start, so only that of level J
    // survives. The detail bands start at (3(J - j) + 1) * rc: with three levels, level 3 starts
    // at 1 * rc and level 1 at 7 * rc.
    double* A = out;
    double* H = out + (3 * static_cast<int64_t>(J - j) + 1) * rc;
    double* V = H + rc;
    double* D = V + rc;
    for (int32_t k = 0; k < C; ++k) {
      kernel(low.data() + k, R, A + k, H + k, M, C, C);
      kernel(high.data() + k, R, V + k, D + k, M, C, C);
    }
    std::copy(A, A + rc, cur.begin());
  }
  return out;
}

// Repeated at each run because CreateTransform2D tests this only for the method "swt", while the
// SWT functions accept a transform made for another method.
void CheckSwtSizes(const sTransform2D* t, const char* op) {
  if (!IsMultipleOfPow2(t->Rows, t->Levels) || !IsMultipleOfPow2(t->Cols, t->Levels))
    WAVELET_FAIL(op, 3, "For SWT data rows and columns must be a multiple of 2^J.");
}

constexpr double kSqrt2 = 1.4142135623730951;

// The % operator keeps the sign of p, so -1 % 8 is -1 and needs n added to become 7. It handles
// any distance, unlike the single wrap in AnalyzePeriodic; n must be positive.
inline int64_t Wrap(int64_t p, int64_t n) {
  const int64_t r = p % n;
  return r < 0 ? r + n : r;
}

}  // namespace

// Reads the approximation from the front and then H, V and D level by level, so pos only moves
// forward. The extension must be the one used for the forward run, since it sets both the band
// sizes and the filter handling. The result is built in local buffers and reaches out only at the
// end.
void Inverse2D(sTransform2D* t, const double* coeffs, double* out) {
  const bool per = !std::strcmp(t->Extension, "per");
  const bool sym = !std::strcmp(t->Extension, "sym");
  if (!per && !sym) return;
  const int32_t J = t->Levels;
  std::vector<int32_t> r, c;
  DecimatedSizes(t, per, r, c);
  int64_t pos = static_cast<int64_t>(r[J]) * c[J];
  std::vector<double> app(coeffs, coeffs + pos), next;
  for (int32_t j = J; j >= 1; --j) {
    const int64_t cnt = static_cast<int64_t>(r[j]) * c[j];
    const double* H = coeffs + pos;
    const double* V = H + cnt;
    const double* D = V + cnt;
    pos += 3 * cnt;
    // The target size comes from the finer level's entry, which also restores odd sizes: 5 and 6
    // both halve to 3, so the band size alone could not tell them apart.
    next.assign(static_cast<size_t>(r[j - 1]) * c[j - 1], 0.0);
    Synthesize2D(t->Wave, per, app.data(), H, V, D, r[j], c[j], next.data(), r[j - 1], c[j - 1]);
    app.swap(next);
  }
  std::copy(app.begin(), app.end(), out);
}

double* ForwardSwt2D(sTransform2D* t, const double* input) {
  const char* op = "ForwardSwt2D";
  CheckSwtSizes(t, op);
  const sWave* w = t->Wave;
  return Undecimated(t, input, op, [w](const double* x, int32_t n, double* a, double* d, int32_t M, int32_t is, int32_t os) {
    AnalyzeDilated(M, x, n, w->lpd, w->hpd, w->lpdLength, a, n, d, is, os);
  });
}

// Each undecimated level holds more values than a rebuild needs. For every sub-grid of step M, the
// even and the odd positions are each rebuilt as an ordinary decimated level, and the two results
// are averaged.
void InverseSwt2D(sTransform2D* t, const double* coeffs, double* out) {
  const char* op = "InverseSwt2D";
  CheckSwtSizes(t, op);
  const int32_t R = t->Rows, C = t->Cols, J = t->Levels;
  const int64_t rc = static_cast<int64_t>(R) * C;
  std::vector<double> app(coeffs, coeffs + rc);
  std::vector<double> a, h, v, d, x1, x2;
  for (int32_t j = J; j >= 1; --j) {
    const int32_t M = 1 << (j - 1);
    const double* H = coeffs + (3 * static_cast<int64_t>(J - j) + 1) * rc;
    const double* V = H + rc;
    const double* D = V + rc;
    // Rows and columns are multiples of 2^J and M is at most 2^(J - 1), so both sizes divide
    // evenly by two. With 24 rows and level 3, M = 4, sr = 6 and hr = 3.
    const int32_t sr = R / M, sc = C / M;  // the sub-grid of step M, even sizes
    const int32_t hr = sr / 2, hc = sc / 2;
    a.resize(static_cast<size_t>(hr) * hc);
    h.resize(a.size());
    v.resize(a.size());
    d.resize(a.size());
    x1.resize(static_cast<size_t>(sr) * sc);
    x2.resize(x1.size());
    auto gather = [&](int32_t r0, int32_t c0, int32_t shift) {
      for (int32_t y = 0; y < hr; ++y)
        for (int32_t x = 0; x < hc; ++x) {
          // A shift of 1 takes the odd places of the sub-grid in both directions. With M = 4, r0 =
          // 1 and y = 2 it reads row 1 + 5 * 4 = 21.
          const int64_t src = static_cast<int64_t>(r0 + (2 * y + shift) * M) * C + c0 + (2 * x + shift) * M;
          const int64_t dst = static_cast<int64_t>(y) * hc + x;
          a[dst] = app[src];
          h[dst] = H[src];
          v[dst] = V[src];
          d[dst] = D[src];
        }
    };
    // The M * M sub-grids share no cells, so app can be updated in place. Within one sub-grid both
    // gathers must come before the write back, because they read the old approximation.
    for (int32_t r0 = 0; r0 < M; ++r0)
      for (int32_t c0 = 0; c0 < M; ++c0) {
        gather(r0, c0, 0);
        Synthesize2D(t->Wave, true, a.data(), h.data(), v.data(), d.data(), hr, hc, x1.data(), sr, sc);
        gather(r0, c0, 1);
        Synthesize2D(t->Wave, true, a.data(), h.data(), v.data(), d.data(), hr, hc, x2.data(), sr, sc);
        // The second rebuild starts one place later in both directions.
        for (int32_t y = 0; y < sr; ++y)
          for (int32_t x = 0; x < sc; ++x) {
            // Moves the odd-place rebuild back into line: cell (0, 0) takes the last row and
            // column of x2.
            const double second = x2[Wrap(y - 1, sr) * sc + Wrap(x - 1, sc)];
            app[static_cast<int64_t>(r0 + y * M) * C + c0 + x * M] = (x1[static_cast<int64_t>(y) * sc + x] + second) / 2.0;
          }
      }
  }
  std::copy(app.begin(), app.end(), out);
}

double* ForwardModwt2D(sTransform2D* t, const double* input) {
  const sWave* w = t->Wave;
  const int32_t L = w->lpdLength;
  std::vector<double> g(L), h(L);
  for (int32_t o = 0; o < L; ++o) {
    // Without halving, a level would raise the signal's scale by the square root of 2 in each
    // direction; dividing the taps cancels this. Both haar low-pass taps become 0.5, a plain
    // average.
    g[o] = w->lpd[o] / kSqrt2;
    h[o] = w->hpd[o] / kSqrt2;
  }
  return Undecimated(t, input, "ForwardModwt2D",
                     [&](const double* x, int32_t n, double* a, double* d, int32_t M, int32_t is, int32_t os) {
                       for (int64_t i = 0; i < n; ++i) {
                         double sa = 0.0, sd = 0.0;
                         for (int32_t o = 0; o < L; ++o) {
                           // Looks backwards from i in steps of M around the ring. With haar,
                           // samples x[i] = 6 and x[i - M] = 2 give sa = 4 and sd = -2.
                           const double v = x[Wrap(i - static_cast<int64_t>(o) * M, n) * is];
                           sa += g[o] * v;
                           sd += h[o] * v;
                         }
                         a[i * os] = sa;
                         d[i * os] = sd;
                       }
                     });
}

// Uses the same scaled decomposition taps as ForwardModwt2D but looks forwards, at i + o * M,
// instead of backwards. Looking in the opposite direction is what cancels the forward filtering,
// so the two functions must keep the same scaling and tap order.
void InverseModwt2D(sTransform2D* t, const double* coeffs, double* out) {
  const sWave* w = t->Wave;
  const int32_t L = w->lpdLength;
  const int32_t R = t->Rows, C = t->Cols, J = t->Levels;
  const int64_t rc = static_cast<int64_t>(R) * C;
  std::vector<double> g(L), h(L);
  for (int32_t o = 0; o < L; ++o) {
    g[o] = w->lpd[o] / kSqrt2;
    h[o] = w->hpd[o] / kSqrt2;
  }
  // out[i os] = sum_o g[o] lo[(i + o M) mod n] + h[o] hi[(i + o M) mod n]
  auto rebuild = [&](const double* lo, const double* hi, int32_t n, int32_t M, int32_t is, double* o2, int32_t os) {
    for (int64_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (int32_t o = 0; o < L; ++o) {
        const int64_t q = Wrap(i + static_cast<int64_t>(o) * M, n) * is;
        s += g[o] * lo[q] + h[o] * hi[q];
      }
      o2[i * os] = s;
    }
  };
  std::vector<double> app(coeffs, coeffs + rc), low(static_cast<size_t>(rc)), high(static_cast<size_t>(rc));
  for (int32_t j = J; j >= 1; --j) {
    const int32_t M = 1 << (j - 1);
    const double* H = coeffs + (3 * static_cast<int64_t>(J - j) + 1) * rc;
    const double* V = H + rc;
    const double* D = V + rc;
    for (int32_t k = 0; k < C; ++k) {
      rebuild(app.data() + k, H + k, R, M, C, low.data() + k, C);
      rebuild(V + k, D + k, R, M, C, high.data() + k, C);
    }
    // The rows can write straight into app, since low and high already hold everything taken from
    // it.
    for (int32_t r = 0; r < R; ++r) {
      const int64_t o = static_cast<int64_t>(r) * C;
      rebuild(low.data() + o, high.data() + o, C, M, 1, app.data() + o, 1);
    }
  }
  std::copy(app.begin(), app.end(), out);
}

// Needs an earlier forward run on t, which fills the sizes and band starts; until then they are
// zero. The result points into coeffs and must not be freed separately.
double* GetCoeffs2D(sTransform2D* t, double* coeffs, int32_t level, const char* type, int32_t* rows, int32_t* cols) {
  const char* op = "GetCoeffs2D";
  const int32_t J = t->Levels;
  if (level < 1 || level > J)
    WAVELET_FAIL(op, 29,
                 "Error : The data is decomposed into %d levels so the acceptable values of level are between 1 and %d",
                 J, J);
  int32_t c;
  if (!std::strcmp(type, "A")) {
    // Coarser levels are built from the finer approximations, and only the last one is kept in the
    // output.
    if (level != J) WAVELET_FAIL(op, 30, "Approximation Coefficients are only available for level %d", J);
    c = 0;
  } else if (!std::strcmp(type, "H")) {
    c = 1;
  } else if (!std::strcmp(type, "V")) {
    c = 2;
  } else if (!std::strcmp(type, "D")) {
    c = 3;
  } else {
    WAVELET_FAIL(op, 31, "Only four types of coefficients are accessible A, H, V and D");
  }
  *rows = t->dimensions[2 * (J - level)];
  *cols = t->dimensions[2 * (J - level) + 1];
  // With three levels, "D" of level 1 is entry 3 * 2 + 3 = 9, the last band, and "A" of level 3 is
  // entry 0.
  return coeffs + t->coeffaccess[3 * (J - level) + c];
}

void PrintMatrix(const double* values, int32_t rows, int32_t cols) {
  std::printf("\n MATRIX Order : %d X %d \n \n", rows, cols);
  for (int32_t r = 0; r < rows; ++r) {
    std::printf("R%d: ", r);
    for (int32_t c = 0; c < cols; ++c) std::printf("%g ", values[static_cast<int64_t>(r) * cols + c]);
    std::printf(":R%d \n", r);
  }
}

// Sizes and offsets come from the last forward run, so before one they print as zeros.
void PrintTransform2D(const sTransform2D* t) {
  PrintWave(t->Wave);
  const int32_t J = t->Levels;
  std::printf("\n Wavelet Transform : %s \n", t->Method);
  std::printf("\n Signal Extension : %s \n", t->Extension);
  std::printf("\n Number of Decomposition Levels %d \n", J);
  std::printf("\n Input Rows %d \n", t->Rows);
  std::printf("\n Input Columns %d \n", t->Cols);
  std::printf("\n Length of Wavelet Coefficients Vector %d \n", t->OutLength);
  for (int32_t j = J; j >= 1; --j) {
    const int32_t r = t->dimensions[2 * (J - j)], c = t->dimensions[2 * (J - j) + 1];
    std::printf("\n Level %d Decomposition Rows :%d Columns:%d Vector Size (Rows*Cols):%d \n", j, r, c, r * c);
    std::printf(" Access Row values stored at wt->dimensions[%d]\n", 2 * (J - j));
    std::printf(" Access Column values stored at wt->dimensions[%d]\n\n", 2 * (J - j) + 1);
    if (j == J)
      std::printf(" Approximation Coefficients access at wt->coeffaccess[%d]=%d, Vector size:%d \n", 0,
                  t->coeffaccess[0], r * c);
    const char* names[3] = {"Horizontal", "Vertical", "Diagonal"};
    for (int32_t b = 0; b < 3; ++b) {
      const int32_t idx = 3 * (J - j) + 1 + b;
      std::printf(" %s Coefficients access at wt->coeffaccess[%d]=%d, Vector size:%d \n", names[b], idx,
                  t->coeffaccess[idx], r * c);
    }
  }
}
