/*
 * Reads titles, artists, covers, places and similar tags from audio and video files with its own
 * parsers for ID3, FLAC, Ogg, MP4, APE and chunked files. GetMetadata picks the parsers by the
 * file's first 12 bytes and lets them fill one shared Tags object, mostly only where a field is
 * still empty, so the order of the calls sets the priority. It then copies the requested groups
 * into the caller's record and sets their present flags. Sizes found in the file are checked
 * against the source and fixed limits before memory is taken for them.
 */
#include "media/MetadataAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "foundation/Md5.h"
#include "media/JpegDecode.h"

namespace {

// Upper bounds on what a size field may make the parsers load or loop over; 64u << 20 is 64 MiB.
constexpr uint64_t kMaxId3 = 64u << 20;
constexpr uint64_t kMaxPicture = 32u << 20;
constexpr uint64_t kMaxPacket = 16u << 20;
constexpr uint32_t kMaxComments = 10000;
constexpr uint64_t kMaxMoov = 64u << 20;
constexpr size_t kMaxText = 4096;
constexpr uint64_t kCoverPixels = 50000000;

// The position is the stored genre number, so entries must not be reordered: index 17 is "Rock".
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House",
    "Dance Hall",
};

// Empty text and 0 mean "not found yet", which is what lets a later parser fill only the gaps.
struct Tags {
  UnicodeString Title, Album, Artist, Genre, Comment;
  int32_t Track = 0, Year = 0;
  std::vector<uint8_t> Cover;
  bool CoverIsFront = false;
  bool CommentHasEmptyDesc = false;
  // Video atoms.
  bool HasPlace = false;
  float Lat = 0, Lon = 0;
  // -32768 stands for an unknown altitude; the parsers clamp real ones to -32767 and above.
  int16_t Alt = -32768;
  UnicodeString Make, Model;
  uint64_t Created = 0;  // FILETIME ticks, 0 when absent
  bool Read = false;     // some tag format was read

  // The first picture is kept, except that a front cover replaces one that is not. A second front
  // cover is ignored.
  void Cover1(std::vector<uint8_t> data, bool front) {
    if (data.empty() || (!Cover.empty() && (CoverIsFront || !front))) return;
    Cover = std::move(data);
    CoverIsFront = front;
  }
};

// Trims last, so that blanks before the terminator go too: "ab  " followed by a zero and leftovers
// becomes "ab".
UnicodeString Cut(UnicodeString s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  const size_t z = s.find(u'\0');
  if (z != UnicodeString::npos) s.resize(z);
  return Trim(s);
}

UnicodeString Latin1(const uint8_t* p, size_t n) {
  UnicodeString s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s.push_back(char16_t(p[i]));
  return s;
}

UnicodeString Utf16(const uint8_t* p, size_t n, bool big) {
  UnicodeString s;
  s.reserve(n / 2);
  // Pairs of bytes make one unit; an odd last byte is dropped. Big-endian 00 41 and little-endian
  // 41 00 both give "A".
  for (size_t i = 0; i + 1 < n; i += 2) s.push_back(char16_t(big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]));
  // Unpaired surrogates are not text.
  for (size_t i = 0; i < s.size(); ++i) {
    const bool high = s[i] >= 0xD800 && s[i] <= 0xDBFF, low = s[i] >= 0xDC00 && s[i] <= 0xDFFF;
    // A matching pair such as D83D DE00 is stepped over whole; a lone half becomes the replacement
    // character U+FFFD.
    if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      s[i] = 0xFFFD;
    }
  }
  return s;
}

// An ID3v2 text in `enc`, up to its first terminator.
UnicodeString Id3Text(uint8_t enc, const uint8_t* p, size_t n) {
  // Limits the bytes before converting: 8192 bytes hold 4096 UTF-16 units, the length Cut allows.
  n = std::min(n, kMaxText * 2);
  switch (enc) {
    case 0: return Cut(Latin1(p, n));
    case 1:
      if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Cut(Utf16(p + 2, n - 2, true));
      if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Cut(Utf16(p + 2, n - 2, false));
      return Cut(Utf16(p, n, false));  // no byte-order mark: little-endian, as most writers do
    case 2: return Cut(Utf16(p, n, true));
    case 3: return Cut(platform::FromUtf8(std::string(reinterpret_cast<const char*>(p), n)));
    default: return {};
  }
}

// Length of a terminated string in `enc` (terminator included), or n when unterminated.
size_t Id3Terminated(uint8_t enc, const uint8_t* p, size_t n) {
  if (enc == 1 || enc == 2) {
    // Looks only at aligned pairs. In 41 00 00 00 the zeros at offsets 1 and 2 belong to different
    // units; the terminator is at 2 and the result is 4.
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    return n;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0) return i + 1;
  return n;
}

// Stops at the first character that is not a digit, so "5/12" gives 5. The callers' digit limits
// of at most 5 keep the value far from overflow.
int32_t LeadingNumber(const UnicodeString& s, int maxDigits) {
  int32_t v = 0;
  int digits = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (++digits == maxDigits) break;
  }
  return digits ? v : 0;
}

// Takes the year from the front of a date: "2004-05-01" gives 2004, while "04" or "May 2004" gives
// 0, meaning none.
int32_t YearOf(const UnicodeString& s) {
  const UnicodeString t = Trim(s);
  if (t.size() < 4) return 0;
  for (int i = 0; i < 4; ++i)
    if (t[i] < u'0' || t[i] > u'9') return 0;
  return LeadingNumber(t, 4);
}

UnicodeString GenreText(const UnicodeString& raw) {
  UnicodeString g = Trim(raw);
  // "(17)", "(17)Rock" or "17".
  if (!g.empty() && g[0] == u'(') {
    const size_t close = g.find(u')');
    if (close != UnicodeString::npos) {
      const UnicodeString inner = g.substr(1, close - 1);
      const UnicodeString rest = Trim(g.substr(close + 1));
      // Text after the bracket wins over the number: "(17)Rock" gives "Rock", and "(17)" alone is
      // looked up in the table.
      if (!rest.empty()) return rest;
      bool digits = !inner.empty();
      for (char16_t c : inner)
        if (c < u'0' || c > u'9') digits = false;
      if (digits) return Id3v1Genre(LeadingNumber(inner, 3));
      return inner == u"RX" ? u"Remix" : inner == u"CR" ? u"Cover" : g;
    }
  }
  // At most three digits count as a genre number, so a genre named "1984" stays text.
  bool digits = !g.empty() && g.size() <= 3;
  for (char16_t c : g)
    if (c < u'0' || c > u'9') digits = false;
  return digits ? Id3v1Genre(LeadingNumber(g, 3)) : g;
}

// Undoes ID3 unsynchronisation in place by dropping the zero stored after each FF: FF 00 E0
// becomes FF E0. The write position never passes the read position.
void Unsync(std::vector<uint8_t>& b) {
  size_t o = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    b[o++] = b[i];
    if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0x00) ++i;
  }
  b.resize(o);
}

// Each byte carries 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t Syncsafe(const uint8_t* p) {
  return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Tells whether a frame could start at pos. The end of the tag and padding count as good, since a
// correct frame size may lead to either.
bool FrameIdAt(const std::vector<uint8_t>& b, size_t pos, size_t idLen) {
  if (pos == b.size()) return true;  // the end
  if (pos + idLen > b.size()) return false;
  if (b[pos] == 0) return true;  // padding
  for (size_t i = 0; i < idLen; ++i) {
    const uint8_t c = b[pos + i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void Id3Frame(const std::string& id, const uint8_t* d, size_t n, Tags& t) {
  // The frames handled here begin with an encoding byte, so d[0] must exist.
  if (n == 0) return;
  auto text = [&] { return Id3Text(d[0], d + 1, n - 1); };
  auto setIfEmpty = [&](UnicodeString& field) {
    if (field.empty()) field = text();
  };
  // Three-letter names are those of version 2.2 tags, four-letter ones of 2.3 and 2.4. Of repeated
  // frames the first with a usable value is kept.
  if (id == "TIT2" || id == "TT2") setIfEmpty(t.Title);
  else if (id == "TALB" || id == "TAL") setIfEmpty(t.Album);
  else if (id == "TPE1" || id == "TP1") setIfEmpty(t.Artist);
  else if (id == "TCON" || id == "TCO") { if (t.Genre.empty()) t.Genre = GenreText(text()); }
  else if (id == "TRCK" || id == "TRK") { if (!t.Track) t.Track = LeadingNumber(text(), 5); }
  else if (id == "TYER" || id == "TYE" || id == "TDRC" || id == "TDRL") { if (!t.Year) t.Year = YearOf(text()); }
  else if (id == "COMM" || id == "COM") {
    // Layout: encoding byte, 3-byte language, terminated description, then the comment, so the
    // description starts at d + 4.
    if (n < 5) return;
    const uint8_t enc = d[0];
    const size_t descLen = Id3Terminated(enc, d + 4, n - 4);
    // An empty description is just its terminator, 1 or 2 bytes. With encoding 1 it may also have
    // a byte-order mark, as in FF FE 00 00, which makes 4.
    const bool emptyDesc = descLen <= (enc == 1 || enc == 2 ? 2u : 1u) ||
                           (enc == 1 && descLen == 4 && (d[4] == 0xFF || d[4] == 0xFE));
    if (4 + descLen > n) return;
    const UnicodeString c = Id3Text(enc, d + 4 + descLen, n - 4 - descLen);
    // The first comment with an empty description wins; else the first.
    if (!c.empty() && (t.Comment.empty() || (emptyDesc && !t.CommentHasEmptyDesc))) {
      t.Comment = c;
      t.CommentHasEmptyDesc = emptyDesc;
    }
  } else if (id == "TXXX" || id == "TXX") {
    // A user text; the one described "comment" is a comment, as some writers put it.
    if (n < 2 || !t.Comment.empty()) return;
    const uint8_t enc = d[0];
    const size_t descLen = Id3Terminated(enc, d + 1, n - 1);
    if (1 + descLen > n) return;
    if (LowerCase(Id3Text(enc, d + 1, descLen)) == u"comment") t.Comment = Id3Text(enc, d + 1 + descLen, n - 1 - descLen);
  } else if (id == "APIC" || id == "PIC") {
    const uint8_t enc = d[0];
    size_t pos = 1;
    if (id == "APIC") {
      while (pos < n && d[pos] != 0) ++pos;
      ++pos;  // MIME type
    } else {
      pos += 3;  // image format
    }
    if (pos >= n) return;
    // Picture type 3 is the front cover; the type byte lies between the format and the
    // description.
    const bool front = d[pos] == 3;
    ++pos;
    if (pos > n) return;
    pos += Id3Terminated(enc, d + pos, n - pos);
    if (pos >= n || n - pos > kMaxPicture) return;
    t.Cover1(std::vector<uint8_t>(d + pos, d + n), front);
  }
}

// Returns false for a missing or malformed header and true once the frames were walked, even if
// none of them was of use. A broken frame ends the walk but keeps what was found before it.
bool ParseId3v2(TByteSource& src, uint64_t at, Tags& t) {
  uint8_t h[10];
  if (!src.Read(at, h, 10) || std::memcmp(h, "ID3", 3) != 0) return false;
  const uint8_t ver = h[3];
  if (ver < 2 || ver > 4 || h[4] == 0xFF) return false;
  // The size is stored with 7 bits per byte, so a set top bit means this is not a valid header.
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
  const uint64_t size = Syncsafe(h + 6);
  if (size > kMaxId3 || !src.Holds(at + 10, size)) return false;
  std::vector<uint8_t> b;
  if (!src.ReadVector(at + 10, size, b)) return false;
  const bool tagUnsync = (h[5] & 0x80) != 0;
  // Before version 4 the frame sizes count the restored bytes, so the whole body is restored
  // first. In version 4 they count the stored bytes, and each frame is restored on its own below.
  if (tagUnsync && ver < 4) Unsync(b);
  size_t pos = 0;
  if ((h[5] & 0x40) && ver >= 3) {
    if (b.size() < 4) return false;
    // Version 3 leaves the size field's own 4 bytes out of the count, so a stored 6 skips 10
    // bytes; version 4 counts them. In version 2 this flag bit has another meaning.
    const uint64_t ext = ver == 3 ? uint64_t(Get32(b.data(), true)) + 4 : Syncsafe(b.data());
    if (ext > b.size()) return false;
    pos = size_t(ext);
  }
  const size_t idLen = ver == 2 ? 3 : 4, headLen = ver == 2 ? 6 : 10;
  t.Read = true;
  for (int guard = 0; guard < 100000 && pos + headLen <= b.size(); ++guard) {
    if (b[pos] == 0) break;  // padding
    const std::string id(reinterpret_cast<const char*>(&b[pos]), idLen);
    if (!FrameIdAt(b, pos, idLen)) break;
    uint64_t fsize;
    uint16_t flags = 0;
    if (ver == 2) {
      fsize = uint32_t(b[pos + 3]) << 16 | uint32_t(b[pos + 4]) << 8 | b[pos + 5];
    } else if (ver == 3) {
      fsize = Get32(&b[pos + 4], true);
      flags = Get16(&b[pos + 8], true);
    } else {
      const uint32_t plain = Get32(&b[pos + 4], true);
      // Bytes 00 00 01 00 mean 128 as a 7-bit size and 256 as a plain one. The plain reading is
      // taken only if no frame can start after the first and one can after the second, or if a top
      // bit rules the first out.
      const uint32_t safe = Syncsafe(&b[pos + 4]);
      fsize = safe;
      // Some writers store plain sizes in version 4 tags.
      if ((b[pos + 4] | b[pos + 5] | b[pos + 6] | b[pos + 7]) & 0x80) {
        fsize = plain;
      } else if (plain != safe && !FrameIdAt(b, size_t(std::min<uint64_t>(b.size(), pos + headLen + safe)), 4) &&
                 pos + headLen + plain <= b.size() && FrameIdAt(b, size_t(pos + headLen + plain), 4)) {
        fsize = plain;
      }
      flags = Get16(&b[pos + 8], true);
    }
    // The loop condition guarantees pos + headLen <= b.size(), so this subtraction cannot wrap.
    if (fsize > b.size() - pos - headLen) break;
    const uint8_t* d = &b[pos + headLen];
    size_t n = size_t(fsize);
    bool skip = false;
    std::vector<uint8_t> own;
    if (ver == 3) {
      skip = (flags & 0x00C0) != 0;  // compressed or encrypted
      if (flags & 0x0020) {          // grouping identity
        if (n < 1) skip = true; else { ++d; --n; }
      }
    } else if (ver == 4) {
      // Compressed or encrypted frames, as for version 3, but at other bit positions.
      skip = (flags & 0x000C) != 0;
      if (flags & 0x0040) {
        if (n < 1) skip = true; else { ++d; --n; }
      }
      // A 4-byte data length precedes the content; it is skipped, not used.
      if (flags & 0x0001) {
        if (n < 4) skip = true; else { d += 4; n -= 4; }
      }
      if (!skip && (tagUnsync || (flags & 0x0002))) {
        // Restores a copy, because shortening b would move the frames that follow. The copy must
        // live until Id3Frame returns, as d points into it.
        own.assign(d, d + n);
        Unsync(own);
        d = own.data();
        n = own.size();
      }
    }
    if (!skip) Id3Frame(id, d, n, t);
    // Advances by the stored size, not by n, which the prefix bytes and the restoring may have
    // reduced.
    pos += headLen + size_t(fsize);
  }
  return true;
}

// Reads the fixed 128-byte block at the end of the file. Its fields are at most 30 bytes long, so
// it only fills what fuller tags left empty.
bool ParseId3v1(TByteSource& src, Tags& t) {
  if (src.Size() < 128) return false;
  uint8_t b[128];
  if (!src.Read(src.Size() - 128, b, 128) || std::memcmp(b, "TAG", 3) != 0) return false;
  auto field = [&](size_t at, size_t n) { return Cut(Latin1(b + at, n)); };
  t.Read = true;
  if (t.Title.empty()) t.Title = field(3, 30);
  if (t.Artist.empty()) t.Artist = field(33, 30);
  if (t.Album.empty()) t.Album = field(63, 30);
  if (!t.Year) t.Year = YearOf(field(93, 4));
  // A zero at 125 followed by a non-zero byte marks version 1.1, where the comment shrinks to 28
  // bytes and byte 126 is the track number.
  if (t.Comment.empty()) t.Comment = field(97, b[125] == 0 && b[126] != 0 ? 28 : 30);
  if (!t.Track && b[125] == 0 && b[126] != 0) t.Track = b[126];
  if (t.Genre.empty() && b[127] != 0xFF) t.Genre = Id3v1Genre(b[127]);
  return true;
}

// A FLAC PICTURE block body.
void FlacPicture(const uint8_t* p, size_t n, Tags& t) {
  // The block has eight 4-byte fields, so even with empty strings and no picture it takes 32
  // bytes.
  if (n < 32) return;
  const uint32_t type = Get32(p, true);
  uint64_t pos = 4;
  const uint64_t mime = Get32(p + pos, true);
  // Positions are 64-bit, so adding 32-bit lengths from the data cannot wrap past the checks.
  pos += 4 + mime;
  if (pos + 4 > n) return;
  const uint64_t desc = Get32(p + pos, true);
  // The 16 bytes after the description are width, height, depth and colour count, which are not
  // needed here.
  pos += 4 + desc + 16;
  if (pos + 4 > n) return;
  const uint64_t len = Get32(p + pos, true);
  pos += 4;
  if (len > n - pos || len > kMaxPicture) return;
  t.Cover1(std::vector<uint8_t>(p + pos, p + pos + len), type == 3);
}

// Vorbis comments: vendor, then "KEY=value" entries.
bool VorbisComments(const uint8_t* p, size_t n, Tags& t) {
  if (n < 8) return false;
  // Lengths in this format are little-endian. The first is that of the vendor string, which is
  // skipped.
  uint64_t pos = 4 + uint64_t(Get32(p, false));
  if (pos + 4 > n) return false;
  const uint32_t count = Get32(p + pos, false);
  pos += 4;
  t.Read = true;
  // The count is only a claim by the file; the loop also ends at the entry limit or when the data
  // runs out.
  for (uint32_t i = 0; i < count && i < kMaxComments; ++i) {
    if (pos + 4 > n) break;
    const uint64_t len = Get32(p + pos, false);
    pos += 4;
    if (len > n - pos) break;
    const std::string entry(reinterpret_cast<const char*>(p + pos), size_t(len));
    pos += len;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Keys are compared without regard to case, so they are raised to capitals first, ASCII
    // letters only.
    std::string key = entry.substr(0, eq);
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string raw = entry.substr(eq + 1);
    auto value = [&] { return Cut(platform::FromUtf8(raw.substr(0, kMaxText))); };
    if (key == "TITLE" && t.Title.empty()) t.Title = value();
    else if (key == "ALBUM" && t.Album.empty()) t.Album = value();
    else if (key == "ARTIST" && t.Artist.empty()) t.Artist = value();
    else if (key == "GENRE" && t.Genre.empty()) t.Genre = value();
    else if ((key == "COMMENT" || key == "DESCRIPTION") && t.Comment.empty()) t.Comment = value();
    else if (key == "TRACKNUMBER" && !t.Track) t.Track = LeadingNumber(value(), 5);
    else if ((key == "DATE" || key == "YEAR") && !t.Year) t.Year = YearOf(value());
    else if (key == "METADATA_BLOCK_PICTURE") {
      // Plain RFC 4648 text: decoding ends at the padding or at any other character.
      const RawBytes block = Base64Decode(raw.data(), raw.size());
      // The decoded text has the same layout as a FLAC PICTURE block, so one parser serves both.
      FlacPicture(block.data(), block.size(), t);
    }
  }
  return true;
}

// Walks the metadata blocks after the 4-byte "fLaC" mark. On a read failure the tags found so far
// still count, which is why t.Read is returned.
bool ParseFlac(TByteSource& src, uint64_t at, Tags& t) {
  uint64_t pos = at + 4;
  for (int guard = 0; guard < 1024; ++guard) {
    uint8_t h[4];
    if (!src.Read(pos, h, 4)) return t.Read;
    // The top bit marks the last metadata block and the other 7 bits give the type: 4 is the
    // comments, 6 a picture.
    const bool last = h[0] & 0x80;
    const uint8_t type = h[0] & 0x7F;
    const uint64_t len = uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    if (!src.Holds(pos + 4, len)) return t.Read;
    if (type == 4 || type == 6) {
      std::vector<uint8_t> b;
      if (!src.ReadVector(pos + 4, len, b)) return t.Read;
      if (type == 4) VorbisComments(b.data(), b.size(), t);
      else FlacPicture(b.data(), b.size(), t);
      t.Read = true;
    }
    pos += 4 + len;
    if (last) break;
  }
  t.Read = true;
  return true;
}

bool ParseOgg(TByteSource& src, Tags& t) {
  // The first two packets of the first stream: identification, then comments.
  std::vector<uint8_t> packet;
  int packets = 0;
  uint32_t serial = 0;
  bool first = true;
  uint64_t pos = 0;
  for (int guard = 0; guard < 4096 && packets < 2; ++guard) {
    uint8_t h[27];
    if (!src.Read(pos, h, 27) || std::memcmp(h, "OggS", 4) != 0) return false;
    const uint32_t s = Get32(h + 14, false);
    const uint8_t nseg = h[26];
    uint8_t seg[255];
    if (!src.Read(pos + 27, seg, nseg)) return false;
    uint64_t data = pos + 27 + nseg;
    uint64_t total = 0;
    for (int i = 0; i < nseg; ++i) total += seg[i];
    if (first) {
      // Other streams may be interleaved, so only pages with the first page's serial number add to
      // the packet.
      serial = s;
      first = false;
    }
    if (s == serial) {
      for (int i = 0; i < nseg && packets < 2; ++i) {
        if (packet.size() + seg[i] > kMaxPacket) return false;
        const size_t old = packet.size();
        packet.resize(old + seg[i]);
        if (seg[i] && !src.Read(data, packet.data() + old, seg[i])) return false;
        data += seg[i];
        // A segment of 255 means that the packet goes on, possibly on the next page. 600 bytes are
        // stored as 255 + 255 + 90, and 510 as 255 + 255 + 0.
        if (seg[i] < 255) {
          if (++packets == 2) {
            if (packet.size() >= 7 && std::memcmp(packet.data(), "\x03vorbis", 7) == 0)
              return VorbisComments(packet.data() + 7, packet.size() - 7, t);
            if (packet.size() >= 8 && std::memcmp(packet.data(), "OpusTags", 8) == 0)
              return VorbisComments(packet.data() + 8, packet.size() - 8, t);
            return false;
          }
          packet.clear();
        }
      }
    }
    // Uses the page's full segment total, so pages of other streams are stepped over as well.
    pos = pos + 27 + nseg + total;
  }
  return false;
}

// ISO base media boxes.
struct Box {
  uint32_t Type = 0;
  // Absolute offsets in the source; End is one past the box, and the payload may be empty.
  uint64_t Payload = 0, End = 0;
};
// Packs four characters the way a big-endian box type is read: "moov" becomes 0x6D6F6F76.
constexpr uint32_t CC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
// Calls f for each box between start and end, in file order; callers nest it to descend. It stops
// quietly at the first box that does not fit, so earlier boxes still count.
template <class F>
void Boxes(TByteSource& src, uint64_t start, uint64_t end, F&& f) {
  uint64_t pos = start;
  for (int guard = 0; guard < 100000 && pos + 8 <= end; ++guard) {
    uint8_t h[16];
    if (!src.Read(pos, h, 8)) return;
    uint64_t size = Get32(h, true);
    Box b;
    b.Type = Get32(h + 4, true);
    b.Payload = pos + 8;
    // Size 1 announces a 64-bit size after the type, and size 0 means that the box reaches to the
    // end of the range.
    if (size == 1) {
      if (pos + 16 > end || !src.Read(pos + 8, h + 8, 8)) return;
      size = Get64(h + 8, true);
      b.Payload = pos + 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A size smaller than its own header is refused too; otherwise the walk could stand still.
    if (size < b.Payload - pos || size > end - pos) return;
    b.End = pos + size;
    f(b);
    pos = b.End;
  }
}

// The payload of an item's "data" box and its type.
bool ItemData(TByteSource& src, const Box& item, std::vector<uint8_t>& out, uint32_t& type, uint64_t limit) {
  bool found = false;
  Boxes(src, item.Payload, item.End, [&](const Box& d) {
    // The payload starts with a 4-byte type and a 4-byte locale, hence the 8. After the first
    // value read, further data boxes are ignored.
    if (found || d.Type != CC("data") || d.End - d.Payload < 8) return;
    uint8_t h[4];
    if (!src.Read(d.Payload, h, 4)) return;
    type = Get32(h, true) & 0xFFFFFF;
    const uint64_t n = d.End - d.Payload - 8;
    if (n > limit) return;
    found = src.ReadVector(d.Payload + 8, n, out);
  });
  return found;
}

UnicodeString Utf8Text(const std::vector<uint8_t>& b) {
  return Cut(platform::FromUtf8(std::string(reinterpret_cast<const char*>(b.data()), std::min(b.size(), kMaxText))));
}

void Ilst(TByteSource& src, const Box& ilst, Tags& t) {
  t.Read = true;
  Boxes(src, ilst.Payload, ilst.End, [&](const Box& item) {
    std::vector<uint8_t> d;
    uint32_t type = 0;
    const bool cover = item.Type == CC("covr");
    // The limit refuses a value instead of cutting it: a text item above 4096 bytes is left out.
    if (!ItemData(src, item, d, type, cover ? kMaxPicture : kMaxText)) return;
    switch (item.Type) {
      case 0xA96E616D: if (t.Title.empty()) t.Title = Utf8Text(d); break;     // ©nam
      case 0xA9616C62: if (t.Album.empty()) t.Album = Utf8Text(d); break;     // ©alb
      // Overwrites without a test while aART only fills a gap, so the track artist wins whichever
      // comes first.
      case 0xA9415254: t.Artist = Utf8Text(d); break;                        // ©ART wins
      case 0x61415254: if (t.Artist.empty()) t.Artist = Utf8Text(d); break;   // aART
      case 0xA967656E: if (t.Genre.empty()) t.Genre = Utf8Text(d); break;     // ©gen
      case 0xA9636D74: if (t.Comment.empty()) t.Comment = Utf8Text(d); break; // ©cmt
      case 0xA9646179: if (!t.Year) t.Year = YearOf(Utf8Text(d)); break;      // ©day
      case 0xA96D616B: if (t.Make.empty()) t.Make = Utf8Text(d); break;       // ©mak
      case 0xA96D6F64: if (t.Model.empty()) t.Model = Utf8Text(d); break;     // ©mod
      default:
        if (item.Type == CC("gnre") && d.size() >= 2 && t.Genre.empty()) {
          const int g = Get16(d.data(), true);
          // This number counts from 1 and the table from 0: a stored 18 is index 17, "Rock".
          if (g > 0) t.Genre = Id3v1Genre(g - 1);
        } else if (item.Type == CC("trkn") && d.size() >= 4 && !t.Track) {
          // Two unused bytes come before the track number: 00 00 00 05 00 0C is track 5 of 12.
          t.Track = Get16(d.data() + 2, true);
        } else if (cover && (type == 13 || type == 14 || type == 0)) {
          // Types 13 and 14 are JPEG and PNG, and 0 leaves it open; the decoder later goes by the
          // picture's own signature.
          t.Cover1(std::move(d), true);
        }
        break;
    }
  });
}

// A QuickTime text atom of udta: length, language, text.
UnicodeString QtText(TByteSource& src, const Box& b) {
  uint8_t h[4];
  if (b.End - b.Payload < 4 || !src.Read(b.Payload, h, 4)) return {};
  // The stated length is cut to what the box really holds after its 4 header bytes.
  const uint64_t n = std::min<uint64_t>(Get16(h, true), b.End - b.Payload - 4);
  std::vector<uint8_t> d;
  if (!src.ReadVector(b.Payload + 4, std::min<uint64_t>(n, kMaxText), d)) return {};
  return Utf8Text(d);
}

void Meta(TByteSource& src, const Box& meta, Tags& t) {
  // A full box in MP4; a plain one in some QuickTime files.
  uint8_t h[8];
  uint64_t start = meta.Payload;
  // Four zero bytes are the version and flags of a full box. In a plain one the first child's size
  // stands there.
  if (src.Read(meta.Payload, h, 8) && Get32(h, true) == 0) start += 4;
  Boxes(src, start, meta.End, [&](const Box& b) {
    if (b.Type == CC("ilst")) Ilst(src, b, t);
  });
}

bool ParseMp4(TByteSource& src, Tags& t) {
  bool moov = false;
  Boxes(src, 0, src.Size(), [&](const Box& top) {
    // Only the first moov within the size limit is used; the boxes around it, media data included,
    // are passed over without being read.
    if (top.Type != CC("moov") || moov || top.End - top.Payload > kMaxMoov) return;
    moov = true;
    t.Read = true;
    Boxes(src, top.Payload, top.End, [&](const Box& b) {
      if (b.Type == CC("mvhd")) {
        uint8_t h[12];
        if (src.Read(b.Payload, h, 12)) {
          // Version 1 stores 64-bit times and version 0 32-bit ones, both right after the 4 bytes
          // of version and flags.
          const uint64_t secs = h[0] == 1 ? Get64(h + 4, true) : Get32(h + 4, true);
          // Seconds since 1904-01-01 UTC.
          constexpr uint64_t k1904 = 95616288000000000ull;
          // Converts seconds to 100-nanosecond ticks: 86400 seconds add 864000000000 ticks, one
          // day after the start of 1904. Zero means that no time was recorded.
          if (secs > 0 && secs < 0x3FFFFFFFFFull) t.Created = k1904 + secs * 10000000ull;
        }
      } else if (b.Type == CC("meta")) {
        Meta(src, b, t);
      } else if (b.Type == CC("udta")) {
        Boxes(src, b.Payload, b.End, [&](const Box& u) {
          if (u.Type == CC("meta")) {
            Meta(src, u, t);
          } else if (u.Type == 0xA978797A && !t.HasPlace) {  // ©xyz
            t.HasPlace = ParseIso6709(platform::ToUtf8(QtText(src, u)), t.Lat, t.Lon, t.Alt);
          } else if (u.Type == CC("loci") && !t.HasPlace) {
            // 3GPP location: version and flags, language, name, role, then 16.16 fixed-point
            // longitude, latitude and altitude.
            std::vector<uint8_t> d;
            if (u.End - u.Payload <= 512 && src.ReadVector(u.Payload, u.End - u.Payload, d) && d.size() > 7) {
              // Skips 4 bytes of version and flags and 2 of language, then finds the end of the
              // name.
              size_t pos = 6;
              while (pos < d.size() && d[pos] != 0) ++pos;
              pos += 2;  // the name's end and the role
              if (pos + 12 <= d.size()) {
                // The cast keeps the sign before scaling: 0x00308000 gives 48.5 and 0xFFFF8000
                // gives -0.5.
                const double lon = int32_t(Get32(&d[pos], true)) / 65536.0;
                const double lat = int32_t(Get32(&d[pos + 4], true)) / 65536.0;
                const double alt = int32_t(Get32(&d[pos + 8], true)) / 65536.0;
                if (std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0) {
                  t.HasPlace = true;
                  t.Lat = float(lat);
                  t.Lon = float(lon);
                  t.Alt = int16_t(std::clamp(std::round(alt), -32767.0, 32767.0));
                }
              }
            }
          } else if (u.Type == 0xA96D616B && t.Make.empty()) {
            t.Make = QtText(src, u);
          } else if (u.Type == 0xA96D6F64 && t.Model.empty()) {
            t.Model = QtText(src, u);
          } else if (u.Type == 0xA96E616D && t.Title.empty()) {  // QuickTime text atoms
            t.Title = QtText(src, u);
          } else if (u.Type == 0xA9616C62 && t.Album.empty()) {
            t.Album = QtText(src, u);
          } else if (u.Type == 0xA9415254 && t.Artist.empty()) {
            t.Artist = QtText(src, u);
          } else if (u.Type == 0xA967656E && t.Genre.empty()) {
            t.Genre = QtText(src, u);
          } else if (u.Type == 0xA9636D74 && t.Comment.empty()) {
            t.Comment = QtText(src, u);
          } else if (u.Type == 0xA9646179 && !t.Year) {
            t.Year = YearOf(QtText(src, u));
          }
        });
      }
    });
  });
  // True when a moov was found, whether or not it held any tags.
  return moov;
}

// APEv2: the footer at the end, or before an ID3v1 tag.
bool ParseApe(TByteSource& src, Tags& t) {
  const uint64_t size = src.Size();
  for (uint64_t trailer : {uint64_t(0), uint64_t(128)}) {
    if (size < 32 + trailer) continue;
    // With a 1000-byte file and no ID3v1 tag the footer is at 968; with one it is at 840.
    const uint64_t footer = size - trailer - 32;
    uint8_t f[32];
    if (!src.Read(footer, f, 32) || std::memcmp(f, "APETAGEX", 8) != 0) continue;
    const uint64_t tagSize = Get32(f + 12, false);
    const uint32_t count = Get32(f + 16, false);
    if (tagSize < 32 || tagSize > footer + 32 || tagSize > kMaxId3) return false;
    // The stored size covers the items and the footer but not an optional header. With the footer
    // at 968 and a size of 132 the items start at 868 and take 100 bytes.
    const uint64_t itemsStart = footer + 32 - tagSize;
    std::vector<uint8_t> b;
    if (!src.ReadVector(itemsStart, tagSize - 32, b)) return false;
    t.Read = true;
    size_t pos = 0;
    for (uint32_t i = 0; i < count && i < kMaxComments && pos + 8 < b.size(); ++i) {
      const uint64_t len = Get32(&b[pos], false);
      const uint32_t flags = Get32(&b[pos + 4], false);
      pos += 8;
      size_t keyEnd = pos;
      while (keyEnd < b.size() && b[keyEnd] != 0) ++keyEnd;
      if (keyEnd >= b.size()) break;
      std::string key(reinterpret_cast<const char*>(&b[pos]), keyEnd - pos);
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      pos = keyEnd + 1;
      if (len > b.size() - pos) break;
      const uint8_t* v = &b[pos];
      // Moves on before the value is looked at, so that the `continue` for binary items lands on
      // the next item.
      pos += size_t(len);
      // Bits 1 and 2 give the kind of value: flags of 2 yield 1, binary data.
      const bool binary = ((flags >> 1) & 3) == 1;
      if (binary) {
        if (key == "COVER ART (FRONT)" || key == "COVER ART (OTHER)") {
          size_t z = 0;
          while (z < len && v[z] != 0) ++z;  // the file name, then the data
          if (z + 1 < len) t.Cover1(std::vector<uint8_t>(v + z + 1, v + len), key == "COVER ART (FRONT)");
        }
        continue;
      }
      const UnicodeString text = Cut(platform::FromUtf8(std::string(reinterpret_cast<const char*>(v),
                                                                    std::min<size_t>(size_t(len), kMaxText))));
      if (key == "TITLE" && t.Title.empty()) t.Title = text;
      else if (key == "ALBUM" && t.Album.empty()) t.Album = text;
      else if (key == "ARTIST" && t.Artist.empty()) t.Artist = text;
      else if (key == "GENRE" && t.Genre.empty()) t.Genre = GenreText(text);
      else if (key == "COMMENT" && t.Comment.empty()) t.Comment = text;
      else if (key == "TRACK" && !t.Track) t.Track = LeadingNumber(text, 5);
      else if ((key == "YEAR" || key == "DATE") && !t.Year) t.Year = YearOf(text);
    }
    return true;
  }
  return false;
}

// RIFF WAVE and AIFF: an "id3 " chunk.
bool ParseChunks(TByteSource& src, bool big, Tags& t) {
  // Skips the 12 bytes of container id, size and form type.
  uint64_t pos = 12;
  for (int guard = 0; guard < 4096 && pos + 8 <= src.Size(); ++guard) {
    uint8_t h[8];
    if (!src.Read(pos, h, 8)) return false;
    const uint64_t len = Get32(h + 4, big);
    if ((std::memcmp(h, "id3 ", 4) == 0 || std::memcmp(h, "ID3 ", 4) == 0) && src.Holds(pos + 8, len))
      return ParseId3v2(src, pos + 8, t);
    // Chunks are aligned to even offsets: one of 5 bytes takes 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  return false;
}

}  // namespace

// Numbers outside the table give an empty text, which callers treat as no genre.
UnicodeString Id3v1Genre(int32_t index) {
  if (index < 0 || index >= int32_t(sizeof kGenres / sizeof kGenres[0])) return {};
  return platform::FromUtf8(kGenres[index]);
}

// Each number ends where the next sign begins: "+48.85+002.29/" gives 48.85 and 2.29 with no
// altitude, reported as -32768. On failure the output arguments keep their old values.
bool ParseIso6709(const std::string& text, float& latitude, float& longitude, int16_t& altitude) {
  // Signed decimal numbers, one after the other.
  const char* p = text.c_str();
  double v[3];
  int n = 0;
  while (n < 3 && (*p == '+' || *p == '-')) {
    char* end = nullptr;
    v[n] = std::strtod(p, &end);
    if (end == p || !std::isfinite(v[n])) return false;
    ++n;
    p = end;
  }
  if (n < 2 || std::fabs(v[0]) > 90.0 || std::fabs(v[1]) > 180.0) return false;
  latitude = float(v[0]);
  longitude = float(v[1]);
  altitude = n == 3 ? int16_t(std::clamp(std::round(v[2]), -32767.0, 32767.0)) : int16_t(-32768);
  return true;
}

TMetadataAudio::TMetadataAudio() = default;
TMetadataAudio::~TMetadataAudio() = default;

// Returns true on failure, the reverse of the parsers above; a source opened earlier then stays in
// place.
bool TMetadataAudio::Open(const UnicodeString& path) {
  auto src = std::make_shared<TFileSource>();
  if (src->Open(path) != 0) return true;
  source_ = std::move(src);
  return false;
}

bool TMetadataAudio::OpenMemory(const uint8_t* data, size_t size) {
  source_ = std::make_shared<TMemorySource>(data, size);
  return false;
}

// Returns 0 when some tag format was read, even if no requested group was found, so callers must
// look at mi.Present. Returns 1 when there is no source or no tag.
int32_t TMetadataAudio::GetMetadata(uint32_t mask, TMediaInfo& mi) {
  if (!source_) return 1;
  TByteSource& src = *source_;
  Tags t;
  uint8_t h[12] = {};
  // The buffer is zeroed beforehand, so in a file under 12 bytes the missing part matches no
  // signature.
  src.Read(0, h, size_t(std::min<uint64_t>(12, src.Size())));
  if (std::memcmp(h, "ID3", 3) == 0) {
    if (!ParseId3v2(src, 0, t)) return 1;
    // The order is the priority: the ID3v2 tag first, then APE and last ID3v1, each filling only
    // what is still empty.
    ParseApe(src, t);
    ParseId3v1(src, t);
  } else if (std::memcmp(h, "fLaC", 4) == 0) {
    ParseFlac(src, 0, t);
  } else if (std::memcmp(h, "OggS", 4) == 0) {
    ParseOgg(src, t);
  } else if (std::memcmp(h + 4, "ftyp", 4) == 0) {
    ParseMp4(src, t);
  } else if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
    ParseChunks(src, false, t);
  } else if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
    ParseChunks(src, true, t);
  } else {
    ParseApe(src, t);
    ParseId3v1(src, t);
  }
  if (!t.Read) return 1;

  if (mask != MI_COVER) {
    auto text = [&](uint32_t bit, UnicodeString& field, const UnicodeString& value) {
      // Empty values leave both the field and its flag alone, so information already in mi is not
      // wiped.
      if ((mask & bit) && !value.empty()) {
        field = value;
        mi.Present |= bit;
      }
    };
    text(MI_TITLE, mi.Title, t.Title);
    text(MI_ALBUM, mi.Album, t.Album);
    text(MI_ARTIST, mi.Artist, t.Artist);
    text(MI_GENRE, mi.Genre, t.Genre);
    text(MI_COMMENT, mi.Comment, t.Comment);
    text(MI_MAKER, mi.CameraMaker, t.Make);
    text(MI_CAMERA, mi.CameraModel, t.Model);
    if ((mask & MI_TRACK) && t.Track > 0) {
      // Five digits can reach 99999, more than the field holds, so the number is capped at 65535.
      mi.Track = uint16_t(std::min(t.Track, 65535));
      mi.Present |= MI_TRACK;
    }
    if ((mask & MI_YEAR) && t.Year > 0) {
      mi.Year = uint16_t(t.Year);
      mi.Present |= MI_YEAR;
    }
    if ((mask & MI_GPS) && t.HasPlace) {
      mi.GpsLatitude = t.Lat;
      mi.GpsLongitude = t.Lon;
      mi.GpsAltitude = t.Alt;
      mi.Present |= MI_GPS;
    }
    if ((mask & MI_RECORDED) && t.Created) {
      mi.DateTaken = platform::UInt64ToFileTime(t.Created);
      mi.Present |= MI_RECORDED;
    }
  }
  if ((mask & MI_COVER) && !t.Cover.empty()) {
    std::vector<uint8_t> bmp;
    // A cover that cannot be decoded or is too large is left out; the other tags remain valid and
    // the result is still 0.
    if (DecodePictureToBmp(t.Cover.data(), t.Cover.size(), bmp, kCoverPixels)) {
      auto cover = std::make_unique<TBitmapEx>();
      if (cover->AdoptBmpImage(std::move(bmp)) == 0x1003) {
        mi.Cover = std::move(cover);
        mi.Present |= MI_COVER;
      }
    }
  }
  return 0;
}
