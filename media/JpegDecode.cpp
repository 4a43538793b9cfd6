#include "media/JpegDecode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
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

uint32_t Stride24(int32_t w) { return (uint32_t(w) * 3 + 3) & ~3u; }

struct JpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->Jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> NewBmpImage(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return {};
  const uint64_t size = 54 + uint64_t(Stride24(w)) * uint64_t(h);
  if (size > 0x7FFFFFFFull) return {};
  std::vector<uint8_t> b(size_t(size), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b[2], uint32_t(size));
  Put32(&b[10], 54);
  Put32(&b[14], 40);
  Put32(&b[18], uint32_t(w));
  Put32(&b[22], uint32_t(h));
  Put16(&b[26], 1);
  Put16(&b[28], 24);
  Put32(&b[34], uint32_t(size - 54));
  return b;
}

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
  for (int guard = 0; guard < 4096 && pos + 4 <= end; ++guard) {
    if (!src.Read(pos, m, 4)) return false;
    if (m[0] != 0xFF) return false;
    const uint8_t marker = m[1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const uint32_t segLen = uint32_t(m[2]) << 8 | m[3];
    if (segLen < 2) return false;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      uint8_t f[5];
      if (segLen < 7 || pos + 9 > end || !src.Read(pos + 4, f, 5)) return false;
      h = int32_t(f[1]) << 8 | f[2];
      w = int32_t(f[3]) << 8 | f[4];
      lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
      return w > 0 && h > 0;
    }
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
  s.Info.out_color_space = JCS_RGB;
  return true;
}

bool JpegBegin(JpegState& s) {
  if (setjmp(s.Err.Jump)) return false;
  jpeg_start_decompress(&s.Info);
  return s.Info.output_components == 3;
}

bool JpegLine(JpegState& s, uint8_t* line) {
  if (setjmp(s.Err.Jump)) return false;
  JSAMPROW row = line;
  return jpeg_read_scanlines(&s.Info, &row, 1) == 1;
}

void JpegEnd(JpegState& s) {
  if (!setjmp(s.Err.Jump)) jpeg_finish_decompress(&s.Info);
}

}  // namespace

bool DecodeJpegToBmp(const uint8_t* data, size_t size, std::vector<uint8_t>& bmp, uint64_t maxPixels,
                     bool swapRedBlue) {
  bmp.clear();
  if (!data || size < 4 || size > 0xFFFFFFFFull) return false;
  auto state = std::make_unique<JpegState>();
  struct Destroy {
    JpegState* s;
    ~Destroy() { jpeg_destroy_decompress(&s->Info); }
  } destroy{state.get()};
  if (!JpegStart(*state, data, size)) return false;
  const jpeg_decompress_struct& ci = state->Info;
  if (ci.image_width == 0 || ci.image_height == 0 || uint64_t(ci.image_width) * ci.image_height > maxPixels ||
      ci.image_width > 65500 || ci.image_height > 65500)
    return false;
  if (!JpegBegin(*state)) return false;
  const int32_t w = int32_t(ci.output_width), h = int32_t(ci.output_height);
  bmp = NewBmpImage(w, h);
  if (bmp.empty()) return false;
  std::vector<uint8_t> line(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    if (!JpegLine(*state, line.data())) {
      bmp.clear();
      return false;
    }
    uint8_t* out = BmpRowFromTop(bmp, y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &line[size_t(x) * 3];
      out[x * 3 + 0] = swapRedBlue ? p[0] : p[2];
      out[x * 3 + 1] = p[1];
      out[x * 3 + 2] = swapRedBlue ? p[2] : p[0];
    }
  }
  JpegEnd(*state);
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
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8) return DecodeJpegToBmp(data, size, bmp, maxPixels);
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePngToBmp(data, size, bmp, maxPixels);
  bmp.clear();
  return false;
}
