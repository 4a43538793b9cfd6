/*
 * Runs a small modal dialog that hands a server name back through a string reference of the
 * caller. Each change of the text enables or disables the Add button, and the click repeats the
 * same check before the name is stored. Both go through the same clean-up of the input, so what
 * was checked is also what is returned.
 */
#include "places/AddServerName.h"

#include <memory>

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "places/NetworkServers.h"

using namespace ui;

UnicodeString ServerNameOfInput(const UnicodeString& text) {
  UnicodeString s = Trim(text);
  // Both characters must be the same kind of slash, and just one pair is removed: "\\nas" and
  // "//nas" both give "nas", while a single leading slash stays for the validity check to judge.
  if (s.size() >= 2 && ((s[0] == u'\\' && s[1] == u'\\') || (s[0] == u'/' && s[1] == u'/'))) s = s.substr(2);
  return s;
}

TfAddServerName::TfAddServerName(TComponent* owner, UnicodeString& name) : TForm(owner), name_(name) {
  // Comes first, because the lines below use the controls it creates.
  BuildComponents();
  const TThemeValues& tv = ThemeValues;
  ApplyFontSpec(Font(), ParseFontSpec(u"(Tahoma, 8, 0x00, 0x000000)"), FONT_PART_ALL, 1.0f);
  Font()->SetHeight(-11);
  // The theme's font replaces the default set above only when it has both a name and a size.
  if (!tv.DefaultFont.Name.empty() && tv.DefaultFont.Size != 0) ApplyFontSpec(Font(), tv.DefaultFont, FONT_PART_ALL, 1.0f);
  SetCaption(LangText(13700));
  leServerName->EditLabel()->SetCaption(LangText(13708));
  bAdd->SetCaption(LangText(13710));
  bCancel->SetCaption(LangText(124));
  leServerName->SetBounds(leServerName->Left(), leServerName->Top(), leServerName->Width(), leServerName->Height());
  // Two equal colours count as not set, and the system colours are used instead.
  if (tv.ColorMsgBoxTopBack != tv.ColorMsgBoxBottomBack) {  // a theme that has them
    pTop->SetColor(tv.ColorMsgBoxTopBack);
    SetColor(tv.ColorMsgBoxBottomBack);
  } else {
    pTop->SetColor(clWindow);
    SetColor(clBtnFace);
  }
}

void TfAddServerName::BuildComponents() {
  SetName(u"fAddServerName");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetClientWidth(368);
  SetClientHeight(137);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 368, 73);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetParentBackground(false);

  // Gets no items: attached to the edit box, it takes the place of the standard right-click menu.
  pmNone = new TPopupMenu(this);
  pmNone->SetName(u"pmNone");

  leServerName = new TLabeledEdit(this);
  leServerName->SetName(u"leServerName");
  leServerName->SetParent(pTop);
  leServerName->SetBounds(24, 27, 321, 23);
  leServerName->SetPopupMenu(pmNone);
  leServerName->SetTabOrder(0);
  leServerName->OnChange = [this](TObject* s) { leServerNameChange(s); };

  bAdd = new TButton(this);
  bAdd->SetName(u"bAdd");
  bAdd->SetParent(this);
  bAdd->SetBounds(41, 88, 104, 33);
  bAdd->SetDefault(true);
  // The edit box starts empty, so Add stays disabled until leServerNameChange finds a valid name.
  bAdd->SetEnabled(false);
  bAdd->SetModalResult(mrOk);
  bAdd->SetTabOrder(1);
  bAdd->OnClick = [this](TObject* s) { bAddClick(s); };

  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(224, 88, 104, 33);
  bCancel->SetModalResult(mrCancel);
  bCancel->SetCancel(true);
  bCancel->SetTabOrder(2);
}

void TfAddServerName::leServerNameChange(TObject*) {
  bAdd->SetEnabled(NetServNS::IsValidServerName(ServerNameOfInput(leServerName->Text())));
}

void TfAddServerName::bAddClick(TObject*) {
  const UnicodeString name = ServerNameOfInput(leServerName->Text());
  if (!NetServNS::IsValidServerName(name)) {
    // Cancels the mrOk that the button carries, so the dialog stays open and the caller's string
    // is untouched.
    SetModalResult(mrNone);
    return;
  }
  // name_ refers to the caller's string, which must therefore outlive the form.
  name_ = name;
}

int32_t ShowAddServerName(UnicodeString& name) {
  std::unique_ptr<TfAddServerName> f(new TfAddServerName(Application, name));
  return f->ShowModal();
}
