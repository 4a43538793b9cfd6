// Tag writers of our own for the audio metadata tests: ID3v2 (2.2 to 2.4), ID3v1 and APEv2.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "tests/media/support/TiffWriter.h"

namespace fixtures {

// Id3v2 copies Id as it is, so the caller must pass three letters for version 2 and four for
// versions 3 and 4.
struct Id3Frame {
  std::string Id;
  std::string Data;
};

// Seven bits to a byte, so no byte reaches 0x80: 300 becomes 00 00 02 2C. Values of 2^28 or more
// lose their top bits.
inline std::string Syncsafe32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (7 * i)) & 0x7F));
  return s;
}

// Inserts a zero after every 0xFF that is followed by 0xE0 or more, or by zero, or ends.
inline std::string Unsynchronise(const std::string& b) {
  std::string o;
  for (size_t i = 0; i < b.size(); ++i) {
    o.push_back(b[i]);
    // Looks at the input, not at the zeros already added: FF E0 becomes FF 00 E0, and FF 00
    // becomes FF 00 00. The casts matter where char is signed.
    if (uint8_t(b[i]) == 0xFF && (i + 1 == b.size() || uint8_t(b[i + 1]) >= 0xE0 || b[i + 1] == 0)) o.push_back('\0');
  }
  return o;
}

// version 2, 3 or 4; `plainSizes` writes version 4 frame sizes as plain numbers, as some
// writers wrongly do; `unsync` unsynchronises the whole tag.
inline std::string Id3v2(int version, const std::vector<Id3Frame>& frames, bool unsync = false,
                         bool plainSizes = false) {
  std::string body;
  for (const Id3Frame& f : frames) {
    body += f.Id;
    const uint32_t n = uint32_t(f.Data.size());
    // Version 2 has a three-byte size and no flags; the later ones have four bytes and two flag
    // bytes. Plain and syncsafe sizes part at 128: 200 is 00 00 00 C8 plain, 00 00 01 48 syncsafe.
    if (version == 2) {
      PutBE(body, n, 3);
    } else if (version == 3 || plainSizes) {
      PutBE(body, n, 4);
      body += std::string(2, '\0');
    } else {
      body += Syncsafe32(n);
      body += std::string(2, '\0');
    }
    body += f.Data;
  }
  // Done after the frames are laid out, so their sizes count the bytes before zeros were added,
  // while the tag size below counts them after.
  if (unsync) body = Unsynchronise(body);
  body += std::string(16, '\0');  // padding
  std::string h = "ID3";
  h.push_back(char(version));
  h.push_back('\0');
  h.push_back(char(unsync ? 0x80 : 0));
  // The tag size covers frames and padding but not the ten header bytes.
  return h + Syncsafe32(uint32_t(body.size())) + body;
}

// A text frame in encoding 0 (Latin-1) or 3 (UTF-8).
inline Id3Frame Text(const std::string& id, const std::string& s, char enc = 0) { return {id, std::string(1, enc) + s}; }

// Writes code unit by code unit, so surrogate pairs pass through unchanged; the mark follows the
// byte order in use.
inline std::string Utf16(const std::u16string& s, bool big, bool bom) {
  std::string o;
  if (bom) o += big ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : s) {
    if (big) {
      o.push_back(char(c >> 8));
      o.push_back(char(c & 0xFF));
    } else {
      o.push_back(char(c & 0xFF));
      o.push_back(char(c >> 8));
    }
  }
  return o;
}

inline Id3Frame Comment(const std::string& desc, const std::string& text, const char* id = "COMM") {
  // Encoding byte, three-letter language, description ended by a zero, then the text, which runs
  // to the end of the frame.
  return {id, std::string(1, '\0') + "eng" + desc + std::string(1, '\0') + text};
}

inline Id3Frame Apic(const std::string& jpeg, uint8_t type = 3) {
  return {"APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + std::string(1, char(type)) + "d" +
                      std::string(1, '\0') + jpeg};
}
inline Id3Frame Pic22(const std::string& jpeg) {
  // Version 2.2 has a fixed three-letter format where APIC has a zero-ended MIME type; the last
  // zero ends an empty description.
  return {"PIC", std::string(1, '\0') + "JPG" + std::string(1, '\x03') + std::string(1, '\0') + jpeg};
}

inline std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                         const std::string& year, const std::string& comment, uint8_t track, uint8_t genre) {
  auto pad = [](std::string s, size_t n) {
    // Cuts longer texts as well as filling shorter ones, which keeps the tag at 128 bytes.
    s.resize(n, '\0');
    return s;
  };
  std::string t = "TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) + pad(comment, 28);
  // The comment gives up two of its 30 bytes: this zero tells readers that the next byte is a
  // track number.
  t.push_back('\0');
  t.push_back(char(track));
  t.push_back(char(genre));
  return t;
}

inline std::string ApeV2(const std::vector<std::pair<std::string, std::string>>& items, const std::string& coverJpeg = {}) {
  std::string body;
  uint32_t count = 0;
  for (const auto& [k, v] : items) {
    // The length counts the value alone, without the key and its zero, so Title=T has length 1 but
    // takes 15 bytes.
    PutLE(body, v.size(), 4);
    PutLE(body, 0, 4);
    body += k + std::string(1, '\0') + v;
    ++count;
  }
  if (!coverJpeg.empty()) {
    // A binary cover value starts with a file name and a zero; the picture follows.
    const std::string v = std::string("cover.jpg") + std::string(1, '\0') + coverJpeg;
    PutLE(body, v.size(), 4);
    PutLE(body, 2, 4);  // binary
    body += std::string("Cover Art (Front)") + std::string(1, '\0') + v;
    ++count;
  }
  std::string footer = "APETAGEX";
  PutLE(footer, 2000, 4);
  // The size includes this 32-byte footer. No header is written, so a reader has to find the tag
  // from the end of the file.
  PutLE(footer, body.size() + 32, 4);
  PutLE(footer, count, 4);
  PutLE(footer, 0, 4);
  footer += std::string(8, '\0');
  return body + footer;
}

}  // namespace fixtures
