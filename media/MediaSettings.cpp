/*
 * Holds the process-wide picture decoding settings and spreads the settings record's values over
 * them, the video plan, the video stripe and the audio excerpt length.
 */
#include "media/MediaSettings.h"

#include "media/AudioFront.h"
#include "media/VideoPlan.h"
#include "settings/RegistrySettings.h"

sMediaSettings& MediaSettings() {
  static sMediaSettings settings;
  return settings;
}

// Assigns field by field without a lock, so a decoder running at the same time could see a mix of
// old and new values.
void ApplyMediaSettingsFromRecord() {
  const TRegistrySettings& r = RegistrySettings;
  sMediaSettings& m = MediaSettings();
  m.ETDMM = platform::AnsiToUnicode(r.ETDMM);
  m.ImageSizeMin = r.ImageSizeMin;
  m.ImageResolutionMax = r.ImageResolutionMax;
  m.ET_Jpeg = r.ET_Jpeg;
  m.ET_Raw = r.ET_Raw;
  m.ET_Tiff = r.ET_Tiff;
  sVideoPlanSettings& v = VideoPlanSettings();
  v.S0ND = r.S0ND;
  v.S1ND = r.S1ND;
  v.S0NE = r.S0NE;
  v.S1NE = r.S1NE;
  v.S0NME = r.S0NME;
  v.S1NME = r.S1NME;
  v.SPKF = r.SPKF;
  v.SPRS = r.SPRS;
  sVideoStripeSettings& s = VideoStripeSettings();
  s.Height = r.VideoStripeHeight;
  s.HamDist = r.VideoStripeHamDist;
  WaveExcerptMs() = r.IPCMD;
}
