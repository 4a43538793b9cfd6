// The program-wide media player and the three sound operations on it.
#pragma once
#include <cstdint>
#include "platform/text.h"
#include "ui/MediaPlayer.h"

// The media player with the identity of the sound last started.
class TMediaPlayerEx : public ui::TMediaPlayer {
 public:
  using ui::TMediaPlayer::TMediaPlayer;
  UnicodeString SoundId;
};

// Set by the main window while it is created; null before and after.
extern TMediaPlayerEx* MediaPlayer;

// A player in place of the media player (tests); null: the media player.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual int32_t Play(const UnicodeString& path, const UnicodeString& id) = 0;
  virtual void Stop() = 0;
  virtual bool IsPlaying() = 0;
  virtual UnicodeString SoundId() = 0;
};
extern ISoundPlayer* SoundPlayerOverride;

// The identity of the sound last started ("" without a player).
UnicodeString CurrentSoundId();
// Stores the identity, opens and plays the file: 0, or 1 when any step failed.
int32_t PlaySoundFile(const UnicodeString& path, const UnicodeString& id);
void StopSound();
bool IsSoundPlaying();
