/*
 * Fills the cosine table from its first quarter by symmetry, then copies the sine table from it,
 * so the loops must run in this order.
 */
#include "foundation/FastTrigo.h"

#include <cmath>
#include "foundation/ExceptionEx.h"

TFastTrigo::TFastTrigo(int32_t n) {
  if (n < 0 || n % 4 != 0)
    throw ExceptionEx(u"LibGen", __LINE__, u"TFastTrigo", u"FastTrigo conceptual error!!!", 4,
                      IntToStr(n) + u" is not devided by 4", -1);
  N = n;
  Cos = new float[n > 0 ? n : 1];
  Sin = new float[n > 0 ? n : 1];
  if (n == 0) return;
  const int32_t q = n / 4, h = n / 2;
  const double pi2 = 2.0 * 3.14159265358979323846;
  for (int32_t k = 0; k < q; ++k) Cos[k] = static_cast<float>(std::cos(pi2 * k / n));
  // Set directly because std::cos would give a tiny non-zero value here.
  Cos[q] = 0.0f;
  for (int32_t k = q + 1; k <= h; ++k) Cos[k] = -Cos[h - k];
  for (int32_t k = h + 1; k < n; ++k) Cos[k] = Cos[n - k];
  // Uses sin(x) = cos(x + 270 degrees); with n = 8, Sin[1] is Cos[7].
  for (int32_t k = 0; k < q; ++k) Sin[k] = Cos[k + 3 * q];
  for (int32_t k = 0; k < q; ++k) Sin[q + k] = Cos[k];
  for (int32_t k = h; k < n; ++k) Sin[k] = -Sin[k - h];
}

TFastTrigo::~TFastTrigo() {
  delete[] Cos;
  delete[] Sin;
}
