// Bitmap that views pixel memory it does not own (a BMP file image in memory), with the cached
// geometry its users read, content-rectangle search and dominant luminance band.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct TContentRect {
  int32_t Left = -1, Top = -1, Right = -1, Bottom = -1;
};

class TBitmapEx {
 public:
  TBitmapEx() = default;

  // Views a BMP file image without copying. Returns 0x1003 when imageSize equals (exact) or is at
  // least (not exact) height x stride, else 0; a refused image (not "BM", planes != 1, file size
  // below imageSize, unsupported bit count, compression above 13, or no pixel rows) leaves the
  // geometry unchanged.
  uint32_t AttachBmpMemory(const void* image, uint32_t imageSize, bool exact);
  // Takes a BMP file image of its own and views it; copies of the bitmap share it. 0x1003, or 0
  // with an empty bitmap when the image is refused or its rows do not fit in it.
  uint32_t AdoptBmpImage(std::vector<uint8_t>&& image);

  // Content rectangle inside the edge lines whose samples lie in low..high on every channel (up
  // to tolerance percent); -2 on all four when narrower or lower than minPercent of the picture,
  // -1 when every column or every row is such a line or the pixel width is unsupported.
  void FindContentRect(TContentRect& out, int32_t low, int32_t high, int32_t tolerancePercent, bool flag,
                       int32_t step, int32_t minPercent) const;

  // First and last value of the window of bandWidth + 1 luminance values holding most samples
  // over the rectangle (nullptr: the centre half); share = percentage of samples inside it.
  void DominantLuminanceBand(int32_t bandWidth, int32_t sampleCount, const TContentRect* rect, float& share,
                             int32_t& first, int32_t& last) const;

  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return bottom_ + static_cast<ptrdiff_t>(lastRow_ - y) * stride_ + static_cast<ptrdiff_t>(x) * bytesPerPixel_;
  }
  const uint8_t* BottomLine() const { return bottom_; }
  int32_t LastRow() const { return lastRow_; }
  int32_t Stride() const { return stride_; }
  int32_t BytesPerPixel() const { return bytesPerPixel_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return bottom_ == nullptr; }

 private:
  bool LineUniform(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t low, int32_t high, int32_t tol,
                   int32_t step) const;

  std::shared_ptr<const std::vector<uint8_t>> own_;
  const uint8_t* pixels_ = nullptr;
  const uint8_t* bottom_ = nullptr;
  int32_t lastRow_ = 0;
  int32_t stride_ = 0;
  int32_t bytesPerPixel_ = 0;
  int32_t bitCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
