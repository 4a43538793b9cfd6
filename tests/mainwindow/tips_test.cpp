// Tips: the countdowns per kind over many occasions, the two check boxes of the tip window.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Tip.h"
#include "scan/Scan.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/EditCtrls.h"
#include "ui/ImgList.h"
#include "ui/Menus.h"

namespace fs = std::filesystem;

namespace {

using mwtest::MainWindowTest;

// Drives the tip countdowns in RegistrySettings through a real main window, then checks the help
// page, its links and the menu pictures. An occasion reaches the window as WM_ShowTip or as a
// direct call of ShowTipAfterCount: a countdown at 1 opens the tip and goes back to 10, and -1
// means off. OpenTips finds the visible tips among the forms of ui::Screen, and CloseTips presses
// their OK buttons, after which the tests read what the tip's check boxes changed. Lang is shared
// by the whole process, so the fixture loads it before the window and frees it last.
std::vector<TfTip*> OpenTips() {
  std::vector<TfTip*> out;
  for (int i = 0; i < ui::Screen->FormCount(); ++i)
    if (auto* t = dynamic_cast<TfTip*>(ui::Screen->Forms(i)))
      if (t->Visible()) out.push_back(t);
  return out;
}

// Works on the list that OpenTips has copied, so a form that closes cannot disturb the walk over
// ui::Screen.
void CloseTips() {
  for (TfTip* t : OpenTips()) t->bOk->Click();
  ui::Application->ProcessMessages();
}

class TipsTest : public MainWindowTest {
 protected:
  void TearDown() override {
    // Tips go first, while the main window whose check box they may have been given still exists;
    // the texts go last.
    CloseTips();
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // The main window with the program's own English texts.
  TfMain* Make() {
    // The old window goes before a new one is built. Texts already loaded are kept, so a second
    // call within one test does not replace the object behind Lang.
    form.reset();
    if (!Lang.load()) {
      auto* lang = new TLang(LangFolder(), u"<Zelkora>");
      lang->SetSource(LANG_SRC_DLL_THEN_EXE);
      Lang.store(lang);
    }
    return MainWindowTest::Make();
  }
  // The occasions (1-based) at which a tip opened.
  std::vector<int> Occasions(int32_t kind, int n) {
    // Perform handles the message before it returns, so a tip that opened belongs to occasion i.
    // Closing it at once keeps it from being counted again at i + 1. With a countdown of 1,
    // occasion 1 opens the tip and sets 10, occasion 2 sees 10, occasion 10 sees 2 and occasion 11
    // sees 1 and opens again.
    std::vector<int> at;
    for (int i = 1; i <= n; ++i) {
      form->Perform(WM_ShowTip, platform::WPARAM(kind), 0);
      const size_t open = OpenTips().size();
      if (open) at.push_back(i);
      EXPECT_LE(open, 1u);
      CloseTips();
    }
    return at;
  }
};

// No countdown is set here, so the start values themselves are under test. Kind 2 starts at 7 and
// opens at 7 and 17; kind 5 starts at 15, and its next opening, at 25, lies beyond the 20
// occasions. Kinds 3, 6 and -1 open nothing.
TEST_F(TipsTest, EachKindOpensAtItsStartValueThenEveryTenth) {
  Make();
  form->cbShowHint->SetChecked(true);
  // Kind 0 opens only while the search page is the active one; on another page its first occasion
  // would be put off and the list would not match.
  form->pcMain->SetActivePage(form->tsScanConfig);
  struct Case {
    int32_t kind;
    std::vector<int> at;
  } cases[] = {
      {0, {1, 11}}, {1, {1, 11}}, {2, {7, 17}}, {4, {10, 20}}, {5, {15}},
      {3, {}},      {6, {}},      {-1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(Occasions(c.kind, 20), c.at);
  }
}

TEST_F(TipsTest, TipTextPictureAndCaptions) {
  Make();
  form->cbShowHint->SetChecked(true);
  // A countdown of 1 makes the very next occasion of kind 4 open the tip, with no need to count
  // down from 10.
  RegistrySettings.TipClicTabSearch = 1;
  form->ShowTipAfterCount(4);
  auto tips = OpenTips();
  ASSERT_EQ(tips.size(), 1u);
  TfTip* t = tips[0];
  EXPECT_EQ(t->lInfo->Caption(),
            u"\tDid you know?\r\n\r\n\r\nYou can manage each tab \"Result \" by right clicking on the title.");
  EXPECT_EQ(t->Caption(), u"Tips");
  EXPECT_EQ(t->cbDoNotShowThisTipAgain->Caption(), u"Hide the tooltips");
  EXPECT_EQ(t->cbShowDoNotShowAnyHintAgain->Caption(), u"Hide all tooltips and advice");
  EXPECT_EQ(t->bOk->Caption(), u"OK");
  EXPECT_TRUE(t->imTip->Visible());
  EXPECT_TRUE(t->cbDoNotShowThisTipAgain->Visible());
  EXPECT_TRUE(t->cbShowDoNotShowAnyHintAgain->Visible());
  // the text stays left of the picture, with room below it
  EXPECT_LE(t->lInfo->Left() + t->lInfo->Width(), t->imTip->Left() - 15);
  EXPECT_GE(t->pTop->Height() - (t->lInfo->Top() + t->lInfo->Height()), 20);
  // The tip is still open here, so it is the opening that puts the countdown back to 10, not the
  // closing.
  EXPECT_EQ(RegistrySettings.TipClicTabSearch, 10);
  const std::filesystem::path dir = std::filesystem::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(ui::RenderToPng(t, platform::FromUtf8((dir / "tip.png").string())));
}

TEST_F(TipsTest, HideThisTipAndHideAll) {
  Make();
  form->cbShowHint->SetChecked(true);
  // "Hide the tooltips": this kind is off for good, the others go on.
  RegistrySettings.TipMinMaxPanels = 1;
  form->ShowTipAfterCount(2);
  ASSERT_EQ(OpenTips().size(), 1u);
  // The box is ticked while the tip is open and its effect is read after OK has closed it.
  OpenTips()[0]->cbDoNotShowThisTipAgain->SetChecked(true);
  CloseTips();
  EXPECT_EQ(RegistrySettings.TipMinMaxPanels, -1);
  EXPECT_TRUE(form->cbShowHint->Checked());
  // Thirty occasions would be enough for several openings of a running countdown. The value must
  // still be -1 afterwards, so an off countdown is not counted further down either.
  EXPECT_TRUE(Occasions(2, 30).empty());
  EXPECT_EQ(RegistrySettings.TipMinMaxPanels, -1);

  // Closed without "hide all": the tooltips stay on.
  RegistrySettings.TipMoveCell = 1;
  form->ShowTipAfterCount(5);
  CloseTips();
  EXPECT_TRUE(form->cbShowHint->Checked());
  EXPECT_EQ(RegistrySettings.TipMoveCell, 10);

  // "Hide all": the box goes off and no tip counts any more.
  RegistrySettings.TipOn1stDoublon = 1;
  form->ShowTipAfterCount(1);
  ASSERT_EQ(OpenTips().size(), 1u);
  OpenTips()[0]->cbShowDoNotShowAnyHintAgain->SetChecked(true);
  CloseTips();
  EXPECT_FALSE(form->cbShowHint->Checked());
  // Hiding everything works through the main window's check box alone: this kind keeps the 10 it
  // got on opening and is not set to -1.
  EXPECT_EQ(RegistrySettings.TipOn1stDoublon, 10);
  RegistrySettings.TipMoveCell = 1;
  form->ShowTipAfterCount(5);
  EXPECT_TRUE(OpenTips().empty());
  // With the box off, an occasion does not even count: the tip that was due stays due at 1.
  EXPECT_EQ(RegistrySettings.TipMoveCell, 1);
}

// A running countdown goes from 1 straight back to 10, so it does not pass through 0 or below.
// Such values are turned into -1, the one value for off, without opening a tip.
TEST_F(TipsTest, DamagedCountdownsSwitchTheTipOff) {
  Make();
  form->cbShowHint->SetChecked(true);
  for (int32_t bad : {0, -2, -1000}) {
    SCOPED_TRACE(bad);
    RegistrySettings.TipOn1stDoublon = bad;
    form->ShowTipAfterCount(1);
    EXPECT_TRUE(OpenTips().empty());
    EXPECT_EQ(RegistrySettings.TipOn1stDoublon, -1);
  }
}

TEST_F(TipsTest, LongTextGrowsTheWindow) {
  Make();
  UnicodeString text;
  for (int i = 0; i < 40; ++i) text += u"A long line of advice that wraps more than once in the tip window. ";
  // Built directly, without the main window's check box and with kind -1, so there is no countdown
  // to switch off and the picture and both boxes stay hidden.
  auto* t = new TfTip(ui::Application, text, nullptr, nullptr, -1, 0);
  EXPECT_FALSE(t->imTip->Visible());
  EXPECT_FALSE(t->cbDoNotShowThisTipAgain->Visible());
  EXPECT_FALSE(t->cbShowDoNotShowAnyHintAgain->Visible());
  EXPECT_GT(t->pTop->Height(), 185);
  // The panel follows the text exactly: 20 pixels remain below it, however many lines it wraps to.
  EXPECT_EQ(t->pTop->Height() - (t->lInfo->Top() + t->lInfo->Height()), 20);
  // The window grows by as much as its top panel, so the part below keeps its 75 pixels: a panel
  // of 500 would mean a window of 575.
  EXPECT_EQ(t->Height() - t->pTop->Height(), 260 - 185);
  CloseTips();
}

TEST_F(TipsTest, FirstTipWaitsForTheSearchPage) {
  Make();
  form->cbShowHint->SetChecked(true);
  RegistrySettings.TipOnStarting1 = 1;
  form->pcMain->SetActivePage(form->tsParams);
  // The tip is due but the parameters page is active, so it is put off: nothing opens and the
  // countdown stays at 1 instead of going back to 10.
  form->Perform(WM_ShowTip, 0, 0);
  EXPECT_TRUE(OpenTips().empty());
  EXPECT_EQ(RegistrySettings.TipOnStarting1, 1);
  // The re-check comes 5 s later and finds the search page.
  form->pcMain->SetActivePage(form->tsScanConfig);
  // The limit of 15 s leaves room for a slow machine; the loop ends as soon as the tip is there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (OpenTips().empty() && std::chrono::steady_clock::now() < until) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(OpenTips().size(), 1u);
  EXPECT_EQ(RegistrySettings.TipOnStarting1, 10);
}

}  // namespace

namespace {

// A click is imitated in its two halves: SetChecked gives the new state, then the mouse-up handler
// is called. The handler resets the countdowns only if it finds the box checked.
TEST_F(TipsTest, CheckingTheTooltipsBoxByHandResetsEveryTip) {
  Make();
  RegistrySettings.TipOnStarting1 = -1;
  RegistrySettings.TipMinMaxPanels = 3;
  RegistrySettings.TipMoveCell = -1;
  form->cbShowHint->SetChecked(false);
  EXPECT_FALSE(form->ShowHint());
  // unchecked by the click: nothing is reset
  form->cbShowHint->OnMouseUp(form->cbShowHint, ui::mbLeft, 0, 2, 2);
  EXPECT_EQ(RegistrySettings.TipOnStarting1, -1);
  form->cbShowHint->SetChecked(true);
  EXPECT_TRUE(form->ShowHint());
  form->cbShowHint->OnMouseUp(form->cbShowHint, ui::mbLeft, 0, 2, 2);
  // These are the start values that the occasions test relies on, 1, 7, 15, 10 and 1. Tips
  // switched off with -1 come back, and a countdown in progress, here 3, starts over at 7.
  EXPECT_EQ(RegistrySettings.TipOnStarting1, 1);
  EXPECT_EQ(RegistrySettings.TipMinMaxPanels, 7);
  EXPECT_EQ(RegistrySettings.TipMoveCell, 15);
  EXPECT_EQ(RegistrySettings.TipClicTabSearch, 10);
  EXPECT_EQ(RegistrySettings.TipOn1stDoublon, 1);
}

TEST_F(TipsTest, ResultsPagePlaceholderWithoutSearches) {
  Make();
  form->pcMain->SetActivePage(form->tsScanResult);
  form->tsScanResultShow(nullptr);
  EXPECT_TRUE(form->pScanEmptyLeft->Visible());
  // the language already loaded: nothing happens
  const int before = int(Log().size());
  form->cbLangChange(nullptr);
  EXPECT_EQ(int(Log().size()), before);
}

}  // namespace

namespace {

TEST_F(TipsTest, HelpPageLinksAreBuiltAtEachShowing) {
  Make();
  RegistrySettings.SiteAddress = u"";
  form->tsHelpShow(nullptr);
  EXPECT_EQ(form->lHelpOnline->Caption(), u"User's Guide:");
  EXPECT_EQ(form->lHelpVideo->Caption(), u"Video tutorials:");
  EXPECT_EQ(form->HelpLinks.size(), 5u);
  // no address: still a link, whose click says why it cannot open (HelpPageLinksOpenOrSayWhyNot)
  EXPECT_EQ(form->llHelpUserGuide->LinkCount(), 1);
  form->tsHelpHide(nullptr);
  EXPECT_TRUE(form->HelpLinks.empty());
  RegistrySettings.SiteAddress = u"https://help.example.test/";
  // Shown twice without hiding in between: the links are built anew, not added, so there are 5 and
  // not 10. The new showing is also what brings the changed address into the captions.
  form->tsHelpShow(nullptr);
  form->tsHelpShow(nullptr);
  EXPECT_EQ(form->HelpLinks.size(), 5u);
  EXPECT_NE(form->llHelpUserGuide->Caption().find(u"<a href=\"https://help.example.test/"), UnicodeString::npos);
  // the user's guide address carries the site's query
  EXPECT_NE(form->llHelpUserGuide->Caption().find(u"help.html?ot=zkw\">"), UnicodeString::npos)
      << platform::ToUtf8(form->llHelpUserGuide->Caption());
  // The picture's place is worked out from the width of the heading, so it moves with a longer or
  // shorter text.
  EXPECT_EQ(form->imHelpOnline->Left(), form->lHelpOnline->Left() + form->lHelpOnline->Width() + 10);
}

}  // namespace

namespace {

// One full crossing, sent straight to the strip's widget and handled before sendEvent returns. The
// ASSERT leaves only this helper, not the test that called it.
void EnterStrip(ui::TControl* strip) {
  QWidget* w = strip->Widget();
  ASSERT_NE(w, nullptr);
  QEnterEvent e(QPointF(2, 1), QPointF(2, 1), QPointF(2, 1));
  QCoreApplication::sendEvent(w, &e);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(w, &leave);
}

// Returns as soon as a tip is visible, so a tip left open from before gives true at once; close it
// first. A false answer takes the whole time.
bool TipOpensWithin(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (OpenTips().empty() && std::chrono::steady_clock::now() < until) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !OpenTips().empty();
}

// The strip across the mode page: its second entry in the run sends the first-search tip.
TEST_F(TipsTest, TheModePageStripSendsTheFirstSearchTipOnItsSecondEntry) {
  Make();
  form->cbShowHint->SetChecked(true);
  RegistrySettings.TipOnStarting1 = 1;
  form->pcMain->SetActivePage(form->tsScanConfig);
  ui::TPaintBox* strip = form->pbTipOnStarting1;
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->Parent(), form->pMode);
  EXPECT_EQ(strip->Width(), 421);
  EXPECT_EQ(strip->Height(), 4);
  EnterStrip(strip);
  // The countdown stands at 1, so a single message would open the tip. Silence therefore shows
  // that the first entry sent none.
  EXPECT_FALSE(TipOpensWithin(1800)) << "the first entry sends nothing";
  EnterStrip(strip);
  ASSERT_TRUE(TipOpensWithin(5000));
  EXPECT_NE(OpenTips()[0]->lInfo->Caption().find(u"first search"), UnicodeString::npos);
  EXPECT_EQ(RegistrySettings.TipOnStarting1, 10);
  // Without this the last check would find the old tip still open and fail at once.
  CloseTips();
  // Later entries send nothing more.
  EnterStrip(strip);
  EXPECT_FALSE(TipOpensWithin(1500));
}

}  // namespace

namespace {

// Pixels with some opacity in image `i` of the list.
int Opaque(ui::TImageList* list, int i) {
  ui::TBitmap b(list->Width(), list->Height());
  // An image that cannot be fetched counts as 0 pixels and so fails the callers' minimum.
  if (!list->GetBitmap(i, &b)) return 0;
  int n = 0;
  // The top byte of a pixel is its opacity: 0x80112233 gives 0x80 and counts, 0x00FFFFFF gives 0
  // and does not.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += (b.ScanLine(y)[x] >> 24) != 0;
  return n;
}

// The holder form's lists are filled: the help page and the three menus show pictures.
TEST_F(TipsTest, HelpPageAndMenusShowTheHolderFormsPictures) {
  Make();
  RegistrySettings.SiteAddress = u"https://help.example.test/";
  form->tsHelpShow(nullptr);
  ui::TImageList* help = fFormZezer->ilHelpIcons;
  ASSERT_GE(help->Count(), 2);
  EXPECT_EQ(help->Width(), 27);
  for (int i = 0; i < 2; ++i) EXPECT_GT(Opaque(help, i), 50) << i;
  ui::TGraphic* online = form->imHelpOnline->Picture()->Graphic();
  ASSERT_TRUE(online && !online->Empty());
  EXPECT_EQ(online->Width(), 27);
  // Each tutorial that has a title and an address shows the video picture.
  for (auto& [link, image] : form->HelpLinks) {
    if (!image->Parent()) continue;
    ui::TGraphic* g = image->Picture()->Graphic();
    EXPECT_TRUE(g && !g->Empty());
  }
  form->tsHelpHide(nullptr);
  const std::pair<ui::TPopupMenu*, ui::TImageList*> menus[] = {{form->pmFiles, fFormZezer->ilPopupFiles},
                                                               {form->pmDirs, fFormZezer->ilPopupDirs},
                                                               {form->pmSelectParams, fFormZezer->ilPopupSelectParams}};
  for (const auto& [menu, list] : menus) {
    SCOPED_TRACE(platform::ToUtf8(menu->Name()));
    EXPECT_EQ(menu->Images(), list);
    ASSERT_GT(list->Count(), 0);
    for (int i = 0; i < menu->Items()->Count(); ++i) {
      ui::TMenuItem* item = menu->Items()->Items(i);
      // A caption of "-" makes a separator line, which has no picture.
      if (item->Caption() == u"-") continue;
      // The index is checked against both ends before it is used, since -1 would mean an item
      // without a picture.
      ASSERT_GE(item->ImageIndex(), 0) << platform::ToUtf8(item->Name());
      ASSERT_LT(item->ImageIndex(), list->Count());
      EXPECT_GT(Opaque(list, item->ImageIndex()), 20) << platform::ToUtf8(item->Name());
    }
  }
}

}  // namespace

namespace {

// The help page as a user meets it: three tutorials under "Video tutorials:", and every link
// either opens its page in the browser (a recording xdg-open here) or says why it cannot.
TEST_F(TipsTest, HelpPageLinksOpenOrSayWhyNot) {
  const fs::path bin = tmp() / "bin", argv = tmp() / "argv";
  fs::create_directories(bin);
  const auto tool = [&](const std::string& body) {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << argv.string() << "'\n" << body;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  };
  tool("");
  const char* path = std::getenv("PATH");
  // The folder comes first in PATH, so this xdg-open is found before an installed one.
  mwtest::ScopedEnv env("PATH", bin.string() + ":" + (path ? path : ""));
  std::vector<std::string> boxes;
  // Message boxes are answered with OK as they appear, since nobody is there to press it; their
  // texts are kept for the checks.
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* d = dynamic_cast<TfMsgDlg*>(f)) boxes.push_back(platform::ToUtf8(d->lMessage->Caption()));
    f->SetModalResult(ui::mrOk);
  };
  // Reads the record from its start each time. No file yet means that nothing was opened, and
  // gives an empty list.
  const auto opened = [&] {
    std::ifstream in(argv);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  Make();
  form->SetBounds(0, 0, 1000, 700);
  form->Show();
  RegistrySettings.SiteAddress = u"";
  form->pcMain->SetActivePage(form->tsHelp);
  ui::Application->ProcessMessages();
  // The tutorials, shown one under another below their heading.
  std::vector<ui::TLinkLabel*> videos;
  for (auto& [link, image] : form->HelpLinks)
    if (link->Parent() && link->Visible() && link->LinkCount() == 1) videos.push_back(link);
  ASSERT_EQ(videos.size(), 3u);
  const char16_t* titles[] = {u"Finding identical files", u"Finding similar pictures, videos and music",
                              u"Sorting media by criteria"};
  // `below` is the lower edge of what came before, first the heading and then each link in turn,
  // so the links may touch but not overlap.
  int below = form->lHelpVideo->Top() + form->lHelpVideo->Height();
  for (size_t i = 0; i < videos.size(); ++i) {
    EXPECT_EQ(videos[i]->DisplayText(), titles[i]);
    EXPECT_GE(videos[i]->Top(), below);
    below = videos[i]->Top() + videos[i]->Height();
  }
  // No site address: each link says so and nothing is opened.
  form->llHelpUserGuide->ClickLink(0);
  videos[0]->ClickLink(0);
  ASSERT_EQ(boxes.size(), 2u);
  for (const std::string& b : boxes) EXPECT_NE(b.find("\"SiteAddress\""), std::string::npos) << b;
  EXPECT_TRUE(opened().empty());
  // With an address the browser is asked for the pages of the site.
  boxes.clear();
  RegistrySettings.SiteAddress = u"https://help.example.test";
  // Leaving the page and coming back builds the links again, now with the address just set.
  form->pcMain->SetActivePage(form->tsAbout);
  form->pcMain->SetActivePage(form->tsHelp);
  ui::Application->ProcessMessages();
  form->llHelpUserGuide->ClickLink(0);
  for (auto& [link, image] : form->HelpLinks)
    if (link->Parent() && link->Visible() && link->DisplayText() == titles[2]) link->ClickLink(0);
  EXPECT_TRUE(boxes.empty());
  // In the order of the clicks. Only the user's guide carries the query, and the slash missing
  // from the setting has been added.
  const std::vector<std::string> want = {"https://help.example.test/help.html?ot=zkw",
                                         "https://help.example.test/videos/sort-media.html"};
  EXPECT_EQ(opened(), want);
  // A browser that fails: the box names the page.
  tool("exit 3\n");
  // The script still records the address but now ends with 3. The box is there when ClickLink
  // returns, so no waiting loop is needed.
  form->llHelpUserGuide->ClickLink(0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("https://help.example.test/help.html?ot=zkw"), std::string::npos) << boxes[0];
  // The hook holds references to locals of this test and must not outlive them.
  ui::Application->OnModalShown = nullptr;
}

}  // namespace
