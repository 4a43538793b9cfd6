/*
 * Lays out a blank BMP file image in one buffer, writing the header fields byte by byte at fixed
 * offsets, lowest byte first, so the result depends on neither struct padding nor the machine's
 * byte order.
 */
#include "media/records/BmpImage.h"

namespace {
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
}  // namespace

void MakeBmpImage(std::vector<uint8_t>& image, int32_t width, int32_t height, int32_t bitsPerPixel) {
  // A 3 x 2 picture of 24 bits has 9-byte rows padded to 12: 24 pixel bytes from offset 54, 78 in
  // all.
  const uint32_t pixels = BmpStride(width, bitsPerPixel) * static_cast<uint32_t>(height);
  const uint32_t offset = BmpPixelOffset(bitsPerPixel);
  image.assign(offset + pixels, 0);
  uint8_t* h = image.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, offset + pixels);  // file size
  Put32(h + 10, offset);          // pixel data offset
  Put32(h + 14, 40);                      // info header size
  Put32(h + 18, static_cast<uint32_t>(width));
  Put32(h + 22, static_cast<uint32_t>(height));  // positive: bottom-up
  Put16(h + 26, 1);                              // planes
  Put16(h + 28, static_cast<uint32_t>(bitsPerPixel));
  Put32(h + 30, 0);  // no compression
  Put32(h + 34, pixels);
  Put32(h + 38, 2835);  // 72 dpi
  Put32(h + 42, 2835);
  if (bitsPerPixel == 8) {
    Put32(h + 46, 256);  // colours used
    for (uint32_t i = 0; i < 256; ++i) {
      // Blue, green and red all equal the index, so a pixel's value is its grey level.
      uint8_t* c = h + kBmpHeaderSize + 4 * i;
      c[0] = c[1] = c[2] = static_cast<uint8_t>(i);
    }
  }
}
