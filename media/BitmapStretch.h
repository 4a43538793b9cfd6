// Resizing of plain bitmaps with FFmpeg's scaler.
#pragma once
#include <cstdint>

#include "media/records/BitmapEx.h"

// `target` becomes `source` resized to width x height with an area filter, in the source's
// format (`target` may be `source`). False, with the target unchanged, when it cannot be made.
bool StretchBitmap(TBitmapEx& target, const TBitmapEx& source, int32_t width, int32_t height);
