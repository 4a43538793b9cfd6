// Compositing of PNG pictures with an alpha channel over white, before they are sampled.
#pragma once
#include <cstdint>

// [a][v] = (a * v) / 255 + 255 - a: value v with opacity a over white. Filled at start-up.
extern const uint8_t (&AlphaCompositeTable)[256][256];

// Pixel rows and alpha rows of one PNG picture; row 0 is the top row as displayed.
struct TPngAlphaView {
  uint8_t* PixelBottom = nullptr;  // bottom scan line of the pixels
  int32_t PixelDistance = 0;       // bytes from one pixel line to the line above
  const uint8_t* AlphaBottom = nullptr;  // bottom line of the alpha channel (one byte per pixel)
  int32_t AlphaDistance = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Grey with alpha: every byte becomes [a][v]; sampled at 8 bits afterwards.
void BlendPngAlpha8(const TPngAlphaView& png);
// Three bytes per pixel with alpha: g = (3R + 6G + B) / 10, all three bytes become [a][g];
// sampled at 24 bits (as grey) afterwards.
void BlendPngAlphaGray24(const TPngAlphaView& png);
