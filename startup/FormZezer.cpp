/*
 * Builds the image lists that menus, the cell hint and the help page draw from, and words the
 * top-level error box. The pictures come from two embedded PNG strips: two lists take a whole
 * strip, while the small ones pick single pictures from the menu strip by number. The form's
 * constructor makes the lists, with itself as owner, and fills most of them on the spot.
 */
#include "startup/FormZezer.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "startup/InitExe.h"
#include "ui/StdCtrls.h"

TfFormZezer* fFormZezer = nullptr;

namespace {

ui::TImageList* MakeList(ui::TComponent* owner, const char16_t* name, int size, ui::TColorDepth depth,
                         ui::TDrawingStyle style) {
  auto* l = new ui::TImageList(owner, size, size);
  l->SetName(name);
  l->SetColorDepth(depth);
  l->SetDrawingStyle(style);
  return l;
}

}  // namespace

extern const unsigned char kPopupMenuGridPng[];
extern const size_t kPopupMenuGridPngSize;
extern const unsigned char kCellHintPng[];
extern const size_t kCellHintPngSize;

namespace {

// A strip of square pictures side by side, cut by the list into its images.
void FillFromStrip(ui::TImageList* list, const unsigned char* bytes, size_t size) {
  ui::TPngImage png;
  png.LoadFromBytes(bytes, size);
  ui::TBitmap strip;
  strip.Assign(&png);
  strip.SetAlphaFormat(ui::afDefined);
  list->Add(&strip, nullptr);
}

}  // namespace

void FillPopupMenuGridImages(ui::TImageList* list) { FillFromStrip(list, kPopupMenuGridPng, kPopupMenuGridPngSize); }

void FillCellHintImages(ui::TImageList* list) { FillFromStrip(list, kCellHintPng, kCellHintPngSize); }

// Loads the strip anew at each call and appends to what `list` already holds. A number the strip
// lacks is skipped without a gap, so the pictures after it move down by one.
void FillFromMenuPictures(ui::TImageList* list, std::initializer_list<int> picks) {
  ui::TImageList all(nullptr, 16, 16);
  FillPopupMenuGridImages(&all);
  for (int pick : picks) {
    ui::TBitmap b(16, 16);
    if (!all.GetBitmap(pick, &b)) continue;
    b.SetAlphaFormat(ui::afDefined);
    if (list->Width() == 16 && list->Height() == 16) {
      list->Add(&b, nullptr);
      continue;
    }
    // Another size: the picture smoothly scaled onto a transparent square.
    ui::TBitmap scaled(list->Width(), list->Height(), ui::pf32bit);
    // Zero in all 32 bits, alpha included, so that the picture is drawn over full transparency.
    for (int y = 0; y < scaled.Height(); ++y) {
      uint32_t* row = scaled.ScanLine(y);
      for (int x = 0; x < scaled.Width(); ++x) row[x] = 0;
    }
    scaled.SetTransparent(true);
    scaled.Canvas()->StretchDraw(ui::Rect(0, 0, list->Width(), list->Height()), &b);
    // The drawing must be finished before the list takes the pixels.
    scaled.Canvas()->ReleasePainter();
    scaled.SetAlphaFormat(ui::afDefined);
    list->Add(&scaled, nullptr);
  }
}

TfFormZezer::TfFormZezer(ui::TComponent* owner) : ui::TForm(owner) {
  SetName(u"fFormZezer");
  SetBorderStyle(ui::bsNone);
  using namespace ui;
  ilPopupMenuGrid = MakeList(this, u"ilPopupMenuGrid", 16, cd32Bit, dsNormal);
  FillPopupMenuGridImages(ilPopupMenuGrid);
  ilCellHint = MakeList(this, u"ilCellHint", 16, cd32Bit, dsTransparent);
  FillCellHintImages(ilCellHint);
  // At 27 pixels this list takes the scaling branch; the 16-pixel lists below are filled with
  // unscaled copies.
  ilHelpIcons = MakeList(this, u"ilHelpIcons", 27, cd32Bit, dsTransparent);
  // 0 a video tutorial, 1 the online user's guide.
  FillFromMenuPictures(ilHelpIcons, {kPicturePlayer, kPictureOpen});
  // This list and the two tree lists after it get no pictures here.
  ilScanThumbnailsMasked = MakeList(this, u"ilScanThumbnailsMasked", 256, cd24Bit, dsNormal);
  ilTreeExArrow = MakeList(this, u"ilTreeExArrow", 15, cd32Bit, dsTransparent);
  ilTreeExDirs = MakeList(this, u"ilTreeExDirs", 16, cd32Bit, dsTransparent);
  ilTreeExDirs->SetMasked(false);
  ilPopupSelectParams = MakeList(this, u"ilPopupSelectParams", 16, cd32Bit, dsNormal);
  FillFromMenuPictures(ilPopupSelectParams, {kPictureRefresh, kPictureStorage, kPictureUnselect});
  ilPopupFiles = MakeList(this, u"ilPopupFiles", 16, cd32Bit, dsNormal);
  FillFromMenuPictures(ilPopupFiles, {kPictureOpen, kPictureLocation, kPictureProperties});
  ilPopupDirs = MakeList(this, u"ilPopupDirs", 16, cd32Bit, dsNormal);
  // The place in the braces becomes the image index: kPictureCross is image 2 of this list, not
  // 15. A new picture in the middle would shift the later ones for whoever draws by index.
  FillFromMenuPictures(ilPopupDirs,
                       {kPictureLocation, kPictureSearchedFiles, kPictureCross, kPictureRefresh, kPictureDesktop,
                        kPictureUnselect});
  SetWidth(0);
  SetHeight(0);
}

// An error can come before the language is loaded, hence the English fallback. The message follows
// in quotes after an empty line.
UnicodeString ErrorBoxText(const UnicodeString& message) {
  const UnicodeString first = Lang.load() ? LangText(10110) : UnicodeString(u"An error occurred.");
  return first + u"\r\n\r\n\"" + message + u"\"";
}

void ShowErrorBox(const UnicodeString& message) { StartupMessage(ErrorBoxText(message), MSG_ERROR); }
