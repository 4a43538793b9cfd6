// Small decoders for embedded pictures and covers: JPEG (libjpeg) and PNG (libpng) into BMP
// file images, and the frame size of a JPEG stream.
#pragma once
#include <cstddef>
#include <cstdint>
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

// Decodes a JPEG into a 24-bit BMP image (blue, green, red; red and blue exchanged when
// `swapRedBlue`). False for damaged data or more than `maxPixels` pixels. Never exits.
bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels,
                     bool swapRedBlue = false);
// The same for PNG (alpha dropped over black).
bool DecodePngToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels);
// JPEG or PNG by signature.
bool DecodePictureToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels);
