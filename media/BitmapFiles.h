// Pictures as files: JPEG files written whole (a temporary file renamed into place, so a
// reader never sees a partial one) and read into bitmaps; the cached thumbnail and strip
// frames of an item.
#pragma once
#include <cstdint>
#include <vector>
#include "media/records/BitmapEx.h"
#include "platform/text.h"

// Reads a whole file of at most maxBytes; false with the system error code (or
// ERROR_FILE_TOO_LARGE-like 223 when larger) in `error`.
bool ReadFileBytes(const UnicodeString& path, std::vector<uint8_t>& out, uint64_t maxBytes, uint32_t& error);

// The first n bytes of a file (fewer when it is shorter); false when it cannot be read.
bool ReadFileHead(const UnicodeString& path, uint32_t n, std::vector<uint8_t>& out);

// Writes the bitmap as a JPEG file of that quality (1-100). 0, or a system error code.
uint32_t SaveBitmapToJpeg(const TBitmapEx& bitmap, const UnicodeString& path, int32_t quality);

// Loads a JPEG file into a 24-bit bitmap. With bestSpeed the decoder takes its fast paths and,
// when minLongSide is not 0, decodes at the smallest of 1/2, 1/4, 1/8 whose long side stays at
// least that. False (bitmap emptied) when the file cannot be read or decoded.
bool LoadJpegFile(TBitmapEx& bitmap, const UnicodeString& path, bool bestSpeed, int32_t minLongSide = 0);

// Where an item keeps its cached pictures: its cache folder, and whether its card is
// transparent (the thumbnail then lies on a checkerboard).
struct sZkwCacheTarget {
  UnicodeString Folder;
  bool Transparent = false;
  UnicodeString ThumbnailPath() const;
  UnicodeString StripePath(int32_t n) const;
};

// Writes "Thumbnail.jpg": the bitmap scaled down to fit maxW x maxH (maxW 0: not scaled),
// turned counter-clockwise by angle, laid over a checkerboard for transparent cards, JPEG
// quality 80. 1 without a bitmap, 2 when the file cannot be written, else 0.
int32_t MakeZkwCacheThumbnail(const sZkwCacheTarget& target, const TBitmapEx* bitmap, int32_t angle, int32_t maxW,
                              int32_t maxH);
// Writes strip frame n ("Stripe/S" + n in 8 upper-case hexadecimal digits + ".jpg"), turned
// by angle, quality 80. The caller has made the folder. 1 without a bitmap, 2 when the file
// cannot be written, else 0.
int32_t MakeZkwCacheVideoStripe(const sZkwCacheTarget& target, const TBitmapEx* bitmap, int32_t n, int32_t angle);

// The size of a w x h picture scaled down to fit maxW x maxH, keeping its proportions
// (unchanged when it fits).
void FitInto(int32_t w, int32_t h, int32_t maxW, int32_t maxH, int32_t& outW, int32_t& outH);
