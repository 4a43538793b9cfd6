// Numeric helpers: interpolation tables, curve shapes, GPS distance, image orientation classes,
// fitting sizes into boxes and a random seed.
#pragma once
#include <cstdint>

#include "platform/text.h"
#include "ui/Types.h"

// A point of a float interpolation table.
struct sFloatPoint {
  float X;
  float Y;
};

// Tables of n >= 1 points with increasing X. The first point whose X is >= x decides: the first
// point gives its Y, a later one the straight line from its predecessor; beyond the last point,
// the last Y.
float InterpolateTableF(float x, const sFloatPoint* table, int32_t n);
float InterpolateTableI(float x, const ui::TPoint* table, int32_t n);

// exp(-t^2), t = (x - centre) * 2 / width.
float Gaussian(float x, float centre, float width);
// y0 up to x0, then y0 + t^2 (y1 - y0) / (t + t^2 + a) with t = x - x0, approaching y1.
float SoftStep(float x, float softness, float x0, float y0, float y1);
// Cubic Hermite segment through (0, y0) and (h, y1) with end slopes m0, m1:
// c3 t^3 + c2 t^2 + m0 t + y0.
void CubicCoefficients(float y0, float h, float y1, float m0, float m1, float& c3, float& c2,
                       float& m0Out, float& y0Out);
float CubicEval(float t, float c3, float c2, float m0, float y0);
// The segment from p0 = (unused, y0) to p1 = (h, y1).
float HermiteEval(float t, ui::TPoint p0, ui::TPoint p1, float m0, float m1);

// Distance in millimetres between two GPS positions in degrees (flat approximation, 111.12 km
// per degree); 2147483647 for a value out of range or not a number, and beyond about 2,147 km.
int32_t GpsDistance(float lat1, float lon1, float lat2, float lon2);

// Orientation classes.
enum : int32_t {
  ORIENTATION_UNDEFINED = -1,
  ORIENTATION_PORTRAIT = 0,
  ORIENTATION_LANDSCAPE = 1,
  ORIENTATION_SQUARE = 2,
};
// By EXIF orientation value: 0 (or a zero side) is undefined; 1 and 3 keep the sides, every
// other value exchanges them.
int32_t ImageOrientation(ui::TSize size, int32_t exifOrientation);
// By rotation in degrees: 0, 180 and -180 keep the sides, any other angle exchanges them.
int32_t ImageOrientationByAngle(ui::TSize size, int32_t angle);
UnicodeString OrientationName(int32_t orientation);

// The size scaled down, aspect kept, to fit the box; unchanged when it fits. The box has no zero side.
ui::TSize FitSizeKeepAspect(ui::TSize size, ui::TSize box);

// Re-seeds the random generator from the clock and returns the low 32 bits of the current time
// as FILETIME plus a random 32-bit value (wrapping).
uint32_t MakeRandomSeed();
