// BMP file images in memory: file header, info header, bottom-up rows padded to 4 bytes.
#pragma once
#include <cstdint>
#include <vector>

constexpr uint32_t kBmpHeaderSize = 54;  // 14-byte file header + 40-byte info header

inline uint32_t BmpStride(int32_t width, int32_t bitsPerPixel) {
  return ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31) / 32) * 4;
}
// Where the rows start: after the headers, and for 8 bits per pixel after a 256-entry palette.
inline uint32_t BmpPixelOffset(int32_t bitsPerPixel) { return kBmpHeaderSize + (bitsPerPixel == 8 ? 1024 : 0); }

// Allocates the image with both headers written and the pixel rows zeroed; the rows start at
// BmpPixelOffset, the bottom row first. 8 (grey palette), 24 and 32 bits per pixel; the caller
// keeps the image below 4 GiB.
void MakeBmpImage(std::vector<uint8_t>& image, int32_t width, int32_t height, int32_t bitsPerPixel);
