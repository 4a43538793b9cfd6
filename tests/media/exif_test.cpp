/*
 * Builds pictures and containers in memory, parses them with TExif and compares the resulting
 * TMediaInfo with an expected row. FullRow describes the unedited fixture, and a test edits the
 * fixture and its row side by side, so a field it did not touch must keep its value. Most tests go
 * through Read, which opens, parses and fills in that order, and keep the TExif when they also
 * want its embedded pictures. The sample JPEGs are made once for the suite and shared through
 * static pointers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "media/Exif.h"
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/support/ExifFixture.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ExifSpec;

// FILETIME counts 100 ns ticks from 1601; this is the tick count at the start of Unix time in
// 1970.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
// One second is ten million ticks, so s = 1 gives 116444736010000000. A negative s also works, as
// the unsigned wrap-around cancels out in the sum.
uint64_t FileTimeOfUnix(int64_t s) { return kUnixEpochTicks + uint64_t(s) * 10000000ull; }

// Every field of the record, as a row.
struct Row {
  int32_t Width = 0, Height = 0, Angle = 0;
  uint64_t Date = 0;
  float Lat = -32768.0f, Lon = -32768.0f;
  int16_t Alt = -32768;
  const char16_t* Maker = u"";
  const char16_t* Model = u"";
  const char16_t* Serial = u"";
  int32_t ExpNum = 0, ExpDen = 0;
  uint16_t Iso = 0;
  double FNumber = 0, Focal = 0;
  const char16_t* Keywords = u"";
  int32_t Rating = 0;
  uint32_t Present = 0;
};

void ExpectRow(const TMediaInfo& mi, const Row& r, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(mi.Width, r.Width);
  EXPECT_EQ(mi.Height, r.Height);
  EXPECT_EQ(mi.Angle, r.Angle);
  // Fields without a column in Row are checked against zero or empty here and below, so a parser
  // that strays into audio, video or tag fields fails in each test that uses this function.
  EXPECT_EQ(mi.BitDepth, 0);
  EXPECT_EQ(mi.CodecId, 0u);
  EXPECT_EQ(mi.DurationMs, 0);
  EXPECT_EQ(mi.Channels, 0);
  EXPECT_EQ(mi.SampleRate, 0);
  EXPECT_EQ(mi.BitRate, 0);
  EXPECT_EQ(mi.FrameRate, 0u);
  EXPECT_EQ(platform::FileTimeToUInt64(mi.DateTaken), r.Date);
  // The positions are compared with a tolerance, as they are floats and need not match the literal
  // to the last bit.
  EXPECT_NEAR(mi.GpsLatitude, r.Lat, 1e-4);
  EXPECT_NEAR(mi.GpsLongitude, r.Lon, 1e-4);
  EXPECT_EQ(mi.GpsAltitude, r.Alt);
  EXPECT_EQ(mi.CameraMaker, r.Maker);
  EXPECT_EQ(mi.CameraModel, r.Model);
  EXPECT_EQ(mi.CameraSerial, r.Serial);
  EXPECT_EQ(mi.ExposureNum, r.ExpNum);
  EXPECT_EQ(mi.ExposureDen, r.ExpDen);
  EXPECT_EQ(mi.ISO, r.Iso);
  EXPECT_DOUBLE_EQ(mi.FNumber, r.FNumber);
  EXPECT_DOUBLE_EQ(mi.FocalLength, r.Focal);
  EXPECT_EQ(mi.Title, u"");
  EXPECT_EQ(mi.Album, u"");
  EXPECT_EQ(mi.Artist, u"");
  EXPECT_EQ(mi.Genre, u"");
  EXPECT_EQ(mi.Comment, u"");
  EXPECT_EQ(mi.Track, 0);
  EXPECT_EQ(mi.Year, 0);
  EXPECT_EQ(mi.Keywords, r.Keywords);
  EXPECT_EQ(mi.Rating, r.Rating);
  EXPECT_EQ(mi.Cover, nullptr);
  EXPECT_EQ(mi.Present, r.Present) << std::hex << mi.Present << " against " << r.Present;
}

// The row the default fixture gives.
Row FullRow() {
  Row r;
  r.Width = 640;
  r.Height = 480;
  r.Date = FileTimeOfUnix(1626258030);
  r.Lat = 48.8584f;
  r.Lon = 2.2945f;
  r.Alt = 356;  // 355.5 rounded
  r.Maker = u"Canon";
  r.Model = u"EOS 5D Mark IV";
  r.Serial = u"032021001234";
  // The exposure is expected unreduced, as 10/2500 and not as 1/250.
  r.ExpNum = 10;
  r.ExpDen = 2500;
  r.Iso = 400;
  r.FNumber = 2.8;
  r.Focal = 50.0;
  r.Keywords = u"alpha;beta";
  r.Rating = 4;
  // MI_ORIENTATION is set although Angle is 0: the bit tells that the tag was there, not that the
  // picture is turned.
  r.Present = MI_DATE | MI_GPS | MI_CAMERA | MI_MAKER | MI_EXPOSURE | MI_ISO | MI_ORIENTATION | MI_FNUMBER |
              MI_FOCAL | MI_KEYWORDS | MI_RATING | MI_STREAM;
  return r;
}

// Pass keep to go on using the reader afterwards; otherwise a local one is used and dropped. The
// parse result is handed out rather than asserted, and the record is filled even after a failed
// parse, so unrecognised data can take this path too.
TMediaInfo Read(const std::string& bytes, int32_t* parse = nullptr, TExif* keep = nullptr) {
  TExif local;
  TExif& exif = keep ? *keep : local;
  EXPECT_EQ(exif.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  const int32_t r = exif.Parse();
  if (parse) *parse = r;
  TMediaInfo mi;
  // The mask has every bit set, so each field group is asked for.
  exif.FillMediaInfo(mi, 0xFFFFFFFFu);
  return mi;
}

class ExifTest : public ztest::HermeticTest {
 protected:
  // The directory is created first because the JPEGs are made in it. It stays for the whole suite,
  // and later tests use it to make pictures of other sizes.
  static void SetUpTestSuite() {
    dir_ = new ztest::TempDir();
    photo_ = new std::string(fixtures::MakeJpeg(dir_->path(), 640, 480));
    thumb_ = new std::string(fixtures::MakeJpeg(dir_->path(), 160, 120));
    preview_ = new std::string(fixtures::MakeJpeg(dir_->path(), 1616, 1080));
  }
  static void TearDownTestSuite() {
    delete photo_;
    delete thumb_;
    delete preview_;
    delete dir_;
  }
  void SetUp() override {
    ztest::HermeticTest::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, so a missing tool shows up as
    // this message and not as a string of parse errors.
    ASSERT_GT(photo_->size(), 100u) << "the ffmpeg tool made no picture";
  }

  static ztest::TempDir* dir_;
  static std::string* photo_;
  static std::string* thumb_;
  static std::string* preview_;
};
ztest::TempDir* ExifTest::dir_ = nullptr;
std::string* ExifTest::photo_ = nullptr;
std::string* ExifTest::thumb_ = nullptr;
std::string* ExifTest::preview_ = nullptr;

TEST_F(ExifTest, JpegValuesInBothByteOrders) {
  struct Case {
    const char* Name;
    // Edits the fixture and the expected row together. The lambdas capture nothing, which is what
    // lets them convert to this plain function pointer.
    void (*Edit)(ExifSpec&, Row&);
  } cases[] = {
      {"full", [](ExifSpec&, Row&) {}},
      {"south west, below sea level",
       [](ExifSpec& e, Row& r) {
         e.LatRef = 'S';
         e.LonRef = 'W';
         e.AltRef = 1;
         r.Lat = -r.Lat;
         r.Lon = -r.Lon;
         // The altitude of 355.5 is rounded away from zero on both sides of sea level: 356 above,
         // -356 below. Cutting off the fraction would give -355.
         r.Alt = -356;
       }},
      {"no DateTimeOriginal: DateTime",
       [](ExifSpec& e, Row& r) {
         e.DateOriginal.clear();
         r.Date = FileTimeOfUnix(1577934245);
       }},
      {"no date at all",
       [](ExifSpec& e, Row& r) {
         e.DateOriginal.clear();
         e.DateTime.clear();
         // With neither date tag the value is 0 and the MI_DATE bit must go as well, so callers
         // can tell an absent date by the bit alone.
         r.Date = 0;
         r.Present &= ~MI_DATE;
       }},
      {"no GPS",
       [](ExifSpec& e, Row& r) {
         e.Gps = false;
         r.Lat = r.Lon = -32768.0f;
         r.Alt = -32768;
         r.Present &= ~MI_GPS;
       }},
      {"a broken date",
       [](ExifSpec& e, Row& r) {
         // Month 13 makes the date invalid, and the expected value is that of DateTime, just as if
         // DateTimeOriginal were absent. The length of 20 keeps the closing NUL in the tag's
         // value.
         e.DateOriginal = std::string("2021:13:14 10:20:30\0", 20);
         r.Date = FileTimeOfUnix(1577934245);
       }},
      {"rating above 5", [](ExifSpec& e, Row& r) { e.Rating = 9; r.Rating = 5; }},
      {"no orientation tag",
       [](ExifSpec& e, Row& r) {
         e.Orientation = 0;
         r.Present &= ~MI_ORIENTATION;
       }},
  };
  for (bool big : {false, true})
    for (const Case& c : cases) {
      ExifSpec e;
      e.Big = big;
      // Fixture and row start afresh for each case and byte order, so edits cannot add up.
      Row r = FullRow();
      c.Edit(e, r);
      // Starts at a value that is not success, so a result that was never written cannot pass for
      // 0.
      int32_t parse = -1;
      const TMediaInfo mi = Read(fixtures::SpliceExif(*photo_, fixtures::BuildExif(e)), &parse);
      EXPECT_EQ(parse, 0);
      ExpectRow(mi, r, std::string(c.Name) + (big ? " MM" : " II"));
    }
}

TEST_F(ExifTest, OrientationOneToEight) {
  // Indexed by the orientation, with entry 0 unused. Only 3, 6 and 8 give an angle (180, 270 and
  // 90); the mirrored forms 2, 4, 5 and 7 are reported as 0.
  const int32_t angles[9] = {0, 0, 0, 180, 0, 0, 270, 0, 90};
  for (int o = 1; o <= 8; ++o) {
    ExifSpec e;
    e.Orientation = o;
    TExif exif;
    const TMediaInfo mi = Read(fixtures::SpliceExif(*photo_, fixtures::BuildExif(e)), nullptr, &exif);
    EXPECT_EQ(exif.GetOrientation(), o);
    EXPECT_EQ(mi.Angle, angles[o]) << o;
  }
  // A JPEG without EXIF data: the orientation falls back to 1, the make and model are empty and no
  // pictures are listed.
  TExif none;
  Read(*photo_, nullptr, &none);
  EXPECT_EQ(none.GetOrientation(), 1);
  EXPECT_EQ(none.GetMakeModel(), u"");
  EXPECT_TRUE(none.Pictures().empty());
  int32_t w = 0, h = 0;
  ASSERT_TRUE(none.GetDimensions(w, h));  // from the frame header
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST_F(ExifTest, MakeModelIsTrimmedAndJoined) {
  ExifSpec e;
  TExif exif;
  Read(fixtures::SpliceExif(*photo_, fixtures::BuildExif(e)), nullptr, &exif);
  EXPECT_EQ(exif.GetMakeModel(), u"Canon:EOS 5D Mark IV");
  // The explicit length of 10 puts the NUL inside the string, and the model below ends in three
  // spaces. Both must be gone before the two parts are joined with a colon.
  e.Make = std::string("Panasonic\0", 10);
  e.Model = std::string("DMC-FX12   ", 11);
  TExif other;
  Read(fixtures::SpliceExif(*photo_, fixtures::BuildExif(e)), nullptr, &other);
  EXPECT_EQ(other.GetMakeModel(), u"Panasonic:DMC-FX12");
}

TEST_F(ExifTest, EveryContainerGivesTheSameRow) {
  ExifSpec spec;
  // Orientation 6 gives the angle 270, which differs from the default of 0, so a container whose
  // orientation tag gets lost cannot pass unnoticed.
  spec.Orientation = 6;
  Row row = FullRow();
  row.Angle = 270;
  const std::string tiffII = fixtures::BuildExif(spec);
  ExifSpec mm = spec;
  mm.Big = true;
  const std::string tiffMM = fixtures::BuildExif(mm);

  // A PSD made by ImageMagick, with our EXIF resource in front of its own.
  const fs::path png = tmp() / "g.png";
  const fs::path psd = tmp() / "g.psd";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=64x48", "-frames:v", "1", png.string()}),
            0);
  ASSERT_EQ(platform::RunProcess({"convert", png.string(), psd.string()}), 0);
  const std::string psdBytes = ztest::ReadFileBytes(psd);
  ASSERT_GT(psdBytes.size(), 30u);

  // ORF and RW2 keep the walker but change the magic.
  auto magic = [](std::string t, const char* head) {
    // Only the first four bytes change. The length stays the same, so the offsets inside the TIFF
    // data remain valid.
    t.replace(0, 4, head, 4);
    return t;
  };
  // PNG: an eXIf chunk after IHDR (the CRC is not read); WebP: an EXIF chunk after VP8X.
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string pngBytes = ztest::ReadFileBytes(png);
  ASSERT_GT(pngBytes.size(), 33u);
  auto pngWith = [&](const std::string& tiff) {
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk: length 4, type 4,
    // data 13 and CRC 4. The new chunk goes right behind them, with four zero bytes in the place
    // of its CRC.
    return pngBytes.substr(0, 33) + be32(uint32_t(tiff.size())) + "eXIf" + tiff + std::string(4, '\0') + pngBytes.substr(33);
  };
  auto webpWith = [&](const std::string& exif) {
    // The canvas is 64 by 48, stored less one as 0x3f and 0x2f. The row still wants 640 by 480, so
    // the size in the EXIF data must win. An EXIF payload of odd length gets one zero byte of
    // padding, which its own length field does not count.
    std::string body = "WEBP" + std::string("VP8X") + le32(10) + std::string("\x08\0\0\0\x3f\0\0\x2f\0\0", 10) +
                       "EXIF" + le32(uint32_t(exif.size())) + exif + (exif.size() % 2 ? std::string(1, '\0') : "");
    // The RIFF size covers everything after itself, including the WEBP mark and any padding.
    return "RIFF" + le32(uint32_t(body.size())) + body;
  };
  struct Container {
    const char* Name;
    std::string Bytes;
    TExif::Container Kind;
  } containers[] = {
      {"PNG", pngWith(tiffMM), TExif::Container::Png},
      {"WebP", webpWith(tiffII), TExif::Container::WebP},
      {"WebP with the Exif prefix", webpWith(std::string("Exif\0\0", 6) + tiffMM + "x"), TExif::Container::WebP},
      {"JPEG II", fixtures::SpliceExif(*photo_, tiffII), TExif::Container::Jpeg},
      {"JPEG MM", fixtures::SpliceExif(*photo_, tiffMM), TExif::Container::Jpeg},
      {"TIFF II", tiffII, TExif::Container::Tiff},
      {"TIFF MM", tiffMM, TExif::Container::Tiff},
      {"ORF IIRO", magic(tiffII, "IIRO"), TExif::Container::Tiff},
      {"ORF IIRS", magic(tiffII, "IIRS"), TExif::Container::Tiff},
      {"ORF MMOR", magic(tiffMM, "MMOR"), TExif::Container::Tiff},
      {"RW2", magic(tiffII, "IIU\0"), TExif::Container::Tiff},
      {"HEIF item in mdat", fixtures::HeifWithExif(tiffII, false), TExif::Container::Isobmff},
      {"AVIF item in idat", fixtures::HeifWithExif(tiffMM, true, "avif"), TExif::Container::Isobmff},
      {"PSD", fixtures::InjectPsdResources(psdBytes, fixtures::Irb(1058, tiffMM)), TExif::Container::Psd},
      {"MRW", fixtures::MrwFile(tiffMM), TExif::Container::Mrw},
      {"RAF", fixtures::RafFile(fixtures::SpliceExif(*photo_, tiffII)), TExif::Container::Raf},
      {"JPEG XL", fixtures::JxlWithExif(tiffMM), TExif::Container::Jxl},
      {"JPEG 2000", fixtures::Jp2WithExif(tiffII), TExif::Container::Jp2},
      {"CR3",
       fixtures::Cr3File(fixtures::BuildExifPart(spec, fixtures::ExifPart::Ifd0),
                         fixtures::BuildExifPart(spec, fixtures::ExifPart::Exif),
                         fixtures::BuildExifPart(spec, fixtures::ExifPart::Gps), *preview_),
       TExif::Container::Cr3},
  };
  // The same row is checked for each container, so a difference points at the code that finds the
  // EXIF block and not at the tag reading.
  for (const Container& c : containers) {
    TExif exif;
    int32_t parse = -1;
    const TMediaInfo mi = Read(c.Bytes, &parse, &exif);
    EXPECT_EQ(parse, 0) << c.Name;
    EXPECT_EQ(exif.Kind(), c.Kind) << c.Name;
    ExpectRow(mi, row, c.Name);
    // The CR3 file also carries the 1616 x 1080 preview, which a search for 512 must find.
    if (c.Kind == TExif::Container::Cr3) {
      const sPictureIFD* p = exif.FindPicture(512, 0, 0);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Width, 1616);
    }
  }
}

TEST_F(ExifTest, CiffHeapsGiveTheirOwnFields) {
  // Four little-endian 32-bit values: width, height, the bits of the float 1.0 and a rotation. The
  // rotation of 90 comes out as an Angle of 270.
  std::string info;
  fixtures::PutLE(info, 3000, 4);
  fixtures::PutLE(info, 2000, 4);
  fixtures::PutLE(info, 0x3F800000, 4);
  fixtures::PutLE(info, 90, 4);
  std::string date;
  fixtures::PutLE(date, 1083827289, 4);
  fixtures::PutLE(date, 0, 4);
  fixtures::PutLE(date, 0, 4);
  // Maker and model share one record, each closed by a NUL: 5 + 1 + 13 + 1 = 20 bytes. This heap
  // is then nested in the root heap as one of its entries.
  const std::string props = fixtures::CiffHeap({{0x080A, std::string("Canon\0Canon EOS 10D\0", 20)}, {0x1810, info}});
  const std::string root = fixtures::CiffHeap({{0x300A, props}, {0x180E, date}, {0x2007, *thumb_}});
  TExif exif;
  int32_t parse = -1;
  const TMediaInfo mi = Read(fixtures::CiffFile(root), &parse, &exif);
  EXPECT_EQ(parse, 0);
  EXPECT_EQ(exif.Kind(), TExif::Container::Ciff);
  // Starts from an empty row and not from FullRow, because this file has no position, exposure,
  // keywords or rating, and their bits must stay clear.
  Row r;
  r.Width = 3000;
  r.Height = 2000;
  r.Angle = 270;
  r.Date = FileTimeOfUnix(1083827289);
  r.Maker = u"Canon";
  r.Model = u"Canon EOS 10D";
  r.Present = MI_DATE | MI_CAMERA | MI_MAKER | MI_ORIENTATION | MI_STREAM;
  ExpectRow(mi, r, "CIFF");
  // The maker is put in front even though the model already begins with it.
  EXPECT_EQ(exif.GetMakeModel(), u"Canon:Canon EOS 10D");
  ASSERT_EQ(exif.Pictures().size(), 1u);
  EXPECT_EQ(exif.Pictures()[0].Width, 160);
}

TEST_F(ExifTest, ImageMagickTiffOrientations) {
  const fs::path png = tmp() / "o.png";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=96x64", "-frames:v", "1", png.string()}),
            0);
  // The ImageMagick names in the order of the EXIF values, so the index is the number the reader
  // must return. Entry 0 is only a filler.
  const char* names[9] = {"", "top-left", "top-right", "bottom-right", "bottom-left",
                          "left-top", "right-top", "right-bottom", "left-bottom"};
  for (int o = 1; o <= 8; ++o) {
    const fs::path tif = tmp() / ("o" + std::to_string(o) + ".tif");
    // The option sets the tag without turning the pixels, so the size stays 96 x 64 for all eight
    // values, including those that stand for a quarter turn.
    ASSERT_EQ(platform::RunProcess({"convert", png.string(), "-orient", names[o], "-compress", "none", tif.string()}), 0);
    TExif exif;
    ASSERT_EQ(exif.Open(platform::FromUtf8(tif.string())), 0);
    ASSERT_EQ(exif.Parse(), 0);
    EXPECT_EQ(exif.Kind(), TExif::Container::Tiff);
    EXPECT_EQ(exif.GetOrientation(), o);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(exif.GetDimensions(w, h));
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    // The main image itself is 8-bit RGB rows without compression: a picture that decodes.
    const sPictureIFD* pic = exif.FindPicture(32, 0, 0);
    ASSERT_NE(pic, nullptr) << o;
    TBitmapEx bmp;
    ASSERT_TRUE(pic->ToBitmap(bmp));
    EXPECT_EQ(bmp.Width(), 96);
    EXPECT_EQ(bmp.Height(), 64);
  }
}

TEST_F(ExifTest, FindPictureBySize) {
  // The cases below hold pointers to these strings, so they must live as long as the loop.
  const std::string p512 = fixtures::MakeJpeg(dir_->path(), 512, 512);
  const std::string p510 = fixtures::MakeJpeg(dir_->path(), 512, 510);
  struct Case {
    const char* Name;
    const std::string* Thumb;
    const std::string* Preview;
    int ExpectW, ExpectH;
  } cases[] = {
      {"160x120 only", thumb_, nullptr, 160, 120},
      {"160x120 and 1616x1080", thumb_, preview_, 1616, 1080},
      {"exactly 512x512", thumb_, &p512, 512, 512},
      {"512x510 is the largest smaller one", thumb_, &p510, 512, 510},
  };
  for (const Case& c : cases) {
    ExifSpec e;
    e.Thumbnail = c.Thumb;
    e.Preview = c.Preview;
    e.RawSubIfd = true;  // never chosen, however large
    const std::string bytes = fixtures::BuildExif(e);
    TExif exif;
    Read(bytes, nullptr, &exif);
    const sPictureIFD* p = exif.FindPicture(512, 0, 0);
    ASSERT_NE(p, nullptr) << c.Name;
    EXPECT_EQ(p->Width, c.ExpectW) << c.Name;
    EXPECT_EQ(p->Height, c.ExpectH) << c.Name;
    // The raw sub-image must be missing from the list itself, not merely passed over by the
    // search.
    for (const sPictureIFD& q : exif.Pictures()) EXPECT_NE(q.Width, 2000) << c.Name;
    TBitmapEx bmp;
    ASSERT_TRUE(p->ToBitmap(bmp)) << c.Name;
    EXPECT_EQ(bmp.Width(), c.ExpectW);
    EXPECT_EQ(bmp.Height(), c.ExpectH);
  }
  // An area limit leaves the preview out.
  ExifSpec e;
  e.Thumbnail = thumb_;
  e.Preview = preview_;
  TExif exif;
  Read(fixtures::BuildExif(e), nullptr, &exif);
  // The third argument limits the area in pixels: 1616 x 1080 = 1745280 is above 200000, while 160
  // x 120 = 19200 is below it and still large enough for the wanted 100.
  const sPictureIFD* limited = exif.FindPicture(100, 0, 200000);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->Width, 160);
  TExif empty;
  // The default fixture has no embedded picture, and the search then returns null, so callers must
  // check before use.
  Read(fixtures::BuildExif(ExifSpec{}), nullptr, &empty);
  EXPECT_EQ(empty.FindPicture(512, 0, 0), nullptr);
}

TEST_F(ExifTest, PicturesAgreeWithThePhotosShape) {
  const std::string portrait = fixtures::MakeJpeg(dir_->path(), 120, 160);
  const std::string wide = fixtures::MakeJpeg(dir_->path(), 320, 100);
  struct Case {
    int W, H;
    const std::string* Thumb;
    bool Agree;
  } cases[] = {
      {3000, 2000, thumb_, true},      // 160 x 120 of a 3:2 photo
      {3000, 2000, &portrait, false},  // 120 x 160 of a landscape photo
      {2000, 3000, &portrait, true},
      {1000, 1000, &wide, false},      // aspect factor above 1.5
  };
  // The factor compares the two aspect ratios. For 160 x 120 and 3000 x 2000 it is 1.5 / 1.333 =
  // 1.125, which passes; for 320 x 100 and a square photo it is 3.2, which does not.
  for (const Case& c : cases) {
    ExifSpec e;
    e.Width = c.W;
    e.Height = c.H;
    e.Thumbnail = c.Thumb;
    TExif exif;
    Read(fixtures::BuildExif(e), nullptr, &exif);
    // Exactly one picture is listed, so the answer below depends on that picture alone.
    ASSERT_EQ(exif.Pictures().size(), 1u);
    EXPECT_EQ(exif.PicturesAgree(), c.Agree) << c.W << "x" << c.H;
  }
}

TEST_F(ExifTest, PsdThumbnailResourcesAndSwappedChannels) {
  const fs::path png = tmp() / "red.png";
  const fs::path psd = tmp() / "red.psd";
  const fs::path jpg = tmp() / "red.jpg";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "color=c=red:s=64x48", "-frames:v", "1", png.string()}),
            0);
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", png.string(), jpg.string()}), 0);
  ASSERT_EQ(platform::RunProcess({"convert", png.string(), psd.string()}), 0);
  const std::string red = ztest::ReadFileBytes(jpg);
  // Both resources carry the same red JPEG. Under 1036 it decodes as red; under 1033 the reader
  // must swap the red and blue channels, so the same bytes come out blue.
  for (uint16_t id : {uint16_t(1036), uint16_t(1033)}) {
    const std::string file = fixtures::InjectPsdResources(ztest::ReadFileBytes(psd),
                                                          fixtures::Irb(id, fixtures::PsdThumbnail(red, 64, 48)));
    TExif exif;
    Read(file, nullptr, &exif);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(exif.GetDimensions(w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    const sPictureIFD* p = exif.FindPicture(32, 0, 0);
    ASSERT_NE(p, nullptr);
    TBitmapEx bmp;
    ASSERT_TRUE(p->ToBitmap(bmp));
    const uint8_t* px = bmp.Pixel(10, 10);  // blue, green, red
    // JPEG is lossy, so the checks use wide limits, above 200 and below 60, in place of exact
    // colours.
    if (id == 1036) {
      EXPECT_GT(px[2], 200);
      EXPECT_LT(px[0], 60);
    } else {
      EXPECT_GT(px[0], 200);
      EXPECT_LT(px[2], 60);
    }
  }
}

TEST_F(ExifTest, FilesOnDiskAndOpenErrors) {
  ExifSpec e;
  // The large preview serves as the thumbnail here, so the file is far longer than the 200 bytes
  // it is later cut to.
  e.Thumbnail = preview_;
  const fs::path path = tmp() / "photo.tif";
  ztest::WriteFileBytes(path, fixtures::BuildExif(e));
  TExif exif;
  ASSERT_EQ(exif.Open(platform::FromUtf8(path.string())), 0);
  ASSERT_EQ(exif.Parse(), 0);
  TMediaInfo mi;
  // The mask limits the output: only the two groups asked for may appear in Present, although the
  // file holds more.
  exif.FillMediaInfo(mi, MI_CAMERA | MI_GPS);
  EXPECT_EQ(mi.Present, uint32_t(MI_CAMERA | MI_GPS));
  EXPECT_EQ(mi.CameraModel, u"EOS 5D Mark IV");
  EXPECT_EQ(mi.CameraMaker, u"");  // not asked for
  // The picture is found while the file is whole. Its data is read only when it is decoded, which
  // is why the cut below still makes ToBitmap fail.
  const sPictureIFD* p = exif.FindPicture(512, 0, 0);
  ASSERT_NE(p, nullptr);
  // The file is cut short under the reader: decoding fails cleanly.
  fs::resize_file(path, 200);
  TBitmapEx bmp;
  EXPECT_FALSE(p->ToBitmap(bmp));

  TExif missing;
  // A failed open leaves the reader usable: Parse reports that nothing is open instead of touching
  // any data.
  EXPECT_EQ(missing.Open(platform::FromUtf8((tmp() / "none.jpg").string())), 2);
  EXPECT_EQ(missing.Parse(), TExif::PARSE_NOT_OPEN);
  const std::string text = "plain text, no picture";
  TExif unknown;
  // Opening memory succeeds for any text, as Read expects, and only parsing rejects it. Read has
  // parsed once already, so the call below also shows that a second Parse gives the error again.
  Read(text, nullptr, &unknown);
  EXPECT_EQ(unknown.Parse(), TExif::PARSE_UNKNOWN);
}

}  // namespace
