/*
 * Blends grey or three-byte pixels over white in place, looking each result up in a table built
 * once for all pairs of opacity and value.
 */
#include "media/AlphaComposite.h"

#include <cstddef>

namespace {

struct CompositeTable {
  uint8_t T[256][256];
  CompositeTable() {
    // Opacity 128 and value 100 give 50 + 127 = 177; the result never exceeds 255.
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) T[a][v] = static_cast<uint8_t>((a * v) / 255 + 255 - a);
  }
};
const CompositeTable kComposite;

}  // namespace

const uint8_t (&AlphaCompositeTable)[256][256] = kComposite.T;

void BlendPngAlpha8(const TPngAlphaView& png) {
  for (int32_t y = 0; y < png.Height; ++y) {
    uint8_t* px = png.PixelBottom + static_cast<ptrdiff_t>(y) * png.PixelDistance;
    const uint8_t* al = png.AlphaBottom + static_cast<ptrdiff_t>(y) * png.AlphaDistance;
    for (int32_t x = 0; x < png.Width; ++x) px[x] = AlphaCompositeTable[al[x]][px[x]];
  }
}

void BlendPngAlphaGray24(const TPngAlphaView& png) {
  for (int32_t y = 0; y < png.Height; ++y) {
    uint8_t* px = png.PixelBottom + static_cast<ptrdiff_t>(y) * png.PixelDistance;
    const uint8_t* al = png.AlphaBottom + static_cast<ptrdiff_t>(y) * png.AlphaDistance;
    for (int32_t x = 0; x < png.Width; ++x, px += 3) {
      // The weights add up to 10, so g stays a valid table index.
      const int g = (3 * px[2] + 6 * px[1] + px[0]) / 10;
      const uint8_t v = AlphaCompositeTable[al[x]][g];
      px[0] = px[1] = px[2] = v;
    }
  }
}
