#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {
// Counts its own destruction through a counter that belongs to the test, which therefore has to
// outlive the probe.
struct Probe : TComponent {
  explicit Probe(TComponent* o, int* counter) : TComponent(o), c(counter) {}
  ~Probe() override { ++*c; }
  int* c;
};
}  // namespace

TEST(Components, OwnerFreesOwnedAndFreedChildLeavesOwner) {
  int freed = 0;
  auto* owner = new TComponent(nullptr);
  auto* a = new Probe(owner, &freed);
  new Probe(owner, &freed);
  a->SetName(u"First");
  // The name was set as "First" and is looked up as "FIRST": the search ignores case.
  EXPECT_EQ(owner->FindComponent(u"FIRST"), a);
  delete a;
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;
  // The owner had one probe left, so the count goes from 1 to 2. Had the deleted child stayed in
  // the list, it would have been freed a second time here.
  EXPECT_EQ(freed, 2);
}

// Owner and parent are different objects here, so two of them have a claim to free the same
// controls. The parent goes first, and the stack owner must find nothing left to free when the
// test returns.
TEST(Components, ParentFreesChildControlsOwnedElsewhere) {
  TComponent owner(nullptr);
  auto* form = new TForm(nullptr);
  auto* p = new TPanel(&owner);
  p->SetParent(form);
  auto* l = new TLabel(&owner);
  l->SetParent(p);
  EXPECT_EQ(owner.ComponentCount(), 2);
  delete form;  // frees the panel and its label; the owner's list forgets them
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// Top and bottom panels take the full width first, left and right share the height between them,
// and the client panel gets what remains. Of 300 pixels, 50 and 40 are taken, so the middle band
// is 210 high.
TEST(Align, TopBottomLeftRightClientWithMarginsAndPadding) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 400, 300);
  auto* top = new TPanel(&f);
  top->SetParent(&f);
  top->SetHeight(50);
  top->SetAlign(alTop);
  auto* bottom = new TPanel(&f);
  bottom->SetParent(&f);
  bottom->SetHeight(40);
  bottom->SetAlign(alBottom);
  auto* left = new TPanel(&f);
  left->SetParent(&f);
  left->SetWidth(60);
  left->SetAlign(alLeft);
  auto* right = new TPanel(&f);
  right->SetParent(&f);
  right->SetWidth(70);
  // The order is left, top, right, bottom, with four different values so that a mix-up of sides
  // shows in the expected rectangles.
  right->Margins()->SetBounds(5, 6, 7, 8);
  right->SetAlignWithMargins(true);
  right->SetAlign(alRight);
  auto* client = new TPanel(&f);
  client->SetParent(&f);
  client->SetAlign(alClient);

  EXPECT_EQ(top->BoundsRect(), Bounds(0, 0, 400, 50));
  EXPECT_EQ(bottom->BoundsRect(), Bounds(0, 260, 400, 40));
  EXPECT_EQ(left->BoundsRect(), Bounds(0, 50, 60, 210));
  // The right margin of 7 puts the left edge at 400 - 7 - 70 = 323; the top is 50 + 6 = 56 and the
  // height 210 - 6 - 8 = 196. With both side margins the panel uses up 5 + 70 + 7 = 82 pixels,
  // which is why the client area ends at 318.
  EXPECT_EQ(right->BoundsRect(), Bounds(400 - 7 - 70, 56, 70, 210 - 14));
  EXPECT_EQ(client->BoundsRect(), Rect(60, 50, 400 - 82, 260));

  // Resizing the form realigns; hiding a control frees its place.
  f.SetBounds(0, 0, 500, 320);
  EXPECT_EQ(top->Width(), 500);
  // The bottom panel keeps its height of 40 and stays at the lower edge: 320 - 40 = 280.
  EXPECT_EQ(bottom->Top(), 280);
  top->SetVisible(false);
  EXPECT_EQ(left->Top(), 0);

  f.Padding()->SetBounds(10, 10, 10, 10);
  // Padding shrinks the area that alignment works in: the width is 500 - 20 = 480 and the top 320
  // - 10 - 40 = 270.
  EXPECT_EQ(bottom->BoundsRect(), Bounds(10, 270, 480, 40));
}

TEST(Anchors, RightBottomMoveAndBothSidesStretch) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 300, 200);
  // Gives every panel the same bounds while the form is still 300 by 200, so that any later
  // difference comes from the anchors alone.
  auto make = [&](TAnchors a) {
    auto* p = new TPanel(&f);
    p->SetParent(&f);
    p->SetBounds(10, 20, 50, 30);
    p->SetAnchors(a);
    return p;
  };
  TPanel* fixed = make(akLeft | akTop);
  TPanel* br = make(akRight | akBottom);
  TPanel* stretch = make(akLeft | akTop | akRight | akBottom);
  f.SetBounds(0, 0, 340, 260);
  EXPECT_EQ(fixed->BoundsRect(), Bounds(10, 20, 50, 30));
  // The form grew by 40 and 60. Anchored right and bottom, the panel moves by that much, from (10,
  // 20) to (50, 80), and keeps its size; anchored on all sides, the next one stays put and grows
  // from 50 by 30 to 90 by 90.
  EXPECT_EQ(br->BoundsRect(), Bounds(50, 80, 50, 30));
  EXPECT_EQ(stretch->BoundsRect(), Bounds(10, 20, 90, 90));
}

TEST(Label, AutoSizeMeasuresTheRealFontAndWraps) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 400, 300);
  auto* l = new TLabel(&f);
  l->SetParent(&f);
  l->Font()->SetName(u"Arial");
  l->Font()->SetSize(9);
  l->SetCaption(u"Hello");
  // Height of a single line in this font, the yardstick for the wrapped label below, which copies
  // the same font.
  int oneLine = l->Height();
  EXPECT_GT(l->Width(), 15);
  EXPECT_GE(oneLine, 12);
  l->SetCaption(u"Hello Hello");
  EXPECT_GT(l->Width(), 2 * 15);

  auto* w = new TLabel(&f);
  w->SetParent(&f);
  w->Font()->Assign(*l->Font());
  // Auto-sizing is off while the width of 80 and the caption are set, so the caption cannot resize
  // the label first. Switched on again afterwards, it has to wrap within 80 pixels and grow
  // downwards.
  w->SetAutoSize(false);
  w->SetWordWrap(true);
  w->SetBounds(0, 100, 80, 10);
  w->SetCaption(u"one two three four five six seven eight nine ten");
  w->SetAutoSize(true);
  EXPECT_LE(w->Width(), 80);
  EXPECT_GE(w->Height(), 4 * oneLine);
  // A font that is not installed falls back to a substitute; nothing fails.
  l->Font()->SetName(u"No Such Font Anywhere");
  EXPECT_GT(l->Width(), 10);
}

// The font is inherited along the chain of parents, form to panel to label, and not from the
// owner, which is the form for both controls.
TEST(Font, ParentFontFollowsUntilSetOwn) {
  TForm f(nullptr);
  auto* p = new TPanel(&f);
  p->SetParent(&f);
  auto* l = new TLabel(&f);
  l->SetParent(p);
  f.Font()->SetName(u"Arial");
  f.Font()->SetColor(clRed);
  EXPECT_EQ(l->Font()->Name(), u"Arial");
  EXPECT_EQ(l->Font()->Color(), clRed);
  // Changing a single property of the panel's font is enough to cut it off from the form, while
  // the label goes on following the panel.
  p->Font()->SetColor(clBlue);
  EXPECT_FALSE(p->ParentFont());
  EXPECT_EQ(l->Font()->Color(), clBlue);
  f.Font()->SetSize(14);
  EXPECT_EQ(l->Font()->Size(), 8);  // the panel has its own font now; its child follows the panel
  // Height is the size in pixels with a minus sign: 14 points at 96 dots per inch are 14 * 96 / 72
  // = 18.67, rounded to 19.
  EXPECT_EQ(f.Font()->Height(), -19);
}

TEST(Form, ShowModalAnsweredByAQueuedClick) {
  TForm f(nullptr);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  b->SetModalResult(mrIgnore);
  int clicks = 0, closes = 0, queries = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  bool refuseOnce = true;
  f.OnCloseQuery = [&](TObject*, bool& can) {
    ++queries;
    if (refuseOnce) {
      can = false;  // refused: the user clicks again later
      // Queued rather than called directly, so the second click comes from the loop after this
      // refusal has been dealt with and not from inside it.
      Application->QueueCall([b] { b->Click(); });
    }
    refuseOnce = false;
  };
  f.OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  // ShowModal does not return until the form closes, so whatever answers it has to be arranged
  // beforehand. This hook runs once the form is up and queues the first click.
  Application->OnModalShown = [&](TForm* shown) {
    EXPECT_EQ(shown, &f);
    EXPECT_TRUE(f.Visible());
    Application->QueueCall([b] { b->Click(); });
  };
  EXPECT_EQ(f.ShowModal(), mrIgnore);
  Application->OnModalShown = nullptr;
  // The first click is refused by the query and the second accepted: two clicks and two queries,
  // but one close.
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(f.Visible());
  EXPECT_FALSE(f.Modal());
}

TEST(Form, EnterAndEscapePressDefaultAndCancelButtons) {
  TForm f(nullptr);
  auto* ok = new TButton(&f);
  ok->SetParent(&f);
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = new TButton(&f);
  cancel->SetParent(&f);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  // The same form is shown modally twice, so a result left over from the first round would show up
  // as a wrong answer in the second.
  for (auto [key, result] : {std::pair<uint16_t, int>{VK_RETURN, mrOk}, {VK_ESCAPE, mrCancel}}) {
    // `k = key` makes a copy under a new name, because a structured binding cannot be captured
    // directly before C++20. The key is sent from within the modal loop, where the button's result
    // ends ShowModal.
    Application->OnModalShown = [k = key](TForm* s) { static_cast<TForm*>(s)->DialogKey(k, 0); };
    EXPECT_EQ(f.ShowModal(), result);
  }
  ok->SetEnabled(false);
  // With the default button disabled nothing takes Enter, and DialogKey reports that by returning
  // false.
  EXPECT_FALSE(f.DialogKey(VK_RETURN, 0));
  Application->OnModalShown = nullptr;
}

TEST(Form, PositionCentresOnMainForm) {
  TForm main(nullptr);
  main.SetBounds(100, 100, 600, 400);
  Application->SetMainForm(&main);
  main.Show();
  TForm d(nullptr);
  d.SetBounds(0, 0, 200, 100);
  d.SetPosition(poMainFormCenter);
  d.Show();
  // The main form's centre is (100 + 300, 100 + 200) = (400, 300). Taking off half of the 200 by
  // 100 dialog leaves (300, 250).
  EXPECT_EQ(d.Left(), 100 + 300 - 100);
  EXPECT_EQ(d.Top(), 100 + 200 - 50);
  d.Hide();
  main.Hide();
  Application->SetMainForm(nullptr);
}

// A modeless window kept above another: the window system's transient parent, set when shown,
// kept across a change of border style, and gone with the parent form; other forms get none.
TEST(Form, PopupParentIsTheTransientParentAndOwnsNothing) {
  // On the heap, unlike the other two forms, because it has to be deleted while `rules` is still
  // alive.
  auto* main = new TForm(nullptr);
  main->Show();
  TForm plain(nullptr), rules(nullptr);
  rules.SetPopupParent(main);
  plain.Show();
  rules.Show();
  // A Qt widget has no window handle until its native window exists, and the lines below
  // dereference it.
  ASSERT_NE(rules.Widget()->windowHandle(), nullptr);
  EXPECT_EQ(rules.Widget()->windowHandle()->transientParent(), main->Widget()->windowHandle());
  EXPECT_EQ(plain.Widget()->windowHandle()->transientParent(), nullptr);
  // Qt hides a widget when its window flags change, so the form's visibility is checked here along
  // with the link.
  rules.SetBorderStyle(bsDialog);
  EXPECT_EQ(rules.Widget()->windowHandle()->transientParent(), main->Widget()->windowHandle());
  EXPECT_TRUE(rules.Visible());
  rules.Hide();
  delete main;
  EXPECT_EQ(rules.PopupParent(), nullptr);
  // Showing the form again sets the link anew, so this would go wrong if the form still held a
  // pointer to the deleted parent.
  rules.Show();
  EXPECT_EQ(rules.Widget()->windowHandle()->transientParent(), nullptr);
  rules.Hide();
  plain.Hide();
}

TEST(Form, ReleaseFreesAfterTheEvent) {
  bool destroyed = false;
  auto* f = new TForm(nullptr);
  f->OnDestroy = [&](TObject*) { destroyed = true; };
  // Puts the deletion off until the loop runs, so a form can be released from one of its own
  // handlers. After the ProcessMessages below, `f` must no longer be used.
  f->Release();
  EXPECT_FALSE(destroyed);
  Application->ProcessMessages();
  EXPECT_TRUE(destroyed);
}

TEST(Messages, PostedMessageReachesTheControlThroughTheLoop) {
  TForm f(nullptr);
  std::vector<platform::UINT> got;
  f.OnMessage = [&](platform::UINT m, platform::WPARAM w, platform::LPARAM, platform::LRESULT& r) {
    // Adds the parameter to the message number so that one value proves both arrived: 33 + 1 = 34
    // and 34 + 2 = 36, in the order posted.
    got.push_back(m + platform::UINT(w));
    r = 0;
    return true;
  };
  ASSERT_TRUE(platform::PostMessage(f.Handle(), platform::WM_USER + 33, 1, 0));
  ASSERT_TRUE(platform::PostMessage(f.Handle(), platform::WM_USER + 34, 2, 0));
  // The number of rounds is limited, so a lost message fails the test instead of hanging it.
  for (int i = 0; i < 50 && got.size() < 2; ++i) Application->ProcessMessages();
  EXPECT_EQ(got, (std::vector<platform::UINT>{platform::WM_USER + 34, platform::WM_USER + 36}));
}

TEST(ComboBox, ProgramSelectionIsSilentUserSelectionFiresChange) {
  TForm f(nullptr);
  auto* cb = new TComboBox(&f);
  cb->SetParent(&f);
  cb->SetStyle(csDropDownList);
  int changes = 0;
  cb->OnChange = [&](TObject*) { ++changes; };
  cb->Items()->Add(u"a");
  cb->Items()->Add(u"b");
  EXPECT_EQ(cb->ItemIndex(), -1);
  cb->SetItemIndex(1);
  EXPECT_EQ(cb->ItemIndex(), 1);
  EXPECT_EQ(cb->ItemText(), u"b");
  EXPECT_EQ(changes, 0);
  cb->SelectByUser(0);
  EXPECT_EQ(changes, 1);
  // With two items, 5 is out of range; the selection is cleared rather than kept or clamped to the
  // last item.
  cb->SetItemIndex(5);
  EXPECT_EQ(cb->ItemIndex(), -1);
}

// The editable style: the text is the edit's, set by a selection or by the program; a box that
// is shown has its edit whether or not the program used it before, and one made a list has none.
TEST(ComboBox, EditableBoxTextFollowsSelectionsAndItsEditIsThereWhenShown) {
  TForm f(nullptr);
  auto* cb = new TComboBox(&f);
  cb->SetParent(&f);
  cb->Items()->Add(u"a");
  cb->Items()->Add(u"b");
  cb->SetItemIndex(1);
  EXPECT_EQ(cb->Caption(), u"b");
  EXPECT_EQ(cb->ItemText(), u"b");
  cb->SetCaption(u"typed");
  EXPECT_EQ(cb->ItemText(), u"typed");
  // Typing over the text leaves the index alone, so ItemText and the item at ItemIndex may differ
  // in an editable box.
  EXPECT_EQ(cb->ItemIndex(), 1);

  // Left untouched until the form is shown, so its edit cannot owe its existence to an earlier
  // call that used it.
  auto* unused = new TComboBox(&f);
  unused->SetParent(&f);
  auto* list = new TComboBox(&f);
  list->SetParent(&f);
  list->SetStyle(csDropDownList);
  f.Show();
  Application->ProcessMessages();
  auto* box = qobject_cast<QComboBox*>(unused->Widget());
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isEditable());
  EXPECT_NE(box->lineEdit(), nullptr);
  EXPECT_FALSE(qobject_cast<QComboBox*>(list->Widget())->isEditable());
  unused->SetCaption(u"later");
  EXPECT_EQ(box->lineEdit()->text(), u"later");
  f.Hide();
}

// Lists filled one item at a time, in both styles: every item in order, the selection kept, the
// text that of the selection (a text typed over it gives way to it at the next item).
TEST(ComboBox, ItemsAddedOneByOneKeepTheSelectionAndItsText) {
  for (TComboBoxStyle style : {csDropDown, csDropDownList}) {
    SCOPED_TRACE(int(style));
    TForm f(nullptr);
    auto* cb = new TComboBox(&f);
    cb->SetParent(&f);
    cb->SetStyle(style);
    auto* box = qobject_cast<QComboBox*>(cb->Widget());
    // Reads the list back from the Qt widget and not from Items(), so the two falling out of step
    // is noticed.
    const auto shown = [box] {
      std::vector<std::u16string> v;
      for (int i = 0; i < box->count(); ++i) v.push_back(box->itemText(i).toStdU16String());
      return v;
    };
    for (const char16_t* t : {u"0", u"1", u"2"}) cb->Items()->Add(t);
    EXPECT_EQ(shown(), (std::vector<std::u16string>{u"0", u"1", u"2"}));
    EXPECT_EQ(cb->ItemIndex(), -1);
    EXPECT_EQ(cb->ItemText(), u"");
    cb->SetItemIndex(1);
    for (const char16_t* t : {u"3", u"4"}) cb->Items()->Add(t);
    EXPECT_EQ(shown(), (std::vector<std::u16string>{u"0", u"1", u"2", u"3", u"4"}));
    EXPECT_EQ(cb->ItemIndex(), 1);
    EXPECT_EQ(cb->ItemText(), u"1");
    if (style == csDropDown) {
      EXPECT_EQ(cb->Caption(), u"1");
      cb->SetCaption(u"typed");
      // Adding an item puts the text of the selection back over "typed"; the index stays at 1.
      cb->Items()->Add(u"5");
      EXPECT_EQ(cb->ItemIndex(), 1);
      EXPECT_EQ(cb->Caption(), u"1");
      EXPECT_EQ(box->currentText(), QStringLiteral("1"));
    }
    // Not at the end: the list is made anew, the same way.
    cb->Items()->Insert(0, u"first");
    EXPECT_EQ(shown().front(), u"first");
    // The index is kept as a number and does not follow the item: position 1 held "1" before the
    // insertion and holds "0" after it.
    EXPECT_EQ(cb->ItemIndex(), 1);
    EXPECT_EQ(cb->ItemText(), u"0");
  }
}

TEST(Timer, FiresFromTheLoopUntilDisabled) {
  TTimer t(nullptr);
  int ticks = 0;
  t.SetInterval(1);
  t.OnTimer = [&](TObject*) {
    // The timer is switched off from inside its own handler, and the rounds pumped after the loop
    // show that no fourth tick was still on its way.
    if (++ticks == 3) t.SetEnabled(false);
  };
  for (int i = 0; i < 5000 && ticks < 3; ++i) Application->HandleMessage();
  EXPECT_EQ(ticks, 3);
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  EXPECT_EQ(ticks, 3);
}

TEST(Application, CreateFormMakesTheMainFormAndDestroyComponentsFreesIt) {
  TForm* f = nullptr;
  Application->CreateForm(f);
  EXPECT_EQ(Application->MainForm(), f);
  bool destroyed = false;
  f->OnDestroy = [&](TObject*) { destroyed = true; };
  // Frees the form, so from here on `f` may not be dereferenced; the test looks at the flag set by
  // OnDestroy instead.
  Application->DestroyComponents();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Form, KeyPreviewSeesKeysFirstAndCanSwallowThem) {
  TForm f(nullptr);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  std::vector<std::string> order;
  f.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState s) {
    order.push_back("form" + std::to_string(key) + (s & ssCtrl ? "c" : ""));
    // The key is passed by reference, and setting it to 0 swallows it: the button's handler is not
    // run for Escape.
    if (key == VK_ESCAPE) key = 0;
  };
  b->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { order.push_back("button" + std::to_string(key)); };
  uint16_t k = 0x71;  // F2
  b->WidgetKey(true, k, ssCtrl);
  EXPECT_EQ(order, (std::vector<std::string>{"button113"}));  // no preview yet
  f.SetKeyPreview(true);
  order.clear();
  // Set again before the call because WidgetKey takes the variable by reference and a handler may
  // change it.
  k = 0x71;
  b->WidgetKey(true, k, ssCtrl);
  k = VK_ESCAPE;
  EXPECT_TRUE(b->WidgetKey(true, k, 0));
  EXPECT_EQ(order, (std::vector<std::string>{"form113c", "button113", "form27"}));
}

TEST(Form, ShowHideAndResizeEvents) {
  TForm f(nullptr);
  std::vector<std::string> ev;
  f.OnShow = [&](TObject*) { ev.push_back("show"); };
  f.OnHide = [&](TObject*) { ev.push_back("hide"); };
  f.OnResize = [&](TObject*) { ev.push_back("resize"); };
  f.Show();
  f.SetBounds(f.Left(), f.Top(), 333, 222);
  f.SetBounds(f.Left(), f.Top(), 333, 222);  // no change, no event
  f.Close();
  // The second SetBounds repeats the same size and adds no entry, and Close on this form ends in a
  // hide.
  EXPECT_EQ(ev, (std::vector<std::string>{"show", "resize", "hide"}));
  EXPECT_FALSE(f.Visible());
  EXPECT_EQ(f.ClientWidth(), 333);
}

TEST(Messages, PostsToAFreedControlAreRefusedOrDropped) {
  auto* f = new TForm(nullptr);
  int got = 0;
  f->OnMessage = [&](platform::UINT, platform::WPARAM, platform::LPARAM, platform::LRESULT&) {
    ++got;
    return true;
  };
  // The handle is fetched while the form lives, since the post after the deletion needs it.
  platform::HWND h = f->Handle();
  bool undelivered = false;
  // This post is accepted because the form still exists. Its message is dropped when the form
  // goes, and the last argument is the callback that reports it as undelivered; the post after the
  // deletion is refused outright.
  ASSERT_TRUE(platform::PostMessage(h, platform::WM_USER + 35, 0, 0, [&] { undelivered = true; }));
  delete f;
  EXPECT_FALSE(platform::PostMessage(h, platform::WM_USER + 35, 0, 0));
  for (int i = 0; i < 10; ++i) Application->ProcessMessages();
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(undelivered);
}

TEST(Clipboard, TextRoundTrip) {
  Clipboard->SetAsText(u"C:\\x \u00E9");
  EXPECT_EQ(Clipboard->AsText(), u"C:\\x \u00E9");
}

TEST(Timer, ManualClockFiresInTimeOrderAndRestartsOnChange) {
  // Time now moves by AdvanceManualClock alone, which makes the firing times exact. The timers
  // live in an inner scope so that they are gone before the mode is switched back.
  ui::TTimer::SetManualClock(true);
  std::vector<std::string> fired;
  {
    ui::TTimer a(nullptr), b(nullptr);
    a.SetInterval(30);
    b.SetInterval(20);
    a.OnTimer = [&](ui::TObject*) { fired.push_back("a"); };
    b.OnTimer = [&](ui::TObject*) { fired.push_back("b"); };
    ui::TTimer::AdvanceManualClock(60);
    // b at 20, a at 30, b at 40, then both due at 60: the older one first.
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "a", "b", "a", "b"}));
    ui::TTimer::AdvanceManualClock(25);  // now 85, b fired at 80
    fired.clear();
    a.SetInterval(30);                   // restarts: next at 115, not 90
    // The clock reaches 85 + 29 = 114, one short of the restarted timer's 115, while the other one
    // fires at 100 and is next due at 120.
    ui::TTimer::AdvanceManualClock(29);
    EXPECT_EQ(fired, (std::vector<std::string>{"b"}));  // b at 100
    fired.clear();
    a.SetEnabled(false);
    // An interval of 0 silences a timer just as disabling it does; one timer is stopped each way.
    b.SetInterval(0);
    ui::TTimer::AdvanceManualClock(1000);
    EXPECT_TRUE(fired.empty());
  }
  ui::TTimer::SetManualClock(false);
}

TEST(Form, AlphaBlendIsKept) {
  ui::TForm f(nullptr);
  EXPECT_FALSE(f.AlphaBlend());
  f.SetAlphaBlend(true, 150);
  EXPECT_TRUE(f.AlphaBlend());
  EXPECT_EQ(f.AlphaBlendValue(), 150);
}

TEST(RadioButton, SiblingsExcludeEachOtherAndOnlyCheckingClicks) {
  TForm form(nullptr);
  auto* a = new TRadioButton(&form);
  auto* b = new TRadioButton(&form);
  auto* panel = new TPanel(&form);
  auto* elsewhere = new TRadioButton(&form);
  for (TControl* c : {static_cast<TControl*>(a), static_cast<TControl*>(b), static_cast<TControl*>(panel)})
    c->SetParent(&form);
  // All the buttons have the same owner but this one has another parent, which shows that the
  // parent makes the group.
  elsewhere->SetParent(panel);
  std::vector<std::string> clicks;
  a->OnClick = [&](TObject*) { clicks.push_back("a"); };
  b->OnClick = [&](TObject*) { clicks.push_back("b"); };
  elsewhere->SetChecked(true);
  a->SetChecked(true);
  EXPECT_TRUE(a->Checked());
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked()) << "a sibling unchecks";
  EXPECT_TRUE(b->Checked());
  EXPECT_TRUE(elsewhere->Checked()) << "another parent's group is left alone";
  b->SetChecked(true);   // already checked: nothing
  b->SetChecked(false);  // unchecking runs nothing
  EXPECT_FALSE(b->Checked());
  EXPECT_EQ(clicks, (std::vector<std::string>{"a", "b"}));

  // The user's clicks through the toolkit's own button: a click on the checked one keeps it.
  auto* qa = static_cast<QAbstractButton*>(a->Widget());
  auto* qb = static_cast<QAbstractButton*>(b->Widget());
  clicks.clear();
  qa->click();
  // A second click on the checked button neither unchecks it nor runs OnClick, so "a" is recorded
  // once below.
  qa->click();
  EXPECT_TRUE(a->Checked());
  EXPECT_TRUE(qa->isChecked());
  qb->click();
  EXPECT_TRUE(b->Checked() && qb->isChecked());
  EXPECT_FALSE(a->Checked() || qa->isChecked());
  EXPECT_EQ(clicks, (std::vector<std::string>{"a", "b"}));
  // A disabled button takes no click.
  a->SetEnabled(false);
  // At this point `a` is unchecked, so a click that got through would be visible as a check.
  a->Click();
  EXPECT_FALSE(a->Checked());
}

TEST(Edit, ATextChangedFromOnChangeWhileTheUserTypesReachesTheField) {
  TForm form(nullptr);
  auto* e = new TEdit(&form);
  e->SetParent(&form);
  // The limit is what makes the test tell: "[" and ":" fill both places, so if the colon stayed in
  // the field, the "]" would find no room.
  e->SetMaxLength(2);
  // Every colon typed goes at once.
  e->OnChange = [e](TObject*) {
    UnicodeString t = e->Text();
    // Works on a copy of the text and sets it from inside the change it reacts to, so the new text
    // must reach the Qt field even though that field is still handling the key.
    if (const size_t at = t.find(u':'); at != UnicodeString::npos) e->SetText(t.erase(at, 1));
  };
  auto* field = static_cast<QLineEdit*>(e->Widget());
  // Sends the key straight to the Qt field. sendEvent delivers at once and does not take
  // ownership, so the event can live on the stack.
  auto key = [&](Qt::Key k, const char* text) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString::fromUtf8(text));
    QApplication::sendEvent(field, &press);
  };
  key(Qt::Key_BracketLeft, "[");
  key(Qt::Key_Colon, ":");
  EXPECT_EQ(e->Text(), u"[");
  EXPECT_EQ(field->text(), QString("["));
  key(Qt::Key_BracketRight, "]");
  EXPECT_EQ(e->Text(), u"[]") << "the field had room for it";
  EXPECT_EQ(field->text(), QString("[]"));
  e->SetText(u"");
  e->UserType(u":x");
  EXPECT_EQ(e->Text(), u"x");
  EXPECT_EQ(field->text(), QString("x"));
}

TEST(Edit, KeysWithoutAVirtualKeyCodeAreTyped) {
  TForm form(nullptr);
  auto* e = new TEdit(&form);
  e->SetParent(&form);
  int seen = 0;
  e->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++seen; };
  for (auto [k, text] : {std::pair<Qt::Key, const char*>{Qt::Key_Slash, "/"}, {Qt::Key_Colon, ":"},
                         {Qt::Key_BracketLeft, "["}, {Qt::Key_Eacute, "\xc3\xa9"}}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString::fromUtf8(text));
    QApplication::sendEvent(e->Widget(), &press);
  }
  EXPECT_EQ(e->Text(), u"/:[\u00E9");
  // A key the program knows still reaches its handler, which may swallow it.
  e->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    ++seen;
    // Zeroing the key in OnKeyDown also keeps its character out of the text: "q" is missing below
    // while "a" is typed.
    if (key == 'Q') key = 0;
  };
  QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
  QApplication::sendEvent(e->Widget(), &q);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(e->Widget(), &a);
  EXPECT_EQ(e->Text(), u"/:[\u00E9a");
  // Q and A account for both counts, so the four earlier keys were typed without running
  // OnKeyDown.
  EXPECT_EQ(seen, 2);
}
