/*
 * Turns one picture file into input for the signature grid, using the decoder the caller names by
 * a method number. File2HashMethod picks the route. JPEG, PNG and thumbnail pictures are decoded
 * to a bitmap here and passed through Sample to the given grid sampler, while the other methods
 * hand the path to the codec object and do not touch that sampler. A picture that cannot be read
 * or decoded ends in an ExceptionEx logged as a warning, not in a return value.
 */
#include "pools/ImageMethods.h"

#include <memory>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/ImageDecode.h"
#include "media/MediaSettings.h"
#include "media/Thumbnail2Image.h"
#include "media/records/MediaInfo.h"
#include "media/records/VideoInfo.h"
#include "media/AlphaComposite.h"
#include "signatures/ImageGridSampler.h"

namespace {

[[noreturn]] void CannotDecode(const UnicodeString& op, const UnicodeString& path) {
  throw ExceptionEx(ZSRC, op, u"Cannot decode image!", LOG_WARNING, u"File=\"" + path + u"\"");
}

// Reads the whole file into memory; a failed read throws with the system error number attached, so
// callers can use the bytes unchecked.
std::vector<uint8_t> ReadPicture(const UnicodeString& op, const UnicodeString& path) {
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  if (!ReadFileBytes(path, bytes, 512u << 20, error))
    throw ExceptionEx(ZSRC, op, u"Cannot read image file!", LOG_WARNING, u"File=\"" + path + u"\"", int32_t(error));
  return bytes;
}

// `width` and `height` go into the media info only, while the sampler gets the bitmap's own size,
// so the two may differ when a decoder delivers a reduced picture. SetBitmap returns true on
// failure, and it has to succeed before FillGrid runs.
void Sample(TImageGridSampler& sampler, const TBitmapEx& b, int32_t angle, uint32_t codecId, int32_t width,
            int32_t height) {
  TMediaInfo mi;
  mi.Width = width;
  mi.Height = height;
  mi.BitDepth = b.BitsPerPixel();
  mi.Angle = angle;
  mi.CodecId = codecId;
  const TBitmapView view{b.BottomLine(), b.Stride()};
  if (sampler.SetBitmap(view, b.BitsPerPixel(), b.Width(), b.Height(), angle, int32_t(codecId), &mi))
    throw ExceptionEx(ZSRC, u"File2Hash", u"Image: Bits/pixel not supported.", LOG_WARNING,
                      u"Bits=" + IntToStr(b.BitsPerPixel()));
  sampler.FillGrid(angle);
}

// The least an item can be for the codec and thumbnail interfaces: it supplies a path, has no
// frame lists, and its write methods return 1 without storing anything.
class TPathItem : public IVideoItem {
 public:
  explicit TPathItem(const UnicodeString& path) : path_(path) {}
  UnicodeString Path() const override { return path_; }
  sVideoFrameLists* FrameLists() override { return nullptr; }
  bool NeedsThumbnail() const override { return false; }
  int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 1; }
  int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 1; }

 private:
  UnicodeString path_;
};

// The item lives on this stack frame, so its pointer is valid only during the call. The media info
// filled in is dropped.
void ThroughCodec(const UnicodeString& op, const UnicodeString& path, TAVcodec& codec, bool keep32) {
  TPathItem item(path);
  TMediaInfo mi;
  if (codec.ProcessImage(&item, 0, false, false, mi, nullptr, keep32) != IMAGE_OK) CannotDecode(op, path);
}

}  // namespace

// The rotation is read from the file by path, separately from the decoded bytes.
void File2HashMethod_TJPEGImage(const UnicodeString& path, TImageGridSampler& sampler) {
  const std::vector<uint8_t> bytes = ReadPicture(u"File2HashMethod_TJPEGImage", path);
  sDecodedPicture d;
  if (!DecodeJpegPicture(bytes.data(), bytes.size(), d, kSignatureJpegLongSide))
    CannotDecode(u"File2HashMethod_TJPEGImage", path);
  Sample(sampler, d.Bitmap, ImageExifAngle(path), d.CodecId, d.Width, d.Height);
}

void File2HashMethod_TPngImage(const UnicodeString& path, TImageGridSampler& sampler) {
  const std::vector<uint8_t> bytes = ReadPicture(u"File2HashMethod_TPngImage", path);
  sDecodedPicture d;
  if (!DecodePngPicture(bytes.data(), bytes.size(), d)) CannotDecode(u"File2HashMethod_TPngImage", path);
  TBitmapEx& b = d.Bitmap;
  // Alpha comes as a separate plane and is blended into the bitmap in place, which must happen
  // before Sample because that sees only the bitmap.
  if (!d.Alpha.empty()) {
    TPngAlphaView v;
    v.PixelBottom = b.ScanLine(b.Height() - 1);
    v.PixelDistance = b.Stride();
    // The plane is stored top row first, one byte per pixel without padding, so the view starts at
    // its last row and steps backwards. For 4 x 3 pixels the rows start at offsets 8, 4 and 0.
    v.AlphaBottom = d.Alpha.data() + size_t(b.Height() - 1) * size_t(b.Width());
    v.AlphaDistance = -b.Width();
    v.Width = b.Width();
    v.Height = b.Height();
    // PNG colour type 4 is greyscale with alpha.
    if (d.PngColourType == 4) BlendPngAlpha8(v);
    else BlendPngAlphaGray24(v);
  }
  Sample(sampler, b, 0, d.CodecId, d.Width, d.Height);
}

// The one codec route that passes `keep32` as true.
void File2HashMethod_TBitmap(const UnicodeString& path, TAVcodec& codec) {
  ThroughCodec(u"File2HashMethod_TBitmap", path, codec, true);
}
void File2HashMethod_TGIFImage(const UnicodeString& path, TAVcodec& codec) {
  ThroughCodec(u"File2HashMethod_TGIFImage", path, codec, false);
}
void File2HashMethod_TWICImage(const UnicodeString& path, TAVcodec& codec) {
  ThroughCodec(u"File2HashMethod_TWICImage", path, codec, false);
}
void File2HashMethod_LibAvCodec(const UnicodeString& path, TAVcodec& codec) {
  ThroughCodec(u"File2HashMethod_LibAvCodec", path, codec, false);
}

void File2HashMethod_Thumbnail2Image(const UnicodeString& path, TImageGridSampler& sampler) {
  TPathItem item(path);
  std::unique_ptr<TBitmapEx> b;
  TMediaInfo mi;
  TThumbnail2Image::ExtractItem(&item, b, mi);
  if (!b || b->Empty()) CannotDecode(u"File2HashMethod_Thumbnail2Image", path);
  CheckImageDimensions(b->Width(), b->Height());
  // A size missing from the media info falls back to the bitmap's: with a bitmap 256 wide, a
  // reported width of 4000 stays 4000, but 0 becomes 256.
  const int32_t w = mi.Width > 0 ? mi.Width : b->Width(), h = mi.Height > 0 ? mi.Height : b->Height();
  Sample(sampler, b->BitsPerPixel() == 32 ? CompositeOverWhite(*b) : *b, mi.Angle, mi.CodecId, w, h);
}

// False means only that the method number has no decoder here; a failed decode throws instead.
bool File2HashMethod(uint8_t method, const UnicodeString& path, TAVcodec& codec, TImageGridSampler& sampler) {
  switch (method) {
    case CODEC_BITMAP: File2HashMethod_TBitmap(path, codec); return true;
    case CODEC_JPEG: File2HashMethod_TJPEGImage(path, sampler); return true;
    case CODEC_PNG: File2HashMethod_TPngImage(path, sampler); return true;
    case CODEC_GIF: File2HashMethod_TGIFImage(path, codec); return true;
    case CODEC_IMAGING: File2HashMethod_TWICImage(path, codec); return true;
    case CODEC_FFMPEG: File2HashMethod_LibAvCodec(path, codec); return true;
    case CODEC_THUMBCACHE: File2HashMethod_Thumbnail2Image(path, sampler); return true;
    default: return false;
  }
}
