// Scroll boxes (ranges, positions, bars, wheel and line messages), the display modes of image
// controls and the borderless maximised form that covers the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

#include "platform/messages.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

class ScrollBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
    box = new TScrollBox(form.get());
    box->SetParent(form.get());
    box->SetBounds(0, 0, 200, 100);
    child = new TPanel(form.get());
    child->SetParent(box);
    child->SetBounds(0, 0, 10, 10);
  }
  QScrollBar* Bar(bool vertical) {
    for (QScrollBar* b : box->Widget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
      if ((b->orientation() == Qt::Vertical) == vertical) return b;
    return nullptr;
  }
  std::unique_ptr<TForm> form;
  TScrollBox* box = nullptr;
  TPanel* child = nullptr;
};

TEST_F(ScrollBoxTest, RangesDecideTheBarsAndBoundThePositions) {
  const int sbw = VScrollBarWidth();
  TControlScrollBar* v = box->VertScrollBar();
  TControlScrollBar* h = box->HorzScrollBar();
  EXPECT_FALSE(v->IsScrollBarVisible());
  EXPECT_FALSE(h->IsScrollBarVisible());

  v->SetRange(300);
  EXPECT_TRUE(v->IsScrollBarVisible());
  EXPECT_FALSE(h->IsScrollBarVisible());
  EXPECT_EQ(box->ClientWidth(), 200 - sbw);
  EXPECT_EQ(box->ClientHeight(), 100);
  EXPECT_EQ(v->Page(), 100);

  // A width that fits the box alone but not beside the vertical bar needs the horizontal bar.
  h->SetRange(200 - sbw / 2);
  EXPECT_TRUE(h->IsScrollBarVisible());
  EXPECT_EQ(box->ClientHeight(), 100 - sbw);

  // Positions stay within 0 .. range - page; the children move by them.
  v->SetPosition(1000);
  EXPECT_EQ(v->Position(), 300 - (100 - sbw));
  v->SetPosition(-5);
  EXPECT_EQ(v->Position(), 0);
  v->SetPosition(40);
  h->SetPosition(3);
  EXPECT_EQ(child->Widget()->pos(), QPoint(-3, -40));
  EXPECT_EQ(child->Left(), 0) << "children keep their own coordinates";

  // A hidden bar never shows and keeps its position at 0.
  v->SetVisible(false);
  EXPECT_FALSE(v->IsScrollBarVisible());
  EXPECT_EQ(v->Position(), 0);
  v->SetVisible(true);

  // Range 0 follows the children again.
  v->SetRange(0);
  h->SetRange(0);
  child->SetBounds(0, 0, 10, 250);
  EXPECT_TRUE(v->IsScrollBarVisible());
  EXPECT_EQ(v->Range(), 250);
  child->SetBounds(0, 0, 10, 10);
  EXPECT_FALSE(v->IsScrollBarVisible());
}

TEST_F(ScrollBoxTest, LineMessagesAndTheWheelMoveByTheIncrement) {
  TControlScrollBar* v = box->VertScrollBar();
  v->SetRange(300);
  v->SetIncrement(20);
  const int last = 300 - box->ClientHeight();
  struct Step {
    platform::WPARAM code;
    int expected;
  } steps[] = {{platform::SB_LINEUP, 0},        {platform::SB_LINEDOWN, 20},  {platform::SB_LINEDOWN, 40},
               {platform::SB_LINEUP, 20},       {platform::SB_BOTTOM, last},  {platform::SB_LINEDOWN, last},
               {platform::SB_LINEUP, last - 20}, {platform::SB_TOP, 0}};
  for (const Step& s : steps) {
    box->Perform(platform::WM_VSCROLL, s.code, 0);
    EXPECT_EQ(v->Position(), s.expected) << "code " << s.code;
  }

  // Unhandled, a notch of the wheel scrolls one increment (down is towards the user).
  EXPECT_TRUE(box->DoMouseWheel(0, -120, {5, 5}));
  EXPECT_EQ(v->Position(), 20);
  EXPECT_TRUE(box->DoMouseWheel(0, 120, {5, 5}));
  EXPECT_EQ(v->Position(), 0);
  EXPECT_FALSE(box->DoMouseWheel(0, 120, {5, 5})) << "nothing left to scroll";

  // Handlers see the direction first; one that handles the turn keeps the position.
  int ups = 0, downs = 0;
  box->OnMouseWheelUp = [&](TObject*, TShiftState, TPoint, bool& handled) { ++ups, handled = true; };
  box->OnMouseWheelDown = [&](TObject*, TShiftState, TPoint, bool& handled) { ++downs, handled = true; };
  // Through the window system's event, as a real wheel arrives.
  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(box->Widget(), &down);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 0);
  EXPECT_EQ(v->Position(), 0);
  EXPECT_TRUE(box->DoMouseWheel(0, 240, {5, 5}));
  EXPECT_EQ(ups, 1);
}

TEST_F(ScrollBoxTest, TrackingReachesTheBars) {
  EXPECT_FALSE(box->VertScrollBar()->Tracking());
  ASSERT_NE(Bar(true), nullptr);
  EXPECT_FALSE(Bar(true)->hasTracking());
  box->VertScrollBar()->SetTracking(true);
  box->HorzScrollBar()->SetTracking(true);
  EXPECT_TRUE(Bar(true)->hasTracking());
  EXPECT_TRUE(Bar(false)->hasTracking());
  // Moving the bar itself moves the box.
  box->VertScrollBar()->SetRange(300);
  Bar(true)->setValue(33);
  EXPECT_EQ(box->VertScrollBar()->Position(), 33);
}

// ---- image display modes

TEST(ImageModes, WhereThePictureIsDrawn) {
  struct Row {
    const char* name;
    int picW, picH;
    bool center, stretch, proportional;
    TRect expected;  // the drawn rectangle in a 100 x 100 control
  } rows[] = {
      {"as it is", 40, 20, false, false, false, {0, 0, 40, 20}},
      {"centred", 40, 20, true, false, false, {30, 40, 70, 60}},
      {"stretched", 40, 20, false, true, false, {0, 0, 100, 100}},
      {"stretched proportionally, centred", 40, 20, true, true, true, {0, 25, 100, 75}},
      {"proportional keeps a small picture", 40, 20, true, false, true, {30, 40, 70, 60}},
      {"proportional shrinks a large one", 400, 100, false, false, true, {0, 0, 100, 25}},
      {"a tall one, centred", 50, 200, true, true, true, {37, 0, 62, 100}},
  };
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 200);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* im = new TImage(&form);
    im->SetParent(&form);
    im->SetBounds(0, 0, 100, 100);
    TBitmap pic(r.picW, r.picH, pf24bit);
    pic.Canvas()->Brush()->SetColor(clRed);
    pic.Canvas()->FillRect(Rect(0, 0, r.picW, r.picH));
    im->Picture()->Assign(&pic);
    im->SetCenter(r.center);
    im->SetStretch(r.stretch);
    im->SetProportional(r.proportional);
    std::unique_ptr<TBitmap> shot(RenderToBitmap(im));
    auto red = [&](int x, int y) { return (shot->ScanLine(y)[x] & 0xFFFFFF) == 0xFF0000; };
    const TRect& e = r.expected;
    EXPECT_TRUE(red(e.Left, e.Top));
    EXPECT_TRUE(red(e.Right - 1, e.Bottom - 1));
    EXPECT_TRUE(e.Left == 0 || !red(e.Left - 1, e.Top));
    EXPECT_TRUE(e.Top == 0 || !red(e.Left, e.Top - 1));
    EXPECT_TRUE(e.Right == 100 || !red(e.Right + 1, e.Bottom - 1));
    EXPECT_TRUE(e.Bottom == 100 || !red(e.Right - 1, e.Bottom + 1));
    delete im;
  }
}

// ---- the full-screen form

TEST(FullScreenForm, BorderlessMaximisedCoversTheScreenWhileShown) {
  TForm f(nullptr);
  f.SetBounds(10, 20, 300, 200);
  int resizes = 0;
  f.OnResize = [&](TObject*) { ++resizes; };
  f.SetBorderStyle(bsNone);
  f.SetFormStyle(fsStayOnTop);
  f.SetWindowState(wsMaximized);
  EXPECT_TRUE(f.FullScreen());
  // Hidden, it keeps its bounds; shown, it takes the screen's (and hears of the resize).
  EXPECT_EQ(f.Width(), 300);
  EXPECT_EQ(resizes, 0);
  f.Show();
  EXPECT_EQ(f.Left(), 0);
  EXPECT_EQ(f.Top(), 0);
  EXPECT_EQ(f.Width(), Screen->Width());
  EXPECT_EQ(f.Height(), Screen->Height());
  EXPECT_EQ(f.ClientWidth(), Screen->Width());
  EXPECT_GE(resizes, 1);
  const Qt::WindowFlags flags = f.Widget()->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f.Widget()->windowState() & Qt::WindowFullScreen);
  // Back to normal: the bounds from before.
  f.SetWindowState(wsNormal);
  EXPECT_FALSE(f.FullScreen());
  EXPECT_EQ(f.BoundsRect(), Bounds(10, 20, 300, 200));
  EXPECT_FALSE(f.Widget()->windowState() & Qt::WindowFullScreen);
  // A border on a maximised form is no longer full screen either.
  f.SetWindowState(wsMaximized);
  EXPECT_EQ(f.Width(), Screen->Width());
  f.SetBorderStyle(bsSizeable);
  EXPECT_FALSE(f.FullScreen());
  EXPECT_FALSE(f.Widget()->windowState() & Qt::WindowFullScreen);
  f.Hide();
}

}  // namespace
