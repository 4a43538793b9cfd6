// The settings that steer picture decoding, with their defaults. Start-up copies the settings
// record here; tests change them directly.
#pragma once
#include <cstdint>
#include "platform/text.h"

struct sMediaSettings {
  UnicodeString ETDMM = u"Panasonic:DMC-FX12|";  // cameras whose embedded pictures are not used
  int32_t ImageSizeMin = 8;                       // smallest side decoded (never below 24)
  int64_t ImageResolutionMax = 150000000;         // largest pixel count decoded
  int32_t ET_Jpeg = 1;                            // read the EXIF of JPEG, RAW and TIFF files
  int32_t ET_Raw = 1;
  int32_t ET_Tiff = 1;

  int32_t MinSide() const { return ImageSizeMin > 24 ? ImageSizeMin : 24; }
};

sMediaSettings& MediaSettings();

// Copies the settings record's media values (picture decoding, the Scan\Video plan, the video
// stripe of CellHint, the audio excerpt length of Scan) into the settings the decoders read.
// Main thread, while no search runs: at start-up and whenever the record's values are reset.
void ApplyMediaSettingsFromRecord();
