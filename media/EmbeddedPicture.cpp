#include "media/EmbeddedPicture.h"

#include <utility>
#include "media/records/MediaInfo.h"

bool CameraExcluded(const TExif& exif, const UnicodeString& etdmm) {
  // A file without make and model would be "|", which every list holds.
  const UnicodeString makeModel = exif.GetMakeModel();
  if (makeModel.empty()) return false;
  const UnicodeString camera = makeModel + u"|";
  return etdmm.find(camera) != UnicodeString::npos;
}

bool TakeEmbeddedPicture(const TExif& exif, const UnicodeString& etdmm, sEmbeddedPicture& out, int32_t minLongSide) {
  out = sEmbeddedPicture{};
  if (CameraExcluded(exif, etdmm)) return false;
  const sPictureIFD* pic = exif.FindPicture(512, 0, 0);
  if (!pic) return false;
  int32_t fw = 0, fh = 0;
  if (!exif.GetDimensions(fw, fh)) return false;
  out.PhotoWidth = fw;
  out.PhotoHeight = fh;
  out.PhotoAngle = OrientationToAngle(exif.GetOrientation(), false);
  if (AngleSwapsSides(out.PhotoAngle)) std::swap(fw, fh);
  if (fw <= 0 || fh <= 0 || !exif.PicturesAgree()) return false;
  if (!pic->ToBitmap(out.Picture, 150000000, minLongSide)) return false;
  out.PictureAngle = pic->GetAngle();
  // The crop compares both sizes upright. A picture without an orientation of its own is
  // stored as the photo is, so the photo's turn makes it upright.
  const bool turned = AngleSwapsSides(pic->Orientation != 0 ? out.PictureAngle : out.PhotoAngle);
  int32_t pw = out.Picture.Width(), ph = out.Picture.Height();
  if (turned) std::swap(pw, ph);
  TCropRect r = AspectCropRect(fw, fh, pw, ph);
  if (r.Left != 0 || r.Top != 0) {
    // Embedded pictures often carry black bars: keep the part with the photo's proportions.
    if (turned) r = TCropRect{r.Top, r.Left, r.Bottom, r.Right};
    TBitmapEx part;
    if (part.CopyRectFrom(out.Picture, r)) out.Picture = std::move(part);
  }
  return true;
}
