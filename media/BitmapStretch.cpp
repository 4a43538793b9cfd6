/*
 * Resizes an 8, 24 or 32-bit bitmap by handing its rows to swscale top first, building the result
 * in a bitmap of its own so that a failure leaves the target as it was.
 */
#include "media/BitmapStretch.h"

extern "C" {
#include <libswscale/swscale.h>
}

bool StretchBitmap(TBitmapEx& target, const TBitmapEx& source, int32_t width, int32_t height) {
  const int32_t bits = source.BitsPerPixel();
  if (source.Empty() || (bits != 8 && bits != 24 && bits != 32) || width <= 0 || height <= 0) return false;
  if (width == source.Width() && height == source.Height()) {
    if (&target != &source) target.Assign(source);
    return true;
  }
  const AVPixelFormat fmt = bits == 8 ? AV_PIX_FMT_GRAY8 : bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
  TBitmapEx out;
  if (!out.SetSize(width, height, bits)) return false;
  SwsContext* sws = sws_getContext(source.Width(), source.Height(), fmt, width, height, fmt, SWS_AREA, nullptr,
                                   nullptr, nullptr);
  if (!sws) return false;
  // Top rows first: the top row of a bottom-up image is its last row in memory.
  const uint8_t* src[4] = {source.Pixel(0, 0), nullptr, nullptr, nullptr};
  // The negative stride makes swscale step backwards through memory, from the top row down to the
  // bottom one.
  const int srcStride[4] = {-source.Stride(), 0, 0, 0};
  uint8_t* dst[4] = {out.ScanLine(0), nullptr, nullptr, nullptr};
  const int dstStride[4] = {-out.Stride(), 0, 0, 0};
  const int rows = sws_scale(sws, src, srcStride, 0, source.Height(), dst, dstStride);
  sws_freeContext(sws);
  if (rows != height) return false;
  out.AlphaFormat = source.AlphaFormat;
  // Moved after the last check, when the source is no longer needed, so both names may mean the
  // same bitmap.
  target = std::move(out);
  return true;
}
