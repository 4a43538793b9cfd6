// What the system's property store answers for a file: the EXIF of images (with the header
// size), and the container and stream metadata of video and audio as the FFmpeg demuxers read
// it (tags, creation time, location, maker and model, the attached picture, the streams).
#pragma once
#include <cstdint>
#include "media/records/MediaInfo.h"
#include "platform/text.h"

class TPropertyStore {
 public:
  // Fills the groups of `mask`; `family` is the file's identity-card family. 0 when the file
  // could be read, else an error code (the system's, or 1 when no reader understands it).
  static int32_t Read(const UnicodeString& path, uint32_t mask, uint8_t family, TMediaInfo& mi);
};
