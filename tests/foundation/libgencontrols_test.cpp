/*
 * Tests drawing and control helpers on off-screen bitmaps and on small forms built in memory.
 * Expected text sizes are measured on the same canvas after its font is set, so most checks
 * compare one measurement with another instead of relying on fixed pixel numbers. The control
 * tests create components with an owner and a parent, then check lists, positions, counts and
 * copies against the geometry and properties they were given.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/LibGenControls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {
// First row (from y0) holding a non-white pixel in columns [x0, x1).
int FirstDarkRow(TBitmap& b, int y0, int x0, int x1) {
  // Scans row by row and stops at the first pixel that is not pure white, so faint edge smoothing
  // counts as drawn. The result is -1 when nothing was drawn below y0.
  for (int y = y0; y < b.Height(); ++y)
    for (int x = x0; x < x1; ++x)
      if (b.Canvas()->Pixel(x, y) != 0xFFFFFF) return y;
  return -1;
}
}  // namespace

TEST(DrawTextCentered, LinesCentredWithGap) {
  TBitmap b(200, 140, pf24bit);
  TCanvas* c = b.Canvas();
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetHeight(-12);
  c->Brush()->SetStyle(bsClear);
  // The height of one text line, which includes blank rows around the glyph and so differs from
  // the height of the drawn H.
  int h = c->TextHeight(u"H");
  // Where an "H" drawn at y = 0 starts, as the reference for every line.
  TBitmap ref(40, 40, pf24bit);
  ref.Canvas()->Font()->Assign(*c->Font());
  ref.Canvas()->Brush()->SetStyle(bsClear);
  ref.Canvas()->TextOut(0, 0, u"H");
  // The number of blank rows above the glyph. Adding it turns the top of a text line into the row
  // where pixels appear.
  int off = FirstDarkRow(ref, 0, 0, 40);
  ASSERT_GE(off, 0);

  DrawTextCentered(c, u"H\r\nH\nH", Rect(0, 20, 200, 120), 5);
  // Three lines and two gaps of 5 take 3 * h + 10 rows, centred in the 100 rows from 20 to 120.
  // With h = 14 the block is 52 high and starts at 20 + 24 = 44; the lines then start at 44, 63
  // and 82.
  int top = 20 + (100 - 3 * h - 10) / 2;
  int y = -1;
  for (int k = 0; k < 3; ++k) {
    // The search starts one row past the previous line. The gap of 5 keeps the next glyph from
    // beginning before that row.
    y = FirstDarkRow(b, y + 1, 0, 200);
    EXPECT_EQ(y, top + k * (h + 5) + off) << k;
    y += h;  // past this line's glyph
  }
  TBitmap empty(20, 20, pf24bit);
  DrawTextCentered(empty.Canvas(), u"", Rect(0, 0, 20, 20), 0);
  // An empty text leaves the bitmap untouched.
  EXPECT_EQ(FirstDarkRow(empty, 0, 0, 20), -1);
}

TEST(FitTextToWidth, KeepsWhatFitsAndEndsForShortTexts) {
  TBitmap b(10, 10, pf24bit);
  TCanvas* c = b.Canvas();
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetHeight(-12);
  const UnicodeString e(1, u'\u2026');
  const UnicodeString text = u"The quick brown fox jumps over the lazy dog";
  // A width equal to the text's own width counts as fitting, so nothing is cut.
  EXPECT_EQ(FitTextToWidth(c, c->TextWidth(text), text, true), text);
  // One pixel holds nothing, yet a minimum is kept: the first character before the ellipsis, or
  // the last two after it when the front is cut.
  EXPECT_EQ(FitTextToWidth(c, 1, text, true), u"T" + e);
  EXPECT_EQ(FitTextToWidth(c, 1, text, false), e + u"og");

  // The limit includes the ellipsis. The result must use the width fully, so both a cut that is
  // one character short and one that is too long would fail.
  int w = c->TextWidth(u"The quick" + e);
  UnicodeString cut = FitTextToWidth(c, w, text, true);
  EXPECT_EQ(cut, u"The quick" + e);
  UnicodeString tail = FitTextToWidth(c, c->TextWidth(e + u"lazy dog"), text, false);
  EXPECT_EQ(tail, e + u"lazy dog");

  // One to three characters that do not fit: the search ends.
  for (const char16_t* t : {u"W", u"WW", u"WWW"}) {
    UnicodeString s(t);
    EXPECT_EQ(FitTextToWidth(c, 1, s, true), s.substr(0, 1) + e);
    // Cutting the front keeps two characters at least, so W and WW stay whole behind the ellipsis
    // and WWW loses one.
    EXPECT_EQ(FitTextToWidth(c, 1, s, false), e + s.substr(s.size() > 2 ? s.size() - 2 : 0));
  }
}

TEST(PadToTextWidth, NearestRunOfBlanks) {
  TBitmap b(10, 10, pf24bit);
  TCanvas* c = b.Canvas();
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetHeight(-12);
  EXPECT_EQ(PadToTextWidth(u"", c), u"");
  for (const char16_t* t : {u"i", u"Hello", u"WWWW", u"12:34"}) {
    UnicodeString pad = PadToTextWidth(t, c);
    int target = c->TextWidth(t), got = c->TextWidth(pad);
    EXPECT_EQ(pad.find_first_not_of(u' '), UnicodeString::npos);
    // The neighbour on the side of the target: one blank fewer when the padding is at least as
    // wide as the text, one more when it is narrower. If that neighbour came closer, the padding
    // would not be the nearest.
    UnicodeString other = got >= target ? pad.substr(0, pad.size() - 1) : pad + u" ";
    EXPECT_LE(std::abs(got - target), std::abs(c->TextWidth(other) - target)) << platform::ToUtf8(t);
  }
}

TEST(CollectControls, FiltersSortsAndCounts) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 500, 500);
  struct Spec {
    const char16_t* name;
    int l, t;
    bool label;
    // The tags run against the positions, so sorting by tag and sorting by position give different
    // orders.
    int tag;
  } specs[] = {{u"lA", 10, 10, true, 3}, {u"bB", 200, 10, false, 1}, {u"lC", 10, 200, true, 2},
               {u"lD", 300, 300, true, 0}};
  for (const Spec& s : specs) {
    TControl* c;
    if (s.label) {
      auto* l = new TLabel(&f);
      // Automatic sizing would let the caption decide the size; switching it off keeps the 20 by
      // 20 bounds set below.
      l->SetAutoSize(false);
      c = l;
    } else {
      c = new TButton(&f);
    }
    c->SetName(s.name);
    c->SetParent(&f);
    c->SetBounds(s.l, s.t, 20, 20);
    c->SetTag(s.tag);
  }
  auto names = [](const std::vector<TControl*>& v) {
    std::vector<UnicodeString> r;
    for (TControl* c : v) r.push_back(c->Name());
    return r;
  };
  // A left edge of -1 means no restriction by area, as the calls using it find all four controls.
  TRect all = Rect(-1, 0, 0, 0);
  std::vector<TControl*> list;
  // By position the order is top first, then left: lA, bB, lC, lD. The reverse flag turns that
  // round.
  EXPECT_EQ(CollectControls(&f, &list, COLLECT_BY_POSITION | COLLECT_REVERSE, nullptr, u"", all), 4);
  EXPECT_EQ(names(list), (std::vector<UnicodeString>{u"lD", u"lC", u"bB", u"lA"}));
  list.clear();
  // The class filter drops the button, and the rest sort by rising tag: 0, 2, 3.
  EXPECT_EQ(CollectControls(&f, &list, COLLECT_BY_TAG, &IsControlOf<TLabel>, u"", all), 3);
  EXPECT_EQ(names(list), (std::vector<UnicodeString>{u"lD", u"lC", u"lA"}));
  list.clear();
  EXPECT_EQ(CollectControls(&f, &list, 0, nullptr, u"^l[AC]$", all), 2);
  // Unsorted, the non-windowed children come before the windowed ones.
  list.clear();
  EXPECT_EQ(CollectControls(&f, &list, 0, nullptr, u"", all), 4);
  EXPECT_EQ(names(list), (std::vector<UnicodeString>{u"lA", u"lC", u"lD", u"bB"}));
  // Only the top-left corner counts; Right and Bottom are exclusive.
  EXPECT_EQ(CollectControls(&f, nullptr, 0, nullptr, u"", Rect(0, 0, 200, 201)), 2);
  EXPECT_EQ(CollectControls(&f, nullptr, 0, nullptr, u"", Rect(0, 0, 201, 201)), 3);
}

TEST(Positions, FormCoordinatesAndExclusiveEdges) {
  TForm f(nullptr);
  auto* p = new TPanel(&f);
  p->SetParent(&f);
  p->SetBounds(10, 20, 100, 100);
  auto* b = new TButton(&f);
  b->SetParent(p);
  b->SetBounds(5, 7, 30, 10);
  // The button's own position is relative to the panel, so the offsets add up: 10 + 5 and 20 + 7.
  EXPECT_EQ(ControlPosInForm(b), Point(15, 27));
  EXPECT_TRUE(PointInControl(b, Point(15, 27)));
  // The button is 30 wide and 10 high, so it covers x from 15 to 44 and y from 27 to 36. This is
  // its last pixel; the next two points lie one past the right and the bottom edge.
  EXPECT_TRUE(PointInControl(b, Point(44, 36)));
  EXPECT_FALSE(PointInControl(b, Point(45, 30)));
  EXPECT_FALSE(PointInControl(b, Point(20, 37)));
}

TEST(ReverseAndFind, SmallListsAndBinarySearch) {
  std::vector<int> none, one{1}, many{1, 2, 3, 4, 5};
  ReverseList(none);
  ReverseList(one);
  ReverseList(many);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one, std::vector<int>{1});
  EXPECT_EQ(many, (std::vector<int>{5, 4, 3, 2, 1}));
  int a[4];
  // The search needs pointers in ascending address order, which elements of one array guarantee.
  // The address of a[2] falls between two entries, so a search that settles for the nearest one
  // would be noticed.
  std::vector<const void*> sorted{&a[0], &a[1], &a[3]};
  EXPECT_EQ(FindPointerSorted(sorted, &a[1]), 1);
  EXPECT_EQ(FindPointerSorted(sorted, &a[2]), -1);
  EXPECT_EQ(FindPointerSorted({}, &a[0]), -1);
}

TEST(CountCheckedBoxes, CheckBoxesAndSwitches) {
  TForm f(nullptr);
  auto* a = new TCheckBox(&f);
  auto* b = new TCheckBox(&f);
  auto* s = new TToggleSwitch(&f);
  auto* l = new TLabel(&f);
  for (TControl* c : std::initializer_list<TControl*>{a, b, s, l}) c->SetParent(&f);
  a->SetChecked(true);
  b->SetChecked(true);
  b->SetEnabled(false);
  s->SetState(tssOn);
  std::vector<TControl*> all{a, b, s, l};
  // The switch counts like a check box and the label is ignored. With the second argument true,
  // the disabled box drops out and 3 becomes 2.
  EXPECT_EQ(CountCheckedBoxes(all, false), 3);
  EXPECT_EQ(CountCheckedBoxes(all, true), 2);
}

TEST(CopyComponent, ClonesSettingsAndOwnedChildrenKeepingNames) {
  TForm f(nullptr);
  auto* src = new TPanel(&f);
  src->SetName(u"pTemplate");
  src->SetParent(&f);
  src->SetBounds(3, 4, 120, 60);
  src->SetColor(0x112233);
  src->SetBevelOuter(bvLowered);
  // The label is owned by the panel and not by the form. Owned children are what the copy takes
  // along, and the checks below expect the new label to belong to dest.
  auto* child = new TLabel(src);
  child->SetName(u"lCaption");
  child->SetParent(src);
  child->SetCaption(u"Hello");
  child->SetTag(7);
  auto* dest = new TPanel(&f);
  dest->SetName(u"pCopy");
  dest->SetParent(&f);
  CopyComponent(dest, src);
  EXPECT_EQ(dest->Name(), u"pCopy");
  EXPECT_EQ(src->Name(), u"pTemplate");
  EXPECT_EQ(dest->BoundsRect(), src->BoundsRect());
  EXPECT_EQ(dest->Color(), 0x112233);
  EXPECT_EQ(dest->BevelOuter(), bvLowered);
  // Stops before Controls(0) is read when no child was copied.
  ASSERT_EQ(dest->ControlCount(), 1);
  auto* copy = dynamic_cast<TLabel*>(dest->Controls(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Caption(), u"Hello");
  EXPECT_EQ(copy->Tag(), 7);
  EXPECT_EQ(copy->Owner(), dest);

  // A copy between different classes fails, is logged, and leaves both names alone.
  auto* other = new TButton(&f);
  other->SetName(u"bOther");
  other->SetParent(&f);
  CopyComponent(other, src);
  EXPECT_EQ(other->Name(), u"bOther");
  EXPECT_EQ(src->Name(), u"pTemplate");
}

TEST(RedrawLock, LockAndUnlock) {
  TForm f(nullptr);
  auto* p = new TPanel(&f);
  p->SetParent(&f);
  LockRedraw(p);
  // The lock is a state of the control, so each LockRedraw here is matched by an UnlockRedraw.
  EXPECT_TRUE(p->RedrawLocked());
  UnlockRedraw(p);
  EXPECT_FALSE(p->RedrawLocked());
}

TEST(DrawImageListItem, OpaqueImagesDrawPlainTransparentOnesBlend) {
  TImageList list(nullptr, 4, 4);
  TBitmap opaque(4, 4, pf24bit);
  opaque.Canvas()->Brush()->SetColor(0x00FF00);
  opaque.Canvas()->FillRect(Rect(0, 0, 4, 4));
  list.Add(&opaque, nullptr);
  TBitmap holed(4, 4, pf32bit);  // transparent except its left half
  holed.Canvas()->Brush()->SetColor(0x0000FF);
  holed.Canvas()->FillRect(Rect(0, 0, 2, 4));
  holed.SetAlphaFormat(afDefined);
  list.Add(&holed, nullptr);

  // An image without transparency has to look the same in both drawing modes.
  for (int mode : {0, 2}) {
    TBitmap dest(8, 8, pf24bit);
    DrawImageListItem(&list, 0, dest.Canvas(), Rect(0, 0, 8, 8), mode);
    EXPECT_EQ(dest.Canvas()->Pixel(5, 5), 0x00FF00) << mode;
  }
  TBitmap dest(8, 8, pf24bit);  // white
  DrawImageListItem(&list, 1, dest.Canvas(), Rect(0, 0, 8, 8), 2);
  // The 4 by 4 image is stretched to 8 by 8, so its filled left half covers columns 0 to 3 and its
  // transparent half columns 4 to 7. Pixel 1 tests the one and pixel 6 the other.
  EXPECT_EQ(dest.Canvas()->Pixel(1, 4), 0x0000FF);
  EXPECT_EQ(dest.Canvas()->Pixel(6, 4), 0xFFFFFF);  // the destination shows through
  TBitmap plain(8, 8, pf24bit);
  DrawImageListItem(&list, 1, plain.Canvas(), Rect(0, 0, 8, 8), 0);
  EXPECT_EQ(plain.Canvas()->Pixel(6, 4), 0xFF00FF);  // drawn as is: the magenta back
}
