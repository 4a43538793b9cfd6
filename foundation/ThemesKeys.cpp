/*
 * Holds the program's one set of theme values and fills it from the theme file. The THEME_KEYS
 * table is expanded once into the fields of TThemeValues and once into the reads here, so a key,
 * its field and its reading rule stay in step. ReadThemeKeys picks a reader by the key's kind, and
 * the reader passes the text to the parsers of ThemesDraw.
 */
#include "foundation/ThemesKeys.h"

#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"

using namespace ui;

TThemeValues ThemeValues;

static std::unique_ptr<TImageList> MakeList(int w, int h, TDrawingStyle style) {
  auto l = std::make_unique<TImageList>(nullptr, w, h);
  l->SetColorDepth(cd32Bit);
  l->SetDrawingStyle(style);
  return l;
}

TThemeValues::TThemeValues()
    : StartImages(MakeList(140, 47, dsNormal)),
      MainTabImages(MakeList(24, 24, dsTransparent)),
      TreeExCheckBoxImages(MakeList(15, 15, dsTransparent)),
      StatsTabImages(MakeList(9, 8, dsTransparent)),
      ProgressCellFrames(MakeList(66, 66, dsTransparent)),
      Column0Images(MakeList(18, 20, dsTransparent)),
      GroupIconsNormal(MakeList(48, 60, dsTransparent)),
      GroupIconsSmall(MakeList(24, 30, dsTransparent)),
      ScanTabImages(MakeList(200, 40, dsTransparent)),
      ScanTabCloseImages(MakeList(18, 18, dsTransparent)),
      CellIconImages(MakeList(16, 16, dsTransparent)) {}

TThemeValues::~TThemeValues() {
  // The pictures are raw owning pointers filled by LoadOptionalPicture; deleting a null one does
  // nothing. The image lists free themselves.
  delete BackgroundPicture;
  delete BackgroundGreyPicture;
  delete ModeCheckedPicture;
  delete ModeUncheckedPicture;
}

void TThemeValues::TreeExCaptionColors(int pair, TColor& font, TColor& back) const {
  // Selected and under the mouse gives 2 x 1 + 1 = 3. Any number outside 1 to 3 falls back to the
  // plain pair, whose font colour comes from a font spec and may be -1.
  switch (pair) {
    case 1: font = ColorTreeExCaptionSelectedFont; back = ColorTreeExCaptionSelectedBack; break;
    case 2: font = ColorTreeExCaptionRolloverFont; back = ColorTreeExCaptionRolloverBack; break;
    case 3: font = ColorTreeExCaptionRolloverSelectedFont; back = ColorTreeExCaptionRolloverSelectedBack; break;
    default: font = TreeExCaptionFont.Color; back = ColorTreeExCaptionBack; break;
  }
}

UnicodeString ReadThemeVclStyle(const TMemIniFile& ini) { return ini.ReadString(u"Common", u"VclStyle", u""); }

// Each kind's reading rule.
static void ReadCOLOR(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, TColor& out, const char16_t*) {
  out = ThemeColorFromText(ini.ReadString(sec, key, u"0xFF0000"));
}
static void ReadFONT(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, TFontSpec& out, const char16_t*) {
  // A missing key reads as empty text, which does not match the pattern and gives the default red
  // Arial 10.
  out = ParseFontSpec(ini.ReadString(sec, key, u""));
}
static void ReadRECT(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, TThemeRect& out, const char16_t*) {
  out = ParseThemeRect(ini.ReadString(sec, key, u""));
}
static void ReadPAIR(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, TThemePair& out, const char16_t*) {
  out = ParseThemePair(ini.ReadString(sec, key, u""));
}
static void ReadINT(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, int32_t& out, const char16_t* def) {
  out = StrToInt(ini.ReadString(sec, key, def));
}
static void ReadSWITCH(const TMemIniFile& ini, const char16_t* sec, const char16_t* key, bool& out, const char16_t* def) {
  // Any integer but zero switches on, so 2 counts as true.
  out = StrToInt(ini.ReadString(sec, key, def)) != 0;
}

void ReadThemeKeys(const TMemIniFile& ini, TThemeValues& v, UnicodeString* currentKey) {
// The entry for MenuLeftBorder becomes ReadSWITCH(ini, u"Common", u"MenuLeftBorder",
// v.MenuLeftBorder, u"1"). All readers take a default, used or not, so that one call shape fits
// each kind. The key's name is stored before the read, so it is right when the read raises.
#define THEME_READ(section, key, kind, def)              \
  if (currentKey) *currentKey = u"" #section "/" #key; \
  Read##kind(ini, u"" #section, u"" #key, v.key, u"" def);
  THEME_KEYS(THEME_READ)
#undef THEME_READ
}
