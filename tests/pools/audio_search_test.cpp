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
#include "tests/pools/media_files.h"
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

  void MakeSongs() { pooltest::MakeSongs(Root()); }

  const std::set<std::string>& kFamily = kSongFamily;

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
