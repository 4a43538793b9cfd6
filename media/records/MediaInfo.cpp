/*
 * Translates between EXIF orientations and turning angles and computes centred crops, each from
 * its arguments alone.
 */
#include "media/records/MediaInfo.h"

#include <cmath>

int32_t OrientationToAngle(int32_t orientation, bool negative270) {
  switch (orientation) {
    case 3: return 180;
    case 6: return negative270 ? -90 : 270;
    case 8: return 90;
    default: return 0;
  }
}

int32_t AngleToOrientation(int32_t angle) {
  switch (angle) {
    case 90: return 8;
    case 180: return 3;
    case 270:
    case -90: return 6;
    default: return 1;
  }
}

bool AngleSwapsSides(int32_t angle) { return angle == 90 || angle == 270 || angle == -90; }

TCropRect AspectCropRect(int32_t tw, int32_t th, int32_t sw, int32_t sh) {
  TCropRect r{0, 0, sw, sh};
  if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return r;
  const float rt = float(tw) / float(th);
  const float rs = float(sw) / float(sh);
  // The difference is absolute: 1920 x 1080 against 1366 x 768 gives about 0.001, so nothing is
  // cropped.
  if (std::fabs(rt - rs) < 0.01f) return r;
  if (rs > rt) {
    // The source is too wide, so the sides go: 1600 x 900 for a 1 : 1 target gives w = 900, Left =
    // 350, Right = 1250.
    const int32_t w = int32_t(std::lround(double(sh) * rt));
    r.Left = (sw - w) / 2;
    r.Right = r.Left + w;
  } else {
    const int32_t h = int32_t(std::lround(double(sw) / rt));
    r.Top = (sh - h) / 2;
    r.Bottom = r.Top + h;
  }
  return r;
}
