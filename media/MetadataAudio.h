// The program's own audio tag reader: ID3v1 and ID3v2.2-2.4 (MP3, MP2, AAC, and the ID3 chunk
// of WAV and AIFF), Vorbis comments (FLAC, Ogg Vorbis, Opus), MP4 atoms (also the location,
// maker, model and creation time of MP4 and MOV videos) and APEv2.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "media/ByteSource.h"
#include "media/records/MediaInfo.h"
#include "platform/text.h"

// The ID3v1 genre names, "" past the table.
UnicodeString Id3v1Genre(int32_t index);

// An ISO 6709 point such as "+48.8584+002.2945+035.000/"; false when it is not one or lies out
// of range. The altitude is -32768 when the point has none.
bool ParseIso6709(const std::string& text, float& latitude, float& longitude, int16_t& altitude);

class TMetadataAudio {
 public:
  TMetadataAudio();
  ~TMetadataAudio();
  TMetadataAudio(const TMetadataAudio&) = delete;
  TMetadataAudio& operator=(const TMetadataAudio&) = delete;

  // False on success.
  bool Open(const UnicodeString& path);
  // Reads `size` bytes that outlive the object; false on success.
  bool OpenMemory(const uint8_t* data, size_t size);

  // Fills the groups of `mask` found in the file's tags (0x80000000 alone: the cover only) and
  // sets their present flags. 0 when a tag format was read, 1 when the file has none of ours
  // or it is damaged.
  int32_t GetMetadata(uint32_t mask, TMediaInfo& mi);

 private:
  std::shared_ptr<TByteSource> source_;
};
