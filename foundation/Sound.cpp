#include "foundation/Sound.h"

#include <exception>

TMediaPlayerEx* MediaPlayer = nullptr;

int32_t PlaySoundFile(const UnicodeString& path, const UnicodeString& id) {
  try {
    if (!MediaPlayer) return 1;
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
  if (!MediaPlayer) return;
  try {
    MediaPlayer->Stop();
    MediaPlayer->Close();
  } catch (...) {
  }
}

bool IsSoundPlaying() { return MediaPlayer && MediaPlayer->Mode() == ui::mpPlaying; }
