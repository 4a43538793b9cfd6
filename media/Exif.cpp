/*
 * Finds the metadata and embedded pictures of a photo by walking its container down to the TIFF
 * directories inside. Open or OpenMemory sets the source, Parse recognises the container from its
 * first 32 bytes and runs the matching walker, and the getters then answer from what was gathered.
 * The walkers share one Fields record, where the first value found mostly wins, and one list of
 * pictures, which notes where each lies and how large it is; ToBitmap reads and decodes the pixels
 * later. Damaged parts are skipped or end their walk.
 */
#include "media/Exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include "media/JpegDecode.h"

namespace {

// Caps on what a file may make us walk.
constexpr int kMaxIfds = 256;
constexpr uint32_t kMaxEntries = 4096;
constexpr int kMaxSubIfdDepth = 4;
constexpr size_t kMaxPictures = 32;
// Longer texts are cut to this length, not refused.
constexpr uint32_t kMaxText = 4096;
constexpr int kMaxBoxDepth = 12;
// Bounds the joined extents of one HEIF item, not a single extent.
constexpr uint64_t kMaxItemBytes = 16u << 20;
constexpr uint32_t kMaxItems = 4096;
constexpr uint32_t kMaxExtents = 64;

// The role decides which tags count. Ifd0 gives the camera fields and leads to the Exif and Gps
// directories; Chain and Sub are searched for pictures and sizes; Exif and Gps have tag sets of
// their own and add no pictures.
enum class Role { Ifd0, Chain, Sub, Exif, Gps };

// 64 bits hold both the unsigned and the signed 32-bit fractions of TIFF without loss.
struct Rational {
  int64_t Num = 0;
  int64_t Den = 0;
};

}  // namespace

// Where zero is a possible value, a Has flag tells it from a missing one. For texts and sizes,
// empty or 0 means missing, and a later tag may still fill them.
struct TExif::Fields {
  UnicodeString Make, Model, Serial, Keywords;
  bool HasOrientation = false;
  int32_t Orientation = 1;
  std::string DateTime, DateOriginal;
  bool HasRating = false;
  int32_t Rating = 0;
  bool HasExposure = false;
  Rational Exposure;
  bool HasFNumber = false;
  double FNumber = 0;
  bool HasFocal = false;
  double Focal = 0;
  bool HasIso = false;
  uint16_t Iso = 0;
  int32_t ExifWidth = 0, ExifHeight = 0;   // 0xA002, 0xA003
  int32_t IfdWidth = 0, IfdHeight = 0;     // the largest IFD
  int32_t FrameWidth = 0, FrameHeight = 0;  // JPEG SOF, PSD header, CIFF image info
  char LatRef = 0, LonRef = 0;
  bool HasLat = false, HasLon = false, HasAltRef = false, HasAlt = false;
  double Lat = 0, Lon = 0, Alt = 0;
  uint8_t AltRef = 0;
  bool HasFileDate = false;  // CIFF: a date of its own
  platform::FILETIME FileDate;
};

namespace {

// Bytes of one element of a TIFF type. 0 stands for an unknown type, whose entries ReadEntries
// drops because the length of their value cannot be told.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct Entry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint64_t Value = 0;  // absolute position of the value in the source
};

// Cuts at the first NUL, since camera texts are often padded: "ABC \0\0" gives "ABC". Without a
// NUL, find returns npos and the whole text is kept.
UnicodeString CleanText(const std::string& raw) {
  std::string s = raw.substr(0, raw.find('\0'));
  UnicodeString u = platform::FromUtf8(s);
  return Trim(u);
}

bool ParseExifDate(const std::string& text, platform::FILETIME& out) {
  // "YYYY:MM:DD HH:MM:SS": the camera's wall-clock digits, taken as UTC.
  if (text.size() < 19) return false;
  // Reads n decimal digits at a fixed place. A blank or any other character fails, so a date left
  // as spaces is refused. The separators between the numbers are not looked at.
  auto num = [&](size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
    return false;
  platform::SYSTEMTIME st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(mo);
  st.wDay = uint16_t(d);
  st.wHour = uint16_t(h);
  st.wMinute = uint16_t(mi);
  st.wSecond = uint16_t(s);
  // Whether the digits make a real date is left to this call; its answer is the result.
  return platform::SystemTimeToFileTime(st, out);
}

// Walks one TIFF stream. Offsets stored in the stream count from base_, whereas the positions kept
// in Entry and in the pictures are absolute in the source. Byte order, visited positions and the
// directory count belong to the stream, so each stream gets a walker of its own.
class TiffWalker {
 public:
  TiffWalker(std::shared_ptr<TByteSource> src, uint64_t base, TExif::Fields& f, std::vector<sPictureIFD>& pics,
             bool rw2)
      : src_(std::move(src)), base_(base), f_(f), pics_(pics), rw2_(rw2) {}

  // The header at base: byte order, magic, first IFD. False when it is not a TIFF header.
  bool Walk(Role firstRole) {
    uint8_t h[8];
    if (!src_->Read(base_, h, 8)) return false;
    // Other formats can begin with the same two letters (CIFF also starts with II), so the magic
    // number below has to match too before anything is recorded.
    if (h[0] == 'I' && h[1] == 'I') big_ = false;
    else if (h[0] == 'M' && h[1] == 'M') big_ = true;
    else return false;
    const uint16_t magic = Get16(h + 2, big_);
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return false;
    // This magic number also turns on the picture tag 0x002E, which is ignored in other streams.
    if (magic == 0x55) rw2_ = true;
    // The result of the directory walk is not reported: a valid header is enough for true, even
    // when the directory behind it cannot be read.
    WalkIfd(Get32(h + 4, big_), firstRole, 0);
    return true;
  }

 private:
  // Reads one whole-number element, widened to 64 bits. Texts, fractions and floating-point types
  // give false, and so does an index past the entry's count, which makes an entry with a count of
  // 0 count as absent.
  bool ReadEntryValue(const Entry& e, uint32_t index, uint64_t& v) {
    const uint32_t size = TypeSize(e.Type);
    if (size == 0 || index >= e.Count) return false;
    uint8_t b[8];
    if (!src_->Read(e.Value + uint64_t(index) * size, b, size)) return false;
    switch (e.Type) {
      case 1: case 6: case 7: v = b[0]; return true;
      case 3: v = Get16(b, big_); return true;
      // Sign-extended: a stored -1 becomes a huge unsigned number, which upper limits such as the
      // one on widths then refuse.
      case 8: v = uint64_t(int64_t(int16_t(Get16(b, big_)))); return true;
      case 4: case 13: v = Get32(b, big_); return true;
      case 9: v = uint64_t(int64_t(int32_t(Get32(b, big_)))); return true;
      default: return false;
    }
  }

  // Type 5 is a pair of unsigned numbers, type 10 a pair of signed ones. A zero denominator is
  // passed on, and the callers test for it before they divide or set a flag.
  bool ReadRational(const Entry& e, uint32_t index, Rational& r) {
    if ((e.Type != 5 && e.Type != 10) || index >= e.Count) return false;
    uint8_t b[8];
    if (!src_->Read(e.Value + uint64_t(index) * 8, b, 8)) return false;
    if (e.Type == 5) {
      r.Num = Get32(b, big_);
      r.Den = Get32(b + 4, big_);
    } else {
      r.Num = int32_t(Get32(b, big_));
      r.Den = int32_t(Get32(b + 4, big_));
    }
    return true;
  }

  bool ReadDouble(const Entry& e, double& v) {
    Rational r;
    if (!ReadRational(e, 0, r) || r.Den == 0) return false;
    v = double(r.Num) / double(r.Den);
    return std::isfinite(v);
  }

  // The type is not checked, and NULs inside the text stay in it for CleanText to cut. A failed
  // read gives an empty text, which the callers treat as missing.
  std::string ReadAscii(const Entry& e) {
    const uint32_t n = std::min(e.Count, kMaxText);
    std::string s(n, '\0');
    if (n && !src_->Read(e.Value, s.data(), n)) return {};
    return s;
  }

  // A directory is a 2-byte count, 12 bytes for each entry and a 4-byte link to the next one. An
  // unreadable table fails as a whole, while a single bad entry is left out and the rest is kept.
  bool ReadEntries(uint64_t ifdPos, std::vector<Entry>& out, uint32_t& next) {
    uint8_t b[12];
    if (!src_->Read(ifdPos, b, 2)) return false;
    const uint32_t n = Get16(b, big_);
    if (n == 0 || n > kMaxEntries) return false;
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
      if (!src_->Read(ifdPos + 2 + uint64_t(i) * 12, b, 12)) return false;
      Entry e;
      e.Tag = Get16(b, big_);
      e.Type = Get16(b + 2, big_);
      e.Count = Get32(b + 4, big_);
      const uint64_t bytes = uint64_t(TypeSize(e.Type)) * e.Count;
      if (TypeSize(e.Type) == 0) continue;
      // A value of up to 4 bytes sits in the entry itself, at its byte 8; a longer one lies at an
      // offset from base_. Two 16-bit numbers (4 bytes) are therefore inline, three (6 bytes) are
      // not.
      e.Value = bytes <= 4 ? ifdPos + 2 + uint64_t(i) * 12 + 8 : base_ + Get32(b + 8, big_);
      if (!src_->Holds(e.Value, bytes)) continue;  // a value past the end is ignored
      out.push_back(e);
    }
    uint8_t nb[4];
    // A table cut off before its link still counts; the chain then ends here.
    next = src_->Read(ifdPos + 2 + uint64_t(n) * 12, nb, 4) ? Get32(nb, big_) : 0;
    return true;
  }

  void WalkIfd(uint64_t rel, Role role, int depth) {
    while (rel != 0) {
      const uint64_t pos = base_ + rel;
      // Links come from the file and may point back at an earlier directory, which would loop for
      // ever. A position seen before, or the 257th directory of the stream, ends this walk.
      if (++ifds_ > kMaxIfds || !visited_.insert(pos).second) return;
      std::vector<Entry> entries;
      uint32_t next = 0;
      if (!ReadEntries(pos, entries, next)) return;
      Handle(entries, role, depth);
      // The link to a next directory is followed from the main chain alone; in Exif, Gps and
      // sub-directories it is ignored.
      if (role != Role::Ifd0 && role != Role::Chain) return;
      // Later directories of the chain usually describe a thumbnail, so they lose the Ifd0 role
      // and cannot supply the camera fields or the photo's orientation.
      role = Role::Chain;
      rel = next;
    }
  }

  // Collects the tags that describe a picture and acts on them after the loop, because they have
  // meaning only together. Child directories are noted on the way and walked last, when this
  // directory's own values are already in place and win over later ones.
  void Handle(const std::vector<Entry>& entries, Role role, int depth) {
    struct Pic {
      // These values hold for absent tags. An uncompressed picture may leave out its bits,
      // photometric and planar tags, but with Samples at 1 it is refused unless its tag says 3.
      uint64_t W = 0, H = 0, Bits = 8, Compression = 1, Photometric = 2, Samples = 1, Planar = 1, Orient = 0;
      bool HasJif = false, HasJifLen = false, HasStrips = false, HasCounts = false;
      uint64_t Jif = 0, JifLen = 0;
      // These point into `entries`, which has to stay unchanged until AddPictures has used them.
      const Entry* Strips = nullptr;
      const Entry* Counts = nullptr;
      const Entry* Rw2Jpeg = nullptr;
    } p;
    std::vector<std::pair<uint32_t, Role>> children;
    for (const Entry& e : entries) {
      uint64_t v = 0;
      if (role == Role::Gps) {
        HandleGps(e);
        continue;
      }
      if (role == Role::Exif) {
        HandleExif(e);
        continue;
      }
      switch (e.Tag) {
        case 0x0100: if (ReadEntryValue(e, 0, v)) p.W = v; break;
        case 0x0101: if (ReadEntryValue(e, 0, v)) p.H = v; break;
        case 0x0102: if (ReadEntryValue(e, 0, v)) p.Bits = v; break;
        case 0x0103: if (ReadEntryValue(e, 0, v)) p.Compression = v; break;
        case 0x0106: if (ReadEntryValue(e, 0, v)) p.Photometric = v; break;
        case 0x0111: p.Strips = &e; break;
        case 0x0115: if (ReadEntryValue(e, 0, v)) p.Samples = v; break;
        case 0x0117: p.Counts = &e; break;
        case 0x011C: if (ReadEntryValue(e, 0, v)) p.Planar = v; break;
        case 0x0201: if (ReadEntryValue(e, 0, v)) { p.Jif = v; p.HasJif = true; } break;
        case 0x0202: if (ReadEntryValue(e, 0, v)) { p.JifLen = v; p.HasJifLen = true; } break;
        case 0x002E: if (rw2_ && e.Type == 7) p.Rw2Jpeg = &e; break;
        case 0x0112: if (ReadEntryValue(e, 0, v)) p.Orient = v; break;
        case 0x014A:
          // The depth counts nested sub-directories: those of Ifd0 have depth 1, and the deepest
          // ones walked have depth 4. At most 32 are taken from one tag.
          if (depth < kMaxSubIfdDepth)
            for (uint32_t i = 0; i < e.Count && i < 32; ++i)
              if (ReadEntryValue(e, i, v)) children.push_back({uint32_t(v), Role::Sub});
          break;
        case 0x8769: if (role == Role::Ifd0 && ReadEntryValue(e, 0, v)) children.push_back({uint32_t(v), Role::Exif}); break;
        case 0x8825: if (role == Role::Ifd0 && ReadEntryValue(e, 0, v)) children.push_back({uint32_t(v), Role::Gps}); break;
        default: break;
      }
      if (role == Role::Ifd0) HandleIfd0(e);
    }
    // Only the first directory speaks for the photo. Values outside the EXIF range of 1 to 8 are
    // ignored, and the flag keeps a later stream from replacing the first answer.
    if (p.Orient >= 1 && p.Orient <= 8 && role == Role::Ifd0 && !f_.HasOrientation) {
      f_.HasOrientation = true;
      f_.Orientation = int32_t(p.Orient);
    }
    // The directory with the largest area gives the size, as the first one of a RAW file may
    // describe a small preview. The limit on the sides keeps the product and the casts below in
    // range.
    if (p.W > 0 && p.H > 0 && p.W <= 1000000 && p.H <= 1000000 &&
        p.W * p.H > uint64_t(f_.IfdWidth) * uint64_t(f_.IfdHeight)) {
      f_.IfdWidth = int32_t(p.W);
      f_.IfdHeight = int32_t(p.H);
    }
    // In Ifd0 the orientation is that of the photo, so its picture is passed 0, meaning none of
    // its own. TakeEmbeddedPicture relies on this and turns such a picture as it turns the photo.
    AddPictures(p.W, p.H, p.Bits, p.Compression, p.Photometric, p.Samples, p.Planar,
                role == Role::Ifd0 ? 0 : int32_t(p.Orient), p.HasJif && p.HasJifLen, p.Jif, p.JifLen, p.Strips,
                p.Counts, p.Rw2Jpeg);
    // Exif and Gps directories keep the parent's depth; only nested sub-directories use it up.
    for (const auto& [off, r] : children) WalkIfd(off, r, r == Role::Sub ? depth + 1 : depth);
  }

  // Adds a JPEG by absolute position. The size comes from its own frame header and not from the
  // TIFF tags around it, and a stream without a readable frame is left out. Lossless JPEG is left
  // out too, as RAW files use it for sensor data.
  void AddJpeg(uint64_t pos, uint64_t len, int32_t orient) {
    if (pics_.size() >= kMaxPictures || len < 4) return;
    int32_t w = 0, h = 0;
    bool lossless = false;
    if (!JpegFrameSize(*src_, pos, len, w, h, lossless) || lossless) return;
    // Two directories may point at the same JPEG; the first entry stays, with its orientation.
    for (const sPictureIFD& q : pics_)
      if (q.Source == src_ && q.Offset == pos) return;
    sPictureIFD pic;
    pic.Source = src_;
    pic.Offset = pos;
    pic.Length = len;
    pic.Width = w;
    pic.Height = h;
    pic.Orientation = orient >= 1 && orient <= 8 ? orient : 0;
    pics_.push_back(pic);
  }

  void AddPictures(uint64_t w, uint64_t h, uint64_t bits, uint64_t compression, uint64_t photometric,
                   uint64_t samples, uint64_t planar, int32_t orient, bool jif, uint64_t jifOff, uint64_t jifLen,
                   const Entry* strips, const Entry* counts, const Entry* rw2Jpeg) {
    // Comes before the raw test below, because the directory that carries this JPEG may itself
    // describe sensor data. The entry's count serves as the length in bytes.
    if (rw2Jpeg) AddJpeg(rw2Jpeg->Value, rw2Jpeg->Count, orient);
    // Raw sensor data is never a picture.
    if (photometric == 32803 || photometric == 34892 || bits > 8) return;
    // An offset and length pair settles the matter: even if that JPEG is refused, the strips are
    // not tried.
    if (jif && jifLen > 0) {
      AddJpeg(base_ + jifOff, jifLen, orient);
      return;
    }
    // Each strip needs its own byte count, so lists of different lengths are not usable.
    if (!strips || !counts || strips->Count == 0 || counts->Count != strips->Count) return;
    uint64_t off = 0, len = 0;
    if (!ReadEntryValue(*strips, 0, off) || !ReadEntryValue(*counts, 0, len)) return;
    // Compression 6 and 7 are the two JPEG kinds of TIFF. Just a single strip is taken, since it
    // then holds the JPEG as one block.
    if ((compression == 6 || compression == 7) && strips->Count == 1) {
      AddJpeg(base_ + off, len, orient);
      return;
    }
    // What is left is plain RGB with its three samples side by side, the one uncompressed layout
    // that ToBitmap can turn into a bitmap.
    if (compression != 1 || photometric != 2 || samples != 3 || bits != 8 || planar != 1) return;
    if (w == 0 || h == 0 || w > 65500 || h > 65500) return;
    // Rows must lie in one block: strips that follow each other.
    uint64_t expect = off, total = 0;
    for (uint32_t i = 0; i < strips->Count && i < 65536; ++i) {
      uint64_t so = 0, sl = 0;
      // With strips of 300 bytes, offsets 1000 and 1300 pass because the second starts where the
      // first ends; 1000 and 1400 leave a gap and end the attempt.
      if (!ReadEntryValue(*strips, i, so) || !ReadEntryValue(*counts, i, sl) || so != expect) return;
      expect = so + sl;
      total += sl;
    }
    // The strips together must hold the full picture: 160 x 120 needs 57600 bytes. Surplus bytes
    // in the last strip do no harm, as the length kept is the computed one.
    if (total < w * h * 3 || !src_->Holds(base_ + off, w * h * 3) || pics_.size() >= kMaxPictures) return;
    sPictureIFD pic;
    pic.Source = src_;
    pic.Offset = base_ + off;
    pic.Length = w * h * 3;
    pic.Width = int32_t(w);
    pic.Height = int32_t(h);
    pic.Orientation = orient >= 1 && orient <= 8 ? orient : 0;
    pic.Kind = sPictureIFD::Rgb8;
    pics_.push_back(pic);
  }

  // Each field takes the first usable value and leaves it alone afterwards, also across several
  // streams that fill the same record.
  void HandleIfd0(const Entry& e) {
    uint64_t v = 0;
    switch (e.Tag) {
      case 0x010F: if (f_.Make.empty()) f_.Make = CleanText(ReadAscii(e)); break;
      case 0x0110: if (f_.Model.empty()) f_.Model = CleanText(ReadAscii(e)); break;
      case 0x0132: if (f_.DateTime.empty()) f_.DateTime = ReadAscii(e); break;
      case 0xC62F: if (f_.Serial.empty()) f_.Serial = CleanText(ReadAscii(e)); break;
      case 0x4746:
        if (!f_.HasRating && ReadEntryValue(e, 0, v)) {
          f_.HasRating = true;
          // More than 5 counts as 5.
          f_.Rating = int32_t(std::min<uint64_t>(v, 5));
        }
        break;
      case 0x9C9E:
        if (f_.Keywords.empty() && (e.Type == 1 || e.Type == 7)) {
          // This tag holds UTF-16 as bytes, read as little-endian whatever the byte order of the
          // stream. Clearing the lowest bit keeps whole 16-bit units: 7 bytes are read as 6.
          std::string raw(std::min(e.Count, kMaxText) & ~1u, '\0');
          if (!raw.empty() && src_->Read(e.Value, raw.data(), raw.size())) {
            UnicodeString k = platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
            k = k.substr(0, k.find(u'\0'));
            f_.Keywords = Trim(k);
          }
        }
        break;
      default: break;
    }
  }

  void HandleExif(const Entry& e) {
    uint64_t v = 0;
    double d = 0;
    switch (e.Tag) {
      case 0x829A:
        // The fraction is kept as stored, so 1/250 stays exact. With a zero denominator the flag
        // stays false, and a later entry may still fill the field.
        if (!f_.HasExposure && ReadRational(e, 0, f_.Exposure)) f_.HasExposure = f_.Exposure.Den != 0;
        break;
      case 0x829D:
        if (!f_.HasFNumber && ReadDouble(e, d)) {
          f_.HasFNumber = true;
          f_.FNumber = d;
        }
        break;
      case 0x920A:
        if (!f_.HasFocal && ReadDouble(e, d)) {
          f_.HasFocal = true;
          f_.Focal = d;
        }
        break;
      case 0x8827:
        // The sign test refuses negative numbers, which ReadEntryValue returns as huge ones;
        // without it they would end up as 65535.
        if (!f_.HasIso && ReadEntryValue(e, 0, v) && int64_t(v) >= 0) {
          f_.HasIso = true;
          // The field has 16 bits, so 102400 is held as 65535 and does not wrap round to 36864.
          f_.Iso = uint16_t(std::min<uint64_t>(v, 65535));
        }
        break;
      case 0x9003: if (f_.DateOriginal.empty()) f_.DateOriginal = ReadAscii(e); break;
      // A stored 0 leaves the field as good as missing, and GetDimensions then turns to its other
      // sources.
      case 0xA002: if (ReadEntryValue(e, 0, v) && v <= 1000000 && !f_.ExifWidth) f_.ExifWidth = int32_t(v); break;
      case 0xA003: if (ReadEntryValue(e, 0, v) && v <= 1000000 && !f_.ExifHeight) f_.ExifHeight = int32_t(v); break;
      default: break;
    }
  }

  // Degrees, minutes and seconds as three fractions: 48, 30 and 36 give 48 + 0.5 + 0.01 = 48.51.
  // The result has no direction; FillMediaInfo applies the sign from the reference letter.
  bool ReadDegrees(const Entry& e, double& out) {
    if (e.Count < 3) return false;
    double parts[3];
    for (uint32_t i = 0; i < 3; ++i) {
      Rational r;
      if (!ReadRational(e, i, r) || r.Den == 0) return false;
      parts[i] = double(r.Num) / double(r.Den);
    }
    out = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    return std::isfinite(out);
  }

  // The tags here are small numbers with a meaning of their own inside a GPS directory, hence the
  // separate role. Value and reference are separate entries, so they are stored apart and joined
  // in FillMediaInfo.
  void HandleGps(const Entry& e) {
    uint64_t v = 0;
    switch (e.Tag) {
      case 1: if (e.Type == 2 && e.Count >= 1) { std::string s = ReadAscii(e); f_.LatRef = s.empty() ? 0 : s[0]; } break;
      case 2: if (!f_.HasLat) f_.HasLat = ReadDegrees(e, f_.Lat); break;
      case 3: if (e.Type == 2 && e.Count >= 1) { std::string s = ReadAscii(e); f_.LonRef = s.empty() ? 0 : s[0]; } break;
      case 4: if (!f_.HasLon) f_.HasLon = ReadDegrees(e, f_.Lon); break;
      case 5: if (ReadEntryValue(e, 0, v)) { f_.HasAltRef = true; f_.AltRef = uint8_t(v); } break;
      case 6: if (!f_.HasAlt) f_.HasAlt = ReadDouble(e, f_.Alt); break;
      default: break;
    }
  }

  std::shared_ptr<TByteSource> src_;
  uint64_t base_;
  TExif::Fields& f_;
  std::vector<sPictureIFD>& pics_;
  bool big_ = false;
  bool rw2_ = false;
  int ifds_ = 0;
  std::set<uint64_t> visited_;
};

// The role is what the first directory of the stream stands for. It differs from Ifd0 where a
// container keeps its Exif or GPS directory as a stream by itself, as WalkCr3 finds them.
bool WalkTiffAt(const std::shared_ptr<TByteSource>& src, uint64_t base, TExif::Fields& f,
                std::vector<sPictureIFD>& pics, Role role = Role::Ifd0) {
  TiffWalker w(src, base, f, pics, false);
  return w.Walk(role);
}

// A TIFF stream that may carry an "Exif\0\0" prefix.
bool WalkTiffMaybePrefixed(const std::shared_ptr<TByteSource>& src, uint64_t base, TExif::Fields& f,
                           std::vector<sPictureIFD>& pics, Role role = Role::Ifd0) {
  uint8_t b[6];
  if (src->Read(base, b, 6) && std::memcmp(b, "Exif\0\0", 6) == 0) base += 6;
  return WalkTiffAt(src, base, f, pics, role);
}

// JPEG markers up to the scan: the first Exif APP1 and the frame size.
bool WalkJpeg(const std::shared_ptr<TByteSource>& src, uint64_t start, uint64_t end, TExif::Fields& f,
              std::vector<sPictureIFD>& pics) {
  uint8_t m[4];
  // False means that this is not a JPEG at all. After the start marker the result is true, however
  // early the marker walk ends.
  if (!src->Read(start, m, 2) || m[0] != 0xFF || m[1] != 0xD8) return false;
  uint64_t pos = start + 2;
  bool exifDone = false;
  for (int guard = 0; guard < 4096 && pos + 4 <= end; ++guard) {
    if (!src->Read(pos, m, 4) || m[0] != 0xFF) break;
    const uint8_t marker = m[1];
    // A marker may be preceded by any number of 0xFF fill bytes, so one byte is skipped and the
    // next tried.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // These markers stand alone, without a length field behind them.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // Compressed data follows the scan marker, where bytes can no longer be read as a list of
    // segments.
    if (marker == 0xD9 || marker == 0xDA) break;
    const uint32_t len = uint32_t(m[2]) << 8 | m[3];
    // The stored length includes its own two bytes, so less than 2 is impossible and the segment
    // ends at pos + 2 + len.
    if (len < 2 || pos + 2 + len > end) break;
    if (marker == 0xE1 && !exifDone && len >= 16) {
      uint8_t id[6];
      if (src->Read(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
        // The APP1 segment bounds the TIFF stream.
        std::vector<uint8_t> seg;
        // The stream begins after the marker, the length and the 6-byte identifier, at pos + 10. A
        // length of 1000 thus leaves 992 bytes. As a source of its own, the segment stays alive
        // for as long as a picture found in it.
        if (src->ReadVector(pos + 10, len - 8, seg)) {
          auto sub = std::make_shared<TMemorySource>(std::move(seg));
          // Stays false when the TIFF header is bad, which gives a later APP1 segment a chance.
          exifDone = WalkTiffAt(sub, 0, f, pics);
        }
      }
    }
    // Three codes within this range are no frame headers: 0xC4 defines Huffman tables, 0xC8 is
    // reserved and 0xCC sets arithmetic coding conditions.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && f.FrameWidth == 0) {
      uint8_t b[5];
      if (len >= 7 && src->Read(pos + 4, b, 5)) {
        // The first byte is the sample precision; the height comes before the width.
        f.FrameHeight = int32_t(b[1]) << 8 | b[2];
        f.FrameWidth = int32_t(b[3]) << 8 | b[4];
      }
    }
    pos += 2 + uint64_t(len);
  }
  return true;
}

// Boxes of an ISO base media file between start and end: type and payload range.
struct Box {
  uint32_t Type = 0;
  uint64_t Start = 0;    // of the header
  uint64_t Payload = 0;  // first byte after the header
  uint64_t End = 0;
};

// Packs the letters in file order, first letter highest, to match Get32 with big-endian order:
// "moov" becomes 0x6D6F6F76.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Calls f for one box after the other until f returns false. A header that cannot be read, or a
// size that does not fit, ends the walk without an error; boxes already handed out stay valid.
template <class F>
void ForEachBox(TByteSource& src, uint64_t start, uint64_t end, F&& f) {
  uint64_t pos = start;
  for (int guard = 0; guard < 100000 && pos + 8 <= end; ++guard) {
    uint8_t h[16];
    if (!src.Read(pos, h, 8)) return;
    uint64_t size = Get32(h, true);
    Box b;
    b.Type = Get32(h + 4, true);
    b.Start = pos;
    b.Payload = pos + 8;
    // Size 1 means that the real size follows as a 64-bit number, making the header 16 bytes long.
    // Size 0 means that the box runs to the end of the range.
    if (size == 1) {
      if (pos + 16 > end || !src.Read(pos + 8, h + 8, 8)) return;
      size = Get64(h + 8, true);
      b.Payload = pos + 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A box must at least cover its own header, which also makes the walk move forward each time:
    // a size of 4 would not. It must not reach past its parent either.
    if (size < b.Payload - pos || size > end - pos) return;
    b.End = pos + size;
    if (!f(b)) return;
    pos = b.End;
  }
}

// Reads a big-endian number and moves pos behind it. The iloc box states the widths of its own
// fields, and a width of 0 means that the field is absent: the value is then 0 and pos stays.
// Widths other than 0, 2, 4 and 8 fail.
bool ReadSized(TByteSource& src, uint64_t& pos, uint64_t end, int bytes, uint64_t& v) {
  if (bytes == 0) {
    v = 0;
    return true;
  }
  if (bytes != 4 && bytes != 8 && bytes != 2) return false;
  uint8_t b[8];
  if (pos + uint64_t(bytes) > end || !src.Read(pos, b, size_t(bytes))) return false;
  v = bytes == 2 ? Get16(b, true) : bytes == 4 ? Get32(b, true) : Get64(b, true);
  pos += uint64_t(bytes);
  return true;
}

// HEIF and AVIF: the "Exif" item of the meta box.
void WalkHeifMeta(const std::shared_ptr<TByteSource>& src, const Box& meta, TExif::Fields& f,
                  std::vector<sPictureIFD>& pics) {
  // The first pass notes the Exif item numbers and where the iloc and idat boxes lie, so their
  // order in the file does not matter. The second goes through iloc to find the bytes of those
  // items.
  std::vector<uint32_t> exifItems;
  Box iloc, idat;
  // The meta box begins with 4 bytes of version and flags ahead of its child boxes.
  ForEachBox(*src, meta.Payload + 4, meta.End, [&](const Box& b) {
    if (b.Type == FourCC("iinf")) {
      uint8_t vf[4];
      if (!src->Read(b.Payload, vf, 4)) return true;
      uint64_t pos = b.Payload + 4, count = 0;
      // The count is read to get past it: 2 bytes in version 0, else 4. The walk itself is bounded
      // by the end of the box.
      if (!ReadSized(*src, pos, b.End, vf[0] == 0 ? 2 : 4, count)) return true;
      ForEachBox(*src, pos, b.End, [&](const Box& infe) {
        if (infe.Type != FourCC("infe")) return true;
        uint8_t h[12];
        if (!src->Read(infe.Payload, h, 4)) return true;
        const uint8_t version = h[0];
        // Entries before version 2 carry no four-letter item type to compare.
        if (version < 2) return true;
        // Item number, 2-byte protection index and 4-byte type: 2 + 2 + 4 = 8 bytes in version 2,
        // and 10 with the longer item number of later versions.
        const uint64_t need = version == 2 ? 8 : 10;
        if (infe.Payload + 4 + need > infe.End || !src->Read(infe.Payload + 4, h, size_t(need))) return true;
        const uint32_t id = version == 2 ? Get16(h, true) : Get32(h, true);
        const uint32_t type = Get32(h + (version == 2 ? 4 : 6), true);
        if (type == FourCC("Exif") && exifItems.size() < 16) exifItems.push_back(id);
        return true;
      });
    } else if (b.Type == FourCC("iloc")) {
      iloc = b;
    } else if (b.Type == FourCC("idat")) {
      idat = b;
    }
    return true;
  });
  if (exifItems.empty() || iloc.Type == 0) return;

  uint8_t h[6];
  if (!src->Read(iloc.Payload, h, 6)) return;
  const uint8_t version = h[0];
  if (version > 2) return;
  // Each width is half a byte: 0x44 stands for offsets and lengths of 4 bytes each.
  const int offsetSize = h[4] >> 4, lengthSize = h[4] & 15, baseSize = h[5] >> 4;
  const int indexSize = version >= 1 ? h[5] & 15 : 0;
  uint64_t pos = iloc.Payload + 6, count = 0;
  if (!ReadSized(*src, pos, iloc.End, version < 2 ? 2 : 4, count) || count > kMaxItems) return;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t id = 0, method = 0, dref = 0, base = 0, extents = 0;
    if (!ReadSized(*src, pos, iloc.End, version < 2 ? 2 : 4, id)) return;
    if (version >= 1 && !ReadSized(*src, pos, iloc.End, 2, method)) return;
    if (!ReadSized(*src, pos, iloc.End, 2, dref) || !ReadSized(*src, pos, iloc.End, baseSize, base) ||
        !ReadSized(*src, pos, iloc.End, 2, extents) || extents > kMaxExtents)
      return;
    method &= 15;
    std::vector<uint8_t> data;
    // Method 0 counts offsets from the start of the file, method 1 from the payload of idat. Items
    // stored in another way are passed over.
    bool usable = std::find(exifItems.begin(), exifItems.end(), uint32_t(id)) != exifItems.end() &&
                  (method == 0 || (method == 1 && idat.Type != 0));
    for (uint64_t x = 0; x < extents; ++x) {
      uint64_t index = 0, off = 0, len = 0;
      if (!ReadSized(*src, pos, iloc.End, indexSize, index) || !ReadSized(*src, pos, iloc.End, offsetSize, off) ||
          !ReadSized(*src, pos, iloc.End, lengthSize, len))
        return;
      // Entries vary in length, so the fields of unwanted items must still be read to reach the
      // next item.
      if (!usable) continue;
      const uint64_t origin = method == 0 ? 0 : idat.Payload;
      const uint64_t limit = method == 0 ? src->Size() : idat.End;
      const uint64_t at = origin + base + off;
      if (at < base || at < origin) { usable = false; continue; }  // wrapped
      // Length 0 stands for everything from the offset to the end of the file or of idat.
      if (len == 0) len = limit > at ? limit - at : 0;
      // Tested before the read, and the sum with the parts already joined counts against the cap,
      // so many small extents cannot get round it.
      if (at > limit || len > limit - at || data.size() + len > kMaxItemBytes) {
        usable = false;
        continue;
      }
      std::vector<uint8_t> part;
      if (!src->ReadVector(at, len, part)) {
        usable = false;
        continue;
      }
      data.insert(data.end(), part.begin(), part.end());
    }
    if (!usable || data.size() < 12) continue;
    // The item starts with a big-endian distance, counted from behind its own four bytes to the
    // TIFF header: 0 gives position 4, 6 gives position 10. It has to be read before the vector is
    // moved on the next line.
    const uint64_t tiff = 4 + uint64_t(Get32(data.data(), true));
    auto sub = std::make_shared<TMemorySource>(std::move(data));
    if (tiff < sub->Size()) WalkTiffMaybePrefixed(sub, tiff, f, pics);
    // The first item with usable bytes is taken as the answer, whatever its walk returned.
    return;
  }
}

const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
const uint8_t kPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                  0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// The payload of a uuid box opens with a 16-byte identifier, so its contents start 16 bytes
// further on. A box too short to hold one does not match.
bool UuidIs(TByteSource& src, const Box& b, const uint8_t (&uuid)[16]) {
  uint8_t u[16];
  return b.Payload + 16 <= b.End && src.Read(b.Payload, u, 16) && std::memcmp(u, uuid, 16) == 0;
}

// A JPEG that starts within the first bytes of a box's payload and runs to its end.
void AddBoxJpeg(const std::shared_ptr<TByteSource>& src, const Box& b, std::vector<sPictureIFD>& pics) {
  uint8_t head[64];
  const uint64_t n = std::min<uint64_t>(64, b.End - b.Payload);
  if (n < 3 || !src->Read(b.Payload, head, size_t(n))) return;
  // Searching for the start of the JPEG avoids depending on the layout of the fields that precede
  // it in the box. The first match is the only one tried.
  for (uint64_t i = 0; i + 3 <= n; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
      TExif::Fields dummy;
      std::vector<sPictureIFD> none;
      int32_t w = 0, h = 0;
      bool lossless = false;
      const uint64_t at = b.Payload + i;
      if (pics.size() < kMaxPictures && JpegFrameSize(*src, at, b.End - at, w, h, lossless) && !lossless) {
        sPictureIFD p;
        p.Source = src;
        p.Offset = at;
        // Runs to the end of the box, so it may include bytes after the JPEG's own end marker.
        p.Length = b.End - at;
        p.Width = w;
        p.Height = h;
        pics.push_back(p);
      }
      return;
    }
}

void WalkCr3(const std::shared_ptr<TByteSource>& src, TExif::Fields& f, std::vector<sPictureIFD>& pics) {
  ForEachBox(*src, 0, src->Size(), [&](const Box& top) {
    if (top.Type == FourCC("moov")) {
      ForEachBox(*src, top.Payload, top.End, [&](const Box& b) {
        if (b.Type != FourCC("uuid") || !UuidIs(*src, b, kCanonUuid)) return true;
        ForEachBox(*src, b.Payload + 16, b.End, [&](const Box& c) {
          // Each CMT box holds a complete TIFF stream with offsets from its own payload. No
          // pointer tags lead from one to the next, so the role has to be given here for the tags
          // to be read correctly.
          if (c.Type == FourCC("CMT1")) WalkTiffAt(src, c.Payload, f, pics, Role::Ifd0);
          else if (c.Type == FourCC("CMT2")) WalkTiffAt(src, c.Payload, f, pics, Role::Exif);
          else if (c.Type == FourCC("CMT4")) WalkTiffAt(src, c.Payload, f, pics, Role::Gps);
          else if (c.Type == FourCC("THMB")) AddBoxJpeg(src, c, pics);
          return true;
        });
        return true;
      });
    } else if (top.Type == FourCC("uuid") && UuidIs(*src, top, kPreviewUuid)) {
      // The preview box follows the identifier and eight bytes of its own.
      ForEachBox(*src, top.Payload + 24, top.End, [&](const Box& c) {
        if (c.Type == FourCC("PRVW")) AddBoxJpeg(src, c, pics);
        return true;
      });
    }
    return true;
  });
}

void WalkPsd(const std::shared_ptr<TByteSource>& src, TExif::Fields& f, std::vector<sPictureIFD>& pics) {
  uint8_t h[26];
  if (!src->Read(0, h, 26)) return;
  // The height is stored before the width. Limiting both to a million keeps the casts to signed
  // numbers in range.
  f.FrameHeight = int32_t(std::min<uint32_t>(Get32(h + 14, true), 1000000));
  f.FrameWidth = int32_t(std::min<uint32_t>(Get32(h + 18, true), 1000000));
  uint8_t b[4];
  if (!src->Read(26, b, 4)) return;
  // The 26-byte header is followed by a block with its own 4-byte length. If that length is 768,
  // the resource section starts at 26 + 4 + 768 = 798.
  const uint64_t resources = 30 + uint64_t(Get32(b, true));
  if (!src->Read(resources, b, 4)) return;
  const uint64_t end = std::min(src->Size(), resources + 4 + uint64_t(Get32(b, true)));
  uint64_t pos = resources + 4;
  for (int guard = 0; guard < 10000 && pos + 12 <= end; ++guard) {
    uint8_t r[7];
    if (!src->Read(pos, r, 7) || std::memcmp(r, "8BIM", 4) != 0) return;
    const uint16_t id = Get16(r + 4, true);
    const uint64_t nameLen = r[6];
    // Counted with its length byte, an empty name takes 2 bytes, a name of 3 letters 4, and one of
    // 4 letters 6. A wrong step here would misplace the size and all later resources.
    uint64_t p = pos + 6 + ((1 + nameLen + 1) & ~uint64_t(1));  // Pascal name padded to even
    if (!src->Read(p, b, 4)) return;
    const uint64_t size = Get32(b, true);
    const uint64_t data = p + 4;
    if (data > end || size > end - data) return;
    if (id == 1058) {
      WalkTiffMaybePrefixed(src, data, f, pics);
    } else if ((id == 1036 || id == 1033) && size > 28 && pics.size() < kMaxPictures) {
      uint8_t th[4];
      int32_t w = 0, hh = 0;
      bool lossless = false;
      // A thumbnail resource has 28 bytes of header before its data, and format 1 in its first
      // field means JPEG.
      if (src->Read(data, th, 4) && Get32(th, true) == 1 &&
          JpegFrameSize(*src, data + 28, size - 28, w, hh, lossless) && !lossless) {
        sPictureIFD pic;
        pic.Source = src;
        pic.Offset = data + 28;
        pic.Length = size - 28;
        pic.Width = w;
        pic.Height = hh;
        // The older resource 1033 stores red and blue the other way round; ToBitmap has the
        // decoder swap them for this kind.
        pic.Kind = id == 1033 ? sPictureIFD::JpegBgr : sPictureIFD::Jpeg;
        pics.push_back(pic);
      }
    }
    // The data is padded to an even length, which the stored size leaves out: 5 bytes take up 6.
    pos = data + ((size + 1) & ~uint64_t(1));
  }
}

// CIFF heaps: a table at the heap's end lists records of 10 bytes.
void WalkCiffHeap(const std::shared_ptr<TByteSource>& src, uint64_t start, uint64_t end, int depth,
                  TExif::Fields& f, std::vector<sPictureIFD>& pics, int& heaps) {
  // Records may point back at a heap around them. The depth limit stops such a chain, and the
  // count, shared by all calls of one parse, stops heaps that branch widely.
  if (depth > 8 || ++heaps > 64 || end < start + 4) return;
  uint8_t b[10];
  if (!src->Read(end - 4, b, 4)) return;
  // The last four bytes of a heap give the position of its table, counted from the heap's start.
  const uint64_t table = start + Get32(b, false);
  if (table + 2 > end || !src->Read(table, b, 2)) return;
  const uint32_t n = Get16(b, false);
  if (n > kMaxEntries) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t rec = table + 2 + uint64_t(i) * 10;
    if (rec + 10 > end || !src->Read(rec, b, 10)) return;
    const uint16_t tag = Get16(b, false);
    const uint32_t size = Get32(b + 2, false);
    const uint32_t offset = Get32(b + 6, false);
    // The tag packs three things. 0x580E, for example, splits into location 0x4000, id 0x180E and
    // kind 0x1800: a date held in the record itself.
    const uint16_t location = tag & 0xC000;
    const uint16_t id = tag & 0x3FFF;
    const uint16_t kind = tag & 0x3800;
    uint64_t data, length;
    if (location == 0x4000) {
      // The 8 bytes after the tag, elsewhere size and offset, are the value here.
      data = rec + 2;
      length = 8;
    } else if (location == 0) {
      data = start + offset;
      length = size;
      // A record that reaches outside its heap is skipped, and the rest of the table is still
      // read.
      if (data < start || data > end || length > end - data) continue;
    } else {
      continue;
    }
    // Records of these two kinds are heaps themselves, laid out in the same way within their own
    // range.
    if (kind == 0x2800 || kind == 0x3000) {
      WalkCiffHeap(src, data, data + length, depth + 1, f, pics, heaps);
      continue;
    }
    switch (id) {
      case 0x080A: {  // make \0 model \0
        std::string s(size_t(std::min<uint64_t>(length, kMaxText)), '\0');
        if (!s.empty() && src->Read(data, s.data(), s.size())) {
          // Looked up in the raw text, as CleanText cuts at the same NUL: "A\0B\0" gives make "A"
          // and model "B".
          const size_t z = s.find('\0');
          if (f.Make.empty()) f.Make = CleanText(s);
          if (z != std::string::npos && f.Model.empty()) f.Model = CleanText(s.substr(z + 1));
        }
        break;
      }
      case 0x180E: {  // seconds since 1970 on the camera's clock
        uint8_t t[4];
        if (length >= 4 && src->Read(data, t, 4)) {
          f.HasFileDate = true;
          // Widened before the multiplication, since a present-day count of seconds in 100 ns
          // ticks is far beyond 32 bits.
          f.FileDate = platform::UInt64ToFileTime(platform::kFileTimeUnixEpoch +
                                                  uint64_t(Get32(t, false)) * platform::kFileTimeTicksPerSecond);
        }
        break;
      }
      case 0x1810: {  // width, height, pixel aspect, rotation
        uint8_t t[16];
        if (length >= 16 && src->Read(data, t, 16)) {
          f.FrameWidth = int32_t(std::min<uint32_t>(Get32(t, false), 1000000));
          f.FrameHeight = int32_t(std::min<uint32_t>(Get32(t + 4, false), 1000000));
          const int32_t rot = int32_t(Get32(t + 12, false));
          if (!f.HasOrientation && (rot == 0 || rot == 90 || rot == 180 || rot == 270)) {
            f.HasOrientation = true;
            // The stored rotation runs the opposite way to the angles used here, so 90 becomes
            // 270. 0 is kept apart because it would become 360.
            f.Orientation = AngleToOrientation(rot == 0 ? 0 : 360 - rot);
          }
        }
        break;
      }
      case 0x2007: {
        int32_t w = 0, h = 0;
        bool lossless = false;
        if (pics.size() < kMaxPictures && JpegFrameSize(*src, data, length, w, h, lossless) && !lossless) {
          sPictureIFD p;
          p.Source = src;
          p.Offset = data;
          p.Length = length;
          p.Width = w;
          p.Height = h;
          pics.push_back(p);
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace

// Reads and decodes the picture on demand. The pixel limit is tested on the noted size before any
// bytes are read, and the source must still be readable, as the picture holds its position and not
// its data.
bool sPictureIFD::ToBitmap(TBitmapEx& bitmap, uint64_t maxPixels, int32_t minLongSide) const {
  if (!Source || Width <= 0 || Height <= 0 || uint64_t(Width) * uint64_t(Height) > maxPixels) return false;
  // A second limit, on the stored bytes: a small frame may still claim an enormous length.
  if (Length > (256u << 20)) return false;
  std::vector<uint8_t> bytes;
  if (!Source->ReadVector(Offset, Length, bytes)) return false;
  std::vector<uint8_t> bmp;
  if (Kind == Rgb8) {
    bmp = NewBmpImage(Width, Height);
    if (bmp.empty() || bytes.size() < size_t(Width) * size_t(Height) * 3) return false;
    for (int32_t y = 0; y < Height; ++y) {
      const uint8_t* in = bytes.data() + size_t(y) * size_t(Width) * 3;
      uint8_t* out = BmpRowFromTop(bmp, y);
      for (int32_t x = 0; x < Width; ++x) {
        // The file stores red, green, blue, while a 24-bit bitmap stores blue first, so the outer
        // two change places. This path ignores minLongSide and gives the full size.
        out[x * 3 + 0] = in[x * 3 + 2];
        out[x * 3 + 1] = in[x * 3 + 1];
        out[x * 3 + 2] = in[x * 3 + 0];
      }
    }
  } else {
    sJpegDecodeOptions o;
    o.MaxPixels = maxPixels;
    o.SwapRedBlue = Kind == JpegBgr;
    o.MinLongSide = minLongSide;
    if (!DecodeJpegToBmp(bytes.data(), bytes.size(), bmp, o)) return false;
  }
  return bitmap.AdoptBmpImage(std::move(bmp)) == 0x1003;
}

TExif::TExif() : f_(std::make_unique<Fields>()) {}
TExif::~TExif() = default;

// A failed open leaves the former source in place. The gathered fields and pictures are those of
// the former parse until Parse runs again.
int32_t TExif::Open(const UnicodeString& path) {
  auto src = std::make_shared<TFileSource>();
  const int32_t err = src->Open(path);
  if (err != 0) return err;
  source_ = std::move(src);
  return 0;
}

// The bytes are viewed, not copied. They have to outlive this object's use of them and any copied
// picture entry, which shares the source but does not own the memory behind it.
int32_t TExif::OpenMemory(const uint8_t* data, size_t size) {
  source_ = std::make_shared<TMemorySource>(data, size);
  return 0;
}

// Starts from empty fields each time, so it can be run again after another Open. The signatures
// are tried in order and the first match decides.
int32_t TExif::Parse() {
  *f_ = Fields();
  pictures_.clear();
  kind_ = Container::None;
  if (!source_) return PARSE_NOT_OPEN;
  uint8_t h[32] = {};
  const uint64_t size = source_->Size();
  // A shorter file leaves the rest of the buffer at zero; each test below therefore asks for a
  // minimum size as well.
  if (!source_->Read(0, h, size_t(std::min<uint64_t>(size, 32)))) return PARSE_UNKNOWN;
  if (size >= 4 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
    kind_ = Container::Jpeg;
    WalkJpeg(source_, 0, size, *f_, pictures_);
  } else if (size >= 8 && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) &&
             WalkTiffAt(source_, 0, *f_, pictures_)) {
    // The walk has already run as part of the condition. When the header is not TIFF it has
    // recorded nothing, and the later tests still get their turn.
    kind_ = Container::Tiff;
  } else if (size >= 16 && std::memcmp(h + 4, "ftyp", 4) == 0) {
    // Both kinds begin with an ftyp box; the brand in it tells them apart.
    const bool cr3 = std::memcmp(h + 8, "crx ", 4) == 0;
    kind_ = cr3 ? Container::Cr3 : Container::Isobmff;
    if (cr3) {
      WalkCr3(source_, *f_, pictures_);
    } else {
      ForEachBox(*source_, 0, size, [&](const Box& b) {
        if (b.Type == FourCC("meta")) WalkHeifMeta(source_, b, *f_, pictures_);
        return true;
      });
    }
  } else if (size >= 12 && std::memcmp(h, "\0\0\0\x0cJXL \r\n\x87\n", 12) == 0) {
    kind_ = Container::Jxl;
    ForEachBox(*source_, 0, size, [&](const Box& b) {
      if (b.Type == FourCC("Exif") && b.End - b.Payload > 8) {
        uint8_t o[4];
        if (source_->Read(b.Payload, o, 4)) {
          // The box starts with a 4-byte distance to the TIFF header, counted from behind itself.
          const uint64_t at = b.Payload + 4 + Get32(o, true);
          if (at < b.End) WalkTiffMaybePrefixed(source_, at, *f_, pictures_);
        }
        return false;
      }
      return true;
    });
  } else if (size >= 12 && std::memcmp(h, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
    kind_ = Container::Jp2;
    static const uint8_t kJp2Exif[16] = {'J', 'p', 'g', 'T', 'i', 'f', 'f', 'E', 'x', 'i', 'f', '-', '>', 'J', 'P', '2'};
    ForEachBox(*source_, 0, size, [&](const Box& b) {
      if (b.Type == FourCC("uuid") && UuidIs(*source_, b, kJp2Exif)) {
        WalkTiffMaybePrefixed(source_, b.Payload + 16, *f_, pictures_);
        return false;
      }
      return true;
    });
  } else if (size >= 26 && std::memcmp(h, "8BPS", 4) == 0 && (Get16(h + 4, true) == 1 || Get16(h + 4, true) == 2)) {
    kind_ = Container::Psd;
    WalkPsd(source_, *f_, pictures_);
  } else if (size >= 26 && h[0] == 'I' && h[1] == 'I' && std::memcmp(h + 6, "HEAPCCDR", 8) == 0) {
    kind_ = Container::Ciff;
    int heaps = 0;
    // The header states its own length, and the root heap fills the file from there to the end.
    const uint64_t start = Get32(h + 2, false);
    if (start < size) WalkCiffHeap(source_, start, size, 0, *f_, pictures_, heaps);
  } else if (size >= 8 && std::memcmp(h, "\0MRM", 4) == 0) {
    kind_ = Container::Mrw;
    // The stated length does not include the 8 bytes of this header. A cut-off file is walked as
    // far as it goes.
    const uint64_t end = std::min(size, 8 + uint64_t(Get32(h + 4, true)));
    uint64_t pos = 8;
    for (int guard = 0; guard < 64 && pos + 8 <= end; ++guard) {
      uint8_t b[8];
      if (!source_->Read(pos, b, 8)) break;
      const uint64_t len = Get32(b + 4, true);
      if (std::memcmp(b, "\0TTW", 4) == 0) {
        // The offsets in this block count from its own data, behind the 8 bytes of type and
        // length.
        WalkTiffAt(source_, pos + 8, *f_, pictures_);
        break;
      }
      pos += 8 + len;
    }
  } else if (size >= 92 && std::memcmp(h, "FUJIFILMCCD-RAW ", 16) == 0) {
    kind_ = Container::Raf;
    uint8_t b[8];
    // Position and length of a JPEG are stored at bytes 84 and 88, which is why 92 bytes are
    // required above.
    if (source_->Read(84, b, 8)) {
      const uint64_t off = Get32(b, true), len = Get32(b + 4, true);
      if (source_->Holds(off, len) && len > 4) {
        // This collects the EXIF fields and any thumbnail inside the JPEG. The JPEG as a whole is
        // a picture too and is added separately below.
        WalkJpeg(source_, off, off + len, *f_, pictures_);
        int32_t w = 0, hh = 0;
        bool lossless = false;
        if (pictures_.size() < kMaxPictures && JpegFrameSize(*source_, off, len, w, hh, lossless) && !lossless) {
          sPictureIFD p;
          p.Source = source_;
          p.Offset = off;
          p.Length = len;
          p.Width = w;
          p.Height = hh;
          pictures_.push_back(p);
        }
      }
    }
  } else if (size >= 16 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
    kind_ = Container::Png;
    // Chunks: length (big-endian), type, data, CRC; the EXIF is the data of "eXIf".
    uint64_t pos = 8;
    for (int guard = 0; guard < 4096 && pos + 12 <= size; ++guard) {
      uint8_t b[8];
      if (!source_->Read(pos, b, 8)) break;
      const uint64_t len = Get32(b, true);
      if (std::memcmp(b + 4, "eXIf", 4) == 0) {
        if (len > 8 && source_->Holds(pos + 8, len)) WalkTiffMaybePrefixed(source_, pos + 8, *f_, pictures_);
        break;
      }
      // The search ends where the image data begins.
      if (std::memcmp(b + 4, "IDAT", 4) == 0 || std::memcmp(b + 4, "IEND", 4) == 0) break;
      pos += 12 + len;
    }
  } else if (size >= 20 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
    kind_ = Container::WebP;
    // Chunks: type, length (little-endian), data padded to an even length.
    const uint64_t end = std::min(size, 8 + uint64_t(Get32(h + 4, false)));
    uint64_t pos = 12;
    for (int guard = 0; guard < 4096 && pos + 8 <= end; ++guard) {
      uint8_t b[8];
      if (!source_->Read(pos, b, 8)) break;
      const uint64_t len = Get32(b + 4, false);
      if (std::memcmp(b, "EXIF", 4) == 0) {
        if (len > 8 && source_->Holds(pos + 8, len)) WalkTiffMaybePrefixed(source_, pos + 8, *f_, pictures_);
        break;
      }
      // A chunk of 5 bytes takes 8 + 5 + 1 = 14; without the padding byte the next type would be
      // read one byte early.
      pos += 8 + len + (len & 1);
    }
  } else {
    return PARSE_UNKNOWN;
  }
  // Says that the container was recognised, not that it held any metadata or pictures.
  return PARSE_OK;
}

// The colon stays when one half is missing, so a model X without a make gives ":X". With both
// missing the result is empty, which CameraExcluded tests for.
UnicodeString TExif::GetMakeModel() const {
  if (f_->Make.empty() && f_->Model.empty()) return {};
  return f_->Make + u":" + f_->Model;
}

// Returns the largest picture with both sides at least minSize, else the largest of the smaller
// ones, so the caller may get less than it asked for. With 512, of 160 x 120 and 1620 x 1080 the
// second wins; alone, the first is returned. A maxArea of 0 sets no limit. The pointer is valid
// until the next Parse.
const sPictureIFD* TExif::FindPicture(int32_t minSize, int32_t, int64_t maxArea) const {
  const sPictureIFD* best = nullptr;
  const sPictureIFD* smaller = nullptr;
  auto area = [](const sPictureIFD* p) { return int64_t(p->Width) * p->Height; };
  for (const sPictureIFD& p : pictures_) {
    if (maxArea > 0 && area(&p) > maxArea) continue;
    if (p.Width >= minSize && p.Height >= minSize) {
      if (!best || area(&p) > area(best)) best = &p;
    } else if (!smaller || area(&p) > area(smaller)) {
      smaller = &p;
    }
  }
  return best ? best : smaller;
}

// Without a stated orientation the answer is 1, upright as stored.
int32_t TExif::GetOrientation() const { return f_->HasOrientation ? f_->Orientation : 1; }

// The EXIF size comes first, then the largest directory, then the frame or header. Width and
// height are always taken from the same source, so that their ratio means something.
bool TExif::GetDimensions(int32_t& width, int32_t& height) const {
  if (f_->ExifWidth > 0 && f_->ExifHeight > 0) {
    width = f_->ExifWidth;
    height = f_->ExifHeight;
  } else if (f_->IfdWidth > 0 && f_->IfdHeight > 0) {
    width = f_->IfdWidth;
    height = f_->IfdHeight;
  } else if (f_->FrameWidth > 0 && f_->FrameHeight > 0) {
    width = f_->FrameWidth;
    height = f_->FrameHeight;
  } else {
    return false;
  }
  return true;
}

// Guards against a preview that belongs to another picture or was left behind by an edit. A single
// picture with a clearly different shape makes the answer false.
bool TExif::PicturesAgree() const {
  int32_t w = 0, h = 0;
  // With no size to compare against, only an empty list agrees.
  if (!GetDimensions(w, h)) return pictures_.empty();
  const double frame = double(w) / double(h);
  for (const sPictureIFD& p : pictures_) {
    int32_t pw = p.Width, ph = p.Height;
    if (AngleSwapsSides(p.GetAngle())) std::swap(pw, ph);
    // An upright picture against a wide photo is refused at once; a square on either side is left
    // to the ratio below.
    if ((pw > ph && w < h) || (pw < ph && w > h)) return false;
    const double ratio = double(pw) / double(ph);
    // The larger ratio is divided by the smaller, so the factor is at least 1. A 6000 x 4000 photo
    // (1.5) and a 160 x 120 thumbnail (1.33) give 1.125 and pass; 1920 x 600 (3.2) gives 2.13 and
    // fails.
    const double factor = ratio > frame ? ratio / frame : frame / ratio;
    if (factor > 1.5) return false;
  }
  return true;
}

// Fills the groups that the mask asks for and marks in Present those the file could supply. Fields
// of a missing group are left as they were, with the angle as the exception.
void TExif::FillMediaInfo(TMediaInfo& mi, uint32_t mask) const {
  const Fields& f = *f_;
  if (mask & MI_DATE) {
    platform::FILETIME ft;
    // The date of taking comes first, then the general date of the file's directory. A text that
    // cannot be parsed counts as missing, so the next source is tried.
    if ((!f.DateOriginal.empty() && ParseExifDate(f.DateOriginal, ft)) ||
        (!f.DateTime.empty() && ParseExifDate(f.DateTime, ft))) {
      mi.DateTaken = ft;
      mi.Present |= MI_DATE;
    } else if (f.HasFileDate) {
      mi.DateTaken = f.FileDate;
      mi.Present |= MI_DATE;
    }
  }
  // The stored values carry no sign, so a negative one is refused and the letter decides the
  // direction: 33.5 with S becomes -33.5. A position without both letters is not reported.
  if ((mask & MI_GPS) && f.HasLat && f.HasLon && f.Lat <= 90.0 && f.Lon <= 180.0 && f.Lat >= 0 && f.Lon >= 0 &&
      (f.LatRef == 'N' || f.LatRef == 'S') && (f.LonRef == 'E' || f.LonRef == 'W')) {
    mi.GpsLatitude = float(f.LatRef == 'S' ? -f.Lat : f.Lat);
    mi.GpsLongitude = float(f.LonRef == 'W' ? -f.Lon : f.Lon);
    // This value means that no altitude is known; the clamp below stops at -32767 so that a real
    // one can't be mistaken for it.
    mi.GpsAltitude = -32768;
    if (f.HasAlt && f.Alt >= 0 && f.Alt < 1e7) {
      // Reference 1 means below sea level.
      double alt = f.HasAltRef && f.AltRef == 1 ? -f.Alt : f.Alt;
      alt = std::round(alt);
      mi.GpsAltitude = int16_t(std::clamp(alt, -32767.0, 32767.0));
    }
    mi.Present |= MI_GPS;
  }
  if ((mask & MI_CAMERA) && (!f.Model.empty() || !f.Serial.empty())) {
    mi.CameraModel = f.Model;
    mi.CameraSerial = f.Serial;
    mi.Present |= MI_CAMERA;
  }
  if ((mask & MI_MAKER) && !f.Make.empty()) {
    mi.CameraMaker = f.Make;
    mi.Present |= MI_MAKER;
  }
  // Unsigned fractions reach 4294967295, more than the signed 32-bit fields can take. Such a value
  // is left out, as a cast would change it.
  if ((mask & MI_EXPOSURE) && f.HasExposure && f.Exposure.Num <= INT32_MAX && f.Exposure.Den <= INT32_MAX &&
      f.Exposure.Num >= INT32_MIN && f.Exposure.Den >= INT32_MIN) {
    mi.ExposureNum = int32_t(f.Exposure.Num);
    mi.ExposureDen = int32_t(f.Exposure.Den);
    mi.Present |= MI_EXPOSURE;
  }
  if ((mask & MI_ISO) && f.HasIso) {
    mi.ISO = f.Iso;
    mi.Present |= MI_ISO;
  }
  if ((mask & MI_FNUMBER) && f.HasFNumber) {
    mi.FNumber = f.FNumber;
    mi.Present |= MI_FNUMBER;
  }
  if ((mask & MI_FOCAL) && f.HasFocal) {
    mi.FocalLength = f.Focal;
    mi.Present |= MI_FOCAL;
  }
  if ((mask & MI_KEYWORDS) && !f.Keywords.empty()) {
    mi.Keywords = f.Keywords;
    mi.Present |= MI_KEYWORDS;
  }
  if ((mask & MI_RATING) && f.HasRating) {
    mi.Rating = f.Rating;
    mi.Present |= MI_RATING;
  }
  if (mask & MI_ORIENTATION) {
    // Set even when the file states no orientation, which gives the angle for upright; Present
    // alone tells whether the file said so.
    mi.Angle = OrientationToAngle(GetOrientation(), false);
    if (f.HasOrientation) mi.Present |= MI_ORIENTATION;
  }
  if (mask & MI_STREAM) {
    int32_t w = 0, h = 0;
    if (GetDimensions(w, h)) {
      // The size as stored, without regard to the orientation.
      mi.Width = w;
      mi.Height = h;
      mi.Present |= MI_STREAM;
    }
  }
}
