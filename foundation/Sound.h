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

// Stores the identity, opens and plays the file: 0, or 1 when any step failed.
int32_t PlaySoundFile(const UnicodeString& path, const UnicodeString& id);
void StopSound();
bool IsSoundPlaying();
