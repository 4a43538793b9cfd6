/*
 * Shows a modal dialog announcing a new program version, with a drawn logo and links to the web
 * page and the release note. ShowNewVersion creates the form, whose constructor first builds the
 * controls and then fills in texts, font and theme colours. A click on either link goes through
 * one handler to OpenWebLink, which passes on only http and https addresses. The pictures are
 * drawn in code, so the dialog loads no image files.
 */
#include "startup/NewVersion.h"

#include <memory>

#include "foundation/Lang.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "foundation/WebLinks.h"
#include "settings/RegistrySettings.h"

using namespace ui;

namespace {

const char16_t kSrc[] = u"NewVersion";

// The theme's default font, or the fixed fallback before any theme is loaded.
void ApplyDialogFont(TFont* font) {
  const TThemeValues& tv = ThemeValues;
  // Both name and size must be set; a theme record with only one of them is treated as not loaded.
  if (!tv.DefaultFont.Name.empty() && tv.DefaultFont.Size != 0)
    ApplyFontSpec(font, tv.DefaultFont, FONT_PART_ALL, 1.0f);
  else
    ApplyFontSpec(font, ParseFontSpec(u"(Arial, 9, 0x00, 0x000000)"), FONT_PART_ALL, 1.0f);
}

// An empty address yields the bare text, so the label still shows its words but offers nothing to
// click.
UnicodeString LinkMarkup(const UnicodeString& address, const UnicodeString& text) {
  if (address.empty()) return text;
  return u"<a href=\"" + address + u"\">" + text + u"</a>";
}

void DrawNoticePicture(TBitmap* bmp) {
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(48, 48);
  TCanvas* c = bmp->Canvas();
  c->SetAntialias(true);
  c->Brush()->SetColor(RGB(0xF2, 0xB1, 0x1B));
  c->Pen()->SetColor(RGB(0xC8, 0x8A, 0x0A));
  c->Ellipse(2, 2, 46, 46);
  // A clear brush keeps the text output from painting a background box over the circle.
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetStyle(fsBold);
  c->Font()->SetHeight(-28);
  c->Font()->SetColor(clWhite);
  const TSize ext = c->TextExtent(u"\u2191");
  // Half of the space left over goes on each side: an arrow measuring 20 by 32 is drawn at (14, 8)
  // in the 48 by 48 picture.
  c->TextOut((48 - ext.cx) / 2, (48 - ext.cy) / 2, u"\u2191");
  bmp->SetAlphaFormat(afDefined);
  bmp->Changed();
}

}  // namespace

void DrawProgramLogo(TBitmap* bmp) {
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(96, 96);
  TCanvas* c = bmp->Canvas();
  c->SetAntialias(true);
  // Two overlapping cards: a file and its duplicate.
  c->Pen()->SetWidth(2);
  c->Pen()->SetColor(RGB(0x1B, 0x4F, 0x8C));
  c->Brush()->SetColor(RGB(0x9C, 0xC3, 0xEE));
  c->Rectangle(10, 8, 62, 74);
  c->Brush()->SetColor(RGB(0x2E, 0x7B, 0xD6));
  c->Rectangle(32, 22, 86, 88);
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetName(u"DejaVu Sans");
  c->Font()->SetStyle(fsBold);
  c->Font()->SetHeight(-40);
  c->Font()->SetColor(clWhite);
  const TSize ext = c->TextExtent(u"Z");
  // The point (59, 55) is the middle of the front card: (32+86)/2 and (22+88)/2. A letter of 26 by
  // 46 is thus drawn at (46, 32).
  c->TextOut(59 - ext.cx / 2, 55 - ext.cy / 2, u"Z");
  bmp->SetAlphaFormat(afDefined);
  bmp->Changed();
}

// Accepts a link only if it has a web scheme, something after it, and no blank or control
// character anywhere. Other schemes and plain file paths are refused, because the link is later
// handed to the system's default program.
bool IsOpenableWebLink(const UnicodeString& link) {
  UnicodeString rest;
  if (StartsText(u"https://", link)) rest = link.substr(8);
  else if (StartsText(u"http://", link)) rest = link.substr(7);
  else return false;
  // A bare scheme leaves rest empty and a third slash leaves it starting with one; in both cases
  // there is no host name.
  if (rest.empty() || rest[0] == u'/') return false;
  for (char16_t c : link)
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  return true;
}

// Returns true when the default program was started, which ExeDefaultProgramForFile reports as 0.
// A refused link is logged and nothing is started.
bool OpenWebLink(const UnicodeString& link) {
  if (!IsOpenableWebLink(link)) {
    LogIfPresent(kSrc, __LINE__, u"OpenWebLink", u"Link refused: not a web address", LOG_WARNING, link);
    return false;
  }
  return !ExeDefaultProgramForFile(link, false);
}

TfNewVersion::TfNewVersion(TComponent* owner, const UnicodeString& version) : TForm(owner), version_(version) {
  // Must come first: the lines below use the control pointers and the image list that it fills.
  BuildComponents();
  ApplyDialogFont(Font());
  lNewVersion->SetCaption(LangTextP2(11956, kDisplayName, version_));
  llURL->SetCaption(LangTextP2(11958, LinkMarkup(BuildWebLink(false), LangText(11962)), u"Zelkora"));
  TBitmap logo;
  if (ilIcones96x96->GetBitmap(0, &logo)) imLogo->Picture()->Assign(&logo);
  llReleaseNote->SetCaption(LinkMarkup(RegistrySettings.ReleaseNoteAddress, u"Release Note"));
  const TThemeValues& tv = ThemeValues;
  // Theme colours are applied only when top and bottom differ; otherwise the window and
  // button-face colours set in BuildComponents stay.
  if (tv.ColorMsgBoxTopBack != tv.ColorMsgBoxBottomBack) {
    pTop->SetColor(tv.ColorMsgBoxTopBack);
    SetColor(tv.ColorMsgBoxBottomBack);
  }
  SetCaption(LangTextP(11950, kDisplayName));
  bOk->SetCaption(LangText(123));
}

void TfNewVersion::BuildComponents() {
  SetName(u"fNewVersion");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetColor(clBtnFace);
  SetClientWidth(480);
  SetClientHeight(250);

  // Each control is created with the form as owner, which frees it, so the pointers are never
  // deleted here. The parent, set separately, decides where the control appears.
  bOk = new TButton(this);
  bOk->SetName(u"bOk");
  bOk->SetParent(this);
  // Centred in the client width: (480-90)/2 = 195. A new form width needs a new left edge.
  bOk->SetBounds(195, 207, 90, 30);
  bOk->SetDefault(true);
  // Gives the button a modal result, so a click ends ShowModal without a click handler.
  bOk->SetModalResult(mrClose);
  bOk->SetTabOrder(0);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 480, 120);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetColor(clWindow);
  pTop->SetParentBackground(false);

  imLogo = new TImage(this);
  imLogo->SetName(u"imLogo");
  imLogo->SetParent(pTop);
  // A margin of 12 on both sides of the 96-pixel logo makes up the panel's height of 120.
  imLogo->SetBounds(12, 12, 96, 96);

  lNewVersion = new TLabel(this);
  lNewVersion->SetName(u"lNewVersion");
  // Without automatic sizing the label keeps its 340 by 60 area, in which a long product name and
  // version can wrap and stay centred.
  lNewVersion->SetAutoSize(false);
  lNewVersion->SetParent(pTop);
  lNewVersion->SetBounds(120, 30, 340, 60);
  lNewVersion->SetAlignment(taCenter);
  lNewVersion->SetWordWrap(true);
  lNewVersion->SetTransparent(true);

  llURL = new TLinkLabel(this);
  llURL->SetName(u"llURL");
  llURL->SetParent(this);
  llURL->SetBounds(20, 140, 440, 17);
  llURL->OnLinkClick = [this](TObject* s, const UnicodeString& link) { llURLLinkClick(s, link); };

  llReleaseNote = new TLinkLabel(this);
  llReleaseNote->SetName(u"llReleaseNote");
  llReleaseNote->SetParent(this);
  llReleaseNote->SetBounds(20, 170, 200, 17);
  llReleaseNote->OnLinkClick = [this](TObject* s, const UnicodeString& link) { llURLLinkClick(s, link); };

  ilIcones96x96 = new TImageList(this, 96, 96);
  ilIcones96x96->SetName(u"ilIcones96x96");
  ilIcones96x96->SetColorDepth(cd32Bit);
  ilIcones96x96->SetMasked(false);
  TBitmap logo;
  DrawProgramLogo(&logo);
  // The first picture added gets index 0, the one the constructor fetches for imLogo.
  ilIcones96x96->Add(&logo, nullptr);

  imNewVersion = new TImage(this);
  imNewVersion->SetName(u"imNewVersion");
  imNewVersion->SetParent(pTop);
  imNewVersion->SetBounds(420, 66, 48, 48);
  TBitmap notice;
  DrawNoticePicture(&notice);
  imNewVersion->Picture()->Assign(&notice);
}

void TfNewVersion::llURLLinkClick(TObject*, const UnicodeString& link) { OpenWebLink(link); }

void ShowNewVersion(const UnicodeString& version) {
  // The form is deleted when this function returns, also after an exception, and does not wait for
  // its owner Application to end.
  std::unique_ptr<TfNewVersion> f(new TfNewVersion(Application, version));
  f->ShowModal();
}
