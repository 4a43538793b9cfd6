/*
 * Draws shapes, text and pictures through Qt. A canvas paints either with a QPainter lent to it or
 * with one it opens on a QImage at the first drawing call; pen, brush and font live in the canvas
 * and are turned into Qt objects per call. Graphics own a QImage, filled from a file, bytes or
 * another graphic, and a bitmap lends its image to a canvas of its own. A painter the canvas
 * opened has to end before the image under it is read, written or replaced. PNG pictures can be
 * decoded beforehand into a table shared under a mutex, which loading looks in first.
 */
#include "ui/Graphics.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "ui/QtBridge.h"
#include "ui/TextMeasure.h"
#include "ui/Styles.h"

namespace ui {

// A colour whose top byte is not 0xFF is a plain one and only loses that byte. Otherwise it is a
// system colour: the active style is asked first, then the low byte picks a fixed entry.
TColor ColorToRGB(TColor c) {
  if ((uint32_t(c) & 0xFF000000u) != 0xFF000000u) return c & 0x00FFFFFF;
  // Under a style given a theme's colours, the system colours are the style's.
  if (TColor styled; TStyleManager::StyledSystemColor(c, styled)) return styled;
  static const TColor table[31] = {
      0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
      0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
      0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
      0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};
  int i = c & 0xFF;
  // Indexes past the table's 31 entries give black.
  return i < 31 ? table[i] : 0;
}

int ScreenPixelsPerInch() {
  // Font sizes are laid out at 96 pixels per inch unless a real screen says otherwise.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The offscreen platform keeps 96 whatever its screen reports, so layouts there do not depend
    // on the machine.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && app->primaryScreen()) {
      int ppi = int(std::lround(app->primaryScreen()->logicalDotsPerInch()));
      if (ppi > 0) return ppi;
    }
  }
  return 96;
}

// a * b / c rounded to the nearest integer, halves away from zero, so a height and its negative
// round alike. The product is taken in double and cannot overflow an int.
static int MulDivRound(int a, int b, int c) {
  double v = double(a) * b / c;
  return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// ---- TFont

TFont::TFont() = default;

// Copies the four properties but not OnChange or the cached QFont. It reports a change even when
// the values are equal.
void TFont::Assign(const TFont& o) {
  name_ = o.name_;
  height_ = o.height_;
  color_ = o.color_;
  style_ = o.style_;
  Changed();
}
void TFont::SetName(const UnicodeString& v) {
  if (v == name_) return;
  name_ = v;
  Changed();
}
int TFont::Size() const { return -MulDivRound(height_, 72, ScreenPixelsPerInch()); }
void TFont::SetSize(int points) { SetHeight(-MulDivRound(points, ScreenPixelsPerInch(), 72)); }
void TFont::SetHeight(int px) {
  if (px == height_) return;
  height_ = px;
  Changed();
}
void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TFont::SetStyle(TFontStyles v) {
  // Masked before the comparison, so bits outside the four styles neither get stored nor count as
  // a change.
  v &= 0x0F;
  if (v == style_) return;
  style_ = v;
  Changed();
}
// The cached QFont goes before OnChange runs, so a handler that measures text already gets the new
// font.
void TFont::Changed() {
  qfont_.reset();
  if (OnChange) OnChange();
}
QFont TFont::ToQFont() const { return *SharedQFont(); }
// Builds the QFont on first use after a change and shares it until the next one. A holder of the
// old pointer keeps the old font alive, and TCanvas::Metrics sees the change by comparing
// pointers.
const std::shared_ptr<QFont>& TFont::SharedQFont() const {
  if (!qfont_) {
    EnsureQtApp();
    QFont f(QStr(name_));
    // Examples: -13 gives 13 pixels, 20 gives 16, and 0 falls back to 11. A height of 1 comes out
    // as 0 here and is raised to 1 on the next line, since Qt takes only positive pixel sizes.
    int px = height_ < 0 ? -height_ : (height_ > 0 ? height_ * 4 / 5 : 11);  // positive = cell height
    f.setPixelSize(px < 1 ? 1 : px);
    f.setBold(style_ & fsBold);
    f.setItalic(style_ & fsItalic);
    f.setUnderline(style_ & fsUnderline);
    f.setStrikeOut(style_ & fsStrikeOut);
    f.setStyleStrategy(QFont::PreferAntialias);
    qfont_ = std::make_shared<QFont>(f);
  }
  return qfont_;
}

// ---- TCanvas

TCanvas::TCanvas() { EnsureQtApp(); }
TCanvas::~TCanvas() { ReleasePainter(); }

// The painter stays the caller's: it is never ended here and must outlive the binding.
void TCanvas::BindPainter(QPainter* p) {
  ReleasePainter();
  borrowed_ = p;
  image_ = nullptr;
}
// The image is not owned and must stay at this address while it is bound; its contents may be
// replaced once the painter is released.
void TCanvas::BindImage(QImage* img) {
  ReleasePainter();
  borrowed_ = nullptr;
  image_ = img;
}
// Ends only a painter the canvas opened itself; a borrowed one is left alone. The next Painter()
// call opens a fresh one, so a clip or transform set directly on the old painter is lost, while
// pen, brush and font are kept.
void TCanvas::ReleasePainter() {
  if (own_) {
    own_->end();
    own_.reset();
  }
}
// A borrowed painter comes first, then the open one, then a new one on the bound image. Null means
// nothing is bound or the image is empty, and the drawing methods then paint nothing.
QPainter* TCanvas::Painter() {
  if (borrowed_) return borrowed_;
  if (own_) return own_.get();
  if (image_ && !image_->isNull()) {
    own_ = std::make_unique<QPainter>(image_);
    return own_.get();
  }
  return nullptr;
}

static QPen MakePen(TPen& pen) {
  if (pen.Style() == psClear) return QPen(Qt::NoPen);
  QPen p(QCol(pen.Color()));
  p.setWidth(pen.Width());
  // Styles other than dash and dot are drawn solid; psClear has already returned above.
  p.setStyle(pen.Style() == psDash ? Qt::DashLine : pen.Style() == psDot ? Qt::DotLine : Qt::SolidLine);
  p.setJoinStyle(Qt::MiterJoin);
  p.setCapStyle(Qt::SquareCap);
  return p;
}

void TCanvas::FillRect(const TRect& r) {
  QPainter* p = Painter();
  if (!p || r.Width() <= 0 || r.Height() <= 0 || brush_.Style() == bsClear) return;
  p->fillRect(QRct(r), QCol(brush_.Color()));
}
// A one-pixel frame in the brush's colour, not the pen's, drawn even when the brush is clear.
// Right and Bottom are exclusive, so the last column and row lie at Right - 1 and Bottom - 1.
void TCanvas::FrameRect(const TRect& r) {
  QPainter* p = Painter();
  if (!p || r.Width() <= 0 || r.Height() <= 0) return;
  QColor c = QCol(brush_.Color());
  p->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  p->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  p->fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  p->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}
void TCanvas::DrawEdge(const TRect& r, uint32_t edge, uint32_t flags) {
  QPainter* p = Painter();
  if (!p || r.Width() <= 0 || r.Height() <= 0) return;
  // Outer part on the rectangle's edge, inner part one pixel inside (the system's 3-D colours).
  struct Part {
    bool on;
    TColor topLeft, bottomRight;
    int inset;
  };
  // When both the raised and the sunken bit of a part are set, sunken wins. The inner part moves
  // in by one pixel only if there is an outer part to make room for.
  const Part parts[] = {
      {(edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) != 0, (edge & BDR_SUNKENOUTER) ? clBtnShadow : cl3DLight,
       (edge & BDR_SUNKENOUTER) ? clBtnHighlight : cl3DDkShadow, 0},
      {(edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) != 0, (edge & BDR_SUNKENINNER) ? cl3DDkShadow : clBtnHighlight,
       (edge & BDR_SUNKENINNER) ? cl3DLight : clBtnShadow, (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) ? 1 : 0},
  };
  for (const Part& part : parts) {
    if (!part.on) continue;
    int l = r.Left + part.inset, t = r.Top + part.inset, rr = r.Right - part.inset, b = r.Bottom - part.inset;
    // A rectangle 2 pixels wide has no room for an inner part: inset by 1 from both sides, left
    // and right meet.
    if (rr <= l || b <= t) continue;
    QColor tl = QCol(part.topLeft), br = QCol(part.bottomRight);
    // Bottom and right are painted last, so the top right and bottom left corner pixels take the
    // bottom-right colour.
    if (flags & BF_TOP) p->fillRect(QRect(l, t, rr - l, 1), tl);
    if (flags & BF_LEFT) p->fillRect(QRect(l, t, 1, b - t), tl);
    if (flags & BF_BOTTOM) p->fillRect(QRect(l, b - 1, rr - l, 1), br);
    if (flags & BF_RIGHT) p->fillRect(QRect(rr - 1, t, 1, b - t), br);
  }
}
void TCanvas::Rectangle(int l, int t, int r, int b) {
  QPainter* p = Painter();
  if (!p || r <= l || b <= t) return;
  if (brush_.Style() != bsClear) p->fillRect(QRect(l, t, r - l, b - t), QCol(brush_.Color()));
  if (pen_.Style() == psClear) return;
  int w = pen_.Width();
  QColor c = QCol(pen_.Color());
  // A solid border is made of four filled strips, so it lies wholly inside the rectangle at any
  // pen width; a stroked line would be centred on the edge.
  if (pen_.Style() == psSolid) {
    p->fillRect(QRect(l, t, r - l, w), c);
    p->fillRect(QRect(l, b - w, r - l, w), c);
    p->fillRect(QRect(l, t, w, b - t), c);
    p->fillRect(QRect(r - w, t, w, b - t), c);
  } else {
    p->save();
    p->setPen(MakePen(pen_));
    p->setBrush(Qt::NoBrush);
    // Qt's drawRect with a one-pixel pen covers one pixel more than the size given, so 9 by 9 is
    // passed for a 10 by 10 rectangle.
    p->drawRect(QRect(l, t, r - l - 1, b - t - 1));
    p->restore();
  }
}
void TCanvas::Ellipse(int l, int t, int r, int b) {
  QPainter* p = Painter();
  if (!p || r <= l || b <= t) return;
  p->save();
  p->setRenderHint(QPainter::Antialiasing, antialias_);
  p->setPen(MakePen(pen_));
  if (brush_.Style() == bsClear) p->setBrush(Qt::NoBrush);
  else p->setBrush(QCol(brush_.Color()));
  // One less in each direction, as the outline adds a pixel to the size.
  p->drawEllipse(QRect(l, t, r - l - 1, b - t - 1));
  p->restore();
}
void TCanvas::Polygon(const std::vector<TPoint>& points) {
  QPainter* p = Painter();
  // Two points are enough for a line; the outline is closed from the last point to the first.
  if (!p || points.size() < 2) return;
  QPolygon poly;
  for (const TPoint& pt : points) poly << QPoint(pt.X, pt.Y);
  p->save();
  p->setRenderHint(QPainter::Antialiasing, antialias_);
  p->setPen(MakePen(pen_));
  if (brush_.Style() == bsClear) p->setBrush(Qt::NoBrush);
  else p->setBrush(QCol(brush_.Color()));
  p->drawPolygon(poly);
  p->restore();
}

void TCanvas::LineTo(int x, int y) {
  QPainter* p = Painter();
  if (p && pen_.Style() != psClear) {
    p->save();
    p->setPen(MakePen(pen_));
    p->drawLine(penPos_.X, penPos_.Y, x, y);
    p->restore();
  }
  // The pen position moves even when nothing is drawn, so a chain of LineTo calls stays connected.
  penPos_ = {x, y};
}

// Qt draws text in the pen's colour, so this overwrites the painter's pen; callers save and
// restore around it.
void TCanvas::PrepareText(QPainter* p) {
  p->setFont(*font_.SharedQFont());
  p->setPen(QCol(font_.Color()));
}
// Keeps the metrics until the font hands out another QFont. Holding that font's shared pointer
// also stops a new font from appearing at the same address and passing for the old one.
const QFontMetrics& TCanvas::Metrics() {
  const std::shared_ptr<QFont>& f = font_.SharedQFont();
  if (!metrics_ || metricsFont_ != f) {
    metrics_ = std::make_unique<QFontMetrics>(*f);
    metricsFont_ = f;
  }
  return *metrics_;
}
void TCanvas::TextOut(int x, int y, const UnicodeString& text) {
  QPainter* p = Painter();
  if (!p) return;
  p->save();
  p->setRenderHint(QPainter::TextAntialiasing, true);
  PrepareText(p);
  const QFontMetrics& fm = Metrics();
  QString s = QStr(text);
  const int w = fm.horizontalAdvance(s);
  if (brush_.Style() != bsClear) p->fillRect(QRect(x, y, w, fm.height()), QCol(brush_.Color()));
  // x and y name the top left of the text, while Qt wants the baseline, hence the ascent.
  p->drawText(x, y + fm.ascent(), s);
  p->restore();
  // The pen ends up right after the text, so a following TextOut can continue from there. Without
  // a painter it does not move.
  penPos_ = {x + w, y};
}
void TCanvas::TextRect(const TRect& r, int x, int y, const UnicodeString& text) {
  QPainter* p = Painter();
  if (!p) return;
  p->save();
  // Intersecting keeps a clip already set on the painter, such as the one for a partial repaint,
  // in force.
  p->setClipRect(QRct(r), Qt::IntersectClip);
  PrepareText(p);
  const QFontMetrics& fm = Metrics();
  // The background fills the whole rectangle, unlike TextOut, which fills only behind the text.
  if (brush_.Style() != bsClear) p->fillRect(QRct(r), QCol(brush_.Color()));
  p->drawText(x, y + fm.ascent(), QStr(text));
  p->restore();
}
// Measures with the font alone, so it works on a canvas bound to nothing.
TSize TCanvas::TextExtent(const UnicodeString& text) {
  const QSize s = MeasureTextLine(font_, QStr(text));
  return {s.width(), s.height()};
}
int TCanvas::TextWidth(const UnicodeString& text) { return TextExtent(text).cx; }
int TCanvas::TextHeight(const UnicodeString& text) { return TextExtent(text).cy; }

void TCanvas::Draw(int x, int y, TGraphic* g) {
  if (!g || g->Empty()) return;
  g->Draw(*this, Bounds(x, y, g->Width(), g->Height()));
}
void TCanvas::StretchDraw(const TRect& r, TGraphic* g) {
  if (!g || g->Empty()) return;
  // At its natural size the graphic draws itself and no scaled copy is made; an empty target also
  // goes this way, as there is no size to scale to.
  if ((r.Width() == g->Width() && r.Height() == g->Height()) || r.Width() <= 0 || r.Height() <= 0) {
    g->Draw(*this, r);
    return;
  }
  QPainter* p = Painter();
  if (!p) return;
  // The scaled copy is cached in the graphic, so repainting at the same size does not scale again.
  p->drawImage(QPoint(r.Left, r.Top), g->ScaledCopy(r.Width(), r.Height()));
}
void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& src) {
  QPainter* p = Painter();
  // Only a source bound to an image can be read; one that borrows a painter copies nothing.
  if (!p || !source || !source->image_) return;
  source->ReleasePainter();
  p->drawImage(QRct(dest), *source->image_, QRct(src));
}
// Works only on a bound image and gives clNone otherwise or outside it. The painter is released
// first, so each call after drawing makes the next drawing open a new one; ScanLine suits loops
// better.
TColor TCanvas::Pixel(int x, int y) {
  if (!image_) return clNone;
  ReleasePainter();
  if (!image_->valid(x, y)) return clNone;
  return FromQCol(image_->pixelColor(x, y));
}
void TCanvas::SetPixel(int x, int y, TColor c) {
  if (!image_) return;
  ReleasePainter();
  if (image_->valid(x, y)) image_->setPixelColor(x, y, QCol(c));
}

// ---- TGraphic

TGraphic::TGraphic() : image_(std::make_unique<QImage>()) { EnsureQtApp(); }
TGraphic::~TGraphic() = default;
QImage& TGraphic::Image() { return *image_; }
const QImage& TGraphic::Image() const { return *image_; }
int TGraphic::Width() const { return image_->width(); }
int TGraphic::Height() const { return image_->height(); }
bool TGraphic::Empty() const { return image_->isNull(); }

void TGraphic::LoadFromFile(const UnicodeString& path) {
  QFile f(QStr(path));
  if (!f.open(QIODevice::ReadOnly))
    throw EFOpenError(u"Cannot open file \"" + path + u"\". " + UStr(f.errorString()));
  QByteArray bytes = f.readAll();
  LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

namespace {

// PNG pictures decoded ahead, by their bytes (kept to compare: a hash alone could mistake one
// for another).
struct DecodedAhead {
  QByteArray bytes;
  QImage image;
};
std::mutex& AheadLock() {
  static std::mutex m;
  return m;
}
// A multimap, because different pictures may share a hash. A picture decoded ahead twice is stored
// and counted twice. Use it only while holding AheadLock.
std::unordered_multimap<size_t, DecodedAhead>& Ahead() {
  static std::unordered_multimap<size_t, DecodedAhead> map;
  return map;
}
size_t BytesHash(const uint8_t* data, size_t size) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The picture a PNG's bytes decode to, as LoadFromBytes makes it.
bool DecodePng(const QByteArray& bytes, QImage& out) {
  QByteArray ba = bytes;
  QBuffer buf(&ba);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf, QByteArrayLiteral("png"));
  // With detection off, bytes of another format fail here just as they do in LoadFromBytes.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  QImage img;
  if (!reader.read(&img)) return false;
  out = img.convertToFormat(QImage::Format_ARGB32);
  return true;
}

// Despite the name the entry stays in the table, so the same picture can be loaded many times.
// Handing out the image is cheap, as QImage shares its pixels until one side writes.
bool TakeDecodedAhead(const uint8_t* data, size_t size, QImage& out) {
  std::lock_guard<std::mutex> g(AheadLock());
  if (Ahead().empty()) return false;
  auto [from, to] = Ahead().equal_range(BytesHash(data, size));
  for (auto it = from; it != to; ++it)
    if (size_t(it->second.bytes.size()) == size && std::memcmp(it->second.bytes.constData(), data, size) == 0) {
      out = it->second.image;
      return true;
    }
  return false;
}

}  // namespace

void DecodePngAhead(const uint8_t* data, size_t size) {
  // A deep copy, as the entry outlives the caller's buffer.
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  DecodedAhead d{bytes, {}};
  if (!DecodePng(bytes, d.image)) return;  // a broken picture fails where it is loaded
  // Locked only after decoding, so threads decoding different pictures do not wait for each other
  // during the slow part.
  std::lock_guard<std::mutex> g(AheadLock());
  Ahead().emplace(BytesHash(data, size), std::move(d));
}

void ForgetDecodedAhead() {
  std::lock_guard<std::mutex> g(AheadLock());
  Ahead().clear();
}

size_t DecodedAheadCount() {
  std::lock_guard<std::mutex> g(AheadLock());
  return Ahead().size();
}

void TGraphic::LoadFromBytes(const uint8_t* data, size_t size) {
  if (FormatName() && std::strcmp(FormatName(), "PNG") == 0) {
    QImage ahead;
    if (TakeDecodedAhead(data, size, ahead)) {
      *image_ = ahead;
      Changed();
      return;
    }
  }
  // Decoding goes into a local image, so a failed read throws with the present picture untouched.
  QImage img;
  // Wraps the caller's bytes without copying; they need to stay valid only until this call
  // returns.
  QByteArray ba = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QBuffer buf(&ba);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf, FormatName() ? QByteArray(FormatName()).toLower() : QByteArray());
  if (FormatName()) {
    // A class reads its own format only.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
  }
  if (!reader.read(&img)) {
    throw EInvalidGraphic(FormatName() ? u"Invalid " + platform::FromUtf8(FormatName()) + u" image"
                                       : UnicodeString(u"Unknown picture file extension"));
  }
  *image_ = img.convertToFormat(QImage::Format_ARGB32);
  Changed();
}

void TGraphic::SaveToFile(const UnicodeString& path) {
  QString p = QStr(path);
  // The text after the last dot picks the format, in any case; every other ending is written as
  // PNG, so "shot.tif" holds PNG data.
  QString ext = p.section('.', -1).toLower();
  const char* fmt = ext == "jpg" || ext == "jpeg" ? "JPEG" : ext == "bmp" ? "BMP" : "PNG";
  if (!image_->save(p, fmt)) throw EFOpenError(u"Cannot create file \"" + path + u"\"");
}

// Null empties the graphic. The pixels are shared with the source until either is modified.
void TGraphic::Assign(const TGraphic* source) {
  if (source == this) return;
  if (!source) *image_ = QImage();
  else *image_ = source->Image();
  transparent_ = source ? source->transparent_ : false;
  Changed();
}

const QImage& TGraphic::ScaledCopy(int w, int h) {
  // The image's cache key changes with its contents, so a stale copy is noticed here and the
  // methods that change the image need not drop it. The returned reference holds until a call with
  // another size or a changed image.
  if (!scaled_ || scaled_->width() != w || scaled_->height() != h || scaledKey_ != image_->cacheKey()) {
    scaled_ = std::make_unique<QImage>(image_->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaledKey_ = image_->cacheKey();
  }
  return *scaled_;
}

void TGraphic::Draw(TCanvas& c, const TRect& r) {
  QPainter* p = c.Painter();
  if (!p || image_->isNull()) return;
  p->save();
  // Smoothing is on only when the size differs; at natural size pixels are copied as they are.
  p->setRenderHint(QPainter::SmoothPixmapTransform, r.Width() != Width() || r.Height() != Height());
  p->drawImage(QRct(r), *image_);
  p->restore();
}

// ---- TBitmap

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int w, int h, TPixelFormat pf) : pf_(pf) { SetSize(w, h); }
// The canvas goes first, since its painter may still be open on the image.
TBitmap::~TBitmap() { canvas_.reset(); }

TCanvas* TBitmap::Canvas() {
  if (!canvas_) {
    canvas_ = std::make_unique<TCanvas>();
    // The canvas keeps this pointer for good, which is why the image is always assigned to and the
    // QImage object itself never replaced.
    canvas_->BindImage(image_.get());
  }
  return canvas_.get();
}
// Ends the canvas's painter, so that the image can be read or replaced; AlphaBlend calls it for
// this before reading a source.
void TBitmap::Changed() {
  if (canvas_) canvas_->ReleasePainter();
}
// Keeps the old contents at the top left, cropped or extended. New area is transparent in a 32-bit
// bitmap and white in others. Negative sizes count as 0, and a 0 in either direction leaves the
// bitmap empty.
void TBitmap::SetSize(int w, int h) {
  if (canvas_) canvas_->ReleasePainter();
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  if (w == Width() && h == Height()) return;
  QImage n(w, h, pf_ == pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  n.fill(pf_ == pf32bit ? QColor(0, 0, 0, 0) : QColor(255, 255, 255));
  if (!image_->isNull() && w > 0 && h > 0) {
    QPainter p(&n);
    // Source mode copies the old pixels with their alpha instead of blending them onto the fill.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, *image_);
  }
  *image_ = (w > 0 && h > 0) ? n : QImage();
}
void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == pf_) return;
  if (canvas_) canvas_->ReleasePainter();
  pf_ = pf;
  // Formats other than pf32bit also take four bytes per pixel, with the alpha unused, so ScanLine
  // can hand out 32-bit pixels for each of them.
  if (!image_->isNull())
    *image_ = image_->convertToFormat(pf == pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}
// Null for a row outside the bitmap. The pointer is for immediate use: resizing, loading or
// assigning replaces the memory behind it.
uint32_t* TBitmap::ScanLine(int y) {
  if (canvas_) canvas_->ReleasePainter();
  if (y < 0 || y >= Height()) return nullptr;
  return reinterpret_cast<uint32_t*>(image_->scanLine(y));
}
void TBitmap::Assign(const TGraphic* source) {
  if (canvas_) canvas_->ReleasePainter();
  TGraphic::Assign(source);
  if (!image_->isNull()) {
    // A source with alpha turns the bitmap into a 32-bit one; an opaque source is converted to the
    // format the bitmap already has.
    pf_ = image_->hasAlphaChannel() ? pf32bit : pf_;
    *image_ = image_->convertToFormat(pf_ == pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pf_ == pf32bit && source && source->Image().hasAlphaChannel()) af_ = afDefined;
  }
}
void TBitmap::LoadFromBytes(const uint8_t* data, size_t size) {
  if (canvas_) canvas_->ReleasePainter();
  TGraphic::LoadFromBytes(data, size);
}

// ---- TPicture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;
void TPicture::Changed() {
  if (OnChange) OnChange();
}
// Expects the format name in lower case; a format without a class of its own gets a plain
// TGraphic.
static std::unique_ptr<TGraphic> NewGraphicFor(const QByteArray& fmt) {
  if (fmt == "png") return std::make_unique<TPngImage>();
  if (fmt == "jpeg" || fmt == "jpg") return std::make_unique<TJPEGImage>();
  if (fmt == "gif") return std::make_unique<TGIFImage>();
  if (fmt == "bmp") return std::make_unique<TBitmap>();
  return std::make_unique<TGraphic>();
}
void TPicture::Assign(const TGraphic* g) {
  if (!g) {
    graphic_.reset();
  } else {
    // The copy is complete before the old graphic is freed, so g may be the graphic this picture
    // already holds.
    std::unique_ptr<TGraphic> n;
    if (dynamic_cast<const TBitmap*>(g)) n = std::make_unique<TBitmap>();
    else n = NewGraphicFor(QByteArray(g->FormatName() ? g->FormatName() : "").toLower());
    n->Assign(g);
    graphic_ = std::move(n);
  }
  Changed();
}
void TPicture::LoadFromBytes(const uint8_t* data, size_t size) {
  QByteArray ba = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QBuffer buf(&ba);
  buf.open(QIODevice::ReadOnly);
  // The format comes from the bytes, not from a file name, so a misnamed file still loads.
  QByteArray fmt = QImageReader::imageFormat(&buf);
  if (fmt.isEmpty()) throw EInvalidGraphic(u"Unknown picture file format");
  auto g = NewGraphicFor(fmt);
  // If this throws, the old graphic stays and OnChange is not raised.
  g->LoadFromBytes(data, size);
  graphic_ = std::move(g);
  Changed();
}
void TPicture::LoadFromFile(const UnicodeString& path) {
  QFile f(QStr(path));
  if (!f.open(QIODevice::ReadOnly))
    throw EFOpenError(u"Cannot open file \"" + path + u"\". " + UStr(f.errorString()));
  QByteArray bytes = f.readAll();
  LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// ---- AlphaBlend

void AlphaBlend(TCanvas* dest, const TRect& destRect, TBitmap* src, const TRect& srcRect,
                uint8_t constantAlpha, bool perPixelAlpha) {
  if (!dest || !src || src->Empty()) return;
  src->Changed();
  QPainter* p = dest->Painter();
  if (!p) return;
  QImage img = src->Image().copy(QRct(srcRect));
  // Without per-pixel alpha the alpha channel is dropped and the source counts as opaque.
  // Premultiplied pixels are only relabelled, not converted: half-transparent white is stored as
  // 128 in all four channels, and treating it as plain ARGB would multiply it again, down to 64.
  if (!perPixelAlpha) img = img.convertToFormat(QImage::Format_RGB32);
  else if (src->AlphaFormat() == afPremultiplied)
    img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  p->save();
  // Applies on top of the pixels' own alpha: 255 leaves them as they are, 128 about halves them.
  p->setOpacity(constantAlpha / 255.0);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->drawImage(QRct(destRect), img);
  p->restore();
}

}  // namespace ui
