// Fonts, brushes, pens, the canvas and the bitmap and picture classes.
// Threads: main thread only, as every class of the visual layer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "platform/exception.h"
#include "ui/Types.h"

class QPainter;
class QImage;
class QFont;
class QFontMetrics;

namespace ui {

// Raised when a picture cannot be decoded or has an unknown format.
class EInvalidGraphic : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
// Raised when a file cannot be opened or written.
class EFOpenError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Pixels per inch of the layer's logical screen (points <-> pixels).
int ScreenPixelsPerInch();

using TFontStyles = uint8_t;
enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TFont {
 public:
  TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  void Assign(const TFont& other);
  // Same name, height, colour and style.
  bool SameAs(const TFont& other) const {
    return name_ == other.name_ && height_ == other.height_ && color_ == other.color_ && style_ == other.style_;
  }

  const UnicodeString& Name() const { return name_; }
  void SetName(const UnicodeString& v);
  // Size in points; Height in pixels (negative = character height, as designed).
  int Size() const;
  void SetSize(int points);
  int Height() const { return height_; }
  void SetHeight(int pixels);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v);

  std::function<void()> OnChange;
  QFont ToQFont() const;  // layer internal
  // Layer internal: the Qt font, made once per change of the font.
  const std::shared_ptr<QFont>& SharedQFont() const;

 private:
  void Changed();
  mutable std::shared_ptr<QFont> qfont_;
  UnicodeString name_ = u"Tahoma";
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
};

enum TBrushStyle { bsSolid, bsClear };
class TBrush {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor c) { color_ = c; style_ = bsSolid; }
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle s) { style_ = s; }
  void Assign(const TBrush& o) { color_ = o.color_; style_ = o.style_; }

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

enum TPenStyle { psSolid, psDash, psDot, psClear };
class TPen {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor c) { color_ = c; }
  int Width() const { return width_; }
  void SetWidth(int w) { width_ = w < 1 ? 1 : w; }
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle s) { style_ = s; }

 private:
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = psSolid;
};

class TGraphic;
class TBitmap;

enum : uint32_t { BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8 };
enum : uint32_t { BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF };

// Draws with the window system's pixel rules: right and bottom edges exclusive, text placed by
// its top-left corner, opaque text background unless the brush is clear.
class TCanvas {
 public:
  TCanvas();
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont* Font() { return &font_; }
  TBrush* Brush() { return &brush_; }
  TPen* Pen() { return &pen_; }

  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Rectangle(int l, int t, int r, int b);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int l, int t, int r, int b);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void Polygon(const std::vector<TPoint>& points);
  // Smooth edges for shapes (off by default: pixel-exact as designed).
  void SetAntialias(bool on) { antialias_ = on; }
  void MoveTo(int x, int y) { penPos_ = {x, y}; }
  void LineTo(int x, int y);
  void TextOut(int x, int y, const UnicodeString& text);
  // Text clipped to r, drawn at (x, y).
  void TextRect(const TRect& r, int x, int y, const UnicodeString& text);
  int TextWidth(const UnicodeString& text);
  int TextHeight(const UnicodeString& text);
  TSize TextExtent(const UnicodeString& text);
  void Draw(int x, int y, TGraphic* g);
  // Scaled copies are kept by the graphic (see TGraphic::ScaledCopy): repaints do not rescale.
  void StretchDraw(const TRect& r, TGraphic* g);
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& src);
  // A 3-D edge of one pixel per part: BDR_* edges, BF_* sides.
  void DrawEdge(const TRect& r, uint32_t edge, uint32_t flags);
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor c);
  void Lock() {}
  void Unlock() {}

  // Layer internal: the painter of the current target (null when there is none).
  QPainter* Painter();
  void BindPainter(QPainter* p);  // borrowed painter of a paint event, null to unbind
  void BindImage(QImage* img);    // painter opened on demand on this image
  void ReleasePainter();          // ends a painter opened on a bound image

 private:
  void PrepareText(QPainter* p);
  // Metrics of the current font, made again only when the font changed.
  const QFontMetrics& Metrics();
  TFont font_;
  std::shared_ptr<QFont> metricsFont_;
  std::unique_ptr<QFontMetrics> metrics_;
  TBrush brush_;
  TPen pen_;
  TPoint penPos_;
  bool antialias_ = false;
  QPainter* borrowed_ = nullptr;
  QImage* image_ = nullptr;
  std::unique_ptr<QPainter> own_;
};

// Any picture the layer can decode or hold. Every graphic keeps its pixels as a 32-bit image.
class TGraphic : public TObject {
 public:
  TGraphic();
  ~TGraphic() override;
  virtual const char* FormatName() const { return nullptr; }  // null = any format

  int Width() const;
  int Height() const;
  bool Empty() const;
  void LoadFromFile(const UnicodeString& path);                // raises EFOpenError/EInvalidGraphic
  virtual void LoadFromBytes(const uint8_t* data, size_t size);  // raises EInvalidGraphic
  void SaveToFile(const UnicodeString& path);                  // PNG, JPEG or BMP by extension
  virtual void Assign(const TGraphic* source);
  virtual void Draw(TCanvas& c, const TRect& r);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }

  // Layer internal.
  QImage& Image();
  const QImage& Image() const;
  virtual void Changed() {}
  // The picture smoothly scaled to w x h; kept for the last size asked while the picture
  // stays the same.
  const QImage& ScaledCopy(int w, int h);

 protected:
  std::unique_ptr<QImage> image_;
  bool transparent_ = false;

 private:
  std::unique_ptr<QImage> scaled_;
  long long scaledKey_ = 0;
};

enum TPixelFormat { pfDevice, pf8bit, pf24bit, pf32bit };
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int w, int h, TPixelFormat pf = pf32bit);
  ~TBitmap() override;
  const char* FormatName() const override { return "BMP"; }
  TCanvas* Canvas();
  void SetSize(int w, int h);
  void SetWidth(int w) { SetSize(w, Height()); }
  void SetHeight(int h) { SetSize(Width(), h); }
  TPixelFormat PixelFormat() const { return pf_; }
  void SetPixelFormat(TPixelFormat pf);
  TAlphaFormat AlphaFormat() const { return af_; }
  void SetAlphaFormat(TAlphaFormat af) { af_ = af; }
  // Pixel row y as 32-bit 0xAARRGGBB values (pf32bit and pf24bit alike).
  uint32_t* ScanLine(int y);
  void Assign(const TGraphic* source) override;
  void LoadFromBytes(const uint8_t* data, size_t size) override;
  void Changed() override;

 private:
  std::unique_ptr<TCanvas> canvas_;
  TPixelFormat pf_ = pf32bit;
  TAlphaFormat af_ = afIgnored;
};

// An icon: a picture with transparency, drawn at its own size.
class TIcon : public TGraphic {
 public:
  TIcon() { transparent_ = true; }
  const char* FormatName() const override { return "ICO"; }
};

// Decoding ahead: a worker hands over the bytes of PNG pictures a form will load; a PNG graphic
// that later loads the very same bytes takes the picture decoded then (the same pixels), and
// decodes them itself otherwise. Any thread; ForgetDecodedAhead drops what was not taken.
void DecodePngAhead(const uint8_t* data, size_t size);
void ForgetDecodedAhead();
size_t DecodedAheadCount();

class TPngImage : public TGraphic {
 public:
  const char* FormatName() const override { return "PNG"; }
};
class TJPEGImage : public TGraphic {
 public:
  const char* FormatName() const override { return "JPEG"; }
};
class TGIFImage : public TGraphic {
 public:
  const char* FormatName() const override { return "GIF"; }
};

// Holds one graphic of whichever class its content needs.
class TPicture : public TObject {
 public:
  TPicture();
  ~TPicture() override;
  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(TGraphic* g) { Assign(g); }
  void Assign(const TGraphic* g);  // copies; null clears
  void Assign(const TPicture* p) { Assign(p ? p->Graphic() : nullptr); }
  void LoadFromFile(const UnicodeString& path);
  void LoadFromBytes(const uint8_t* data, size_t size);
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  std::function<void()> OnChange;

 private:
  void Changed();
  std::unique_ptr<TGraphic> graphic_;
};

// Blends src (in srcRect) onto dest's destRect: source-over with a constant alpha and, when
// perPixelAlpha, the source's own alpha channel.
void AlphaBlend(TCanvas* dest, const TRect& destRect, TBitmap* src, const TRect& srcRect,
                uint8_t constantAlpha, bool perPixelAlpha);

}  // namespace ui
