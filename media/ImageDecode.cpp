/*
 * Turns JPEG, PNG and HEIF/AVIF bytes held in memory into an sDecodedPicture: a bitmap, its size,
 * a codec id and, for some PNG types, a separate alpha plane. The decoders share one path: clear
 * the result, read the header, check the size against the media settings, take a share of a
 * process-wide pixel budget, then decode and copy rows. The budget share is stored in the result,
 * so it stays taken until that picture is reset or destroyed, not just while decoding runs.
 * Undecodable data gives false, while a size outside the settings raises an ExceptionEx, so
 * callers must handle both.
 */
#include "media/ImageDecode.h"

#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/JpegDecode.h"
#include "media/MediaSettings.h"
#include "platform/sysinfo.h"
#include "media/AlphaComposite.h"

#include <libheif/heif.h>
#include <png.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

void CheckImageDimensions(int32_t width, int32_t height) {
  const sMediaSettings& s = MediaSettings();
  const int32_t minSide = s.MinSide();
  // The product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, which would overflow int32_t.
  // A size exactly at either limit passes.
  if (width < minSide || height < minSide || int64_t(width) * int64_t(height) > s.ImageResolutionMax)
    throw ExceptionEx(ZSRC, u"CheckImageDimensions", u"Bad image dimension!", LOG_WARNING,
                      u"Width=" + IntToStr(width) + u" Height=" + IntToStr(height));
}

// ---- the decode budget -------------------------------------------------------------------------

struct TDecodeBudget::State {
  // Lock guards Free. Freed is signalled whenever tokens come back, and Take sleeps on it.
  std::mutex Lock;
  std::condition_variable Freed;
  int64_t Free = 0;
};

TDecodeBudget& TDecodeBudget::Instance() {
  // The capacity is worked out once, on first use, and stays fixed for the life of the process.
  static TDecodeBudget budget([] {
    platform::SystemMemory m;
    int64_t mp = 600;
    // One token for each 40,000,000 bytes of physical memory, at most 600. A machine with
    // 8,589,934,592 bytes gets 214 tokens. If the memory size can't be read, 600 stands.
    if (platform::ReadSystemMemory(m) == 0 && m.TotalPhys > 0) mp = std::min<int64_t>(600, int64_t(m.TotalPhys / 40000000));
    // The floor of 16 keeps a machine with little memory from getting a tiny or zero budget.
    return std::max<int64_t>(mp, 16);
  }());
  return budget;
}

TDecodeBudget::TDecodeBudget(int64_t megapixels)
    : capacity_(megapixels > 0 ? megapixels : 1), state_(std::make_unique<State>()) {
  state_->Free = capacity_;
}

TDecodeBudget::~TDecodeBudget() = default;

int64_t TDecodeBudget::Free() const {
  std::lock_guard<std::mutex> g(state_->Lock);
  return state_->Free;
}

// Blocks the calling thread until enough tokens are free. The returned hold gives them back when
// released, so a thread that keeps one large picture while decoding another can wait on itself.
TDecodeBudget::THold TDecodeBudget::Take(int64_t width, int64_t height) {
  const int64_t pixels = width * height;
  // Pictures of up to 16,000,000 pixels are not counted and get an empty hold, so they never wait.
  if (width <= 0 || height <= 0 || pixels <= 16000000) return THold();
  // Pixels are rounded up to whole millions: 24,000,001 pixels cost 25 tokens. The cap at the
  // capacity matters, because a request above it could never be met; with 214 tokens, a
  // 300-megapixel picture takes all 214 and waits until no other tokens are held.
  const int64_t tokens = std::min<int64_t>((pixels + 999999) / 1000000, capacity_);
  std::unique_lock<std::mutex> g(state_->Lock);
  state_->Freed.wait(g, [&] { return state_->Free >= tokens; });
  state_->Free -= tokens;
  return THold(this, tokens);
}

void TDecodeBudget::Give(int64_t tokens) {
  {
    std::lock_guard<std::mutex> g(state_->Lock);
    state_->Free += tokens;
  }
  // Waiters need different amounts, so all are woken and each tests its own condition again.
  // Waking a single one might pick a thread that still lacks tokens while another could go on.
  state_->Freed.notify_all();
}

TDecodeBudget::THold& TDecodeBudget::THold::operator=(THold&& o) noexcept {
  if (this != &o) {
    // The tokens already held go back first, otherwise overwriting owner_ would lose them for
    // good. Clearing the source's owner_ then leaves a single hold responsible for the new ones.
    Release();
    owner_ = o.owner_;
    tokens_ = o.tokens_;
    o.owner_ = nullptr;
  }
  return *this;
}

void TDecodeBudget::THold::Release() {
  if (owner_) owner_->Give(tokens_);
  // With owner_ cleared, a second Release does nothing, so tokens can't be returned twice.
  owner_ = nullptr;
}

// ---- JPEG ------------------------------------------------------------------------------------

bool DecodeJpegPicture(const uint8_t* data, size_t size, sDecodedPicture& out, int32_t minLongSide, bool fast) {
  // Resetting first also drops a budget share left from an earlier decode into the same object,
  // before a new one is requested.
  out = sDecodedPicture{};
  sJpegDecodeOptions o;
  o.MaxPixels = uint64_t(MediaSettings().ImageResolutionMax);
  o.MinLongSide = minLongSide;
  o.Fast = fast;
  // The header check runs before libjpeg allocates its buffers: a refused size raises once the
  // decoder is closed again.
  bool refused = false;
  int32_t hw = 0, hh = 0;
  // Called by the decoder once the size is known. It records the size for use after the call and
  // returns false to stop; the budget wait also happens in here, before the pixels are decoded.
  o.Header = [&](int32_t w, int32_t h) {
    hw = w;
    hh = h;
    const sMediaSettings& s = MediaSettings();
    if (w < s.MinSide() || h < s.MinSide() || int64_t(w) * h > s.ImageResolutionMax) {
      refused = true;
      return false;
    }
    out.Budget = TDecodeBudget::Instance().Take(w, h);
    return true;
  };
  std::vector<uint8_t> bmp;
  const bool ok = DecodeJpegToBmp(data, size, bmp, o);
  // The callback only sets a flag, and the exception is raised here, so that it doesn't pass
  // through the decoder's own frames.
  if (refused) CheckImageDimensions(hw, hh);
  if (!ok && hw > 0 && int64_t(hw) * hh > MediaSettings().ImageResolutionMax) CheckImageDimensions(hw, hh);
  if (!ok || out.Bitmap.AdoptBmpImage(std::move(bmp)) != 0x1003u) return false;
  // The reported size is the one from the header callback, not one read back from the bitmap.
  out.Width = hw;
  out.Height = hh;
  out.CodecId = AV_CODEC_ID_MJPEG;
  return true;
}

// ---- PNG -------------------------------------------------------------------------------------

namespace {

// A read cursor over the caller's bytes, which are not copied and must outlive the read. Pos never
// passes Size.
struct PngInput {
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
};

void PngReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // Comparing with the bytes left, rather than adding n to Pos, avoids overflow. png_error does
  // not return, so the copy below is reached only when enough bytes remain.
  if (n > in->Size - in->Pos) png_error(png, "truncated");
  std::memcpy(out, in->Data + in->Pos, n);
  in->Pos += n;
}

void PngWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler never returns. The jump lands at the setjmp made last, in
// PngHeader or PngPixels.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// What one read gives: rows of `Channels` bytes per pixel, top row first.
struct PngState {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  PngInput In{};
  uint32_t Width = 0, Height = 0;
  int ColourType = -1;
  int Channels = 0;
  bool HasTrns = false;
  // Pixels owns the memory and Rows points into it. Both live here and not in PngPixels, so a jump
  // out of libpng skips no destructor and they are freed with the state.
  std::vector<uint8_t> Pixels;
  std::vector<png_bytep> Rows;
  ~PngState() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

// Reads the header; false for data that is no PNG. Only plain locals live across the jump.
bool PngHeader(PngState& s) {
  // The jump target is valid only while the function that called setjmp is running, which is why
  // PngPixels sets its own again.
  if (setjmp(png_jmpbuf(s.Png))) return false;
  png_set_read_fn(s.Png, &s.In, PngReadData);
  // Both limits must be set before png_read_info so that they apply to the header: a side over
  // 1,000,000 pixels, or a chunk needing more than 8 MiB, is not accepted.
  png_set_user_limits(s.Png, 1000000, 1000000);
  png_set_chunk_malloc_max(s.Png, 8u << 20);
  png_read_info(s.Png, s.Info);
  s.Width = png_get_image_width(s.Png, s.Info);
  s.Height = png_get_image_height(s.Png, s.Info);
  s.ColourType = png_get_color_type(s.Png, s.Info);
  s.HasTrns = png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) != 0;
  return true;
}

// displayAlpha: expand every transparency to an alpha byte (for showing); otherwise keep the
// colour type's own channels, tRNS not expanded.
bool PngPixels(PngState& s, bool displayAlpha) {
  if (setjmp(png_jmpbuf(s.Png))) return false;
  png_structp png = s.Png;
  const int bitDepth = png_get_bit_depth(png, s.Info);
  if (bitDepth == 16) png_set_strip_16(png);
  // Samples of 1, 2 or 4 bits are spread to one byte each, so the rows can be addressed by byte.
  if (bitDepth < 8) png_set_packing(png);
  const int ct = s.ColourType;
  if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (ct == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (displayAlpha) {
    if (s.HasTrns) png_set_tRNS_to_alpha(png);
    if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  } else {
    // Grey and palette become three colour channels, and alpha that palette expansion made from
    // tRNS is stripped again. The result has 2 channels for grey with alpha, 3 for grey, palette
    // and RGB, and 4 for RGB with alpha.
    if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_PALETTE) png_set_gray_to_rgb(png);
    if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_PALETTE || ct == PNG_COLOR_TYPE_RGB)
      png_set_strip_alpha(png);
  }
  // The bitmaps store blue first, so the swap here lets the callers copy pixels as they are.
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // The transformations must be requested before this call; the channel count and row size read
  // after it describe the converted output, not the file.
  png_read_update_info(png, s.Info);
  s.Channels = png_get_channels(png, s.Info);
  const size_t rowBytes = png_get_rowbytes(png, s.Info);
  // The copy loops rely on one byte per channel with no padding: 100 pixels of 3 channels must
  // give 300 bytes.
  if (rowBytes != size_t(s.Width) * size_t(s.Channels)) return false;
  s.Pixels.resize(rowBytes * s.Height);
  s.Rows.resize(s.Height);
  for (uint32_t y = 0; y < s.Height; ++y) s.Rows[y] = s.Pixels.data() + rowBytes * y;
  png_read_image(png, s.Rows.data());
  png_read_end(png, nullptr);
  return true;
}

// The common start of both PNG decoders: signature, libpng structures, header, size check and
// budget, in that order. On failure or an exception the caller's PngState frees whatever was
// created.
bool StartPng(PngState& s, const uint8_t* data, size_t size, sDecodedPicture& out) {
  out = sDecodedPicture{};
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!s.Png) return false;
  s.Info = png_create_info_struct(s.Png);
  if (!s.Info) return false;
  // The signature test above consumed nothing, so reading starts at 0 and libpng sees the
  // signature itself.
  s.In = PngInput{data, size, 0};
  if (!PngHeader(s)) return false;
  // Before any pixel buffer: the size limits, then the budget.
  CheckImageDimensions(int32_t(std::min<uint32_t>(s.Width, INT32_MAX)), int32_t(std::min<uint32_t>(s.Height, INT32_MAX)));
  out.Budget = TDecodeBudget::Instance().Take(s.Width, s.Height);
  out.Width = int32_t(s.Width);
  out.Height = int32_t(s.Height);
  out.PngColourType = s.ColourType;
  out.CodecId = AV_CODEC_ID_PNG;
  return true;
}

}  // namespace

// Keeps colour and transparency apart: pixels go to an 8-bit or 24-bit bitmap and alpha to
// out.Alpha, which stays empty for types without an alpha channel. tRNS transparency is dropped
// here; DecodePngForDisplay keeps it.
bool DecodePngPicture(const uint8_t* data, size_t size, sDecodedPicture& out) {
  PngState s;
  if (!StartPng(s, data, size, out)) return false;
  if (!PngPixels(s, false)) return false;
  const int32_t w = out.Width, h = out.Height;
  const int ct = s.ColourType;
  const bool grey = ct == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (!out.Bitmap.SetSize(w, h, grey ? 8 : 24)) return false;
  const bool alpha = ct == PNG_COLOR_TYPE_GRAY_ALPHA || ct == PNG_COLOR_TYPE_RGB_ALPHA;
  // One byte per pixel, rows packed without padding, so the alpha of (x, y) is at y * w + x.
  if (alpha) out.Alpha.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = s.Rows[size_t(y)];
    uint8_t* px = out.Bitmap.ScanLine(y);
    uint8_t* al = alpha ? out.Alpha.data() + size_t(y) * size_t(w) : nullptr;
    if (s.Channels == 2) {
      for (int32_t x = 0; x < w; ++x) {
        px[x] = in[2 * x];
        al[x] = in[2 * x + 1];
      }
    } else if (s.Channels == 4) {
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(px + 3 * x, in + 4 * x, 3);
        al[x] = in[4 * x + 3];
      }
    } else if (s.Channels == 3) {
      std::memcpy(px, in, size_t(w) * 3);
    } else {
      return false;
    }
  }
  return true;
}

// Leaves alpha inside the bitmap as a fourth byte, with out.Alpha empty. An opaque picture becomes
// 24-bit, one with alpha or tRNS 32-bit.
bool DecodePngForDisplay(const uint8_t* data, size_t size, sDecodedPicture& out) {
  PngState s;
  if (!StartPng(s, data, size, out)) return false;
  if (!PngPixels(s, true)) return false;
  const int32_t w = out.Width, h = out.Height;
  if (s.Channels != 3 && s.Channels != 4) return false;
  out.Bitmap.AlphaFormat = s.Channels == 4 ? TAlphaFormat::afDefined : TAlphaFormat::afIgnored;
  if (!out.Bitmap.SetSize(w, h, s.Channels * 8)) return false;
  for (int32_t y = 0; y < h; ++y) std::memcpy(out.Bitmap.ScanLine(y), s.Rows[size_t(y)], size_t(w) * size_t(s.Channels));
  return true;
}

// ---- HEIF ------------------------------------------------------------------------------------

bool IsHeifData(const uint8_t* data, size_t size) {
  if (!data || size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  const uint32_t boxSize = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  // The box size is a big-endian number from the file, so it is kept between 16 and the data size.
  // With a box of 24 bytes the brands at 8, 16 and 20 are compared; with a size below 16, just the
  // one at 8.
  const size_t end = std::min<size_t>(size, boxSize < 16 ? 16 : boxSize);
  static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  for (size_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12) continue;  // the minor version
    for (const char* b : kBrands)
      if (std::memcmp(data + at, b, 4) == 0) return true;
  }
  return false;
}

bool DecodeHeifPicture(const uint8_t* data, size_t size, sDecodedPicture& out, bool keepAlpha) {
  out = sDecodedPicture{};
  if (!IsHeifData(data, size)) return false;
  // Frees the libheif objects on every way out, including the exception from CheckImageDimensions,
  // with the image and handle going before the context.
  struct Owners {
    heif_context* Ctx = heif_context_alloc();
    heif_image_handle* Handle = nullptr;
    heif_image* Image = nullptr;
    heif_decoding_options* Options = heif_decoding_options_alloc();
    ~Owners() {
      if (Image) heif_image_release(Image);
      if (Handle) heif_image_handle_release(Handle);
      if (Options) heif_decoding_options_free(Options);
      if (Ctx) heif_context_free(Ctx);
    }
  } o;
  if (!o.Ctx || !o.Options) return false;
  heif_context_set_maximum_image_size_limit(o.Ctx, 65535);
  // The context reads straight from the caller's bytes, so data must stay valid until Owners frees
  // it at the end of this function.
  if (heif_context_read_from_memory_without_copy(o.Ctx, data, size, nullptr).code != heif_error_Ok) return false;
  if (heif_context_get_primary_image_handle(o.Ctx, &o.Handle).code != heif_error_Ok) return false;
  // The stored size, as every other format reports it: the turn is the EXIF orientation's.
  o.Options->ignore_transformations = 1;
  const int32_t w = heif_image_handle_get_width(o.Handle), h = heif_image_handle_get_height(o.Handle);
  CheckImageDimensions(w, h);
  out.Budget = TDecodeBudget::Instance().Take(w, h);
  const bool alpha = keepAlpha && heif_image_handle_has_alpha_channel(o.Handle);
  if (heif_decode_image(o.Handle, &o.Image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, o.Options)
          .code != heif_error_Ok)
    return false;
  int stride = 0;
  const uint8_t* p = heif_image_get_plane_readonly(o.Image, heif_channel_interleaved, &stride);
  const int32_t iw = heif_image_get_width(o.Image, heif_channel_interleaved);
  const int32_t ih = heif_image_get_height(o.Image, heif_channel_interleaved);
  // The stride may be larger than the pixel data of a row but never smaller, or the copy would
  // read into the next row and past the last one.
  if (!p || iw <= 0 || ih <= 0 || stride < iw * (alpha ? 4 : 3)) return false;
  const int32_t n = alpha ? 4 : 3;
  out.Bitmap.AlphaFormat = alpha ? TAlphaFormat::afDefined : TAlphaFormat::afIgnored;
  if (!out.Bitmap.SetSize(iw, ih, n * 8)) return false;
  for (int32_t y = 0; y < ih; ++y) {
    const uint8_t* in = p + size_t(stride) * size_t(y);
    uint8_t* d = out.Bitmap.ScanLine(y);
    for (int32_t x = 0; x < iw; ++x, in += n, d += n) {
      // libheif delivers red first and the bitmap wants blue first, so the outer two bytes change
      // places.
      d[0] = in[2];
      d[1] = in[1];
      d[2] = in[0];
      if (n == 4) d[3] = in[3];
    }
  }
  // The size comes from the decoded image, the same one the bitmap was made with, not from the
  // handle checked earlier.
  out.Width = iw;
  out.Height = ih;
  out.CodecId = std::memcmp(data + 8, "avif", 4) == 0 ? AV_CODEC_ID_AV1 : AV_CODEC_ID_HEVC;
  return true;
}

// Makes a 24-bit picture without alpha from a 32-bit one; other depths come back as an unchanged
// copy. The table is indexed by alpha first, then by colour value, which replaces the blending
// arithmetic for each of the three channels.
TBitmapEx CompositeOverWhite(const TBitmapEx& bitmap) {
  if (bitmap.BitsPerPixel() != 32) return bitmap;
  TBitmapEx out(bitmap.Width(), bitmap.Height(), 24);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = bitmap.Pixel(0, y);
    uint8_t* d = out.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, s += 4, d += 3)
      for (int k = 0; k < 3; ++k) d[k] = AlphaCompositeTable[s[3]][s[k]];
  }
  return out;
}
