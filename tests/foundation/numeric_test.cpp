/*
 * Checks the numeric helpers against values worked out by hand: table interpolation, curve shapes,
 * distances between coordinates, picture orientation and fitting a size into a box. The inputs
 * concentrate on the borders, such as points outside a table, a zero divisor, NaN, overflow and
 * empty sizes. No test depends on another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Numeric.h"

// Points are in rising x order. Outside the table the nearest end value is held, and a table of
// one point returns its y everywhere. Inside, the value is linear: x = 150 lies halfway from 20
// down to 0 and gives 10.
TEST(Numeric, InterpolationTables) {
  const sFloatPoint f[] = {{0, 0}, {10, 100}};
  EXPECT_FLOAT_EQ(InterpolateTableF(-5, f, 2), 0);
  EXPECT_FLOAT_EQ(InterpolateTableF(0, f, 2), 0);
  EXPECT_FLOAT_EQ(InterpolateTableF(5, f, 2), 50);
  EXPECT_FLOAT_EQ(InterpolateTableF(10, f, 2), 100);
  EXPECT_FLOAT_EQ(InterpolateTableF(20, f, 2), 100);
  const sFloatPoint one[] = {{3, 7}};
  EXPECT_FLOAT_EQ(InterpolateTableF(-1, one, 1), 7);
  EXPECT_FLOAT_EQ(InterpolateTableF(9, one, 1), 7);

  const ui::TPoint t[] = {{0, 10}, {100, 20}, {200, 0}};
  EXPECT_FLOAT_EQ(InterpolateTableI(50, t, 3), 15);
  EXPECT_FLOAT_EQ(InterpolateTableI(150, t, 3), 10);  // a falling segment
  EXPECT_FLOAT_EQ(InterpolateTableI(100, t, 3), 20);
  EXPECT_FLOAT_EQ(InterpolateTableI(250, t, 3), 0);
  EXPECT_FLOAT_EQ(InterpolateTableI(-1, t, 3), 10);
}

TEST(Numeric, CurveShapes) {
  EXPECT_FLOAT_EQ(Gaussian(5, 5, 2), 1);
  // The exponent grows with the square of the distance from the peak: at this width a distance of
  // 1 gives -1 and a distance of 2 gives -4.
  EXPECT_FLOAT_EQ(Gaussian(6, 5, 2), float(std::exp(-1.0)));
  EXPECT_FLOAT_EQ(Gaussian(3, 5, 2), float(std::exp(-4.0)));

  EXPECT_FLOAT_EQ(SoftStep(1, 0, 2, 5, 10), 5);     // before x0
  EXPECT_FLOAT_EQ(SoftStep(2, 0, 2, 5, 10), 5);
  EXPECT_FLOAT_EQ(SoftStep(3, 0, 2, 5, 10), 7.5f);  // t = 1: 5 + 1 * 5 / 2
  EXPECT_FLOAT_EQ(SoftStep(3, -2, 2, 5, 10), 5);    // d = 0
  // Far to the right the curve approaches its end value without reaching it, hence the tolerance.
  EXPECT_NEAR(SoftStep(1e6f, 1, 0, 0, 1), 1, 1e-5);

  // The Hermite segment meets both end points with the given slopes.
  float c3, c2, m0, y0;
  // With length 2, ends 1 and 5 and slopes 0.5 and -1, the result is c3 = -1.125 and c2 = 3: at 2
  // that is -9 + 12 + 1 + 1 = 5.
  CubicCoefficients(1, 2, 5, 0.5f, -1, c3, c2, m0, y0);
  EXPECT_FLOAT_EQ(m0, 0.5f);
  EXPECT_FLOAT_EQ(y0, 1);
  EXPECT_FLOAT_EQ(CubicEval(0, c3, c2, m0, y0), 1);
  EXPECT_FLOAT_EQ(CubicEval(2, c3, c2, m0, y0), 5);
  EXPECT_FLOAT_EQ(3 * c3 * 4 + 2 * c2 * 2 + m0, -1);  // slope at h
  // The 99 shows that the first point's x plays no part; the segment length is the second point's
  // x.
  EXPECT_FLOAT_EQ(HermiteEval(2, {99, 1}, {2, 5}, 0.5f, -1), 5);
  EXPECT_FLOAT_EQ(HermiteEval(1, {99, 1}, {2, 5}, 0.5f, -1), CubicEval(1, c3, c2, m0, y0));
}

// Results are in millimetres, with one degree taken as 111.12 km. Longitude shrinks with the
// cosine of the latitude, so at 60 degrees it counts half. INT32_MAX stands both for invalid
// coordinates and for distances that don't fit: 27 degrees would be 3,000,240,000.
TEST(Numeric, GpsDistance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(GpsDistance(48.85f, 2.35f, 48.85f, 2.35f), 0);
  EXPECT_EQ(GpsDistance(10, 20, 11, 20), 111120000);
  EXPECT_EQ(GpsDistance(0, 20, 0, 21), 111120000);
  EXPECT_NEAR(GpsDistance(60, 20, 60, 21), 55560000, 10);
  EXPECT_EQ(GpsDistance(91, 0, 0, 0), INT32_MAX);
  EXPECT_EQ(GpsDistance(0, 0, -90.5f, 0), INT32_MAX);
  EXPECT_EQ(GpsDistance(0, 180.5f, 0, 0), INT32_MAX);
  EXPECT_EQ(GpsDistance(nan, 0, 0, 0), INT32_MAX);
  EXPECT_EQ(GpsDistance(0, 0, 0, nan), INT32_MAX);
  EXPECT_EQ(GpsDistance(0, 0, 27, 0), INT32_MAX);  // about 3,000 km
  EXPECT_EQ(GpsDistance(90, -180, -90, 180), INT32_MAX);
}

TEST(Numeric, OrientationClasses) {
  // EXIF values 5, 6 and 8 swap the sides before they are compared, while 1 and 3 keep them. An
  // empty side or EXIF value 0 gives -1, and this is decided before the square check, as 3000 x
  // 3000 with 0 shows.
  struct Case { int w, h, exif, want; };
  const Case cases[] = {
      {4000, 3000, 1, 1}, {4000, 3000, 3, 1}, {4000, 3000, 6, 0}, {4000, 3000, 8, 0},
      {4000, 3000, 0, -1}, {3000, 4000, 1, 0}, {3000, 4000, 5, 1}, {3000, 3000, 1, 2},
      {3000, 3000, 6, 2}, {0, 3000, 1, -1}, {4000, 0, 1, -1}, {3000, 3000, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImageOrientation({c.w, c.h}, c.exif), c.want) << c.w << "x" << c.h << " " << c.exif;
  // Half turns keep the sides; the other angles here swap them, even 45.
  struct AngleCase { int w, h, angle, want; };
  const AngleCase angles[] = {
      {4000, 3000, 0, 1}, {4000, 3000, 180, 1}, {4000, 3000, -180, 1}, {4000, 3000, 90, 0},
      {4000, 3000, -90, 0}, {4000, 3000, 45, 0}, {3000, 4000, 270, 1}, {3000, 3000, 90, 2},
      {0, 10, 0, -1},
  };
  for (const auto& c : angles)
    EXPECT_EQ(ImageOrientationByAngle({c.w, c.h}, c.angle), c.want) << c.w << "x" << c.h << " " << c.angle;
  EXPECT_EQ(OrientationName(-1), u"Undefined");
  EXPECT_EQ(OrientationName(0), u"Portrait");
  EXPECT_EQ(OrientationName(1), u"Landscape");
  EXPECT_EQ(OrientationName(2), u"Square");
  EXPECT_EQ(OrientationName(3), u"Unexpected value!!!");
}

// Sizes only shrink: 300 x 200 stays as it is in a 400 box. The tighter side sets the scale, and
// 1001 x 333 in 100 x 100 gives 33.27, cut to 33.
TEST(Numeric, FitSizeKeepAspect) {
  struct Case { int w, h, bw, bh, rw, rh; };
  const Case cases[] = {
      {4000, 3000, 400, 400, 400, 300}, {300, 200, 400, 400, 300, 200}, {3000, 4000, 400, 400, 300, 400},
      {400, 400, 400, 400, 400, 400},   {1000, 1000, 300, 200, 200, 200}, {1001, 333, 100, 100, 100, 33},
      {500, 100, 400, 400, 400, 80},
  };
  for (const auto& c : cases) {
    const ui::TSize r = FitSizeKeepAspect({c.w, c.h}, {c.bw, c.bh});
    EXPECT_EQ(r.cx, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(r.cy, c.rh) << c.w << "x" << c.h;
  }
}

TEST(Numeric, RandomSeedsDiffer) {
  const uint32_t a = MakeRandomSeed();
  bool differs = false;
  // Two seeds may happen to be equal, so one difference within five tries is enough.
  for (int i = 0; i < 5 && !differs; ++i) differs = MakeRandomSeed() != a;
  EXPECT_TRUE(differs);
}
