// Where a file of a portable device is, and whether it was copied to the local cache.
#pragma once
#include <cstdint>

#include "platform/text.h"

// An object on a portable device.
struct SWpdLocation {
  UnicodeString DeviceName;
  UnicodeString ObjectId;
  UnicodeString Path;
  uint8_t CopyState = 0;  // 0 not copied, 1 copied to the local cache, 255 copy failed
};
