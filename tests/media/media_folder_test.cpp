/*
 * Fills one temporary folder with photos, raw files, audio, a video and a text file, then walks it
 * and checks the metadata record of each media file. The identity cards sort a path into image,
 * video or audio, that family picks the mask, and TMediaInfo::CreateFromFile returns the record to
 * check. The directory walk has no fixed order, so expectations are chosen by file name, and a row
 * count at the end shows that no file was passed over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "media/IdCards.h"
#include "media/records/MediaInfo.h"
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/support/ExifFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageMask = 0x708;
constexpr uint32_t kVideoMask = 0x10004700;
constexpr uint32_t kAudioMask = 0x80FC000;
// FILETIME counts 100 ns ticks from 1601. The first term is the Unix epoch on that scale, the
// second is ExifSpec's DateOriginal in Unix seconds times 10,000,000, so a reader that took the
// fixture's DateTime instead would fail.
constexpr uint64_t kTaken = 116444736000000000ull + 1626258030ull * 10000000ull;

// Without -y ffmpeg would not overwrite an existing output, and -nostdin keeps it from reading the
// test's input. Callers expect 0 as the result.
int Make(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return platform::RunProcess(args);
}

// A folder of files as a user has them, read the way the scanned item loads its metadata: the
// family from the identity cards, then the record with that family's mask.
TEST(MediaFolderTest, EachFileGivesItsFamilysRow) {
  ztest::TempDir dir;
  const fs::path& d = dir.path();
  // MakeJpeg leaves p320x240.jpg and p640x426.jpg in this same folder, so the walk below has to
  // skip them.
  const std::string photo = fixtures::MakeJpeg(d, 320, 240);
  const std::string preview = fixtures::MakeJpeg(d, 640, 426);
  fixtures::ExifSpec spec;
  ztest::WriteFileBytes(d / "IMG_0001.JPG", fixtures::SpliceExif(photo, fixtures::BuildExif(spec)));
  fixtures::ExifSpec raw = spec;
  raw.Preview = &preview;
  raw.RawSubIfd = true;
  ztest::WriteFileBytes(d / "DSC_0002.nef", fixtures::BuildExif(raw));
  std::string orf = fixtures::BuildExif(raw);
  // Only the byte order mark and the magic number change here; the offset of the first IFD, which
  // follows them, stays valid.
  orf.replace(0, 4, "IIRO", 4);
  ztest::WriteFileBytes(d / "P0003.ORF", orf);
  ASSERT_EQ(Make({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", (d / "plain.png").string()}), 0);
  ASSERT_EQ(Make({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "flac", "-metadata", "title=Song", "-metadata",
                  "artist=Band", "-metadata", "date=2004", "-metadata", "track=7", (d / "song.flac").string()}),
            0);
  ASSERT_EQ(Make({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-metadata", "title=Other", "-metadata",
                  "album=Disc", (d / "other.mp3").string()}),
            0);
  ASSERT_EQ(Make({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-metadata", "title=Clip", "-metadata",
                  "location=-33.8688+151.2093/", "-metadata", "creation_time=2020-01-02T03:04:05Z",
                  (d / "clip.mp4").string()}),
            0);
  ztest::WriteFileBytes(d / "notes.txt", "not media");

  TIdCards cards(TIdCardsSources{});
  int rows = 0;
  for (const auto& entry : fs::directory_iterator(d)) {
    const std::string name = entry.path().filename().string();
    // plain.png has no x and P0003.ORF starts with a capital, so both are still checked.
    if (name.rfind("p", 0) == 0 && name.find('x') != std::string::npos) continue;  // the tool's stills
    const UnicodeString path = platform::FromUtf8(entry.path().string());
    const uint8_t ft = cards.GetFT(path);
    SCOPED_TRACE(name);
    if (ft != FT_IMAGE && ft != FT_VIDEO && ft != FT_AUDIO) {
      EXPECT_EQ(name, "notes.txt");
      continue;
    }
    const uint32_t mask = ft == FT_IMAGE ? kImageMask : ft == FT_VIDEO ? kVideoMask : kAudioMask;
    const auto mi = TMediaInfo::CreateFromFile(path, mask, true);
    ASSERT_NE(mi, nullptr);
    ++rows;
    if (name == "IMG_0001.JPG" || name == "DSC_0002.nef" || name == "P0003.ORF") {
      EXPECT_EQ(mi->Present, uint32_t(MI_DATE | MI_GPS | MI_CAMERA | MI_MAKER));
      EXPECT_EQ(platform::FileTimeToUInt64(mi->DateTaken), kTaken);
      // The fixture pads maker and model with blanks and zeros, so these two lines also check the
      // trimming.
      EXPECT_EQ(mi->CameraMaker, u"Canon");
      EXPECT_EQ(mi->CameraModel, u"EOS 5D Mark IV");
      // The fixture stores 48 degrees, 51 minutes and 30.24 seconds: 48 + 0.85 + 0.0084.
      EXPECT_NEAR(mi->GpsLatitude, 48.8584, 1e-4);
      EXPECT_EQ(mi->Title, u"");
    } else if (name == "plain.png") {
      // An image without metadata still gives a record, with no bit set; its size comes from a
      // separate request with MI_STREAM.
      EXPECT_EQ(mi->Present, 0u);
      EXPECT_EQ(mi->GpsLatitude, -32768.0f);
      const auto size = TMediaInfo::CreateFromFile(path, MI_STREAM, true);
      ASSERT_NE(size, nullptr);
      EXPECT_EQ(size->Width, 64);
      EXPECT_EQ(size->Height, 48);
    } else if (name == "song.flac") {
      // Bits outside the mask are dropped first, so a record may carry them without failing.
      EXPECT_EQ(mi->Present & kAudioMask, uint32_t(MI_TITLE | MI_ARTIST | MI_YEAR | MI_TRACK));
      EXPECT_EQ(mi->Title, u"Song");
      EXPECT_EQ(mi->Artist, u"Band");
      EXPECT_EQ(mi->Year, 2004);
      EXPECT_EQ(mi->Track, 7);
    } else if (name == "other.mp3") {
      EXPECT_EQ(mi->Present & kAudioMask, uint32_t(MI_TITLE | MI_ALBUM));
      EXPECT_EQ(mi->Album, u"Disc");
    } else if (name == "clip.mp4") {
      EXPECT_TRUE(mi->Has(MI_TITLE | MI_GPS | MI_RECORDED));
      EXPECT_EQ(mi->Title, u"Clip");
      EXPECT_NEAR(mi->GpsLatitude, -33.8688, 1e-4);
      EXPECT_NEAR(mi->GpsLongitude, 151.2093, 1e-4);
      EXPECT_EQ(platform::FileTimeToUInt64(mi->DateTaken), 116444736000000000ull + 1577934245ull * 10000000ull);
    } else {
      ADD_FAILURE() << "unexpected file";
    }
  }
  // Three EXIF photos, the PNG, two audio files and the video.
  EXPECT_EQ(rows, 7);
  EXPECT_EQ(TMediaInfo::CreateFromFile(platform::FromUtf8((d / "missing.mp3").string()), kAudioMask, true), nullptr);
}

}  // namespace
