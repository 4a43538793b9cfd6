// The EXIF reader over any container, and the decoding of the picture it would choose.
#include <cstddef>
#include <cstdint>
#include "media/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TExif exif;
  exif.OpenMemory(data, size);
  if (exif.Parse() != TExif::PARSE_OK) return 0;
  int32_t w = 0, h = 0;
  exif.GetDimensions(w, h);
  exif.GetMakeModel();
  exif.PicturesAgree();
  TMediaInfo mi;
  exif.FillMediaInfo(mi, 0xFFFFFFFFu);
  if (const sPictureIFD* p = exif.FindPicture(32, 0, 0)) {
    TBitmapEx bmp;
    p->ToBitmap(bmp, 4000000);
  }
  return 0;
}
