// The audio tag reader; the first byte picks the format whose signature goes in front.
#include <cstddef>
#include <cstdint>
#include <string>
#include "media/MetadataAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kHeads[] = {"", "ID3", "fLaC", "OggS", "\0\0\0\x18" "ftypM4A ",
                                       "RIFF\0\0\0\0WAVE", "FORM\0\0\0\0AIFF"};
  static const size_t kLengths[] = {0, 3, 4, 4, 12, 12, 12};
  const size_t pick = data[0] % 7;
  std::string file(kHeads[pick], kLengths[pick]);
  file.append(reinterpret_cast<const char*>(data + 1), size - 1);
  TMetadataAudio tags;
  tags.OpenMemory(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  TMediaInfo mi;
  tags.GetMetadata(0xFFFFFFFFu, mi);
  return 0;
}
