// The EXIF of the metadata fixtures, written by our TIFF writer, and the pictures made by the
// ffmpeg tool that go with it.
#pragma once
#include <filesystem>
#include <string>
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/support/TiffWriter.h"

namespace fixtures {

// What BuildExif writes. The defaults describe one complete photo, so a test changes only the
// fields it is about.
struct ExifSpec {
  bool Big = false;
  int Orientation = 1;                  // 0: no tag
  // The explicit lengths keep the embedded zeros, at which a plain literal would end. Blanks and
  // zeros around the text give readers something to trim.
  std::string Make = std::string("Canon\0  ", 8);
  std::string Model = std::string(" EOS 5D Mark IV \0\0", 18);
  std::string Serial = std::string("032021001234\0", 13);
  std::string DateOriginal = std::string("2021:07:14 10:20:30\0", 20);  // "": no tag
  // Differs from DateOriginal, so a test can tell which of the two a reader took.
  std::string DateTime = std::string("2020:01:02 03:04:05\0", 20);
  bool Gps = true;
  char LatRef = 'N', LonRef = 'E';
  uint8_t AltRef = 0;
  uint16_t Rating = 4;
  std::string Keywords = "alpha;beta";
  // Not owned: the strings behind both pointers must live until BuildExif returns. Null leaves the
  // IFD out.
  const std::string* Thumbnail = nullptr;  // a JPEG for IFD 1
  const std::string* Preview = nullptr;    // a JPEG in a SubIFD (compression 6, one strip)
  bool RawSubIfd = false;                  // a 16-bit sensor-data SubIFD
  int Width = 640, Height = 480;           // 0xA002, 0xA003
};

// Adds a zero byte to each character, which is right only for ASCII, and ends with a two-byte
// zero: "alpha;beta" gives 22 bytes.
inline std::string Utf16Le(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s + std::string(2, '\0');
}

// Which IFDs a stream holds: all of them linked from IFD 0, or one alone as the stream's first
// IFD (as CR3 keeps them in separate boxes).
enum class ExifPart { All, Ifd0, Exif, Gps };

// The default arguments stand here because C++ does not allow the definition below to repeat them.
inline std::string BuildExif(const ExifSpec& e, uint16_t magic = 42, ExifPart part = ExifPart::All);

inline std::string BuildExifPart(const ExifSpec& e, ExifPart part) { return BuildExif(e, 42, part); }

inline std::string BuildExif(const ExifSpec& e, uint16_t magic, ExifPart part) {
  TiffWriter w(e.Big);
  // A lone Exif or GPS part needs its IFD to be the first in the stream, so it gets a writer of
  // its own and returns early. Keep its tags in step with the linked branches below.
  if (part == ExifPart::Exif || part == ExifPart::Gps) {
    TiffWriter one(e.Big);
    const int first = one.AddIfd();
    if (part == ExifPart::Exif) {
      // Rationals are numerator and denominator, left unreduced: 10/2500 is 1/250 and 28/10 is
      // 2.8.
      one.Rationals(first, 0x829A, {{10, 2500}});
      one.Rationals(first, 0x829D, {{28, 10}});
      one.Short(first, 0x8827, 400);
      if (!e.DateOriginal.empty()) one.Ascii(first, 0x9003, e.DateOriginal);
      one.Rationals(first, 0x920A, {{50, 1}});
      one.Long(first, 0xA002, uint32_t(e.Width));
      one.Short(first, 0xA003, uint16_t(e.Height));
    } else {
      // Written even when e.Gps is false, since the caller asked for this very part.
      one.Ascii(first, 1, std::string(1, e.LatRef) + std::string(1, '\0'));
      one.Rationals(first, 2, {{48, 1}, {51, 1}, {3024, 100}});
      one.Ascii(first, 3, std::string(1, e.LonRef) + std::string(1, '\0'));
      one.Rationals(first, 4, {{2, 1}, {17, 1}, {402, 10}});
      one.Bytes(first, 5, 1, std::string(1, char(e.AltRef)));
      one.Rationals(first, 6, {{3555, 10}});
    }
    return one.Build(magic);
  }
  // False only for Ifd0 at this point, where no pointer to an Exif or GPS IFD may appear; exif is
  // then -1 and is not used.
  const bool links = part == ExifPart::All;
  const int ifd0 = w.AddIfd();
  const int exif = links ? w.AddIfd() : -1;
  w.Ascii(ifd0, 0x010F, e.Make);
  w.Ascii(ifd0, 0x0110, e.Model);
  if (e.Orientation) w.Short(ifd0, 0x0112, uint16_t(e.Orientation));
  if (!e.DateTime.empty()) w.Ascii(ifd0, 0x0132, e.DateTime);
  w.Short(ifd0, 0x4746, e.Rating);
  // Written as plain bytes, so the text stays little-endian even in a big-endian stream.
  w.Bytes(ifd0, 0x9C9E, 1, Utf16Le(e.Keywords));
  w.Ascii(ifd0, 0xC62F, e.Serial);
  if (links) {
    w.IfdPointer(ifd0, 0x8769, exif);
    w.Rationals(exif, 0x829A, {{10, 2500}});
    w.Rationals(exif, 0x829D, {{28, 10}});
    w.Short(exif, 0x8827, 400);
    if (!e.DateOriginal.empty()) w.Ascii(exif, 0x9003, e.DateOriginal);
    w.Rationals(exif, 0x920A, {{50, 1}});
    w.Long(exif, 0xA002, uint32_t(e.Width));
    w.Short(exif, 0xA003, uint16_t(e.Height));
  }
  if (e.Gps && links) {
    const int gps = w.AddIfd();
    w.IfdPointer(ifd0, 0x8825, gps);
    w.Ascii(gps, 1, std::string(1, e.LatRef) + std::string(1, '\0'));
    // Degrees, minutes, seconds: 48 + 51/60 + 30.24/3600 = 48.8584, and for the longitude 2 +
    // 17/60 + 40.2/3600 = 2.2945.
    w.Rationals(gps, 2, {{48, 1}, {51, 1}, {3024, 100}});
    w.Ascii(gps, 3, std::string(1, e.LonRef) + std::string(1, '\0'));
    w.Rationals(gps, 4, {{2, 1}, {17, 1}, {402, 10}});
    w.Bytes(gps, 5, 1, std::string(1, char(e.AltRef)));
    w.Rationals(gps, 6, {{3555, 10}});
  }
  std::vector<int> subs;
  if (e.RawSubIfd) {
    const int raw = w.AddIfd();
    w.Long(raw, 0x00FE, 0);
    w.Long(raw, 0x0100, 2000);
    w.Long(raw, 0x0101, 1500);
    w.Short(raw, 0x0102, 16);
    w.Short(raw, 0x0103, 1);
    w.Short(raw, 0x0106, 32803);
    const int blob = w.AddBlob(std::string(64, '\x11'));
    w.BlobPointer(raw, 0x0111, blob);
    // States the 6,000,000 bytes that 2000 x 1500 two-byte samples take, while the blob holds 64,
    // which keeps the fixture small.
    w.Long(raw, 0x0117, 2000 * 1500 * 2);
    subs.push_back(raw);
  }
  if (e.Preview) {
    const int prev = w.AddIfd();
    w.Long(prev, 0x00FE, 1);
    w.Short(prev, 0x0103, 6);
    const int blob = w.AddBlob(*e.Preview);
    w.BlobPointer(prev, 0x0111, blob);
    // Pointer and length name the same blob, so they agree whatever the size of the JPEG.
    w.BlobLength(prev, 0x0117, blob);
    subs.push_back(prev);
  }
  // One tag lists all SubIFDs, the raw one before the preview, so it can be written only after
  // both are made.
  if (!subs.empty()) w.IfdPointers(ifd0, 0x014A, subs);
  if (e.Thumbnail) {
    const int ifd1 = w.AddIfd();
    // IFD 1 hangs on the next-IFD link of IFD 0, not on a tag, and names its JPEG by offset and
    // length tags instead of a strip.
    w.Chain(ifd0, ifd1);
    w.Short(ifd1, 0x0103, 6);
    const int blob = w.AddBlob(*e.Thumbnail);
    w.BlobPointer(ifd1, 0x0201, blob);
    w.BlobLength(ifd1, 0x0202, blob);
  }
  return w.Build(magic);
}

// A still of the ffmpeg test pattern as a JPEG of w x h.
inline std::string MakeJpeg(const std::filesystem::path& dir, int w, int h) {
  // The size is in the name, so a second call with the same size reuses the file. Encode and the
  // media folder test depend on this pattern.
  const auto out = dir / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
  if (!std::filesystem::exists(out)) {
    platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1",
                          out.string()});
  }
  return ztest::ReadFileBytes(out);
}

}  // namespace fixtures
