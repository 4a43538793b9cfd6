// The embedded picture of a photo (a RAW's preview, an EXIF thumbnail) made ready to show: the
// largest one of at least 512 x 512, cropped to the photo's proportions.
#pragma once
#include <cstdint>
#include "media/Exif.h"
#include "media/records/BitmapEx.h"
#include "platform/text.h"

// True when the camera ("make:model" + "|") occurs in the ETDMM text; never for a file without
// make and model.
bool CameraExcluded(const TExif& exif, const UnicodeString& etdmm);

struct sEmbeddedPicture {
  TBitmapEx Picture;         // as stored, cropped
  int32_t PhotoAngle = 0;    // the photo's orientation as a counter-clockwise turn
  int32_t PictureAngle = 0;  // the picture's own turn
  int32_t PhotoWidth = 0;    // the photo's size as stored
  int32_t PhotoHeight = 0;
};

// On a parsed TExif: false (the caller falls back) when the camera is excluded, there is no
// picture, the photo's size is unknown, the pictures disagree, or the picture cannot be
// decoded. With minLongSide a JPEG picture is decoded at a reduced scale whose long side stays
// at least that (the caller shows it smaller anyway).
bool TakeEmbeddedPicture(const TExif& exif, const UnicodeString& etdmm, sEmbeddedPicture& out,
                         int32_t minLongSide = 0);
