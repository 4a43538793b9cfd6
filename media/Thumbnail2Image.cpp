/*
 * Finds a picture for a file by trying three sources in turn: the picture embedded in its EXIF
 * data, the first decoded frame, and the desktop's thumbnail cache. The first source that delivers
 * ends the search, and a failure just moves on to the next. The stop flag is read between the
 * sources. An empty result therefore covers a stopped search as well as a file without a picture.
 */
#include "media/Thumbnail2Image.h"

#include <vector>
#include "foundation/ExceptionEx.h"
#include "media/AVcodec.h"
#include "media/BitmapFiles.h"
#include "media/BitmapStretch.h"
#include "media/EmbeddedPicture.h"
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/ImageDecode.h"
#include "media/MediaSettings.h"
#include "platform/thumbcache.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

const TIdCards& Cards() {
  static const TIdCards cards;
  return cards;
}

// The dot is kept, so "a.tar.gz" gives ".gz". A dot before the last slash belongs to a folder, so
// "x.d/file" gives an empty string.
UnicodeString Extension(const UnicodeString& path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  if (dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool ExifAllowed(uint8_t gate) {
  const sMediaSettings& s = MediaSettings();
  switch (gate) {
    case EXIF_JPEG: return s.ET_Jpeg != 0;
    case EXIF_TIFF: return s.ET_Tiff != 0;
    case EXIF_RAW: return s.ET_Raw != 0;
    case EXIF_ALWAYS: return true;
    default: return false;
  }
}

}  // namespace

uint32_t GetShellThumbnail(const UnicodeString& path, int32_t size, uint32_t flags, TBitmapEx& out,
                           uint32_t& cacheFlags) {
  out = TBitmapEx();
  cacheFlags = 0;
  const platform::ThumbCacheAnswer a = platform::LookupThumbnail(path, size);
  // This code also answers for a cached file that cannot be read or decoded, so callers see a
  // damaged entry as a plain miss.
  const uint32_t miss =
      (flags & platform::WTS_INCACHEONLY) ? platform::STG_E_FILENOTFOUND : platform::WTS_E_FAILEDEXTRACTION;
  // A recorded failure is tested before the miss, because its code does not depend on the flags.
  if (a.Result == platform::ThumbCacheAnswer::Failed) return platform::WTS_E_FAILEDEXTRACTION;
  if (a.Result != platform::ThumbCacheAnswer::Hit) return miss;
  std::vector<uint8_t> png;
  uint32_t error = 0;
  if (!ReadFileBytes(a.File, png, 16u << 20, error)) return miss;
  sDecodedPicture d;
  // The decoder can refuse by returning false or by throwing ExceptionEx; `out` is still empty in
  // both cases.
  try {
    if (!DecodePngForDisplay(png.data(), png.size(), d)) return miss;
  } catch (const ExceptionEx&) {
    return miss;
  }
  out = std::move(d.Bitmap);
  cacheFlags = platform::WTS_CACHED | (a.LowQuality ? platform::WTS_LOWQUALITY : 0);
  return 0;
}

void TThumbnail2Image::ExtractItem(IVideoItem* item, std::unique_ptr<TBitmapEx>& out, TMediaInfo& mi,
                                   const std::atomic<bool>* stop) {
  out.reset();
  if (!item) return;
  const UnicodeString path = item->Path();
  const IdCard* card = Cards().GetIdCard(Extension(path));
  // A null `stop` means the work cannot be cancelled. Relaxed order is enough, as the flag only
  // decides whether to return.
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };

  // The largest embedded picture, where the card's EXIF setting allows it.
  if (ExifAllowed(card->ExifGate)) {
    TExif exif;
    sEmbeddedPicture pic;
    if (exif.Open(path) == 0 && exif.Parse() == 0 && TakeEmbeddedPicture(exif, MediaSettings().ETDMM, pic)) {
      // `mi` describes the photo while `out` holds the embedded picture, so the two sizes may
      // differ.
      mi.Width = pic.PhotoWidth;
      mi.Height = pic.PhotoHeight;
      mi.BitDepth = 24;
      // A photo at 90 with its picture at 0 gives 90; when both stand at 90 the difference is 0.
      mi.Angle = pic.PhotoAngle - pic.PictureAngle;
      mi.CodecId = AV_CODEC_ID_MJPEG;
      out = std::make_unique<TBitmapEx>(std::move(pic.Picture));
      return;
    }
  }
  if (stopped()) return;
  // The first frame, scaled to fit 512 pixels.
  {
    TAVcodec codec(false, stop);
    TPathVideoItem still(path);
    // Kept local so that the frame's details do not reach the caller's `mi`.
    TMediaInfo frameInfo;
    sBmpImage bmp;
    if (codec.ProcessImage(&still, 1, false, false, frameInfo, &bmp) == IMAGE_OK) {
      auto b = std::make_unique<TBitmapEx>();
      if (b->LoadFromMemory(bmp.Image.data(), bmp.Image.size()) == 0x1003u) {
        if (b->BitsPerPixel() == 32) b->AlphaFormat = TAlphaFormat::afDefined;
        int32_t w = 0, h = 0;
        FitInto(b->Width(), b->Height(), 512, 512, w, h);
        if (w != b->Width() || h != b->Height()) StretchBitmap(*b, *b, w, h);
        out = std::move(b);
        return;
      }
    }
  }
  if (stopped()) return;
  // The desktop's cache, asked with forced extraction.
  TBitmapEx cached;
  uint32_t cacheFlags = 0;
  // The cache flags are dropped, so a low-quality picture is accepted too; an error leaves `out`
  // empty.
  if (GetShellThumbnail(path, 512, platform::WTS_FORCEEXTRACTION, cached, cacheFlags) == 0)
    out = std::make_unique<TBitmapEx>(std::move(cached));
}
