/*
 * Checks that the sound functions return 1 and report nothing playing when the file is missing or
 * the global MediaPlayer is null.
 */
#include <gtest/gtest.h>

#include "foundation/Sound.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"

class Sound : public ztest::HermeticTest {};

TEST_F(Sound, MissingFileFailsAndKeepsTheNewIdentity) {
  ui::TForm owner(nullptr);
  MediaPlayer = new TMediaPlayerEx(&owner);
  MediaPlayer->SetParent(&owner);
  MediaPlayer->SetAutoOpen(true);
  MediaPlayer->SoundId = u"old";
  EXPECT_EQ(PlaySoundFile(platform::FromUtf8((tmp() / "missing.wav").string()), u"preview-7"), 1);
  // The new identity replaces the old one although the file could not be played.
  EXPECT_EQ(MediaPlayer->SoundId, u"preview-7");
  EXPECT_FALSE(IsSoundPlaying());
  StopSound();  // on a player that never opened
  EXPECT_FALSE(IsSoundPlaying());
  // The next test asserts a null player, so the global is cleared here.
  MediaPlayer = nullptr;
}

TEST(SoundNoPlayer, OperationsWithoutAPlayerFailQuietly) {
  ASSERT_EQ(MediaPlayer, nullptr);
  EXPECT_EQ(PlaySoundFile(u"/nonexistent.wav", u"x"), 1);
  StopSound();
  EXPECT_FALSE(IsSoundPlaying());
}
