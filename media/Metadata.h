// Reading a file's media information: the program's own readers first (EXIF for images that
// carry it, tags for audio and video) when allowed, else or on their failure the property
// store.
#pragma once
#include <cstdint>
#include "media/records/MediaInfo.h"
#include "platform/text.h"

// The "MetadataAlgo" setting: 1 lets the own readers go first, anything else keeps to the
// property store. Read from the loaded settings (1 before they are loaded) unless set here.
void SetMetadataAlgo(int32_t value);
int32_t GetMetadataAlgo();

// Fills the groups of `mask` into `mi` and sets their present flags. 0 when the file could be
// read, else an error code.
int32_t RetreiveInfo(TMediaInfo& mi, const UnicodeString& path, uint32_t mask, bool ownReaders);
