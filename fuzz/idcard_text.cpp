// Identity-card override texts, as a user may have edited them.
#include <cstddef>
#include <cstdint>
#include <string>
#include "media/IdCards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UnicodeString text = platform::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  IdCard card = TIdCards::DefaultCard();
  ParseIdCardText(text, card);
  CodecIdCard codec;
  ParseCodecIdCardText(text, codec);
  return 0;
}
