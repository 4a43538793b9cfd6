/*
 * Builds a login dialog in code, shows it modally and hands the typed values over as UTF-8.
 * ShowNetworkLogin drives it: the constructor creates the controls and then applies the theme, and
 * only a confirmed dialog goes on to TakeLogin, which reads the edits and empties the password.
 */
#include "places/NetworkLogin.h"

#include <algorithm>
#include <memory>

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"

using namespace ui;

TfNetworkLogin::TfNetworkLogin(TComponent* owner, const UnicodeString& server) : TForm(owner) {
  // Must come first: the captions, bounds and colours set below need the controls.
  BuildComponents();
  const TThemeValues& tv = ThemeValues;
  if (!tv.DefaultFont.Name.empty() && tv.DefaultFont.Size != 0) ApplyFontSpec(Font(), tv.DefaultFont, FONT_PART_ALL, 1.0f);
  SetCaption(u"Connect to " + server);
  lServer->SetCaption(u"The server " + server + u" asks for a login.");
  // The bounds stay the same; setting them again lets the labels left of the edits be placed with
  // their final captions and font.
  for (TLabeledEdit* e : {leUser, leDomain, lePassword}) e->SetBounds(e->Left(), e->Top(), e->Width(), e->Height());
  // Two equal colours count as a theme without message box colours, and the system colours are
  // used.
  if (tv.ColorMsgBoxTopBack != tv.ColorMsgBoxBottomBack) {  // a theme that has them
    pTop->SetColor(tv.ColorMsgBoxTopBack);
    SetColor(tv.ColorMsgBoxBottomBack);
  } else {
    pTop->SetColor(clWindow);
    SetColor(clBtnFace);
  }
}

void TfNetworkLogin::BuildComponents() {
  SetName(u"fNetworkLogin");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetClientWidth(368);
  SetClientHeight(230);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 368, 176);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetParentBackground(false);

  lServer = new TLabel(this);
  lServer->SetName(u"lServer");
  lServer->SetParent(pTop);
  lServer->SetBounds(24, 12, 321, 17);

  // One counter runs through the edits, the check box and the buttons, so tab order follows
  // creation: User gets 0, Password 2, Cancel 5.
  int order = 0;
  const auto edit = [&](TLabeledEdit*& field, const char16_t* name, const char16_t* caption, int top) {
    field = new TLabeledEdit(this);
    field->SetName(name);
    field->SetParent(pTop);
    field->SetLabelPosition(lpLeft);
    field->SetLabelSpacing(6);
    field->SetBounds(120, top, 225, 23);
    field->SetTabOrder(order++);
    field->EditLabel()->SetCaption(caption);
  };
  edit(leUser, u"leUser", u"User", 40);
  edit(leDomain, u"leDomain", u"Domain", 72);
  edit(lePassword, u"lePassword", u"Password", 104);
  lePassword->SetPasswordChar(u'*');

  cbRemember = new TCheckBox(this);
  cbRemember->SetName(u"cbRemember");
  cbRemember->SetParent(pTop);
  cbRemember->SetBounds(120, 140, 225, 21);
  cbRemember->SetCaption(u"Remember");
  cbRemember->SetTabOrder(order++);

  bOk = new TButton(this);
  bOk->SetName(u"bOk");
  bOk->SetParent(this);
  bOk->SetBounds(41, 186, 104, 33);
  bOk->SetCaption(LangText(123));
  bOk->SetDefault(true);
  bOk->SetModalResult(mrOk);
  bOk->SetTabOrder(order++);

  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(224, 186, 104, 33);
  bCancel->SetCaption(LangText(124));
  bCancel->SetModalResult(mrCancel);
  bCancel->SetCancel(true);
  bCancel->SetTabOrder(order++);
}

// User and domain are trimmed, the password is not, as spaces may belong to it.
void TfNetworkLogin::TakeLogin(platform::NetworkLogin& login, bool& remember) {
  login.User = platform::ToUtf8(Trim(leUser->Text()));
  login.Domain = platform::ToUtf8(Trim(leDomain->Text()));
  UnicodeString password = lePassword->Text();
  login.Password = platform::ToUtf8(password);
  // Overwrites the local copy before its memory is released; the login passed in keeps the
  // password.
  std::fill(password.begin(), password.end(), u'\0');
  lePassword->SetText(u"");
  remember = cbRemember->Checked();
}

bool ShowNetworkLogin(const UnicodeString& server, platform::NetworkLogin& login, bool& remember) {
  std::unique_ptr<TfNetworkLogin> f(new TfNetworkLogin(Application, server));
  // On cancel, login and remember stay as the caller set them.
  if (f->ShowModal() != mrOk) return false;
  f->TakeLogin(login, remember);
  // OK with a blank user also gives false, although login and remember have been filled by then.
  return !login.User.empty();
}
