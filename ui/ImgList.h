// Image lists: equally sized images drawn by index.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <memory>
#include <vector>
#include "ui/Controls.h"
#include "ui/Graphics.h"

namespace ui {

enum TColorDepth { cdDeviceDependent, cd4Bit, cd8Bit, cd16Bit, cd24Bit, cd32Bit };
enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner, int width = 16, int height = 16);
  ~TImageList() override;
  const char* ClassName() const override { return "TImageList"; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the size empties the list.
  void SetSize(int w, int h);
  void SetWidth(int w) { SetSize(w, height_); }
  void SetHeight(int h) { SetSize(width_, h); }
  TColorDepth ColorDepth() const { return depth_; }
  void SetColorDepth(TColorDepth d) { depth_ = d; }
  TDrawingStyle DrawingStyle() const { return style_; }
  void SetDrawingStyle(TDrawingStyle s) { style_ = s; }
  TColor BkColor() const { return bkColor_; }
  void SetBkColor(TColor c) { bkColor_ = c; }
  bool Masked() const { return masked_; }
  void SetMasked(bool v) { masked_ = v; }
  int Count() const { return int(images_.size()); }
  // Adds the bitmap (cut into Width-wide images when it is a strip); answers the first index.
  int Add(TBitmap* image, TBitmap* mask);
  void Delete(int index);
  void Clear();
  // Draws image `index` with its top-left corner at (x, y); disabled images are greyed.
  void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true);
  // Copies image `index` into the bitmap (32-bit, list size).
  bool GetBitmap(int index, TBitmap* dest) const;
  TNotifyEvent OnChange;

 private:
  void Changed();
  int width_, height_;
  TColorDepth depth_ = cd32Bit;
  TDrawingStyle style_ = dsNormal;
  TColor bkColor_ = clNone;
  bool masked_ = true;
  std::vector<std::unique_ptr<TBitmap>> images_;
};

}  // namespace ui
