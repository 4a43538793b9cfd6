// The desktop's thumbnail cache as the grid and the viewer read it, and the shell thumbnail
// with the program's own extraction first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/IdCards.h"
#include "media/MediaSettings.h"
#include "media/Thumbnail2Image.h"
#include "platform/process.h"
#include "platform/thumbcache.h"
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
using namespace platform;

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class PathItem : public IVideoItem {
 public:
  explicit PathItem(UnicodeString p) : p_(std::move(p)) {}
  UnicodeString Path() const override { return p_; }
  sVideoFrameLists* FrameLists() override { return nullptr; }
  bool NeedsThumbnail() const override { return true; }
  int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 0; }
  int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 0; }

 private:
  UnicodeString p_;
};

class ThumbCacheTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    MediaSettings() = sMediaSettings{};
    const char* old = std::getenv("XDG_CACHE_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    cache_ = tmp() / "xdg-cache";
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    // A name with blanks, "%" and letters outside ASCII.
    file_ = tmp() / "My photo 100% ç-é.dat";
    WriteFile(file_, "not a picture at all");
    struct stat st{};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    mtime_ = int64_t(st.st_mtime);
    // The URI and its MD5 as Python's standard library makes them.
    std::string out;
    ASSERT_EQ(platform::RunProcessOutput(
                  {"python3", "-c",
                   "import sys,urllib.parse,hashlib;u='file://'+urllib.parse.quote(sys.argv[1].encode(),"
                   "safe=\"/!$&'()*+,:=@\");print(u);print(hashlib.md5(u.encode()).hexdigest())",
                   file_.string()},
                  out),
              0);
    const size_t nl = out.find('\n');
    uri_ = out.substr(0, nl);
    md5_ = out.substr(nl + 1, 32);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    WithPlainLog::TearDown();
  }
  // A thumbnail PNG of w x h in a bucket (or "fail/app") for the file.
  void Put(const std::string& bucket, int w, int h, const std::string& uri, int64_t mtime) {
    pngtest::Spec s;
    s.Width = uint32_t(w);
    s.Height = uint32_t(h);
    s.ColourType = 6;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) row += std::string("\x10\x80\xF0\xFF", 4);
      s.Rows.push_back(row);
    }
    s.Texts = {{"Software", "test"}, {"Thumb::URI", uri}, {"Thumb::MTime", std::to_string(mtime)}};
    WriteFile(cache_ / "thumbnails" / bucket / (md5_ + ".png"), pngtest::Build(s));
  }
  uint32_t Ask(int size, uint32_t flags, TBitmapEx& b, uint32_t& cf) { return GetShellThumbnail(U(file_), size, flags, b, cf); }

  fs::path cache_, file_;
  std::string uri_, md5_, old_;
  int64_t mtime_ = 0;
  bool hadOld_ = false;
};

TEST_F(ThumbCacheTest, UriAndNameOfTheFile) {
  EXPECT_EQ(ThumbnailUri(U(file_)), uri_);
  EXPECT_NE(uri_.find("My%20photo%20100%25%20%C3%A7-%C3%A9.dat"), std::string::npos);
  Put("large", 256, 192, uri_, mtime_);
  const ThumbCacheAnswer a = LookupThumbnail(U(file_), 256);
  EXPECT_EQ(a.Result, ThumbCacheAnswer::Hit);
  EXPECT_EQ(a.File, U(cache_ / "thumbnails" / "large" / (md5_ + ".png")));
}

TEST_F(ThumbCacheTest, OutcomesOfCacheOnlyAndForcedLookups) {
  TBitmapEx b;
  uint32_t cf = 0;
  // Nothing cached.
  EXPECT_EQ(Ask(256, WTS_INCACHEONLY, b, cf), STG_E_FILENOTFOUND);
  EXPECT_EQ(Ask(256, WTS_FORCEEXTRACTION, b, cf), WTS_E_FAILEDEXTRACTION);
  // A hit in the bucket that covers the size.
  Put("large", 256, 192, uri_, mtime_);
  ASSERT_EQ(Ask(200, WTS_INCACHEONLY, b, cf), 0u);
  EXPECT_EQ(cf, WTS_CACHED);
  EXPECT_EQ(b.Width(), 256);
  EXPECT_EQ(b.Height(), 192);
  EXPECT_EQ(b.AlphaFormat, TAlphaFormat::afDefined);
  EXPECT_EQ(b.Pixel(0, 0)[0], 0xF0);  // blue
  // Only a smaller bucket for a larger request: low quality.
  ASSERT_EQ(Ask(512, WTS_INCACHEONLY, b, cf), 0u);
  EXPECT_EQ(cf, WTS_CACHED | WTS_LOWQUALITY);
  // A stale modification time and a wrong URI are misses.
  Put("large", 256, 192, uri_, mtime_ + 1);
  EXPECT_EQ(Ask(256, WTS_INCACHEONLY, b, cf), STG_E_FILENOTFOUND);
  Put("large", 256, 192, uri_ + "x", mtime_);
  EXPECT_EQ(Ask(256, WTS_INCACHEONLY, b, cf), STG_E_FILENOTFOUND);
  EXPECT_TRUE(b.Empty());
  // A recorded failure is a failed extraction in both modes; a stale one is not.
  Put("fail/gnome-thumbnail-factory", 1, 1, uri_, mtime_ - 5);
  EXPECT_EQ(Ask(256, WTS_INCACHEONLY, b, cf), STG_E_FILENOTFOUND);
  Put("fail/gnome-thumbnail-factory", 1, 1, uri_, mtime_);
  EXPECT_EQ(Ask(256, WTS_INCACHEONLY, b, cf), WTS_E_FAILEDEXTRACTION);
  EXPECT_EQ(Ask(256, WTS_FORCEEXTRACTION, b, cf), WTS_E_FAILEDEXTRACTION);
  // A damaged PNG is a miss, never a crash.
  WriteFile(cache_ / "thumbnails" / "x-large" / (md5_ + ".png"), "\x89PNG\r\n\x1a\nbroken");
  fs::remove(cache_ / "thumbnails" / "fail" / "gnome-thumbnail-factory" / (md5_ + ".png"));
  EXPECT_EQ(Ask(512, WTS_INCACHEONLY, b, cf), STG_E_FILENOTFOUND);
  // Nothing was written into the cache.
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(cache_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

TEST_F(ThumbCacheTest, TextsAfterThePixelsAreRead) {
  // Some thumbnailers write their texts after IDAT; a damaged chunk ends the search.
  pngtest::Spec s;
  s.Width = s.Height = 2;
  s.Rows = {std::string(6, '\x40'), std::string(6, '\x80')};
  s.Texts = {{"Software", "test"}};
  s.LateTexts = {{"Thumb::URI", uri_}, {"Thumb::MTime", std::to_string(mtime_)}};
  const std::string late = pngtest::Build(s);
  const fs::path file = cache_ / "thumbnails" / "normal" / (md5_ + ".png");
  WriteFile(file, late);
  ThumbCacheAnswer a = LookupThumbnail(U(file_), 128);
  EXPECT_EQ(a.Result, ThumbCacheAnswer::Hit);
  EXPECT_EQ(a.File, U(file));

  // Whether a key is found in the file as written, with one byte of IDAT's data changed, and cut
  // inside IDAT.
  const size_t idat = late.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string bad = late;
  bad[idat + 6] = char(bad[idat + 6] ^ 0x01);
  struct Case {
    const char* Name;
    std::string Png;
    const char* Key;
    bool Found;
  } cases[] = {
      {"early text", late, "Software", true},
      {"late text", late, "Thumb::MTime", true},
      {"absent key", late, "Thumb::Size", false},
      {"late text behind a bad CRC", bad, "Thumb::URI", false},
      {"text before a bad CRC", bad, "Software", true},
      {"cut inside IDAT", late.substr(0, idat + 8), "Thumb::URI", false},
  };
  for (const Case& c : cases) {
    std::string v;
    EXPECT_EQ(PngTextValue(c.Png, c.Key, v), c.Found) << c.Name;
  }
  std::string v;
  ASSERT_TRUE(PngTextValue(late, "Thumb::URI", v));
  EXPECT_EQ(v, uri_);
  WriteFile(file, bad);
  a = LookupThumbnail(U(file_), 128);
  EXPECT_EQ(a.Result, ThumbCacheAnswer::Missing);
}

TEST_F(ThumbCacheTest, ExtractItemPrefersTheProgramsOwnPictures) {
  if (!audiotest::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
  // A file no decoder reads: the desktop's thumbnail, or none.
  PathItem doc(U(file_));
  std::unique_ptr<TBitmapEx> out;
  TMediaInfo mi;
  TThumbnail2Image::ExtractItem(&doc, out, mi);
  EXPECT_EQ(out, nullptr);
  Put("x-large", 300, 200, uri_, mtime_);
  TThumbnail2Image::ExtractItem(&doc, out, mi);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Width(), 300);

  // A RAW with a 640 x 480 preview: the preview, whether or not the desktop has a thumbnail.
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1",
                                        (tmp() / "prev.jpg").string()})});
  const std::string preview = ztest::ReadFileBytes(tmp() / "prev.jpg");
  fixtures::ExifSpec e;
  e.Preview = &preview;
  e.Orientation = 8;
  e.Width = 4000;
  e.Height = 3000;
  WriteFile(tmp() / "shot.dng", fixtures::BuildExif(e));
  PathItem raw(U(tmp() / "shot.dng"));
  TMediaInfo rmi;
  TThumbnail2Image::ExtractItem(&raw, out, rmi);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Width(), 640);
  EXPECT_EQ(rmi.Width, 4000);
  EXPECT_EQ(rmi.Height, 3000);
  EXPECT_EQ(rmi.BitDepth, 24);
  EXPECT_EQ(rmi.Angle, 90);
  // The RAW's signature comes from the same picture, with the photo's size and turn.
  TImageHash hash(24);
  TImageGridSampler sampler(&hash, 0, 0);
  TAVcodec codec(&sampler);
  ASSERT_TRUE(File2HashMethod(CODEC_THUMBCACHE, U(tmp() / "shot.dng"), codec, sampler));
  EXPECT_EQ(sampler.Width(), 640);
  EXPECT_EQ(sampler.MediaWidth(), 4000);
  EXPECT_EQ(sampler.Angle(), 90);
  // A camera listed in ETDMM gives no picture of its own.
  MediaSettings().ETDMM = u"Other:X|Canon:EOS 5D Mark IV|";
  TThumbnail2Image::ExtractItem(&raw, out, rmi);
  EXPECT_EQ(out, nullptr);
  MediaSettings().ETDMM = sMediaSettings{}.ETDMM;
  // ET_Raw 0 turns the embedded picture off.
  MediaSettings().ET_Raw = 0;
  TThumbnail2Image::ExtractItem(&raw, out, rmi);
  EXPECT_EQ(out, nullptr);

  // A picture FFmpeg reads: its first frame, scaled to fit 512.
  imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=1024x256", "-frames:v", "1",
                                        (tmp() / "wide.webp").string()})});
  PathItem webp(U(tmp() / "wide.webp"));
  TThumbnail2Image::ExtractItem(&webp, out, mi);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Width(), 512);
  EXPECT_EQ(out->Height(), 128);
}

}  // namespace
