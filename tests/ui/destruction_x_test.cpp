// A control's handlers stay quiet once its owner's destruction has begun: tested in a real X
// session, where taking a control away from under the mouse sends it a leave event.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/x_session.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

using ztest::Pump;

// Moves the real pointer to the middle of the control and waits for its enter event.
void HoverOver(TControl* c) {
  const TPoint p = c->ClientToScreen({c->Width() / 2, c->Height() / 2});
  ztest::Xdo({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y)});
  Pump(300);
}

// A panel as a search's tab header: it owns a picture and a caption whose handlers change the
// picture; the kind of control under test is made by `make`.
struct Header : TPanel {
  Header(TWinControl* parent, const std::function<TControl*(Header*)>& make, bool& late)
      : TPanel(nullptr), ranLate(late) {
    SetParent(parent);
    SetBounds(20, 20, 300, 60);
    picture = new TImage(this);
    picture->SetParent(this);
    picture->SetBounds(0, 0, 300, 60);
    target = make(this);
    target->SetBounds(100, 10, 120, 30);
    const auto touch = [this](TObject*) {
      if (destroying) ranLate = true;
      TBitmap b(8, 8, pf32bit);
      picture->Picture()->Assign(&b);  // freed already when the header goes
    };
    target->OnMouseEnter = touch;
    target->OnMouseLeave = touch;
    target->OnClick = touch;
    target->OnMouseMove = [this](TObject*, TShiftState, int, int) {
      if (destroying) ranLate = true;
    };
    if (auto* w = dynamic_cast<TWinControl*>(target)) {
      w->OnExit = touch;
      w->OnEnter = touch;
    }
  }
  ~Header() override {
    destroying = true;
    DestroyComponents();
  }
  TImage* picture = nullptr;
  TControl* target = nullptr;
  bool destroying = false;
  bool& ranLate;  // outlives the header
};

template <class C>
TControl* MakeIn(Header* h) {
  auto* c = new C(h);
  c->SetParent(h);
  return c;
}

TEST(Destruction, NoHandlerRunsOnceTheOwnerGoesUnderARealPointer) {
  ZTEST_UNDER_X_SESSION("1024x768x24");
  struct Kind {
    const char* name;
    std::function<TControl*(Header*)> make;
  } kinds[] = {
      {"TImage", MakeIn<TImage>},       {"TLabel", MakeIn<TLabel>},           {"TPanel", MakeIn<TPanel>},
      {"TButton", MakeIn<TButton>},     {"TCheckBox", MakeIn<TCheckBox>},     {"TEdit", MakeIn<TEdit>},
      {"TComboBox", MakeIn<TComboBox>}, {"TSpeedButton", MakeIn<TSpeedButton>}, {"TShape", MakeIn<TShape>},
      {"TPaintBox", MakeIn<TPaintBox>}, {"TDrawGrid", MakeIn<TDrawGrid>},     {"TTrackBar", MakeIn<TTrackBar>},
  };
  TForm form(nullptr);
  form.SetBounds(100, 100, 400, 200);
  form.SetCaption(u"Destruction");
  form.Show();
  Pump(500);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    bool ranLate = false;
    auto* h = new Header(&form, k.make, ranLate);
    Pump(200);
    HoverOver(h->target);
    if (auto* w = dynamic_cast<TWinControl*>(h->target)) w->SetFocus();
    Pump(100);
    // As a click on a tab's close icon frees the header while the pointer is on it.
    delete h;
    Pump(200);
    EXPECT_FALSE(ranLate) << "a handler ran while its owner was being freed";
    ztest::Xdo({"mousemove", "--sync", "5", "5"});
    Pump(100);
  }
  form.Hide();
}

}  // namespace

namespace {

// One key, one job: a key the focused control takes as its own shortcut does not also run the
// form's shortcut of the same key (the form previews the releases).
TEST(OneKeyOneJob, TheFocusedControlsShortcutWinsOverTheFormsUnderARealKeyboard) {
  ZTEST_UNDER_X_SESSION("1024x768x24");
  TForm form(nullptr);
  form.SetBounds(100, 100, 400, 300);
  form.SetCaption(u"Keys");
  form.SetKeyPreview(true);
  int formJobs = 0;
  form.OnKeyUp = [&](TObject*, uint16_t& key, TShiftState s) {
    if ((s & ssCtrl) && key == 'U') ++formJobs;
  };
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(10, 10, 200, 24);
  auto* grid = new TDrawGrid(&form);
  grid->SetParent(&form);
  grid->SetBounds(10, 50, 200, 100);
  int gridJobs = 0;
  grid->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState s) {
    if ((s & ssCtrl) && key == 'U') {
      ++gridJobs;
      key = 0;
    }
  };
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 170, 100, 30);
  form.Show();
  Pump(300);
  ASSERT_TRUE(ztest::ActivateWindow(form.Widget()->winId())) << "the window manager never activated the form";
  Pump(300);
  ASSERT_TRUE(form.Active());
  const auto press = [](TWinControl* c) {
    c->SetFocus();
    Pump(200);
    ztest::Xdo({"keydown", "ctrl", "key", "u", "keyup", "ctrl"});
    Pump(300);
  };
  edit->SetText(u"some words");
  press(edit);  // the field's own line deletion
  EXPECT_EQ(edit->Text(), u"");
  EXPECT_EQ(formJobs, 0);
  press(grid);
  EXPECT_EQ(gridJobs, 1);
  EXPECT_EQ(formJobs, 0);
  press(button);  // no shortcut of its own: the form's
  EXPECT_TRUE(button->Focused());
  EXPECT_EQ(gridJobs, 1);
  EXPECT_EQ(formJobs, 1);
  form.Hide();
}

}  // namespace
