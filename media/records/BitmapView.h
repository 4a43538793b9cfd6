// View of a decoded picture in memory: the bottom scan line and the signed distance in bytes
// from one scan line to the line above it. Pixel (x, y), y counted upward from the bottom line,
// lies at Bottom + y * Distance + x * bytes per pixel.
#pragma once
#include <cstddef>
#include <cstdint>

struct TBitmapView {
  const uint8_t* Bottom = nullptr;
  int32_t Distance = 0;

  const uint8_t* Line(int32_t y) const { return Bottom + static_cast<ptrdiff_t>(y) * Distance; }

  // From a picture object's scan-line accessor (row 0 = top row as displayed).
  template <class ScanLine>
  static TBitmapView FromScanLines(ScanLine&& scanLine, int32_t height) {
    TBitmapView v;
    v.Bottom = static_cast<const uint8_t*>(scanLine(height - 1));
    v.Distance = height < 2 ? 0
                            : static_cast<int32_t>(static_cast<const uint8_t*>(scanLine(height - 2)) -
                                                   static_cast<const uint8_t*>(scanLine(height - 1)));
    return v;
  }

  // From a raw buffer of `size` bytes holding `height` rows, bottom-up unless topDown.
  static TBitmapView FromBuffer(const void* data, uint32_t size, int32_t height, bool topDown) {
    TBitmapView v;
    const int32_t dist = height > 0 ? static_cast<int32_t>(size / static_cast<uint32_t>(height)) : 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (topDown) {
      v.Distance = -dist;
      v.Bottom = height > 0 ? p + static_cast<ptrdiff_t>(dist) * (height - 1) : p;
    } else {
      v.Distance = dist;
      v.Bottom = p;
    }
    return v;
  }
};
