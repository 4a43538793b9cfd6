// The still-picture decoders of the signature, thumbnail and desktop-cache roads: PNG by colour
// type and for showing (libpng with its limits), JPEG at full and reduced scale, HEIF through
// libheif, and the desktop cache's text chunks. Refused sizes raise; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <string>
#include "foundation/ExceptionEx.h"
#include "media/ImageDecode.h"
#include "platform/thumbcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const ExceptionEx&) {
    }
  };
  guarded([&] {
    sDecodedPicture d;
    DecodePngPicture(data, size, d);
  });
  guarded([&] {
    sDecodedPicture d;
    DecodePngForDisplay(data, size, d);
  });
  guarded([&] {
    sDecodedPicture d;
    DecodeJpegPicture(data, size, d, 64, true);
  });
  guarded([&] {
    sDecodedPicture d;
    DecodeHeifPicture(data, size, d, true);
  });
  std::string value;
  platform::PngTextValue(std::string(reinterpret_cast<const char*>(data), size), "Thumb::URI", value);
  return 0;
}
