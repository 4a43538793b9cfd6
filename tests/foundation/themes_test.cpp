/*
 * Covers the way from theme text to pixels: colour, font, rectangle and pair texts are parsed, the
 * keys of a theme file are read into a TThemeValues, and fonts, labels, menu items and tabs are
 * then set up or painted from such values. The parser tests compare tables of text and result,
 * while the drawing tests paint into a bitmap and read single pixels. Screen scale and theme
 * values are globals, so the tests that change them do it through guards that put the old values
 * back at the end of the scope.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/HslColor.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "tests/common/test_env.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {
// Sets the global screen scale for one scope and restores it in the destructor, so a failed ASSERT
// or an exception can't leave a foreign scale to the tests that run later.
struct ScaleGuard {
  explicit ScaleGuard(float s) : old(ScreenScaleFactor) { ScreenScaleFactor = s; }
  ~ScaleGuard() { ScreenScaleFactor = old; }
  float old;
};
}  // namespace

TEST(ThemeColor, ColourRuleSwapsBytesAndFallsBackToRed) {
  // The text is read as red, green, blue, while a TColor holds red in its lowest byte, so 0x123456
  // becomes 0x563412. Decimal works too: 16711680 is 0xFF0000, which gives 0x0000FF. A fourth byte
  // on top is dropped, as with 0xAB123456. Text that is no number gives red, not an error.
  struct Case {
    const char16_t* text;
    TColor expected;
  } cases[] = {
      {u"0xFF0000", 0x0000FF},   {u"0x0000FF", 0xFF0000}, {u"0x123456", 0x563412},
      {u"$00FF00", 0x00FF00},    {u"16711680", 0x0000FF}, {u"0xAB123456", 0x563412},
      {u"red", 0x0000FF},        {u"", 0x0000FF},         {u"0x", 0x0000FF},
  };
  for (const Case& c : cases) EXPECT_EQ(ThemeColorFromText(c.text), c.expected) << platform::ToUtf8(c.text);
}

TEST(ThemeParsers, FontSpecTable) {
  struct Case {
    const char16_t* text;
    const char16_t* name;
    // Zero marks an absolute size; '+' or '-' marks a step from the size the font already has, and
    // Size then holds the bare number.
    char sign;
    int size;
    int style;
    // Holds the swapped colour, but 0xFFFFFFFF stays -1, which ApplyFontSpec takes as "keep the
    // font's colour". A style is cut to its low byte, so 0x1FF reads as 0xFF.
    int color;
  } cases[] = {
      {u"(Arial, 9, 0x00, 0x000000)", u"Arial", 0, 9, 0, 0},
      {u"(Tahoma, +2, 0x01, 0xFFFFFFFF)", u"Tahoma", '+', 2, 1, -1},
      {u"(Arial, -3, 0x0C, 0x123456)", u"Arial", '-', 3, 12, 0x563412},
      {u"Font = (Courier New, 11, 0x02, 0x0000FF) trailing", u"Courier New", 0, 11, 2, 0xFF0000},
      {u"( My Font , 9, 0x00, 0x000000)", u" My Font ", 0, 9, 0, 0},
      {u"(Arial ,9,0x00,0x000000)", u"Arial ", 0, 9, 0, 0},
      {u"(Arial, 9, 0x1FF, 0xZZ)", u"Arial", 0, 9, 0xFF, 0x0000FF},
      // Not matching: the default spec.
      {u"(Segoe-UI, 9, 0x00, 0x000000)", u"Arial", 0, 10, 0, 0x0000FF},
      {u"(Caf\u00E9, 9, 0x00, 0x000000)", u"Arial", 0, 10, 0, 0x0000FF},
      {u"(Arial, 9 , 0x00, 0x000000)", u"Arial", 0, 10, 0, 0x0000FF},
      {u"(Arial, 9, 0x00, 0x000000 )", u"Arial", 0, 10, 0, 0x0000FF},
      {u"(arial, 9, 0X00, 0x000000)", u"Arial", 0, 10, 0, 0x0000FF},
      {u"", u"Arial", 0, 10, 0, 0x0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    TFontSpec s = ParseFontSpec(c.text);
    EXPECT_EQ(s.Name, c.name);
    EXPECT_EQ(s.Sign, c.sign);
    EXPECT_EQ(s.Size, c.size);
    EXPECT_EQ(s.Style, c.style);
    EXPECT_EQ(s.Color, c.color);
  }
}

TEST(ThemeParsers, MatchedButInvalidNumbersRaise) {
  // These texts have the right shape but a number that can't be converted, and that raises. Text
  // of the wrong shape takes the other way out and quietly gives the default value, so callers
  // have to be ready for both.
  for (const char16_t* t : {u"(Arial, , 0x00, 0x000000)", u"(Arial, 9, 0xZZ, 0x000000)", u"(Arial, 9, 0x, 0x0)"})
    EXPECT_THROW(ParseFontSpec(t), platform::Exception) << platform::ToUtf8(t);
  for (const char16_t* t : {u"(, 2, 3, 4, 0x00)", u"(1, 2, 3, , 0x00)"})
    EXPECT_THROW(ParseThemeRect(t), platform::Exception) << platform::ToUtf8(t);
  for (const char16_t* t : {u"(, 4)", u"(4, )"})
    EXPECT_THROW(ParseThemePair(t), platform::Exception) << platform::ToUtf8(t);
}

TEST(ThemeParsers, RectAndPair) {
  EXPECT_EQ(ParseThemeRect(u"(10, 20, 30, 40, 0x00FF00)"), (TThemeRect{10, 20, 30, 40, 0x00FF00}));
  // Unlike in a font spec, 0xFFFFFFFF has no special meaning here: the top byte goes and plain
  // white is left.
  EXPECT_EQ(ParseThemeRect(u"x(1,2,3,4,0xFFFFFFFF)y"), (TThemeRect{1, 2, 3, 4, 0xFFFFFF}));
  EXPECT_EQ(ParseThemeRect(u"(1,2,3,4,0xQQ)"), (TThemeRect{1, 2, 3, 4, 0x0000FF}));
  // Too few numbers or a minus sign break the shape, so the whole rectangle falls back to its
  // default and the good numbers before the fault are not kept.
  EXPECT_EQ(ParseThemeRect(u"(1, 2, 3)"), TThemeRect{});
  EXPECT_EQ(ParseThemeRect(u"(-1, 2, 3, 4, 0x0)"), TThemeRect{});
  EXPECT_EQ(ParseThemePair(u"(3, 4)"), (TThemePair{3, 4}));
  EXPECT_EQ(ParseThemePair(u"(3,4)"), (TThemePair{3, 4}));
  EXPECT_EQ(ParseThemePair(u"junk"), TThemePair{});
}

TEST(ApplyFontSpec, SizeDampingByScreenScale) {
  // A step is added to the start size first, then the sum is multiplied by the factor and by a
  // damping that falls as the screen scale grows: 1 at 1.25, 0.95 at 1.5, 0.9 at 1.75, 0.85 at 2.0
  // and 0.8 at 2.5. The last row goes 9 + 3 = 12, then 12 x 0.9 x 0.95 = 10.26, rounded to 10. An
  // absolute size ignores the start.
  struct Case {
    float scale, factor;
    int start;
    const char16_t* spec;
    int expected;
  } cases[] = {
      {1.5f, 0.9f, 8, u"(Arial, 12, 0x00, 0x000000)", 10},   // 12 x 0.9 x 0.95 = 10.26
      {1.0f, 0.9f, 8, u"(Arial, 12, 0x00, 0x000000)", 12},   // no screen scale: the factor does nothing
      {1.5f, 1.0f, 8, u"(Arial, 12, 0x00, 0x000000)", 12},   // factor 1: nothing
      {2.5f, 0.9f, 8, u"(Arial, 10, 0x00, 0x000000)", 7},    // 10 x 0.9 x 0.8 = 7.2
      {1.25f, 0.9f, 8, u"(Arial, 10, 0x00, 0x000000)", 9},   // damping 1
      {1.75f, 0.9f, 8, u"(Arial, 10, 0x00, 0x000000)", 8},   // 8.1
      {2.0f, 0.9f, 8, u"(Arial, 10, 0x00, 0x000000)", 8},    // 7.65
      {1.0f, 1.0f, 9, u"(Arial, -3, 0x00, 0x000000)", 6},
      {1.0f, 1.0f, 9, u"(Arial, +2, 0x00, 0x000000)", 11},
      {1.5f, 0.9f, 9, u"(Arial, +3, 0x00, 0x000000)", 10},   // 12 x 0.855
  };
  for (const Case& c : cases) {
    // Folds both inputs into one number for the failure message: scale 1.5 with factor 0.9 shows
    // as about 150.9.
    SCOPED_TRACE(c.scale * 100 + c.factor);
    ScaleGuard g(c.scale);
    TFont f;
    f.SetSize(c.start);
    ApplyFontSpec(&f, ParseFontSpec(c.spec), FONT_PART_ALL, c.factor);
    EXPECT_EQ(f.Size(), c.expected);
  }
}

TEST(ApplyFontSpec, PartsAndKeepValues) {
  TFont f;
  f.SetName(u"Tahoma");
  f.SetSize(8);
  f.SetColor(0x123456);
  f.SetStyle(fsItalic);
  // Style 0x05 is bold (1) plus underline (4), and the colour text 0x0000FF turns into 0xFF0000.
  // Each value differs from what the font has now, so a part applied by mistake would show.
  TFontSpec s = ParseFontSpec(u"(Verdana, 14, 0x05, 0x0000FF)");

  ApplyFontSpec(&f, s, FONT_PART_NAME, 1.0f);
  EXPECT_EQ(f.Name(), u"Verdana");
  EXPECT_EQ(f.Size(), 8);
  EXPECT_EQ(f.Color(), 0x123456);
  EXPECT_EQ(f.Style(), fsItalic);

  ApplyFontSpec(&f, s, FONT_PART_ALL & ~FONT_PART_SIZE, 1.0f);
  EXPECT_EQ(f.Size(), 8);
  EXPECT_EQ(f.Color(), 0xFF0000);
  EXPECT_EQ(f.Style(), fsBold | fsUnderline);  // the previous italic is dropped

  // An empty name and the colour 0xFFFFFFFF both mean "keep what the font has". Style has no such
  // value: 0x00 is applied as it stands and clears bold and underline.
  TFontSpec keep = ParseFontSpec(u"(, 8, 0x00, 0xFFFFFFFF)");
  ApplyFontSpec(&f, keep, FONT_PART_ALL, 1.0f);
  EXPECT_EQ(f.Name(), u"Verdana");
  EXPECT_EQ(f.Color(), 0xFF0000);
  EXPECT_EQ(f.Style(), 0);
}

TEST(ApplyThemeLabelBounds, ScalesAndRoundsHalfAway) {
  ScaleGuard g(1.5f);
  TForm form(nullptr);
  TLabel* l = new TLabel(&form);
  // With autosize on, the label could fit itself to its caption and spoil the width and height
  // checked below.
  l->SetAutoSize(false);
  l->SetParent(&form);
  // At scale 1.5 three of the four numbers end in a half: 21 gives 31.5 and becomes 32, 33 gives
  // 49.5 and becomes 50, 5 gives 7.5 and becomes 8. The colour is passed on without a byte swap,
  // since that belongs to the parsing.
  ApplyThemeLabelBounds(l, TThemeRect{10, 21, 33, 5, 0x00AA00});
  EXPECT_EQ(l->Left(), 15);
  EXPECT_EQ(l->Top(), 32);
  EXPECT_EQ(l->Width(), 50);
  EXPECT_EQ(l->Height(), 8);
  EXPECT_EQ(l->Color(), 0x00AA00);
}

// ---- theme file keys

class ThemeKeys : public ztest::HermeticTest {};

TEST_F(ThemeKeys, EmptyFileGivesEveryDefault) {
  auto ini = TMemIniFile::FromText(u"");
  TThemeValues v;
  ReadThemeKeys(ini, v);
  EXPECT_EQ(ReadThemeVclStyle(ini), u"");
  // A colour key that is absent ends in the same red as one that can't be read, so a gap in a
  // theme shows on screen.
  for (TColor c : {v.ColorTabSelectedFont, v.ColorMainBack, v.MenuColorBack, v.ColorMsgBoxTopBack,
                   v.ColorStatsHistoF, v.ColorCellTargetSight, v.ColorTabNotSelectedBack})
    EXPECT_EQ(c, 0x0000FF);
  for (const TFontSpec* f : {&v.DefaultFont, &v.TabFont, &v.MenuFont, &v.MessageFont, &v.CellsMobileFont})
    EXPECT_EQ(*f, DefaultFontSpec());
  EXPECT_EQ(v.PcMainTabHeight, 40);
  EXPECT_EQ(v.PcSelectParamsTabHeight, 40);
  EXPECT_EQ(v.SgFilesHeight, 95);
  EXPECT_FALSE(v.PcSelectParamsOwnerDraw);
  EXPECT_FALSE(v.MenuOwnerDraw);
  EXPECT_TRUE(v.MenuLeftBorder);
  EXPECT_TRUE(v.ThumbnailDrawEdge);
  EXPECT_FALSE(v.SelectDirsBeveled);
  EXPECT_EQ(v.AnimSearchingTimer, 100);
  EXPECT_EQ(v.StatsDurationFormat, 0);
  EXPECT_EQ(v.CellHintBorderStyle, 0);
  EXPECT_EQ(v.ModeFileXRollover, TThemeRect{});
  EXPECT_EQ(v.TabMainTrims, TThemePair{});
  EXPECT_EQ(v.StatsHistoColors()[0], 0x0000FF);
}

// Section and key names are matched without regard to case, and spaces around the equals sign are
// dropped. The same key in [Other] must not override the one in [Common].
TEST_F(ThemeKeys, ValuesFromFileAnyCase) {
  auto path = tmp() / "Theme.ini";
  ztest::WriteFileBytes(path,
                        "; comment\r\n[COMMON]\r\nvclstyle = Carbon.vsf\r\ncolormainback=0x102030\r\n"
                        "MENUOWNERDRAW=2\r\nMenuLeftBorder=0\r\nTabFont=(Tahoma, 11, 0x01, 0x00FF00)\r\n"
                        "TabMainTrims=(2, 3)\r\nImagesRollover=(1, 2, 3, 4, 0x0000FF)\r\n"
                        "[scan]\r\nColorStatsHistoC=0xABCDEF\r\nSgFilesHeight=1\r\n"
                        "[Other]\r\nColorMainBack=0x000000\r\n");
  TMemIniFile ini(platform::FromUtf8(path.string()));
  TThemeValues v;
  ReadThemeKeys(ini, v);
  EXPECT_EQ(ReadThemeVclStyle(ini), u"Carbon.vsf");
  EXPECT_EQ(v.ColorMainBack, 0x302010);
  // The file says 2: a switch is on for this value too, not just for 1.
  EXPECT_TRUE(v.MenuOwnerDraw);
  EXPECT_FALSE(v.MenuLeftBorder);
  EXPECT_EQ(v.TabFont.Name, u"Tahoma");
  EXPECT_EQ(v.TabFont.Color, 0x00FF00);
  EXPECT_EQ(v.TabMainTrims, (TThemePair{2, 3}));
  EXPECT_EQ(v.ImagesRollover, (TThemeRect{1, 2, 3, 4, 0xFF0000}));
  // The colour comes from the [scan] section, so both sections are read in one call, each for its
  // own keys. 0xABCDEF has its bytes swapped to 0xEFCDAB.
  EXPECT_EQ(v.StatsHistoColors()[2], 0xEFCDAB);
  EXPECT_EQ(v.SgFilesHeight, 95);  // a key of another section is not read here
}

TEST_F(ThemeKeys, BadIntegerStopsTheReadAndKeepsEarlierValues) {
  auto ini = TMemIniFile::FromText(u"[Common]\nColorTabSelectedFont=0x00FF00\nPcMainTabHeight=\nDefaultFont=(Arial, 9, 0x00, 0x0)\n");
  TThemeValues v;
  // A key that is there but empty raises, while an absent one would give the default of 40. Keys
  // are read in the reader's own order and stored one by one, so after the exception the caller
  // holds a partly filled structure.
  EXPECT_THROW(ReadThemeKeys(ini, v), platform::Exception);
  EXPECT_EQ(v.ColorTabSelectedFont, 0x00FF00);
  EXPECT_EQ(v.ColorLabelErrFont, 0x0000FF);  // read before the bad key, with its default
  EXPECT_TRUE(v.DefaultFont.Name.empty());    // after it: untouched
}

// ---- owner-drawn menu items and tabs

namespace {
// Puts fixed menu and tab values into the global ThemeValues and restores the old ones at the end
// of the scope. It covers only the fields saved here; a test that changes another theme value has
// to restore that itself.
struct ThemeGuard {
  ThemeGuard() {
    auto& tv = ThemeValues;
    // The destructor reads these back by index, so the order here and the numbers there must
    // change together.
    saved = {tv.MenuColorBack, tv.MenuColorSelectedBack, tv.MenuColorSelectedFont, tv.MenuColorDisabledFont,
             tv.ColorTabSelectedFont, tv.ColorTabNotSelectedFont, tv.ColorTabNotSelectedBack};
    font = tv.MenuFont;
    tab = tv.TabFont;
    border = tv.MenuLeftBorder;
    // Colours set directly are already TColor values with blue on top, while those inside a font
    // spec go through the parser and are swapped. The greys used for the fonts read the same
    // either way.
    tv.MenuColorBack = 0xF0F0F0;
    tv.MenuColorSelectedBack = 0xE0A040;
    tv.MenuColorSelectedFont = 0xFFFFFF;
    tv.MenuColorDisabledFont = 0x808080;
    tv.MenuFont = ParseFontSpec(u"(Arial, 9, 0x00, 0x202020)");
    tv.MenuLeftBorder = true;
    tv.TabFont = ParseFontSpec(u"(Arial, 9, 0x00, 0x000000)");
    tv.ColorTabSelectedFont = 0x000000;
    tv.ColorTabNotSelectedFont = 0x404040;
    tv.ColorTabNotSelectedBack = 0x00C000;
  }
  ~ThemeGuard() {
    auto& tv = ThemeValues;
    tv.MenuColorBack = saved[0];
    tv.MenuColorSelectedBack = saved[1];
    tv.MenuColorSelectedFont = saved[2];
    tv.MenuColorDisabledFont = saved[3];
    tv.ColorTabSelectedFont = saved[4];
    tv.ColorTabNotSelectedFont = saved[5];
    tv.ColorTabNotSelectedBack = saved[6];
    tv.MenuFont = font;
    tv.TabFont = tab;
    tv.MenuLeftBorder = border;
  }
  std::vector<TColor> saved;
  TFontSpec font, tab;
  bool border;
};

TColor At(TBitmap& b, int x, int y) { return b.Canvas()->Pixel(x, y); }
}  // namespace

TEST(DrawThemedMenuItem, PlainItemBandLineAndText) {
  ThemeGuard g;
  TPopupMenu menu(nullptr);
  auto* item = new TMenuItem(&menu);
  item->SetCaption(u"Open");
  menu.Items()->Add(item);
  TBitmap b(200, 22, pf24bit);
  // The last argument says whether the item is selected; the selected look is checked in the check
  // mark test.
  DrawThemedMenuItem(item, b.Canvas(), Rect(0, 0, 200, 22), false);
  // The band is the menu grey 0.05 darker (lightness 240/255 - 0.05 gives 227), the line
  // beside it the band 0.1 darker (227/255 - 0.1 gives 201).
  EXPECT_EQ(At(b, 190, 20), 0xF0F0F0);
  EXPECT_EQ(At(b, 10, 20), 0xE3E3E3);
  EXPECT_EQ(At(b, 24, 20), 0xC9C9C9);
  int dark = 0;  // the caption is drawn from x = 28 in the font colour
  // Counts the pixels that differ from the back instead of comparing glyphs, because their exact
  // shape depends on the font and its smoothing. The low limit only proves that a caption was
  // drawn.
  for (int x = 28; x < 80; ++x)
    for (int y = 2; y < 18; ++y) dark += At(b, x, y) != 0xF0F0F0;
  EXPECT_GT(dark, 20);
}

TEST(DrawThemedMenuItem, SeparatorDrawsOnlyTheGreyLine) {
  ThemeGuard g;
  TPopupMenu menu(nullptr);
  auto* item = new TMenuItem(&menu);
  item->SetCaption(u"-");
  menu.Items()->Add(item);
  TBitmap b(200, 8, pf24bit);
  DrawThemedMenuItem(item, b.Canvas(), Rect(0, 0, 200, 8), false);
  // The line runs from the text start at x = 28 to x = 196, so it stops 3 pixels short of the
  // right edge at 200. The pixels at 27 and 197 pin down both ends.
  EXPECT_EQ(At(b, 28, 2), 0xD7D7D7);
  EXPECT_EQ(At(b, 196, 2), 0xD7D7D7);
  EXPECT_EQ(At(b, 197, 2), 0xF0F0F0);
  EXPECT_EQ(At(b, 27, 2), 0xF0F0F0);
  // Row 5 lies below the line and must be empty over its whole length, which also shows that the
  // caption "-" is not written as text there.
  for (int x = 28; x < 197; ++x) EXPECT_EQ(At(b, x, 5), 0xF0F0F0) << x;
  EXPECT_EQ(At(b, 24, 5), 0xC9C9C9);  // the line beside the band, as for a plain item
}

TEST(DrawThemedMenuItem, CheckMarksAndSelection) {
  ThemeGuard g;
  TPopupMenu menu(nullptr);
  auto* radio = new TMenuItem(&menu);
  // Empty captions keep text away from the marks, so a pixel in the font colour can only come from
  // the mark itself.
  radio->SetCaption(u"");
  radio->SetRadioItem(true);
  radio->SetChecked(true);
  menu.Items()->Add(radio);
  auto* box = new TMenuItem(&menu);
  box->SetCaption(u"");
  box->SetChecked(true);
  menu.Items()->Add(box);

  TBitmap r(60, 22, pf24bit), s(60, 22, pf24bit);
  DrawThemedMenuItem(radio, r.Canvas(), Rect(0, 0, 60, 22), false);
  DrawThemedMenuItem(box, s.Canvas(), Rect(0, 0, 60, 22), false);
  TColor text = 0x202020;
  EXPECT_EQ(At(r, 11, 10), text);  // centre of the 5 x 5 ellipse at (9, 8)
  EXPECT_NE(At(r, 9, 8), text);    // its corner stays clear
  // The box is a full 5 x 5 square at (9, 8), so x runs from 9 to 13 and y from 8 to 12, and x =
  // 14 is already outside it.
  for (int x = 9; x < 14; ++x)
    for (int y = 8; y < 13; ++y) EXPECT_EQ(At(s, x, y), text);
  EXPECT_NE(At(s, 14, 10), text);

  TBitmap sel(60, 22, pf24bit);
  DrawThemedMenuItem(box, sel.Canvas(), Rect(0, 0, 60, 22), true);
  EXPECT_EQ(At(sel, 50, 20), 0xE0A040);
  // The selection colour 0xE0A040 (hue 0.567, saturation 0.721, lightness 0.565): its frame
  // 0.3 darker and 0.2 more saturated, the band 0.05 darker, worked through by hand.
  EXPECT_EQ(At(sel, 0, 5), 0x814F05);  // frame
  EXPECT_EQ(At(sel, 1, 5), 0xDC952A);  // the band moved in by 1
  // The check mark takes the selected font colour here, not the 0x202020 of the menu font.
  EXPECT_EQ(At(sel, 11, 10), 0xFFFFFF);
}

TEST(SetMenuOwnerDraw, InstallsAndClearsOnTheWholeTree) {
  TPopupMenu menu(nullptr);
  auto* a = new TMenuItem(&menu);
  auto* sub = new TMenuItem(&menu);
  a->Add(sub);
  menu.Items()->Add(a);
  // The handler goes to the items at every depth tested, but not to the root that is passed in, as
  // the root is only the container of the menu's items.
  SetMenuOwnerDraw(menu.Items(), true);
  EXPECT_TRUE(bool(a->OnDrawItem));
  EXPECT_TRUE(bool(sub->OnDrawItem));
  EXPECT_FALSE(bool(menu.Items()->OnDrawItem));
  SetMenuOwnerDraw(menu.Items(), false);
  EXPECT_FALSE(bool(a->OnDrawItem));
  EXPECT_FALSE(bool(sub->OnDrawItem));
}

TEST(DrawPageControlTab, ColoursAndImagePositionForButtonTabs) {
  ThemeGuard g;
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 200);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetBounds(0, 0, 400, 200);
  TImageList images(nullptr, 24, 24);
  TBitmap glyph(24, 24, pf24bit);
  glyph.Canvas()->Brush()->SetColor(0x0000FF);
  glyph.Canvas()->FillRect(Rect(0, 0, 24, 24));
  images.Add(&glyph, nullptr);
  for (int i = 0; i < 2; ++i) {
    auto* ts = new TTabSheet(&form);
    ts->SetCaption(i ? u"Second" : u"First");
    ts->SetImageIndex(0);
    ts->SetPageControl(pc);
  }
  pc->SetTabHeight(30);
  pc->SetTabWidth(120);
  pc->SetStyle(tsButtons);
  pc->SetOwnerDraw(true);
  int drawn = 0;
  pc->OnDrawTab = [&](TPageControl* c, int index, const TRect& r, bool active) {
    ++drawn;
    // All four offset pairs are zero, so the distances measured below are the function's own, with
    // nothing added by a theme.
    DrawPageControlTab(c, index, r, active, &images, c->Pages(index)->Caption(), 0xFFFFFF, {0, 0}, {0, 0}, {0, 0},
                       {0, 0});
  };
  std::unique_ptr<TBitmap> shot(RenderToBitmap(pc));
  // Painting may draw a tab more than once, so only the lower limit is fixed: both tabs must have
  // been drawn.
  EXPECT_GE(drawn, 2);
  TRect r0 = pc->TabRect(0), r1 = pc->TabRect(1);
  // Makes sure that the tab is wide enough for its right-hand sample point to lie clear of the 24
  // pixel image.
  ASSERT_GT(r0.Width(), 100);
  int imgY = r0.Top + (r0.Height() - 24) / 2;
  // Selected tab: white back; the image 4 pixels to the right of the tab's left edge.
  EXPECT_EQ(At(*shot, r0.Right - 3, r0.Bottom - 2), 0xFFFFFF);
  // Two neighbouring pixels fix the image's left edge: offset 4 is already image, offset 3 still
  // the tab's back. The row is 5 below the image's top, well inside it.
  EXPECT_EQ(At(*shot, r0.Left + 4, imgY + 5), 0x0000FF);
  EXPECT_EQ(At(*shot, r0.Left + 3, imgY + 5), 0xFFFFFF);
  // Unselected tab: its own back, image at the same offset.
  EXPECT_EQ(At(*shot, r1.Right - 3, r1.Bottom - 2), 0x00C000);
  EXPECT_EQ(At(*shot, r1.Left + 4, r1.Top + (r1.Height() - 24) / 2 + 5), 0x0000FF);
  EXPECT_EQ(At(*shot, r1.Left + 3, r1.Top + (r1.Height() - 24) / 2 + 5), 0x00C000);
}

TEST(DrawPageControlTab, HiddenTabsTakeThePageImageOfTheirOwnPage) {
  ThemeGuard g;
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetBounds(0, 0, 400, 200);
  TImageList images(nullptr, 24, 24);
  for (TColor c : {TColor(0x0000FF), TColor(0x00FF00)}) {
    TBitmap glyph(24, 24, pf24bit);
    glyph.Canvas()->Brush()->SetColor(c);
    glyph.Canvas()->FillRect(Rect(0, 0, 24, 24));
    images.Add(&glyph, nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    auto* ts = new TTabSheet(&form);
    ts->SetCaption(i ? u"Shown" : u"Hidden");
    ts->SetImageIndex(i);
    // Only the second page keeps its tab, so tab position 0 and page index 0 stand for different
    // pages.
    ts->SetTabVisible(i == 1);
    ts->SetPageControl(pc);
  }
  pc->SetTabHeight(30);
  pc->SetTabWidth(120);
  pc->SetStyle(tsButtons);
  pc->SetOwnerDraw(true);
  pc->OnDrawTab = [&](TPageControl* c, int index, const TRect& r, bool active) {
    DrawPageControlTab(c, index, r, active, &images, u"x", 0xFFFFFF, {0, 0}, {0, 0}, {0, 0}, {0, 0});
  };
  std::unique_ptr<TBitmap> shot(RenderToBitmap(pc));
  TRect r0 = pc->TabRect(0);
  // The sample lies inside the image, which starts 4 pixels from the tab's edge. Green is the
  // image of the shown page; an image chosen by tab position would be the red one of the hidden
  // page.
  EXPECT_EQ(At(*shot, r0.Left + 8, r0.Top + (r0.Height() - 24) / 2 + 5), 0x00FF00);
}

// Owner-drawn tabs with pictures and no fixed width: each tab is wide enough for its picture and,
// after it, its whole caption at the main page control's text offset, in the tab font.
TEST(DrawPageControlTab, TabsWithPicturesHoldTheirWholeCaption) {
  ThemeGuard g;
  ThemeValues.TabFont = ParseFontSpec(u"(Arial, 10, 0x00, 0x000000)");
  TForm form(nullptr);
  form.SetBounds(0, 0, 900, 200);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetBounds(0, 0, 900, 200);
  // The control gets the same font that the tabs are painted with, so that widths worked out from
  // its font match the captions as drawn.
  ApplyFontSpec(pc->Font(), ThemeValues.TabFont, FONT_PART_ALL, 1.0f);
  TImageList images(nullptr, 24, 24);
  TBitmap glyph(24, 24, pf24bit);
  images.Add(&glyph, nullptr);
  const UnicodeString captions[] = {u"Search", u"Results", u"Configuration", u"Help", u"About"};
  for (const UnicodeString& c : captions) {
    auto* ts = new TTabSheet(&form);
    ts->SetCaption(c);
    ts->SetPageControl(pc);
  }
  pc->SetOwnerDraw(true);
  // The image list goes to the control as well as to the drawing function, because no tab width is
  // set and the control has to allow for the picture itself.
  pc->SetImages(&images);
  pc->OnDrawTab = [&](TPageControl* c, int index, const TRect& r, bool active) {
    DrawPageControlTab(c, index, r, active, &images, c->Pages(index)->Caption(), 0xFFFFFF, {0, 0}, {6, 0}, {0, 0},
                       {6, 0});
  };
  std::unique_ptr<TBitmap> shot(RenderToBitmap(pc));
  // The bitmap is never drawn on; its canvas only measures text in the tab font, so its size
  // doesn't matter.
  TBitmap probe(4, 4);
  ApplyFontSpec(probe.Canvas()->Font(), ThemeValues.TabFont, FONT_PART_ALL, 1.0f);
  for (int i = 0; i < 5; ++i) {
    const TRect r = pc->TabRect(i);
    // Adds up 24 for the picture, 2 for the gap, 6 for the text offset and the caption's width. A
    // caption 40 pixels wide therefore needs a tab of at least 72.
    EXPECT_LE(r.Left + 24 + 2 + 6 + probe.Canvas()->TextWidth(captions[i]), r.Right) << platform::ToUtf8(captions[i]);
  }
}
