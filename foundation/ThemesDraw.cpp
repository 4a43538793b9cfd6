/*
 * Turns the texts of a theme file into colours, fonts and rectangles, loads the theme's pictures,
 * and paints menu items and page-control tabs. The parsers keep nothing between calls;
 * ReadThemeKeys stores their results in the global ThemeValues, which the drawing routines read
 * again at each paint. Pictures are loaded directly or, when scrambled, through a buffer XORed
 * with ThemePictureKey. A worker thread can decode the folder's PNGs beforehand, and it has to be
 * joined before another one starts.
 */
#include "foundation/ThemesDraw.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <memory>

#include "foundation/CharCrypt.h"
#include "foundation/HslColor.h"
#include "foundation/LibGenFiles.h"
#include "foundation/ThemesKeys.h"
#include "platform/fsutil.h"
#include "platform/regex.h"
#include "settings/RegistrySettings.h"
#include "ui/ComCtrls.h"
#include "ui/ImgList.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

// Until start-up sets it, 1.0 keeps label bounds as the theme gives them and skips the scaling
// step of ApplyFontSpec.
float ScreenScaleFactor = 1.0f;
int32_t ScreenPixelWidth = 1920;
int32_t ScreenPixelHeight = 1080;

// Swaps red and blue: 0x112233 becomes 0x332211. The cast keeps the low 32 bits and the masks drop
// their top byte, so negative or oversized numbers still give a colour.
TColor ThemeColorFromValue(int64_t v64) {
  uint32_t v = uint32_t(v64);
  return TColor(((v & 0xFF) << 16) + (v & 0xFF00) + ((v >> 16) & 0xFF));
}

TColor ThemeColorFromText(const UnicodeString& text) {
  int64_t v;
  // This red is in theme order; the swap turns it into 0x0000FF, equal to THEME_DEFAULT_COLOR.
  if (!TryStrToInt64(text, v)) v = 0xFF0000;
  return ThemeColorFromValue(v);
}

TFontSpec DefaultFontSpec() {
  TFontSpec s;
  s.Name = u"Arial";
  s.Size = 10;
  s.Color = THEME_DEFAULT_COLOR;
  return s;
}

TFontSpec ParseFontSpec(const UnicodeString& value) {
  // Letters beyond F pass the pattern, so a match can still hold a bad number: a bad or empty size
  // raises in StrToInt, a bad colour only becomes red. The text (Arial, +2, 0x1, 0xFF0000) gives
  // Arial, Sign '+', Size 2, bold and Color 0x0000FF.
  static const platform::RegEx re(
      u"\\(([ 0-9A-Za-z!]*), *([+-]?)([0-9]*), *(0x[0-9A-Za-z]*), *(0x[0-9A-Za-z]*)\\)");
  platform::RegExMatch m;
  if (!re.Search(value, m)) return DefaultFontSpec();
  TFontSpec s;
  s.Name = m.Group(value, 1);
  UnicodeString sign = m.Group(value, 2);
  s.Sign = sign.empty() ? 0 : char(sign[0]);
  s.Size = StrToInt(m.Group(value, 3));
  s.Style = uint8_t(StrToInt(m.Group(value, 4)));
  int64_t c;
  if (!TryStrToInt64(m.Group(value, 5), c)) c = 0xFF0000;
  // All ones means "keep the font's colour" and is caught before the swap, which would make it
  // white, 0xFFFFFF.
  s.Color = uint32_t(c) == 0xFFFFFFFFu ? -1 : ThemeColorFromValue(c);
  return s;
}

TThemeRect ParseThemeRect(const UnicodeString& value) {
  static const platform::RegEx re(u"\\(([0-9]*), *([0-9]*), *([0-9]*), *([0-9]*), *(0x[0-9A-Za-z]*)\\)");
  platform::RegExMatch m;
  // Text that does not match gives all zeros, so black rather than the red of an unreadable
  // colour.
  if (!re.Search(value, m)) return {};
  TThemeRect r;
  r.Left = StrToInt(m.Group(value, 1));
  r.Top = StrToInt(m.Group(value, 2));
  r.Width = StrToInt(m.Group(value, 3));
  r.Height = StrToInt(m.Group(value, 4));
  r.Color = ThemeColorFromText(m.Group(value, 5));
  return r;
}

TThemePair ParseThemePair(const UnicodeString& value) {
  static const platform::RegEx re(u"\\(([0-9]*), *([0-9]*)\\)");
  platform::RegExMatch m;
  if (!re.Search(value, m)) return {};
  return {StrToInt(m.Group(value, 1)), StrToInt(m.Group(value, 2))};
}

static int RoundHalfAway(float v) { return int(std::lround(v)); }

void ApplyFontSpec(TFont* font, const TFontSpec& spec, int parts, float factor) {
  if (!font) return;
  // The parts are set on a copy and reach the font in one change: a control's font change
  // spreads to every child that takes its parent's font.
  TFont f;
  f.Assign(*font);
  if ((parts & FONT_PART_NAME) && !spec.Name.empty()) f.SetName(spec.Name);
  if (parts & FONT_PART_SIZE) {
    // A signed size counts from the font's present size, so applying the same spec again moves it
    // again: 10 with +2 gives 12, then 14.
    int size = spec.Sign == '-' ? f.Size() - spec.Size
             : spec.Sign == '+' ? f.Size() + spec.Size
                                : spec.Size;
    f.SetSize(size);
    float s = ScreenScaleFactor;
    // Scaling needs both a factor and a screen scale other than 1. Size 10 with factor 1.5 on a
    // 1.5 screen gives 10 x 1.5 x 0.95 = 14.25, set as 14.
    if (factor != 1.0f && s != 1.0f) {
      float d = s <= 1.25f ? 1.0f : s <= 1.5f ? 0.95f : s <= 1.75f ? 0.9f : s <= 2.0f ? 0.85f : 0.8f;
      f.SetSize(RoundHalfAway(float(size) * factor * d));
    }
  }
  if ((parts & FONT_PART_COLOR) && spec.Color != -1) f.SetColor(spec.Color);
  if (parts & FONT_PART_STYLE) f.SetStyle(spec.Style & 0x0F);
  if (!f.SameAs(*font)) font->Assign(f);
}

void ApplyThemeLabelBounds(TLabel* label, const TThemeRect& r) {
  if (!label) return;
  float s = ScreenScaleFactor;
  label->SetBounds(RoundHalfAway(r.Left * s), RoundHalfAway(r.Top * s), RoundHalfAway(r.Width * s),
                   RoundHalfAway(r.Height * s));
  label->SetColor(r.Color);
}

// An object that is not a menu item casts to null, which DrawThemedMenuItem ignores.
TMenuDrawHandler MenuItemDrawHandler = [](TObject* item, TCanvas* canvas, TRect rect, bool selected) {
  DrawThemedMenuItem(dynamic_cast<TMenuItem*>(item), canvas, rect, selected);
};

void SetMenuOwnerDraw(TMenuItem* root, bool on) {
  if (!root) return;
  for (int i = 0; i < root->Count(); ++i) {
    TMenuItem* child = root->Items(i);
    // The installed lambda looks up MenuItemDrawHandler at each draw, so replacing the handler
    // also reaches items set up earlier. The root itself is left alone; only its descendants
    // change.
    if (on) child->OnDrawItem = [](TObject* s, TCanvas* c, TRect r, bool sel) { MenuItemDrawHandler(s, c, r, sel); };
    else child->OnDrawItem = nullptr;
    if (child->Count() > 0) SetMenuOwnerDraw(child, on);
  }
}

void DrawThemedMenuItem(TMenuItem* item, TCanvas* canvas, const TRect& rect, bool selected) {
  if (!item || !canvas) return;
  const TThemeValues& tv = ThemeValues;
  TMenu* menu = item->GetParentMenu();
  TImageList* images = menu ? menu->Images() : nullptr;
  canvas->Pen()->SetWidth(1);
  ApplyFontSpec(canvas->Font(), tv.MenuFont, FONT_PART_ALL, 1.0f);

  // An unselected item has the same fill and frame colour, so its border does not show.
  TColor fill, frame, text;
  if (!selected) {
    fill = frame = tv.MenuColorBack;
    text = item->Enabled() ? tv.MenuFont.Color : tv.MenuColorDisabledFont;
  } else if (item->Enabled()) {
    fill = tv.MenuColorSelectedBack;
    frame = AdjustColor(tv.MenuColorSelectedBack, -0.3f, 0.2f, 0);
    text = tv.MenuColorSelectedFont;
  } else {
    fill = AdjustColor(AdjustColorMul(tv.MenuColorBack, -0.1f, 0, 0), 0, -0.6f, 0);
    frame = AdjustColor(tv.MenuColorSelectedBack, 0, -0.7f, 0);
    text = tv.MenuColorDisabledFont;
  }
  canvas->Brush()->SetColor(fill);
  canvas->Pen()->SetColor(frame);
  canvas->Rectangle(rect);

  if (tv.MenuLeftBorder) {
    TRect band = rect;
    band.Right = 24;
    // A selected item's band shrinks by one pixel on the left, top and bottom to leave the frame
    // drawn by Rectangle visible.
    if (selected) {
      band.Left += 1;
      band.Top += 1;
      band.Bottom -= 1;
    }
    TColor bandColor = AdjustColor(fill, -0.05f, 0, 0);
    canvas->Brush()->SetColor(bandColor);
    canvas->FillRect(band);
    TColor line = AdjustColor(bandColor, -0.1f, 0, 0);
    if (selected) {
      THslColor h(line);
      line = h.Recolor(fill, true, false, false);
    }
    canvas->Brush()->SetColor(line);
    canvas->FillRect(Rect(24, band.Top, 25, band.Bottom));
  }

  // A lone dash is the separator: a line one pixel high, starting where captions start.
  if (item->Caption() == u"-") {
    canvas->Brush()->SetColor(0xD7D7D7);
    canvas->FillRect(Rect(rect.Left + 28, rect.Top + 2, rect.Right - 3, rect.Top + 3));
  } else {
    if (!tv.MenuFont.Name.empty()) canvas->Font()->SetName(tv.MenuFont.Name);
    canvas->Font()->SetSize(tv.MenuFont.Size);
    canvas->Font()->SetColor(text);
    // The band may have left its line colour in the brush, and TextOut paints the text background
    // with the brush.
    canvas->Brush()->SetColor(fill);
    canvas->TextOut(rect.Left + 28, rect.Top + 2, item->Caption());
  }

  // An image takes the place of the check mark, so a checked item that has an image shows only the
  // image.
  if (images && item->ImageIndex() != -1) {
    images->Draw(canvas, rect.Left + 3, rect.Top + 3, item->ImageIndex(), true);
    return;
  }
  if (item->Checked()) {
    canvas->Brush()->SetColor(text);
    canvas->Pen()->SetColor(text);
    TRect mark = Rect(rect.Left + 9, rect.Top + 8, rect.Left + 14, rect.Top + 13);
    if (item->RadioItem()) canvas->Ellipse(mark);
    else canvas->FillRect(mark);
  }
}

void DrawPageControlTab(TPageControl* control, int index, const TRect& rect, bool, TImageList* images,
                        const UnicodeString& caption, TColor selectedBack, TPoint imageOffset,
                        TPoint textOffset, TPoint imageOffsetSelected, TPoint textOffsetSelected) {
  if (!control) return;
  const TThemeValues& tv = ThemeValues;
  TCanvas* canvas = control->Canvas();
  ApplyFontSpec(canvas->Font(), tv.TabFont, FONT_PART_ALL, 1.0f);
  // Selection is worked out from the control's tab index; the bool parameter is ignored.
  bool sel = index == control->TabIndex();
  TPoint to = sel ? textOffsetSelected : textOffset;
  int baseX = images ? images->Width() + 2 : 10;
  if (sel) {
    canvas->Brush()->SetColor(selectedBack);
    canvas->Font()->SetColor(tv.ColorTabSelectedFont);
    for (int i = 1; i < control->PageCount(); ++i) control->Update();
  } else {
    canvas->Brush()->SetColor(tv.ColorTabNotSelectedBack);
    canvas->Font()->SetColor(tv.ColorTabNotSelectedFont);
  }
  int h = canvas->TextHeight(u"H");
  canvas->FillRect(rect);
  // Centres the text vertically, then lifts it one pixel: a tab 40 high with text 16 high and no
  // offset starts it at 12 - 1 = 11 below the top.
  canvas->TextRect(rect, rect.Left + baseX + to.X, rect.Top + (rect.Bottom - rect.Top - h) / 2 + to.Y - 1, caption);
  if (images) {
    int dx = 0, dy = 0;
    switch (control->Style()) {
      case tsTabs:
        dx = sel ? 10 : 6;
        dy = sel ? 0 : 1;
        break;
      case tsButtons:
      case tsFlatButtons:
        dx = 4;
        break;
    }
    TPoint io = sel ? imageOffsetSelected : imageOffset;
    int H = tv.MainTabImages ? tv.MainTabImages->Height() : 24;
    // The page shown by this tab: with hidden tabs, tab and page indexes differ.
    if (TTabSheet* page = control->PageForTab(index))
      images->Draw(canvas, rect.Left + dx + io.X, rect.Top + dy + io.Y + (rect.Bottom - rect.Top - H) / 2,
                   page->ImageIndex(), true);
  }
}

void LoadThemePicture(const UnicodeString& path, TImage* image) {
  if (image) image->Picture()->LoadFromFile(path);
}

void LoadOptionalPicture(const UnicodeString& path, TPicture*& picture) {
  // The old picture goes first and the pointer is cleared, so a missing file or a failed load
  // leaves null, not a dangling pointer. The caller's pointer owns the new picture.
  delete picture;
  picture = nullptr;
  if (!platform::PathIsFile(path)) return;
  picture = new TPicture;
  try {
    picture->LoadFromFile(path);
  } catch (const platform::Exception&) {
    delete picture;
    picture = nullptr;
  }
}

void LoadScrambledPicture(const UnicodeString& path, TImage* image) {
  if (!image) return;
  TCryptBuffer buf;
  buf.Init();
  if (!platform::PathIsFile(path) || buf.LoadFile(path) != 0) {
    // A missing or unreadable file clears the image, so the previous theme's picture does not
    // stay. The cast selects the TGraphic overload for null.
    image->Picture()->Assign(static_cast<const TGraphic*>(nullptr));
    return;
  }
  // Releases the buffer on every way out from here, also when LoadPicture raises.
  struct Releaser {
    TCryptBuffer& b;
    ~Releaser() { b.Release(); }
  } rel{buf};
  buf.XorKey(ThemePictureKey());
  buf.LoadPicture(image->Picture());
}

bool AddPngToImageList(TImageList* list, const UnicodeString& path) {
  if (!platform::PathIsFile(path)) return true;
  TPngImage png;
  png.LoadFromFile(path);
  TBitmap bmp;
  bmp.Assign(&png);
  // A null list is accepted, but the file is decoded first and can still raise.
  if (list) list->Add(&bmp, nullptr);
  return false;
}

namespace {

// Destroying or overwriting a std::thread that is still joinable ends the program, so both the
// destructor and a new start go through Stop.
struct DecodingAhead {
  std::thread worker;
  ~DecodingAhead() { Stop(); }
  void Stop() {
    // Join first: a worker still running could add pictures after the store was emptied.
    if (worker.joinable()) worker.join();
    ForgetDecodedAhead();
  }
};
DecodingAhead& Ahead() {
  static DecodingAhead a;
  return a;
}

bool IsPng(const TCryptBuffer& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length test comes first so that memcmp does not read past a short file.
  return b.Length >= 8 && std::memcmp(b.Data, kSignature, 8) == 0;
}

}  // namespace

void StartDecodingThemePictures(const UnicodeString& themeFolder, const AnsiString& key) {
  Ahead().Stop();
  // Folder and key are captured by value because the worker outlives this call.
  Ahead().worker = std::thread([themeFolder, key] {
    std::vector<UnicodeString> files;
    FindFilesRecursive(themeFolder, &files, nullptr, -1, u"*.*");
    for (const UnicodeString& f : files) {
      const bool scrambled = EndsText(u".pngx", f);
      if (!scrambled && !EndsText(u".png", f)) continue;
      TCryptBuffer buf;
      buf.Init();
      if (buf.LoadFile(f) == 0) {
        if (scrambled && !key.empty()) buf.XorKey(key);
        // Scrambled data that the key did not turn into a PNG fails this test and is skipped.
        if (IsPng(buf)) DecodePngAhead(buf.Data, size_t(buf.Length));
      }
      buf.Release();
    }
  });
}

void StopDecodingThemePictures() { Ahead().Stop(); }

const AnsiString& ThemePictureKey() {
  const AnsiString& k = RegistrySettings.ThemeKey;
  return k.empty() ? DefaultThemePictureKey() : k;
}

const AnsiString& DefaultThemePictureKey() {
  // Built once, on first use, from a fixed seed, so each run gets the same bytes. Changing the
  // seed, the length or the step gives another key, which no longer unscrambles pictures made with
  // this one.
  static const AnsiString key = [] {
    AnsiString k(991, '\0');
    uint32_t x = 0x5A17C3E9u;
    for (char& c : k) {
      x = x * 1103515245u + 12345u;
      uint8_t b = uint8_t(x >> 16);
      // XOR with zero would leave a picture byte unchanged, so a zero is replaced.
      c = char(b ? b : 0x5A);
    }
    return k;
  }();
  return key;
}
