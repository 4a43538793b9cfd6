/*
 * Checks that tags, covers and stream data are read the same from many media formats. The suite
 * encodes a one-second tone once into nine files carrying the same tags, and the tests read them
 * through RetreiveInfo or TMetadataAudio and compare the result with one Expected row. Other tests
 * assemble ID3, APEv2 and FLAC bytes by hand and read them from memory, to reach encodings, damage
 * and precedence between tags. The shared folder and cover exist from suite setup to suite
 * teardown, and the metadata algorithm is set back after each test. A video file and the parser
 * for location text are covered as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "media/Metadata.h"
#include "media/MetadataAudio.h"
#include "platform/process.h"
#include "tests/common/base64.h"
#include "tests/common/test_env.h"
#include "tests/media/support/ExifFixture.h"
#include "tests/media/support/Id3Writer.h"

namespace {

namespace fs = std::filesystem;
// The text and number groups without the cover; tests that want the picture add MI_COVER
// themselves.
constexpr uint32_t kTagMask = MI_TITLE | MI_ALBUM | MI_ARTIST | MI_GENRE | MI_COMMENT | MI_TRACK | MI_YEAR;

// The defaults match the metadata given to ffmpeg and the hand-made frames, so a case changes just
// the fields in which it differs. An empty text or a zero means that the tag is absent.
struct Expected {
  const char16_t* Title = u"T1";
  const char16_t* Album = u"B1";
  const char16_t* Artist = u"A1";
  const char16_t* Genre = u"G1";
  const char16_t* Comment = u"C1";
  uint16_t Track = 3;
  uint16_t Year = 2004;
  bool Cover = true;
};

// Compares the fields and then works out which Present bits they imply. A reader that fills a
// field but forgets its bit fails here, and so does one that sets a bit for an empty field.
void ExpectTags(const TMediaInfo& mi, const Expected& e, uint32_t mask, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(mi.Title, e.Title);
  EXPECT_EQ(mi.Album, e.Album);
  EXPECT_EQ(mi.Artist, e.Artist);
  EXPECT_EQ(mi.Genre, e.Genre);
  EXPECT_EQ(mi.Comment, e.Comment);
  EXPECT_EQ(mi.Track, e.Track);
  EXPECT_EQ(mi.Year, e.Year);
  uint32_t present = 0;
  if (*e.Title) present |= MI_TITLE;
  if (*e.Album) present |= MI_ALBUM;
  if (*e.Artist) present |= MI_ARTIST;
  if (*e.Genre) present |= MI_GENRE;
  if (*e.Comment) present |= MI_COMMENT;
  if (e.Track) present |= MI_TRACK;
  if (e.Year) present |= MI_YEAR;
  if (e.Cover) present |= MI_COVER;
  // The stream bit is dropped, since some paths deliver stream data unasked. Bits outside the mask
  // must not appear: with a cover expected but not asked for, MI_COVER has to be clear.
  EXPECT_EQ(mi.Present & ~uint32_t(MI_STREAM), present & mask) << std::hex << mi.Present;
  if (e.Cover && (mask & MI_COVER)) {
    // ASSERT returns from this helper alone, which is enough to keep the two lines below from
    // following a null cover.
    ASSERT_NE(mi.Cover, nullptr);
    EXPECT_EQ(mi.Cover->Width(), 64);
    EXPECT_EQ(mi.Cover->Height(), 64);
  } else {
    EXPECT_EQ(mi.Cover, nullptr);
  }
}

class AudioTagsTest : public ztest::HermeticTest {
 protected:
  // Runs once for the suite, so the nine encodes are not repeated for each test. The tests treat
  // the files as read-only; the one that damages a file writes its copy to its own folder.
  static void SetUpTestSuite() {
    dir_ = new ztest::TempDir();
    const fs::path& d = dir_->path();
    // The returned JPEG bytes serve the hand-made tags, while the encodes below take the same
    // picture from p64x64.jpg in this folder.
    cover_ = new std::string(fixtures::MakeJpeg(d, 64, 64));
    const std::vector<std::string> meta = {"-metadata", "title=T1",   "-metadata", "album=B1",  "-metadata",
                                           "artist=A1", "-metadata",  "genre=G1",  "-metadata", "comment=C1",
                                           "-metadata", "track=3",    "-metadata", "date=2004"};
    struct F {
      const char* Name;
      std::vector<std::string> Codec;
      bool Picture;
    } files[] = {
        {"v23.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1"}, true},
        {"v24.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "4"}, true},
        {"a.flac", {"-c:a", "flac"}, true},
        {"a.ogg", {"-c:a", "libvorbis"}, false},
        {"a.opus", {"-c:a", "libopus"}, false},
        {"a.m4a", {"-c:a", "aac"}, true},
        {"a.wv", {"-c:a", "wavpack"}, false},
        {"a.wma", {"-c:a", "wmav2"}, true},
        {"a.wav", {"-c:a", "pcm_s16le"}, false},
    };
    for (const F& f : files) {
      std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1"};
      if (f.Picture) {
        // With a second input the streams are mapped by hand, sound from the first and picture
        // from the second. The JPEG is copied without re-encoding and marked as an attached
        // picture, which makes it a cover instead of a video track.
        args.insert(args.end(), {"-i", (d / "p64x64.jpg").string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                                 "-disposition:v", "attached_pic"});
      }
      // ffmpeg applies options to the next file named, so the codec and metadata must stand after
      // the inputs and before the output path.
      args.insert(args.end(), f.Codec.begin(), f.Codec.end());
      args.insert(args.end(), meta.begin(), meta.end());
      args.push_back((d / f.Name).string());
      platform::RunProcess(args);
    }
  }
  static void TearDownTestSuite() {
    delete cover_;
    delete dir_;
  }
  void TearDown() override {
    // One test switches the algorithm to 0, and the setting outlives it; putting back 1 keeps the
    // tests independent of their order.
    SetMetadataAlgo(1);
    ztest::HermeticTest::TearDown();
  }
  static UnicodeString Path(const char* name) { return platform::FromUtf8((dir_->path() / name).string()); }

  static ztest::TempDir* dir_;
  static std::string* cover_;
};
ztest::TempDir* AudioTagsTest::dir_ = nullptr;
std::string* AudioTagsTest::cover_ = nullptr;

// Ogg, WavPack and WAV files get no cover from the ffmpeg tool, and a WMA's picture becomes a
// video stream rather than a cover.
struct FileRow {
  const char* Name;
  bool Cover;
  // The sine source runs at 44100 Hz. Opus is the exception, because its encoder takes 48000 and
  // ffmpeg resamples for it.
  int32_t Rate;
};
// The names must match the files made in SetUpTestSuite, and the Cover column their Picture flag,
// except for the WMA.
const FileRow kFiles[] = {
    {"v23.mp3", true, 44100}, {"v24.mp3", true, 44100},  {"a.flac", true, 44100},
    {"a.ogg", false, 44100},  {"a.opus", false, 48000},  {"a.m4a", true, 44100},
    {"a.wv", false, 44100},   {"a.wma", false, 44100},   {"a.wav", false, 44100},
};

// The last argument of RetreiveInfo allows the program's own tag readers. Whichever reader serves
// a format, the caller must see the same row.
TEST_F(AudioTagsTest, OneRowAcrossEveryFormatOwnReadersFirst) {
  const uint32_t mask = kTagMask | MI_COVER;
  for (const FileRow& f : kFiles) {
    TMediaInfo mi;
    // Checked first, so that a format ffmpeg could not encode is reported as a missing file and
    // not as a reading error.
    ASSERT_TRUE(fs::exists(dir_->path() / f.Name)) << f.Name;
    EXPECT_EQ(RetreiveInfo(mi, Path(f.Name), mask, true), 0) << f.Name;
    Expected e;
    e.Cover = f.Cover;
    ExpectTags(mi, e, mask, f.Name);
  }
}

TEST_F(AudioTagsTest, PropertyStoreAloneGivesTheSameRow) {
  const uint32_t mask = kTagMask | MI_COVER;
  for (int way = 0; way < 2; ++way) {
    // Two ways to leave out the own readers: algorithm 0 with the argument still true, then
    // algorithm 1 with the argument false. Both must give the row of the test above.
    SetMetadataAlgo(way == 0 ? 0 : 1);
    for (const FileRow& f : kFiles) {
      TMediaInfo mi;
      EXPECT_EQ(RetreiveInfo(mi, Path(f.Name), mask, way == 1 ? false : true), 0) << f.Name;
      Expected e;
      e.Cover = f.Cover;
      ExpectTags(mi, e, mask, std::string(f.Name) + (way == 0 ? " algo 0" : " own readers off"));
      // The demuxer was asked anyway: the stream comes with it.
      EXPECT_EQ(mi.SampleRate, f.Rate) << f.Name;
      EXPECT_EQ(mi.Channels, 1) << f.Name;
    }
  }
}

TEST_F(AudioTagsTest, AFailingOwnReaderFallsBackToThePropertyStore) {
  // The ID3 header claims more bytes than the file holds.
  std::string bytes = ztest::ReadFileBytes(dir_->path() / "v23.mp3");
  // An ID3v2 header keeps its size in bytes 6 to 9, seven bits to a byte. The new value is 5000
  // more than the whole file, so the tag cannot fit.
  const std::string size = fixtures::Syncsafe32(uint32_t(bytes.size() + 5000));
  bytes.replace(6, 4, size);
  const fs::path p = tmp() / "over.mp3";
  ztest::WriteFileBytes(p, bytes);
  TMetadataAudio own;
  ASSERT_FALSE(own.Open(platform::FromUtf8(p.string())));
  TMediaInfo nothing;
  // Proves that the own reader really fails on this file; otherwise the success below would say
  // nothing about the fallback.
  EXPECT_NE(own.GetMetadata(kTagMask, nothing), 0);
  TMediaInfo mi;
  EXPECT_EQ(RetreiveInfo(mi, platform::FromUtf8(p.string()), kTagMask | MI_COVER, true), 0);
  ExpectTags(mi, Expected{}, kTagMask | MI_COVER, "fallback");
}

TEST_F(AudioTagsTest, CoverOnlyMaskAndPresentFlags) {
  for (const char* name : {"v23.mp3", "a.flac", "a.m4a"}) {
    TMetadataAudio tags;
    ASSERT_FALSE(tags.Open(Path(name)));
    TMediaInfo mi;
    ASSERT_EQ(tags.GetMetadata(MI_COVER, mi), 0) << name;
    // Exact equality: the text tags these files also carry must not be reported when just the
    // cover is asked for.
    EXPECT_EQ(mi.Present, uint32_t(MI_COVER)) << name;
    EXPECT_EQ(mi.Title, u"");
    ASSERT_NE(mi.Cover, nullptr) << name;
    EXPECT_EQ(mi.Cover->Width(), 64);
    // Only the groups asked for.
    TMediaInfo two;
    // A second query on the same open object. It must answer by its own mask, with no cover left
    // over from the first.
    ASSERT_EQ(tags.GetMetadata(MI_TITLE | MI_YEAR, two), 0);
    EXPECT_EQ(two.Present, uint32_t(MI_TITLE | MI_YEAR)) << name;
    EXPECT_EQ(two.Album, u"");
    EXPECT_EQ(two.Cover, nullptr);
  }
}

// Opening has to succeed even for bytes that hold no usable tag, the empty string included. A
// refusal shows up as the result of GetMetadata, which callers expect to be 1 in that case.
TMediaInfo ReadTags(const std::string& bytes, int32_t expectResult = 0) {
  TMetadataAudio tags;
  EXPECT_FALSE(tags.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  TMediaInfo mi;
  EXPECT_EQ(tags.GetMetadata(kTagMask | MI_COVER, mi), expectResult);
  return mi;
}

TEST_F(AudioTagsTest, HandMadeTags) {
  using namespace fixtures;
  const std::string audio(400, '\x55');  // stands for the audio frames
  const std::string& jpeg = *cover_;
  // The track text "3/12" must give 3, the part before the slash. The same frames go into v2.3 and
  // v2.4 tags, so TYER has to be understood in both.
  const std::vector<Id3Frame> v3frames = {Text("TIT2", "T1"), Text("TALB", "B1"), Text("TPE1", "A1"),
                                          Text("TCON", "G1"), Comment("", "C1"), Text("TRCK", "3/12"),
                                          Text("TYER", "2004"), Apic(jpeg)};
  // In the UTF-16 case the first byte of a frame's text names its encoding: 1 for UTF-16 with a
  // byte order mark, 2 for big-endian without one, 3 for UTF-8. In the last case the APEv2 values
  // must win over the different ones in the ID3v1 block behind them.
  struct Case {
    const char* Name;
    std::string Bytes;
    Expected E;
  } cases[] = {
      {"v2.2 with PIC",
       Id3v2(2, {Text("TT2", "T1"), Text("TAL", "B1"), Text("TP1", "A1"), Text("TCO", "G1"), Comment("", "C1", "COM"),
                 Text("TRK", "3"), Text("TYE", "2004"), Pic22(jpeg)}) + audio,
       Expected{}},
      {"v2.3 unsynchronised", Id3v2(3, v3frames, true) + audio, Expected{}},
      {"v2.4 unsynchronised", Id3v2(4, v3frames, true) + audio, Expected{}},
      {"v2.4 with plain sizes", Id3v2(4, v3frames, false, true) + audio, Expected{}},
      {"UTF-16 with and without BOM, big-endian, UTF-8",
       Id3v2(3, {{"TIT2", "\x01" + Utf16(u"T1", false, true)}, {"TALB", "\x01" + Utf16(u"B1", true, true)},
                 {"TPE1", "\x01" + Utf16(u"A1", false, false)}, Text("TCON", "G1", 3), {"TRCK", "\x02" + Utf16(u"3", true, false)},
                 Comment("", "C1"), Text("TDRC", "2004-05-06")}) +
           audio,
       [] { Expected e; e.Cover = false; return e; }()},
      {"TCON (17) and the described comment second",
       Id3v2(3, {Text("TIT2", "T1"), Text("TCON", "(17)"), Comment("desc", "other"), Comment("", "C1")}) + audio,
       [] {
         Expected e;
         e.Album = u"";
         e.Artist = u"";
         // "(17)" refers to number 17 of the ID3v1 genre list, which is Rock. The comment without
         // a description is preferred, although the described one comes first.
         e.Genre = u"Rock";
         e.Track = 0;
         e.Year = 0;
         e.Cover = false;
         return e;
       }()},
      {"ID3v1 only", audio + Id3v1("T1", "A1", "B1", "2004", "C1", 3, 17),
       [] { Expected e; e.Genre = u"Rock"; e.Cover = false; return e; }()},
      {"APEv2 before ID3v1",
       audio + ApeV2({{"Title", "T1"}, {"Album", "B1"}, {"Artist", "A1"}, {"Genre", "G1"}, {"Comment", "C1"},
                      {"Track", "3/9"}, {"Year", "2004"}},
                     jpeg) +
           Id3v1("x", "y", "z", "1999", "w", 9, 1),
       Expected{}},
  };
  for (const Case& c : cases) ExpectTags(ReadTags(c.Bytes), c.E, kTagMask | MI_COVER, c.Name);
}

TEST_F(AudioTagsTest, DamagedTagsAreRefusedOrCut) {
  using namespace fixtures;
  const std::string good = Id3v2(3, {Text("TIT2", "T1"), Text("TALB", "B1")});
  // A header alone, a size past the end, a bad version.
  ReadTags(good.substr(0, 10), 1);
  std::string bad = good;
  // Byte 3 of the header is the major version, and 9 is none that the reader knows.
  bad[3] = 9;
  ReadTags(bad + std::string(200, 'x'), 1);
  // A frame whose size runs past the tag keeps the frames before it.
  std::string cut = Id3v2(3, {Text("TIT2", "T1"), {"TALB", std::string(40, 'B')}});
  // The tag header takes 10 bytes, TIT2 with its size and flags 4 + 6, its text 3, then TALB's
  // name 4 and three size bytes, so index 30 is the lowest size byte. The frame now claims 127
  // bytes where about 40 are left.
  cut[10 + 4 + 6 + 3 + 4 + 3] = char(0x7F);  // TALB's size byte
  const TMediaInfo mi = ReadTags(cut);
  EXPECT_EQ(mi.Title, u"T1");
  EXPECT_EQ(mi.Album, u"");
  // No tag format of ours at all.
  ReadTags(std::string(300, 'x'), 1);
  // Empty input is refused like any other data without a tag, and must not be read past its end.
  ReadTags("", 1);
}

TEST_F(AudioTagsTest, VideoAtomsGiveLocationMakerAndModel) {
  const fs::path mov = tmp() / "v.mov";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=64x48:d=1", "-metadata", "title=Clip", "-metadata",
                                  "location=+48.8584+002.2945/", "-metadata", "creation_time=2004-05-06T07:08:09Z",
                                  mov.string()}),
            0);
  TMediaInfo mi;
  ASSERT_EQ(RetreiveInfo(mi, platform::FromUtf8(mov.string()), 0x10004700 | MI_STREAM, true), 0);
  EXPECT_EQ(mi.Title, u"Clip");
  EXPECT_NEAR(mi.GpsLatitude, 48.8584, 1e-4);
  EXPECT_NEAR(mi.GpsLongitude, 2.2945, 1e-4);
  // The location text has no altitude part, and -32768 marks an unknown altitude.
  EXPECT_EQ(mi.GpsAltitude, -32768);
  // File times count 100 ns steps from 1601. The first number is the distance to 1970, the second
  // the seconds from there to 2004-05-06 07:08:09 UTC, times ten million steps a second.
  EXPECT_EQ(platform::FileTimeToUInt64(mi.DateTaken), 116444736000000000ull + 1083827289ull * 10000000ull);
  EXPECT_EQ(mi.Width, 64);
  EXPECT_EQ(mi.Height, 48);
  EXPECT_TRUE(mi.Has(MI_TITLE | MI_GPS | MI_RECORDED | MI_STREAM));
}

TEST(Iso6709Test, Points) {
  float lat = 0, lon = 0;
  int16_t alt = 0;
  EXPECT_TRUE(ParseIso6709("+48.85+002.29+35/", lat, lon, alt));
  EXPECT_NEAR(lat, 48.85, 1e-5);
  EXPECT_NEAR(lon, 2.29, 1e-5);
  EXPECT_EQ(alt, 35);
  EXPECT_TRUE(ParseIso6709("-33.8688+151.2093/", lat, lon, alt));
  EXPECT_NEAR(lat, -33.8688, 1e-4);
  // The call before left 35 in alt, so this also shows that a missing altitude overwrites the old
  // value.
  EXPECT_EQ(alt, -32768);
  // A latitude beyond 90 degrees is refused; the next line lacks the signs that separate the
  // numbers.
  EXPECT_FALSE(ParseIso6709("+95.0+002.0/", lat, lon, alt));
  EXPECT_FALSE(ParseIso6709("48.85,2.29", lat, lon, alt));
  EXPECT_FALSE(ParseIso6709("", lat, lon, alt));
}

}  // namespace

namespace {

// Both byte orders are needed: FLAC's picture block stores its numbers big-endian, while the
// Vorbis comment around it uses little-endian lengths.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A FLAC whose only picture is a Vorbis comment METADATA_BLOCK_PICTURE holding `encoded`.
std::string FlacWithPictureComment(const std::string& encoded) {
  const std::string entry = "METADATA_BLOCK_PICTURE=" + encoded;
  // A Vorbis comment body: the vendor text with its length, the number of entries, then the one
  // entry with its length.
  const std::string body = Le32(4) + "test" + Le32(1) + Le32(uint32_t(entry.size())) + entry;
  const uint32_t n = uint32_t(body.size());
  // 0x84 is the last-block flag 0x80 plus block type 4, a Vorbis comment. The length that follows
  // has three bytes, highest first.
  return std::string("fLaC") + char(0x84) + char(n >> 16) + char(n >> 8) + char(n) + body;
}

// The comment's picture is Base64 of the FLAC picture block, read as the program reads every
// Base64 text: the padding or a character outside the alphabet ends it.
TEST_F(AudioTagsTest, PictureCommentIsStandardBase64) {
  const std::string& jpeg = *cover_;
  // In order: picture type 3 for the front cover, the MIME text with its length of 10, an empty
  // description, width, height, colour depth, no palette, and the JPEG with its length.
  const std::string block = Be32(3) + Be32(10) + "image/jpeg" + Be32(0) + Be32(64) + Be32(64) + Be32(24) + Be32(0) +
                            Be32(uint32_t(jpeg.size())) + jpeg;
  const std::string good = ztest::B64(block);
  TMediaInfo mi = ReadTags(FlacWithPictureComment(good));
  ASSERT_NE(mi.Cover, nullptr);
  EXPECT_EQ(mi.Cover->Width(), 64);
  // A stray character in the middle cuts the text there: the block is short, no cover.
  for (const char* stray : {"*", "\n", "="}) {
    SCOPED_TRACE(stray);
    std::string cut = good;
    // The position is rounded down to a multiple of four: for 1002 characters it is 1002 / 2 =
    // 501, then 500. The text before the stray character is thus whole Base64 groups, and the
    // failure comes from the missing rest.
    cut.insert(good.size() / 2 / 4 * 4, stray);
    // ReadTags still expects result 0 here: a broken picture costs the cover, not the whole read.
    EXPECT_EQ(ReadTags(FlacWithPictureComment(cut)).Cover, nullptr);
  }
}

}  // namespace
