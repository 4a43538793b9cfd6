// Audio information of one stream, filled by an audio decoder (zeroed by the caller first).
#pragma once
#include <cstdint>

struct sAudioInfo {
  int32_t SampleRate = 0;       // Hz
  int32_t Channels = 0;
  int32_t BytesPerSample = 0;   // of the PCM output
  int32_t BitRate = 0;
  uint32_t CodecId = 0;
  uint64_t StreamDuration = 0;  // in the stream's time units
  uint32_t DurationMs = 0;
  int32_t DurationAfterSilenceMs = 0;  // written by the fingerprint
  int32_t ResultCode = 0;  // 0 ok, 1 not enough sound, 2 shorter than 15 s, 99 unsupported or failed
};

// Result codes of the audio road.
enum : int32_t {
  AUDIO_OK = 0,
  AUDIO_NOT_ENOUGH_SOUND = 1,
  AUDIO_TOO_SHORT = 2,
  AUDIO_UNSUPPORTED = 99,
};
