// The help page: the user's guide link and one link per video tutorial, built while the page
// is shown and freed when it is hidden. Links open only as http(s) addresses (OpenWebLink); a
// link that cannot open says why.
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesDraw.h"
#include "foundation/WebLinks.h"
#include "mainwindow/Main.h"
#include "startup/NewVersion.h"
#include "startup/FormZezer.h"

namespace {

UnicodeString LinkMarkup(const UnicodeString& address, const UnicodeString& text) {
  if (address.empty()) return text;
  return u"<a href=\"" + address + u"\">" + text + u"</a>";
}

int Unscaled(double v) { return int(v / (ScreenScaleFactor > 0 ? ScreenScaleFactor : 1.0f)); }

// A tutorial's address: a web address as it is, a page path ("/...") on the product site.
UnicodeString SitePage(const UnicodeString& address) {
  const UnicodeString site = GetWebLink(false, false);
  if (address.empty() || address[0] != u'/' || site.empty()) return address;
  return UrlJoin(site, address);
}

// Opens a help page in the browser, or says why it cannot: no site address to build it from, or
// no browser that took it.
void OpenHelpPage(const UnicodeString& link) {
  if (!IsOpenableWebLink(link)) {
    ShowMsgDlg(LangText(17091), MSG_WARNING);
    return;
  }
  if (!OpenWebLink(link)) ShowMsgDlg(LangTextP(17092, link), MSG_ERROR);
}

}  // namespace

void TfMain::BuildHelpPage() {
  sbHelp = new ui::TScrollBox(this);
  sbHelp->SetName(u"sbHelp");
  sbHelp->SetParent(tsHelp);
  sbHelp->SetAlign(ui::alClient);
  lHelpOnline = new ui::TLabel(this);
  lHelpOnline->SetName(u"lHelpOnline");
  lHelpOnline->SetParent(sbHelp);
  lHelpOnline->SetBounds(24, 24, 120, 20);
  imHelpOnline = new ui::TImage(this);
  imHelpOnline->SetName(u"imHelpOnline");
  imHelpOnline->SetParent(sbHelp);
  imHelpOnline->SetBounds(150, 20, 32, 32);
  llHelpUserGuide = new ui::TLinkLabel(this);
  llHelpUserGuide->SetName(u"llHelpUserGuide");
  llHelpUserGuide->SetParent(sbHelp);
  llHelpUserGuide->SetBounds(200, 24, 300, 20);
  llHelpUserGuide->OnLinkClick = [](ui::TObject*, const UnicodeString& link) { OpenHelpPage(link); };
  lHelpVideo = new ui::TLabel(this);
  lHelpVideo->SetName(u"lHelpVideo");
  lHelpVideo->SetParent(sbHelp);
  lHelpVideo->SetBounds(24, 72, 200, 20);
  const ui::TNotifyEvent show = tsHelp->OnShow, hide = tsHelp->OnHide;
  tsHelp->OnShow = [this, show](ui::TObject* s) {
    if (show) show(s);
    tsHelpShow(s);
  };
  tsHelp->OnHide = [this, hide](ui::TObject* s) {
    if (hide) hide(s);
    tsHelpHide(s);
  };
}

void TfMain::tsHelpShow(ui::TObject*) {
  tsHelpHide(nullptr);
  ui::TImageList* icons = fFormZezer ? fFormZezer->ilHelpIcons : nullptr;
  // The online help's title and picture.
  lHelpOnline->SetCaption(LangText(17080) + LangText(213));
  if (icons && icons->Count() > 1) {
    ui::TBitmap b(icons->Width(), icons->Height());
    icons->GetBitmap(1, &b);
    imHelpOnline->Picture()->Assign(&b);
    imHelpOnline->SetBounds(imHelpOnline->Left(), imHelpOnline->Top(), icons->Width(), icons->Height());
  }
  imHelpOnline->SetLeft(lHelpOnline->Left() + lHelpOnline->Width() + 10);
  llHelpUserGuide->SetLeft(imHelpOnline->Left() + imHelpOnline->Width() + 10);
  // The user guide's link.
  // Without a site address the link stays, and its click says why it cannot open.
  const UnicodeString guide = GetWebLink(false, false).empty() ? LangText(53) : GetHelpLink(true);
  llHelpUserGuide->SetCaption(LinkMarkup(guide, LangText(17090)));
  lHelpVideo->SetCaption(LangText(17000));
  int y = Unscaled(lHelpVideo->Top() + lHelpVideo->Height() + 20);
  // A picture and a link for each video that has a title and an address.
  for (int32_t id = 17001; id <= 17009; id += 2) {
    auto* image = new ui::TImage(sbHelp);
    auto* link = new ui::TLinkLabel(sbHelp);
    image->SetProportional(true);
    image->SetStretch(true);
    HelpLinks.push_back({link, image});
    const UnicodeString title = LangText(id), address = LangText(id + 1);
    if (title.empty() || address.empty()) continue;
    const int w = icons ? icons->Width() : 32, h = icons ? icons->Height() : 32;
    image->SetBounds(Unscaled(lHelpVideo->Left() + 10), y - 3, w, h);
    image->SetParent(sbHelp);
    if (icons && icons->Count() > 0) {
      ui::TBitmap b(w, h);
      icons->GetBitmap(0, &b);
      image->Picture()->Assign(&b);
    }
    link->SetCaption(LinkMarkup(SitePage(address), title));
    link->SetBounds(Unscaled(image->Left() + image->Width() + 10), y, 400, 20);
    link->OnLinkClick = [](ui::TObject*, const UnicodeString& l) { OpenHelpPage(l); };
    link->SetParent(sbHelp);
    link->SetParentFont(true);
    y += 38;
  }
}

void TfMain::tsHelpHide(ui::TObject*) {
  for (auto& [link, image] : HelpLinks) {
    delete link;
    delete image;
  }
  HelpLinks.clear();
}
