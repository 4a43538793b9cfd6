// The shell thumbnail of a file: the program's own extraction (a photo's embedded picture, or
// the first frame scaled to 512 pixels) first, then the desktop's thumbnail cache, which is
// only ever read.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include "media/records/BitmapEx.h"
#include "media/records/MediaInfo.h"
#include "media/records/VideoInfo.h"
#include "platform/text.h"

// The desktop cache as the system's thumbnail cache answers: 0 with WTS_CACHED (and
// WTS_LOWQUALITY for a smaller thumbnail than asked) in cacheFlags and the picture in `out`;
// WTS_E_FAILEDEXTRACTION for a recorded failure; a miss is STG_E_FILENOTFOUND with
// WTS_INCACHEONLY and WTS_E_FAILEDEXTRACTION with WTS_FORCEEXTRACTION.
uint32_t GetShellThumbnail(const UnicodeString& path, int32_t size, uint32_t flags, TBitmapEx& out,
                           uint32_t& cacheFlags);

class TThumbnail2Image {
 public:
  // The thumbnail at 512 pixels into `out` (left empty when there is none). For an embedded
  // picture `mi` gets the photo's size, 24 bits, the photo's turn minus the picture's and the
  // MJPEG codec.
  static void ExtractItem(IVideoItem* item, std::unique_ptr<TBitmapEx>& out, TMediaInfo& mi,
                          const std::atomic<bool>* stop = nullptr);
};
