/*
 * Paints the check-box tree's pictures in code and fills three image lists with them: expand
 * arrows, node kind icons and check boxes. Each fill function sets the list's image size first,
 * then loops over the image indexes, drawing every picture on a fresh transparent bitmap and
 * adding it in loop order. That order is the contract with whoever picks an image, since an index
 * encodes the state or kind shown. Kind icons go through helpers that work on a 16-unit grid, so
 * one set of shapes serves any requested size.
 */
#include "places/TreeExImages.h"

#include <memory>
#include <vector>

using namespace ui;

namespace {
// Clears every pixel, alpha included, so that only what is drawn later shows up over the row
// behind the image.
std::unique_ptr<TBitmap> Blank(int w, int h) {
  auto b = std::make_unique<TBitmap>(w, h, pf32bit);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) row[x] = 0;  // transparent
  }
  b->SetTransparent(true);
  b->SetAlphaFormat(afDefined);
  return b;
}

// Coordinates on a 16-unit grid, scaled to the icon size.
struct Pen16 {
  TCanvas* c;
  float k;
  // Adding 0.5 before the cut rounds to the nearest pixel, which holds for the non-negative
  // coordinates used here. At size 24, k is 1.5 and 5.5 becomes int(8.75), so 8.
  int S(float v) const { return int(v * k + 0.5f); }
  // Scales the edges rather than the width, so shapes sharing a grid coordinate meet on the same
  // pixel at any size.
  void Box(float l, float t, float r, float b, TColor fill, TColor line) {
    c->Brush()->SetColor(fill);
    c->Pen()->SetColor(line);
    c->Rectangle(S(l), S(t), S(r), S(b));
  }
  void Poly(std::vector<std::pair<float, float>> pts, TColor fill, TColor line) {
    std::vector<TPoint> p;
    for (auto& q : pts) p.push_back({S(q.first), S(q.second)});
    c->Brush()->SetColor(fill);
    c->Pen()->SetColor(line);
    c->Polygon(p);
  }
  void Disc(float l, float t, float r, float b, TColor fill, TColor line) {
    c->Brush()->SetColor(fill);
    c->Pen()->SetColor(line);
    c->Ellipse(S(l), S(t), S(r), S(b));
  }
};

// The front panel is painted over the tabbed outline, and the optional badge comes last to stay on
// top; clNone means no badge.
void Folder(Pen16& p, TColor body, TColor mark) {
  p.Poly({{1, 4}, {6, 4}, {7.5f, 5.5f}, {15, 5.5f}, {15, 14}, {1, 14}}, body, 0x1F6FA8);
  p.Box(1, 7, 15, 14, body, 0x1F6FA8);
  if (mark != clNone) p.Disc(9, 8.5f, 14, 13.5f, mark, 0x404040);
}

void Drive(Pen16& p, TColor body, TColor led) {
  p.Box(1, 5, 15, 12, body, 0x505050);
  p.Box(2, 9, 14, 11, 0x909090, 0x909090);
  p.Box(11.5f, 6.5f, 13.5f, 8, led, led);
}

// Shapes are painted back to front, so the order of calls within a case matters.
void DrawKind(TCanvas* c, int kind, int size) {
  Pen16 p{c, float(size) / 16.0f};
  c->SetAntialias(true);
  switch (kind) {
    case 1:  // This PC: a monitor
      p.Box(1, 2, 15, 11, 0x6B4A2A, 0x3A2A1A);
      p.Box(2.5f, 3.5f, 13.5f, 9.5f, 0xE0B060, 0xE0B060);
      p.Box(6, 11, 10, 13, 0x707070, 0x505050);
      p.Box(3.5f, 13, 12.5f, 14.5f, 0x909090, 0x505050);
      break;
    case 2:  // Network: linked screens
    case 9:  // a server
      p.Box(kind == 9 ? 4 : 1, 1, kind == 9 ? 12 : 8, 15, 0xB0B0B0, 0x404040);
      // Gives four slots, at y = 3, 6, 9 and 12; the last ends at 13.5, still inside the case that
      // ends at 15.
      for (float y = 3; y < 13; y += 3) p.Box(kind == 9 ? 5.5f : 2.5f, y, kind == 9 ? 10.5f : 6.5f, y + 1.5f, 0x505050, 0x505050);
      if (kind == 2) {
        p.Box(10, 5, 15, 10, 0xE0B060, 0x3A2A1A);
        p.Box(8, 12, 15, 13, 0x2A8A2A, 0x2A8A2A);
      }
      break;
    case 3: Drive(p, 0xC8C8C8, 0x30B030); p.Box(2, 2, 6, 4.5f, 0xD08020, 0xD08020); break;
    case 4: Drive(p, 0xC8C8C8, 0x30B030); break;
    case 5: Drive(p, 0x9CD0E8, 0x2080F0); p.Box(5, 12, 11, 15, 0x707070, 0x404040); break;
    case 6:  // network drive or share
      Drive(p, 0xC8C8C8, 0x30B030);
      p.Box(7, 12, 9, 15, 0x2A8A2A, 0x2A8A2A);
      p.Box(3, 14, 13, 15.5f, 0x2A8A2A, 0x2A8A2A);
      break;
    case 7:  // optical
      p.Disc(1, 1, 15, 15, 0xE8E0D8, 0x606060);
      p.Disc(6, 6, 10, 10, 0xFFFFFF, 0x606060);
      break;
    case 8: Folder(p, 0x4CC8F8, clNone); break;
    case 10:  // external devices: a phone
    case 18:
      p.Box(4, 1, 12, 15, 0x303030, 0x202020);
      p.Box(5, 2.5f, 11, 12, kind == 10 ? 0xE0B060 : 0x70D070, kind == 10 ? 0xE0B060 : 0x70D070);
      break;
    case 11:  // quick access: a star
      p.Poly({{8, 1}, {10, 6}, {15, 6}, {11, 9.5f}, {12.5f, 15}, {8, 11.5f}, {3.5f, 15}, {5, 9.5f}, {1, 6}, {6, 6}},
             0x20B8F0, 0x1070A0);
      break;
    case 12: Folder(p, 0x4CC8F8, 0xF0F0F0); break;
    case 13: Folder(p, 0x4CC8F8, 0x40A040); break;
    case 14: Folder(p, 0x4CC8F8, 0x4040D0); break;
    case 15: Folder(p, 0x4CC8F8, 0xD04080); break;
    case 16: Folder(p, 0x4CC8F8, 0x30A0FF); break;
    case 17:  // desktop
      p.Box(1, 2, 15, 12, 0xD09040, 0x604020);
      p.Box(5, 12, 11, 14, 0x808080, 0x505050);
      break;
    case 19: case 20: case 21: case 22: case 24: case 25: case 26: case 27: case 28: {
      // cloud folders: a cloud over a folder, tinted per service
      static const TColor tint[] = {0xD07820, 0xE06000, 0x30A030, 0xC0C0C0, 0, 0x2020D0, 0xC0A020,
                                    0xD0A000, 0x40A0E0, 0x808080};
      Folder(p, 0x4CC8F8, clNone);
      // The table starts at kind 19, so kind 24 reads entry 5, 0x2020D0. Entry 4 belongs to kind
      // 23, which never gets here; its 0 only keeps the later entries aligned.
      TColor t = tint[kind - 19];
      p.Disc(3, 6, 9, 12, t, t);
      p.Disc(6, 4.5f, 13, 11.5f, t, t);
      p.Box(4, 9, 13, 12, t, t);
      break;
    }
    case 29:  // search for files: a magnifier over a page
    case 30:  // compare files: two pages
      p.Box(2, 1, 11, 15, 0xFFFFFF, 0x606060);
      if (kind == 30) p.Box(6, 3, 15, 15, 0xF0F0F0, 0x606060);
      else {
        p.Disc(6, 6, 13, 13, 0xF0E0C0, 0x303030);
        p.Box(12, 12, 15, 15, 0x303030, 0x303030);
      }
      break;
    default: break;  // 0 (the root) and 23 have no picture
  }
}
}  // namespace

// The index is 2 for expanded plus 1 for hot: 0 is a plain collapsed arrow, 3 a hot expanded one.
void MakeTreeExArrowImages(TImageList* list) {
  list->SetSize(15, 15);
  for (int i = 0; i < 4; ++i) {
    auto b = Blank(15, 15);
    TCanvas* c = b->Canvas();
    c->SetAntialias(true);
    bool expanded = i >= 2, hot = i % 2 == 1;
    TColor col = hot ? 0xD08020 : 0x707070;
    c->Brush()->SetColor(col);
    c->Pen()->SetColor(col);
    if (expanded) c->Polygon({{3, 5}, {12, 5}, {7, 11}});
    else c->Polygon({{5, 2}, {11, 7}, {5, 12}});
    c->ReleasePainter();
    // The bitmap stays owned by b and is freed at the end of this pass.
    list->Add(b.get(), nullptr);
  }
}

void MakeTreeExKindIcons(TImageList* list, int iconSize) {
  list->SetSize(iconSize, iconSize);
  // The image index equals the kind, so kinds without a picture still add a blank image; skipping
  // one would shift all icons after it.
  for (int kind = 0; kind <= 30; ++kind) {
    auto b = Blank(iconSize, iconSize);
    DrawKind(b->Canvas(), kind, iconSize);
    b->Canvas()->ReleasePainter();
    list->Add(b.get(), nullptr);
  }
}

// The index is the check state (0 unchecked, 1 checked, 2 partial) plus 3 for the grey set, so 5
// is a grey partial box.
void MakeTreeExCheckBoxImages(TImageList* list) {
  list->SetSize(13, 13);
  for (int i = 0; i < 6; ++i) {
    auto b = Blank(13, 13);
    TCanvas* c = b->Canvas();
    bool grey = i >= 3;
    int state = i % 3;
    c->Brush()->SetColor(grey ? 0xE0E0E0 : 0xFFFFFF);
    c->Pen()->SetColor(grey ? 0xA0A0A0 : 0x505050);
    c->Rectangle(0, 0, 13, 13);
    TColor mark = grey ? 0xA0A0A0 : 0x2A7A20;
    if (state == 1) {
      c->Pen()->SetColor(mark);
      c->Pen()->SetWidth(2);
      c->MoveTo(3, 6);
      c->LineTo(5, 9);
      c->LineTo(10, 3);
    } else if (state == 2) {
      c->Brush()->SetColor(mark);
      c->Pen()->SetColor(mark);
      // Leaves a margin of three pixels on each side of the 13-pixel box.
      c->Rectangle(3, 3, 10, 10);
    }
    c->ReleasePainter();
    list->Add(b.get(), nullptr);
  }
}
