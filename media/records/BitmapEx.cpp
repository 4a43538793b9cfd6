/*
 * Holds a bitmap either in its own buffer, as a complete BMP image, or as a view of pixel memory
 * that belongs to someone else. An owned image goes through PointAtOwn, which lets AttachBmpMemory
 * read the header and set the pointers and sizes. Reading works on both kinds, while ScanLine, the
 * way to write, first turns a view into an owned copy. Rotating, cropping and loading build a
 * separate bitmap and then hand it over. Rows lie bottom-up in memory, but y counts from the top.
 */
#include "media/records/BitmapEx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "media/records/BmpImage.h"
#include "media/records/MediaInfo.h"

namespace {

// Put together byte by byte, so the address needs no alignment and the value is read as
// little-endian whatever the machine.
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

namespace {

constexpr uint64_t kMaxImageBytes = 0x7FFFFFFFull;

// AttachBmpMemory also accepts 1, 4 and 16 bits, so the methods that copy or change pixels ask
// this again before they start.
bool ValidBits(int32_t bits) { return bits == 8 || bits == 24 || bits == 32; }

}  // namespace

// An unusable size or depth leaves the bitmap empty, as a constructor cannot pass on the false
// from SetSize.
TBitmapEx::TBitmapEx(int32_t width, int32_t height, int32_t bitsPerPixel) { SetSize(width, height, bitsPerPixel); }

TBitmapEx::TBitmapEx(const TBitmapEx& other) { CopyFrom(other); }

TBitmapEx& TBitmapEx::operator=(const TBitmapEx& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

TBitmapEx::TBitmapEx(TBitmapEx&& other) noexcept { *this = std::move(other); }

// For a view only the pointers pass over, so the foreign memory must now outlive this object.
TBitmapEx& TBitmapEx::operator=(TBitmapEx&& other) noexcept {
  if (this == &other) return *this;
  // Moving a vector keeps its buffer, so the pointers into it stay valid.
  own_ = std::move(other.own_);
  pixels_ = other.pixels_;
  bottom_ = other.bottom_;
  lastRow_ = other.lastRow_;
  stride_ = other.stride_;
  bytesPerPixel_ = other.bytesPerPixel_;
  bitCount_ = other.bitCount_;
  width_ = other.width_;
  height_ = other.height_;
  AlphaFormat = other.AlphaFormat;
  // Without this the source would keep pointers into a buffer it no longer owns.
  other.Clear();
  return *this;
}

void TBitmapEx::Clear() {
  own_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  own_.shrink_to_fit();
  pixels_ = bottom_ = nullptr;
  lastRow_ = stride_ = bytesPerPixel_ = bitCount_ = width_ = height_ = 0;
  AlphaFormat = TAlphaFormat::afIgnored;
}

// Old pixels are dropped even when the new size is refused. AlphaFormat is saved first because
// Clear resets it, and it comes back only on success.
bool TBitmapEx::SetSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  const TAlphaFormat alpha = AlphaFormat;
  Clear();
  if (width <= 0 || height <= 0 || !ValidBits(bitsPerPixel)) return false;
  // Worked out in 64 bits so that large sizes cannot wrap before the comparison: 40000 x 40000 at
  // 32 bits is 6.4e9 bytes, more than 32 bits can hold.
  const uint64_t bytes = BmpPixelOffset(bitsPerPixel) + uint64_t(BmpStride(width, bitsPerPixel)) * uint64_t(height);
  if (bytes > kMaxImageBytes || uint64_t(width) * uint64_t(bitsPerPixel) > 0xFFFFFFFFull) return false;
  MakeBmpImage(own_, width, height, bitsPerPixel);
  AlphaFormat = alpha;
  return PointAtOwn();
}

// `other` must not be this object or a view into its buffer, because SetSize releases that buffer
// before the rows are read. The callers rule out self-copies.
void TBitmapEx::CopyFrom(const TBitmapEx& other) {
  if (other.Empty() || !ValidBits(other.bitCount_)) {
    Clear();
    return;
  }
  if (!SetSize(other.width_, other.height_, other.bitCount_)) return;
  // Just the pixel rows are copied; a colour table in the source's image is not carried over.
  for (int32_t y = 0; y < height_; ++y)
    std::memcpy(const_cast<uint8_t*>(Pixel(0, y)), other.Pixel(0, y), size_t(stride_));
  AlphaFormat = other.AlphaFormat;
}

void TBitmapEx::Assign(const TBitmapEx& source) {
  if (this != &source) CopyFrom(source);
}

// An owned buffer marks the bitmap as its own, so a second call does nothing. A view at 1, 4 or 16
// bits ends up empty, since CopyFrom does not take those depths.
void TBitmapEx::MakeOwn() {
  if (Empty() || !own_.empty()) return;
  TBitmapEx copy(*this);
  *this = std::move(copy);
}

// The first call on a view moves the bitmap to new memory, so row pointers taken earlier still aim
// at the foreign pixels.
uint8_t* TBitmapEx::ScanLine(int32_t y) {
  MakeOwn();
  return const_cast<uint8_t*>(Pixel(0, y));
}

// Sets the geometry from the header in own_. The buffer is held in a local meanwhile, so a failure
// frees it and leaves the bitmap empty.
bool TBitmapEx::PointAtOwn() {
  const TAlphaFormat alpha = AlphaFormat;
  std::vector<uint8_t> image = std::move(own_);
  const uint32_t size = static_cast<uint32_t>(image.size());
  const uint32_t offBits = image.size() >= 54 ? Rd32(image.data() + 10) : 0;
  // 54 bytes are the BMP file header of 14 and the info header of 40. AttachBmpMemory is given the
  // count of bytes from the pixel offset on, and spare bytes after the last row are accepted.
  if (image.size() < 54 || offBits < 54 || offBits > size ||
      AttachBmpMemory(image.data(), size - offBits, false) != 0x1003u) {
    Clear();
    return false;
  }
  own_ = std::move(image);  // the buffer, and so the pointers into it, stay
  AlphaFormat = alpha;
  return true;
}

// Reads the header of the owned image again, so changes made to it in place take effect. A view is
// left alone, and a header that no longer fits empties the bitmap.
void TBitmapEx::UpdateGeometry() {
  if (own_.empty()) return;
  PointAtOwn();
}

// Takes the buffer over without copying the pixels. The size in the header must equal the buffer's
// exactly. On a refusal here the caller keeps `image`, but this bitmap has already been cleared.
uint32_t TBitmapEx::AdoptBmpImage(std::vector<uint8_t>&& image) {
  Clear();
  if (image.size() < 54 || image.size() > UINT32_MAX || Rd32(image.data() + 2) != image.size()) return 0;
  own_ = std::move(image);
  return PointAtOwn() ? 0x1003u : 0u;
}

// Copies the image, so the memory may go away afterwards. It is built in `loaded` and moved over
// at the end, so a refused image leaves the present bitmap as it was.
uint32_t TBitmapEx::LoadFromMemory(const void* image, size_t size) {
  const auto* p = static_cast<const uint8_t*>(image);
  if (!p || size < 54 || size > kMaxImageBytes || p[0] != 'B' || p[1] != 'M') return 0;
  const uint32_t fileSize = Rd32(p + 2);
  const uint32_t offBits = Rd32(p + 10);
  const uint32_t infoSize = Rd32(p + 14);
  const int32_t w = static_cast<int32_t>(Rd32(p + 18));
  const int32_t h = static_cast<int32_t>(Rd32(p + 22));
  const uint16_t planes = Rd16(p + 26);
  const uint16_t bits = Rd16(p + 28);
  const uint32_t compression = Rd32(p + 30);
  if (planes != 1 || !ValidBits(bits) || w <= 0 || h <= 0) return 0;
  // Uncompressed, or (32 bits) bit fields, which name the same byte order for our writers.
  if (compression != 0 && !(compression == 3 && bits == 32)) return 0;
  // The pixels must start after both headers, or header bytes would be read as pixels.
  if (infoSize < 40 || uint64_t(infoSize) + 14 > offBits) return 0;
  // An 8-bit image needs room for 256 colours of 4 bytes: with a 40-byte info header the pixels
  // start at 1078 or later.
  if (bits == 8 && uint64_t(offBits) < uint64_t(14) + infoSize + 1024) return 0;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives 16
  // bytes.
  const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
  const uint64_t need = uint64_t(offBits) + stride * uint64_t(h);
  // Together the two tests keep the last row within the bytes given, so the copy below cannot read
  // past them.
  if (need > fileSize || fileSize > size) return 0;
  TBitmapEx loaded;
  if (!loaded.SetSize(w, h, bits)) return 0;
  // The first row in the file is the bottom one, so it goes to line h - 1.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(loaded.ScanLine(h - 1 - y), p + offBits + stride * uint64_t(y), size_t(stride));
  *this = std::move(loaded);
  return 0x1003u;
}

// Makes a view: `image` is not copied and must stay in place while the bitmap is used. `imageSize`
// counts the pixel bytes without the headers; `exact` demands just the bytes the rows need,
// otherwise more are allowed.
uint32_t TBitmapEx::AttachBmpMemory(const void* image, uint32_t imageSize, bool exact) {
  const auto* p = static_cast<const uint8_t*>(image);
  if (!p || p[0] != 'B' || p[1] != 'M') return 0;
  const uint32_t fileSize = Rd32(p + 2);
  const uint32_t offBits = Rd32(p + 10);
  const int32_t w = static_cast<int32_t>(Rd32(p + 18));
  const int32_t h = static_cast<int32_t>(Rd32(p + 22));
  const uint16_t planes = Rd16(p + 26);
  const uint16_t bits = Rd16(p + 28);
  const uint32_t compression = Rd32(p + 30);
  if (planes != 1 || fileSize < imageSize) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (compression > 13) return 0;
  // A view needs bottom-up rows; other heights give no geometry to read.
  if (w <= 0 || h <= 0) return 0;
  const int64_t stride = ((static_cast<int64_t>(w) * bits + 31) / 32) * 4;
  if (stride > INT32_MAX) return 0;
  // An own buffer is freed when the view points elsewhere, but kept when the image lies inside it,
  // as the new pointers would otherwise dangle.
  if (!own_.empty() && !(p >= own_.data() && p < own_.data() + own_.size())) {
    own_.clear();
    own_.shrink_to_fit();
  }
  pixels_ = p + offBits;
  bitCount_ = bits;
  // This is 0 at 1 and 4 bits, so code that steps by whole pixels must turn those depths away.
  bytesPerPixel_ = bits / 8;
  width_ = w;
  height_ = h;
  stride_ = static_cast<int32_t>(stride);
  lastRow_ = h - 1;
  bottom_ = pixels_;
  // The fields are already set when the size is judged, so a caller that gets 0 must not use them;
  // PointAtOwn clears them.
  const int64_t need = stride * h;
  const bool ok = exact ? static_cast<int64_t>(imageSize) == need : static_cast<int64_t>(imageSize) >= need;
  return ok ? 0x1003u : 0u;
}

// The loops run over the target and look up the source, so target rows are written in order. From
// 640 x 480 comes 480 x 640, with source pixel (0, 0) at (479, 0).
TBitmapEx TBitmapEx::Rotate90() const {
  TBitmapEx out;
  if (Empty() || !ValidBits(bitCount_) || !out.SetSize(height_, width_, bitCount_)) return out;
  const int32_t n = bytesPerPixel_;
  // Clockwise: source (x, y) lands at (h - 1 - y, x).
  for (int32_t y = 0; y < out.height_; ++y) {
    uint8_t* d = out.ScanLine(y);
    for (int32_t x = 0; x < out.width_; ++x) std::memcpy(d + x * n, Pixel(y, height_ - 1 - x), size_t(n));
  }
  out.AlphaFormat = AlphaFormat;
  return out;
}

TBitmapEx TBitmapEx::Rotate270() const {
  TBitmapEx out;
  if (Empty() || !ValidBits(bitCount_) || !out.SetSize(height_, width_, bitCount_)) return out;
  const int32_t n = bytesPerPixel_;
  // Clockwise by three quarters: source (x, y) lands at (y, w - 1 - x).
  for (int32_t y = 0; y < out.height_; ++y) {
    uint8_t* d = out.ScanLine(y);
    for (int32_t x = 0; x < out.width_; ++x) std::memcpy(d + x * n, Pixel(width_ - 1 - y, x), size_t(n));
  }
  out.AlphaFormat = AlphaFormat;
  return out;
}

TBitmapEx TBitmapEx::Rotate180() const {
  TBitmapEx out;
  if (Empty() || !ValidBits(bitCount_) || !out.SetSize(width_, height_, bitCount_)) return out;
  const int32_t n = bytesPerPixel_;
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* d = out.ScanLine(y);
    const uint8_t* s = Pixel(0, height_ - 1 - y);
    for (int32_t x = 0; x < width_; ++x) std::memcpy(d + x * n, s + (width_ - 1 - x) * n, size_t(n));
  }
  out.AlphaFormat = AlphaFormat;
  return out;
}

// Positive angles turn counter-clockwise, so 90 is three quarters clockwise. Other angles, 0 and
// 360 among them, give an unturned copy.
TBitmapEx TBitmapEx::Rotate(int32_t angle) const {
  switch (angle) {
    case 90:
    case -270: return Rotate270();
    case 180:
    case -180: return Rotate180();
    case 270:
    case -90: return Rotate90();
    default: return *this;
  }
}

// Swaps rows from the outside in; with 5 rows two pairs change places and the middle one stays. If
// MakeOwn leaves the bitmap empty, the loop has no rows to touch.
void TBitmapEx::FlipVertical() {
  if (Empty()) return;
  MakeOwn();
  std::vector<uint8_t> tmp(static_cast<size_t>(stride_));
  for (int32_t y = 0; y < height_ / 2; ++y) {
    uint8_t* a = ScanLine(y);
    uint8_t* b = ScanLine(height_ - 1 - y);
    std::memcpy(tmp.data(), a, tmp.size());
    std::memcpy(a, b, tmp.size());
    std::memcpy(b, tmp.data(), tmp.size());
  }
}

// Right and Bottom are exclusive. The rectangle is clipped to the source: Left 600 and Right 700
// on a width of 640 give 40 columns. Nothing left after clipping returns false and keeps this
// bitmap.
bool TBitmapEx::CopyRectFrom(const TBitmapEx& source, const TCropRect& r) {
  if (source.Empty() || !ValidBits(source.bitCount_)) return false;
  const int32_t l = std::max(0, r.Left), t = std::max(0, r.Top);
  const int32_t rr = std::min(source.width_, r.Right), b = std::min(source.height_, r.Bottom);
  if (rr <= l || b <= t) return false;
  // A separate target lets `source` be this same bitmap.
  TBitmapEx out;
  if (!out.SetSize(rr - l, b - t, source.bitCount_)) return false;
  const size_t n = size_t(source.bytesPerPixel_);
  for (int32_t y = 0; y < out.height_; ++y)
    std::memcpy(out.ScanLine(y), source.Pixel(l, t + y), n * size_t(out.width_));
  out.AlphaFormat = source.AlphaFormat;
  *this = std::move(out);
  return true;
}

void TBitmapEx::FillCheckerboard(TBitmapEx& bitmap, uint32_t colour1, uint32_t colour2, int32_t cell) {
  if (bitmap.Empty() || !ValidBits(bitmap.bitCount_)) return;
  if (cell < 1) cell = 1;
  const int32_t n = bitmap.bytesPerPixel_;
  uint8_t px[2][4];
  const uint32_t colours[2] = {colour1, colour2};
  for (int k = 0; k < 2; ++k) {
    // Red sits in the low byte of a colour while pixels store blue first, so 0x0000FF becomes 0,
    // 0, 255; at 8 bits it becomes the mean, 85.
    const uint8_t r = uint8_t(colours[k]), g = uint8_t(colours[k] >> 8), b = uint8_t(colours[k] >> 16);
    if (n == 1) {
      px[k][0] = uint8_t((r + g + b) / 3);
    } else {
      px[k][0] = b;
      px[k][1] = g;
      px[k][2] = r;
      px[k][3] = 255;
    }
  }
  for (int32_t y = 0; y < bitmap.height_; ++y) {
    uint8_t* d = bitmap.ScanLine(y);
    // The parity of the cell numbers picks the colour: with cells of 8, pixel (8, 0) takes the
    // second and (8, 8) the first.
    for (int32_t x = 0; x < bitmap.width_; ++x) std::memcpy(d + x * n, px[((x / cell) + (y / cell)) & 1], size_t(n));
  }
}

// Blends the area both bitmaps share, aligned at the top left. Without defined alpha at 32 bits
// the source counts as opaque and replaces the target's colours.
void TBitmapEx::AlphaBlendFrom(TBitmapEx& target, const TBitmapEx& source) {
  if (target.Empty() || source.Empty() || target.bytesPerPixel_ < 3 || !ValidBits(source.bitCount_)) return;
  const int32_t w = std::min(target.width_, source.width_), h = std::min(target.height_, source.height_);
  const int32_t tn = target.bytesPerPixel_, sn = source.bytesPerPixel_;
  const bool alpha = sn == 4 && source.AlphaFormat == TAlphaFormat::afDefined;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = target.ScanLine(y);
    const uint8_t* s = source.Pixel(0, y);
    for (int32_t x = 0; x < w; ++x, d += tn, s += sn) {
      // An 8-bit source gives its one value to all three channels, so it is taken as grey.
      const uint8_t c[3] = {s[0], sn == 1 ? s[0] : s[1], sn == 1 ? s[0] : s[2]};
      const uint32_t a = alpha ? s[3] : 255;
      // Adding 127 rounds to the nearest value: 200 over 100 at alpha 128 is (25600 + 12700 + 127)
      // / 255 = 150.
      for (int k = 0; k < 3; ++k) d[k] = uint8_t((c[k] * a + d[k] * (255 - a) + 127) / 255);
      if (tn == 4) d[3] = uint8_t(a + (d[3] * (255 - a) + 127) / 255);
    }
  }
}

// Tells whether nearly all samples of a block lie within low..high, channel by channel, with alpha
// left out. One channel over the tolerance is enough to fail.
bool TBitmapEx::LineUniform(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t low, int32_t high, int32_t tol,
                            int32_t step) const {
  const int32_t channels = bytesPerPixel_ == 1 ? 1 : 3;
  int32_t inside[3] = {0, 0, 0};
  // Both counts round up, as the loops do: 1 x 1080 at step 4 gives 270 samples. The percentage
  // below is cut to a whole number, so at a tolerance of 1 five outliers pass (500 / 270 = 1) and
  // six fail.
  const int32_t expected = ((w + step - 1) / step) * ((h + step - 1) / step);
  for (int32_t y = y0; y < y0 + h; y += step)
    for (int32_t x = x0; x < x0 + w; x += step) {
      const uint8_t* px = Pixel(x, y);
      for (int32_t k = 0; k < channels; ++k)
        if (px[k] >= low && px[k] <= high) ++inside[k];
    }
  for (int32_t k = 0; k < channels; ++k)
    if ((expected - inside[k]) * 100 / expected > tol) return false;
  return true;
}

// Moves in from each side to the first line that is not uniform; the edges found are inclusive.
// `step` thins the samples within a line, but no line is skipped. If no such line is found, `out`
// keeps its default values.
void TBitmapEx::FindContentRect(TContentRect& out, int32_t low, int32_t high, int32_t tol, bool /*flag*/,
                                int32_t step, int32_t minPercent) const {
  out = TContentRect{};
  if (Empty() || (bytesPerPixel_ != 3 && bytesPerPixel_ != 4 && bytesPerPixel_ != 1)) return;
  if (step < 1) step = 1;
  const int32_t W = width_, H = height_;
  int32_t left = -1, right = -1, top = -1, bottom = -1;
  for (int32_t x = 0; x < W; ++x)
    if (!LineUniform(x, 0, 1, H, low, high, tol, step)) {
      left = x;
      break;
    }
  if (left < 0) return;
  for (int32_t x = W - 1; x >= 0; --x)
    if (!LineUniform(x, 0, 1, H, low, high, tol, step)) {
      right = x;
      break;
    }
  // -2 marks content that was found but is too small: at 50 percent of a width of 640, anything
  // under 320 columns.
  if (right - left + 1 < minPercent * W / 100) {
    out = {-2, -2, -2, -2};
    return;
  }
  for (int32_t y = 0; y < H; ++y)
    if (!LineUniform(0, y, W, 1, low, high, tol, step)) {
      top = y;
      break;
    }
  // Columns can fail where no row does: a one-pixel vertical line fills its column but is just 1
  // of 640 samples in a row.
  if (top < 0) return;
  for (int32_t y = H - 1; y >= 0; --y)
    if (!LineUniform(0, y, W, 1, low, high, tol, step)) {
      bottom = y;
      break;
    }
  if (bottom - top + 1 < minPercent * H / 100) {
    out = {-2, -2, -2, -2};
    return;
  }
  out = {left, top, right, bottom};
}

// Finds the run of bandWidth + 1 neighbouring brightness levels that holds the most samples, and
// its share in percent. Without `rect` the middle half in each direction is used, columns 160 to
// 479 of 640. A given `rect` is not clipped, so it must lie inside the bitmap.
void TBitmapEx::DominantLuminanceBand(int32_t bandWidth, int32_t sampleCount, const TContentRect* rect, float& share,
                                      int32_t& first, int32_t& last) const {
  share = 0.0f;
  first = last = 0;
  if (Empty() || (bytesPerPixel_ != 1 && bytesPerPixel_ != 3 && bytesPerPixel_ != 4)) return;
  TContentRect r;
  if (rect) {
    r = *rect;
  } else {
    r.Left = width_ / 4;
    r.Right = width_ - width_ / 4 - 1;
    r.Top = height_ / 4;
    r.Bottom = height_ - height_ / 4 - 1;
  }
  const int32_t w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  if (w <= 0 || h <= 0) return;
  int32_t s = 1;
  if (sampleCount > 0) {
    // q is the number of samples across that keeps the grid square: 1000 samples in 320 x 240 give
    // q = 36.5 and a step of 9, so 36 x 27 = 972 are taken. A count of 0 or less reads each pixel.
    const double q = std::sqrt(static_cast<double>(sampleCount) * w / h);
    const int32_t v = q > 0 ? static_cast<int32_t>(std::round(w / q)) : 1;
    s = v > 1 ? v : 1;
  }
  int32_t hist[256] = {};
  int32_t all = 0;
  for (int32_t y = r.Top; y <= r.Bottom; y += s)
    for (int32_t x = r.Left; x <= r.Right; x += s) {
      const uint8_t* px = Pixel(x, y);
      const int32_t lum = bytesPerPixel_ == 1 ? px[0] : (px[0] + px[1] + px[2]) / 3;
      ++hist[lum];
      ++all;
    }
  if (bandWidth < 0) bandWidth = 0;
  // At 255 the band covers the whole histogram, so the loop below does not run.
  if (bandWidth > 255) bandWidth = 255;
  int32_t win = 0;
  for (int32_t k = 0; k <= bandWidth; ++k) win += hist[k];
  int32_t best = win, bestStart = 0;
  for (int32_t start = 1; start + bandWidth <= 255; ++start) {
    // Sliding by one level adds the new top level and drops the old bottom one, which saves
    // summing the band again.
    win += hist[start + bandWidth] - hist[start - 1];
    // A strict comparison keeps the darkest band when several hold the same count.
    if (win > best) {
      best = win;
      bestStart = start;
    }
  }
  share = all ? 100.0f * static_cast<float>(best) / static_cast<float>(all) : 0.0f;
  first = bestStart;
  last = bestStart + bandWidth;
}
