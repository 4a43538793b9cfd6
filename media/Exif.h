// The program's own EXIF reader: JPEG, TIFF and the TIFF-based RAW formats (with their magic
// variants), ISOBMFF (HEIF, AVIF, CR3), JPEG XL and JPEG 2000 containers, PSD image resources,
// CIFF (CRW), MRW and RAF, PNG (eXIf) and WebP (EXIF). It reads the camera's metadata and lists the embedded pictures.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "media/ByteSource.h"
#include "media/records/BitmapEx.h"
#include "media/records/MediaInfo.h"
#include "platform/text.h"
#include "platform/time.h"

// One embedded picture: a JPEG stream, or 8-bit chunky RGB rows.
struct sPictureIFD {
  enum : uint8_t { Jpeg = 0, JpegBgr = 1, Rgb8 = 2 };
  std::shared_ptr<TByteSource> Source;
  uint64_t Offset = 0;
  uint64_t Length = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Orientation = 0;  // the picture's own orientation tag, 0 when it has none
  uint8_t Kind = Jpeg;

  // The picture's own rotation.
  int32_t GetAngle() const { return OrientationToAngle(Orientation, false); }
  // Decodes the picture into `bitmap` (24 bits, bottom-up); false when it cannot be decoded or
  // has more than `maxPixels` pixels. A JPEG is decoded at the smallest of 1/2, 1/4, 1/8 whose
  // long side stays at least minLongSide (0: whole).
  bool ToBitmap(TBitmapEx& bitmap, uint64_t maxPixels = 150000000, int32_t minLongSide = 0) const;
};

class TExif {
 public:
  enum class Container { None, Jpeg, Tiff, Isobmff, Cr3, Jxl, Jp2, Psd, Ciff, Mrw, Raf, Png, WebP };
  // Parse results.
  enum : int32_t { PARSE_OK = 0, PARSE_NOT_OPEN = 1, PARSE_UNKNOWN = 2 };

  TExif();
  ~TExif();
  TExif(const TExif&) = delete;
  TExif& operator=(const TExif&) = delete;

  // 0, or the system error code of the open.
  int32_t Open(const UnicodeString& path);
  // Reads `size` bytes that outlive the object.
  int32_t OpenMemory(const uint8_t* data, size_t size);
  // 0 when the container was recognised (whether or not it holds metadata).
  int32_t Parse();

  // make ":" model, each without NULs and surrounding blanks; "" when neither is known.
  UnicodeString GetMakeModel() const;
  // The largest decodable picture with both sides at least `minSize` (and an area up to
  // `maxArea` when that is not 0), else the largest smaller one, else null.
  const sPictureIFD* FindPicture(int32_t minSize, int32_t reserved, int64_t maxArea) const;
  // The photo's orientation tag; 1 when absent.
  int32_t GetOrientation() const;
  // The photo's width and height as stored; false when unknown.
  bool GetDimensions(int32_t& width, int32_t& height) const;
  // Every picture, turned by its own angle, has the photo's landscape or portrait class and an
  // aspect ratio within a factor of 1.5 of it.
  bool PicturesAgree() const;
  // Fills the groups of `mask` that the file has and sets their present flags.
  void FillMediaInfo(TMediaInfo& mi, uint32_t mask) const;

  Container Kind() const { return kind_; }
  const std::vector<sPictureIFD>& Pictures() const { return pictures_; }

  struct Fields;

 private:
  std::shared_ptr<TByteSource> source_;
  Container kind_ = Container::None;
  std::vector<sPictureIFD> pictures_;
  std::unique_ptr<Fields> f_;
};
