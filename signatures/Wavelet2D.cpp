#include "signatures/Wavelet2D.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  std::exit(-1);
}

// Orthonormal Daubechies scaling filters as stored.
const double kHaar[2] = {0.7071067811865476, 0.7071067811865476};
const double kDb2[4] = {0.48296291314453416, 0.8365163037378079, 0.2241438680420134, -0.12940952255126037};

void CopyText(char* dst, size_t cap, const char* src) {
  std::strncpy(dst, src, cap - 1);
  dst[cap - 1] = 0;
}

// Number after the first `skip` characters of a name, or -1 when it does not start with digits.
int32_t NumberAfter(const char* name, size_t skip) {
  const char* p = name + skip;
  if (*p < '0' || *p > '9') return -1;
  return std::atoi(p);
}

}  // namespace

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
  if (!h) {
    // Only the filters this program transforms with are tabulated.
    std::fputs("\n Filter Not in Database \n", stdout);
    return -1;
  }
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
  const int32_t L = name ? LookupFilterLength(name) : 0;
  const int32_t n = L > 0 ? L : 0;
  void* block = std::malloc(sizeof(sWave) + sizeof(double) * 4 * static_cast<size_t>(n));
  auto* w = static_cast<sWave*>(block);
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
  if (levels >= 32) return length == 0;
  const uint32_t mask = (1u << levels) - 1u;
  return (static_cast<uint32_t>(length) & mask) == 0;
}

sTransform2D* CreateTransform2D(sWave* wave, const char* method, int32_t rows, int32_t cols, int32_t J) {
  const int32_t lr = LevelLimit(rows, wave->FilterLength);
  const int32_t lc = LevelLimit(cols, wave->FilterLength);
  const int32_t limit = lr < lc ? lr : lc;
  if (J > limit) {
    std::printf("\n Error - The Signal Can only be iterated %d times using this wavelet. Exiting\n", limit);
    Fail("");
  }
  if (J < 1) Fail("Error : J should be >= 1 \n");
  const int32_t bands = 3 * J + 1;
  if (!std::strcmp(method, "swt") || !std::strcmp(method, "SWT")) {
    if (!IsMultipleOfPow2(rows, J) || !IsMultipleOfPow2(cols, J))
      Fail("\n For SWT data rows and columns must be a multiple of 2^J. \n");
  } else if (!std::strcmp(method, "modwt") || !std::strcmp(method, "MODWT")) {
    if (!std::strstr(wave->Name, "haar") && !std::strstr(wave->Name, "db") && !std::strstr(wave->Name, "sym") &&
        !std::strstr(wave->Name, "coif"))
      Fail("\n MODWT is only implemented for orthogonal wavelet families - db, sym and coif \n");
  }
  const size_t ints = 5 * static_cast<size_t>(J) + 1;
  void* block = std::malloc(sizeof(sTransform2D) + sizeof(int32_t) * ints);
  auto* t = static_cast<sTransform2D*>(block);
  t->Wave = wave;
  CopyText(t->Method, sizeof t->Method, method);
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

void SetExtension2D(sTransform2D* t, const char* extension) {
  if (!std::strcmp(t->Method, "dwt")) {
    if (!std::strcmp(extension, "sym"))
      CopyText(t->Extension, sizeof t->Extension, "sym");
    else if (!std::strcmp(extension, "per"))
      CopyText(t->Extension, sizeof t->Extension, "per");
    else
      Fail("Signal extension can be either per or sym");
  } else if (!std::strcmp(t->Method, "swt") || !std::strcmp(t->Method, "modwt")) {
    if (!std::strcmp(extension, "per"))
      CopyText(t->Extension, sizeof t->Extension, "per");
    else
      Fail("Signal extension can only be per");
  }
}

void FreeTransform2D(sTransform2D* t) { std::free(t); }

void AnalyzePeriodic(const double* x, int32_t n, const double* lo, const double* hi, int32_t L, double* a, int32_t m,
                     double* d, int32_t inStride, int32_t outStride) {
  const int32_t l2 = L / 2;
  auto map = [n](int32_t p) -> int32_t {
    if (p >= 0 && p < n) return p;
    if (n % 2 == 0) return p < 0 ? p + n : p - n;
    if (p == -1) return n - 1;
    if (p < -1) return p + n + 1;
    if (p == n) return n - 1;
    return p - n - 1;
  };
  for (int32_t i = 0; i < m; ++i) {
    const int32_t t = 2 * i + l2;
    double sa = 0.0, sd = 0.0;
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
  t->OutLength = 0;
  const bool per = !std::strcmp(t->Extension, "per");
  const bool sym = !std::strcmp(t->Extension, "sym");
  if (!per && !sym) return nullptr;
  auto next = [&](int32_t s) { return per ? (s + 1) / 2 : (s + L - 2 + 1) / 2; };
  const int32_t J = t->Levels;
  int32_t r = t->Rows, c = t->Cols;
  int64_t total = 0;
  int32_t rJ = 0, cJ = 0;
  for (int32_t j = 1; j <= J; ++j) {
    r = next(r);
    c = next(c);
    t->dimensions[2 * (J - j)] = r;
    t->dimensions[2 * (J - j) + 1] = c;
    total += static_cast<int64_t>(r) * c;
    rJ = r;
    cJ = c;
  }
  const int32_t outLength = static_cast<int32_t>(static_cast<int64_t>(rJ) * cJ + 3 * total);
  t->OutLength = outLength;
  auto* out = static_cast<double*>(std::calloc(static_cast<size_t>(outLength), sizeof(double)));
  const int32_t c1 = t->dimensions[2 * (J - 1) + 1];
  const size_t scratch = static_cast<size_t>(t->Rows) * static_cast<size_t>(c1);
  auto* low = static_cast<double*>(std::malloc(sizeof(double) * (scratch ? scratch : 1)));
  auto* high = static_cast<double*>(std::malloc(sizeof(double) * (scratch ? scratch : 1)));
  auto kernel = per ? AnalyzePeriodic : AnalyzeSymmetric;
  const double* lo = t->Wave->lpd;
  const double* hi = t->Wave->hpd;

  int32_t N = outLength;
  const double* cur = input;
  int32_t ir = t->Rows, ic = t->Cols;
  for (int32_t j = 1; j <= J; ++j) {
    const int32_t rj = t->dimensions[2 * (J - j)];
    const int32_t cj = t->dimensions[2 * (J - j) + 1];
    const int32_t cnt = rj * cj;
    for (int32_t row = 0; row < ir; ++row)
      kernel(cur + static_cast<ptrdiff_t>(row) * ic, ic, lo, hi, L, low + static_cast<ptrdiff_t>(row) * cj, cj,
             high + static_cast<ptrdiff_t>(row) * cj, 1, 1);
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
