// Whole similar-audio searches over songs written here and re-encoded by the ffmpeg tool:
// encoded, resampled, quieter and mono copies group with their original, another melody and
// songs without a fingerprint stay out, and a second search reads every fingerprint (and every
// refusal) from the cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "cachedb/DBLite.h"
#include "media/records/AudioInfo.h"
#include "platform/thread.h"
#include "pools/ScanFileAudio.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/media/audio_fixtures.h"
#include "tests/pools/media_search.h"

using namespace pooltest;
namespace fs = std::filesystem;

TEST(AudioOutcome, ResultCodesGiveTheRowValues) {
  struct Case {
    int32_t code;
    uint8_t status;
    int16_t count;
  };
  const Case cases[] = {{AUDIO_OK, 0, 24}, {AUDIO_NOT_ENOUGH_SOUND, 1, 0}, {AUDIO_TOO_SHORT, 1, 0},
                        {AUDIO_UNSUPPORTED, 1, 0}, {7, 1, 0}};
  for (const Case& c : cases) {
    const nsScan::sAudioOutcome o = nsScan::AudioOutcome(c.code);
    EXPECT_EQ(o.RowStatus, c.status) << c.code;
    EXPECT_EQ(o.SubHashCount, c.count) << c.code;
  }
}

class AudioSearch : public MediaSearchWithoutRecopy {
 protected:

  // A 20-second melody and its copies, another melody, a short one, a silent song and a
  // damaged file.
  void MakeSongs() {
    using namespace audiotest;
    fs::create_directories(Root());
    const fs::path base = Root() / "base.wav";
    const auto melody = Melody(44100, 20, 11, 0.3);
    WriteWav(base, 44100, 2, Stereo(melody, melody));
    const auto other = Melody(44100, 20, 12, 0.3);
    WriteWav(Root() / "other.wav", 44100, 1, other);
    WriteWav(Root() / "short.wav", 44100, 1, Melody(44100, 8, 11));
    WriteWav(Root() / "silent.wav", 44100, 1, std::vector<double>(44100 * 20, 0.0));
    RunAll({Ffmpeg({"-i", base.string(), "-c:a", "libmp3lame", "-b:a", "128k", P("mp3_128.mp3")}),
            Ffmpeg({"-i", base.string(), "-c:a", "libmp3lame", "-b:a", "64k", P("mp3_64.mp3")}),
            Ffmpeg({"-i", base.string(), "-c:a", "libvorbis", "-q:a", "3", P("vorbis.ogg")}),
            Ffmpeg({"-i", base.string(), "-c:a", "flac", P("lossless.flac")}),
            Ffmpeg({"-i", base.string(), "-ar", "22050", P("half_rate.wav")}),
            Ffmpeg({"-i", base.string(), "-af", "volume=0.5", P("quieter.wav")}),
            Ffmpeg({"-i", base.string(), "-ac", "1", P("mono.wav")})});
    fs::copy_file(base, P("copy.wav"));
    WriteBytes(Root() / "noise.mp3", Pattern(30000, 3));
  }

  const std::set<std::string> kFamily = {"base.wav",     "copy.wav",      "mp3_128.mp3", "mp3_64.mp3", "vorbis.ogg",
                                         "lossless.flac", "half_rate.wav", "quieter.wav", "mono.wav"};

};

TEST_F(AudioSearch, CopiesGroupWithTheirOriginalAndTheRestStaysOut) {
  MakeSongs();
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    OpenDb(4);
    const auto r = Run(SimilarMedia(3, 3), threads);
    ExpectEnded(r);
    EXPECT_EQ(r.FilesCollected, 13);
    EXPECT_EQ(Names(r), TNameGroups{kFamily});
  }
}

TEST_F(AudioSearch, ASecondSearchDecodesOnlyWhatChanged) {
  MakeSongs();
  const auto criteria = SimilarMedia(3, 3);
  sMediaCounts first, second, third;
  const auto r1 = Run(criteria, 3, &first);
  ExpectEnded(r1);
  // Every file is read once, the damaged one too.
  EXPECT_EQ(first.Decoded, 13);
  EXPECT_EQ(first.FromCache, 0);
  EXPECT_EQ(Names(r1), TNameGroups{kFamily});

  // Songs without a fingerprint are known as such: not read again.
  const auto r2 = Run(criteria, 3, &second);
  ExpectEnded(r2);
  EXPECT_EQ(second.Decoded, 0);
  EXPECT_EQ(second.FromCache, 10);
  EXPECT_EQ(Names(r2), Names(r1));

  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("mono.wav").c_str(), times, 0), 0);
  const auto r3 = Run(criteria, 3, &third);
  ExpectEnded(r3);
  EXPECT_EQ(third.Decoded, 1);
  EXPECT_EQ(third.FromCache, 9);
  EXPECT_EQ(Names(r3), Names(r1));
}

TEST_F(AudioSearch, AFileOfTheSameContentTakesOverTheFingerprintOnlyWhenSmall) {
  MakeSongs();
  // A small song and its copy: the copy is not decoded. The 20-second WAV copy is above the
  // size limit and is.
  audiotest::WriteWav(Root() / "small.wav", 8000, 1, audiotest::Melody(8000, 20, 13, 0.3));
  ASSERT_LE(fs::file_size(Root() / "small.wav"), 1023999u);
  fs::copy_file(Root() / "small.wav", Root() / "small_copy.wav");
  RegistrySettings.Crc2Recopy = 1;
  sMediaCounts c;
  const auto r = Run(SimilarMedia(3, 3), 1, &c);
  ExpectEnded(r);
  EXPECT_EQ(c.Reused, 1);
  EXPECT_EQ(c.Decoded, 14);
  TNameGroups expected = {kFamily, {"small.wav", "small_copy.wav"}};
  EXPECT_EQ(Names(r), expected);
}

TEST_F(AudioSearch, StopWhileDecodingEndsTheSearchOnce) {
  MakeSongs();
  ztest::sFolderSearchOptions o;
  o.ConfigureAnyPool = [](nsScan::TGroupPool& g) {
    if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g))
      m->BeforeFileHook = [](TScanItem*) { platform::Sleep(30); };
  };
  o.Driver = [](TScan& s) {
    if (s.GetScanStatus() != ssRun) return true;
    s.StopClick();
    return false;
  };
  sMediaCounts c;
  const auto r = Run(SimilarMedia(3, 3), 2, &c, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.FinalState, ssAboarted);
  EXPECT_EQ(r.EndReports, (std::vector<int32_t>{4}));
  EXPECT_TRUE(r.Faults.empty());
  EXPECT_LT(c.Decoded, 13);
}

TEST_F(AudioSearch, PauseThenResumeKeepsTheGroups) {
  MakeSongs();
  ztest::sFolderSearchOptions o;
  o.ConfigureAnyPool = [](nsScan::TGroupPool& g) {
    if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g))
      m->BeforeFileHook = [](TScanItem*) { platform::Sleep(5); };
  };
  int32_t phase = 0;
  bool paused = false;
  o.Driver = [&](TScan& s) {
    if (phase == 0 && s.GetScanStatus() == ssRun) {
      s.PauseContinueClick();
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      paused = true;
      EXPECT_EQ(s.Pools[3]->GetPausedThreadCount(), s.Pools[3]->GetThreadCount());
      s.PauseContinueClick();
      return false;
    }
    return true;
  };
  const auto r = Run(SimilarMedia(3, 3), 3, nullptr, o);
  EXPECT_TRUE(paused);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), TNameGroups{kFamily});
}
