// Media information of one decoded file: dimensions, depth, orientation, codec and metadata.
#pragma once
#include <cstdint>
#include "platform/text.h"
#include "platform/time.h"

struct TMediaInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 0;
  int32_t Angle = 0;  // rotation in degrees
  int32_t CodecId = 0;
  platform::FILETIME DateTaken;  // EXIF DateTimeOriginal, else DateTime, else the file's date
  float GpsLatitude = -32768.0f;  // decimal degrees, negative south; -32768 when absent
  float GpsLongitude = -32768.0f;  // decimal degrees, negative west; -32768 when absent
  int16_t GpsAltitude = -32768;  // metres; -32768 when absent
  UnicodeString CameraModel;   // EXIF tag 272
  UnicodeString CameraSerial;  // EXIF tag 50735
  UnicodeString Title;
  UnicodeString Album;
  UnicodeString Artist;
  UnicodeString Genre;
  UnicodeString Comment;
  uint16_t Track = 0;
  uint16_t Year = 0;
};

// EXIF orientation to the turn that shows the picture upright: 3 -> 180, 6 -> 270 (-90 with
// negative270), 8 -> 90, anything else 0.
int32_t OrientationToAngle(int32_t orientation, bool negative270);
// Turn to EXIF orientation: 90 -> 8, 180 -> 3, 270 or -90 -> 6, anything else 1.
int32_t AngleToOrientation(int32_t angle);
