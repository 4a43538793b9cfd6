/*
 * Feeds damaged copies of well-formed EXIF containers, audio tags and identity card texts to their
 * parsers. The tests build a fixture with the writers in the support headers or with outside
 * tools, and MutateAll hands each mutant to RunExif or RunTags. Those two do not expect particular
 * values; they check what must hold for whatever bytes come in, such as ranges, caps and bounds.
 * MutateAll also keeps the undamaged fixture as a fuzz seed, times each run and stops at the first
 * fatal failure.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/MetadataAudio.h"
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/support/ExifFixture.h"
#include "tests/media/support/Id3Writer.h"
#include "tests/media/support/Mutate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hang guard, far above what any input needs.
constexpr double kSecondsPerInput = 10.0;

// What one EXIF input may give: a documented parse result, and pictures inside the file's
// bounds that either decode or are refused.
void RunExif(const std::string& bytes) {
  TExif exif;
  ASSERT_EQ(exif.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  // A damaged file may be unknown to the parser, but no other result is accepted. The calls below
  // are made in both cases, so they must also cope with a parse that found nothing.
  const int32_t r = exif.Parse();
  ASSERT_TRUE(r == TExif::PARSE_OK || r == TExif::PARSE_UNKNOWN) << r;
  int32_t w = 0, h = 0;
  if (exif.GetDimensions(w, h)) {
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
  }
  // The results of these two calls are dropped: they run only to take the code over damaged bytes.
  exif.GetMakeModel();
  exif.PicturesAgree();
  const int32_t o = exif.GetOrientation();
  ASSERT_TRUE(o >= 1 && o <= 8) << o;
  TMediaInfo mi;
  // All mask bits are set, so that no group of fields is left out of the run.
  exif.FillMediaInfo(mi, 0xFFFFFFFFu);
  if (mi.Has(MI_GPS)) {
    ASSERT_LE(std::abs(mi.GpsLatitude), 90.0f);
    ASSERT_LE(std::abs(mi.GpsLongitude), 180.0f);
  }
  ASSERT_LE(mi.Rating, 5);
  ASSERT_LE(exif.Pictures().size(), 32u);
  // Every listed picture must lie inside its source before one of them is decoded below.
  for (const sPictureIFD& p : exif.Pictures()) ASSERT_TRUE(p.Source->Holds(p.Offset, p.Length));
  if (const sPictureIFD* p = exif.FindPicture(32, 0, 0)) {
    TBitmapEx bmp;
    // Refusing to decode is fine. A decoded bitmap must have the size the picture entry states, as
    // callers may rely on that entry.
    if (p->ToBitmap(bmp, 4000000)) {
      ASSERT_EQ(bmp.Width(), p->Width);
      ASSERT_EQ(bmp.Height(), p->Height);
    }
  }
}

void RunTags(const std::string& bytes) {
  TMetadataAudio tags;
  ASSERT_FALSE(tags.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  TMediaInfo mi;
  const int32_t r = tags.GetMetadata(0xFFFFFFFFu, mi);
  ASSERT_TRUE(r == 0 || r == 1) << r;
  // Damaged length fields must not give huge texts, so each one is capped at 4096.
  for (const UnicodeString* s : {&mi.Title, &mi.Album, &mi.Artist, &mi.Genre, &mi.Comment}) ASSERT_LE(s->size(), 4096u);
  if (mi.Cover) {
    ASSERT_FALSE(mi.Cover->Empty());
  }
  // A second call on the same object asks for the cover alone, and no other bit may then be marked
  // present.
  TMediaInfo cover;
  tags.GetMetadata(MI_COVER, cover);
  ASSERT_EQ(cover.Present & ~uint32_t(MI_COVER), 0u);
}

// With ZELKORA_FUZZ_SEEDS set, each fixture is also kept there as a seed of the fuzz target
// `target` (scripts/fuzz.sh).
void KeepSeed(const char* target, const char* name, const std::string& fixture) {
  const char* dir = std::getenv("ZELKORA_FUZZ_SEEDS");
  if (!dir || !*dir) return;
  const fs::path folder = fs::path(dir) / target;
  fs::create_directories(folder);
  std::string file = name;
  // The labels hold blanks, dots and plus signs, so "MP3 v2.3 + v1" becomes MP3_v2_3___v1. The
  // cast is needed because isalnum is undefined for negative char values.
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  ztest::WriteFileBytes(folder / file, fixture);
}

template <class Run>
void MutateAll(const char* name, const std::string& fixture, Run run) {
  SCOPED_TRACE(name);
  // RunExif and RunTags have the same signature, so both arrive as the same pointer type and can
  // be compared here. A runner other than RunExif has its seed filed under audio_tags.
  if (run == RunExif) {
    KeepSeed("exif", name, fixture);
  } else {
    KeepSeed("audio_tags", name, std::string(1, '\0') + fixture);  // format byte 0: as it is
  }
  for (const std::string& m : fixtures::Mutants(fixture)) {
    const auto start = Clock::now();
    run(m);
    // A fatal assertion only leaves the function it stands in, so without this check the loop
    // would go on to the next mutant after a failure in run.
    if (::testing::Test::HasFatalFailure()) return;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_LT(s, kSecondsPerInput) << name << " size " << m.size();
  }
}

class ParserMutationTest : public ztest::HermeticTest {
 protected:
  std::string Jpeg(int w, int h) { return fixtures::MakeJpeg(tmp(), w, h); }
  // Makes a short sine tone with the given codec options and fixed tags, and returns the file's
  // bytes. The codec options must follow the inputs, because ffmpeg applies options to the next
  // file named, here the output.
  std::string Encode(const char* name, std::vector<std::string> codec, bool picture) {
    const fs::path out = tmp() / name;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2"};
    if (picture) {
      // Called for its side effect: it leaves p32x32.jpg in tmp(), which is the second input
      // below.
      Jpeg(32, 32);
      // Explicit maps take the sound from the first input and the picture from the second; copying
      // the stream keeps the JPEG as it is, and attached_pic marks it as cover art.
      args.insert(args.end(), {"-i", (tmp() / "p32x32.jpg").string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                               "-disposition:v", "attached_pic"});
    }
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-metadata", "title=T1", "-metadata", "artist=A1", "-metadata", "track=3", out.string()});
    // ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(platform::RunProcess(args), 0) << name;
    return ztest::ReadFileBytes(out);
  }
};

TEST_F(ParserMutationTest, ExifContainers) {
  const std::string photo = Jpeg(160, 120);
  const std::string thumb = Jpeg(48, 32);
  fixtures::ExifSpec spec;
  spec.Thumbnail = &thumb;
  spec.Preview = &thumb;
  spec.RawSubIfd = true;
  const std::string tiff = fixtures::BuildExif(spec);
  fixtures::ExifSpec big = spec;
  // The same content in the other byte order, so the number reading is tested both ways.
  big.Big = true;
  const std::string tiffMM = fixtures::BuildExif(big);
  MutateAll("JPEG", fixtures::SpliceExif(photo, tiff), RunExif);
  MutateAll("TIFF MM", tiffMM, RunExif);
  MutateAll("HEIF", fixtures::HeifWithExif(tiff, false), RunExif);
  MutateAll("AVIF idat", fixtures::HeifWithExif(tiffMM, true, "avif"), RunExif);
  MutateAll("MRW", fixtures::MrwFile(tiffMM), RunExif);
  MutateAll("RAF", fixtures::RafFile(fixtures::SpliceExif(photo, tiff)), RunExif);
  std::string info;
  fixtures::PutLE(info, 3000, 4);
  fixtures::PutLE(info, 2000, 4);
  fixtures::PutLE(info, 0, 4);
  fixtures::PutLE(info, 90, 4);
  // The length 8 is needed because the text holds a zero in the middle. This heap becomes an entry
  // of the outer heap below, so the parser has to descend one level.
  const std::string props = fixtures::CiffHeap({{0x080A, std::string("Canon\0X\0", 8)}, {0x1810, info}});
  MutateAll("CIFF", fixtures::CiffFile(fixtures::CiffHeap({{0x300A, props}, {0x2007, thumb}})), RunExif);
}

TEST_F(ParserMutationTest, PsdResources) {
  const fs::path png = tmp() / "g.png";
  const fs::path psd = tmp() / "g.psd";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=32x24", "-frames:v", "1", png.string()}),
            0);
  ASSERT_EQ(platform::RunProcess({"convert", png.string(), psd.string()}), 0);
  const std::string thumb = Jpeg(48, 32);
  fixtures::ExifSpec spec;
  spec.Big = true;
  // Two resource blocks in a row, the EXIF stream and the JPEG thumbnail, are put into a PSD that
  // the convert tool wrote.
  const std::string blocks = fixtures::Irb(1058, fixtures::BuildExif(spec)) +
                             fixtures::Irb(1036, fixtures::PsdThumbnail(thumb, 48, 32));
  const std::string file = fixtures::InjectPsdResources(ztest::ReadFileBytes(psd), blocks);
  // MutateAll knows only the exif and audio_tags folders, so this seed is stored by hand; the
  // whole file is kept under exif as well.
  KeepSeed("psd", "PSD", file.substr(30));  // the target puts its own header in front
  MutateAll("PSD", file, RunExif);
}

TEST_F(ParserMutationTest, AudioTags) {
  MutateAll("MP3 v2.3 + v1", Encode("a.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1"}, true),
            RunTags);
  MutateAll("MP3 v2.4", Encode("b.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "4"}, true), RunTags);
  MutateAll("FLAC", Encode("a.flac", {"-c:a", "flac"}, true), RunTags);
  MutateAll("Ogg Vorbis", Encode("a.ogg", {"-c:a", "libvorbis"}, false), RunTags);
  MutateAll("Opus", Encode("a.opus", {"-c:a", "libopus"}, false), RunTags);
  MutateAll("M4A", Encode("a.m4a", {"-c:a", "aac"}, true), RunTags);
  MutateAll("WavPack", Encode("a.wv", {"-c:a", "wavpack"}, false), RunTags);
  const fs::path clip = tmp() / "clip.mp4";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=32x24:d=0.2", "-metadata", "title=C", "-metadata",
                                  "location=+48.85+002.29/", clip.string()}),
            0);
  MutateAll("MP4 video", ztest::ReadFileBytes(clip), RunTags);
  using namespace fixtures;
  // From here the tags come from our own writers, with 64 filler bytes in place of the sound.
  // ID3v2 stands in front of them, APEv2 behind them.
  const std::string jpeg = Jpeg(32, 32);
  MutateAll("ID3v2.2", Id3v2(2, {Text("TT2", "T1"), Pic22(jpeg), Comment("", "C", "COM")}) + std::string(64, 'x'),
            RunTags);
  // The title's 0xFF is followed by the A of APIC and stays as it is; pairs such as FF 00 or FF E0
  // inside the JPEG get the extra zero.
  MutateAll("ID3v2.4 unsynchronised", Id3v2(4, {Text("TIT2", "T\xFF"), Apic(jpeg)}, true), RunTags);
  MutateAll("APEv2", std::string(64, 'x') + ApeV2({{"Title", "T"}, {"Track", "3"}}, jpeg), RunTags);
}

TEST_F(ParserMutationTest, IdentityCardTexts) {
  const std::string good = "FT=1;FF=0x1001;Transparent=1;Hash=13;Thumb=14;Viewer=13;Exif=2";
  for (const std::string& m : fixtures::Mutants(good, 300)) {
    // A fresh card for each mutant keeps the values of an accepted text out of the next
    // comparison.
    IdCard card = TIdCards::DefaultCard();
    const IdCard before = card;
    if (!ParseIdCardText(platform::FromUtf8(m), card)) {
      // Parsing is all or nothing: a refused text must not leave some of its fields in the card.
      ASSERT_EQ(card, before) << m;
    }
    CodecIdCard codec;
    ParseCodecIdCardText(platform::FromUtf8(m), codec);
  }
}

}  // namespace
