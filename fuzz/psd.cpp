// PSD image resources: the header is fixed so that mutations land in the resource blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "media/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kHeader[26] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 48, 0, 0, 0, 64, 0, 8, 0, 3};
  std::vector<uint8_t> file(kHeader, kHeader + 26);
  // A zero length makes the colour mode section empty, so the input begins at the length field of
  // the resource section.
  const uint8_t noColourModes[4] = {0, 0, 0, 0};
  file.insert(file.end(), noColourModes, noColourModes + 4);
  file.insert(file.end(), data, data + size);
  TExif exif;
  exif.OpenMemory(file.data(), file.size());
  // The result is not looked at, so filling the media information and choosing a picture also run
  // on what a failed parse leaves behind.
  exif.Parse();
  TMediaInfo mi;
  exif.FillMediaInfo(mi, 0xFFFFFFFFu);
  if (const sPictureIFD* p = exif.FindPicture(32, 0, 0)) {
    TBitmapEx bmp;
    p->ToBitmap(bmp, 4000000);
  }
  return 0;
}
