#include "media/records/BitmapEx.h"

#include <cmath>
#include <cstring>

namespace {

inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint32_t TBitmapEx::AdoptBmpImage(std::vector<uint8_t>&& image) {
  auto own = std::make_shared<const std::vector<uint8_t>>(std::move(image));
  const std::vector<uint8_t>& b = *own;
  if (b.size() < 54 || b.size() > UINT32_MAX || Rd32(b.data() + 2) != b.size()) {
    *this = TBitmapEx();
    return 0;
  }
  const uint32_t offBits = Rd32(b.data() + 10);
  if (offBits < 54 || offBits > b.size()) {
    *this = TBitmapEx();
    return 0;
  }
  // Not exact: the pixel rows must fit in what follows the headers.
  if (AttachBmpMemory(b.data(), uint32_t(b.size() - offBits), false) != 0x1003u) {
    *this = TBitmapEx();
    return 0;
  }
  own_ = std::move(own);
  return 0x1003u;
}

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
  pixels_ = p + offBits;
  bitCount_ = bits;
  bytesPerPixel_ = bits / 8;
  width_ = w;
  height_ = h;
  stride_ = static_cast<int32_t>(stride);
  lastRow_ = h - 1;
  bottom_ = pixels_;
  const int64_t need = stride * h;
  const bool ok = exact ? static_cast<int64_t>(imageSize) == need : static_cast<int64_t>(imageSize) >= need;
  return ok ? 0x1003u : 0u;
}

bool TBitmapEx::LineUniform(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t low, int32_t high, int32_t tol,
                            int32_t step) const {
  const int32_t channels = bytesPerPixel_ == 1 ? 1 : 3;
  int32_t inside[3] = {0, 0, 0};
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
  if (right - left + 1 < minPercent * W / 100) {
    out = {-2, -2, -2, -2};
    return;
  }
  for (int32_t y = 0; y < H; ++y)
    if (!LineUniform(0, y, W, 1, low, high, tol, step)) {
      top = y;
      break;
    }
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
  if (bandWidth > 255) bandWidth = 255;
  int32_t win = 0;
  for (int32_t k = 0; k <= bandWidth; ++k) win += hist[k];
  int32_t best = win, bestStart = 0;
  for (int32_t start = 1; start + bandWidth <= 255; ++start) {
    win += hist[start + bandWidth] - hist[start - 1];
    if (win > best) {
      best = win;
      bestStart = start;
    }
  }
  share = all ? 100.0f * static_cast<float>(best) / static_cast<float>(all) : 0.0f;
  first = bestStart;
  last = bestStart + bandWidth;
}
