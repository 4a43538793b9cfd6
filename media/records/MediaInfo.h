// Media information of one file: dimensions, depth, orientation, codec, stream properties and
// metadata, with one present flag per field group.
#pragma once
#include <cstdint>
#include <memory>
#include "media/records/BitmapEx.h"
#include "platform/text.h"
#include "platform/time.h"

// Field groups: the bits of a request mask and of TMediaInfo::Present.
enum : uint32_t {
  MI_DATE = 0x8,             // date taken (EXIF)
  MI_GPS = 0x100,            // latitude, longitude, altitude
  MI_CAMERA = 0x200,         // camera model and serial number
  MI_MAKER = 0x400,          // camera maker
  MI_EXPOSURE = 0x800,       // exposure time as a fraction
  MI_ISO = 0x1000,
  MI_ORIENTATION = 0x2000,   // rotation angle from the orientation tag
  MI_TITLE = 0x4000,
  MI_ALBUM = 0x8000,
  MI_ARTIST = 0x10000,
  MI_GENRE = 0x20000,
  MI_COMMENT = 0x40000,
  MI_TRACK = 0x80000,
  MI_STREAM = 0x400000,      // width, height, duration, bit rate, frame rate, channels, rate, rotation
  MI_FNUMBER = 0x1000000,
  MI_FOCAL = 0x2000000,
  MI_YEAR = 0x8000000,
  MI_RECORDED = 0x10000000,  // a container's creation time, into DateTaken
  MI_KEYWORDS = 0x20000000,
  MI_RATING = 0x40000000,
  MI_COVER = 0x80000000,     // the cover picture
};

struct TMediaInfo {
  TMediaInfo() = default;
  ~TMediaInfo() = default;
  TMediaInfo(TMediaInfo&&) = default;
  TMediaInfo& operator=(TMediaInfo&&) = default;

  // Reads the groups of `mask` from the file (the program's own readers first when
  // `ownReaders`); null when the file cannot be read at all.
  static std::unique_ptr<TMediaInfo> CreateFromFile(const UnicodeString& path, uint32_t mask, bool ownReaders);

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 0;
  int32_t Angle = 0;  // rotation in degrees
  uint32_t CodecId = 0;
  int32_t DurationMs = 0;
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t BitRate = 0;
  uint32_t FrameRate = 0;  // frames per 1000 s
  platform::FILETIME DateTaken;  // EXIF DateTimeOriginal, else DateTime; a container's creation time
  float GpsLatitude = -32768.0f;   // decimal degrees, negative south; -32768 when absent
  float GpsLongitude = -32768.0f;  // decimal degrees, negative west; -32768 when absent
  int16_t GpsAltitude = -32768;    // metres; -32768 when absent
  UnicodeString CameraMaker;   // EXIF tag 271
  UnicodeString CameraModel;   // EXIF tag 272
  UnicodeString CameraSerial;  // EXIF tag 50735
  int32_t ExposureNum = 0;
  int32_t ExposureDen = 0;
  uint16_t ISO = 0;
  double FNumber = 0.0;
  double FocalLength = 0.0;  // mm
  UnicodeString Title;
  UnicodeString Album;
  UnicodeString Artist;
  UnicodeString Genre;
  UnicodeString Comment;
  uint16_t Track = 0;
  uint16_t Year = 0;
  UnicodeString Keywords;  // "; "-separated
  int32_t Rating = 0;      // 0-5
  std::unique_ptr<TBitmapEx> Cover;  // the cover picture, with pixels of its own
  uint32_t Present = 0;

  bool Has(uint32_t bits) const { return (Present & bits) == bits; }
};

// EXIF orientation to the turn that shows the picture upright: 3 -> 180, 6 -> 270 (-90 with
// negative270), 8 -> 90, anything else 0.
int32_t OrientationToAngle(int32_t orientation, bool negative270);
// Turn to EXIF orientation: 90 -> 8, 180 -> 3, 270 or -90 -> 6, anything else 1.
int32_t AngleToOrientation(int32_t angle);
// True for the quarter turns (90, 270 and -90), which swap width and height.
bool AngleSwapsSides(int32_t angle);

// Left, top, right, bottom; right and bottom exclusive.
struct TCropRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TCropRect&) const = default;
};

// The centred part of a source of sw x sh with the target's proportions tw : th; the whole
// source when the proportions differ by less than 0.01 (or a side is not positive).
TCropRect AspectCropRect(int32_t tw, int32_t th, int32_t sw, int32_t sh);
