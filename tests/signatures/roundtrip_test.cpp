// Whole image road: picture -> grid -> ten words -> comparison, on pictures the test makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "fixtures.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "signatures/ImageMatch.h"

using sigtest::RawBitmap;

namespace {

// Sign sets only key[0], so key[1] ties at 0 whenever two signatures are compared and key[0] alone
// decides which one counts as the larger.
struct Signature {
  uint64_t w[10] = {};
  uint64_t key[2] = {};
};

// The sampler fills the hash object's grid through the pointer it is given, so FillGrid must run
// before BuildSubHashes turns that grid into words. Word 0 comes from the sampler's histogram
// instead and is stored last.
Signature Sign(const RawBitmap& b, uint64_t keyLow) {
  TImageHash hash(24);
  TImageGridSampler sampler(&hash, 0, 0);
  // SetBitmap returns a false value on success. The pixel size is passed in bits: 3 bytes per
  // pixel become 24.
  EXPECT_FALSE(sampler.SetBitmap(TBitmapView::FromBuffer(b.data.data(), static_cast<uint32_t>(b.data.size()), b.h, false),
                                 b.bpp * 8, b.w, b.h, 0, 0, nullptr));
  sampler.FillGrid(0);
  Signature s;
  hash.BuildSubHashes(s.w);
  s.w[0] = sampler.HistogramHash();
  s.key[0] = keyLow;
  return s;
}

// JPEG round trip at the given quality through libjpeg in memory.
RawBitmap JpegRoundTrip(const RawBitmap& src, int quality) {
  std::vector<uint8_t> rgb(static_cast<size_t>(src.w) * src.h * 3);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      const sigtest::Rgb c = src.Get(x, y);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * src.w + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard handler ends the process on a fatal codec error, so no return codes are checked
  // below.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // With a null pointer and a zero size, libjpeg allocates the output buffer itself and leaves it
  // to the caller to free.
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = src.w;
  cinfo.image_height = src.h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * src.w * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  jpeg_decompress_struct dinfo;
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_mem_src(&dinfo, mem, memSize);
  jpeg_read_header(&dinfo, TRUE);
  // Has to come after jpeg_read_header, which sets the output colour space to its default, and
  // before jpeg_start_decompress, which acts on it.
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  RawBitmap out(static_cast<int>(dinfo.output_width), static_cast<int>(dinfo.output_height), 3);
  std::vector<uint8_t> line(dinfo.output_width * 3);
  while (dinfo.output_scanline < dinfo.output_height) {
    const int y = static_cast<int>(dinfo.output_scanline);
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&dinfo, &row, 1);
    for (int x = 0; x < out.w; ++x) out.Set(x, y, {line[x * 3], line[x * 3 + 1], line[x * 3 + 2]});
  }
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  // The decompressor reads straight from mem, so the buffer can go only once decoding has ended.
  free(mem);
  // For 640 x 480 pixels the raw size is 921600 bytes, so the JPEG must stay below 230400.
  EXPECT_LT(memSize, rgb.size() / 4);  // really compressed
  return out;
}

bool Similar(const Signature& a, const Signature& b, bool variants) {
  const int32_t* r = ImageSimilarityLevels[3];  // the default level
  return IsSimilarImageSignatures(a.key, a.w, b.key, b.w, r[0], r[1], r[2], r[3], r[4], r[5], variants, false, r[6]);
}

TEST(ImageRoundTrip, ChangedCopiesAreSimilarAndOtherPicturesAreNot) {
  const RawBitmap photo = sigtest::MakeScene(640, 480, 42);
  const Signature base = Sign(photo, 100);
  struct Case {
    const char* name;
    RawBitmap picture;
    bool variants;
  } copies[] = {
      {"resized", sigtest::Resize(photo, 400, 300), false},
      {"enlarged", sigtest::Resize(photo, 1280, 960), false},
      {"jpeg 60", JpegRoundTrip(photo, 60), false},
      {"mirrored", sigtest::MirrorLR(photo), true},
      {"turned", sigtest::TurnClockwise(photo), true},
      {"noise again", sigtest::MakeScene(640, 480, 43), false},
  };
  for (const Case& c : copies) {
    // The variant test takes word 3 of the signature with the larger key and looks for it among
    // the other's turned and mirrored words, so both key orders have to be tried.
    for (uint64_t key : {50u, 150u}) {  // either side of the base's key
      const Signature s = Sign(c.picture, key);
      EXPECT_TRUE(Similar(base, s, c.variants)) << c.name << " key " << key;
      EXPECT_TRUE(Similar(s, base, c.variants)) << c.name << " key " << key;
    }
  }
  // The turned and mirrored copies need the variant option.
  EXPECT_FALSE(Similar(base, Sign(sigtest::MirrorLR(photo), 50), false));
  EXPECT_FALSE(Similar(base, Sign(sigtest::TurnClockwise(photo), 50), false));

  const RawBitmap others[] = {sigtest::MakeScene(640, 480, 42, 1), sigtest::MakeScene(480, 640, 7, 1),
                              sigtest::TurnClockwise(sigtest::MakeScene(640, 480, 8, 1))};
  for (const RawBitmap& o : others) {
    const Signature s = Sign(o, 50);
    // Variants stay on here, which gives an unrelated picture more ways to match by mistake.
    EXPECT_FALSE(Similar(base, s, true));
    EXPECT_FALSE(Similar(s, base, true));
  }
}

}  // namespace
