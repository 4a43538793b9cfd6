// The JPEG and PNG decoders of embedded pictures and covers.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "media/JpegDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bmp;
  DecodePictureToBmp(data, size, bmp, 4000000);
  DecodeJpegToBmp(data, size, bmp, 4000000, true);
  DecodePngToBmp(data, size, bmp, 4000000);
  return 0;
}
