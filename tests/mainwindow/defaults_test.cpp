// The default search configuration, and the remember-combos of the expert page answering the
// message box.
#include <cstdio>
#include <ctime>
#include <map>

#include "foundation/MsgDlg.h"
#include "mainwindow/SensibilitySlider.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;

namespace {

// Checks that the default search configuration resets the search page, and that the
// remember-combos of the expert page answer a message box in the user's place. A window is made
// for each test. Scramble first moves the controls away from their defaults, the command
// miScanConfigDefaultClick runs, and State then takes a snapshot that is compared with the table
// in GoldenSwitches. Texts, unit lists and active pages are not part of the snapshot and are
// checked one by one.
class DefaultsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Make();
  }
  // Moves every control of the search page away from its default.
  void Scramble() {
    for (int i = 0; i < form->ComponentCount(); ++i) {
      ui::TComponent* c = form->Components(i);
      // Check boxes are inverted rather than set, so each one moves whatever its default is.
      if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) cb->SetChecked(!cb->Checked());
      else if (auto* ud = dynamic_cast<ui::TUpDown*>(c)) ud->SetPosition(ud->Max());
      else if (auto* ts = dynamic_cast<ui::TToggleSwitch*>(c)) ts->SetState(ui::tssOn);
      else if (auto* l = dynamic_cast<ui::TComboBox*>(c)) {
        // A list with a single item has nowhere to go. The date format stays as it is, because it
        // decides how the expected dates are written.
        if (l->Items()->Count() > 1 && l != form->cbDateFormat) l->SetItemIndex(l->Items()->Count() - 1);
      }
    }
    // The loop above does not reach texts, list contents, the mode buttons or the active pages, so
    // these are changed by hand.
    form->cobFilenameWildcards->Items()->Clear();
    form->cobFilenameWildcards->Items()->Add(u"*.x");
    form->mPathWildcards->SetText(u"/a/*\r\n");
    form->leDateFrom->SetText(u"x");
    form->lFileSizeMin->SetText(u"9");
    form->lFileSizeMax->SetText(u"9");
    form->sbImages->SetDown(false);
    form->sbVideos->SetDown(true);
    form->sbAudios->SetDown(true);
    form->mcMinMaxFileDate->SetVisible(true);
    form->pcConfig->SetActivePage(form->tsFilters);
    form->pcCriteria->SetActivePage(form->tsAudio);
    form->pcFilters->SetActivePage(form->tfFilters02);
  }
  // The state of every search-page control that the defaults set.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> out;
    for (int i = 0; i < form->ComponentCount(); ++i) {
      ui::TComponent* c = form->Components(i);
      const std::string n = platform::ToUtf8(c->Name());
      bool onSearchPage = false;
      // Climbs from the control through its parents and looks for the search page's panel. A
      // component that is not a control gives a null pointer at once and is left out, as is
      // everything on other pages.
      for (auto* p = dynamic_cast<ui::TControl*>(c); p; p = p->Parent()) onSearchPage |= p == form->pScanConfigLeft;
      if (!onSearchPage) continue;
      // Only switches, spin positions and buttons are recorded; other kinds of control leave no
      // entry.
      if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) out[n] = cb->Checked() ? "checked" : "unchecked";
      else if (auto* ud = dynamic_cast<ui::TUpDown*>(c)) out[n] = std::to_string(ud->Position());
      else if (auto* ts = dynamic_cast<ui::TToggleSwitch*>(c)) out[n] = ts->IsOn() ? "on" : "off";
      else if (auto* sb = dynamic_cast<ui::TSpeedButton*>(c)) out[n] = sb->Down() ? "down" : "up";
    }
    return out;
  }
};

// Written from the default configuration's table.
std::map<std::string, std::string> GoldenSwitches() {
  // The comparison with State covers the names as well as the values. A new check box or spin
  // control on the search page fails the test until it is entered here.
  std::map<std::string, std::string> g;
  for (const char* cb :
       {"cbFileName", "cbFileExt", "cbFilePath", "cbFileDay", "cbFileDateTime", "cbFileSize", "cbImageDimension",
        "cbImageProportion", "cbImageRotSym", "cbImageNegative", "cbImageMetadataDeviceName", "cbImageMetadataDay",
        "cbImageMetadataDateTime", "cbImageMetadataGPS", "cbImageOrientation", "cbVideoProportion",
        "cbVideoDimension", "cbVideoOrientation", "cbVideoFPS", "cbVideoBitrate", "cbVideoDuration", "cbVideoCodec",
        "cbAudioMetadataTitle", "cbAudioMetadataAlbum", "cbAudioMetadataArtist", "cbAudioMetadataGenre",
        "cbAudioMetadataComment", "cbAudioSampleRate", "cbAudioBitrate", "cbAudioDuration", "cbAudioCodec",
        "cbAudioMetadataYear", "cbFilenameWildcardsInv", "cbPathWildcardsInv", "cbPathWildcardsKeepTreeStruct",
        "cbMinMaxFileDateInv", "cbMinMaxFileSizeInv"})
    g[cb] = "unchecked";
  // The only check box that is on by default.
  g["cbAllFilesCRC"] = "checked";
  for (const char* ud :
       {"udFileName", "udFileExt", "udFilePath", "udFileDay", "udFileDateTime", "udFileSize", "udImageDimension",
        "udImageProportion", "udImageMetadataDeviceName", "udImageMetadataDay", "udImageMetadataDateTime",
        "udImageMetadataGPS", "udVideoProportion", "udVideoDimension", "udVideoFPS", "udVideoBitrate",
        "udVideoDuration", "udAudioMetadataTitle", "udAudioMetadataAlbum", "udAudioMetadataArtist",
        "udAudioMetadataGenre", "udAudioMetadataComment", "udAudioSampleRate", "udAudioBitrate", "udAudioDuration",
        "udAudioMetadataYear"})
    g[ud] = "0";
  for (const char* ts : {"tsFilenameWildcards", "tsPathWildcards", "tsMinMaxFileDate", "tsMinMaxFileSize"}) g[ts] = "off";
  g["sbImages"] = "down";
  g["sbVideos"] = "up";
  g["sbAudios"] = "up";
  return g;
}

}  // namespace

TEST_F(DefaultsTest, EveryControlGoesBackToTheTable) {
  const int position = 5;
  // The slider is not part of the defaults, so a position set here has to survive the command.
  form->SensibilitySlider->SetIndex(position);
  Scramble();
  // Set after Scramble, which would have inverted it, so that the check at the end starts from a
  // known value.
  form->cbScanArchives->SetChecked(true);
  form->miScanConfigDefaultClick(nullptr);
  EXPECT_EQ(State(), GoldenSwitches());

  // The expected position in each unit list. The item texts checked below tie some of them to a
  // unit: 1 is "s" for the file time and "km" for the GPS distance, 3 is "GB" for the largest
  // size.
  const std::map<std::string, int> units = {
      {"cmbFileDateTime", 1},  {"cmbFileSize", 0},        {"cmbImageDimension", 0},   {"cmbImageMetadataDateTime", 0},
      {"cmbImageMetadataGPS", 1}, {"cmbImageOrientation", 0}, {"cmbVideoDimension", 0}, {"cmbVideoOrientation", 0},
      {"cmbVideoDuration", 2}, {"cmbAudioDuration", 2},   {"cbFileSizeMinUnit", 0},   {"cbFileSizeMaxUnit", 3}};
  for (const auto& [name, index] : units) EXPECT_EQ(C<ui::TComboBox>(platform::FromUtf8(name).c_str())->ItemIndex(), index) << name;
  EXPECT_EQ(form->cmbFileDateTime->ItemText(), u"s");
  EXPECT_EQ(form->cmbImageMetadataGPS->ItemText(), u"km");
  EXPECT_EQ(form->cmbVideoDuration->ItemText(), u"s");
  EXPECT_EQ(form->cbFileSizeMaxUnit->ItemText(), u"GB");
  EXPECT_EQ(form->eFileName->Text(), u"0");
  EXPECT_EQ(form->eAudioDuration->Text(), u"0");

  const std::vector<UnicodeString> patterns = {
      u"*.*",
      u"*.odt|*.txt|*.pdf|*.doc|*.docx|*.xls|*.xlsx|*.ppt|*.pptx|*.rtf",
      u"*.jp2|*.bmp|*.jpg|*.jpeg|*.jfif|*.png|*.tif|*.tiff|*.psd|*.gif|*.ico|*.tga|*.pcx|*.j2k|*.heic|*.heif|*.avif",
      u"*.oga|*.wav|*.mp3|*.wma|*.m4a|*.aac|*.ac3|*.ogg|*.ape|*.flac|*.wv|*.mp2|*.opus",
      u"*.vob|*.mp4|*.mov|*.avi|*.mkv|*.wmv|*.flv|*.f4v|*.mpg|*.mpeg|*.divx|*.3gp|*.3g2|*.xvid|*.mpeg|*.mpg|*.wmf|*.3gp|"
      u"*.3g2|*.ts",
      u"*.iso|*.zip|*.rar|*.7z|*.bz|*.bz2|*.ace|*.arj|*.arc|*.cab|*.tar|*.gz|*.lzma|*.dmg|*.ar|*.lzh|*.cb7|*.cbt|*.cbz|"
      u"*.cbr"};
  // An ASSERT, because the loop reads the six items by index and must not run on a shorter list.
  ASSERT_EQ(form->cobFilenameWildcards->Items()->Count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(form->cobFilenameWildcards->Items()->Strings(i), patterns[size_t(i)]);
  EXPECT_EQ(form->cobFilenameWildcards->ItemIndex(), 0);
  EXPECT_EQ(form->cobFilenameWildcards->ItemText(), u"*.*");
  EXPECT_EQ(form->mPathWildcards->Text(), u"");
  EXPECT_EQ(form->lFileSizeMin->Text(), u"0");
  EXPECT_EQ(form->lFileSizeMax->Text(), u"100");
  // The date comes from the Today hook and not from the clock, so it can be written down here: 7
  // March 2024, day first.
  EXPECT_EQ(form->leDateFrom->Text(), u"07/03/2024");
  EXPECT_EQ(form->leDateTo->Text(), u"07/03/2024");
  EXPECT_FALSE(form->mcMinMaxFileDate->Visible());
  EXPECT_EQ(form->pcConfig->ActivePage(), form->tsMode);
  EXPECT_EQ(form->pcCriteria->ActivePage(), form->tsProperties);
  EXPECT_EQ(form->pcFilters->ActivePage(), form->tfFilters01);
  // Mode 1: similar media.
  EXPECT_NE(form->imModeFileX->Tag(), 1);
  EXPECT_EQ(form->imModeMediaSimilairContent->Tag(), 1);
  // Resetting must end with drawing allowed again, otherwise the panel would no longer repaint.
  EXPECT_FALSE(form->pScanConfigLeft->RedrawLocked());
  // The slider and the stored options keep their state.
  EXPECT_EQ(form->SensibilitySlider->Position(), position);
  EXPECT_TRUE(form->cbScanArchives->Checked());
}

TEST_F(DefaultsTest, DatesInTheThreeLayouts) {
  // The same day in each layout: day first, year first, month first. Day and month differ, so
  // swapping them would show.
  for (auto [layout, text] : {std::pair{0, u"07/03/2024"}, std::pair{1, u"2024/03/07"}, std::pair{2, u"03/07/2024"}}) {
    form->cbDateFormat->SetItemIndex(layout);
    form->miScanConfigDefaultClick(nullptr);
    EXPECT_EQ(form->leDateFrom->Text(), text) << layout;
    EXPECT_EQ(form->leDateTo->Text(), text) << layout;
  }
}

TEST_F(DefaultsTest, OnlyTheMenuCommandUnchecksTheProfile) {
  auto add = [this](const char16_t* caption) {
    auto* item = new ui::TMenuItem(form.get());
    item->SetCaption(caption);
    // Radio items of one group exclude each other, as in the menu of stored profiles.
    item->SetRadioItem(true);
    item->SetGroupIndex(1);
    form->miProfilesLoad->Add(item);
    return item;
  };
  add(u"Profile 0   [Ctrl+0]");
  ui::TMenuItem* second = add(u"Photos   [Ctrl+1]");
  second->SetChecked(true);
  // A call from code, with no sender, resets the page but leaves the profile's mark alone. Only
  // the click on the menu item further down clears it.
  form->miScanConfigDefaultClick(nullptr);
  EXPECT_TRUE(second->Checked());
  form->miScanConfigDefault->Click();
  EXPECT_FALSE(second->Checked());
  for (int i = 0; i < form->miProfilesLoad->Count(); ++i) EXPECT_FALSE(form->miProfilesLoad->Items(i)->Checked());
}

TEST_F(DefaultsTest, RememberCombosAnswerTheMessageBox) {
  int shown = 0;
  // Answers any modal form with Yes and counts it, so a combo that fails to answer shows up in the
  // count instead of blocking the test.
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    ++shown;
    f->SetModalResult(ui::mrYes);
  };
  struct Case {
    const char16_t* combo;
    int item;
    int answer;  // 0: the box is shown
  };
  // Item 0 asks, and the box then returns 6 for Yes. For most combos item 1 stands for that same
  // 6, but cbConfirmMasterFileReplacement has two remembered answers: item 1 gives 7 and item 2
  // gives 6.
  const Case cases[] = {
      {u"cbConfirmRemoveDupl", 1, 6},         {u"cbConfirmRemoveAllDupl", 1, 6},
      {u"cbConfirmMove2StorageFolder", 1, 6}, {u"cbConfirmRemoveSystemFiles", 1, 6},
      {u"cbConfirmMasterFileReplacement", 1, 7}, {u"cbConfirmMasterFileReplacement", 2, 6},
      {u"cbConfirmRemoveDupl", 0, 0},         {u"cbConfirmMasterFileReplacement", 0, 0},
  };
  for (const Case& c : cases) {
    auto* combo = C<ui::TComboBox>(c.combo);
    combo->SetItemIndex(c.item);
    shown = 0;
    const int32_t r = ShowMsgDlg(u"Sure?", MSG_QUESTION, -1, -1, combo);
    if (c.answer) {
      EXPECT_EQ(r, c.answer) << platform::ToUtf8(c.combo) << " item " << c.item;
      EXPECT_EQ(shown, 0) << platform::ToUtf8(c.combo);
    } else {
      EXPECT_EQ(shown, 1) << platform::ToUtf8(c.combo);
      EXPECT_EQ(r, 6);
    }
  }
  // The hook refers to the local counter, so it must not stay installed after the test returns.
  ui::Application->OnModalShown = nullptr;
}

TEST_F(DefaultsTest, TodayFromTheClockWithoutASeam) {
  // With no hook the date has to come from the system clock.
  MainWindowHooks.Today = nullptr;
  form->cbDateFormat->SetItemIndex(1);
  // The time is taken before and after the command, and either date is accepted, so a run across
  // midnight passes too.
  const std::time_t before = std::time(nullptr);
  form->miScanConfigDefaultClick(nullptr);
  const std::time_t after = std::time(nullptr);
  auto text = [](std::time_t t) {
    std::tm local{};
    // Local time, because the user expects the date of the own time zone. tm_year counts from 1900
    // and tm_mon from 0, so 124 and 2 stand for March 2024.
    localtime_r(&t, &local);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return std::string(buf);
  };
  const std::string shown = platform::ToUtf8(form->leDateFrom->Text());
  EXPECT_TRUE(shown == text(before) || shown == text(after)) << shown;
}
