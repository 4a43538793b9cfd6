// The bitmap of every decoded picture: a BMP file image in memory (headers, then bottom-up rows
// padded to 4 bytes) that the bitmap owns, or one it only views. It keeps the cached geometry
// its users read and gives the picture operations: turns, flips, crops, stretches,
// checkerboards, alpha blending, content-rectangle search and dominant luminance band.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct TContentRect {
  int32_t Left = -1, Top = -1, Right = -1, Bottom = -1;
};

struct TCropRect;

// How the fourth byte of a 32-bit pixel is read: ignored, or straight (not premultiplied)
// opacity.
enum class TAlphaFormat : uint8_t { afIgnored = 0, afDefined = 1 };

class TBitmapEx {
 public:
  TBitmapEx() = default;
  // Creates a w x h bitmap of 8, 24 or 32 bits per pixel, every byte 0.
  TBitmapEx(int32_t width, int32_t height, int32_t bitsPerPixel);
  // Copies are deep: the copy owns its pixels, also when the source only views them.
  TBitmapEx(const TBitmapEx& other);
  TBitmapEx& operator=(const TBitmapEx& other);
  TBitmapEx(TBitmapEx&& other) noexcept;
  TBitmapEx& operator=(TBitmapEx&& other) noexcept;
  ~TBitmapEx() = default;

  // Re-creates the bitmap (8, 24 or 32 bits, every byte 0). False, with an empty bitmap, for a
  // side that is not positive, another bit count, or an image past 2 GiB.
  bool SetSize(int32_t width, int32_t height, int32_t bitsPerPixel);
  // A deep copy of `source` (an empty source empties this bitmap).
  void Assign(const TBitmapEx& source);
  // Reads the geometry again from the headers of the image the bitmap holds.
  void UpdateGeometry();

  // Views a BMP file image without copying. Returns 0x1003 when imageSize equals (exact) or is at
  // least (not exact) height x stride, else 0; a refused image (not "BM", planes != 1, file size
  // below imageSize, unsupported bit count, compression above 13, or no pixel rows) leaves the
  // geometry unchanged.
  uint32_t AttachBmpMemory(const void* image, uint32_t imageSize, bool exact);
  // Takes a BMP file image of its own. 0x1003, or 0 with an empty bitmap when the image is
  // refused or its rows do not fit in it.
  uint32_t AdoptBmpImage(std::vector<uint8_t>&& image);
  // Copies a BMP file image of `size` bytes (8, 24 or 32 bits, bottom-up, uncompressed or
  // bit fields). 0x1003, or 0 with the bitmap unchanged when the image is refused.
  uint32_t LoadFromMemory(const void* image, size_t size);

  // Turns clockwise by a quarter, a half and three quarters, into a new bitmap.
  TBitmapEx Rotate90() const;
  TBitmapEx Rotate180() const;
  TBitmapEx Rotate270() const;
  // Turns counter-clockwise by angle (90, 180, 270 or their negatives); any other angle gives
  // a copy.
  TBitmapEx Rotate(int32_t angle) const;
  static void Rotate(TBitmapEx& target, const TBitmapEx& source, int32_t angle) { target = source.Rotate(angle); }
  // Puts the scan lines in the opposite order, in place.
  void FlipVertical();
  // This bitmap becomes the part r (right and bottom exclusive, clipped to the source) of
  // `source`, in the source's format. False, with the bitmap unchanged, when nothing is left.
  bool CopyRectFrom(const TBitmapEx& source, const TCropRect& r);
  // Squares of `cell` pixels from the top-left corner, colour1 first, in colours 0x00BBGGRR;
  // 32-bit bitmaps get opaque pixels.
  static void FillCheckerboard(TBitmapEx& bitmap, uint32_t colour1, uint32_t colour2, int32_t cell);
  // Lays `source` over the top-left corner of `target` (24 or 32 bits): a source with alpha
  // defined is mixed by its opacity, any other source covers the target.
  static void AlphaBlendFrom(TBitmapEx& target, const TBitmapEx& source);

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
  // Row y (0 = top) of an owned bitmap; a viewing bitmap first takes a copy of its pixels.
  uint8_t* ScanLine(int32_t y);
  const uint8_t* ScanLine(int32_t y) const { return Pixel(0, y); }
  const uint8_t* BottomLine() const { return bottom_; }
  int32_t LastRow() const { return lastRow_; }
  int32_t Stride() const { return stride_; }
  int32_t BytesPerPixel() const { return bytesPerPixel_; }
  int32_t BitsPerPixel() const { return bitCount_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return bottom_ == nullptr; }
  TAlphaFormat AlphaFormat = TAlphaFormat::afIgnored;

  // The BMP file image of an owned bitmap (empty for a view or an empty bitmap).
  const std::vector<uint8_t>& Image() const { return own_; }

 private:
  bool LineUniform(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t low, int32_t high, int32_t tol,
                   int32_t step) const;
  void Clear();
  void CopyFrom(const TBitmapEx& other);
  void MakeOwn();
  bool PointAtOwn();

  std::vector<uint8_t> own_;  // the image when the bitmap owns it
  const uint8_t* pixels_ = nullptr;
  const uint8_t* bottom_ = nullptr;
  int32_t lastRow_ = 0;
  int32_t stride_ = 0;
  int32_t bytesPerPixel_ = 0;
  int32_t bitCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
