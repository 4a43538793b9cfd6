// Theme value types and their parsers, and the helpers that turn theme values into fonts,
// label bounds, owner-drawn menu items and page-control tabs, plus the theme picture loaders.
#pragma once
#include <cstdint>
#include <functional>
#include "platform/text.h"
#include "ui/Graphics.h"
#include "ui/Types.h"

namespace ui {
class TLabel;
class TMenuItem;
class TPageControl;
class TImage;
class TImageList;
}  // namespace ui

// Screen pixels per inch / 96, fixed once at start-up; read by font and layout scaling.
extern float ScreenScaleFactor;
// Screen size in pixels, fixed once at start-up; video thumbnails are rendered at it.
extern int32_t ScreenPixelWidth;
extern int32_t ScreenPixelHeight;

struct TFontSpec {
  UnicodeString Name;   // empty = keep the font's name
  char Sign = 0;        // '+' / '-' relative size, 0 absolute
  int32_t Size = 0;     // points, or the amount added or taken away
  uint8_t Style = 0;    // 1 bold, 2 italic, 4 underline, 8 strike-out
  int32_t Color = 0;    // system colour; -1 keeps the font's colour
  bool operator==(const TFontSpec&) const = default;
};

struct TThemeRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  ui::TColor Color = 0;
  bool operator==(const TThemeRect&) const = default;
};

struct TThemePair {
  int32_t First = 0, Second = 0;
  bool operator==(const TThemePair&) const = default;
};

// Font parts of ApplyFontSpec.
enum : int { FONT_PART_NAME = 1, FONT_PART_SIZE = 2, FONT_PART_COLOR = 4, FONT_PART_STYLE = 8,
             FONT_PART_ALL = 15 };

// Pure red, the colour of a missing or unreadable theme colour.
constexpr ui::TColor THEME_DEFAULT_COLOR = 0x0000FF;

// A theme colour text (0xRRGGBB, decimal or $hex) as a system colour; pure red when it does not parse.
ui::TColor ThemeColorFromText(const UnicodeString& text);
// 0xRRGGBB number -> 0x00BBGGRR system colour (top byte dropped).
ui::TColor ThemeColorFromValue(int64_t v);

TFontSpec DefaultFontSpec();
// Raise platform::Exception (the conversion error) for a matched but invalid number.
TFontSpec ParseFontSpec(const UnicodeString& value);
TThemeRect ParseThemeRect(const UnicodeString& value);
TThemePair ParseThemePair(const UnicodeString& value);

// Applies the set parts of a font spec to the font; sizes are damped on high-resolution screens.
void ApplyFontSpec(ui::TFont* font, const TFontSpec& spec, int parts, float factor);
void ApplyThemeLabelBounds(ui::TLabel* label, const TThemeRect& rect);

// The handler SetMenuOwnerDraw installs (the main window sets its own; DrawThemedMenuItem by default).
using TMenuDrawHandler = std::function<void(ui::TObject* item, ui::TCanvas* canvas, ui::TRect rect, bool selected)>;
extern TMenuDrawHandler MenuItemDrawHandler;
void SetMenuOwnerDraw(ui::TMenuItem* root, bool on);
void DrawThemedMenuItem(ui::TMenuItem* item, ui::TCanvas* canvas, const ui::TRect& rect, bool selected);

void DrawPageControlTab(ui::TPageControl* control, int tabIndex, const ui::TRect& rect, bool active,
                        ui::TImageList* images, const UnicodeString& caption, ui::TColor selectedBack,
                        ui::TPoint imageOffset, ui::TPoint textOffset, ui::TPoint imageOffsetSelected,
                        ui::TPoint textOffsetSelected);

// Picture loaders of the theme load.
void LoadThemePicture(const UnicodeString& path, ui::TImage* image);
void LoadOptionalPicture(const UnicodeString& path, ui::TPicture*& picture);
void LoadScrambledPicture(const UnicodeString& path, ui::TImage* image);
// True when the file does not exist; raises ui::EInvalidGraphic for a PNG that does not decode.
bool AddPngToImageList(ui::TImageList* list, const UnicodeString& path);

// Decoding ahead: the PNG pictures of the theme folder (the scrambled ones unscrambled with
// `key`) are read and decoded on a worker thread while the form builds; the theme's load takes
// them from there. Stop waits for the worker and drops what was not taken. Main thread.
void StartDecodingThemePictures(const UnicodeString& themeFolder, const AnsiString& key);
void StopDecodingThemePictures();

// The key every scrambled theme picture is XORed with: the setting "ThemeKey", or the built-in
// default while that is empty.
const AnsiString& ThemePictureKey();
const AnsiString& DefaultThemePictureKey();
