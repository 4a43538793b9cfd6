// The desktop's thumbnail cache (the freedesktop thumbnail layout), read only: where the
// thumbnail of a file would be, and whether the one found there is valid for the file now.
// Nothing is ever written into the cache.
#pragma once
#include <cstdint>
#include <string>
#include "platform/text.h"

namespace platform {

// The results and flags of the system's thumbnail cache.
constexpr uint32_t STG_E_FILENOTFOUND = 0x80030002u;
constexpr uint32_t WTS_E_FAILEDEXTRACTION = 0x8004B200u;
constexpr uint32_t WTS_INCACHEONLY = 0x1;
constexpr uint32_t WTS_FORCEEXTRACTION = 0x4;
constexpr uint32_t WTS_LOWQUALITY = 0x1;
constexpr uint32_t WTS_CACHED = 0x2;

// The file URI the desktop names thumbnails by: "file://" and the path, its bytes
// percent-encoded except letters, digits and "!$&'()*+,-./:=@_~" (as the desktop's libraries
// write it).
std::string ThumbnailUri(const UnicodeString& path);

struct ThumbCacheAnswer {
  enum Kind { Missing, Hit, Failed } Result = Missing;
  UnicodeString File;      // the PNG of a hit
  bool LowQuality = false;  // found only in a bucket smaller than the request
  int32_t BucketSize = 0;
};

// Looks for the thumbnail of `path` at `size` pixels in $XDG_CACHE_HOME/thumbnails (default
// ~/.cache/thumbnails): the bucket that covers the size first, then larger ones, then smaller
// ones (low quality). A thumbnail counts only when its Thumb::URI is the file's URI and its
// Thumb::MTime the file's modification time in seconds; a valid fail/*/ entry is Failed.
ThumbCacheAnswer LookupThumbnail(const UnicodeString& path, int32_t size);

// The text chunks of a PNG file named key (tEXt, and iTXt without compression), before or
// after the pixels; false when the key is absent before IEND or before a damaged chunk, or
// the file is no PNG.
bool PngTextValue(const std::string& png, const std::string& key, std::string& value);

}  // namespace platform
