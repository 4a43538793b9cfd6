/*
 * Keeps a list of equally sized 32-bit images and paints them by index onto a canvas. Add brings a
 * bitmap to ARGB and cuts it into cells, which Draw and GetBitmap then read back by position. Add,
 * Delete and Clear end in Changed, so OnChange handlers run once the new contents are in place.
 */
#include "ui/ImgList.h"

#include "ui/QtBridge.h"

namespace ui {

TImageList::TImageList(TComponent* owner, int width, int height)
    : TComponent(owner), width_(width), height_(height) {}
TImageList::~TImageList() = default;

void TImageList::Changed() {
  if (OnChange) OnChange(this);
}
void TImageList::SetSize(int w, int h) {
  if (w == width_ && h == height_) return;
  width_ = w;
  height_ = h;
  Clear();
}
int TImageList::Add(TBitmap* image, TBitmap*) {
  if (!image || image->Empty() || width_ <= 0 || height_ <= 0) return -1;
  QImage src = image->Image().convertToFormat(QImage::Format_ARGB32);
  if (image->PixelFormat() != pf32bit || image->AlphaFormat() == afIgnored) {
    // No alpha channel: every pixel is opaque.
    if (!image->Image().hasAlphaChannel() || image->AlphaFormat() == afIgnored)
      src = src.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
  }
  int first = Count();
  // A strip is cut only when it holds at least two whole cells: with a width of 16, 48 pixels give
  // 3 images, while 40 give a single one from the left 16 columns.
  int parts = src.width() >= 2 * width_ && src.width() % width_ == 0 ? src.width() / width_ : 1;
  for (int i = 0; i < parts; ++i) {
    auto b = std::make_unique<TBitmap>(width_, height_, pf32bit);
    QImage& dst = b->Image();
    dst.fill(Qt::transparent);
    QPainter p(&dst);
    // Source mode copies the alpha as it is instead of blending; where the source is smaller than
    // the cell, the transparent fill remains.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, src, i * width_, 0, width_, height_);
    p.end();
    b->SetAlphaFormat(afDefined);
    images_.push_back(std::move(b));
  }
  Changed();
  return first;
}
void TImageList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  images_.erase(images_.begin() + index);
  Changed();
}
void TImageList::Clear() {
  images_.clear();
  Changed();
}
void TImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled) {
  if (!canvas || index < 0 || index >= Count()) return;
  QPainter* p = canvas->Painter();
  if (!p) return;
  QImage img = images_[size_t(index)]->Image();
  if (!enabled) {
    QImage g = img.convertToFormat(QImage::Format_ARGB32);
    for (int yy = 0; yy < g.height(); ++yy) {
      auto* line = reinterpret_cast<QRgb*>(g.scanLine(yy));
      for (int xx = 0; xx < g.width(); ++xx) {
        int v = qGray(line[xx]);
        // ARGB32 is not premultiplied, so alpha can be halved on its own: an opaque 255 becomes
        // 127.
        line[xx] = qRgba(v, v, v, qAlpha(line[xx]) / 2);
      }
    }
    img = g;
  }
  p->drawImage(x, y, img);
}
bool TImageList::GetBitmap(int index, TBitmap* dest) const {
  if (!dest || index < 0 || index >= Count()) return false;
  dest->SetPixelFormat(pf32bit);
  dest->Assign(images_[size_t(index)].get());
  dest->SetAlphaFormat(afDefined);
  return true;
}

}  // namespace ui
