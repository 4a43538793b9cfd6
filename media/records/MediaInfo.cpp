#include "media/records/MediaInfo.h"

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
