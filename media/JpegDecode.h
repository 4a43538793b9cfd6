// Small decoders for embedded pictures and covers: JPEG (libjpeg) and PNG (libpng) into BMP
// file images, and the frame size of a JPEG stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TByteSource;

// A BMP file image of w x h at 24 bits per pixel (bottom-up rows padded to 4, zeroed); empty
// when the sides are not positive or the image would pass 2 GiB.
std::vector<uint8_t> NewBmpImage(int32_t w, int32_t h);
// Row y (0 = top) of such an image.
uint8_t* BmpRowFromTop(std::vector<uint8_t>& image, int32_t y);

// Frame size from the first SOF marker of a JPEG stream at [offset, offset + length) of `src`;
// false when the stream does not begin like a JPEG or has no frame header before the scan.
// `lossless` is set for the lossless (and hierarchical lossless) processes.
bool JpegFrameSize(TByteSource& src, uint64_t offset, uint64_t length, int32_t& w, int32_t& h, bool& lossless);

struct sJpegDecodeOptions {
  uint64_t MaxPixels = 150000000;
  bool SwapRedBlue = false;
  // Decode at 1/2, 1/4 or 1/8 scale while the long side stays at least this; 0: full scale.
  int32_t MinLongSide = 0;
  // Fast integer transform, no fancy upsampling or block smoothing ("best speed").
  bool Fast = false;
  // Sees the full size from the header before anything is allocated; false refuses.
  std::function<bool(int32_t width, int32_t height)> Header;
};

// The denominator (1, 2, 4 or 8) of the scale for a picture of width x height whose long side
// must stay at least minLongSide (0: 1).
int32_t JpegScaleDenominator(int32_t width, int32_t height, int32_t minLongSide);
bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, const sJpegDecodeOptions& options);

// Encodes rows of 1 (grey), 3 or 4 bytes per pixel (blue, green, red; a fourth byte is
// ignored), given from the top row with the distance to the next row down.
bool EncodeJpeg(const uint8_t* topRow, ptrdiff_t rowDistance, int32_t width, int32_t height, int32_t bytesPerPixel,
                int32_t quality, std::vector<uint8_t>& out);

// Decodes a JPEG into a 24-bit BMP image (blue, green, red; red and blue exchanged when
// `swapRedBlue`). False for damaged data or more than `maxPixels` pixels. Never exits.
bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels,
                     bool swapRedBlue = false);
// The same for PNG (alpha dropped over black).
bool DecodePngToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels);
// JPEG or PNG by signature.
bool DecodePictureToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels);
