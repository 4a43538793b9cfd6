// Shapes, speed buttons, up-down controls, memos, group boxes, month calendars and the balloon
// hint of a form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QToolTip>

#include <memory>
#include <tuple>

#include "platform/thread.h"
#include "platform/time.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"
#include "ui/Widgets.h"

using namespace ui;

namespace {

// Every test starts with a new parentless form of 400 x 300. The controls it builds take that form
// as owner, so the raw pointers in the tests are borrowed and become invalid once the form is
// reset.
class ExtCtrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
  }
  // The parent is set before the bounds, so the four numbers count from the form's client area.
  // The form owns the result; callers do not delete it.
  template <class T>
  T* Make(int l, int t, int w, int h) {
    auto* c = new T(form.get());
    c->SetParent(form.get());
    c->SetBounds(l, t, w, h);
    return c;
  }
  std::unique_ptr<TForm> form;
};

// Both sides of a comparison must be plain RGB. A system colour such as clBtnShadow therefore goes
// through ColorToRGB on the expected side too.
TColor Px(TBitmap* b, int x, int y) { return ColorToRGB(b->Canvas()->Pixel(x, y)); }

}  // namespace

TEST_F(ExtCtrlsTest, ShapeFillsWithItsBrushAndOutlinesWithItsPen) {
  // Left 10 and width 20 cover columns 10 to 29, top 10 and height 10 cover rows 10 to 19. So (29,
  // 19) is the last pixel inside and (30, 15) the first one outside.
  auto* s = Make<TShape>(10, 10, 20, 10);
  s->SetBrushColor(clRed);
  s->Pen()->SetColor(clBlue);
  std::unique_ptr<TBitmap> b(RenderToBitmap(form.get()));
  EXPECT_EQ(Px(b.get(), 20, 15), clRed);
  EXPECT_EQ(Px(b.get(), 10, 10), clBlue) << "the outline's corner";
  EXPECT_EQ(Px(b.get(), 29, 19), clBlue) << "the last pixel is the outline's";
  EXPECT_NE(Px(b.get(), 30, 15), clBlue) << "nothing beyond the shape";
  // Without an outline the fill reaches the edges; another shape copies pen and brush.
  s->Pen()->SetStyle(psClear);
  // Only two rows high, this shape would be all outline if its pen drew one. Red at both opposite
  // corners, (50, 10) and (57, 11), shows that the clear style was copied along with the brush.
  auto* copy = Make<TShape>(50, 10, 8, 2);
  copy->AssignPen(*s->Pen());
  copy->AssignBrush(*s->Brush());
  b.reset(RenderToBitmap(form.get()));
  EXPECT_EQ(Px(b.get(), 10, 10), clRed);
  EXPECT_EQ(Px(b.get(), 50, 10), clRed);
  EXPECT_EQ(Px(b.get(), 57, 11), clRed);
  // Mouse events of the shape reach its handlers.
  int entered = 0, moved = 0;
  s->OnMouseEnter = [&](TObject*) { ++entered; };
  s->OnMouseMove = [&](TObject*, TShiftState, int, int y) { moved = y; };
  // Calls the control's own mouse entry point, so no window has to be shown. The last two
  // arguments are x and y; the move handler keeps only y, hence the expected 7.
  s->WidgetMouse(kMouseEnter, mbLeft, 0, 0, 0);
  s->WidgetMouse(kMouseMove, mbLeft, ssLeft, 3, 7);
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(moved, 7);
}

// Buttons that share a nonzero group index act like radio buttons. Only the first button has a
// click handler, so clicks on the second one change the states but not the count.
TEST_F(ExtCtrlsTest, SpeedButtonGroups) {
  auto* a = Make<TSpeedButton>(0, 0, 20, 20);
  auto* b = Make<TSpeedButton>(20, 0, 20, 20);
  auto* alone = Make<TSpeedButton>(40, 0, 20, 20);
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  int clicks = 0;
  a->OnClick = [&](TObject*) { ++clicks; };
  // One group: one down puts the other up; the last one down stays down.
  a->Click();
  EXPECT_TRUE(a->Down());
  b->Click();
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  b->Click();
  EXPECT_TRUE(b->Down()) << "without AllowAllUp one stays down";
  // With AllowAllUp it goes up again.
  a->SetAllowAllUp(true);
  b->SetAllowAllUp(true);
  b->Click();
  EXPECT_FALSE(b->Down());
  // The three clicks on the other button are not counted here, and being put up by a neighbour is
  // no click either.
  EXPECT_EQ(clicks, 1);
  // Group 0 never stays down.
  alone->Click();
  EXPECT_FALSE(alone->Down());
  // Setting the state from code is held to the same rule as a click.
  alone->SetDown(true);
  EXPECT_FALSE(alone->Down());
  // A click through the layer: mouse up inside the button.
  a->WidgetMouse(kMouseUp, mbLeft, 0, 5, 5);
  EXPECT_TRUE(a->Down());
  EXPECT_EQ(clicks, 2);
}

TEST_F(ExtCtrlsTest, FlatSpeedButtonShowsHoverAndPressAndGreysItsGlyph) {
  // The button covers 10 to 33 both ways, so (22, 22) is its centre, where the 16 x 16 glyph must
  // show. (10, 10) is its outermost corner, the place where an edge would be drawn.
  auto* sb = Make<TSpeedButton>(10, 10, 24, 24);
  sb->SetFlat(true);
  sb->Glyph()->SetSize(16, 16);
  sb->Glyph()->Canvas()->Brush()->SetColor(clRed);
  sb->Glyph()->Canvas()->FillRect(Rect(0, 0, 16, 16));
  form->Show();
  // Renders the form anew on each call, so every reading shows the state at that moment. The
  // temporary bitmap lives until the end of the expression that reads its pixel.
  auto shot = [&] { return std::unique_ptr<TBitmap>(RenderToBitmap(form.get())); };
  const TColor face = Px(shot().get(), 11, 11);  // a flat button at rest has no edge
  EXPECT_EQ(Px(shot().get(), 22, 22), clRed);
  sb->WidgetMouse(kMouseEnter, mbLeft, 0, 0, 0);
  EXPECT_TRUE(sb->Hot());
  EXPECT_NE(Px(shot().get(), 10, 10), face) << "the edge under the mouse";
  sb->WidgetMouse(kMouseDown, mbLeft, ssLeft, 5, 5);
  EXPECT_TRUE(sb->Pressed());
  sb->WidgetMouse(kMouseUp, mbLeft, 0, 5, 5);
  EXPECT_FALSE(sb->Pressed());
  // Pressed a second time so that the leave event finds the button both hot and pressed and has to
  // clear both.
  sb->WidgetMouse(kMouseDown, mbLeft, ssLeft, 5, 5);
  sb->WidgetMouse(kMouseLeave, mbLeft, 0, 0, 0);
  EXPECT_FALSE(sb->Hot() || sb->Pressed()) << "leaving ends both";
  // Corner and face are read from fresh pictures and must match again: the edge is gone, not just
  // the flag.
  EXPECT_EQ(Px(shot().get(), 10, 10), Px(shot().get(), 11, 11));
  // Disabled: no press, and the glyph is no longer its own red.
  sb->SetEnabled(false);
  sb->WidgetMouse(kMouseDown, mbLeft, ssLeft, 5, 5);
  EXPECT_FALSE(sb->Pressed());
  EXPECT_NE(Px(shot().get(), 22, 22), clRed);
  form->Hide();
}

TEST_F(ExtCtrlsTest, UpDownClampsAndShowsItsPositionInTheEdit) {
  auto* e = Make<TEdit>(10, 10, 60, 23);
  // The bounds given here are provisional. Associating the edit moves the control to the edit's
  // right side, 10 + 60 = 70, and writes the current position into the edit.
  auto* ud = Make<TUpDown>(0, 0, 17, 23);
  ud->SetMin(0);
  ud->SetMax(10);
  ud->SetAssociate(e);
  EXPECT_EQ(ud->Left(), 70) << "placed right of its edit";
  EXPECT_EQ(e->Text(), u"0");
  struct Case {
    int set;
    int position;
    const char16_t* text;
  };
  // Values inside 0 to 10 are kept and the others go to the nearer limit, in the position and in
  // the text alike. The largest int checks that clamping also holds at the end of the type's
  // range.
  for (const Case c : {Case{5, 5, u"5"}, Case{11, 10, u"10"}, Case{-1, 0, u"0"}, Case{2147483647, 10, u"10"}}) {
    ud->SetPosition(c.set);
    EXPECT_EQ(ud->Position(), c.position) << c.set;
    EXPECT_EQ(e->Text(), c.text) << c.set;
  }
  // Reading the position takes the edit's number when it holds one.
  e->SetText(u"7");
  EXPECT_EQ(ud->Position(), 7);
  // A number typed beyond the range is clamped on reading: 70 gives 10. That 10 is then the last
  // position, which the empty text below falls back on.
  e->SetText(u"70");
  EXPECT_EQ(ud->Position(), 10);
  e->SetText(u"");
  EXPECT_EQ(ud->Position(), 10) << "no number: the last position";
  // Too large for a 32-bit int. The expected 10 is both the upper limit and the last position.
  e->SetText(u"99999999999999");
  EXPECT_EQ(ud->Position(), 10);
  // The arrows: upper half up, lower half down, clamped (or wrapped).
  ud->SetPosition(9);
  // The control is 23 high, so y = 3 lies in the upper half and y = 20 in the lower. From 9 the
  // first press gives 10, the second stays at the limit, and the press below goes back to 9.
  ud->WidgetMouse(kMouseDown, mbLeft, ssLeft, 8, 3);
  EXPECT_EQ(e->Text(), u"10");
  ud->WidgetMouse(kMouseDown, mbLeft, ssLeft, 8, 3);
  EXPECT_EQ(e->Text(), u"10");
  ud->WidgetMouse(kMouseDown, mbLeft, ssLeft, 8, 20);
  EXPECT_EQ(e->Text(), u"9");
  ud->SetWrap(true);
  ud->SetPosition(10);
  // True steps up. With wrapping on, a step past the maximum 10 lands on the minimum 0 instead of
  // staying.
  ud->Step(true);
  EXPECT_EQ(ud->Position(), 0);
  // A narrower range moves the position into it.
  ud->SetPosition(8);
  // Wrapping is still on, yet a position left outside by a new limit is clamped, not wrapped: 8
  // becomes 4, and the edit is updated without the position being read first.
  ud->SetMax(4);
  EXPECT_EQ(e->Text(), u"4");
}

// Whatever line breaks go in, the text comes out with CR LF after every line, the last one
// included. The text and the line list are two views of the same content.
TEST_F(ExtCtrlsTest, MemoLinesAndText) {
  auto* m = Make<TMemo>(0, 0, 200, 100);
  int changes = 0;
  m->OnChange = [&](TObject*) { ++changes; };
  struct Case {
    const char16_t* set;
    int lines;
    const char16_t* text;
  };
  // A break ends a line and does not open another, so "a\nb\n" has two lines and a lone break is
  // one empty line. In the third case a bare CR, a CR LF and an empty line give a, b, empty and c.
  // Empty text has no lines at all.
  for (const Case c : {Case{u"a\r\nb", 2, u"a\r\nb\r\n"}, Case{u"a\nb\n", 2, u"a\r\nb\r\n"},
                       Case{u"a\rb\r\n\r\nc", 4, u"a\r\nb\r\n\r\nc\r\n"}, Case{u"", 0, u""},
                       Case{u"\r\n", 1, u"\r\n"}, Case{u"é😀", 1, u"é😀\r\n"}}) {
    m->SetText(c.set);
    EXPECT_EQ(m->Lines()->Count(), c.lines);
    EXPECT_EQ(m->Text(), c.text);
  }
  // One change for each assignment. The second case counts too, although it leaves exactly the
  // text that the first one had produced.
  EXPECT_EQ(changes, 6);
  // The last case's line is still there, so the added one follows it.
  m->Lines()->Add(u"x");
  EXPECT_EQ(m->Text(), u"é😀\r\nx\r\n");
  m->Clear();
  EXPECT_EQ(m->Lines()->Count(), 0);
  // What the user types reaches the lines.
  m->UserType(u"one\ntwo");
  EXPECT_EQ(m->Lines()->Count(), 2);
  EXPECT_EQ(m->Lines()->Strings(1), u"two");
}

TEST_F(ExtCtrlsTest, GroupBoxPlacesItsChildrenBelowItsCaption) {
  auto* g = Make<TGroupBox>(10, 10, 200, 100);
  g->SetCaption(u"Group");
  auto* child = new TPanel(form.get());
  child->SetParent(g);
  child->SetAlign(alClient);
  // Lays out the children now, so that the bounds read below are current. They count from the
  // group box: the child starts at least 16 down, ends within the height of 100 and loses less
  // than 10 of the width of 200 to the frame.
  g->Realign();
  EXPECT_GE(child->Top(), 16);
  EXPECT_LE(child->Top() + child->Height(), 100);
  EXPECT_GT(child->Width(), 190);
}

TEST_F(ExtCtrlsTest, MonthCalendarDate) {
  auto* cal = Make<TMonthCalendar>(0, 0, 225, 160);
  int clicks = 0;
  cal->OnClick = [&](TObject*) { ++clicks; };
  // A leap day, which must come back unchanged.
  const platform::TDateTime d = platform::EncodeDate(2024, 2, 29);
  cal->SetDate(d);
  EXPECT_EQ(cal->Date(), d);
  EXPECT_EQ(clicks, 0) << "a program's assignment is no click";
  cal->SetDate(platform::EncodeDate(1700, 1, 1));
  EXPECT_EQ(cal->Date(), d) << "outside the calendar's range: ignored";
  // Picking stands for the user's choice: unlike an assignment from code, it raises OnClick as
  // well as changing the date.
  cal->PickDate(platform::EncodeDate(2097, 12, 31));
  EXPECT_EQ(cal->Date(), platform::EncodeDate(2097, 12, 31));
  EXPECT_EQ(clicks, 1);
  cal->SetVisible(false);
  cal->SetTag(1);
  EXPECT_FALSE(cal->Visible());
  EXPECT_EQ(cal->Tag(), 1);
}

TEST_F(ExtCtrlsTest, MonthCalendarRangeAndMouseLeave) {
  auto* cal = Make<TMonthCalendar>(0, 0, 225, 160);
  const platform::TDateTime lo = platform::EncodeDate(1970, 1, 1), hi = platform::EncodeDate(2097, 12, 31);
  // Set before the range is, so the calendar holds a date that the new lower limit excludes. It
  // must then move up to 1 January 1970.
  cal->SetDate(platform::EncodeDate(1960, 3, 3));
  cal->SetDateRange(lo, hi);
  EXPECT_EQ(cal->MinDate(), lo);
  EXPECT_EQ(cal->MaxDate(), hi);
  EXPECT_EQ(cal->Date(), lo) << "the date moves into the range";
  struct Case {
    platform::TDateTime set, kept;
  };
  // Picking a day outside the limits gives the nearest limit: 31 December 1969 is one day early
  // and becomes the first day, 1 January 2098 is one day late and becomes the last. The limits
  // themselves are allowed dates.
  for (const Case& c : {Case{platform::EncodeDate(2000, 6, 15), platform::EncodeDate(2000, 6, 15)},
                        Case{platform::EncodeDate(1969, 12, 31), lo}, Case{platform::EncodeDate(2098, 1, 1), hi},
                        Case{hi, hi}, Case{lo, lo}}) {
    cal->PickDate(c.set);
    EXPECT_EQ(cal->Date(), c.kept);
  }
  // A reversed range is refused.
  cal->SetDateRange(hi, lo);
  EXPECT_EQ(cal->MinDate(), lo);
  // Copies carry the range.
  TMonthCalendar copy(form.get());
  copy.AssignProperties(*cal);
  EXPECT_EQ(copy.MinDate(), lo);
  EXPECT_EQ(copy.MaxDate(), hi);
  int left = 0;
  cal->OnMouseLeave = [&](TObject*) { ++left; };
  cal->WidgetMouse(kMouseLeave, mbLeft, 0, 0, 0);
  EXPECT_EQ(left, 1);
}

// The key entry point takes press or release, the key and the shift state, and returns whether the
// control used the key. The variable is set again before each call, so no check depends on what an
// earlier call left in it.
TEST_F(ExtCtrlsTest, ToggleSwitchAndTrackBarKeys) {
  auto* sw = Make<TToggleSwitch>(0, 0, 60, 20);
  int clicks = 0;
  sw->OnClick = [&](TObject*) { ++clicks; };
  uint16_t key = VK_SPACE;
  EXPECT_TRUE(sw->WidgetKey(true, key, 0));
  EXPECT_TRUE(sw->IsOn());
  EXPECT_EQ(clicks, 1);
  key = VK_SPACE;
  EXPECT_FALSE(sw->WidgetKey(false, key, 0)) << "the key's release does nothing";
  key = VK_SPACE;
  EXPECT_FALSE(sw->WidgetKey(true, key, ssCtrl));
  sw->SetEnabled(false);
  key = VK_SPACE;
  EXPECT_FALSE(sw->WidgetKey(true, key, 0));
  // The release, the press with Ctrl and the press while disabled were all turned down, so the
  // switch still has the state and the single click of the first press.
  EXPECT_TRUE(sw->IsOn());
  EXPECT_EQ(clicks, 1);
  // Strong focus means that both Tab and a mouse click can give the control the keyboard; without
  // focus no key would reach it.
  EXPECT_EQ(sw->Widget()->focusPolicy(), Qt::StrongFocus);

  auto* tb = Make<TTrackBar>(0, 30, 150, 30);
  tb->SetMin(180);
  tb->SetMax(255);
  tb->SetPosition(200);
  tb->SetPageSize(10);
  std::vector<int> seen;
  // Attached after the position is set up, so the list starts with the first key and not with 200.
  tb->OnChange = [&](TObject*) { seen.push_back(tb->Position()); };
  struct Case {
    uint16_t key;
    int position;
  };
  // The cases run on from one another, starting at 200. Left and up take 1 off, right and down add
  // 1, and the page keys move by the page size, 200 to 190 and back. Home and End go to 180 and
  // 255, where a further key in the same direction is still accepted but moves nothing.
  for (const Case& c : {Case{VK_LEFT, 199}, Case{VK_UP, 198}, Case{VK_RIGHT, 199}, Case{VK_DOWN, 200},
                        Case{VK_PRIOR, 190}, Case{VK_NEXT, 200}, Case{VK_HOME, 180}, Case{VK_LEFT, 180},
                        Case{VK_END, 255}, Case{VK_NEXT, 255}}) {
    key = c.key;
    EXPECT_TRUE(tb->WidgetKey(true, key, 0));
    EXPECT_EQ(tb->Position(), c.position) << c.key;
  }
  // Ten keys but eight entries: Left at the minimum and Page Down at the maximum left the position
  // as it was.
  EXPECT_EQ(seen, (std::vector<int>{199, 198, 199, 200, 190, 200, 180, 255})) << "no change, no OnChange";
  key = 'A';
  EXPECT_FALSE(tb->WidgetKey(true, key, 0));
  // A line size of 0 would make the arrow keys do nothing, so it is raised to 1.
  tb->SetLineSize(0);
  EXPECT_EQ(tb->LineSize(), 1);
  EXPECT_EQ(tb->Widget()->focusPolicy(), Qt::StrongFocus);
}

TEST_F(ExtCtrlsTest, BalloonHintTimes) {
  auto* hint = new TBalloonHint(form.get());
  hint->SetDelay(800);
  hint->SetHideAfter(4000);
  EXPECT_EQ(hint->Delay(), 800);
  EXPECT_EQ(hint->HideAfter(), 4000);
  // A negative delay counts as none.
  hint->SetDelay(-5);
  EXPECT_EQ(hint->Delay(), 0);
  // Freed with its form without leaving its event filter behind.
  form.reset();
  form = std::make_unique<TForm>(nullptr);
  auto* e = Make<TEdit>(0, 0, 50, 20);
  e->SetHint(u"tip");
  e->SetShowHint(true);
  Application->ProcessMessages();
}

TEST_F(ExtCtrlsTest, BalloonHintShowsAfterItsDelayAndHides) {
  auto* hint = new TBalloonHint(form.get());
  hint->SetDelay(300);
  hint->SetHideAfter(600);
  auto* e = Make<TEdit>(10, 10, 80, 23);
  e->SetShowHint(true);
  e->SetHint(u"the tip");
  form->Show();
  // Pumps until `done` or 5 s; the time it took in ms.
  auto pumpUntil = [](auto done) {
    // The hint works with timers, so messages have to be processed while waiting. The limit keeps
    // a hint that never appears from hanging the test.
    const uint64_t start = platform::GetTickCount64();
    while (!done() && platform::GetTickCount64() - start < 5000) Application->ProcessMessages();
    return platform::GetTickCount64() - start;
  };
  QEvent enter(QEvent::Enter);
  // Sending delivers the event at once and leaves it with the caller, so the same object can be
  // sent again below. The real mouse pointer plays no part.
  QApplication::sendEvent(e->Widget(), &enter);
  const uint64_t shownAfter = pumpUntil([] { return QToolTip::isVisible(); });
  ASSERT_TRUE(QToolTip::isVisible());
  // Slightly under the 300 ms delay, which leaves room for the resolution of timer and tick count.
  EXPECT_GE(shownAfter, 298u) << "not before the delay";
  EXPECT_EQ(QToolTip::text(), QString("the tip"));
  const uint64_t hiddenAfter = pumpUntil([] { return !QToolTip::isVisible(); });
  EXPECT_FALSE(QToolTip::isVisible()) << "hidden after its time";
  // Counting starts only when the loop has noticed the tip, a little after it appeared, so
  // somewhat less than the full 600 ms may be measured.
  EXPECT_GE(hiddenAfter, 550u);
  // Leaving before the delay shows nothing.
  QApplication::sendEvent(e->Widget(), &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(e->Widget(), &leave);
  // Waits 500 ms, longer than the 300 ms delay, so a timer that survived the leave event would
  // have fired by then.
  const uint64_t end = platform::GetTickCount64() + 500;
  while (platform::GetTickCount64() < end) Application->ProcessMessages();
  EXPECT_FALSE(QToolTip::isVisible());
  form->Hide();
}

namespace {

// Sends any kind of mouse event, not just a press. The point is relative to the control and the
// global position is derived from it. The first button is the one that caused the event, so a move
// passes none; the held ones are those down after it, so a release passes none there.
void Press(TControl* c, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
  QWidget* w = c->Widget();
  QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST_F(ExtCtrlsTest, SplitterResizesItsNeighbourWithinMinSize) {
  // Each case: the splitter's alignment, the neighbour's, a move, the neighbour's size after.
  struct Case {
    TAlign align;
    // A positive move goes down or right. That shrinks a neighbour at the bottom or right and
    // enlarges one at the top or left: -40 at the bottom gives 100 + 40 = 140. The limits are 30
    // for the neighbour and 30 for the client, so the largest height is 400 - 3 - 30 = 367.
    int delta, size;
  } cases[] = {
      {alBottom, -40, 140}, {alBottom, 30, 70},  {alBottom, 500, 30},  {alBottom, -1000, 400 - 3 - 30},
      {alTop, 40, 140},     {alTop, -90, 30},    {alLeft, 25, 125},    {alLeft, -1000, 30},
      {alRight, -25, 125},  {alRight, 1000, 30}, {alRight, -1000, 300 - 3 - 30},
  };
  for (const Case& k : cases) {
    // Packs alignment and move into one number, so a failure tells which case it belongs to.
    SCOPED_TRACE(int(k.align) * 10000 + k.delta);
    auto* box = Make<TPanel>(0, 0, 300, 400);
    // Without a bevel the full 300 x 400 is available, which the sums in the cases rely on.
    box->SetBevelOuter(bvNone);
    auto* client = new TPanel(form.get());
    client->SetParent(box);
    client->SetAlign(alClient);
    auto* side = new TPanel(form.get());
    side->SetParent(box);
    const bool vertical = k.align == alLeft || k.align == alRight;
    side->SetBounds(0, k.align == alBottom ? 300 : 0, 100, 100);
    side->SetAlign(k.align);
    auto* s = new TSplitter(form.get());
    s->SetAlign(k.align);
    // placed next to the neighbour, on the client's side
    if (k.align == alBottom) s->SetBounds(0, 297, 300, 3);
    if (k.align == alTop) s->SetBounds(0, 100, 300, 3);
    if (k.align == alLeft) s->SetBounds(100, 0, 3, 400);
    if (k.align == alRight) s->SetBounds(197, 0, 3, 400);
    // The parent is set last, so the splitter already lies beside its neighbour when the box first
    // lays it out. It finds the control to resize from the alignment and that position.
    s->SetParent(box);
    ASSERT_EQ(s->ResizeControl(), side);
    s->MoveBy(k.delta);
    EXPECT_EQ(vertical ? side->Width() : side->Height(), k.size);
    // still next to its neighbour, and the client fills the rest
    EXPECT_EQ(s->ResizeControl(), side);
    // What the neighbour gains the client loses. For the first case the client is left with 400 -
    // 3 - 140 = 257.
    EXPECT_EQ(vertical ? client->Width() : client->Height(), (vertical ? 300 : 400) - 3 - k.size);
    // Removes the box so that the next case starts with its own.
    delete box;
  }
}

TEST_F(ExtCtrlsTest, SplitterDragMovesWithTheLeftButtonOnly) {
  form->Show();
  auto* client = Make<TPanel>(0, 0, 10, 10);
  client->SetAlign(alClient);
  auto* bottom = Make<TPanel>(0, 200, 400, 100);
  bottom->SetAlign(alBottom);
  auto* s = new TSplitter(form.get());
  s->SetAlign(alBottom);
  s->SetBounds(0, 197, 400, 4);
  s->SetParent(form.get());
  ASSERT_EQ(s->ResizeControl(), bottom);
  int moved = 0;
  s->OnMoved = [&](TObject*) { ++moved; };
  // a move without the button does nothing
  Press(s, QEvent::MouseMove, {10, 2}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(bottom->Height(), 100);
  Press(s, QEvent::MouseButtonPress, {10, 2}, Qt::LeftButton, Qt::LeftButton);
  // The mouse went from y = 2 to y = -48 within the splitter, 50 up, so the bottom panel grows
  // from 100 to 150 while the button is still held.
  Press(s, QEvent::MouseMove, {10, -48}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(bottom->Height(), 150);
  EXPECT_EQ(s->Top(), form->ClientHeight() - 150 - 4);
  // the splitter moved under the mouse: the next move counts from where it is now
  Press(s, QEvent::MouseMove, {10, 12}, Qt::NoButton, Qt::LeftButton);
  // The splitter is now 50 higher, and so is the origin of the local coordinates. Measured from
  // the grip at y = 2, y = 12 is 10 down, which makes 140.
  EXPECT_EQ(bottom->Height(), 140);
  EXPECT_EQ(moved, 0);
  // OnMoved tells of a finished drag: it stays silent during the moves and is raised once, on
  // release.
  Press(s, QEvent::MouseButtonRelease, {10, 12}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(moved, 1);
  Press(s, QEvent::MouseButtonPress, {10, 2}, Qt::RightButton, Qt::RightButton);
  Press(s, QEvent::MouseMove, {10, -50}, Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(bottom->Height(), 140);
}

TEST_F(ExtCtrlsTest, SplitterPaintsItsColourAndBevel) {
  auto* s = Make<TSplitter>(0, 0, 6, 100);
  // With no alignment the splitter keeps its width of 6, so column 0 is its left edge and column 5
  // its right one.
  s->SetAlign(alNone);
  s->SetColor(clRed);
  std::unique_ptr<TBitmap> b(RenderToBitmap(form.get()));
  EXPECT_EQ(Px(b.get(), 0, 50), clRed);
  EXPECT_EQ(Px(b.get(), 3, 50), clRed);
  s->SetBeveled(true);
  b.reset(RenderToBitmap(form.get()));
  EXPECT_EQ(Px(b.get(), 0, 50), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(Px(b.get(), 5, 50), ColorToRGB(clBtnShadow));
  // The bevel takes only the outer columns; the middle keeps the control's own colour.
  EXPECT_EQ(Px(b.get(), 3, 50), clRed);
}

TEST_F(ExtCtrlsTest, ButtonShowsThePictureOfItsState) {
  form->Show();
  TImageList list(nullptr, 8, 8);
  // The order fixes the indices used below: 0 red, 1 lime, 2 blue, 3 yellow.
  for (TColor c : {clRed, clLime, clBlue, clYellow}) {
    TBitmap b(8, 8);
    b.Canvas()->Brush()->SetColor(c);
    b.Canvas()->FillRect(Rect(0, 0, 8, 8));
    list.Add(&b, nullptr);
  }
  auto* bt = Make<TButton>(10, 10, 120, 40);
  // The cast is unchecked, so it relies on the button's widget being a QPushButton. The icon is
  // read there to see what is really shown, not only which index was chosen.
  auto* qb = static_cast<QPushButton*>(bt->Widget());
  EXPECT_TRUE(qb->icon().isNull());
  bt->SetImages(&list);
  EXPECT_EQ(bt->CurrentImageIndex(), -1) << "no index set";
  bt->SetImageIndex(2);
  bt->SetHotImageIndex(1);
  bt->SetPressedImageIndex(3);
  bt->SetDisabledImageIndex(0);
  EXPECT_EQ(bt->CurrentImageIndex(), 2);
  // Reads the middle of the 8 x 8 icon, away from its borders.
  const auto shown = [&] { return ColorToRGB(FromQCol(qb->icon().pixmap(8, 8).toImage().pixelColor(4, 4))); };
  EXPECT_EQ(shown(), clBlue);
  bt->WidgetMouse(kMouseEnter, mbLeft, 0, 0, 0);
  EXPECT_EQ(bt->CurrentImageIndex(), 1);
  EXPECT_EQ(shown(), clLime);
  // The mouse is still over the button, so pressed takes precedence over hot.
  bt->WidgetMouse(kMouseDown, mbLeft, ssLeft, 5, 5);
  EXPECT_EQ(bt->CurrentImageIndex(), 3);
  bt->WidgetMouse(kMouseUp, mbLeft, 0, 5, 5);
  bt->WidgetMouse(kMouseLeave, mbLeft, 0, 0, 0);
  EXPECT_EQ(bt->CurrentImageIndex(), 2);
  bt->SetEnabled(false);
  EXPECT_EQ(bt->CurrentImageIndex(), 0);
  bt->SetDisabledImageIndex(-1);
  EXPECT_EQ(bt->CurrentImageIndex(), 2) << "no disabled picture: the normal one";
  // The button is still disabled and has no disabled picture, so the normal index decides. There
  // is no picture 9 in a list of four, and the icon is removed rather than left as it was.
  bt->SetImageIndex(9);
  EXPECT_EQ(bt->CurrentImageIndex(), -1) << "beyond the list";
  EXPECT_TRUE(qb->icon().isNull());
}

TEST_F(ExtCtrlsTest, BitBtnShowsItsGlyphUnlessAListIsSet) {
  auto* bt = Make<TBitBtn>(10, 10, 30, 24);
  auto* qb = static_cast<QPushButton*>(bt->Widget());
  EXPECT_TRUE(qb->icon().isNull());
  TBitmap g(12, 10);
  g.Canvas()->Brush()->SetColor(clRed);
  g.Canvas()->FillRect(Rect(0, 0, 12, 10));
  bt->SetGlyph(&g);
  ASSERT_FALSE(qb->icon().isNull());
  // The icon size follows the glyph, so 12 x 10 is shown unscaled.
  EXPECT_EQ(qb->iconSize(), QSize(12, 10));
  EXPECT_EQ(ColorToRGB(FromQCol(qb->icon().pixmap(12, 10).toImage().pixelColor(6, 5))), clRed);
  TImageList list(nullptr, 8, 8);
  // A list takes precedence over the glyph even when it is empty. The glyph is kept meanwhile and
  // comes back once the list is taken away.
  bt->SetImages(&list);
  EXPECT_TRUE(qb->icon().isNull()) << "an empty list shows nothing";
  bt->SetImages(nullptr);
  EXPECT_FALSE(qb->icon().isNull());
}

TEST_F(ExtCtrlsTest, PictureOnlyTabsShowTheirPicture) {
  auto* pc = Make<TPageControl>(0, 0, 300, 200);
  TImageList images(nullptr);
  images.SetSize(9, 8);
  TBitmap red(9, 8, pf32bit);
  red.Image().fill(QColor(255, 0, 0));
  images.Add(&red, nullptr);
  std::vector<TTabSheet*> pages;
  for (int i = 0; i < 2; ++i) {
    auto* p = new TTabSheet(form.get());
    p->SetPageControl(pc);
    // The first page uses picture 0; -1 gives the second none. Neither page has a caption, so the
    // picture is all that a tab can show.
    p->SetImageIndex(i == 0 ? 0 : -1);
    pages.push_back(p);
  }
  pc->SetImages(&images);
  std::unique_ptr<TBitmap> shot(RenderToBitmap(pc));
  // Counts the nearly red pixels in a rectangle whose right and bottom edges are exclusive. The
  // bitmap is captured by reference, so after a new rendering the same function reads the new
  // picture.
  const auto redIn = [&](const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const QColor c = shot->Image().pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
      }
    return n;
  };
  // The picture has 9 x 8 = 72 pixels, of which at least 40 must be found. The page control itself
  // was rendered, so its tab rectangles can be used as bitmap coordinates.
  EXPECT_GE(redIn(pc->TabRect(0)), 40) << "the first tab's picture";
  EXPECT_EQ(redIn(pc->TabRect(1)), 0) << "the second tab has none";
  // A tab the form draws itself gets no picture from the control.
  pc->OnDrawTab = [](TPageControl*, int, const TRect&, bool) {};
  // The handler draws nothing, so any red left in the tab would come from the control.
  pc->SetOwnerDraw(true);
  shot.reset(RenderToBitmap(pc));
  EXPECT_EQ(redIn(pc->TabRect(0)), 0);
}

// The tab bar's height, and so where the pages start, follows the control's font at once,
// also while a font batch holds the widgets' fonts back; the page's widgets wait for its end.
TEST_F(ExtCtrlsTest, PagesStartBelowTabsOfTheNewFontInsideAFontBatch) {
  // Runs the same steps with or without a batch and returns the measurements, so the plain run
  // provides the values that the batched one must match.
  const auto build = [&](bool batch) {
    auto* pc = Make<TPageControl>(0, 0, 300, 200);
    auto* page = new TTabSheet(form.get());
    page->SetCaption(u"Page");
    page->SetPageControl(pc);
    auto* edit = new TEdit(form.get());
    edit->SetParent(page);
    const int before = page->Top();
    // Holds null in the plain run, where the reset below then does nothing. In the other run that
    // reset is what ends the batch.
    std::unique_ptr<TFontBatch> fonts(batch ? new TFontBatch : nullptr);
    // A negative height gives the size of the characters, so the widgets end up with a pixel size
    // of 30.
    pc->Font()->SetHeight(-30);
    // A page added now is placed below the tabs (as a form builds its pages).
    auto* second = new TTabSheet(form.get());
    second->SetCaption(u"Second");
    second->SetPageControl(pc);
    const int top = second->Top();
    // A copy taken before the batch ends; reading the widget later would show the new font.
    const QFont editFontInBatch = edit->Widget()->font();
    fonts.reset();
    return std::make_tuple(before, top, page->Top(), editFontInBatch.pixelSize(), edit->Widget()->font().pixelSize());
  };
  const auto [before, topPlain, endPlain, editPlain, editPlainEnd] = build(false);
  const auto [before2, topBatch, endBatch, editBatch, editBatchEnd] = build(true);
  EXPECT_EQ(before2, before);
  EXPECT_GT(topPlain, before) << "a taller font makes taller tabs";
  EXPECT_EQ(topBatch, topPlain);
  EXPECT_EQ(endBatch, endPlain);
  EXPECT_EQ(editPlain, 30);
  EXPECT_NE(editBatch, 30) << "the page's own widgets take the font at the batch's end";
  EXPECT_EQ(editBatchEnd, 30);
  (void)editPlainEnd;
}

// Whatever changes the tabs (captions, hidden and shown pages, pages added and freed, a bar too
// narrow for its tabs), the bar ends as a bar filled anew with the visible pages' tabs does.
TEST_F(ExtCtrlsTest, TabBarsEndAsABarFilledAnewWould) {
  auto* pc = Make<TPageControl>(0, 0, 400, 200);
  // Qt's own bar inside the page control, so the checks compare what is laid out and not the
  // control's record of it.
  QTabBar* bar = pc->Widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  std::vector<TTabSheet*> pages;
  const auto add = [&](const char16_t* caption) {
    auto* p = new TTabSheet(form.get());
    p->SetCaption(caption);
    p->SetPageControl(pc);
    pages.push_back(p);
  };
  // The reference bar gets the same font, geometry and flags, since these decide the tab
  // rectangles. Hidden pages are skipped, so positions count visible tabs only.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    QTabBar fresh;
    fresh.setDrawBase(false);
    fresh.setExpanding(false);
    fresh.setFont(bar->font());
    fresh.setGeometry(bar->geometry());
    QStringList texts;
    for (int i = 0; i < pc->PageCount(); ++i)
      if (pc->Pages(i)->TabVisible()) fresh.addTab(QString::fromStdU16String(pc->Pages(i)->Caption()));
    fresh.setCurrentIndex(pc->ActivePage() ? pc->ActivePage()->TabIndex() : -1);
    // The loop below reads both bars by the same index, so a different count ends this check here;
    // the steps after it still run.
    ASSERT_EQ(bar->count(), fresh.count());
    EXPECT_EQ(bar->currentIndex(), fresh.currentIndex());
    for (int i = 0; i < bar->count(); ++i) {
      EXPECT_EQ(bar->tabText(i), fresh.tabText(i)) << i;
      EXPECT_EQ(bar->tabRect(i), fresh.tabRect(i)) << i;
    }
  };
  for (const char16_t* c : {u"General", u"Search", u"Advanced", u"Clouds"}) add(c);
  check("built one page at a time");
  pages[1]->SetCaption(u"A much longer search caption");
  check("a caption grows");
  pc->SetActivePage(pages[3]);
  // The last page is active. With the first tab hidden its index drops from 3 to 2, which the
  // current tab has to follow.
  pages[0]->SetTabVisible(false);
  check("the first tab hidden");
  pages[0]->SetTabVisible(true);
  add(u"Expert");
  check("shown again, one more page");
  delete pages[2];
  // Drops the pointer to the freed page. The pages after it move down one, so index 3 below is the
  // page added as "Expert".
  pages.erase(pages.begin() + 2);
  check("a page freed in the middle");
  pc->SetWidth(120);
  pages[1]->SetCaption(u"Search");
  check("a bar too narrow for its tabs");
  pc->SetWidth(400);
  pages[3]->SetCaption(u"Expert 2");
  check("wide again");
}
