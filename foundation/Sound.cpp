/*
 * Sends each sound call to the override when one is set, otherwise to the media player. Exceptions
 * of the player end inside the play and stop functions.
 */
#include "foundation/Sound.h"

#include <exception>

TMediaPlayerEx* MediaPlayer = nullptr;
ISoundPlayer* SoundPlayerOverride = nullptr;

UnicodeString CurrentSoundId() {
  if (SoundPlayerOverride) return SoundPlayerOverride->SoundId();
  return MediaPlayer ? MediaPlayer->SoundId : UnicodeString();
}

int32_t PlaySoundFile(const UnicodeString& path, const UnicodeString& id) {
  if (SoundPlayerOverride) return SoundPlayerOverride->Play(path, id);
  try {
    if (!MediaPlayer) return 1;
    // Stored before the file is opened, so CurrentSoundId gives this identity even after a failed
    // start.
    MediaPlayer->SoundId = id;
    MediaPlayer->SetFileName(path);
    MediaPlayer->Open();
    MediaPlayer->Play();
    return 0;
  } catch (...) {
    return 1;
  }
}

void StopSound() {
  if (SoundPlayerOverride) return SoundPlayerOverride->Stop();
  if (!MediaPlayer) return;
  try {
    MediaPlayer->Stop();
    MediaPlayer->Close();
  } catch (...) {
  }
}

bool IsSoundPlaying() {
  if (SoundPlayerOverride) return SoundPlayerOverride->IsPlaying();
  return MediaPlayer && MediaPlayer->Mode() == ui::mpPlaying;
}
