/*
 * Computes each result from the arguments alone, except the random seed, which draws on the clock
 * and the platform's generator. Both table functions share one template, HermiteEval chains the
 * coefficient and evaluation steps, and both orientation functions end in ClassOf. Out-of-range
 * GPS input and zero-sided images get marker values, while zero divisors are left to the caller to
 * avoid.
 */
#include "foundation/Numeric.h"

#include <cmath>

#include "platform/random.h"
#include "platform/time.h"

namespace {

// A NaN x fails every comparison and takes the last Y. With points (0, 10) and (10, 30), x = 5
// gives 10 + 5 * 20 / 10 = 20.
template <typename P>
float Interpolate(float x, const P* table, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (x <= float(table[i].X)) {
      if (i == 0) return float(table[0].Y);
      const P& a = table[i - 1];
      const P& b = table[i];
      const float dx = float(b.X - a.X);
      const float dy = float(b.Y - a.Y);
      return float(a.Y) + (x - float(a.X)) * dy / dx;
    }
  }
  return float(table[n - 1].Y);
}

// True when the sides are kept, for the orientation classes.
int32_t ClassOf(ui::TSize s, bool keepSides) {
  if (s.cx == s.cy) return ORIENTATION_SQUARE;
  // Exchanging the sides flips the class: 4000 x 3000 is not portrait, so with keepSides false the
  // two values match and the answer is portrait.
  const bool portrait = s.cx < s.cy;
  return (portrait == keepSides) ? ORIENTATION_PORTRAIT : ORIENTATION_LANDSCAPE;
}

}  // namespace

float InterpolateTableF(float x, const sFloatPoint* table, int32_t n) { return Interpolate(x, table, n); }

float InterpolateTableI(float x, const ui::TPoint* table, int32_t n) { return Interpolate(x, table, n); }

float Gaussian(float x, float centre, float width) {
  // Half the width away from the centre t is 1, so the curve has fallen to 1/e, about 0.37.
  const float t = (x - centre) * 2.0f / width;
  return float(std::exp(-double(t) * double(t)));
}

float SoftStep(float x, float softness, float x0, float y0, float y1) {
  const float t = x - x0;
  if (t <= 0) return y0;
  // For t > 0 this is positive unless softness is negative. Softness 2, t = 1, y0 = 0 and y1 = 10
  // give 10 / 4 = 2.5.
  const float d = t + t * t + softness;
  if (d == 0) return y0;
  return y0 + t * t * (y1 - y0) / d;
}

void CubicCoefficients(float y0, float h, float y1, float m0, float m1, float& c3, float& c2,
                       float& m0Out, float& y0Out) {
  // Solved from value y1 and slope m1 at t = h, so h must not be 0. Flat ends from 0 to 1 over h =
  // 1 give c2 = 3 and c3 = -2.
  c2 = (3 * y1 - m1 * h - 2 * m0 * h - 3 * y0) / (h * h);
  c3 = (2 * y0 + m0 * h + m1 * h - 2 * y1) / (h * h * h);
  m0Out = m0;
  y0Out = y0;
}

float CubicEval(float t, float c3, float c2, float m0, float y0) { return c3 * t * t * t + c2 * t * t + m0 * t + y0; }

float HermiteEval(float t, ui::TPoint p0, ui::TPoint p1, float m0, float m1) {
  float c3, c2, m, y;
  CubicCoefficients(float(p0.Y), float(p1.X), float(p1.Y), m0, m1, c3, c2, m, y);
  return CubicEval(t, c3, c2, m, y);
}

int32_t GpsDistance(float lat1, float lon1, float lat2, float lon2) {
  auto inRange = [](float v, float limit) { return v >= -limit && v <= limit; };  // false for NaN
  if (!inRange(lat1, 90) || !inRange(lat2, 90) || !inRange(lon1, 180) || !inRange(lon2, 180)) return INT32_MAX;
  // A degree of longitude shrinks with the cosine of the mean latitude; 0.017453292 turns degrees
  // into radians.
  const float x = (lon2 - lon1) * std::cos((lat1 + lat2) * 0.5f * 0.017453292f);
  const float y = lat2 - lat1;
  const double d = double(std::sqrt(x * x + y * y)) * 111120000.0;
  if (!(d < 2147483647.0)) return INT32_MAX;
  return int32_t(d);
}

int32_t ImageOrientation(ui::TSize size, int32_t exifOrientation) {
  if (exifOrientation == 0 || size.cx == 0 || size.cy == 0) return ORIENTATION_UNDEFINED;
  return ClassOf(size, exifOrientation == 1 || exifOrientation == 3);
}

int32_t ImageOrientationByAngle(ui::TSize size, int32_t angle) {
  if (size.cx == 0 || size.cy == 0) return ORIENTATION_UNDEFINED;
  return ClassOf(size, angle == 0 || angle == 180 || angle == -180);
}

UnicodeString OrientationName(int32_t orientation) {
  switch (orientation) {
    case ORIENTATION_UNDEFINED: return u"Undefined";
    case ORIENTATION_PORTRAIT: return u"Portrait";
    case ORIENTATION_LANDSCAPE: return u"Landscape";
    case ORIENTATION_SQUARE: return u"Square";
    default: return u"Unexpected value!!!";
  }
}

ui::TSize FitSizeKeepAspect(ui::TSize size, ui::TSize box) {
  if (size.cx <= box.cx && size.cy <= box.cy) return size;
  const float rw = float(size.cx) / float(box.cx);
  const float rh = float(size.cy) / float(box.cy);
  // The side with the larger ratio fills the box: 4000 x 3000 in 1000 x 1000 has ratios 4 and 3
  // and becomes 1000 x 750. Fractions are cut off.
  if (rw > rh) return ui::TSize{box.cx, int32_t(float(size.cy) / rw)};
  return ui::TSize{int32_t(float(size.cx) / rh), box.cy};
}

uint32_t MakeRandomSeed() {
  platform::Randomize();
  const uint32_t r = (platform::Random(65536) << 16) | platform::Random(65536);
  return platform::GetSystemTimeAsFileTime().dwLowDateTime + r;
}
