/*
 * Turns JPEG and PNG data into 24-bit BMP file images held in a byte vector, reads a JPEG's frame
 * size without decoding it, and compresses pixel rows to JPEG. Work through libjpeg runs in a
 * fixed order of start, rows and finish, on one heap state object that a local guard destroys on
 * return. libjpeg reports an error by a long jump, which the step that armed it turns into false.
 * Decoded JPEG rows go straight into the image made by NewBmpImage, whose header BmpRowFromTop
 * reads back to find each row.
 */
#include "media/JpegDecode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include "media/ByteSource.h"

#include <jpeglib.h>
#include <png.h>

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Rounds the row up to a multiple of 4 bytes, as BMP requires: a width of 5 gives 15 bytes of
// pixels, (15 + 3) & ~3 = 16.
uint32_t Stride24(int32_t w) { return (uint32_t(w) * 3 + 3) & ~3u; }

// Mgr must stay the first member: libjpeg keeps only a pointer to it, and JpegErrorExit casts that
// pointer back to the whole struct to reach Jump.
struct JpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
};

// Replaces libjpeg's default handler, which ends the process. It must not return, so it jumps to
// the setjmp armed last; that function has to be still running.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->Jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> NewBmpImage(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return {};
  // Computed in 64 bits so that large sides cannot wrap before the limit is tested. For 5 x 2 the
  // stride is 16 and the size 54 + 32 = 86.
  const uint64_t size = 54 + uint64_t(Stride24(w)) * uint64_t(h);
  if (size > 0x7FFFFFFFull) return {};
  std::vector<uint8_t> b(size_t(size), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b[2], uint32_t(size));
  // Pixels start after the 14-byte file header and the 40-byte info header. The height is stored
  // positive, which in BMP means that the bottom row comes first.
  Put32(&b[10], 54);
  Put32(&b[14], 40);
  Put32(&b[18], uint32_t(w));
  Put32(&b[22], uint32_t(h));
  Put16(&b[26], 1);
  Put16(&b[28], 24);
  Put32(&b[34], uint32_t(size - 54));
  return b;
}

// Takes the sides from the image's own header, so it works only on images laid out by NewBmpImage,
// and y must be within 0 to h - 1. In a 5 x 2 image row 0 lies at 54 + 1 * 16 = 70.
uint8_t* BmpRowFromTop(std::vector<uint8_t>& image, int32_t y) {
  const int32_t w = int32_t(Get32(&image[18], false));
  const int32_t h = int32_t(Get32(&image[22], false));
  return image.data() + 54 + size_t(h - 1 - y) * Stride24(w);
}

bool JpegFrameSize(TByteSource& src, uint64_t offset, uint64_t length, int32_t& w, int32_t& h, bool& lossless) {
  if (!src.Holds(offset, length) || length < 4) return false;
  uint8_t m[4];
  if (!src.Read(offset, m, 2) || m[0] != 0xFF || m[1] != 0xD8) return false;
  uint64_t pos = offset + 2;
  const uint64_t end = offset + length;
  // Walks the marker segments up to the first frame header. The step limit bounds the work on a
  // stream made of fill bytes or tiny segments.
  for (int guard = 0; guard < 4096 && pos + 4 <= end; ++guard) {
    if (!src.Read(pos, m, 4)) return false;
    if (m[0] != 0xFF) return false;
    const uint8_t marker = m[1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const uint32_t segLen = uint32_t(m[2]) << 8 | m[3];
    if (segLen < 2) return false;
    // C4, C8 and CC lie in the frame header range but are not frame headers: they carry Huffman
    // tables, a reserved extension and arithmetic coding conditions.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      uint8_t f[5];
      if (segLen < 7 || pos + 9 > end || !src.Read(pos + 4, f, 5)) return false;
      // f[0] is the sample precision; the height comes before the width, both big-endian. A height
      // of 0, which JPEG lets a later marker supply, makes the result false.
      h = int32_t(f[1]) << 8 | f[2];
      w = int32_t(f[3]) << 8 | f[4];
      lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
      return w > 0 && h > 0;
    }
    // The segment length counts its own two bytes but not the marker's, hence the extra 2.
    pos += 2 + uint64_t(segLen);
  }
  return false;
}

namespace {

// The libjpeg calls, each behind its own setjmp with only plain locals, so that a long jump
// never skips a destructor.
struct JpegState {
  jpeg_decompress_struct Info;
  JpegError Err;
};

// Leaves the state ready for the caller to adjust scale and colours before JpegBegin. After a
// false result the caller still has to destroy Info.
bool JpegStart(JpegState& s, const uint8_t* data, size_t size) {
  s.Info.err = jpeg_std_error(&s.Err.Mgr);
  s.Err.Mgr.error_exit = JpegErrorExit;
  s.Err.Mgr.emit_message = JpegQuiet;
  s.Err.Mgr.output_message = JpegNoOutput;
  jpeg_create_decompress(&s.Info);
  if (setjmp(s.Err.Jump)) return false;
  s.Info.mem->max_memory_to_use = 512L * 1024 * 1024;
  jpeg_mem_src(&s.Info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&s.Info, TRUE) != JPEG_HEADER_OK) return false;
  // Must follow jpeg_read_header, which sets the output colour space to its own default.
  s.Info.out_color_space = JCS_RGB;
  return true;
}

bool JpegBegin(JpegState& s) {
  if (setjmp(s.Err.Jump)) return false;
  jpeg_start_decompress(&s.Info);
  // The target rows hold 3 bytes per pixel, so another component count would not match their size.
  return s.Info.output_components == 3;
}

// Each step arms Jump anew, because a jump into a function that has already returned is undefined.
// jpeg_read_scanlines may deliver fewer rows than asked, hence the loop; a result of 0 ends it as
// a failure.
bool JpegLines(JpegState& s, JSAMPARRAY rows, int32_t count) {
  if (setjmp(s.Err.Jump)) return false;
  int32_t done = 0;
  while (done < count) {
    const JDIMENSION n = jpeg_read_scanlines(&s.Info, rows + done, JDIMENSION(count - done));
    if (n == 0) return false;
    done += int32_t(n);
  }
  return true;
}

void JpegEnd(JpegState& s) {
  // By now every row has been read, so an error while finishing is dropped and the picture kept.
  if (!setjmp(s.Err.Jump)) jpeg_finish_decompress(&s.Info);
}

}  // namespace

int32_t JpegScaleDenominator(int32_t width, int32_t height, int32_t minLongSide) {
  if (minLongSide <= 0) return 1;
  const int32_t longSide = width > height ? width : height;
  // Tries the strongest reduction first and rounds the scaled side up. For 4000 x 3000 and a
  // minimum of 800, 1/8 gives 500, too small, and 1/4 gives 1000, so the result is 4.
  for (int32_t d = 8; d > 1; d /= 2)
    if ((longSide + d - 1) / d >= minLongSide) return d;
  return 1;
}

bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, const sJpegDecodeOptions& o) {
  bmp.clear();
  if (!data || size < 4 || size > 0xFFFFFFFFull) return false;
  auto state = std::make_unique<JpegState>();
  // Declared before JpegStart so that each later return, and an exception from the Header
  // callback, releases libjpeg's memory. It is destroyed before `state`, which it points into.
  struct Destroy {
    JpegState* s;
    ~Destroy() { jpeg_destroy_decompress(&s->Info); }
  } destroy{state.get()};
  if (!JpegStart(*state, data, size)) return false;
  jpeg_decompress_struct& ci = state->Info;
  if (ci.image_width == 0 || ci.image_height == 0 || uint64_t(ci.image_width) * ci.image_height > o.MaxPixels ||
      ci.image_width > 65500 || ci.image_height > 65500)
    return false;
  // Runs after the built-in limits but before the scale is chosen and the pixel buffer allocated,
  // so it sees the full size, not the reduced one.
  if (o.Header && !o.Header(int32_t(ci.image_width), int32_t(ci.image_height))) return false;
  const int32_t d = JpegScaleDenominator(int32_t(ci.image_width), int32_t(ci.image_height), o.MinLongSide);
  ci.scale_num = 1;
  ci.scale_denom = unsigned(d);
  // BMP stores blue first while JCS_RGB delivers red first, so the unswapped result is the one
  // that needs an exchange. Where libjpeg can write blue first itself, the pass over the pixels is
  // saved.
  bool exchange = !o.SwapRedBlue;
#ifdef JCS_EXTENSIONS
  if (exchange && ci.jpeg_color_space != JCS_CMYK && ci.jpeg_color_space != JCS_YCCK) {
    ci.out_color_space = JCS_EXT_BGR;
    exchange = false;
  }
#endif
  if (o.Fast) {
    ci.dct_method = JDCT_IFAST;
    ci.do_fancy_upsampling = FALSE;
    ci.do_block_smoothing = FALSE;
  }
  if (!JpegBegin(*state)) return false;
  // With a scale set, these are the reduced sides; they are known only once decompression has
  // started.
  const int32_t w = int32_t(ci.output_width), h = int32_t(ci.output_height);
  bmp = NewBmpImage(w, h);
  if (bmp.empty()) return false;
  // libjpeg writes straight into the rows; red and blue are exchanged after when it cannot.
  const int32_t batch = 16;
  JSAMPROW rows[batch];
  for (int32_t y = 0; y < h; y += batch) {
    const int32_t n = h - y < batch ? h - y : batch;
    for (int32_t k = 0; k < n; ++k) rows[k] = BmpRowFromTop(bmp, y + k);
    if (!JpegLines(*state, rows, n)) {
      bmp.clear();
      return false;
    }
    if (exchange)
      for (int32_t k = 0; k < n; ++k) {
        uint8_t* p = rows[k];
        for (int32_t x = 0; x < w; ++x, p += 3) std::swap(p[0], p[2]);
      }
  }
  JpegEnd(*state);
  return true;
}

bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels,
                     bool swapRedBlue) {
  sJpegDecodeOptions o;
  o.MaxPixels = maxPixels;
  o.SwapRedBlue = swapRedBlue;
  return DecodeJpegToBmp(data, size, bmp, o);
}

namespace {

// Out starts null so that jpeg_mem_dest allocates the buffer itself, with malloc. Out and OutSize
// describe the complete stream only after JpegEncodeFinish.
struct JpegEncodeState {
  jpeg_compress_struct Info;
  JpegError Err;
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
};

bool JpegEncodeStart(JpegEncodeState& s, int32_t w, int32_t h, int32_t components, int32_t quality) {
  s.Info.err = jpeg_std_error(&s.Err.Mgr);
  s.Err.Mgr.error_exit = JpegErrorExit;
  s.Err.Mgr.emit_message = JpegQuiet;
  s.Err.Mgr.output_message = JpegNoOutput;
  jpeg_create_compress(&s.Info);
  if (setjmp(s.Err.Jump)) return false;
  jpeg_mem_dest(&s.Info, &s.Out, &s.OutSize);
  s.Info.image_width = JDIMENSION(w);
  s.Info.image_height = JDIMENSION(h);
  s.Info.input_components = components;
  s.Info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its defaults from in_color_space, so the colour space must be set before it and the
  // quality after it.
  jpeg_set_defaults(&s.Info);
  jpeg_set_quality(&s.Info, quality, TRUE);
  jpeg_start_compress(&s.Info, TRUE);
  return true;
}

bool JpegEncodeLine(JpegEncodeState& s, uint8_t* line) {
  if (setjmp(s.Err.Jump)) return false;
  JSAMPROW row = line;
  return jpeg_write_scanlines(&s.Info, &row, 1) == 1;
}

bool JpegEncodeFinish(JpegEncodeState& s) {
  if (setjmp(s.Err.Jump)) return false;
  jpeg_finish_compress(&s.Info);
  return true;
}

}  // namespace

bool EncodeJpeg(const uint8_t* topRow, ptrdiff_t rowDistance, int32_t w, int32_t h, int32_t bytesPerPixel,
                int32_t quality, std::vector<uint8_t>& out) {
  out.clear();
  if (!topRow || w <= 0 || h <= 0 || w > 65500 || h > 65500 ||
      (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4))
    return false;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  const int32_t components = bytesPerPixel == 1 ? 1 : 3;
  auto state = std::make_unique<JpegEncodeState>();
  struct Destroy {
    JpegEncodeState* s;
    ~Destroy() {
      jpeg_destroy_compress(&s->Info);
      std::free(s->Out);
    }
  } destroy{state.get()};
  if (!JpegEncodeStart(*state, w, h, components, quality)) return false;
  std::vector<uint8_t> line(size_t(w) * size_t(components));
  for (int32_t y = 0; y < h; ++y) {
    // The distance is signed: for a bottom-up image topRow is the last row in memory and the
    // distance is minus the stride.
    const uint8_t* src = topRow + rowDistance * y;
    if (components == 1) {
      std::memcpy(line.data(), src, line.size());
    } else {
      // Reorders blue, green, red into the red, green, blue that JCS_RGB expects. Stepping by
      // bytesPerPixel passes over a fourth byte.
      for (int32_t x = 0; x < w; ++x, src += bytesPerPixel) {
        line[size_t(x) * 3 + 0] = src[2];
        line[size_t(x) * 3 + 1] = src[1];
        line[size_t(x) * 3 + 2] = src[0];
      }
    }
    if (!JpegEncodeLine(*state, line.data())) return false;
  }
  if (!JpegEncodeFinish(*state)) return false;
  out.assign(state->Out, state->Out + state->OutSize);
  return true;
}

bool DecodePngToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels) {
  bmp.clear();
  if (!data || size < 8 || size > 0x7FFFFFFFull) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height > maxPixels ||
      image.width > 65500 || image.height > 65500) {
    png_image_free(&image);
    return false;
  }
  // Set after the header is read, because that call fills in the file's own format. BGR has no
  // alpha, so transparent pixels are blended over `black`.
  image.format = PNG_FORMAT_BGR;
  const int32_t w = int32_t(image.width), h = int32_t(image.height);
  bmp = NewBmpImage(w, h);
  if (bmp.empty()) {
    png_image_free(&image);
    return false;
  }
  // Bottom-up rows: start at the last row with a negative stride.
  const png_int_32 stride = -png_int_32(Stride24(w));
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, bmp.data() + 54 + size_t(h - 1) * Stride24(w), stride, nullptr)) {
    png_image_free(&image);
    bmp.clear();
    return false;
  }
  return true;
}

bool DecodePictureToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels) {
  // Chosen by the leading bytes, not by a declared type. The size tests come first, so short data
  // is not read past its end; unknown data leaves bmp empty.
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8) return DecodeJpegToBmp(data, size, bmp, maxPixels);
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePngToBmp(data, size, bmp, maxPixels);
  bmp.clear();
  return false;
}
