/*
 * Reads files into memory and writes the JPEG pictures of a cache folder. A thumbnail passes
 * through scaling, turning and an optional checkerboard, a strip frame only through turning; both
 * end in SaveBitmapToJpeg. That writes a temporary file and puts it in place of the target only
 * when it is complete, so a reader never meets half a picture. Errors travel as system codes up to
 * the two cache functions, which log them and return small codes of their own.
 */
#include "media/BitmapFiles.h"

#include <atomic>
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "media/BitmapStretch.h"
#include "media/JpegDecode.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fsutil.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kTooLarge = 223;   // ERROR_FILE_TOO_LARGE
constexpr uint32_t kWriteFault = 29;  // ERROR_WRITE_FAULT
constexpr int32_t kCacheQuality = 80;

// Gives the fallback when the system reports no error, so a failure is never returned as 0, which
// means success.
uint32_t LastErrorOr(uint32_t fallback) {
  const uint32_t e = platform::GetLastError();
  return e ? e : fallback;
}

}  // namespace

// Reads the whole file, or fails with error set and out empty. A file of exactly maxBytes is still
// accepted.
bool ReadFileBytes(const UnicodeString& path, std::vector<uint8_t>& out, uint64_t maxBytes, uint32_t& error) {
  out.clear();
  error = 0;
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting)) {
    error = LastErrorOr(platform::ERROR_FILE_NOT_FOUND);
    return false;
  }
  const int64_t size = f.Size();
  if (size < 0) {
    error = LastErrorOr(platform::ERROR_READ_FAULT);
    return false;
  }
  if (uint64_t(size) > maxBytes) {
    error = kTooLarge;
    return false;
  }
  out.resize(size_t(size));
  uint64_t pos = 0;
  while (pos < out.size()) {
    // At most 16 MiB per call, which also keeps the count within 32 bits.
    const uint32_t want = uint32_t(std::min<uint64_t>(out.size() - pos, 1u << 24));
    uint32_t done = 0;
    if (!f.ReadAt(pos, out.data() + pos, want, done)) {
      error = LastErrorOr(platform::ERROR_READ_FAULT);
      out.clear();
      return false;
    }
    if (done == 0) break;  // cut short meanwhile
    pos += done;
  }
  // When the file shrank while being read, out keeps the bytes that were there and the call still
  // succeeds.
  out.resize(size_t(pos));
  return true;
}

// A file shorter than n succeeds with fewer bytes, so callers must check the size of out.
bool ReadFileHead(const UnicodeString& path, uint32_t n, std::vector<uint8_t>& out) {
  out.assign(n, 0);
  platform::File f;
  uint32_t done = 0;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting) ||
      !f.ReadAt(0, out.data(), n, done)) {
    out.clear();
    return false;
  }
  out.resize(done);
  return true;
}

uint32_t SaveBitmapToJpeg(const TBitmapEx& bitmap, const UnicodeString& path, int32_t quality) {
  if (bitmap.Empty() || (bitmap.BytesPerPixel() != 1 && bitmap.BytesPerPixel() != 3 && bitmap.BytesPerPixel() != 4))
    return platform::ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> jpeg;
  // The rows are stored bottom-up, so the encoder starts at the top row and steps back one stride
  // for each row.
  if (!EncodeJpeg(bitmap.Pixel(0, 0), -ptrdiff_t(bitmap.Stride()), bitmap.Width(), bitmap.Height(),
                  bitmap.BytesPerPixel(), quality, jpeg))
    return platform::ERROR_INVALID_DATA;
  // A temporary name of this process and thread beside the target, renamed over it when whole.
  static std::atomic<uint32_t> serial{0};
  const UnicodeString temp = path + u"." + IntToHex(platform::GetCurrentThreadId(), 1) + u"-" +
                             IntToHex(serial.fetch_add(1), 1) + u".part";
  platform::File f;
  if (!f.Open(temp, platform::FileAccess::Write, platform::FileShare::None, platform::FileDisposition::CreateAlways))
    return LastErrorOr(platform::ERROR_ACCESS_DENIED);
  uint64_t pos = 0;
  while (pos < jpeg.size()) {
    uint32_t done = 0;
    // A write that succeeds with no bytes counts as a failure; otherwise the loop would never end.
    if (!f.WriteAt(pos, jpeg.data() + pos, uint32_t(jpeg.size() - pos), done) || done == 0) {
      const uint32_t e = LastErrorOr(kWriteFault);
      f.Close();
      platform::RemoveFile(temp);
      return e;
    }
    pos += done;
  }
  // Closing can report a write error that came late, so it is checked before the target is
  // replaced.
  if (!f.Close()) {
    const uint32_t e = LastErrorOr(kWriteFault);
    platform::RemoveFile(temp);
    return e;
  }
  return platform::ReplaceFileDurably(temp, path);
}

bool LoadJpegFile(TBitmapEx& bitmap, const UnicodeString& path, bool bestSpeed, int32_t minLongSide) {
  // Emptied first, so an unreadable file does not leave the previous picture behind.
  bitmap = TBitmapEx();
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  if (!ReadFileBytes(path, bytes, 256u << 20, error)) return false;
  sJpegDecodeOptions o;
  o.Fast = bestSpeed;
  // The reduced size applies only with bestSpeed; otherwise the picture is decoded in full.
  o.MinLongSide = bestSpeed ? minLongSide : 0;
  std::vector<uint8_t> bmp;
  if (!DecodeJpegToBmp(bytes.data(), bytes.size(), bmp, o)) return false;
  return bitmap.AdoptBmpImage(std::move(bmp)) == 0x1003u;
}

UnicodeString sZkwCacheTarget::ThumbnailPath() const { return Folder + PathDelim + u"Thumbnail.jpg"; }

// The number is written as eight hex digits, so names sort in frame order: 10 gives S0000000A.jpg.
UnicodeString sZkwCacheTarget::StripePath(int32_t n) const {
  return Folder + PathDelim + u"Stripe" + PathDelim + u"S" + IntToHex(uint32_t(n), 8) + u".jpg";
}

// Shrinks to fit and never enlarges; a limit of 0 or less leaves the size alone. 4000 x 3000
// within 800 x 800 has the ratios 5 and 3.75, so the larger one rules and gives 800 x 600.
void FitInto(int32_t w, int32_t h, int32_t maxW, int32_t maxH, int32_t& outW, int32_t& outH) {
  outW = w;
  outH = h;
  if (maxW <= 0 || maxH <= 0 || (w <= maxW && h <= maxH)) return;
  const float fw = float(w) / float(maxW), fh = float(h) / float(maxH);
  if (fw > fh) {
    outW = maxW;
    outH = int32_t(float(h) / fw);
  } else {
    outW = int32_t(float(w) / fh);
    outH = maxH;
  }
  // A very long, thin picture could round down to 0 on its short side.
  if (outW < 1) outW = 1;
  if (outH < 1) outH = 1;
}

// Returns 0 when written, 1 without a picture and 2 when saving failed. Scaling comes before
// turning, so maxW and maxH apply to the picture as it lies before the turn.
int32_t MakeZkwCacheThumbnail(const sZkwCacheTarget& target, const TBitmapEx* bitmap, int32_t angle, int32_t maxW,
                              int32_t maxH) {
  if (!bitmap || bitmap->Empty()) return 1;
  platform::ForceFolders(target.Folder);
  TBitmapEx scaled;
  // Points at the result of the latest step that worked; a failed scaling or turn leaves it on the
  // picture before. The bitmaps it may point to live until the end of the function.
  const TBitmapEx* b = bitmap;
  if (maxW != 0) {
    int32_t w = 0, h = 0;
    FitInto(b->Width(), b->Height(), maxW, maxH, w, h);
    if ((w != b->Width() || h != b->Height()) && StretchBitmap(scaled, *b, w, h)) b = &scaled;
  }
  TBitmapEx turned;
  if (angle != 0) {
    TBitmapEx::Rotate(turned, *b, angle);
    if (!turned.Empty()) b = &turned;
  }
  TBitmapEx board;
  // JPEG has no alpha channel, so a transparent picture is blended over a checkerboard before it
  // is saved.
  if (target.Transparent) {
    board.AlphaFormat = TAlphaFormat::afDefined;
    if (board.SetSize(b->Width(), b->Height(), 32)) {
      TBitmapEx::FillCheckerboard(board, 0xF5F6C8, 0xDDDDDD, 20);
      TBitmapEx::AlphaBlendFrom(board, *b);
      b = &board;
    }
  }
  const uint32_t err = SaveBitmapToJpeg(*b, target.ThumbnailPath(), kCacheQuality);
  if (err != 0) {
    LogIfPresent(u"BitmapFiles", __LINE__, u"MakeZkwCacheThumbnail", u"Cannot write the thumbnail file!", LOG_WARNING,
                 u"File=\"" + target.ThumbnailPath() + u"\"", int32_t(err), false);
    return 2;
  }
  return 0;
}

// The frame is saved at the size it comes in. The strip folder is not created here, so it must
// exist beforehand. The codes are those of MakeZkwCacheThumbnail.
int32_t MakeZkwCacheVideoStripe(const sZkwCacheTarget& target, const TBitmapEx* bitmap, int32_t n, int32_t angle) {
  if (!bitmap || bitmap->Empty()) return 1;
  TBitmapEx turned;
  const TBitmapEx* b = bitmap;
  if (angle != 0) {
    TBitmapEx::Rotate(turned, *bitmap, angle);
    if (!turned.Empty()) b = &turned;
  }
  const uint32_t err = SaveBitmapToJpeg(*b, target.StripePath(n), kCacheQuality);
  if (err != 0) {
    LogIfPresent(u"BitmapFiles", __LINE__, u"MakeZkwCacheVideoStripe", u"Cannot write the strip frame!", LOG_WARNING,
                 u"File=\"" + target.StripePath(n) + u"\"", int32_t(err), false);
    return 2;
  }
  return 0;
}
