// A small PNG writer for the decoder tests: any header, an optional tRNS chunk, rows given as
// bytes (filter type 0 added here), or no image data at all.
#pragma once
#include <zlib.h>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pngtest {

inline void Be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

inline void Chunk(std::string& png, const char* type, const std::string& data) {
  Be32(png, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  Be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

struct Spec {
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 8;
  uint8_t ColourType = 2;
  std::string Trns;                 // tRNS payload, empty: none
  std::vector<std::string> Rows;    // one string of raw samples per row; empty: no IDAT
  std::string Palette;              // PLTE payload for colour type 3
  std::vector<std::pair<std::string, std::string>> Texts;  // tEXt chunks before the pixels
  std::vector<std::pair<std::string, std::string>> LateTexts;  // tEXt chunks after the pixels
};

inline std::string Build(const Spec& s) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  Be32(ihdr, s.Width);
  Be32(ihdr, s.Height);
  ihdr += char(s.BitDepth);
  ihdr += char(s.ColourType);
  ihdr += std::string(3, '\0');
  Chunk(png, "IHDR", ihdr);
  if (!s.Palette.empty()) Chunk(png, "PLTE", s.Palette);
  if (!s.Trns.empty()) Chunk(png, "tRNS", s.Trns);
  for (const auto& [key, value] : s.Texts) Chunk(png, "tEXt", key + '\0' + value);
  if (!s.Rows.empty()) {
    std::string raw;
    for (const std::string& r : s.Rows) raw += '\0' + r;
    uLongf n = compressBound(uLong(raw.size()));
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
    z.resize(n);
    Chunk(png, "IDAT", z);
  }
  for (const auto& [key, value] : s.LateTexts) Chunk(png, "tEXt", key + '\0' + value);
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace pngtest
