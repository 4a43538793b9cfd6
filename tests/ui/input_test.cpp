// Drives controls with real window-system events, as a user's mouse and keyboard would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {
// Sends a left press and then a release straight to w, and the handlers have run by the time it
// returns. p is in w's own coordinates. The buttons argument is the state after the event, so the
// press reports the left button held and the release reports none.
void ClickAt(QWidget* w, QPoint p) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}
}  // namespace

TEST(Input, OneMouseClickIsOneOnClick) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 300, 200);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  b->SetBounds(10, 10, 80, 25);
  auto* cb = new TCheckBox(&f);
  cb->SetParent(&f);
  cb->SetBounds(10, 50, 120, 20);
  cb->SetCaption(u"Check");
  auto* p = new TPanel(&f);
  p->SetParent(&f);
  p->SetBounds(10, 100, 80, 40);
  int bc = 0, cc = 0, pc = 0;
  b->OnClick = [&](TObject*) { ++bc; };
  cb->OnClick = [&](TObject*) { ++cc; };
  p->OnClick = [&](TObject*) { ++pc; };
  f.Show();
  ClickAt(b->Widget(), QPoint(40, 12));
  ClickAt(cb->Widget(), QPoint(8, 10));
  ClickAt(p->Widget(), QPoint(40, 20));
  EXPECT_EQ(bc, 1);
  EXPECT_EQ(cc, 1);
  EXPECT_TRUE(cb->Checked());
  EXPECT_EQ(pc, 1);
  // The second click on b must leave bc at the 1 it reached above.
  b->SetEnabled(false);
  ClickAt(b->Widget(), QPoint(40, 12));
  EXPECT_EQ(bc, 1);
  f.Hide();
}

TEST(Input, EnterKeyOnAFocusedControlPressesTheDefaultButton) {
  TForm f(nullptr);
  auto* ok = new TButton(&f);
  ok->SetParent(&f);
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  auto* other = new TButton(&f);
  other->SetParent(&f);
  other->SetTop(40);
  // ShowModal returns only once the form has a modal result, so the key press is arranged
  // beforehand and sent from a queued call while the form is up.
  Application->OnModalShown = [&](TForm*) {
    Application->QueueCall([other] {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(other->Widget(), &key);
    });
  };
  EXPECT_EQ(f.ShowModal(), mrOk);
  // Application outlives this test, so the hook is removed before the locals it refers to are
  // gone.
  Application->OnModalShown = nullptr;
}
