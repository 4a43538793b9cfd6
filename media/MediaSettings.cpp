#include "media/MediaSettings.h"

sMediaSettings& MediaSettings() {
  static sMediaSettings settings;
  return settings;
}
