// Build-time tool of the add-on archives:
//   zelkora_assets pictures <blue|night> <theme folder> <frames folder>
//     draws every picture of a theme (and its progress-cell frames) from code;
//   zelkora_assets pack <source folder> <archive>
//     packs a folder's content as an add-on archive: 7-Zip with the archive password (handed to
//     the tool on its standard input), then XORed with the add-on key.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/CharCrypt.h"
#include "foundation/LibGenShell.h"
#include "foundation/ProgramFolders.h"
#include "foundation/ThemesDraw.h"
#include "platform/fsutil.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"

using namespace ui;

namespace {

// Draws theme pictures from one colour table, or turns a folder into a scrambled archive,
// depending on the first argument. For pictures, main picks a Palette and passes it to Pictures,
// which holds one Painter. The Painter's methods create a bitmap, fill it through Gradient or
// Clear, add shapes and then signs, and store it through Save. Write errors are counted rather
// than ending the run, and the total decides the exit code. Pack stands apart: it needs no toolkit
// start and stops at its first failing step.
struct Palette {
  TColor back, panel, left, accent, accentDark, text, light, mark;
  TColor start;  // the Start button's face, dark enough for the theme's light "StartFont"
};

// Values follow the order of Palette's fields, with the Start button's face last. Here it equals
// accentDark.
const Palette kBlue = {RGB(0xEE, 0xF3, 0xF9), RGB(0xDC, 0xE6, 0xF2), RGB(0x2B, 0x5C, 0x94), RGB(0x2E, 0x7B, 0xD6),
                       RGB(0x1B, 0x4F, 0x8C), RGB(0x1A, 0x24, 0x33), RGB(0xFF, 0xFF, 0xFF), RGB(0xF2, 0xB1, 0x1B),
                       RGB(0x1B, 0x4F, 0x8C)};
const Palette kNight = {RGB(0x1E, 0x21, 0x26), RGB(0x2A, 0x2E, 0x35), RGB(0x15, 0x17, 0x1B), RGB(0xF2, 0x9D, 0x38),
                        RGB(0xB8, 0x6E, 0x1C), RGB(0xE6, 0xE9, 0xEE), RGB(0x3A, 0x3F, 0x47), RGB(0x5B, 0xC0, 0xBE),
                        RGB(0x6E, 0x42, 0x11)};

// Packs a colour as 0xAARRGGBB, the layout written into the ScanLine rows. The default alpha of
// 255 gives an opaque pixel.
uint32_t Argb(TColor c, uint8_t a = 255) {
  return (uint32_t(a) << 24) | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Blends each channel separately: t = 0 gives a, t = 1 gives b. Keep t within 0 to 1, since a
// result outside 0 to 255 would wrap in the uint8_t cast. Example: red 27 mixed with 0 at 0.3 is
// 18.9, rounded to 19.
TColor Mix(TColor a, TColor b, double t) {
  const auto m = [t](int x, int y) { return uint8_t(std::lround(x + (y - x) * t)); };
  return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

// A vertical gradient over the whole bitmap.
void Gradient(TBitmap& b, TColor top, TColor bottom) {
  for (int y = 0; y < b.Height(); ++y) {
    // Dividing by the height less one makes the first row exactly top and the last exactly bottom:
    // at height 47, row 23 is 23/46, the even mix. A one-row bitmap takes top, which avoids
    // dividing by zero.
    const uint32_t v = Argb(Mix(top, bottom, b.Height() > 1 ? double(y) / (b.Height() - 1) : 0));
    uint32_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) row[x] = v;
  }
  b.Changed();
}

// Sets all four bytes to zero, alpha included, so whatever is not drawn over afterwards stays
// transparent.
void Clear(TBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint32_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) row[x] = 0;
  }
  b.Changed();
}

// Centres the sign in the bitmap. Call it after the shape is drawn, or the shape's fill would
// cover the sign.
void Text(TBitmap& b, const UnicodeString& s, TColor c, int height, bool bold = true) {
  TCanvas* k = b.Canvas();
  // A clear brush keeps the text from painting a box behind its letters.
  k->Brush()->SetStyle(bsClear);
  k->Font()->SetName(u"DejaVu Sans");
  k->Font()->SetStyle(bold ? fsBold : 0);
  k->Font()->SetHeight(-height);
  k->Font()->SetColor(c);
  // Measured only after name, style, height and colour are set, because the extent depends on the
  // font. A sign larger than the bitmap gets a negative offset and overhangs both sides equally.
  const TSize e = k->TextExtent(s);
  k->TextOut((b.Width() - e.cx) / 2, (b.Height() - e.cy) / 2, s);
}

// The inset is taken off all four sides, so a 24 by 24 bitmap with inset 1 gets an ellipse from 1
// to 23. A bitmap that is not square gets an oval.
void Disc(TBitmap& b, TColor fill, TColor edge, int inset) {
  TCanvas* k = b.Canvas();
  k->SetAntialias(true);
  k->Pen()->SetColor(edge);
  k->Brush()->SetColor(fill);
  k->Ellipse(inset, inset, b.Width() - inset, b.Height() - inset);
}

void Box(TBitmap& b, TColor fill, TColor edge, int inset) {
  TCanvas* k = b.Canvas();
  k->Pen()->SetColor(edge);
  k->Brush()->SetColor(fill);
  k->Rectangle(inset, inset, b.Width() - inset, b.Height() - inset);
}

// Creates the parent folder first, so callers need not prepare the tree. The path must contain a
// slash: without one, the whole path would be taken as the folder. Returns false when the folder
// cannot be made.
bool Save(TBitmap& b, const UnicodeString& path) {
  const size_t slash = path.rfind(u'/');
  if (platform::ForceFolders(path.substr(0, slash)) != 0) return false;
  b.Changed();
  b.SaveToFile(path);
  return true;
}

// Holds the palette by reference, so it must outlive the painter; kBlue and kNight do. Relative
// names start with a slash because they are appended directly to root.
struct Painter {
  const Palette& p;
  UnicodeString root;
  int failures = 0;

  // Counts a failure and carries on, so one run tries the remaining pictures too.
  void Put(TBitmap& b, const char16_t* rel) {
    if (!Save(b, root + rel)) ++failures;
  }
  // A glyph picture: a coloured mark with a sign on a clear background.
  void Glyph(const char16_t* rel, int w, int h, TColor fill, const UnicodeString& sign, bool round = true) {
    TBitmap b(w, h);
    Clear(b);
    // The edge is the fill moved 30% towards the text colour, which sets it off in both themes.
    if (round) Disc(b, fill, Mix(fill, p.text, 0.3), 1);
    else Box(b, fill, Mix(fill, p.text, 0.3), 1);
    // The sign takes three fifths of the height, but at least 6: a height of 24 gives 14, and 16
    // gives 9.
    if (!sign.empty()) Text(b, sign, p.light, std::max(6, h * 3 / 5));
    // Marks the alpha channel as meaningful, so that the cleared surroundings are stored as
    // transparent.
    b.SetAlphaFormat(afDefined);
    Put(b, rel);
  }
  // An opaque picture: the gradient covers each pixel, so no alpha format is set. An optional sign
  // takes half the height, at least 8.
  void Panel(const char16_t* rel, int w, int h, TColor top, TColor bottom, const UnicodeString& sign = {}) {
    TBitmap b(w, h);
    Gradient(b, top, bottom);
    if (!sign.empty()) Text(b, sign, p.light, std::max(8, h / 2));
    Put(b, rel);
  }
  // Button glyphs are stored as bitmaps, on the panel colour.
  void Bmp(const char16_t* rel, TColor fill, const UnicodeString& sign) {
    TBitmap b(24, 24, pf24bit);
    // Equal end colours turn the gradient into a flat fill. The panel colour stands in for
    // transparency around the disc.
    Gradient(b, p.panel, p.panel);
    Disc(b, fill, Mix(fill, p.text, 0.3), 2);
    Text(b, sign, p.light, 13);
    Put(b, rel);
  }
};

// Draws the whole set for one theme and returns how many pictures failed. The numbers in the file
// names match the array indexes, so keep names, signs and colours in the same order.
int Pictures(const Palette& p, const UnicodeString& root, const UnicodeString& frames) {
  Painter d{p, root};
  // Start button states.
  const TColor start[4] = {Mix(p.start, p.panel, 0.5), Mix(p.start, p.accent, 0.2), p.start,
                           Mix(p.start, RGB(0, 0, 0), 0.3)};
  const char16_t* startFiles[4] = {u"/Common/Start/0-Disabled.png", u"/Common/Start/1-RollOver.png",
                                   u"/Common/Start/2-Default.png", u"/Common/Start/3-Down.png"};
  // The upper edge is the state's colour moved 15% towards "light", the lower edge the colour
  // itself.
  for (int i = 0; i < 4; ++i) d.Panel(startFiles[i], 140, 47, Mix(start[i], p.light, 0.15), start[i]);
  // Main tabs: nine signs.
  const char16_t* tabSigns[9] = {u"\u2315", u"\u2261", u"\u2699", u"?", u"i", u"\u2605", u"\u2302", u"\u270E", u"\u2691"};
  for (int i = 0; i < 9; ++i) {
    UnicodeString rel = u"/Common/MainTabs/" + IntToStr(i) + u".png";
    d.Glyph(rel.c_str(), 24, 24, i % 2 ? p.accentDark : p.accent, tabSigns[i]);
  }
  // Folder-tree check boxes: unchecked, checked, partial, each plain and under the mouse.
  for (int i = 0; i < 6; ++i) {
    TBitmap b(15, 15);
    Clear(b);
    // The index holds two facts: i % 3 is the state and i >= 3 means under the mouse. So 4 is
    // checked under the mouse, with a face tinted 20% towards the accent.
    Box(b, i >= 3 ? Mix(p.light, p.accent, 0.2) : p.light, p.accentDark, 1);
    if (i % 3 == 1) Text(b, u"\u2713", p.accentDark, 11);
    if (i % 3 == 2) {
      b.Canvas()->Brush()->SetColor(p.accent);
      // A 7 by 7 square, with 4 pixels left free on each side of the 15-pixel box.
      b.Canvas()->FillRect(Rect(4, 4, 11, 11));
    }
    b.SetAlphaFormat(afDefined);
    // The temporary string lives until the end of this statement, so the pointer stays valid
    // throughout Put.
    d.Put(b, (u"/Common/TreeExCheckBox/" + IntToStr(i) + u".png").c_str());
  }
  d.Panel(u"/Common/imFond.png", 64, 64, p.back, p.panel);
  d.Panel(u"/Common/imFondGrey.png", 64, 64, Mix(p.back, RGB(128, 128, 128), 0.3), Mix(p.panel, RGB(128, 128, 128), 0.3));
  d.Glyph(u"/Common/ModeChecked.png", 16, 16, p.accent, u"\u2713");
  d.Glyph(u"/Common/ModeUnchecked.png", 16, 16, Mix(p.panel, p.text, 0.25), u"");
  d.Panel(u"/Common/imScanConfig.png", 180, 120, p.left, p.accentDark, u"\u2315");
  d.Panel(u"/Common/imXxxLeft.png", 40, 200, p.left, p.accentDark);
  d.Panel(u"/Common/PrepareGroupPool/imNumFiles.png", 32, 32, p.accent, p.accentDark, u"#");
  d.Panel(u"/Common/PrepareGroupPool/imNumItems.png", 32, 32, p.accentDark, p.accent, u"\u03A3");
  d.Bmp(u"/Common/SelectGP/Photos.bmp", p.accent, u"\u25A3");
  d.Bmp(u"/Common/SelectGP/Videos.bmp", p.accentDark, u"\u25B6");
  d.Bmp(u"/Common/SelectGP/Audios.bmp", p.mark, u"\u266A");
  // The ribbon, scrambled with the theme picture key.
  {
    TBitmap b(600, 60);
    Gradient(b, p.left, p.accentDark);
    Text(b, u"Zelkora", p.light, 30);
    const UnicodeString png = root + u"/Common/Ribbon/Ribbon.png";
    // The order matters: the picture is scrambled under its .png name and only then renamed, so
    // the .pngx name never receives a plain picture. The chain stops at the first failing step and
    // counts as one failure.
    if (!Save(b, png) || XorFile(png, DefaultThemePictureKey()) != 0 ||
        platform::RenameReplace(png, root + u"/Common/Ribbon/Ribbon.pngx") != 0)
      ++d.failures;
  }
  // The search pages.
  d.Panel(u"/Scan/imLeft/imLeft.png", 40, 200, p.left, p.accentDark);
  d.Panel(u"/Scan/Progress/0-Normal.png", 200, 12, p.accent, p.accentDark);
  const char16_t* col0[3] = {u"/Scan/ilColumn0/00-GroupId.png", u"/Scan/ilColumn0/01-NumFiles.png",
                             u"/Scan/ilColumn0/02-VolDupl.png"};
  const char16_t* col0Signs[3] = {u"#", u"n", u"\u03A3"};
  for (int i = 0; i < 3; ++i) d.Glyph(col0[i], 18, 20, p.accent, col0Signs[i], false);
  // The figures' sheets are drawn behind their labels: light and plain.
  d.Panel(u"/Scan/Stats/Sheets/imStatsFiles.png", 48, 48, p.panel, Mix(p.panel, p.light, 0.5));
  d.Panel(u"/Scan/Stats/Sheets/imStatsFolders.png", 48, 48, p.panel, Mix(p.panel, p.light, 0.5));
  const char16_t* stats[4] = {u"/Scan/Stats/ilTabs/0-imFiles.png", u"/Scan/Stats/ilTabs/1-imHisto.png",
                              u"/Scan/Stats/ilTabs/2-imHisto.png", u"/Scan/Stats/ilTabs/3-imFolders.png"};
  for (int i = 0; i < 4; ++i) d.Glyph(stats[i], 9, 8, i % 2 ? p.mark : p.accent, u"", false);
  d.Panel(u"/Scan/ilTab/0-Default.png", 200, 40, p.panel, Mix(p.panel, p.text, 0.1));
  d.Panel(u"/Scan/ilTab/1-Selected.png", 200, 40, Mix(p.accent, p.light, 0.2), p.accent);
  d.Panel(u"/Scan/ilTab/2-Rollover.png", 200, 40, Mix(p.panel, p.accent, 0.3), Mix(p.panel, p.accent, 0.5));
  const char16_t* close[3] = {u"/Scan/ilTabClose/0-Default.png", u"/Scan/ilTabClose/1-Rollover.png",
                              u"/Scan/ilTabClose/2-Down.png"};
  // Grey at rest, red under the mouse, darker red when pressed.
  const TColor closeFill[3] = {Mix(p.panel, p.text, 0.4), RGB(0xD9, 0x30, 0x25), RGB(0x9E, 0x1F, 0x17)};
  for (int i = 0; i < 3; ++i) d.Glyph(close[i], 18, 18, closeFill[i], u"\u00D7");
  const char16_t* kinds[4] = {u"0-FileX.png", u"1-Image.png", u"2-Video.png", u"3-Audio.png"};
  const char16_t* kindSigns[4] = {u"\u2261", u"\u25A3", u"\u25B6", u"\u266A"};
  for (int i = 0; i < 4; ++i) {
    d.Glyph((u"/Scan/ilIconGP/Normal/" + UnicodeString(kinds[i])).c_str(), 48, 60, i % 2 ? p.accentDark : p.accent,
            kindSigns[i], false);
    d.Glyph((u"/Scan/ilIconGP/Small/" + UnicodeString(kinds[i])).c_str(), 24, 30, i % 2 ? p.accentDark : p.accent,
            kindSigns[i], false);
  }
  d.Glyph(u"/Scan/IconCells/0-Anomaly.png", 16, 16, RGB(0xD9, 0x30, 0x25), u"!");
  d.Bmp(u"/Scan/PauseStop/Pause.bmp", p.accent, u"\u2016");
  d.Bmp(u"/Scan/PauseStop/Stop.bmp", RGB(0xD9, 0x30, 0x25), u"\u25A0");
  d.Bmp(u"/Scan/ilFilterGP/FilterImage.bmp", p.accent, u"\u25A3");
  d.Bmp(u"/Scan/ilFilterGP/FiltersVideo.bmp", p.accentDark, u"\u25B6");
  d.Bmp(u"/Scan/ilFilterGP/FiltersAudio.bmp", p.mark, u"\u266A");
  d.Bmp(u"/Scan/ilFilterFileX/FilterFiles.bmp", p.accent, u"\u2261");
  d.Bmp(u"/Scan/ilFilterFileX/FilterFolders.bmp", p.accentDark, u"\u25A4");
  // Twelve frames of a spinning arc, scrambled, for the progress-cell archive.
  for (int n = 0; n < 12; ++n) {
    TBitmap b(66, 66);
    Clear(b);
    TCanvas* k = b.Canvas();
    k->SetAntialias(true);
    // Dots sit 30 degrees apart on a circle of radius 22 around the centre (33, 33), clockwise
    // from the top. Dot 3 lies at (55, 33).
    for (int dot = 0; dot < 12; ++dot) {
      const double a = dot * M_PI / 6;
      const int cx = 33 + int(std::lround(22 * std::sin(a))), cy = 33 - int(std::lround(22 * std::cos(a)));
      // Steps clockwise from the frame's leading dot, scaled to 0 to 1; adding 12 keeps the
      // remainder from going negative. In frame 2, dot 2 gives 0 (full accent, radius 6), while
      // dot 1 gives 11/11 (panel colour, radius 3). Each frame thus moves the bright dot one place
      // clockwise.
      const double fade = double((dot - n + 12) % 12) / 11;
      const TColor c = Mix(p.accent, p.panel, fade);
      k->Pen()->SetColor(c);
      k->Brush()->SetColor(c);
      const int r = 3 + int(std::lround(3 * (1 - fade)));
      k->Ellipse(cx - r, cy - r, cx + r, cy + r);
    }
    b.SetAlphaFormat(afDefined);
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.png", n);
    const UnicodeString png = frames + platform::FromUtf8(name);
    if (!Save(b, png) || XorFile(png, DefaultThemePictureKey()) != 0 || platform::RenameReplace(png, png + u"x") != 0)
      ++d.failures;
  }
  return d.failures;
}

// Returns a process exit code: 0 when packed and scrambled, 1 when either step fails.
int Pack(const UnicodeString& source, const UnicodeString& archive) {
  // 7-Zip's "a" command adds to an archive that already exists. An earlier result is scrambled and
  // could not be opened, so it goes first.
  platform::RemoveFile(archive);
  // The password is sent twice because 7-Zip asks for it and then asks again to verify it.
  const AnsiString input = platform::ToUtf8(AddOnArchivePassword()) + "\n" + platform::ToUtf8(AddOnArchivePassword()) + "\n";
  const int32_t code = RunAndWait(Get7zExePath(), {u"a", u"-t7z", u"-bd", u"-mhe=on", u"-p", u"--", archive, source + u"/*"},
                                  true, &input);
  if (code != 0) {
    std::fprintf(stderr, "7-Zip failed with %d\n", code);
    return 1;
  }
  if (XorFile(archive, AddOnArchiveKey()) != 0) {
    std::fprintf(stderr, "cannot scramble the archive\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  // The sizes include the program name. An unknown theme falls through to the usage text and exit
  // code 2.
  if (a.size() == 5 && a[1] == "pictures" && (a[2] == "blue" || a[2] == "night")) {
    Application->Initialize();
    const UnicodeString frames = platform::FromNativeName(a[4]);
    if (platform::ForceFolders(frames) != 0) return 1;
    const int failures = Pictures(a[2] == "blue" ? kBlue : kNight, platform::FromNativeName(a[3]), frames);
    if (failures) std::fprintf(stderr, "%d pictures could not be written\n", failures);
    return failures ? 1 : 0;
  }
  if (a.size() == 4 && a[1] == "pack") return Pack(platform::FromNativeName(a[2]), platform::FromNativeName(a[3]));
  std::fprintf(stderr, "usage: zelkora_assets pictures <blue|night> <theme folder> <frames folder>\n"
                       "       zelkora_assets pack <source folder> <archive>\n");
  return 2;
}
