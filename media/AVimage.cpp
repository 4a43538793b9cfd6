// The image road of the decoder object: the first frame of a still, its EXIF turn, and where
// the picture goes (the sampler's grid, a thumbnail, a BMP image, or only its information).
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/AVinput.h"
#include "media/BitmapFiles.h"
#include "media/records/BmpImage.h"
#include "media/Exif.h"
#include "media/ImageDecode.h"
#include "media/MediaSettings.h"
#include "media/records/MediaInfo.h"
#include "signatures/ImageGridSampler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// TAVInput::Open turns this into one absolute tick, so opening, probing and reading a picture
// share a single minute instead of getting one each.
constexpr uint32_t kImageDeadlineMs = 60000;

// The result keeps its dot: "x/PHOTO.TIF" gives ".tif". A dot before the last slash belongs to a
// folder, so "/a.b/file" gives an empty string.
UnicodeString LowerExt(const UnicodeString& path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  if (dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash)) return {};
  return LowerCase(path.substr(dot));
}

}  // namespace

// A file that cannot be opened or parsed counts as upright (0) and is no error. The settings
// decide per container kind whether the orientation is used at all.
int32_t ImageExifAngle(const UnicodeString& path) {
  TExif exif;
  if (exif.Open(path) != 0 || exif.Parse() != 0) return 0;
  const sMediaSettings& s = MediaSettings();
  const UnicodeString ext = LowerExt(path);
  bool allowed = true;
  switch (exif.Kind()) {
    case TExif::Container::None: return 0;
    case TExif::Container::Jpeg: allowed = s.ET_Jpeg != 0; break;
    // Several raw camera formats are TIFF containers too, so the extension decides which setting
    // rules: "a.TIF" obeys ET_Tiff, "a.nef" obeys ET_Raw.
    case TExif::Container::Tiff: allowed = (ext == u".tif" || ext == u".tiff") ? s.ET_Tiff != 0 : s.ET_Raw != 0; break;
    case TExif::Container::Cr3:
    case TExif::Container::Ciff:
    case TExif::Container::Mrw:
    case TExif::Container::Raf: allowed = s.ET_Raw != 0; break;
    default: break;  // HEIF, AVIF, JPEG XL, JPEG 2000, PSD, PNG, WebP: always
  }
  return allowed ? OrientationToAngle(exif.GetOrientation(), false) : 0;
}

// Hands a finished picture to the sampler, using the angle_ and codecId_ that ProcessImage has set
// before. False without a sampler, for an empty bitmap or when the sampler refuses it.
bool TAVcodec::SampleBitmap(const TBitmapEx& bitmap) {
  if (!sampler_ || bitmap.Empty()) return false;
  TBitmapEx composited;
  // Points at the input or at the composited copy, so a picture without alpha is not copied. The
  // copy is declared outside the branch because it must outlive the view built below.
  const TBitmapEx* b = &bitmap;
  if (b->BitsPerPixel() == 32 && !keep32_) {
    composited = CompositeOverWhite(bitmap);
    b = &composited;
  }
  TMediaInfo mi;
  mi.Width = b->Width();
  mi.Height = b->Height();
  mi.BitDepth = b->BitsPerPixel();
  mi.Angle = angle_;
  mi.CodecId = codecId_;
  const TBitmapView view{b->BottomLine(), b->Stride()};
  // SetBitmap answers non-zero on failure, so this branch is the failing one; the grid is filled
  // only after the bitmap was accepted.
  if (sampler_->SetBitmap(view, b->BitsPerPixel(), b->Width(), b->Height(), angle_, int32_t(codecId_), &mi)) {
    LogIfPresent(u"AVcodec", __LINE__, u"AVFrame2BMP", u"AVcodec failed!", LOG_WARNING,
                 u"Bits=" + IntToStr(b->BitsPerPixel()));
    return false;
  }
  sampler_->FillGrid(angle_);
  return true;
}

// Fills mi first from the stream header, then again from the decoded frame, which has the last
// word. FFmpeg errors are logged and answered with IMAGE_FAILED; an ExceptionEx passes through to
// ProcessImage. The owners free input, decoder and packet on each way out.
int32_t TAVcodec::DecodeFirstImageFrame(const UnicodeString& path, AVFrame* frame, TMediaInfo& mi, bool infoOnly) {
  const UnicodeString op = u"ProcessImage";
  // The line is a parameter because __LINE__ inside the lambda would name the same place for every
  // failure.
  auto fail = [&](const UnicodeString& message, const UnicodeString& detail, int32_t line) {
    LogIfPresent(u"AVcodec", line, op, message, LOG_WARNING, u"File=\"" + path + u"\"\r\n" + detail, -1, false);
    return IMAGE_FAILED;
  };
  TAVInput input;
  int err = input.Open(path, stop_, kImageDeadlineMs);
  if (err < 0) return fail(u"Cannot open image file!", AvErrorText(err), __LINE__);
  AVFormatContext* fmt = input.Context();
  // The probe decodes a frame too: the pixel limit holds for it already.
  std::vector<AVDictionary*> options(fmt->nb_streams, nullptr);
  for (AVDictionary*& d : options) av_dict_set_int(&d, "max_pixels", MediaSettings().ImageResolutionMax, 0);
  err = avformat_find_stream_info(fmt, options.empty() ? nullptr : options.data());
  // FFmpeg leaves the options it did not use in the dictionaries, and they belong to the caller.
  // They are freed before the error check so that both outcomes release them.
  for (AVDictionary*& d : options) av_dict_free(&d);
  if (err < 0) return fail(u"Cannot read image stream information!", AvErrorText(err), __LINE__);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (si < 0) return fail(u"No image stream found!", AvErrorText(si), __LINE__);
  // Until here only the deadline could interrupt; from now on the caller's stop flag can end the
  // reading too.
  input.ArmStop();
  AVStream* st = fmt->streams[si];
  const AVCodecParameters* par = st->codecpar;
  codecId_ = static_cast<uint32_t>(par->codec_id);
  // The header's size is checked before anything is decoded.
  if (par->width > 0 && par->height > 0) CheckImageDimensions(par->width, par->height);
  mi.Width = par->width;
  mi.Height = par->height;
  mi.CodecId = codecId_;
  mi.Angle = angle_;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
  // An unknown pixel format has no descriptor and counts as 24 bits, without alpha.
  mi.BitDepth = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? 32 : 24;
  // Information is answered from the header without decoding. A header with no size (width or
  // height 0) falls through, and the first frame supplies it.
  if (infoOnly && par->width > 0 && par->height > 0) return IMAGE_OK;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return fail(u"Image decoder not found!", u"Codec id=" + IntToStr(par->codec_id), __LINE__);
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail(u"Cannot allocate image decoder!", {}, __LINE__);
  err = avcodec_parameters_to_context(ctx.get(), par);
  if (err < 0) return fail(u"Cannot set image decoder parameters!", AvErrorText(err), __LINE__);
  // 0 lets FFmpeg choose the number of threads, 1 decodes with a single one.
  ctx->thread_count = multithread_ ? 0 : 1;
  // The limit given to the probe applied to the probe's own decoder; this context is a new one and
  // needs it again.
  ctx->max_pixels = MediaSettings().ImageResolutionMax;
  err = OpenCodecLocked(ctx.get(), codec);
  if (err < 0) return fail(u"Cannot open image decoder!", AvErrorText(err), __LINE__);
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != si) fmt->streams[i]->discard = AVDISCARD_ALL;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!pkt) return fail(u"Cannot allocate image frame!", {}, __LINE__);
  bool eof = false;
  int errors = 0;
  // Asks for a frame first and feeds a packet only when none came. At the end of the file a null
  // packet starts draining, so a frame the decoder still holds comes out on the next round.
  for (;;) {
    int r = avcodec_receive_frame(ctx.get(), frame);
    if (r == 0) break;
    if (r == AVERROR_EOF) return fail(u"No image frame decoded!", {}, __LINE__);
    // EAGAIN only means that more input is needed and is not counted. Up to 50 real decoding
    // errors are skipped; the 51st gives up.
    if (r != AVERROR(EAGAIN) && ++errors > 50) return fail(u"Image decoding failed!", AvErrorText(r), __LINE__);
    if (eof) return fail(u"No image frame decoded!", {}, __LINE__);
    r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      // AVERROR_EXIT is how FFmpeg reports that the interrupt callback answered 1: the stop flag
      // or the deadline. Other read errors count as the end of the file, so a truncated picture
      // can still yield its frame.
      if (r == AVERROR_EXIT) return fail(u"Image decoding interrupted!", {}, __LINE__);
      eof = true;
      avcodec_send_packet(ctx.get(), nullptr);
      continue;
    }
    if (pkt->stream_index == si) avcodec_send_packet(ctx.get(), pkt.get());
    // The packet is reused, so its data must be released before the next read, also for packets of
    // other streams.
    av_packet_unref(pkt.get());
  }
  // The decoded size can differ from the header's, or the header had none, so it is checked again
  // before any conversion.
  CheckImageDimensions(frame->width, frame->height);
  mi.Width = frame->width;
  mi.Height = frame->height;
  desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  mi.BitDepth = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? 32 : 24;
  return IMAGE_OK;
}

int32_t TAVcodec::ProcessImage(IVideoItem* item, int32_t toBmp, bool infoOnly, bool thumbnail, TMediaInfo& mi,
                               sBmpImage* out, bool keep32) {
  if (!item) return IMAGE_FAILED;
  const UnicodeString path = item->Path();
  // Sampling is what remains when no other output is asked for. toBmp without an out record counts
  // as sampling too, and then needs a sampler.
  const bool sampling = !infoOnly && !thumbnail && !(toBmp && out);
  if (sampling && !sampler_) return IMAGE_NO_OUTPUT;
  ResetAvLogBudget();
  keep32_ = keep32;
  angle_ = static_cast<int16_t>(ImageExifAngle(path));
  codecId_ = 0;
  try {
    TBitmapEx picture;
    // Declared outside the branches so that the hold lasts through conversion, sampling and
    // thumbnail writing, not just through decoding.
    TDecodeBudget::THold budget;
    // HEIF and AVIF stills: libheif.
    std::vector<uint8_t> head;
    uint32_t error = 0;
    const bool haveHead = ReadFileHead(path, 64, head);
    if (thumbnail && haveHead && head.size() > 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
      // A JPEG thumbnail is decoded at the smallest scale that still covers 512 pixels.
      std::vector<uint8_t> bytes;
      sDecodedPicture d;
      // A failed read or decode here is not final: the code falls through to the general road
      // below, which tries the file again with FFmpeg.
      if (ReadFileBytes(path, bytes, 512u << 20, error) && DecodeJpegPicture(bytes.data(), bytes.size(), d, 512, true)) {
        mi.Width = d.Width;
        mi.Height = d.Height;
        mi.BitDepth = 24;
        mi.Angle = angle_;
        mi.CodecId = d.CodecId;
        if (item->WriteThumbnail(d.Bitmap, angle_) != 0) {
          LogIfPresent(u"AVcodec", __LINE__, u"ProcessImage", u"Cannot write image thumbnail!", LOG_WARNING,
                       u"File=\"" + path + u"\"");
          return IMAGE_FAILED;
        }
        return IMAGE_OK;
      }
    }
    if (haveHead && IsHeifData(head.data(), head.size())) {
      std::vector<uint8_t> bytes;
      // The size limit is 4 bytes per allowed pixel plus 64 MiB: 100,000,000 pixels give
      // 400,000,000 + 67,108,864 = 467,108,864 bytes. The cast comes first so that the product is
      // formed in 64 bits.
      if (!ReadFileBytes(path, bytes, uint64_t(MediaSettings().ImageResolutionMax) * 4 + (64u << 20), error)) return IMAGE_FAILED;
      sDecodedPicture d;
      if (!DecodeHeifPicture(bytes.data(), bytes.size(), d, !sampling || keep32)) {
        LogIfPresent(u"AVcodec", __LINE__, u"ProcessImage", u"Cannot decode HEIF image!", LOG_WARNING,
                     u"File=\"" + path + u"\"");
        return IMAGE_FAILED;
      }
      codecId_ = d.CodecId;
      mi.Width = d.Width;
      mi.Height = d.Height;
      mi.BitDepth = d.Bitmap.BitsPerPixel();
      mi.Angle = angle_;
      mi.CodecId = codecId_;
      // Unlike the FFmpeg road, this one has decoded the whole picture by now, even when only the
      // information is wanted.
      if (infoOnly) return IMAGE_OK;
      // d ends with this branch, so the budget hold and the pixels move out together.
      budget = std::move(d.Budget);
      picture = std::move(d.Bitmap);
      if (sampling) return SampleBitmap(picture) ? IMAGE_OK : IMAGE_FAILED;
    } else {
      std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
      if (!frame) return IMAGE_FAILED;
      const int32_t r = DecodeFirstImageFrame(path, frame.get(), mi, infoOnly);
      if (r != IMAGE_OK || infoOnly) return r;
      budget = TDecodeBudget::Instance().Take(frame->width, frame->height);
      // Pictures with alpha are converted with it; the sampler composites them over white.
      const int32_t bits = mi.BitDepth == 32 ? 32 : 24;
      // When sampling, the success of the conversion is the whole answer; in the other modes the
      // converted picture is picked up from bmp_.
      if (sampling) return AVFrame2BMP(frame.get(), 1, 0, nullptr, 0, 0, bits) ? IMAGE_OK : IMAGE_FAILED;
      if (!AVFrame2BMP(frame.get(), 1, 0, nullptr, 0, 0, bits)) return IMAGE_FAILED;
      if (toBmp && out) {
        out->Image = std::move(bmp_);
        // A moved-from object may hold anything valid, so it is emptied explicitly before the
        // decoder object is used again.
        bmp_.clear();
        return IMAGE_OK;
      }
      // 0x1003 is the one result taken as success; any other ends in IMAGE_FAILED.
      if (picture.AdoptBmpImage(std::move(bmp_)) != 0x1003u) return IMAGE_FAILED;
      bmp_.clear();
      if (bits == 32) picture.AlphaFormat = TAlphaFormat::afDefined;
    }
    if (toBmp && out) {
      // Only HEIF pictures get here with an out record; the FFmpeg branch has already returned its
      // own.
      out->Image = picture.Image();
      return IMAGE_OK;
    }
    // Thumbnail: the picture turned upright.
    if (item->WriteThumbnail(picture, angle_) != 0) {
      LogIfPresent(u"AVcodec", __LINE__, u"ProcessImage", u"Cannot write image thumbnail!", LOG_WARNING,
                   u"File=\"" + path + u"\"");
      return IMAGE_FAILED;
    }
    return IMAGE_OK;
  } catch (const ExceptionEx& e) {
    // A sampling caller receives the exception itself; the other modes get a log entry and
    // IMAGE_BAD_DIMENSION. Exceptions of other types pass through in every mode.
    if (sampling) throw;
    LogIfPresent(u"AVcodec", __LINE__, u"ProcessImage", e.Message, LOG_WARNING,
                 u"File=\"" + path + u"\"\r\n" + e.Details);
    return IMAGE_BAD_DIMENSION;
  }
}

// Decodes a picture into a bitmap without a sampler: toBmp 1 together with an out record keeps
// ProcessImage out of sampling mode. out is emptied first, so a failed ProcessImage leaves no old
// picture in it.
bool DecodeImagePlatform(const UnicodeString& path, TBitmapEx& out) {
  out = TBitmapEx();
  TAVcodec codec(true);
  TPathVideoItem item(path);
  TMediaInfo mi;
  sBmpImage bmp;
  if (codec.ProcessImage(&item, 1, false, false, mi, &bmp) != IMAGE_OK) return false;
  if (out.AdoptBmpImage(std::move(bmp.Image)) != 0x1003u) return false;
  // Only the image bytes were handed over, so the alpha format has to be set again here.
  if (out.BitsPerPixel() == 32) out.AlphaFormat = TAlphaFormat::afDefined;
  return true;
}
