// The search page: mode rules, the criteria rows and filter groups, the tab captions, dates,
// folder patterns, the wheel and the first choice of the criteria page.
#include <initializer_list>

#include "foundation/Dates.h"
#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/MainTexts.h"
#include "mainwindow/SensibilitySlider.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/Dialogs.h"

using namespace mwtest;

// SetUp calls this before each test, so that a page choice made by one test does not carry over
// into the next.
void ResetCriteriaPageChoice();

namespace {

// Message boxes would stop a test that has nobody to answer them. This fixture records the text of
// each one and closes it, so a test can run straight on and look at the texts afterwards.
class SearchPageTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
    ResetCriteriaPageChoice();
    // Runs while the box is being shown. The click on OK is queued, so it comes after this handler
    // has returned rather than from inside it. A form of any other type fails the assertion, which
    // leaves only the lambda: nothing is recorded and no click is queued for it.
    ui::Application->OnModalShown = [this](ui::TForm* f) {
      auto* d = dynamic_cast<TfMsgDlg*>(f);
      ASSERT_NE(d, nullptr);
      boxes.push_back(platform::ToUtf8(d->lMessage->Caption()));
      ui::Application->QueueCall([d] { d->bOk->Click(); });
    };
  }
  // The modal hook captures this fixture, so it has to go before the fixture does. Lang is deleted
  // after the base teardown, and the exchange leaves null behind, which makes the next Make build
  // a new one.
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    ui::FolderDialogHook = nullptr;
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // The old form is dropped first. The language object must be in place before the base Make
  // builds the window, and it is created only when none is set, so a second call within one test
  // reuses it.
  TfMain* Make() {
    form.reset();
    if (!Lang.load()) {
      auto* lang = new TLang(LangFolder(), u"<Zelkora>");
      lang->SetSource(LANG_SRC_EXE);
      Lang.store(lang);
    }
    return MainWindowTest::Make();
  }
  // The lists hold controls of several kinds; the cast picks out the check boxes and passes over
  // the rest.
  void UncheckAllCriteria(TfMain* f) {
    for (auto& list : f->CriteriaLists)
      for (ui::TControl* c : list)
        if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) cb->SetChecked(false);
  }
  // Message texts as UTF-8, in the order shown. Tests that expect a fresh count clear it
  // themselves.
  std::vector<std::string> boxes;
};

}  // namespace

TEST_F(SearchPageTest, ModeCriteriaAndSliderDecideStartAndPages) {
  // Each row gives a mode, the boxes to check, the kind buttons to press and the slider index,
  // then the expected states. For example, in mode 0 a checked cbFileName enables Start, while
  // cbImageProportion alone does not. In mode 2 two checked criteria without a kind leave Start
  // disabled, while sbAudios without any criterion enables it.
  struct Case {
    int mode;
    std::vector<const char16_t*> checks;
    std::vector<const char16_t*> kinds;
    int slider;
    bool start, fileSizeEnabled, fileXTab, mediaTabs;
  } cases[] = {
      {0, {u"cbAllFilesCRC"}, {}, 3, true, false, true, false},
      {0, {u"cbFileName"}, {}, 3, true, true, true, false},
      {0, {}, {u"sbImages"}, 3, false, true, true, false},
      {0, {u"cbImageProportion"}, {}, 3, false, true, true, false},
      {1, {}, {u"sbImages"}, 0, true, false, false, true},
      {1, {}, {u"sbVideos"}, 1, true, true, false, true},
      {1, {u"cbFileName"}, {}, 3, false, true, false, true},
      {2, {u"cbFileName", u"cbAllFilesCRC"}, {}, 3, false, true, false, true},
      {2, {}, {u"sbAudios"}, 0, true, true, false, true},
  };
  TfMain* f = Make();
  for (const Case& c : cases) {
    // Mode 1 with slider index 3 appears as 103 in a failure message.
    SCOPED_TRACE(c.mode * 100 + c.slider);
    // One form serves all the rows, so the boxes and kind buttons of the previous row are cleared
    // before the new ones are set.
    UncheckAllCriteria(f);
    for (ui::TSpeedButton* b : {f->sbImages, f->sbVideos, f->sbAudios}) b->SetDown(false);
    f->SetScanMode(c.mode);
    f->SensibilitySlider->SetIndex(c.slider);
    for (const char16_t* n : c.checks) C<ui::TCheckBox>(n)->SetChecked(true);
    for (const char16_t* n : c.kinds) C<ui::TSpeedButton>(n)->SetDown(true);
    f->UpdateModeControls();
    EXPECT_EQ(f->bStart->Enabled(), c.start);
    EXPECT_EQ(f->cbFileSize->Enabled(), c.fileSizeEnabled);
    EXPECT_EQ(f->tsFileX->TabVisible(), c.fileXTab);
    EXPECT_EQ(f->tsImage->TabVisible(), c.mediaTabs);
    EXPECT_EQ(f->tsAudio->TabVisible(), c.mediaTabs);
    // From here on the expected state follows from the mode alone, so it is computed here and has
    // no column in the table.
    EXPECT_EQ(f->SensibilitySlider->Cursor()->Enabled(), c.mode == 1);
    EXPECT_EQ(f->lImages->Enabled(), c.mode != 0);
    EXPECT_EQ(f->sbVideos->Enabled(), c.mode != 0);
    EXPECT_EQ(f->cbImageRotSym->Enabled(), c.mode == 1);
    EXPECT_EQ(f->lSensibilityRollover->Visible(), c.mode == 1);
    EXPECT_EQ(f->lImagesRollover->Visible(), c.mode != 0);
  }
}

TEST_F(SearchPageTest, CriteriaCaptionCountsAndKeepsItsWidth) {
  TfMain* f = Make();
  UncheckAllCriteria(f);
  f->SetScanMode(1);
  f->UpdateModeControls();
  // Only the first eight characters are compared, because padding may follow the word when nothing
  // is counted.
  const UnicodeString none = f->tsCriteria->Caption();
  ASSERT_EQ(none.substr(0, 8), u"Criteria");
  ui::TCanvas* cv = f->pcConfig->Canvas();
  // Width of the caption without a number, measured on the canvas of the tab control. The numbered
  // caption is held against it below.
  const int noneWidth = cv->TextWidth(none);
  // One file, one image and one video criterion: mode 1 counts all three, hence the circled three.
  f->cbFileName->SetChecked(true);
  f->cbImageRotSym->SetChecked(true);
  f->cbVideoCodec->SetChecked(true);
  f->UpdateModeControls();
  EXPECT_EQ(f->tsCriteria->Caption(), u"Criteria \u2462");
  // The padding is the nearest run of blanks (or hair spaces when they match exactly).
  EXPECT_LE(std::abs(cv->TextWidth(f->tsCriteria->Caption()) - noneWidth), 2 * cv->TextWidth(u" "));
  // In mode 0 the media criteria do not count.
  f->SetScanMode(0);
  f->UpdateModeControls();
  // Of the three checked boxes only cbFileName still counts, hence the circled one.
  EXPECT_EQ(f->tsCriteria->Caption(), u"Criteria \u2460");
  // Unchecking one media criterion lowers the count only.
  f->SetScanMode(1);
  f->UpdateModeControls();
  // Remembered so that the test can tell that unchecking an image criterion leaves the state of a
  // file criterion alone.
  const bool exts = f->cbFileExt->Enabled();
  // No UpdateModeControls call follows: the change of the box itself must bring the caption from
  // three to two.
  f->cbImageRotSym->SetChecked(false);
  EXPECT_EQ(f->tsCriteria->Caption(), u"Criteria \u2461");
  EXPECT_EQ(f->cbFileExt->Enabled(), exts);
  // The filters caption counts switches on.
  f->tsPathWildcards->Click();
  EXPECT_EQ(f->tsFilters->Caption(), u"Filters \u2460");
}

TEST_F(SearchPageTest, EachCriterionEnablesExactlyItsRow) {
  // Written from the criteria table: the box and the controls of its row.
  const std::vector<std::pair<const char16_t*, std::vector<const char16_t*>>> rows = {
      {u"cbFileName", {u"lFileName", u"eFileName", u"udFileName"}},
      {u"cbFileDay", {u"lFileDay", u"eFileDay", u"udFileDay", u"lFileDateDays"}},
      {u"cbFileDateTime", {u"lFileDateTime", u"eFileDateTime", u"udFileDateTime", u"cmbFileDateTime"}},
      {u"cbImageDimension", {u"lImageDimension", u"udImageDimension", u"eImageDimension", u"cmbImageDimension"}},
      {u"cbImageOrientation", {u"cmbImageOrientation"}},
      {u"cbImageMetadataGPS", {u"lImageMetadataGPS", u"eImageMetadataGPS", u"udImageMetadataGPS",
                               u"cmbImageMetadataGPS"}},
      {u"cbVideoDuration", {u"lVideoDuration", u"eVideoDuration", u"cmbVideoDuration"}},
      {u"cbAudioDuration", {u"lAudioDuration", u"eAudioDuration", u"cmbAudioDuration"}},
      {u"cbAudioMetadataYear", {u"eAudioMetadataYear", u"lAudioMetadataYear", u"udAudioMetadataYear",
                                u"lAudioMetadataYear2"}},
      {u"cbAudioBitrate", {u"lAudioBitrate", u"udAudioBitrate", u"eAudioBitrate"}},
  };
  TfMain* f = Make();
  // The rows include image, video and audio criteria, so a media mode is set before they are
  // tried.
  f->SetScanMode(2);
  for (const auto& [box, controls] : rows) {
    SCOPED_TRACE(platform::ToUtf8(box));
    auto* cb = C<ui::TCheckBox>(box);
    // Starting and ending with true covers switching on again after switching off. Each box stays
    // checked when its row is done, so later rows run with the earlier ones on.
    for (bool on : {true, false, true}) {
      cb->SetChecked(on);
      for (const char16_t* n : controls) EXPECT_EQ(C<ui::TControl>(n)->Enabled(), on) << platform::ToUtf8(n);
    }
  }
  f->cbVideoDuration->SetChecked(false);
  f->cbAudioDuration->SetChecked(false);
  // These two stay enabled while their boxes are unchecked, which is why they are missing from the
  // duration rows above.
  EXPECT_TRUE(f->udVideoDuration->Enabled());
  EXPECT_TRUE(f->udAudioDuration->Enabled());
}

TEST_F(SearchPageTest, FilterSwitchesEnableTheirGroups) {
  TfMain* f = Make();
  const std::vector<std::pair<ui::TToggleSwitch*, std::vector<ui::TControl*>>> groups = {
      {f->tsFilenameWildcards, {f->cobFilenameWildcards, f->cbFilenameWildcardsInv, f->lFilenameWildcardsInv}},
      {f->tsPathWildcards, {f->mPathWildcards, f->cbPathWildcardsInv, f->lPathWildcardsInv, f->lPathWildcardsSupported}},
      {f->tsMinMaxFileDate, {f->leDateFrom, f->leDateTo, f->bbDateFrom, f->bbDateTo, f->cbMinMaxFileDateInv,
                             f->lMinMaxFileDateInv}},
      {f->tsMinMaxFileSize, {f->lFileSizeMin, f->cbFileSizeMinUnit, f->lFileSizeMax, f->cbFileSizeMaxUnit,
                             f->cbMinMaxFileSizeInv, f->lMinMaxFileSizeInv}},
  };
  for (const auto& [sw, controls] : groups) {
    SCOPED_TRACE(platform::ToUtf8(sw->Name()));
    // The switches start off, so the first click turns one on and the second turns it off again.
    // All four groups are off when the loop ends.
    for (bool on : {true, false}) {
      sw->Click();
      EXPECT_EQ(sw->IsOn(), on);
      for (ui::TControl* c : controls) EXPECT_EQ(c->Enabled(), on) << platform::ToUtf8(c->Name());
    }
  }
  // Keep-tree follows the memo's wildcards only.
  f->mPathWildcards->Clear();
  f->tsPathWildcards->Click();
  EXPECT_FALSE(f->cbPathWildcardsKeepTreeStruct->Enabled());
  f->mPathWildcards->UserType(u"/photos/2?/");
  EXPECT_TRUE(f->cbPathWildcardsKeepTreeStruct->Enabled());
}

TEST_F(SearchPageTest, ModeClicksAndKindLabels) {
  TfMain* f = Make();
  f->SetScanMode(1);
  f->lModeMediaSimilarContent->Click();
  EXPECT_EQ(f->GetScanMode(), 1);
  f->imModeFileX->Click();
  EXPECT_EQ(f->GetScanMode(), 0);
  EXPECT_EQ(f->imModeFileX->Tag(), 1);
  f->lModeMediaNotSimilarContent->Click();
  EXPECT_EQ(f->GetScanMode(), 2);
  // The starting state is read, not assumed. The click on the label flips the button and the click
  // on pbVideos flips it back.
  const bool down = f->sbVideos->Down();
  f->lVideos->Click();
  EXPECT_EQ(f->sbVideos->Down(), !down);
  f->pbVideos->Click();
  EXPECT_EQ(f->sbVideos->Down(), down);
}

TEST_F(SearchPageTest, LeavingABadDateWarnsOnceAndKeepsTheFocus) {
  TfMain* f = Make();
  f->cbDateFormat->SetItemIndex(2);  // MM/DD/YYYY
  f->tsMinMaxFileDate->Click();
  f->SetActiveControl(f->leDateFrom);
  // Valid with the day first, but in the chosen format it asks for month 31.
  f->leDateFrom->SetText(u"31/12/2020");
  // Moving the focus away triggers the check. The bad text stays in the edit and the focus returns
  // there, so the user can correct it.
  f->SetActiveControl(f->leDateTo);
  EXPECT_EQ(boxes, std::vector<std::string>{"The date must be between 01/01/1970 and 12/31/2097."});
  EXPECT_EQ(f->ActiveControl(), f->leDateFrom);
  EXPECT_EQ(f->leDateFrom->Text(), u"31/12/2020");
  // A good date passes.
  boxes.clear();
  f->leDateFrom->SetText(u"12/31/2020");
  f->SetActiveControl(f->leDateTo);
  EXPECT_TRUE(boxes.empty());
  // Letters, a day that February does not have, and a date past the upper limit of 12/31/2097.
  for (const char16_t* bad : {u"ab/cd/efgh", u"02/31/2020", u"01/01/2100"}) {
    boxes.clear();
    // The good date above let the focus move on to leDateTo, so it has to be brought back before
    // leaving can be tested again.
    f->SetActiveControl(f->leDateFrom);
    f->leDateFrom->SetText(bad);
    f->SetActiveControl(f->leDateTo);
    EXPECT_EQ(boxes.size(), 1u) << platform::ToUtf8(bad);
  }
}

TEST_F(SearchPageTest, CalendarServesOneEdit) {
  TfMain* f = Make();
  f->cbDateFormat->SetItemIndex(0);
  f->tsMinMaxFileDate->Click();
  f->leDateFrom->SetText(u"01/02/2021");
  f->leDateTo->SetText(u"03/04/2022");
  f->bbDateTo->Click();
  ASSERT_TRUE(f->mcMinMaxFileDate->Visible());
  // The tag tells which edit the calendar serves: 1 for leDateTo, 0 for leDateFrom.
  EXPECT_EQ(f->mcMinMaxFileDate->Tag(), 1);
  TDate16 d(MakeDate16(2023, 5, 6));
  f->mcMinMaxFileDate->PickDate(d.ToDateTime());
  // Format 0 puts the day first, so 6 May 2023 reads 06/05/2023.
  EXPECT_EQ(f->leDateTo->Text(), u"06/05/2023");
  EXPECT_EQ(f->leDateFrom->Text(), u"01/02/2021");
  EXPECT_TRUE(f->mcMinMaxFileDate->Visible());
  // Picking a date leaves the calendar open; a second click on the same button closes it.
  f->bbDateTo->Click();
  EXPECT_FALSE(f->mcMinMaxFileDate->Visible());
  f->bbDateFrom->Click();
  EXPECT_EQ(f->mcMinMaxFileDate->Tag(), 0);
  f->mcMinMaxFileDate->PickDate(d.ToDateTime());
  EXPECT_EQ(f->leDateFrom->Text(), u"06/05/2023");
  EXPECT_EQ(f->leDateTo->Text(), u"06/05/2023");
  if (f->mcMinMaxFileDate->OnMouseLeave) f->mcMinMaxFileDate->OnMouseLeave(f->mcMinMaxFileDate);
  EXPECT_FALSE(f->mcMinMaxFileDate->Visible());
}

TEST_F(SearchPageTest, AddFoldersSkipsLinesAlreadyThere) {
  TfMain* f = Make();
  f->mPathWildcards->SetText(u"/home/me/photos/\r\n");
  ui::FolderDialogHook = [](std::vector<UnicodeString>& folders) {
    // The first folder differs from the existing line only in case and the final slash, so it
    // counts as already there. The second is new and is added in lower case with a slash at the
    // end.
    folders = {u"/home/me/Photos", u"/Data/Music"};
    return true;
  };
  f->miPathWildcardsAddFolders->Click();
  EXPECT_EQ(f->mPathWildcards->Text(), u"/home/me/photos/\r\n/data/music/\r\n");
  // A false result stands for a cancelled dialog, and the memo keeps its two lines.
  ui::FolderDialogHook = [](std::vector<UnicodeString>&) { return false; };
  f->miPathWildcardsAddFolders->Click();
  EXPECT_EQ(f->mPathWildcards->Lines()->Count(), 2);
}

TEST_F(SearchPageTest, OneWheelEventScrollsOneLine) {
  TfMain* f = Make();
  ui::TScrollBox* b = f->sbCriteriaImage;
  // A range this large leaves room to scroll, so the step is not cut short at the end.
  b->VertScrollBar()->SetRange(2000);
  b->VertScrollBar()->SetPosition(0);
  const int step = b->VertScrollBar()->Increment();
  // A delta of 120 is one notch of the wheel, and the negative sign scrolls down.
  b->DoMouseWheel(0, -120, ui::TPoint{5, 5});
  EXPECT_EQ(b->VertScrollBar()->Position(), step);
  b->DoMouseWheel(0, 120, ui::TPoint{5, 5});
  EXPECT_EQ(b->VertScrollBar()->Position(), 0);
}

TEST_F(SearchPageTest, CriteriaPageChosenOnceAndNotInMode0) {
  TfMain* f = Make();
  f->pcConfig->SetActivePage(f->tsMode);
  f->SetScanMode(0);
  f->UpdateModeControls();
  // Opening the criteria in mode 0 leaves the properties page active and does not use up the one
  // choice, as the mode 1 part below still gets its page.
  f->pcConfig->SetActivePage(f->tsCriteria);
  EXPECT_EQ(f->pcCriteria->ActivePage(), f->tsProperties);
  f->pcConfig->SetActivePage(f->tsMode);
  f->SetScanMode(1);
  // With videos as the pressed kind, the first visit in mode 1 lands on the video page.
  f->sbImages->SetDown(false);
  f->sbVideos->SetDown(true);
  f->UpdateModeControls();
  f->pcConfig->SetActivePage(f->tsCriteria);
  EXPECT_EQ(f->pcCriteria->ActivePage(), f->tsVideo);
  // From now on the page is the user's: leaving and returning must not jump back to the video
  // page, although the mode has not changed.
  f->pcCriteria->SetActivePage(f->tsProperties);
  f->pcConfig->SetActivePage(f->tsMode);
  f->pcConfig->SetActivePage(f->tsCriteria);
  EXPECT_EQ(f->pcCriteria->ActivePage(), f->tsProperties);
}

TEST_F(SearchPageTest, RolloverShowsOnEnterAndHidesOnLeave) {
  TfMain* f = Make();
  // Transparent means hidden here. The start state is set by hand, then entering pbImages shows
  // the label and leaving the label itself hides it.
  f->lImagesRollover->SetTransparent(true);
  f->pbImages->OnMouseEnter(f->pbImages);
  EXPECT_FALSE(f->lImagesRollover->Transparent());
  f->lImagesRollover->OnMouseLeave(f->lImagesRollover);
  EXPECT_TRUE(f->lImagesRollover->Transparent());
}

TEST_F(SearchPageTest, UnselectAllOnTheActiveCriteriaTab) {
  TfMain* f = Make();
  // the menu opens from the configuration tabs and their pages
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{f->pcConfig, f->tsMode, f->tsCriteria, f->tsFilters})
    EXPECT_EQ(c->PopupMenu(), f->pmSelectParams) << platform::ToUtf8(c->Name());
  f->SetScanMode(1);
  f->UpdateModeControls();
  f->cbImageProportion->SetChecked(true);
  f->cbVideoFPS->SetChecked(true);
  f->pcConfig->SetActivePage(f->tsCriteria);
  f->pcCriteria->SetActivePage(f->tsImage);
  // The handler is called directly, since it decides whether the unselect item is visible for the
  // page now active.
  f->pmSelectParamsPopup(nullptr);
  EXPECT_TRUE(f->miCriteriaFiltersUnselectAll->Visible());
  f->miCriteriaFiltersUnselectAll->Click();
  EXPECT_FALSE(f->cbImageProportion->Checked());
  // Only the active image page is cleared; the video criterion keeps its check.
  EXPECT_TRUE(f->cbVideoFPS->Checked());
  f->pcConfig->SetActivePage(f->tsMode);
  f->pmSelectParamsPopup(nullptr);
  EXPECT_FALSE(f->miCriteriaFiltersUnselectAll->Visible());
}
