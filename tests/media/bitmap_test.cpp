// The bitmap and its picture operations, JPEG files and the cached thumbnail: turns for every
// EXIF orientation, stretch sizes, checkerboard bytes, round trips and whole-file writes.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/Logs.h"
#include "media/BitmapFiles.h"
#include "media/records/BmpImage.h"
#include "media/EmbeddedPicture.h"
#include "media/Exif.h"
#include "media/records/BitmapEx.h"
#include "media/records/MediaInfo.h"
#include "platform/fsutil.h"
#include "platform/text.h"
#include "tests/common/test_env.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/support/ExifFixture.h"
#include "tests/media/support/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using imgtest::MarkerCorner;

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

// A w x h bitmap whose pixel (x, y) holds x + 16 y in its first byte.
TBitmapEx Numbered(int w, int h, int bits) {
  // The numbers are distinct while the width is at most 16 and the height too, which the sizes
  // used here respect. In a 3 x 2 bitmap the rows read 0 1 2 and 16 17 18.
  TBitmapEx b(w, h, bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.ScanLine(y)[x * b.BytesPerPixel()] = uint8_t(x + 16 * y);
  return b;
}
int At(const TBitmapEx& b, int x, int y) { return b.Pixel(x, y)[0]; }

// Fixes the memory layout and the ownership rules: rows are stored bottom-up, copies are deep, and
// a move leaves the source empty.
TEST(BitmapTest, CreateAssignAndGeometry) {
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    TBitmapEx b(5, 3, bits);
    ASSERT_FALSE(b.Empty());
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.BitsPerPixel(), bits);
    EXPECT_EQ(b.Stride(), int(BmpStride(5, bits)));
    EXPECT_EQ(b.LastRow(), 2);
    // The bottom scan line is the last picture row, at the start of the rows in memory.
    EXPECT_EQ(b.BottomLine(), b.Image().data() + BmpPixelOffset(bits));
    // Picture row 0 is the last one in memory, so with three rows it lies two strides above the
    // bottom line.
    EXPECT_EQ(b.Pixel(0, 0), b.BottomLine() + 2 * b.Stride());
    b.ScanLine(1)[0] = 77;
    TBitmapEx c(b);
    c.ScanLine(1)[0] = 1;  // a copy owns its pixels
    // The write through ScanLine(1) is read back through Pixel at y = 1, so both count rows from
    // the top of the picture.
    EXPECT_EQ(At(b, 0, 1), 77);
    TBitmapEx d;
    d.Assign(b);
    EXPECT_EQ(At(d, 0, 1), 77);
    TBitmapEx moved(std::move(d));
    EXPECT_EQ(At(moved, 0, 1), 77);
    EXPECT_TRUE(d.Empty());
  }
  TBitmapEx bad;
  EXPECT_FALSE(bad.SetSize(0, 4, 24));
  EXPECT_FALSE(bad.SetSize(4, 4, 16));
  // 70000 x 70000 x 4 is 19.6 billion bytes, which a 32-bit product would wrap to a smaller
  // number. The size has to be refused before anything is allocated from it.
  EXPECT_FALSE(bad.SetSize(70000, 70000, 32));  // past 2 GiB
  EXPECT_TRUE(bad.Empty());
}

TEST(BitmapTest, TurnsAndFlip) {
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const TBitmapEx b = Numbered(3, 2, bits);
    // Clockwise quarter: the bottom-left corner (0, 1) becomes the top-left.
    const TBitmapEx r90 = b.Rotate90();
    ASSERT_EQ(r90.Width(), 2);
    ASSERT_EQ(r90.Height(), 3);
    // With the rows 0 1 2 and 16 17 18, the clockwise turn reads 16 0, then 17 1, then 18 2.
    EXPECT_EQ(At(r90, 0, 0), At(b, 0, 1));
    EXPECT_EQ(At(r90, 1, 0), At(b, 0, 0));
    EXPECT_EQ(At(r90, 1, 2), At(b, 2, 0));
    const TBitmapEx r270 = b.Rotate270();
    // The other quarter turn reads 2 18, then 1 17, then 0 16.
    EXPECT_EQ(At(r270, 0, 0), At(b, 2, 0));
    EXPECT_EQ(At(r270, 1, 2), At(b, 0, 1));
    const TBitmapEx r180 = b.Rotate180();
    EXPECT_EQ(At(r180, 0, 0), At(b, 2, 1));
    EXPECT_EQ(At(r180, 2, 1), At(b, 0, 0));
    // Rotate turns counter-clockwise.
    const std::pair<int, const TBitmapEx*> same[] = {{90, &r270}, {-270, &r270}, {270, &r90}, {-90, &r90},
                                                     {180, &r180}, {-180, &r180}};
    // Rotate counts against the clock, so its 90 equals Rotate270 and its -90 equals Rotate90.
    // Comparing every pixel with the turns checked above covers the cells that the spot checks
    // leave out.
    for (const auto& [angle, expected] : same) {
      TBitmapEx t;
      TBitmapEx::Rotate(t, b, angle);
      ASSERT_EQ(t.Width(), expected->Width()) << angle;
      for (int y = 0; y < t.Height(); ++y)
        for (int x = 0; x < t.Width(); ++x) EXPECT_EQ(At(t, x, y), At(*expected, x, y)) << angle;
    }
    TBitmapEx f = b;
    f.FlipVertical();
    EXPECT_EQ(At(f, 2, 0), At(b, 2, 1));
    EXPECT_EQ(At(f, 1, 1), At(b, 1, 0));
  }
}

TEST(BitmapTest, CopyRectFromClipsToTheSource) {
  const TBitmapEx b = Numbered(6, 5, 24);
  TBitmapEx part;
  // The right and bottom edges are exclusive: 1 to 4 and 2 to 5 give a 3 x 3 part.
  ASSERT_TRUE(part.CopyRectFrom(b, TCropRect{1, 2, 4, 5}));
  EXPECT_EQ(part.Width(), 3);
  EXPECT_EQ(part.Height(), 3);
  EXPECT_EQ(At(part, 0, 0), At(b, 1, 2));
  EXPECT_EQ(At(part, 2, 2), At(b, 3, 4));
  // Clipped to the 6 x 5 source, x runs from 4 to 6 and y from 0 to 2, which leaves 2 x 2.
  ASSERT_TRUE(part.CopyRectFrom(b, TCropRect{4, -3, 99, 2}));
  EXPECT_EQ(part.Width(), 2);
  EXPECT_EQ(part.Height(), 2);
  EXPECT_FALSE(part.CopyRectFrom(b, TCropRect{3, 3, 3, 4}));  // nothing left
  // A failed copy leaves the target as it was, here still the 2 x 2 part from before.
  EXPECT_EQ(part.Width(), 2);
}

TEST(BitmapTest, CheckerboardBytesAndCells) {
  for (int cell : {20, 10}) {
    for (int bits : {24, 32}) {
      TBitmapEx b(64, 48, bits);
      // The colour numbers hold blue in the high byte and red in the low one: 0xF5F6C8 is blue F5,
      // green F6, red C8. In memory blue comes first.
      TBitmapEx::FillCheckerboard(b, 0xF5F6C8, 0xDDDDDD, cell);
      const uint8_t* p = b.Pixel(0, 0);
      EXPECT_EQ(p[0], 0xF5);  // blue
      EXPECT_EQ(p[1], 0xF6);  // green
      EXPECT_EQ(p[2], 0xC8);  // red
      if (bits == 32) {
        EXPECT_EQ(p[3], 0xFF);
      }
      // The last pixel of the first cell still has the first colour, and the next one across or
      // down has the second. Diagonal neighbours match, so (cell, cell) is back to the first.
      EXPECT_EQ(b.Pixel(cell - 1, cell - 1)[0], 0xF5);
      EXPECT_EQ(b.Pixel(cell, 0)[0], 0xDD);
      EXPECT_EQ(b.Pixel(0, cell)[0], 0xDD);
      EXPECT_EQ(b.Pixel(cell, cell)[2], 0xC8);
      EXPECT_EQ(b.Pixel(2 * cell, 0)[1], 0xF6);
    }
  }
}

TEST(BitmapTest, AlphaBlendByOpacity) {
  TBitmapEx src(3, 1, 32);
  src.AlphaFormat = TAlphaFormat::afDefined;
  // One pixel each for transparent, half and opaque. The source is pure red on white, so red stays
  // 255 throughout and the blue byte shows how much background comes through.
  const uint8_t alpha[3] = {0, 128, 255};
  for (int x = 0; x < 3; ++x) {
    uint8_t* p = src.ScanLine(0) + 4 * x;
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
    p[3] = alpha[x];
  }
  TBitmapEx dst(3, 1, 32);
  TBitmapEx::FillCheckerboard(dst, 0xFFFFFF, 0xFFFFFF, 20);
  TBitmapEx::AlphaBlendFrom(dst, src);
  EXPECT_EQ(dst.Pixel(0, 0)[0], 255);  // transparent: the background
  EXPECT_EQ(dst.Pixel(0, 0)[2], 255);
  EXPECT_EQ(dst.Pixel(1, 0)[0], 127);  // half: (0 x 128 + 255 x 127 + 127) / 255
  EXPECT_EQ(dst.Pixel(1, 0)[2], 255);
  EXPECT_EQ(dst.Pixel(2, 0)[0], 0);    // opaque: the picture
  // Without defined alpha the picture covers the target.
  src.AlphaFormat = TAlphaFormat::afIgnored;
  // The first blend changed the target, so it is painted white again. Pixel 0 has alpha 0, and its
  // blue must now drop to 0 all the same, because the alpha is ignored.
  TBitmapEx::FillCheckerboard(dst, 0xFFFFFF, 0xFFFFFF, 20);
  TBitmapEx::AlphaBlendFrom(dst, src);
  EXPECT_EQ(dst.Pixel(0, 0)[0], 0);
}

// ---- LoadFromMemory -------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Lowest byte first, the order of the numbers in a BMP header.
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

TEST(BitmapTest, LoadFromMemoryCopiesAndRefuses) {
  std::vector<uint8_t> img;
  MakeBmpImage(img, 5, 3, 24);
  // The rows follow the headers with the bottom one first, so this byte must turn up at picture
  // row 2. Its offset of 2 is red, as pixels are stored blue, green, red.
  img[kBmpHeaderSize + 2] = 0x42;  // bottom row, first pixel, red
  TBitmapEx b;
  // LoadFromMemory gives 0x1003 on success and 0 on refusal, the reverse of the functions here
  // that return 0 when all went well.
  ASSERT_EQ(b.LoadFromMemory(img.data(), img.size()), 0x1003u);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixel(0, 2)[2], 0x42);
  img[kBmpHeaderSize + 2] = 0;  // copied, not viewed
  EXPECT_EQ(b.Pixel(0, 2)[2], 0x42);

  struct Stomp {
    const char* what;
    size_t at;
    int bytes;
    uint32_t value;
  };
  // The true size of the image. One more points past the buffer, and one less cuts into the last
  // row; both must be refused.
  const uint32_t total = uint32_t(img.size());
  // Each entry spoils one field of an image that loads otherwise, so a refusal can be put down to
  // that field. Asking for 4 rows fails because the data holds 3, and a negative height, which
  // means top-down rows, is not accepted either.
  const Stomp stomps[] = {
      {"signature", 0, 2, 0x4142},     {"file size past the buffer", 2, 4, total + 1},
      {"file size short of the rows", 2, 4, total - 1},  {"offset past the end", 10, 4, total},
      {"offset inside the headers", 10, 4, 20},           {"info header too small", 14, 4, 12},
      {"zero width", 18, 4, 0},        {"negative width", 18, 4, 0xFFFFFFFF},
      {"top-down rows", 22, 4, uint32_t(-3)},             {"rows beyond the data", 22, 4, 4},
      {"two planes", 26, 2, 2},        {"16 bits", 28, 2, 16},
      {"4 bits", 28, 2, 4},            {"compressed", 30, 4, 1},
      {"bit fields at 24 bits", 30, 4, 3},
  };
  for (const Stomp& s : stomps) {
    std::vector<uint8_t> bad = img;
    if (s.bytes == 2) Put16(bad, s.at, uint16_t(s.value));
    else Put32(bad, s.at, s.value);
    // Starts as a valid 2 x 2 bitmap, to show that a refused image leaves the old picture in
    // place.
    TBitmapEx t(2, 2, 24);
    EXPECT_EQ(t.LoadFromMemory(bad.data(), bad.size()), 0u) << s.what;
    EXPECT_EQ(t.Width(), 2) << s.what;  // unchanged
  }
  TBitmapEx t;
  // The file header and the info header take 14 + 40 = 54 bytes, so 53 is one too few to read
  // them.
  EXPECT_EQ(t.LoadFromMemory(img.data(), 53), 0u);
  EXPECT_EQ(t.LoadFromMemory(nullptr, 100), 0u);
  // 32 bits with bit fields, and 8 bits with a palette, are taken.
  MakeBmpImage(img, 4, 4, 32);
  // Offset 30 is the compression field, and 3 stands for bit fields. The same value is refused
  // above for a 24-bit image.
  Put32(img, 30, 3);
  EXPECT_EQ(t.LoadFromMemory(img.data(), img.size()), 0x1003u);
  MakeBmpImage(img, 4, 4, 8);
  EXPECT_EQ(t.LoadFromMemory(img.data(), img.size()), 0x1003u);
  EXPECT_EQ(t.BitsPerPixel(), 8);
}

// ---- files ----------------------------------------------------------------------------------

class BitmapFileTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    // The skip leaves this SetUp alone; a derived SetUp goes on unless it asks IsSkipped.
    if (!audiotest::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
  }
  sZkwCacheTarget Target(const char* name, bool transparent = false) {
    sZkwCacheTarget t;
    // Just the path is set. The folder is not created here, so MakeZkwCacheThumbnail has to cope
    // with one that does not exist.
    t.Folder = U(tmp() / name);
    t.Transparent = transparent;
    return t;
  }
  TBitmapEx Thumbnail(const sZkwCacheTarget& t) {
    TBitmapEx b;
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed load the caller gets whatever the load left in the bitmap.
    EXPECT_TRUE(LoadJpegFile(b, t.ThumbnailPath(), false));
    return b;
  }
};

TEST_F(BitmapFileTest, StretchSizesOfTheThumbnail) {
  struct Row {
    int w, h, ew, eh;
  };
  // The long side shrinks to 512 and the other follows, rounded down: 10 x 512 / 513 = 9.98 gives
  // 9, and 24 x 512 / 1000 = 12.3 gives 12. 300 x 200 already fits and is not enlarged.
  const Row rows[] = {{4000, 3000, 512, 384}, {3000, 4000, 384, 512}, {300, 200, 300, 200},
                      {513, 10, 512, 9},      {512, 512, 512, 512},   {1000, 24, 512, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    TBitmapEx b(r.w, r.h, 24);
    TBitmapEx::FillCheckerboard(b, 0x00FF00, 0x0000FF, 50);
    const sZkwCacheTarget t = Target("s");
    ASSERT_EQ(MakeZkwCacheThumbnail(t, &b, 0, 512, 512), 0);
    const TBitmapEx j = Thumbnail(t);
    EXPECT_EQ(j.Width(), r.ew);
    EXPECT_EQ(j.Height(), r.eh);
  }
  // A missing bitmap is reported as 1.
  EXPECT_EQ(MakeZkwCacheThumbnail(Target("none"), nullptr, 0, 512, 512), 1);
  // maxW 0: only the turn.
  TBitmapEx b(700, 100, 24);
  ASSERT_EQ(MakeZkwCacheThumbnail(Target("t"), &b, 90, 0, 0), 0);
  const TBitmapEx j = Thumbnail(Target("t"));
  EXPECT_EQ(j.Width(), 100);
  EXPECT_EQ(j.Height(), 700);
}

TEST_F(BitmapFileTest, StripeFrameNamesAndFailure) {
  const sZkwCacheTarget t = Target("v");
  // The stripe writer does not make its folder, as the failing case below shows, so it has to
  // exist beforehand.
  ASSERT_EQ(platform::ForceFolders(t.Folder + u"/Stripe"), 0u);
  TBitmapEx b(80, 60, 24);
  EXPECT_EQ(MakeZkwCacheVideoStripe(t, &b, 0x2A, 270), 0);
  TBitmapEx s;
  // The frame number appears as eight hexadecimal digits, 0x2A as 0000002A. The 270 degree turn
  // swaps the sides of the 80 x 60 picture.
  ASSERT_TRUE(LoadJpegFile(s, t.Folder + u"/Stripe/S0000002A.jpg", false));
  EXPECT_EQ(s.Width(), 60);
  EXPECT_EQ(s.Height(), 80);
  EXPECT_EQ(MakeZkwCacheVideoStripe(t, nullptr, 1, 0), 1);
  // No folder: a failure, reported and logged, and nothing left behind.
  const sZkwCacheTarget missing = Target("missing");
  // 2 stands for a failed write, apart from the 1 for a missing bitmap. The log must carry the
  // message too.
  EXPECT_EQ(MakeZkwCacheVideoStripe(missing, &b, 1, 0), 2);
  EXPECT_FALSE(fs::exists(tmp() / "missing"));
  EXPECT_NE(LogText().find("Cannot write the strip frame!"), std::string::npos);
}

TEST_F(BitmapFileTest, JpegRoundTripAtQuality80) {
  const fs::path bmp = tmp() / "src.bmp";
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-pix_fmt",
                                        "bgr24", bmp.string()})});
  const TBitmapEx src = imgtest::LoadBmpFile(bmp);
  ASSERT_EQ(src.Width(), 320);
  const UnicodeString jpg = U(tmp() / "q80.jpg");
  ASSERT_EQ(SaveBitmapToJpeg(src, jpg, 80), 0u);
  TBitmapEx back;
  ASSERT_TRUE(LoadJpegFile(back, jpg, false));
  ASSERT_EQ(back.Width(), 320);
  ASSERT_EQ(back.Height(), 240);
  // The pattern's sharp coloured edges lose most to the halved chroma: about 27 dB.
  EXPECT_GT(imgtest::Psnr(src, back), 25.0);
  // Best speed at a requested size: the smallest scale whose long side stays at least that.
  TBitmapEx fast;
  ASSERT_TRUE(LoadJpegFile(fast, jpg, true, 100));
  // The scales go by halves: from 320 the long side can be 160, 80 or 40. For 100 the choice is
  // 160, since 80 would be too small; for 40 the smallest scale fits exactly.
  EXPECT_EQ(fast.Width(), 160);
  EXPECT_EQ(fast.Height(), 120);
  ASSERT_TRUE(LoadJpegFile(fast, jpg, true, 40));
  EXPECT_EQ(fast.Width(), 40);
  // A 32-bit source writes the same colours.
  TBitmapEx wide(src.Width(), src.Height(), 32);
  // Used as a copy from 24 to 32 bits: the source has no defined alpha, so it covers the target
  // completely.
  TBitmapEx::AlphaBlendFrom(wide, src);
  ASSERT_EQ(SaveBitmapToJpeg(wide, jpg, 80), 0u);
  ASSERT_TRUE(LoadJpegFile(back, jpg, false));
  EXPECT_GT(imgtest::Psnr(src, back), 25.0);
  EXPECT_FALSE(LoadJpegFile(back, U(tmp() / "absent.jpg"), false));
  // A failed load empties the bitmap, although it still held the last picture. LoadFromMemory
  // differs here and keeps the old one.
  EXPECT_TRUE(back.Empty());
}

// One thread keeps reading the thumbnail while the other replaces it 30 times. The reader must
// find a complete old or new file at any moment, which a writer filling the file in place could
// not promise.
TEST_F(BitmapFileTest, ReaderNeverSeesAPartialThumbnail) {
  TBitmapEx big(1024, 768, 24);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024 * 3; ++x) big.ScanLine(y)[x] = uint8_t((x * 7 + y * 13) ^ (x >> 3));
  const sZkwCacheTarget t = Target("race");
  // The first thumbnail is made before the reader starts, so that a read never meets a path that
  // does not exist yet.
  ASSERT_EQ(MakeZkwCacheThumbnail(t, &big, 0, 512, 512), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    const std::string path = platform::ToUtf8(t.ThumbnailPath());
    while (!done.load()) {
      const std::string bytes = ztest::ReadFileBytes(path);
      ++reads;
      // A complete JPEG begins with FF D8 and ends with FF D9. A file cut short or caught empty
      // fails one of these tests.
      const bool whole = bytes.size() > 4 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
                         uint8_t(bytes[bytes.size() - 2]) == 0xFF && uint8_t(bytes.back()) == 0xD9;
      if (!whole) ++bad;
    }
  });
  // The angle alternates between 0 and 90, so successive files differ in content and shape.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(MakeZkwCacheThumbnail(t, &big, i % 2 ? 90 : 0, 512, 512), 0);
  done = true;
  // The counters are checked after the join, when the reader can no longer change them.
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(tmp() / "race")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// ---- upright for every orientation -----------------------------------------------------------

class UprightTest : public BitmapFileTest {
 protected:
  void SetUp() override {
    BitmapFileTest::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the ffmpeg
    // commands would still run.
    if (IsSkipped()) return;
    // The upright picture is 640 x 480 with the marker top-left; stored[o] is what a camera
    // writes for orientation o. JPEGs for the embedded pictures, BMPs for the bitmaps.
    std::vector<std::vector<std::string>> cmds;
    for (int o = 1; o <= 8; ++o) {
      const std::string vf = imgtest::MarkerFilter(640, 480) + "," + imgtest::StoreFilter(o);
      // The filter draws the marker first and then applies the stored form of the orientation, so
      // the BMP and the JPEG of one number show the same scene.
      cmds.push_back(imgtest::FfmpegArgs({"-f", "lavfi", "-i", imgtest::MarkerSource(640, 480), "-vf", vf,
                                          "-frames:v", "1", "-pix_fmt", "bgr24", Stored(o, "bmp").string()}));
      cmds.push_back(imgtest::FfmpegArgs({"-f", "lavfi", "-i", imgtest::MarkerSource(640, 480), "-vf", vf,
                                          "-frames:v", "1", "-q:v", "3", Stored(o, "jpg").string()}));
    }
    imgtest::RunAll(cmds);
  }
  fs::path Stored(int o, const char* ext) const { return tmp() / ("o" + std::to_string(o) + "." + ext); }
};

TEST_F(UprightTest, EveryPathShowsTheMarkerTopLeft) {
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const TBitmapEx stored = imgtest::LoadBmpFile(Stored(o, "bmp"));
    const int angle = OrientationToAngle(o, false);
    // The mirrored orientations have no turn: they are shown as stored.
    const int expected = o == 2 ? 1 : o == 4 ? 3 : o == 7 ? 2 : 0;

    // The cached thumbnail, turned by the orientation's angle.
    const sZkwCacheTarget t = Target(("t" + std::to_string(o)).c_str());
    ASSERT_EQ(MakeZkwCacheThumbnail(t, &stored, angle, 512, 512), 0);
    const TBitmapEx thumb = Thumbnail(t);
    EXPECT_EQ(MarkerCorner(thumb), expected) << "thumbnail";
    // Orientations 5 and 7 are stored as 480 x 640 and not turned, so they stay upright in format.
    // 6 and 8 are stored that way too, but their turn makes them wide again.
    EXPECT_EQ(thumb.Width() > thumb.Height(), o != 5 && o != 7) << "thumbnail";

    // The embedded picture of a photo: its preview as stored, the photo's orientation tag,
    // turned by the rotation minus the picture's own angle.
    const std::string preview = ztest::ReadFileBytes(Stored(o, "jpg"));
    fixtures::ExifSpec e;
    e.Orientation = o;
    e.Preview = &preview;
    // The stored size, not the upright one: from orientation 5 on the sides are swapped. It has to
    // agree with the preview's shape, or the preview would be cropped as in the next test.
    e.Width = o <= 4 ? 640 : 480;
    e.Height = o <= 4 ? 480 : 640;
    const std::string tiff = fixtures::BuildExif(e);
    TExif exif;
    ASSERT_EQ(exif.OpenMemory(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size()), 0);
    ASSERT_EQ(exif.Parse(), 0);
    sEmbeddedPicture pic;
    ASSERT_TRUE(TakeEmbeddedPicture(exif, u"Panasonic:DMC-FX12|", pic));
    const sZkwCacheTarget te = Target(("e" + std::to_string(o)).c_str());
    // Taking the difference keeps a picture that is already turned from being turned a second
    // time.
    ASSERT_EQ(MakeZkwCacheThumbnail(te, &pic.Picture, pic.PhotoAngle - pic.PictureAngle, 512, 512), 0);
    EXPECT_EQ(MarkerCorner(Thumbnail(te)), expected) << "embedded picture";

    // The viewer's platform decode: 3 a half turn, 6 the quarter turn Rotate90, 8 Rotate270.
    const TBitmapEx shown = o == 3 ? stored.Rotate180() : o == 6 ? stored.Rotate90() : o == 8 ? stored.Rotate270() : stored;
    EXPECT_EQ(MarkerCorner(shown), expected) << "viewer";
  }
}

TEST_F(UprightTest, ExcludedCameraAndCroppedPreview) {
  // A 4:3 preview of a 3:2 photo carries bars: the centred 3:2 part is kept.
  const std::string preview = ztest::ReadFileBytes(Stored(1, "jpg"));
  fixtures::ExifSpec e;
  e.Preview = &preview;
  e.Width = 3000;
  e.Height = 2000;
  const std::string tiff = fixtures::BuildExif(e);
  TExif exif;
  ASSERT_EQ(exif.OpenMemory(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size()), 0);
  ASSERT_EQ(exif.Parse(), 0);
  sEmbeddedPicture pic;
  ASSERT_TRUE(TakeEmbeddedPicture(exif, u"Panasonic:DMC-FX12|", pic));
  EXPECT_EQ(pic.Picture.Width(), 640);
  // A 3:2 part 640 wide is 640 x 2000 / 3000 = 426.7 high, rounded to 427. The photo's own size
  // stays in PhotoWidth.
  EXPECT_EQ(pic.Picture.Height(), 427);
  EXPECT_EQ(pic.PhotoWidth, 3000);
  const UnicodeString camera = exif.GetMakeModel() + u"|";
  // The camera stands second in the list here, so a match must be found behind other entries too.
  // Each entry ends with a bar.
  EXPECT_FALSE(TakeEmbeddedPicture(exif, u"Other:One|" + camera, pic));
  // A file without make and model is never taken for a listed camera.
  e.Make = std::string(1, '\0');
  e.Model = std::string(1, '\0');
  const std::string anonymous = fixtures::BuildExif(e);
  TExif plain;
  ASSERT_EQ(plain.OpenMemory(reinterpret_cast<const uint8_t*>(anonymous.data()), anonymous.size()), 0);
  ASSERT_EQ(plain.Parse(), 0);
  EXPECT_EQ(plain.GetMakeModel(), u"");
  EXPECT_FALSE(CameraExcluded(plain, u"Panasonic:DMC-FX12|"));
  EXPECT_TRUE(TakeEmbeddedPicture(plain, u"Panasonic:DMC-FX12|", pic));
}

}  // namespace
