// Keyboard shortcuts on and off the search page, the full-screen toggle, the banner and the
// criteria tabs' captions.
#include <filesystem>
#include <fstream>

#include "foundation/Lang.h"
#include "startup/CrashFiles.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/MainScan.h"
#include "mainwindow/Profiles.h"
#include "mainwindow/ProfilesDialog.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;

namespace {

// Function keys have consecutive codes, so F5 is F1 + 4 and F11 is F1 + 10.
constexpr uint16_t VK_F5 = ui::VK_F1 + 4, VK_F11 = ui::VK_F1 + 10;

// Drives the window through key releases and watches it through hooks: beeps and boxes count what
// happened, and texts keeps the messages. The counters run on through a whole test, so an
// unchanged value proves that a later step was silent.
class FrameTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
    ui::MessageBeepHook = [this](uint32_t) { ++beeps; };
    // Counts each modal form, but answers only message boxes, with OK where it is visible and Yes
    // otherwise. A question is thus confirmed, and its text stays in texts for Asked().
    ui::Application->OnModalShown = [this](ui::TForm* f) {
      ++boxes;
      if (auto* d = dynamic_cast<TfMsgDlg*>(f)) {
        texts.push_back(platform::ToUtf8(d->lMessage->Caption()));
        ui::TButton* b = d->bOk->Visible() ? d->bOk : d->bYes;
        // Queued rather than clicked here, so the click comes after this handler has returned.
        ui::Application->QueueCall([b] { b->Click(); });
      }
    };
  }
  // The dialog goes before the window is torn down, and the hooks are cleared because they capture
  // this fixture. Lang is freed last, since the window may still use its texts while closing;
  // exchange leaves null behind.
  void TearDown() override {
    if (fProfiles) {
      delete fProfiles;
      fProfiles = nullptr;
    }
    ui::MessageBeepHook = nullptr;
    ui::Application->OnModalShown = nullptr;
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // Hides the base Make() to put the built-in texts in place before the window is built. The old
  // window is destroyed before Lang is tested, so texts released with it are loaded again.
  TfMain* Make() {
    form.reset();
    if (!Lang.load()) {
      auto* lang = new TLang(LangFolder(), u"<Zelkora>");
      lang->SetSource(LANG_SRC_EXE);
      Lang.store(lang);
    }
    return MainWindowTest::Make();
  }
  // A key released over a control of the search page, as the window system reports it.
  void KeyUp(uint16_t key, ui::TShiftState shift) {
    uint16_t k = key;
    form->sgFiles->WidgetKey(false, k, shift);
  }
  // A black-listed file: the clearing of all caches takes it off the list.
  UnicodeString BlackList() {
    const std::filesystem::path f = tmp() / "listed.bin";
    std::ofstream(f) << "x";
    const UnicodeString path = platform::FromUtf8(f.string());
    CrashFilesDefense->AddBlackListFile(path);
    EXPECT_TRUE(CrashFilesDefense->IsListed(path));
    return path;
  }
  // Compares the exact English text, which is why Make() selects the built-in language source.
  bool Asked() const {
    for (const std::string& t : texts)
      if (t == "Do you confirm this operation?") return true;
    return false;
  }
  // Gives the first checked item's name, or an empty string when no item is checked.
  UnicodeString CheckedProfile() const {
    for (int i = 0; i < form->miProfilesLoad->Count(); ++i)
      if (form->miProfilesLoad->Items(i)->Checked()) return ProfileItemName(form->miProfilesLoad->Items(i));
    return {};
  }

  int beeps = 0;
  int boxes = 0;
  std::vector<std::string> texts;
};

TEST_F(FrameTest, CtrlDeleteClearsWithABeepOnlyWhenAllowed) {
  Make();
  form->pcMain->SetActivePage(form->tsScanConfig);
  UnicodeString listed = BlackList();
  // Shift and Alt held along with Ctrl do not block the shortcut.
  KeyUp(ui::VK_DELETE, ui::ssCtrl | ui::ssShift | ui::ssAlt);
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(CrashFilesDefense->IsListed(listed));
  EXPECT_FALSE(Asked());  // cleared without asking

  form->cbNoSoundEffects->SetChecked(true);
  listed = BlackList();
  KeyUp(ui::VK_DELETE, ui::ssCtrl);
  // Still the one beep from the first clearing: this one worked, but silently.
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(CrashFilesDefense->IsListed(listed));

  // a search runs: the button is disabled, nothing happens and nothing beeps
  form->cbNoSoundEffects->SetChecked(false);
  form->bClearCacheAll->SetEnabled(false);
  listed = BlackList();
  KeyUp(ui::VK_DELETE, ui::ssCtrl);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(CrashFilesDefense->IsListed(listed));

  // Delete without Ctrl, or on another page, does nothing
  form->bClearCacheAll->SetEnabled(true);
  KeyUp(ui::VK_DELETE, ui::ssShift);
  EXPECT_TRUE(CrashFilesDefense->IsListed(listed));
  // The file is still listed from the step before, so it need not be added again.
  form->pcMain->SetActivePage(form->tsParams);
  KeyUp(ui::VK_DELETE, ui::ssCtrl);
  EXPECT_TRUE(CrashFilesDefense->IsListed(listed));
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(Asked());
}

TEST_F(FrameTest, CtrlDigitsLoadTheProfileOfThatItem) {
  Make();
  SaveProfile(u"Second");
  WriteProfileLoadDirs(u"Second", false);
  // The menu is rebuilt by hand so that it includes the profile just saved.
  BuildProfileMenu(form->miProfilesLoad);
  ASSERT_EQ(form->miProfilesLoad->Count(), 2);
  const UnicodeString first = ProfileItemName(form->miProfilesLoad->Items(0));
  const UnicodeString second = ProfileItemName(form->miProfilesLoad->Items(1));
  form->pcMain->SetActivePage(form->tsScanConfig);
  struct Case {
    uint16_t key;
    ui::TShiftState shift;
    // Digits count items from zero, so Ctrl+1 loads Items(1), the second profile. The rows build
    // on each other: the fourth loads the first profile, and the last two expect it to stay
    // checked because their keys load nothing.
    UnicodeString checked;
  } cases[] = {
      {'1', ui::ssCtrl, second},
      {ui::VK_NUMPAD0, ui::ssCtrl | ui::ssShift, first},
      {ui::VK_NUMPAD0 + 1, ui::ssCtrl | ui::ssAlt, second},
      {'0', ui::ssCtrl, first},
      {'1', ui::ssShift, first},  // no Ctrl
      {'7', ui::ssCtrl, first},   // no item 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KeyUp(c.key, c.shift);
    EXPECT_EQ(CheckedProfile(), c.checked);
  }
  // off the search page nothing loads
  form->pcMain->SetActivePage(form->tsParams);
  KeyUp('1', ui::ssCtrl);
  EXPECT_EQ(CheckedProfile(), first);
  // Neither a load nor a digit without an item brings up a box.
  EXPECT_EQ(boxes, 0);
}

TEST_F(FrameTest, CtrlPOpensTheProfilesDialogOnce) {
  Make();
  form->pcMain->SetActivePage(form->tsParams);
  KeyUp('P', ui::ssCtrl);
  // Off the search page the shortcut must not create the dialog.
  EXPECT_EQ(fProfiles, nullptr);
  form->pcMain->SetActivePage(form->tsScanConfig);
  KeyUp('P', ui::ssCtrl | ui::ssShift);
  ASSERT_NE(fProfiles, nullptr);
  TfProfiles* open = fProfiles;
  KeyUp('P', ui::ssCtrl);
  // The same pointer shows that the second Ctrl+P kept the open dialog instead of making another.
  EXPECT_EQ(fProfiles, open);
  KeyUp('P', 0);
  EXPECT_EQ(fProfiles, open);
}

TEST_F(FrameTest, CtrlUSavesTheCheckedProfileWithoutAsking) {
  Make();
  form->pcMain->SetActivePage(form->tsScanConfig);
  ASSERT_EQ(CheckedProfile(), u"Profile 0");
  const bool was = form->cbFileName->Checked();
  // The box is flipped so that the saved value differs from the one the profile held.
  form->cbFileName->SetChecked(!was);
  KeyUp('U', ui::ssCtrl);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(boxes, 0);
  // Set back before loading, so that only the saved profile can bring the flipped value back.
  form->cbFileName->SetChecked(was);
  ASSERT_EQ(LoadProfile(u"Profile 0"), 0);
  EXPECT_EQ(form->cbFileName->Checked(), !was);

  // silently with no sound effects; with no profile checked nothing is saved
  form->cbNoSoundEffects->SetChecked(true);
  for (int i = 0; i < form->miProfilesLoad->Count(); ++i) form->miProfilesLoad->Items(i)->SetChecked(false);
  // The box now differs from the stored value. Had this Ctrl+U saved anything, the load below
  // would bring back was instead of !was.
  form->cbFileName->SetChecked(was);
  KeyUp('U', ui::ssCtrl | ui::ssAlt);
  EXPECT_EQ(beeps, 1);
  ASSERT_EQ(LoadProfile(u"Profile 0"), 0);
  EXPECT_EQ(form->cbFileName->Checked(), !was);
}

TEST_F(FrameTest, F5RebuildsTheTreeAndEmptiesTheFileList) {
  Make();
  form->pcMain->SetActivePage(form->tsScanConfig);
  form->sgFiles->SetRowCount(6);
  form->sgFiles->SetFixedRows(1);
  KeyUp(VK_F5, ui::ssCtrl);  // the function keys ignore the modifiers
  EXPECT_EQ(form->sgFiles->RowCount(), 1);
  EXPECT_EQ(form->sgFiles->FixedRows(), 0);
  // Filled again so that a rebuild from the help page would show as a changed row count.
  form->sgFiles->SetRowCount(6);
  form->pcMain->SetActivePage(form->tsHelp);
  KeyUp(VK_F5, 0);
  EXPECT_EQ(form->sgFiles->RowCount(), 6);
}

TEST_F(FrameTest, F11CyclesMaximisedFullScreenNormal) {
  Make();
  form->pcMain->SetActivePage(form->tsScanConfig);
  form->cbRibbonVisible->SetChecked(true);
  ASSERT_TRUE(form->pRibbon->Visible());
  struct Step {
    ui::TWindowState state;
    ui::TFormBorderStyle border;
    bool ribbon;
  } steps[] = {
      {ui::wsMaximized, ui::bsSizeable, false},
      {ui::wsMaximized, ui::bsNone, false},
      {ui::wsNormal, ui::bsSizeable, true},
      {ui::wsMaximized, ui::bsSizeable, false},
  };
  for (const Step& s : steps) {
    KeyUp(VK_F11, 0);
    EXPECT_EQ(form->WindowState(), s.state);
    EXPECT_EQ(form->BorderStyle(), s.border);
    EXPECT_EQ(form->pRibbon->Visible(), s.ribbon);
  }
  // from minimised: back to a normal sizeable window, the banner as the box says
  form->SetWindowState(ui::wsMinimized);
  // With the box unchecked, the return to normal must leave the banner hidden, unlike the third
  // step above.
  form->cbRibbonVisible->SetChecked(false);
  KeyUp(VK_F11, ui::ssShift);
  EXPECT_EQ(form->WindowState(), ui::wsNormal);
  EXPECT_EQ(form->BorderStyle(), ui::bsSizeable);
  EXPECT_FALSE(form->pRibbon->Visible());
  // not on the other pages
  form->pcMain->SetActivePage(form->tsScanResult);
  KeyUp(VK_F11, 0);
  EXPECT_EQ(form->WindowState(), ui::wsNormal);
}

TEST_F(FrameTest, BannerFollowsItsBox) {
  Make();
  form->cbRibbonVisible->SetChecked(true);
  EXPECT_TRUE(form->pRibbon->Visible());
  EXPECT_EQ(form->pRibbon->Height(), 56);
  EXPECT_EQ(form->imgRibbon->Parent(), form->pRibbon);
  // The double click and the menu item both work through the check box: each unchecks it, and the
  // banner follows.
  form->imgRibbon->OnDblClick(form->imgRibbon);
  EXPECT_FALSE(form->cbRibbonVisible->Checked());
  EXPECT_FALSE(form->pRibbon->Visible());
  form->cbRibbonVisible->SetChecked(true);
  EXPECT_TRUE(form->pRibbon->Visible());
  form->miHideRibbon->Click();
  EXPECT_FALSE(form->cbRibbonVisible->Checked());
  EXPECT_FALSE(form->pRibbon->Visible());
  EXPECT_EQ(form->imgRibbon->PopupMenu(), form->pmRibbon);
}

TEST_F(FrameTest, CriteriaTabsShowThePageBehindThem) {
  Make();
  form->SetScanMode(0);
  // A tab's index is not tied to one page: tab 1 is tsFileX in mode 0 but tsImage in modes 1 and
  // 2. An index past the last tab, such as 4 here, gives null.
  EXPECT_EQ(form->CriteriaPageForTab(0), form->tsProperties);
  EXPECT_EQ(form->CriteriaPageForTab(1), form->tsFileX);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    form->SetScanMode(mode);
    EXPECT_EQ(form->CriteriaPageForTab(0), form->tsProperties);
    EXPECT_EQ(form->CriteriaPageForTab(1), form->tsImage);
    EXPECT_EQ(form->CriteriaPageForTab(2), form->tsVideo);
    EXPECT_EQ(form->CriteriaPageForTab(3), form->tsAudio);
    EXPECT_EQ(form->CriteriaPageForTab(4), nullptr);
  }
  // every owner-drawn page control has its handler
  for (ui::TPageControl* pc : {form->pcMain, form->pcConfig, form->pcCriteria, form->pcFilters, form->pcParams,
                               form->pcParamsExpert})
    EXPECT_TRUE(pc->OnDrawTab != nullptr) << platform::ToUtf8(pc->Name());
}

}  // namespace

namespace {

// The frame the results grid's full-screen cycle drives is the main form's own.
TEST_F(FrameTest, TheGridsFullScreenHostIsTheMainForm) {
  Make();
  // The host wraps the form by reference, so each change made through the interface is checked on
  // the form itself, and the other way round.
  TMainScanHost host(*form);
  IFullScreenHost* f = host.FullScreenHost();
  ASSERT_NE(f, nullptr);
  form->SetWindowState(ui::wsNormal);
  EXPECT_TRUE(f->IsNormal());
  f->SetMaximized(true);
  EXPECT_EQ(form->WindowState(), ui::wsMaximized);
  EXPECT_TRUE(f->IsMaximized());
  f->SetSizeableBorder(false);
  EXPECT_EQ(form->BorderStyle(), ui::bsNone);
  EXPECT_FALSE(f->HasSizeableBorder());
  // SetRibbonVisible acts on the banner, while RibbonVisibleChecked reads the check box, so the
  // two are tested apart.
  f->SetRibbonVisible(true);
  EXPECT_TRUE(form->pRibbon->Visible());
  form->cbRibbonVisible->SetChecked(false);
  EXPECT_FALSE(f->RibbonVisibleChecked());
  f->SetSizeableBorder(true);
  f->SetMaximized(false);
  EXPECT_EQ(form->WindowState(), ui::wsNormal);
  EXPECT_EQ(form->BorderStyle(), ui::bsSizeable);
  // The host hands over the field's text as a string, not as a number.
  form->leSelectionOpenMaxFiles->SetText(u"7");
  EXPECT_EQ(host.SelectionOpenMaxFiles(), u"7");
}

}  // namespace
