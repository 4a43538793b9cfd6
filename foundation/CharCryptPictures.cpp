// The byte buffer handing its bytes to the visual layer's picture loaders.
#include "foundation/CharCrypt.h"
#include "ui/Graphics.h"

int32_t TCryptBuffer::LoadPng(ui::TPngImage* png) const {
  if (png) png->LoadFromBytes(Data, size_t(Length > 0 ? Length : 0));
  return 0;
}

int32_t TCryptBuffer::LoadPicture(ui::TPicture* picture) const {
  if (picture) picture->LoadFromBytes(Data, size_t(Length > 0 ? Length : 0));
  return 0;
}

int32_t TCryptBuffer::LoadGraphic(ui::TGraphic* graphic) const {
  if (graphic) graphic->LoadFromBytes(Data, size_t(Length > 0 ? Length : 0));
  return 0;
}
