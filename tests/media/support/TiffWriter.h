// Writers of our own for metadata fixtures: TIFF streams with any IFDs, and the containers
// that carry them (JPEG APP1, ISOBMFF items, PSD resources, CIFF, MRW, RAF).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// Builds metadata fixtures in memory as byte strings, with PutBE and PutLE writing every integer
// field. TiffWriter collects IFDs and blobs under integer handles, and its Build fixes all
// positions before it emits a stream. The free functions then wrap such a stream, a JPEG or
// resource data in a container, computing the length and offset fields around it. Offsets inside a
// TIFF stream count from its own first byte, so the stream can be embedded anywhere unchanged.
// Nothing here touches the disk; callers get the finished bytes.
inline void PutBE(std::string& s, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
// Low byte first; only the low n bytes of v are kept, so 0x1234 with n = 2 gives 34 12.
inline void PutLE(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Add IFDs and blobs first, fill them through the returned handles, then call Build. Handles are
// plain indexes and are not range-checked.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}

  // The first IFD added gets handle 0 and is the one the header points to.
  int AddIfd() {
    ifds_.push_back({});
    return int(ifds_.size()) - 1;
  }
  int AddBlob(std::string bytes) {
    blobs_.push_back(std::move(bytes));
    return int(blobs_.size()) - 1;
  }
  // The link is kept as an index and becomes an offset in Build; an IFD without a link ends its
  // chain with 0.
  void Chain(int from, int to) { ifds_[from].Next = to; }

  void Shorts(int ifd, uint16_t tag, std::vector<uint16_t> v) {
    std::string b;
    for (uint16_t x : v) Put(b, x, 2);
    Add(ifd, tag, 3, uint32_t(v.size()), b);
  }
  void Short(int ifd, uint16_t tag, uint16_t v) { Shorts(ifd, tag, {v}); }
  void Long(int ifd, uint16_t tag, uint32_t v) {
    std::string b;
    Put(b, v, 4);
    Add(ifd, tag, 4, 1, b);
  }
  // The count is the length of text as passed; no terminating NUL is added, so a caller that wants
  // one includes it.
  void Ascii(int ifd, uint16_t tag, const std::string& text) { Add(ifd, tag, 2, uint32_t(text.size()), text); }
  // The count is the number of bytes, which matches the element count only for types of one byte
  // per element.
  void Bytes(int ifd, uint16_t tag, uint16_t type, const std::string& b) { Add(ifd, tag, type, uint32_t(b.size()), b); }
  // Each pair takes 8 bytes, so the data never fits in the entry itself. Signed values are passed
  // as their 32-bit two's complement pattern.
  void Rationals(int ifd, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, bool isSigned = false) {
    std::string b;
    for (auto [n, d] : v) {
      Put(b, n, 4);
      Put(b, d, 4);
    }
    Add(ifd, tag, isSigned ? 10 : 5, uint32_t(v.size()), b);
  }
  // A LONG holding the offset of another IFD or of a blob.
  void IfdPointer(int ifd, uint16_t tag, int child) { Ref(ifd, tag, {child}, -1); }
  void IfdPointers(int ifd, uint16_t tag, std::vector<int> children) { Ref(ifd, tag, std::move(children), -1); }
  void BlobPointer(int ifd, uint16_t tag, int blob) { Ref(ifd, tag, {}, blob); }
  // Reads the blob's size at once, so the blob must already be added; the pointer itself is
  // resolved only in Build.
  void BlobLength(int ifd, uint16_t tag, int blob) { Long(ifd, tag, uint32_t(blobs_[blob].size())); }

  // The stream: header with `magic`, IFD 0 first.
  std::string Build(uint16_t magic = 42) const {
    // Pointers may lead forwards or backwards, so a first pass fixes every position and a second
    // one writes. Both passes must count the same bytes, or the offsets no longer match the data.
    std::vector<uint32_t> ifdPos(ifds_.size()), blobPos(blobs_.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < ifds_.size(); ++i) {
      ifdPos[i] = pos;
      // Entry count, 12 bytes per entry, link to the next IFD. Two entries with inline values take
      // 2 + 24 + 4 = 30 bytes, so an IFD 0 like that is followed by position 38.
      pos += 2 + 12 * uint32_t(ifds_[i].Entries.size()) + 4;
      // Data over 4 bytes goes behind its IFD, rounded up to an even length: 5 bytes occupy 6.
      for (const Entry& e : ifds_[i].Entries)
        if (e.Data.size() > 4) pos += uint32_t((e.Data.size() + 1) & ~size_t(1));
    }
    for (size_t i = 0; i < blobs_.size(); ++i) {
      blobPos[i] = pos;
      pos += uint32_t((blobs_[i].size() + 1) & ~size_t(1));
    }
    std::string out = big_ ? "MM" : "II";
    Put(out, magic, 2);
    Put(out, ifds_.empty() ? 0 : ifdPos[0], 4);
    for (size_t i = 0; i < ifds_.size(); ++i) {
      std::vector<Entry> entries = ifds_[i].Entries;
      // TIFF wants entries in ascending tag order. The stable sort leaves entries of equal tag in
      // the order they were added, so duplicates come out predictably.
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
      uint32_t valuePos = ifdPos[i] + 2 + 12 * uint32_t(entries.size()) + 4;
      std::string values;
      Put(out, uint16_t(entries.size()), 2);
      // Works on a copy, so resolving references leaves the writer unchanged and Build can be
      // called again.
      for (Entry e : entries) {
        // Replaces the zero placeholder from Ref with real positions. The size stays the same, so
        // the layout of the first pass still holds.
        if (!e.RefIfds.empty() || e.RefBlob >= 0) {
          e.Data.clear();
          if (e.RefBlob >= 0) Put(e.Data, blobPos[e.RefBlob], 4);
          for (int r : e.RefIfds) Put(e.Data, ifdPos[r], 4);
        }
        Put(out, e.Tag, 2);
        Put(out, e.Type, 2);
        Put(out, e.Count, 4);
        // Short values sit at the left of the 4-byte field in either byte order: a single SHORT 6
        // is 00 06 00 00 in "MM" and 06 00 00 00 in "II".
        if (e.Data.size() <= 4) {
          std::string v = e.Data;
          v.resize(4, '\0');
          out += v;
        } else {
          Put(out, valuePos + uint32_t(values.size()), 4);
          values += e.Data;
          if (values.size() % 2) values.push_back('\0');
        }
      }
      Put(out, ifds_[i].Next >= 0 ? ifdPos[ifds_[i].Next] : 0, 4);
      out += values;
    }
    for (const std::string& b : blobs_) {
      out += b;
      // The same rounding as for blobPos; everything before the blobs has an even length, so
      // testing the whole stream's size is enough.
      if (out.size() % 2) out.push_back('\0');
    }
    return out;
  }

 private:
  struct Entry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    std::string Data;
    // Handles of the target IFDs, empty when the entry is no IFD pointer.
    std::vector<int> RefIfds;
    int RefBlob = -1;
  };
  struct Ifd {
    std::vector<Entry> Entries;
    int Next = -1;
  };
  void Put(std::string& s, uint64_t v, int n) const { big_ ? PutBE(s, v, n) : PutLE(s, v, n); }
  void Add(int ifd, uint16_t tag, uint16_t type, uint32_t count, const std::string& data) {
    Entry e;
    e.Tag = tag;
    e.Type = type;
    e.Count = count;
    e.Data = data;
    ifds_[ifd].Entries.push_back(e);
  }
  void Ref(int ifd, uint16_t tag, std::vector<int> children, int blob) {
    const uint32_t n = children.empty() ? 1 : uint32_t(children.size());
    Entry e;
    e.Tag = tag;
    e.Type = 4;
    e.Count = n;
    // Zeros of the final size, so that the first pass of Build can tell whether the offsets fit in
    // the entry: one child does, two need 8 bytes outside.
    e.Data = std::string(4 * n, '\0');
    e.RefIfds = std::move(children);
    e.RefBlob = blob;
    ifds_[ifd].Entries.push_back(e);
  }

  bool big_;
  std::vector<Ifd> ifds_;
  std::vector<std::string> blobs_;
};

// A JPEG with an APP1 "Exif" segment holding `tiff` right after its start marker.
inline std::string SpliceExif(const std::string& jpeg, const std::string& tiff) {
  std::string app1 = "\xFF\xE1";
  // The segment length counts itself and the 6-byte "Exif" prefix but not the marker. It has 16
  // bits, so tiff may hold at most 65527 bytes.
  PutBE(app1, 2 + 6 + tiff.size(), 2);
  app1 += std::string("Exif\0\0", 6) + tiff;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// An ISO base media box.
inline std::string IsoBox(const char* type, const std::string& payload) {
  std::string b;
  // The size includes the 8 bytes of size and type, so an empty payload gives 8.
  PutBE(b, 8 + payload.size(), 4);
  b += std::string(type, 4) + payload;
  return b;
}

// A HEIF file with an image item and an "Exif" item whose data lies in mdat (construction
// method 0) or in idat (method 1).
inline std::string HeifWithExif(const std::string& tiff, bool inIdat, const char* brand = "heic") {
  std::string exifData;
  PutBE(exifData, 6, 4);  // offset of the TIFF header after this word
  exifData += std::string("Exif\0\0", 6) + tiff;
  std::string ftyp = std::string(brand, 4);
  PutBE(ftyp, 0, 4);
  ftyp += std::string("mif1", 4) + std::string(brand, 4);
  // Puts a version byte and three zero flag bytes in front of a box's content.
  auto full = [](int version, const std::string& rest) {
    std::string s;
    s.push_back(char(version));
    s += std::string(3, '\0');
    return s + rest;
  };
  auto infe = [&](uint16_t id, const char* type) {
    std::string r;
    PutBE(r, id, 2);
    PutBE(r, 0, 2);
    r += std::string(type, 4);
    r.push_back('\0');
    return IsoBox("infe", full(2, r));
  };
  std::string iinfPayload;
  PutBE(iinfPayload, 2, 2);
  iinfPayload += infe(1, "hvc1") + infe(2, "Exif");
  const std::string iinf = IsoBox("iinf", full(0, iinfPayload));
  std::string hdlr = IsoBox("hdlr", full(0, std::string(4, '\0') + "pict" + std::string(13, '\0')));
  // iloc version 1: offset 4, length 4, base 0, index 0; two items.
  auto ilocFor = [&](uint32_t exifOffset) {
    std::string r;
    r.push_back(char(0x44));
    r.push_back(char(0x00));
    PutBE(r, 2, 2);
    PutBE(r, 1, 2);      // item 1
    PutBE(r, 0, 2);      // method 0
    PutBE(r, 0, 2);      // data reference
    PutBE(r, 1, 2);      // one extent
    // The image item gets an extent of offset 0 and length 0, as the file carries no picture data.
    PutBE(r, 0, 4);
    PutBE(r, 0, 4);
    PutBE(r, 2, 2);      // item 2: the EXIF
    PutBE(r, inIdat ? 1 : 0, 2);
    PutBE(r, 0, 2);
    PutBE(r, 1, 2);
    PutBE(r, exifOffset, 4);
    PutBE(r, exifData.size(), 4);
    return IsoBox("iloc", full(1, r));
  };
  const std::string ftypBox = IsoBox("ftyp", ftyp);
  const std::string idat = inIdat ? IsoBox("idat", std::string(10, 'x') + exifData) : std::string();
  // Built with offset 0 to learn its size. The iloc fields have a fixed width, so the real offset
  // can replace it without moving anything.
  std::string meta = IsoBox("meta", full(0, hdlr + iinf + ilocFor(0) + idat));
  // Method 1 offsets count from the start of the idat payload; 10 skips the filler there.
  if (inIdat) return ftypBox + IsoBox("meta", full(0, hdlr + iinf + ilocFor(10) + idat));
  // Method 0 offsets count from the start of the file; the 8 skips the mdat box's own header.
  const uint32_t mdatData = uint32_t(ftypBox.size() + meta.size() + 8);
  meta = IsoBox("meta", full(0, hdlr + iinf + ilocFor(mdatData) + idat));
  return ftypBox + meta + IsoBox("mdat", exifData);
}

// One image resource block.
inline std::string Irb(uint16_t id, const std::string& data) {
  std::string b = "8BIM";
  PutBE(b, id, 2);
  b += std::string(2, '\0');  // empty Pascal name, padded
  PutBE(b, data.size(), 4);
  b += data;
  // The header is 12 bytes, so only odd data gets a padding byte, which the size field leaves out.
  if (b.size() % 2) b.push_back('\0');
  return b;
}

// A thumbnail resource: its 28-byte header, then the JFIF.
inline std::string PsdThumbnail(const std::string& jpeg, uint32_t w, uint32_t h) {
  std::string d;
  PutBE(d, 1, 4);
  PutBE(d, w, 4);
  PutBE(d, h, 4);
  // Bytes per row at 24 bits, rounded up to a multiple of 4: w = 5 gives 151 / 32 * 4 = 16.
  PutBE(d, (w * 24 + 31) / 32 * 4, 4);
  PutBE(d, (w * 24 + 31) / 32 * 4 * h, 4);
  PutBE(d, jpeg.size(), 4);
  PutBE(d, 24, 2);
  PutBE(d, 1, 2);
  return d + jpeg;
}

// Puts resource blocks in front of a PSD file's own resources.
inline std::string InjectPsdResources(const std::string& psd, const std::string& blocks) {
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(psd[at])) << 24 | uint32_t(uint8_t(psd[at + 1])) << 16 |
           uint32_t(uint8_t(psd[at + 2])) << 8 | uint8_t(psd[at + 3]);
  };
  // The resource length follows the 26-byte header and the colour mode section, which is a 4-byte
  // length and that many bytes.
  const size_t res = 26 + 4 + be32(26);
  const uint32_t len = be32(res);
  std::string out = psd.substr(0, res);
  PutBE(out, len + blocks.size(), 4);
  out += blocks + psd.substr(res + 4);
  return out;
}

// CIFF records: tag, data (stored in the heap).
struct CiffRecord {
  uint16_t Tag;
  std::string Data;
};
// Data comes first, then the record table, then the table's offset in the last 4 bytes. One record
// of 5 bytes gives 5 + 12 + 4 bytes, ending in the value 5. Offsets count from the heap's start,
// so a heap can serve as the data of a record in another.
inline std::string CiffHeap(const std::vector<CiffRecord>& records) {
  std::string data;
  std::string table;
  PutLE(table, records.size(), 2);
  for (const CiffRecord& r : records) {
    PutLE(table, r.Tag, 2);
    PutLE(table, r.Data.size(), 4);
    PutLE(table, data.size(), 4);
    data += r.Data;
  }
  std::string heap = data + table;
  PutLE(heap, data.size(), 4);
  return heap;
}
inline std::string CiffFile(const std::string& rootHeap) {
  std::string f = "II";
  // The header length, 2 + 4 + 8 + 4 + 8 = 26, which is where the root heap starts.
  PutLE(f, 26, 4);
  f += "HEAPCCDR";
  PutLE(f, 0x00010002, 4);
  f += std::string(8, '\0');
  return f + rootHeap;
}

// A JPEG XL container with an "Exif" box (4-byte offset, then the TIFF stream).
inline std::string JxlWithExif(const std::string& tiff) {
  std::string exif;
  PutBE(exif, 0, 4);
  // The explicit lengths matter: these literals contain NULs, at which a string made from the bare
  // pointer would end.
  return std::string("\0\0\0\x0cJXL \r\n\x87\n", 12) + IsoBox("ftyp", std::string("jxl \0\0\0\0jxl ", 12)) +
         IsoBox("jxlc", std::string(16, '\x55')) + IsoBox("Exif", exif + tiff);
}

// A JPEG 2000 file with the "JpgTiffExif->JP2" box.
inline std::string Jp2WithExif(const std::string& tiff) {
  return std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + IsoBox("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) +
         IsoBox("uuid", std::string("JpgTiffExif->JP2", 16) + std::string("Exif\0\0", 6) + tiff) +
         IsoBox("jp2c", std::string(16, '\x55'));
}

// A CR3 file: IFD 0, the Exif IFD and the GPS IFD in three boxes of the moov's Canon box, and
// a preview JPEG in a box of its own.
inline std::string Cr3File(const std::string& ifd0, const std::string& exif, const std::string& gps,
                           const std::string& preview) {
  const std::string canon("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
  const std::string prvwId("\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16);
  const std::string moov = IsoBox("moov", IsoBox("uuid", canon + IsoBox("CMT1", ifd0) + IsoBox("CMT2", exif) +
                                                            IsoBox("CMT4", gps)));
  std::string prvwHead;
  PutBE(prvwHead, 0, 4);
  PutBE(prvwHead, 1, 2);
  PutBE(prvwHead, 1620, 2);
  PutBE(prvwHead, 1080, 2);
  PutBE(prvwHead, 1, 2);
  PutBE(prvwHead, preview.size(), 4);
  // Eight zero bytes separate the id from the nested box, so a reader has to skip them before it
  // finds PRVW.
  const std::string prvw = IsoBox("uuid", prvwId + std::string(8, '\0') + IsoBox("PRVW", prvwHead + preview));
  return IsoBox("ftyp", std::string("crx \0\0\0\x01crx isom", 16)) + moov + prvw;
}

inline std::string MrwFile(const std::string& tiff) {
  std::string blocks = std::string("\0PRD", 4);
  PutBE(blocks, 8, 4);
  blocks += std::string(8, '\0');
  blocks += std::string("\0TTW", 4);
  PutBE(blocks, tiff.size(), 4);
  blocks += tiff;
  std::string f = std::string("\0MRM", 4);
  // Covers both blocks but not the 64 trailing zeros. The TIFF stream starts at 8 + 16 + 8 = 32.
  PutBE(f, blocks.size(), 4);
  return f + blocks + std::string(64, '\0');
}

inline std::string RafFile(const std::string& jpeg) {
  std::string f = "FUJIFILMCCD-RAW 0201FF383501";
  // Pads the header so that the JPEG's offset lands at byte 84 and its length at 88; the second
  // resize makes the offset of 100 true.
  f.resize(84, '\0');
  PutBE(f, 100, 4);
  PutBE(f, jpeg.size(), 4);
  f.resize(100, '\0');
  return f + jpeg + std::string(32, '\0');
}

}  // namespace fixtures
