// Still pictures decoded for signatures, thumbnails and the viewer: the size limits checked from
// the header before any pixel buffer exists, the process-wide decode budget, and the decoders
// of the formats the program reads itself (JPEG through libjpeg, PNG through libpng with its
// colour types, HEIF and AVIF through libheif). FFmpeg serves the rest (TAVcodec::ProcessImage).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "media/records/BitmapEx.h"
#include "platform/text.h"

// Raises "Bad image dimension!" (ExceptionEx, with the dimensions as detail) for a side under
// max(24, ImageSizeMin) or more than ImageResolutionMax pixels.
void CheckImageDimensions(int32_t width, int32_t height);

// Megapixel tokens every decode of a picture over 16 MP holds for its lifetime, so that a few
// huge pictures at once cannot exhaust the memory. Default: min(600, physical RAM / 40 MB).
class TDecodeBudget {
 public:
  static TDecodeBudget& Instance();
  explicit TDecodeBudget(int64_t megapixels);
  ~TDecodeBudget();
  TDecodeBudget(const TDecodeBudget&) = delete;
  TDecodeBudget& operator=(const TDecodeBudget&) = delete;
  // Blocks until the tokens for w x h are free (a picture larger than the whole budget waits
  // for all of it); pictures up to 16 MP take none.
  class THold {
   public:
    THold() = default;
    THold(TDecodeBudget* owner, int64_t tokens) : owner_(owner), tokens_(tokens) {}
    THold(THold&& o) noexcept : owner_(o.owner_), tokens_(o.tokens_) { o.owner_ = nullptr; }
    THold& operator=(THold&& o) noexcept;
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
    ~THold() { Release(); }
    void Release();
    int64_t Tokens() const { return owner_ ? tokens_ : 0; }

   private:
    TDecodeBudget* owner_ = nullptr;
    int64_t tokens_ = 0;
  };
  THold Take(int64_t width, int64_t height);
  int64_t Capacity() const { return capacity_; }
  int64_t Free() const;

 private:
  void Give(int64_t tokens);
  struct State;
  int64_t capacity_;
  std::unique_ptr<State> state_;
};

// A decoded still. Pixels are 8 (grey), 24 or 32 bits; Alpha holds one opacity byte per pixel,
// top row first, for the PNG colour types 4 and 6.
struct sDecodedPicture {
  TBitmapEx Bitmap;
  std::vector<uint8_t> Alpha;
  int32_t Width = 0;   // the picture's size (the bitmap is smaller when decoded at a scale)
  int32_t Height = 0;
  int32_t PngColourType = -1;
  uint32_t CodecId = 0;
  TDecodeBudget::THold Budget;
};

// JPEG at full scale, or with minLongSide at the smallest scale (1/2, 1/4, 1/8) whose long
// side stays at least that; `fast` takes libjpeg's fast paths. False when it cannot be
// decoded; raises for refused dimensions.
bool DecodeJpegPicture(const uint8_t* data, size_t size, sDecodedPicture& out, int32_t minLongSide = 0,
                       bool fast = false);
// The long side the signature's JPEG decode keeps at least: the 24 x 24 grid needs far fewer
// pixels than a photo has, so large photos are decoded at 1/2, 1/4 or 1/8.
constexpr int32_t kSignatureJpegLongSide = 800;
// PNG as the signature method reads it: 16-bit samples reduced to 8; colour types 0 and 3 as
// 24 bits, 2 as 24 bits (a tRNS chunk is not expanded), 4 as 8-bit grey with its alpha, 6 as 24
// bits with its alpha. False when it cannot be decoded; raises for refused dimensions.
bool DecodePngPicture(const uint8_t* data, size_t size, sDecodedPicture& out);
// PNG for showing: 32 bits with alpha defined when the picture has any transparency (tRNS
// included), else 24 bits.
bool DecodePngForDisplay(const uint8_t* data, size_t size, sDecodedPicture& out);
// True for an ISOBMFF file whose brands name a HEIF or AVIF still.
bool IsHeifData(const uint8_t* data, size_t size);
// The primary picture of a HEIF or AVIF file (grids assembled), as stored (no turn), 24 bits,
// or 32 with alpha defined when it has an alpha plane and keepAlpha is set.
bool DecodeHeifPicture(const uint8_t* data, size_t size, sDecodedPicture& out, bool keepAlpha);

// The turn (counter-clockwise) of a picture's EXIF orientation, where the setting of its format
// (ET_Jpeg, ET_Tiff, ET_Raw; always for HEIF, JPEG XL, JPEG 2000, PSD, PNG and WebP) allows reading it;
// 0 otherwise.
int32_t ImageExifAngle(const UnicodeString& path);

// A 32-bit picture with its alpha composited over white ([a][v] of the composite table) into
// 24 bits; other bitmaps are returned as they are.
TBitmapEx CompositeOverWhite(const TBitmapEx& bitmap);
