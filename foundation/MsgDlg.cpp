/*
 * Shows a modal message box with an icon, a wrapped text and one of seven button sets, and can
 * remember a Yes or No answer in a combo box owned by the caller. ShowMsgDlg first looks at that
 * combo and returns a remembered answer without building a form. Otherwise the constructor creates
 * the controls at design positions, applies font and colours, grows the form to fit the text, and
 * places the buttons last, as they depend on the final width. On closing, the chosen index is
 * copied back to the caller's combo.
 */
#include "foundation/MsgDlg.h"

#include <algorithm>
#include <memory>

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"

using namespace ui;

namespace {

// An id without a text in the language data gives the built-in English wording, so captions are
// never blank for that reason.
UnicodeString TextOr(int32_t id, const char16_t* fallback) {
  UnicodeString s = LangText(id);
  return s.empty() ? UnicodeString(fallback) : s;
}

// "Always answer: %0%" with the answer's text.
UnicodeString AlwaysAnswer(int32_t answerId, const char16_t* answerFallback) {
  UnicodeString s = TextOr(15031, u"Always answer: %0%");
  return StringReplaceAll(s, u"%0%", TextOr(answerId, answerFallback));
}

// `icon` is an index into the image list and differs from the message type; `defaultSet` is the
// button set used when the caller passes -1.
struct TypeInfo {
  int32_t captionId;
  const char16_t* fallback;
  int icon;
  int defaultSet;
};
// Indexed by message type. The icon numbers must match the drawing order in DrawMsgDlgIcon: type
// 1, Error, takes picture 3, the cross.
constexpr TypeInfo kTypes[4] = {
    {15004, u"Warning", 0, 0},
    {15000, u"Error", 3, 0},
    {15002, u"Information", 1, 0},
    {15006, u"Confirmation", 2, 4},
};

}  // namespace

// Draws one 50 by 50 picture: a triangle for index 0, a disc for the others. Any index outside 0
// to 2 gives the red cross.
void DrawMsgDlgIcon(int index, TBitmap* bmp) {
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(50, 50);
  TCanvas* c = bmp->Canvas();
  c->SetAntialias(true);
  TColor back, mark = clWhite;
  UnicodeString glyph;
  switch (index) {
    case 0: back = RGB(0xF2, 0xB1, 0x1B); glyph = u"!"; mark = RGB(0x30, 0x30, 0x30); break;
    case 1: back = RGB(0x1E, 0x78, 0xD2); glyph = u"i"; break;
    case 2: back = RGB(0x2E, 0x8B, 0x57); glyph = u"?"; break;
    default: back = RGB(0xD9, 0x30, 0x25); glyph = u"\u00D7"; break;
  }
  c->Pen()->SetColor(back);
  c->Pen()->SetWidth(2);
  c->Brush()->SetColor(back);
  if (index == 0) {
    c->Polygon({{25, 3}, {47, 45}, {3, 45}});
  } else {
    c->Ellipse(3, 3, 48, 48);
  }
  // A clear brush keeps the text output from filling a box behind the glyph.
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetStyle(fsBold);
  c->Font()->SetHeight(index == 3 ? -38 : -30);
  c->Font()->SetColor(mark);
  TSize ext = c->TextExtent(glyph);
  // The disc glyph is centred by its measured height. The triangle's is set at a fixed 12, since
  // the shape is narrow at the top.
  int top = index == 0 ? 12 : (50 - ext.cy) / 2;
  c->TextOut((50 - ext.cx) / 2, top, glyph);
  bmp->SetAlphaFormat(afDefined);
  bmp->Changed();
}

// The order of steps matters: design measures are taken before the font and width change them, and
// the text is set before the heights that depend on it. A width of -1 keeps the design width.
TfMsgDlg::TfMsgDlg(TComponent* owner, const UnicodeString& text, int32_t type, int32_t buttonSet,
                   int32_t width, TComboBox* rememberCombo)
    : TForm(owner), RememberCombo(rememberCombo) {
  BuildComponents();

  // Design measures.
  int designWidth = Width();
  int designLabelLeft = lMessage->Left(), designLabelWidth = lMessage->Width();

  // Font: the theme's default font, or the fixed fallback.
  const TThemeValues& tv = ThemeValues;
  // A theme font counts only when both its name and its size are set.
  if (!tv.DefaultFont.Name.empty() && tv.DefaultFont.Size != 0)
    ApplyFontSpec(Font(), tv.DefaultFont, FONT_PART_ALL, 1.0f);
  else
    ApplyFontSpec(Font(), ParseFontSpec(u"(Arial, 9, 0x00, 0x000000)"), FONT_PART_ALL, 1.0f);

  // Colours.
  if (tv.ColorMsgBoxTopBack == tv.ColorMsgBoxBottomBack) {
    // Equal top and bottom colours mean that the theme does not tell the two areas apart; system
    // colours are then used, for the font too.
    pTop->SetColor(clWindow);
    SetColor(clBtnFace);
    Font()->SetColor(clWindowText);
  } else {
    pTop->Font()->SetColor(tv.ColorMsgBoxTopFont);
    pTop->SetColor(tv.ColorMsgBoxTopBack);
    SetColor(tv.ColorMsgBoxBottomBack);
  }

  // Requested width.
  if (width != -1) SetWidth(width);

  // Measures before the text.
  int formHeight = Height(), topHeight = pTop->Height(), okTop = bOk->Top();
  (void)formHeight;

  // The text, wrapped at the label's aligned width.
  lMessage->SetCaption(text);
  // Turned on only now, so that the label takes its size from the wrapped text and can be measured
  // below.
  lMessage->SetAutoSize(true);

  // A label that grew wider widens the form.
  if (lMessage->Width() > designLabelWidth)
    SetWidth(designWidth - (designLabelLeft + designLabelWidth) + (lMessage->Left() + lMessage->Width()));

  // The label ends as far above the panel's bottom as the icon does.
  int newTop = std::max(pTop->Height(), pTop->Height() - (iIcon->Top() + iIcon->Height()) +
                                            (lMessage->Top() + lMessage->Height()));
  // With the design measures the icon ends at 63 in a panel of 78, leaving 15 below. A label at 20
  // that is 100 high gives 15 + 120 = 135, so growth is 57 and the buttons move from 90 to 147.
  // The panel never shrinks for a short text.
  int growth = newTop - topHeight;
  pTop->SetHeight(newTop);

  // The form grows with the panel.
  SetHeight(Height() + growth);

  // The remember choices.
  if (RememberCombo) {
    cbQuestionAlways->SetVisible(true);
    // Makes room for the choice list under the buttons; it is anchored to the bottom edge and
    // moves down with it.
    SetHeight(Height() + 20);
    TStrings* items = cbQuestionAlways->Items();
    items->Clear();
    items->Add(TextOr(15032, u"Always ask"));
    // The caller's tag selects which answers may be remembered. The item order set here is relied
    // on by cbQuestionAlwaysChange and ShowMsgDlg, so all three must change together.
    switch (RememberCombo->Tag()) {
      case 0:
        items->Add(AlwaysAnswer(121, u"No"));
        items->Add(AlwaysAnswer(120, u"Yes"));
        break;
      case 1: items->Add(AlwaysAnswer(121, u"No")); break;
      case 2: items->Add(AlwaysAnswer(120, u"Yes")); break;
      default: break;
    }
    // A caller's combo without a selection (-1) starts at "Always ask".
    cbQuestionAlways->SetItemIndex(std::max(0, RememberCombo->ItemIndex()));
  }

  // Buttons below the grown panel.
  SetButtonsTop(okTop + growth);

  // A short message sits centred against the icon.
  int d = iIcon->Height() - lMessage->Height();
  // With an icon of 50 at 13 and a label 20 high, d is 30 and the margin becomes 28. The text then
  // runs from 28 to 48, and both centres lie at 38. The top margin is changed because the label is
  // aligned with margins, which decide its position.
  if (d >= 2) lMessage->Margins()->SetTop(iIcon->Top() + d / 2);

  SetTypeButtons(type, buttonSet);
}

void TfMsgDlg::BuildComponents() {
  SetName(u"fMsgDlg");
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poMainFormCenter);
  SetColor(clBtnFace);
  SetClientWidth(415);
  SetClientHeight(136);
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 415, 78);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetColor(clWindow);
  pTop->SetParentBackground(false);

  iIcon = new TImage(this);
  iIcon->SetName(u"iIcon");
  iIcon->SetParent(pTop);
  iIcon->SetBounds(13, 13, 50, 50);

  lMessage = new TLabel(this);
  lMessage->SetName(u"lMessage");
  // Keeps the label at its design size, which the constructor measures before it sets the text.
  lMessage->SetAutoSize(false);
  lMessage->SetParent(pTop);
  lMessage->SetBounds(90, 20, 295, 45);
  // Repeats the bounds as margins: 90 on the left and 30 on the right leave 295 of the 415 wide
  // panel, so alignment keeps the label where it was placed.
  lMessage->Margins()->SetBounds(90, 20, 30, 3);
  lMessage->SetAlignWithMargins(true);
  lMessage->SetAlign(alTop);
  lMessage->SetWordWrap(true);
  lMessage->SetTransparent(true);

  // Each row refers to the member pointer itself, so the loop fills the form's fields while it
  // creates the buttons.
  struct B {
    TButton*& field;
    const char16_t* name;
    TModalResult result;
  } buttons[] = {{bOk, u"bOk", mrOk},       {bYes, u"bYes", mrYes},       {bNo, u"bNo", mrNo},
                 {bCancel, u"bCancel", mrCancel}, {bRetry, u"bRetry", mrRetry}, {bIgnore, u"bIgnore", mrIgnore}};
  int order = 0;
  for (B& b : buttons) {
    b.field = new TButton(this);
    b.field->SetName(b.name);
    b.field->SetParent(this);
    b.field->SetBounds(0, 90, 89, 33);
    b.field->SetModalResult(b.result);
    // All buttons start hidden; SetTypeButtons shows those of the chosen set and relies on this.
    b.field->SetVisible(false);
    b.field->SetTabOrder(order++);
  }

  cbQuestionAlways = new TComboBox(this);
  cbQuestionAlways->SetName(u"cbQuestionAlways");
  cbQuestionAlways->SetParent(this);
  cbQuestionAlways->SetStyle(csDropDownList);
  cbQuestionAlways->SetBounds(2, 115, 167, 21);
  cbQuestionAlways->SetAnchors(akLeft | akBottom);
  cbQuestionAlways->Font()->SetName(u"Tahoma");
  cbQuestionAlways->Font()->SetHeight(-9);
  cbQuestionAlways->SetVisible(false);
  cbQuestionAlways->SetTabOrder(order);
  cbQuestionAlways->OnChange = [this](TObject* s) { cbQuestionAlwaysChange(s); };

  ilIcons = new TImageList(this, 50, 50);
  ilIcons->SetName(u"ilIcons");
  ilIcons->SetColorDepth(cd32Bit);
  // The pictures are added in index order, so that list position and DrawMsgDlgIcon index are the
  // same number.
  for (int i = 0; i < 4; ++i) {
    TBitmap icon;
    DrawMsgDlgIcon(i, &icon);
    ilIcons->Add(&icon, nullptr);
  }
}

// Moves the hidden buttons too, so it can run before the button set is chosen.
void TfMsgDlg::SetButtonsTop(int32_t top) {
  for (TButton* b : {bOk, bYes, bNo, bCancel, bRetry, bIgnore}) b->SetTop(top);
}

// A type outside 0 to 3 leaves caption and icon as they are, and with -1 as its set it gets a
// single Ok.
void TfMsgDlg::SetTypeButtons(int32_t type, int32_t buttonSet) {
  if (type >= 0 && type <= 3) {
    const TypeInfo& t = kTypes[type];
    SetCaption(TextOr(t.captionId, t.fallback));
    TBitmap icon;
    if (ilIcons->GetBitmap(t.icon, &icon)) iIcon->Picture()->Assign(&icon);
    if (buttonSet == -1) buttonSet = t.defaultSet;
  } else if (buttonSet == -1) {
    buttonSet = 0;
  }

  std::vector<TButton*> row;
  TButton* def = nullptr;
  switch (buttonSet) {
    case 0: row = {bOk}; def = bOk; break;
    case 1: row = {bOk, bCancel}; def = bOk; break;
    case 2: row = {bCancel, bRetry, bIgnore}; def = bRetry; break;
    case 3: row = {bYes, bNo, bCancel}; def = bYes; break;
    case 4: row = {bYes, bNo}; def = bYes; break;
    case 5: row = {bRetry, bCancel}; def = bRetry; break;
    case 6: row = {bYes, bNo}; def = bNo; break;  // a question whose safe answer is No
    // An unknown set leaves the row empty: no button is shown and none is the default.
    default: break;
  }
  for (TButton* b : row) b->SetVisible(true);
  // Goes over all six, so at most one button is the default.
  for (TButton* b : {bOk, bYes, bNo, bCancel, bRetry, bIgnore}) b->SetDefault(b == def);
  if (def) SetActiveControl(def);

  int W = Width();
  if (row.size() == 1) {
    row[0]->SetLeft((W - row[0]->Width()) / 2);
  } else if (row.size() == 2) {
    // Centres the pair with a gap of 100. At a width of 415 with buttons of 89, the first stands
    // at 68 and the second at 257.
    int first = (W - row[0]->Width() - row[1]->Width() - 100) / 2;
    row[0]->SetLeft(first);
    row[1]->SetLeft(first + row[0]->Width() + 100);
  } else if (row.size() == 3) {
    // Two gaps of 40 make the 80. At a width of 415 with buttons of 89, the buttons stand at 34,
    // 163 and 292, which leaves 34 on the right.
    int left = (W - row[0]->Width() - row[1]->Width() - row[2]->Width() - 80) / 2;
    row[0]->SetLeft(left);
    for (size_t i = 1; i < 3; ++i) {
      left += row[i - 1]->Width() + 40;
      row[i]->SetLeft(left);
    }
  }

  bOk->SetCaption(TextOr(123, u"Ok"));
  bYes->SetCaption(TextOr(120, u"Yes"));
  bNo->SetCaption(TextOr(121, u"No"));
  bCancel->SetCaption(TextOr(124, u"Cancel"));
  bRetry->SetCaption(TextOr(125, u"Retry"));
  bIgnore->SetCaption(TextOr(126, u"Ignore"));
}

// Disables the button that contradicts the chosen answer, so the user cannot press Yes while
// asking to remember No. The choice itself does not close the dialog.
void TfMsgDlg::cbQuestionAlwaysChange(TObject*) {
  int i = cbQuestionAlways->ItemIndex();
  intptr_t tag = RememberCombo ? RememberCombo->Tag() : 0;
  // What the chosen index means follows the tag: 0 offers No (1) and Yes (2), 1 No, 2 Yes.
  bool alwaysNo = (tag == 0 && i == 1) || (tag == 1 && i == 1);
  // The same index can mean different answers: index 1 is No under tags 0 and 1, but Yes under tag
  // 2.
  bool alwaysYes = (tag == 0 && i == 2) || (tag == 2 && i == 1);
  if (i == 0) {
    bYes->SetEnabled(true);
    bNo->SetEnabled(true);
  } else if (alwaysNo) {
    bYes->SetEnabled(false);
    bNo->SetEnabled(true);
  } else if (alwaysYes) {
    bYes->SetEnabled(true);
    bNo->SetEnabled(false);
  }
}

// Runs however the dialog is closed, so a changed choice is kept even after Cancel.
void TfMsgDlg::FormClose(TObject*, TCloseAction&) {
  if (RememberCombo) RememberCombo->SetItemIndex(cbQuestionAlways->ItemIndex());
}

// Returns the modal result of the pressed button, or the remembered answer when the caller's combo
// has an index above 0. Without a combo it always asks.
int32_t ShowMsgDlg(const UnicodeString& text, int32_t type, int32_t buttonSet, int32_t width,
                   TComboBox* rememberCombo) {
  // No selection (-1, e.g. a restored index out of range) asks, rather than answering Yes.
  if (rememberCombo && rememberCombo->ItemIndex() > 0) {
    switch (rememberCombo->Tag()) {
      case 2: return mrYes;
      case 1: return mrNo;
      // Under tag 0 index 1 is No and any higher index is Yes, as the constructor lists them.
      case 0: return rememberCombo->ItemIndex() == 1 ? mrNo : mrYes;
      // With an unknown tag the remembered index has no meaning; 0 is returned and no dialog
      // appears.
      default: return 0;
    }
  }
  // The form is freed on return and also if showing it raises an exception.
  std::unique_ptr<TfMsgDlg> dlg(new TfMsgDlg(Application, text, type, buttonSet, width, rememberCombo));
  return dlg->ShowModal();
}
