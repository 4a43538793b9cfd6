/*
 * Edits the proxy fields of the global settings record in a modal form. The constructor builds the
 * controls and copies the record into them, the check box switches the four edits on and off, and
 * OK checks the port before copying everything back. Until then the edits live only in the
 * controls, so Cancel has nothing to undo.
 */
#include "startup/Proxy.h"

#include <memory>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "settings/RegistrySettings.h"

using namespace ui;

namespace {

// A port: digits only, 1 to 65535.
bool ParsePort(const UnicodeString& text, int32_t& port) {
  // Five digits at most keep the sum at 99999 or less, far from overflow. Leading zeros pass, so
  // "00080" gives 80, and a refusal leaves port as it was.
  if (text.empty() || text.size() > 5) return false;
  int32_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v < 1 || v > 65535) return false;
  port = v;
  return true;
}

}  // namespace

TfProxy::TfProxy(TComponent* owner) : TForm(owner) {
  BuildComponents();
  const TThemeValues& tv = ThemeValues;
  if (!tv.DefaultFont.Name.empty() && tv.DefaultFont.Size != 0)
    ApplyFontSpec(Font(), tv.DefaultFont, FONT_PART_ALL, 1.0f);
  else
    ApplyFontSpec(Font(), ParseFontSpec(u"(Arial, 9, 0x00, 0x000000)"), FONT_PART_ALL, 1.0f);
  SetCaption(LangText(11851));
  leHost->EditLabel()->SetCaption(LangText(11862));
  lePort->EditLabel()->SetCaption(LangText(11864));
  leUsername->EditLabel()->SetCaption(LangText(11866));
  lePassword->EditLabel()->SetCaption(LangText(11868));
  cbUseProxy->SetCaption(LangText(11860));
  bOk->SetCaption(LangText(123));
  bCancel->SetCaption(LangText(124));
  for (TLabeledEdit* e : {leHost, lePort, leUsername, lePassword}) e->SetBounds(e->Left(), e->Top(), e->Width(), e->Height());
  // Equal theme colours leave the clWindow and clBtnFace set by BuildComponents.
  if (tv.ColorMsgBoxTopBack != tv.ColorMsgBoxBottomBack) {
    pTop->SetColor(tv.ColorMsgBoxTopBack);
    SetColor(tv.ColorMsgBoxBottomBack);
  }
  const TRegistrySettings& r = RegistrySettings;
  // With the handler detached, setting the box cannot run it halfway through the filling;
  // EnableEdits does its work once at the end.
  cbUseProxy->OnClick = nullptr;
  cbUseProxy->SetChecked(r.ProxyON != 0);
  cbUseProxy->OnClick = [this](TObject* s) { cbUseProxyClick(s); };
  leHost->SetText(r.ProxyHost);
  lePort->SetText(IntToStr(r.ProxyPort));
  leUsername->SetText(r.ProxyUsername);
  lePassword->SetText(GetProxyPassword());
  EnableEdits();
}

void TfProxy::BuildComponents() {
  SetName(u"fProxy");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetColor(clBtnFace);
  SetClientWidth(360);
  SetClientHeight(250);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 360, 196);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetColor(clWindow);
  pTop->SetParentBackground(false);

  pmNone = new TPopupMenu(this);
  pmNone->SetName(u"pmNone");

  int order = 0;
  // Takes the member by reference and fills it in; pTop and pmNone must already exist. The shared
  // counter gives the check box 0, the edits 1 to 4 and the buttons 5 and 6.
  const auto edit = [&](TLabeledEdit*& field, const char16_t* name, int top) {
    field = new TLabeledEdit(this);
    field->SetName(name);
    field->SetParent(pTop);
    field->SetLabelPosition(lpLeft);
    field->SetLabelSpacing(6);
    field->SetBounds(130, top, 200, 23);
    field->SetPopupMenu(pmNone);
    field->SetTabOrder(order++);
  };
  cbUseProxy = new TCheckBox(this);
  cbUseProxy->SetName(u"cbUseProxy");
  cbUseProxy->SetParent(pTop);
  cbUseProxy->SetBounds(130, 16, 200, 21);
  cbUseProxy->SetTabOrder(order++);
  edit(leHost, u"leHost", 50);
  edit(lePort, u"lePort", 84);
  // Still lets an empty field or 99999 through, which ParsePort refuses on OK.
  lePort->SetNumbersOnly(true);
  lePort->SetMaxLength(5);
  edit(leUsername, u"leUsername", 118);
  edit(lePassword, u"lePassword", 152);
  lePassword->SetPasswordChar(u'*');

  bOk = new TButton(this);
  bOk->SetName(u"bOk");
  bOk->SetParent(this);
  bOk->SetBounds(80, 207, 90, 30);
  bOk->SetDefault(true);
  bOk->SetModalResult(mrOk);
  bOk->SetTabOrder(order++);
  bOk->OnClick = [this](TObject* s) { bOkClick(s); };

  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(190, 207, 90, 30);
  bCancel->SetModalResult(mrCancel);
  bCancel->SetCancel(true);
  bCancel->SetTabOrder(order++);
}

void TfProxy::EnableEdits() {
  const bool on = cbUseProxy->Checked();
  for (TLabeledEdit* e : {leHost, lePort, leUsername, lePassword}) e->SetEnabled(on);
}

void TfProxy::cbUseProxyClick(TObject*) { EnableEdits(); }

void TfProxy::bOkClick(TObject*) {
  int32_t port = 0;
  // Checked even when the proxy is off, since the port is stored either way. Setting mrNone takes
  // back the button's mrOk, which would otherwise close the form.
  if (!ParsePort(lePort->Text(), port)) {
    SetModalResult(mrNone);
    ShowMsgDlg(LangText(11870), MSG_ERROR);
    // With the box cleared, lePort is disabled and cannot take the focus.
    if (lePort->Enabled()) lePort->SetFocus();
    SetActiveControl(lePort);
    return;
  }
  TRegistrySettings& r = RegistrySettings;
  r.ProxyON = cbUseProxy->Checked() ? 1 : 0;
  r.ProxyHost = leHost->Text();
  r.ProxyPort = port;
  r.ProxyUsername = leUsername->Text();
  SetProxyPassword(lePassword->Text());
}

void ShowProxy() {
  // The pointer frees the form on return although Application is its owner. The modal result is
  // not needed, as bOkClick has already stored the values.
  std::unique_ptr<TfProxy> f(new TfProxy(Application));
  f->ShowModal();
}
