// Still-picture decoding: PNG colour types and their blending, the size limits before any
// allocation, the decode budget, HEIF through libheif, one picture in every format, the
// transparent thumbnail, and mutation loops over the JPEG, PNG and embedded-picture paths.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <bit>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/BitmapFiles.h"
#include "media/Exif.h"
#include "media/ImageDecode.h"
#include "media/MediaLibraries.h"
#include "media/MediaSettings.h"
#include "media/records/MediaInfo.h"
#include "pools/ImageMethods.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "tests/common/test_env.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/support/ExifFixture.h"
#include "tests/media/support/ImageFixtures.h"
#include "tests/media/support/PngWriter.h"

namespace {

namespace fs = std::filesystem;

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

void WriteFile(const fs::path& p, const std::string& bytes) {
  // The stream is closed when the function returns, so the bytes are in the file before a caller
  // opens it.
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The image worker's objects: signature, sampler, decoder.
struct Worker {
  // The order of these members matters: the sampler takes the hash's address and the codec the
  // sampler's, and members are constructed in the order they are declared. A copied Worker would
  // still point into the first one.
  TImageHash Hash{24};
  TImageGridSampler Sampler{&Hash, 0, 0};
  TAVcodec Codec{&Sampler};
  // The ten words of the picture's signature.
  std::vector<uint64_t> Words() {
    std::vector<uint64_t> w(10, 0);
    Hash.BuildSubHashes(w.data());
    // Word 0 carries the histogram's hash, so it is put in after the sub-hashes have been written
    // to the buffer.
    w[0] = Sampler.HistogramHash();
    return w;
  }
  // The histogram bin holding most cells.
  int MainBin() const {
    int best = 0;
    // The comparison is strict, so of equally full bins the lowest wins, and an empty histogram
    // gives 0.
    for (int k = 1; k < 64; ++k)
      if (Sampler.Histogram()[k] > Sampler.Histogram()[best]) best = k;
    return best;
  }
};

class ImageDecodeTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    // The settings are global to the program. Starting from defaults keeps limits set by an
    // earlier test from deciding this one.
    MediaSettings() = sMediaSettings{};
    if (!audiotest::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
  }
  void TearDown() override {
    // Runs after a failed assertion too, so lowered limits do not reach the next test.
    MediaSettings() = sMediaSettings{};
    WithPlainLog::TearDown();
  }
  fs::path P(const std::string& name) const { return tmp() / name; }
};

// ---- PNG colour types ------------------------------------------------------------------------

TEST_F(ImageDecodeTest, PngColourTypesGiveTheirBitsAndBlending) {
  // Grey 128 at half opacity (alpha 128) where the format has alpha: over white that is
  // (128 x 128) / 255 + 255 - 128 = 191; without alpha 128. Cells land in bin value / 4.
  struct Row {
    const char* pixFmt;
    int colourType;
    int bits;     // the sampler's bits
    int mainBin;  // of the uniform picture
  };
  // The 16-bit formats must land in the same bins as their 8-bit partners, 128 / 4 = 32 and 191 /
  // 4 = 47, which shows that their samples are reduced to 8 bits. Grey with alpha is the one row
  // sampled at 8 bits.
  const Row rows[] = {{"gray", 0, 24, 32},  {"rgb24", 2, 24, 32},  {"pal8", 3, 24, 32}, {"ya8", 4, 8, 47},
                      {"rgba", 6, 24, 47},  {"gray16be", 0, 24, 32}, {"rgb48be", 2, 24, 32}, {"rgba64be", 6, 24, 47}};
  std::vector<std::vector<std::string>> cmds;
  for (const Row& r : rows)
    cmds.push_back(imgtest::FfmpegArgs({"-f", "lavfi", "-i", "color=c=0x808080@0.5:s=64x48,format=rgba", "-frames:v",
                                        "1", "-pix_fmt", r.pixFmt, P(std::string(r.pixFmt) + ".png").string()}));
  imgtest::RunAll(cmds);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pixFmt);
    const std::string bytes = ztest::ReadFileBytes(P(std::string(r.pixFmt) + ".png"));
    sDecodedPicture d;
    ASSERT_TRUE(DecodePngPicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d));
    EXPECT_EQ(d.PngColourType, r.colourType);
    EXPECT_EQ(d.Width, 64);
    EXPECT_EQ(d.Height, 48);
    // An alpha plane is expected for types 4 and 6 and has to be absent for the others.
    EXPECT_EQ(d.Alpha.empty(), r.colourType != 4 && r.colourType != 6);
    Worker w;
    File2HashMethod_TPngImage(U(P(std::string(r.pixFmt) + ".png")), w.Sampler);
    EXPECT_EQ(w.Sampler.BitsPerPixel(), r.bits);
    // One bin of tolerance lets a grey level come out slightly off after conversion.
    EXPECT_NEAR(w.MainBin(), r.mainBin, 1);
    EXPECT_EQ(w.Sampler.MediaWidth(), 64);
  }
  // Type 2 with a tRNS chunk naming the grey: not expanded, so sampled as plain 24 bits.
  pngtest::Spec s;
  s.Width = 32;
  s.Height = 32;
  s.Rows.assign(32, std::string(32 * 3, char(0x80)));
  // For type 2 the chunk holds three big-endian 16-bit samples, here 0x0080 each, which matches
  // every pixel above. The length 6 must be given because the text starts with a zero byte.
  s.Trns = std::string("\0\x80\0\x80\0\x80", 6);
  WriteFile(P("trns.png"), pngtest::Build(s));
  Worker w;
  File2HashMethod_TPngImage(U(P("trns.png")), w.Sampler);
  EXPECT_EQ(w.Sampler.BitsPerPixel(), 24);
  EXPECT_NEAR(w.MainBin(), 32, 1);
  // For showing, the same tRNS is transparency.
  const std::string bytes = ztest::ReadFileBytes(P("trns.png"));
  sDecodedPicture d;
  ASSERT_TRUE(DecodePngForDisplay(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d));
  EXPECT_EQ(d.Bitmap.BitsPerPixel(), 32);
  // The fourth byte of a 32-bit pixel is its alpha; 0 means that the named grey has become fully
  // transparent.
  EXPECT_EQ(d.Bitmap.Pixel(3, 3)[3], 0);
}

// ---- limits ----------------------------------------------------------------------------------

bool RefusedWithBadDimension(const std::function<void()>& f) {
  try {
    f();
  } catch (const ExceptionEx& e) {
    return e.Message == u"Bad image dimension!";
  }
  return false;
}

// Builds a PNG that announces w x h but holds a single row of 16 bytes. A refusal can therefore
// rest only on the announced size, and a size that passes leads to a failed decode.
std::string PngHeaderOnly(uint32_t w, uint32_t h) {
  pngtest::Spec s;
  s.Width = w;
  s.Height = h;
  s.Rows.push_back(std::string(16, '\0'));  // far too little data for the size
  return pngtest::Build(s);
}

TEST_F(ImageDecodeTest, LimitsRefuseBeforeAllocation) {
  struct Row {
    uint32_t w, h;
  };
  // In turn: 10,000,000,000 pixels, a count that does not fit in 32 bits; a width far below the
  // smallest side of 24; a height one below it; and 150,015,000 pixels, just over a limit of
  // 150,000,000.
  const Row refused[] = {{100000, 100000}, {8, 100}, {100, 23}, {15000, 10001}};
  for (const Row& r : refused) {
    const std::string png = PngHeaderOnly(r.w, r.h);
    const fs::path file = P("h" + std::to_string(r.w) + "x" + std::to_string(r.h) + ".png");
    WriteFile(file, png);
    SCOPED_TRACE(file.filename().string());
#if !defined(__SANITIZE_ADDRESS__)
    // In a child whose address space leaves room for nothing near the picture's size: a buffer
    // made before the check would end the child with an allocation failure.
    LoadMediaLibraries();
    // The media libraries are loaded before the fork, so their mappings already count in the
    // child's present size and do not use up the room left to it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string statm;
      // The first number in statm is the size of the address space in pages; times the page size
      // it gives bytes.
      std::ifstream("/proc/self/statm") >> statm;
      const rlim_t now = rlim_t(std::stoull(statm)) * rlim_t(sysconf(_SC_PAGESIZE));
      // The child may grow by 96 MiB. A buffer of three bytes a pixel for 15000 x 10001 would need
      // about 450 MB.
      const rlimit lim{now + (96u << 20), now + (96u << 20)};
      setrlimit(RLIMIT_AS, &lim);
      bool ok = false;
      try {
        ok = RefusedWithBadDimension([&] {
          sDecodedPicture d;
          DecodePngPicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), d);
        });
        TImageHash hash(24);
        TImageGridSampler sampler(&hash, 0, 0);
        TAVcodec codec(&sampler);
        // FFmpeg refuses such a header in its own probe already ("Cannot decode image!").
        try {
          File2HashMethod_LibAvCodec(U(file), codec);
          // Reached only if the call returned without throwing, which means the size was accepted.
          ok = false;
        } catch (const ExceptionEx& e) {
          // The earlier result is kept in the condition, so both roads must refuse for the child
          // to report success.
          ok = ok && (e.Message == u"Bad image dimension!" || e.Message == u"Cannot decode image!");
        }
      } catch (...) {
        ok = false;
      }
      // _exit ends the child without running the destructors and exit handlers copied from the
      // parent, and so without a second test report. The exit code is the only thing handed back.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has not exited normally, so a crash fails here as surely as a
    // wrong answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#else
    EXPECT_TRUE(RefusedWithBadDimension([&] {
      sDecodedPicture d;
      DecodePngPicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), d);
    }));
#endif
  }
  // The boundary: a side of exactly max(24, ImageSizeMin) and exactly ImageResolutionMax
  // pixels pass the check (the data then fails to decode).
  MediaSettings().ImageResolutionMax = 24 * 30;
  for (const Row& r : {Row{24, 30}, Row{30, 24}}) {
    const std::string png = PngHeaderOnly(r.w, r.h);
    sDecodedPicture d;
    EXPECT_FALSE(RefusedWithBadDimension([&] { DecodePngPicture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), d); }));
  }
  // 24 x 31 is 744 pixels, over the 720 just set, while both sides are long enough: only the area
  // can refuse it.
  EXPECT_TRUE(RefusedWithBadDimension([] { CheckImageDimensions(24, 31); }));
  // The area limit is raised again so that the next checks can fail on a side alone.
  MediaSettings().ImageResolutionMax = 150000000;
  MediaSettings().ImageSizeMin = 40;
  EXPECT_TRUE(RefusedWithBadDimension([] { CheckImageDimensions(39, 100); }));
  EXPECT_FALSE(RefusedWithBadDimension([] { CheckImageDimensions(40, 100); }));
  MediaSettings().ImageSizeMin = 8;  // never below 24
  EXPECT_TRUE(RefusedWithBadDimension([] { CheckImageDimensions(23, 100); }));

  // A JPEG of 8 x 8 is refused by the JPEG method, and the thumbnail road reports it.
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=8x8", "-frames:v", "1", P("tiny.jpg").string()})});
  Worker w;
  EXPECT_TRUE(RefusedWithBadDimension([&] { File2HashMethod_TJPEGImage(U(P("tiny.jpg")), w.Sampler); }));
  EXPECT_TRUE(RefusedWithBadDimension([&] { File2HashMethod_LibAvCodec(U(P("tiny.jpg")), w.Codec); }));
  // Gives ProcessImage a path and asks for a thumbnail; the writers store nothing and return 0.
  class Item : public IVideoItem {
   public:
    UnicodeString P;
    UnicodeString Path() const override { return P; }
    sVideoFrameLists* FrameLists() override { return nullptr; }
    bool NeedsThumbnail() const override { return true; }
    int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 0; }
    int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 0; }
  } item;
  item.P = U(P("tiny.jpg"));
  TMediaInfo mi;
  // ProcessImage does not let the exception out: the caller gets a result code, and the message
  // goes to the log.
  EXPECT_EQ(w.Codec.ProcessImage(&item, 0, false, true, mi, nullptr), IMAGE_BAD_DIMENSION);
  EXPECT_NE(LogText().find("Bad image dimension!"), std::string::npos);
}

// One token stands for a million pixels. Small pictures take none, and larger ones wait until
// enough tokens are free. The handle returned by Take gives its tokens back on Release or when it
// is destroyed.
TEST(DecodeBudgetTest, LargePicturesWaitForTokens) {
  TDecodeBudget budget(100);
  {
    auto small = budget.Take(4000, 4000);  // 16 MP: free
    EXPECT_EQ(small.Tokens(), 0);
    auto a = budget.Take(8000, 8000);  // 64 MP
    EXPECT_EQ(a.Tokens(), 64);
    EXPECT_EQ(budget.Free(), 36);
    std::atomic<bool> got{false};
    // Exactly 36 tokens are left beside the 64, so this Take must not block; if it did, the join
    // would never return. The tokens come back when the thread's handle is destroyed.
    std::thread t([&] {
      auto b = budget.Take(6000, 6000);  // 36 MP fit only... with 64 given back? no: 36 <= 36
      got = true;
    });
    t.join();
    EXPECT_TRUE(got.load());
    std::atomic<bool> waiting{true};
    // Needs all 100 tokens, and only 36 are free while the first picture holds its 64.
    std::thread u([&] {
      auto c = budget.Take(10000, 10000);  // 100 MP: waits for a
      waiting = false;
    });
    // Gives the thread time to reach its wait. If it starts late the check still holds, so a slow
    // machine cannot make this fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(waiting.load());
    // Released by hand while the handle is still in scope. The count of exactly 100 after the
    // block shows that its destructor does not give the tokens back twice.
    a.Release();
    u.join();
    EXPECT_FALSE(waiting.load());
    // 400 million pixels would ask for 400 tokens, which can never be free at once. Capping the
    // request at the whole budget keeps such a picture from waiting for ever.
    auto huge = budget.Take(20000, 20000);  // larger than the budget: all of it
    EXPECT_EQ(huge.Tokens(), 100);
  }
  EXPECT_EQ(budget.Free(), 100);
}

// ---- formats ---------------------------------------------------------------------------------

bool HaveHeifEnc() { return platform::RunProcess({"heif-enc", "--help"}) >= 0 && fs::exists("/usr/bin/heif-enc"); }

// Counts the differing bits in words 1 to 9, so from 0 to 576. Word 0, the histogram's hash, is
// left out. The loop is bounded by the first vector, so the second must be at least as long.
int WordDistance(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  int d = 0;
  for (size_t i = 1; i < a.size(); ++i) d += std::popcount(a[i] ^ b[i]);
  return d;
}

TEST_F(ImageDecodeTest, OnePictureInEveryFormat) {
  const fs::path src = P("photo.png");
  // Made in a run of its own, because every command below reads this file.
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "mandelbrot=s=480x320", "-frames:v", "1", src.string()})});
  std::vector<std::vector<std::string>> cmds = {
      imgtest::FfmpegArgs({"-i", src.string(), "-q:v", "2", P("photo.jpg").string()}),
      imgtest::FfmpegArgs({"-i", src.string(), "-c:v", "libwebp", "-quality", "95", P("photo.webp").string()}),
      imgtest::FfmpegArgs({"-i", src.string(), P("photo.tif").string()}),
      imgtest::FfmpegArgs({"-i", src.string(), "-pix_fmt", "bgr24", P("photo.bmp").string()}),
      imgtest::FfmpegArgs({"-i", src.string(), P("photo.gif").string()}),
      {"convert", src.string(), P("photo-im.tif").string()}};
  imgtest::RunAll(cmds);
  const bool heif = HaveHeifEnc();
  // Reads the JPEG, so it has to come after the run that writes it.
  if (heif) imgtest::RunAll({{"heif-enc", "-q", "90", "-o", P("photo.heic").string(), P("photo.jpg").string()}});
  TBitmapEx ref;
  ASSERT_TRUE(DecodeImagePlatform(U(src), ref));
  ASSERT_EQ(ref.Width(), 480);
  struct Row {
    const char* name;
    double psnr;
  };
  // The second number is the lowest accepted PSNR in decibels. TIFF and BMP should come back
  // almost unchanged, while the GIF's palette of at most 256 colours earns the lowest bar.
  std::vector<Row> rows = {{"photo.jpg", 28}, {"photo.webp", 24}, {"photo.tif", 40}, {"photo-im.tif", 40},
                           {"photo.bmp", 40}, {"photo.gif", 18}};
  if (heif) rows.push_back({"photo.heic", 21});  // encoded again from the JPEG
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmapEx b;
    ASSERT_TRUE(DecodeImagePlatform(U(P(r.name)), b));
    // A wrong size ends the test here, before two pictures of different sizes are compared pixel
    // by pixel.
    ASSERT_EQ(b.Width(), 480);
    ASSERT_EQ(b.Height(), 320);
    // Both sides are laid over white first, so a format that keeps alpha can be compared with one
    // that has none.
    EXPECT_GT(imgtest::Psnr(CompositeOverWhite(b), CompositeOverWhite(ref)), r.psnr);
  }
  // The skip stands this late so that the other formats are still checked on a machine without the
  // tool.
  if (!heif) GTEST_SKIP() << "heif-enc is not installed";
  // The HEIC made from the JPEG gives nearly the JPEG's signature.
  Worker wj, wh;
  File2HashMethod_TJPEGImage(U(P("photo.jpg")), wj.Sampler);
  File2HashMethod_LibAvCodec(U(P("photo.heic")), wh.Codec);
  EXPECT_EQ(wh.Sampler.MediaWidth(), 480);
  // 24 of 576 bits, about 4 percent, leaves room for the loss of encoding a second time.
  EXPECT_LE(WordDistance(wj.Words(), wh.Words()), 24);
}

TEST_F(ImageDecodeTest, HeifGridAndTurn) {
  if (!HaveHeifEnc()) GTEST_SKIP() << "heif-enc is not installed";
  // A picture larger than one tile is stored as a grid of tiles (heif-enc splits above 512).
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", imgtest::MarkerSource(1280, 720), "-vf",
                                        imgtest::MarkerFilter(1280, 720), "-frames:v", "1", P("big.png").string()})});
  imgtest::RunAll({{"heif-enc", "-q", "80", "-o", P("big.heic").string(), P("big.png").string()}});
  TBitmapEx b;
  ASSERT_TRUE(DecodeImagePlatform(U(P("big.heic")), b));
  // The size must be that of the whole picture and not of one tile, which would show that the grid
  // was put together.
  EXPECT_EQ(b.Width(), 1280);
  EXPECT_EQ(b.Height(), 720);
  EXPECT_EQ(imgtest::MarkerCorner(b), 0);
  TMediaInfo mi;
  class Item : public IVideoItem {
   public:
    UnicodeString P;
    UnicodeString Path() const override { return P; }
    sVideoFrameLists* FrameLists() override { return nullptr; }
    bool NeedsThumbnail() const override { return true; }
    int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 0; }
    int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 0; }
  } item;
  item.P = U(P("big.heic"));
  // No sampler is attached, as this test looks only at the size and never at a signature.
  TAVcodec codec;
  EXPECT_EQ(codec.ProcessImage(&item, 0, true, false, mi, nullptr), IMAGE_OK);
  EXPECT_EQ(mi.Width, 1280);
  EXPECT_EQ(mi.Height, 720);
}

// ---- the transparent thumbnail ---------------------------------------------------------------

class CacheItem : public IVideoItem {
 public:
  // The item holds its own copy of the target, so a later change to the caller's target has no
  // effect on it.
  CacheItem(UnicodeString path, sZkwCacheTarget target) : path_(std::move(path)), target_(std::move(target)) {}
  UnicodeString Path() const override { return path_; }
  sVideoFrameLists* FrameLists() override { return nullptr; }
  bool NeedsThumbnail() const override { return true; }
  int32_t WriteThumbnail(const TBitmapEx& b, int32_t angle) override {
    // The box is 512 x 512: a picture of 640 x 480 comes out 512 wide, one of 120 x 40 keeps its
    // size.
    return MakeZkwCacheThumbnail(target_, &b, angle, 512, 512);
  }
  int32_t WriteStripeFrame(const TBitmapEx& b, int32_t n, int32_t angle) override {
    return MakeZkwCacheVideoStripe(target_, &b, n, angle);
  }

 private:
  UnicodeString path_;
  sZkwCacheTarget target_;
};

TEST_F(ImageDecodeTest, TransparentThumbnailShowsCheckerboardBlendAndPicture) {
  // 120 x 40: thirds of alpha 0, 128 and 255 over pure red.
  pngtest::Spec s;
  s.Width = 120;
  s.Height = 40;
  s.ColourType = 6;
  for (uint32_t y = 0; y < 40; ++y) {
    std::string row;
    // Four bytes a pixel: red, green, blue, then alpha by thirds. The length 3 is needed because
    // the colour contains zero bytes, at which the string would otherwise end.
    for (uint32_t x = 0; x < 120; ++x) row += std::string("\xFF\0\0", 3) + char(x < 40 ? 0 : x < 80 ? 128 : 255);
    s.Rows.push_back(row);
  }
  WriteFile(P("alpha.png"), pngtest::Build(s));
  sZkwCacheTarget t;
  t.Folder = U(P("cache"));
  t.Transparent = true;
  CacheItem item(U(P("alpha.png")), t);
  TAVcodec codec;
  TMediaInfo mi;
  ASSERT_EQ(codec.ProcessImage(&item, 0, false, true, mi, nullptr), IMAGE_OK);
  TBitmapEx j;
  // The thumbnail is read back from the file, so the expected colours include the loss of JPEG.
  ASSERT_TRUE(LoadJpegFile(j, t.ThumbnailPath(), false));
  ASSERT_EQ(j.Width(), 120);
  // Compares in the bitmap's byte order of blue, green, red, and allows each channel to be off by
  // up to 13 for the JPEG loss.
  auto near = [](const uint8_t* p, int b, int g, int r) {
    return std::abs(p[0] - b) < 14 && std::abs(p[1] - g) < 14 && std::abs(p[2] - r) < 14;
  };
  // Transparent: the checkerboard's first colour 0xF5F6C8 in its first cell.
  EXPECT_TRUE(near(j.Pixel(8, 8), 0xF5, 0xF6, 0xC8));
  // x = 30 lies in another cell of the board, which shows its second colour, a light grey.
  EXPECT_TRUE(near(j.Pixel(30, 8), 0xDD, 0xDD, 0xDD));
  // Half: red mixed with the board.
  EXPECT_TRUE(near(j.Pixel(48, 8), (0xF5 * 127 + 127) / 255, (0xF6 * 127 + 127) / 255, (255 * 128 + 0xC8 * 127 + 127) / 255));
  // Opaque: the picture.
  EXPECT_TRUE(near(j.Pixel(100, 20), 0, 0, 255));
  // Without the transparent flag the same picture has no board: alpha 0 is black under the
  // red-free colour (the JPEG has no alpha to keep).
  t.Transparent = false;
  // A folder of its own keeps this thumbnail apart from the one made above.
  t.Folder = U(P("plain"));
  CacheItem plain(U(P("alpha.png")), t);
  ASSERT_EQ(codec.ProcessImage(&plain, 0, false, true, mi, nullptr), IMAGE_OK);
  ASSERT_TRUE(LoadJpegFile(j, t.ThumbnailPath(), false));
  EXPECT_FALSE(near(j.Pixel(8, 8), 0xF5, 0xF6, 0xC8));
}

TEST_F(ImageDecodeTest, ThumbnailOfAnOrientedJpegIsUpright) {
  // The marker picture is drawn at 640 x 480 but stored turned for orientation 6, so the file
  // itself is 480 x 640 and looks right only once the orientation is applied.
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", imgtest::MarkerSource(640, 480), "-vf",
                                        imgtest::MarkerFilter(640, 480) + "," + imgtest::StoreFilter(6), "-frames:v",
                                        "1", "-q:v", "3", P("raw6.jpg").string()})});
  fixtures::ExifSpec e;
  e.Orientation = 6;
  // The orientation is added as metadata beside the compressed pixels, which are not encoded
  // again.
  const std::string jpeg = fixtures::SpliceExif(ztest::ReadFileBytes(P("raw6.jpg")), fixtures::BuildExif(e));
  WriteFile(P("o6.jpg"), jpeg);
  sZkwCacheTarget t;
  t.Folder = U(P("c6"));
  CacheItem item(U(P("o6.jpg")), t);
  TAVcodec codec;
  TMediaInfo mi;
  ASSERT_EQ(codec.ProcessImage(&item, 0, false, true, mi, nullptr), IMAGE_OK);
  EXPECT_EQ(mi.Angle, 270);
  TBitmapEx j;
  ASSERT_TRUE(LoadJpegFile(j, t.ThumbnailPath(), false));
  // Upright, 640 x 480 shrinks into the box as 512 x 384. Left sideways it would be 384 wide, so
  // the width alone shows whether the turn was made.
  EXPECT_EQ(j.Width(), 512);
  EXPECT_EQ(imgtest::MarkerCorner(j), 0);
  // With ET_Jpeg off the orientation is not read.
  MediaSettings().ET_Jpeg = 0;
  EXPECT_EQ(ImageExifAngle(U(P("o6.jpg"))), 0);
  // The viewer's platform decode gives it as stored, the BMP memory the same size.
  TBitmapEx stored;
  ASSERT_TRUE(DecodeImagePlatform(U(P("o6.jpg")), stored));
  EXPECT_EQ(stored.Width(), 480);
  sBmpImage bmp;
  ASSERT_EQ(codec.ProcessImage(&item, 1, false, false, mi, &bmp), IMAGE_OK);
  TBitmapEx loaded;
  // LoadFromMemory returns the format it recognised, and 0x1003 is the format the identity cards
  // give .bmp. The buffer is therefore a complete BMP file and not bare pixels.
  ASSERT_EQ(loaded.LoadFromMemory(bmp.Image.data(), bmp.Image.size()), 0x1003u);
  EXPECT_EQ(loaded.Width(), 480);
  EXPECT_EQ(loaded.Height(), 640);
}

// ---- mutation loops --------------------------------------------------------------------------

// Deterministic mutants of a fixture: bit flips, truncations every 1/64 of the length, and
// stomps of aligned 2- and 4-byte fields.
template <class F>
void ForEachMutant(const std::string& seed, int count, F&& f) {
  // The fixed seed gives the same mutants on each run, so a failure can be repeated. The fixture
  // must not be empty, since positions are taken modulo its length.
  std::mt19937 rng(12345);
  int made = 0;
  // Gives up to 63 prefixes, from 1/64 to 63/64 of the length; the whole fixture is not among
  // them.
  for (int k = 1; k < 64 && made < count; ++k, ++made) f(seed.substr(0, seed.size() * k / 64));
  const uint32_t stomps[] = {0, 0xFFFFFFFF, 0x7FFFFFFF};
  // A larger fixture is hit at about 120 places with three values each. Together with the 63
  // prefixes that is roughly 423 mutants, which leaves some of a count of 500 for the bit flips.
  for (size_t at = 0; at + 4 <= seed.size() && made < count; at += std::max<size_t>(4, seed.size() / 120)) {
    for (uint32_t v : stomps) {
      std::string m = seed;
      // Alternates between four and two overwritten bytes as the position moves on. The loop's
      // condition at + 4 <= size keeps the longer write inside the string.
      std::memcpy(&m[at], &v, (at / 4) % 2 ? 2 : 4);
      f(m);
      ++made;
    }
  }
  while (made < count) {
    std::string m = seed;
    // One to four flips, each at a random byte and bit.
    const int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) m[rng() % m.size()] ^= char(1 << (rng() % 8));
    f(m);
    ++made;
  }
}

TEST_F(ImageDecodeTest, MutantsOfJpegPngAndEmbeddedPictures) {
  std::vector<std::vector<std::string>> cmds = {
      imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", P("m.jpg").string()}),
      imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=48x40", "-frames:v", "1", "-pix_fmt", "rgba",
                           P("m.png").string()}),
      imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=40x32", "-frames:v", "1", "-pix_fmt", "pal8",
                           P("p.png").string()})};
  imgtest::RunAll(cmds);
  const std::string jpg = ztest::ReadFileBytes(P("m.jpg"));
  const std::string png = ztest::ReadFileBytes(P("m.png"));
  const std::string pal = ztest::ReadFileBytes(P("p.png"));
  const auto start = std::chrono::steady_clock::now();
  int decoded = 0;
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // Runs one decode and counts a success. Returning false is a fine outcome for a damaged file,
  // and the one exception accepted is the size refusal. An exception of another type is not caught
  // and fails the test.
  auto guarded = [&](auto&& f) {
    try {
      if (f()) ++decoded;
    } catch (const ExceptionEx& e) {
      EXPECT_TRUE(e.Message == u"Bad image dimension!") << platform::ToUtf8(e.Message);
    }
  };
  ForEachMutant(jpg, 500, [&](const std::string& m) {
    guarded([&] {
      sDecodedPicture d;
      return DecodeJpegPicture(bytes(m), m.size(), d) && d.Bitmap.Width() > 0;
    });
    // The same mutant goes through the decoder again with its optional last argument set, so that
    // road is covered as well.
    guarded([&] {
      sDecodedPicture d;
      return DecodeJpegPicture(bytes(m), m.size(), d, 24);
    });
  });
  // One fixture has alpha and the other a palette, so damaged palettes are tried too. Each mutant
  // goes to both PNG decoders, for sampling and for showing.
  for (const std::string* seed : {&png, &pal})
    ForEachMutant(*seed, 500, [&](const std::string& m) {
      guarded([&] {
        sDecodedPicture d;
        return DecodePngPicture(bytes(m), m.size(), d);
      });
      guarded([&] {
        sDecodedPicture d;
        return DecodePngForDisplay(bytes(m), m.size(), d);
      });
    });
  // The embedded picture of a TIFF-wrapped preview: whatever FindPicture returns is decoded.
  fixtures::ExifSpec e;
  // Only the address is stored, so the JPEG must live until BuildExif has run.
  e.Preview = &jpg;
  const std::string tiff = fixtures::BuildExif(e);
  ForEachMutant(tiff, 500, [&](const std::string& m) {
    TExif exif;
    exif.OpenMemory(bytes(m), m.size());
    // A wrapper too damaged to parse is an accepted end for a mutant, and there is nothing to
    // decode after it.
    if (exif.Parse() != 0) return;
    const sPictureIFD* p = exif.FindPicture(0, 0, 0);
    TBitmapEx b;
    // FindPicture may give null when the damage has hidden the picture, so the pointer is tested
    // first.
    if (p && p->ToBitmap(b)) {
      ++decoded;
      // The width in the picture's record must agree with the decoded bitmap, even when the
      // record's bytes were altered.
      EXPECT_EQ(b.Width(), p->Width);
    }
  });
  EXPECT_GT(decoded, 100);  // the loops reach the decoders, not only their first checks
  // A limit on all the loops together, to notice a mutant that sends a decoder into very long
  // work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
