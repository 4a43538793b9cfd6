// The search tab built from the templates: filter buttons per mode, the pausing bar, scaled
// sizes, criterion value texts, and the side panel's progress, figures, display modes,
// filters and slider.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/ScanRefs.h"
#include "scan/GroupPool.h"
#include "scan/ScanTabUi.h"
#include "settings/RegistrySettings.h"
#include "tests/scan/tab_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

using namespace scantest;

// Each row builds a fresh tab from its criteria and compares the filter buttons with the row's
// flags. The imageVisible flag stands for all three media type buttons, because they are shown or
// hidden together.
TEST_F(TabTest, FilterButtonsFollowTheMode) {
  struct Case {
    const char* name;
    sCriteria c;
    bool imageVisible, imageEnabled, videoEnabled, filesVisible, foldersVisible;
  };
  const Case cases[] = {
      {"identical files", Mode(0, true, true, true, true), false, false, false, true, true},
      {"identical files without folders", Mode(0), false, false, false, true, false},
      {"media, videos off", Mode(1, true, false, true), true, true, false, false, false},
      {"media, images off", Mode(1, false, true, true), true, false, true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TScan* s = Built(k.c);
    const sScanTabUi& u = *s->TabUi;
    // In mode 1 a media type left out of the criteria keeps its button visible but disabled: the
    // row with videos off expects sbFilterFTvideo to be visible and not enabled.
    EXPECT_EQ(u.sbFilterFTimage->Visible(), k.imageVisible);
    EXPECT_EQ(u.sbFilterFTvideo->Visible(), k.imageVisible);
    EXPECT_EQ(u.sbFilterFTaudio->Visible(), k.imageVisible);
    EXPECT_EQ(u.sbFilterFTimage->Enabled(), k.imageEnabled);
    EXPECT_EQ(u.sbFilterFTvideo->Enabled(), k.videoEnabled);
    EXPECT_EQ(u.sbFilterFiles->Visible(), k.filesVisible);
    EXPECT_TRUE(u.sbFilterFiles->Enabled());
    EXPECT_EQ(u.sbFilterFolders->Visible(), k.foldersVisible);
    // The folders button stays disabled even in the row where it is visible, since the search has
    // not ended. FoldersFilterStartsTheFolderSearchThenShowsAndHidesItsGroups finds it enabled
    // after ssEnded.
    EXPECT_FALSE(u.sbFilterFolders->Enabled());
    // The folders button does nothing until it is enabled.
    s->PostToDispatcher(WM_PressDuplFoldersButton, 0, 0);
    // The queue is pumped before the checks, so that they describe the state after the press was
    // handled. Without it they could pass simply because nothing had run yet.
    platform::ProcessMessages();
    EXPECT_FALSE(s->FolderSearchRunning.load());
    EXPECT_FALSE(u.tsStatsFolders->TabVisible());
    EXPECT_EQ(u.pcStats->ActivePage(), u.tsStatsFiles);
    EXPECT_TRUE(s->TabBuilt);
    // The row's search is closed here, so the next row starts without the tab of this one.
    list_->CloseAll();
  }
}

TEST_F(TabTest, TheTabIsMadeOfCopiesOfTheTemplates) {
  // The templates are changed before Built, because the tab takes its copies while it is being
  // created. The values 13 and 4 must then turn up in the new tab's own controls.
  Ref<ui::TLabel>(u"lProgressRef")->Font()->SetSize(13);
  Ref<ui::TTrackBar>(u"tbCellsSizeRef")->SetMax(4);
  TScan* s = Built(Mode(0));
  const sScanTabUi& u = *s->TabUi;
  EXPECT_EQ(u.lProgress->Font()->Size(), 13);
  EXPECT_EQ(u.tbCellsSize->Max(), 4);
  // This is the slider's starting position, the same one that StepCellSize(0) goes back to in
  // CellSizeSteps.
  EXPECT_EQ(u.tbCellsSize->Position(), 2);
  // An ASSERT, because the next lines index the panels and must not run if one is absent. The
  // check of Menus.size() before Menus[3] has the same purpose.
  ASSERT_EQ(u.sbStatus->PanelCount(), 2);
  EXPECT_EQ(u.sbStatus->Panels(0)->Width(), 100);
  EXPECT_EQ(u.sbStatus->Panels(1)->Width(), 200);
  EXPECT_FALSE(u.pCellHint->Visible());
  EXPECT_FALSE(u.pJobRunning->Visible());
  EXPECT_EQ(u.lNumThreads->Top(), 22);
  EXPECT_EQ(u.imProgress->Width(), 0);
  // The expected height is worked out from the panel's own bevel, so it follows the template if
  // the bevel changes.
  EXPECT_EQ(u.shProgress->Height(), 16 - u.pProgress->BevelWidth());
  EXPECT_EQ(u.shProgress->Pen()->Style(), ui::psClear);
  ASSERT_EQ(u.Menus.size(), 4u);  // no grid menu without a grid
  EXPECT_EQ(u.Menus[3], s->Tab->pmTab);
  EXPECT_EQ(u.Histo[0].Page->ImageIndex(), 1);
  EXPECT_EQ(u.Histo[1].Page->ImageIndex(), 2);
  EXPECT_TRUE(u.Histo[0].ByVolume->Checked());
  EXPECT_EQ(u.Histo[0].Line->Caption(), u"-");
  EXPECT_EQ(u.miLeft->ImageIndex(), 54);
  // Everything hangs below the results panel.
  for (ui::TControl* c : {static_cast<ui::TControl*>(u.sbStop), static_cast<ui::TControl*>(u.lCellHintTime),
                          static_cast<ui::TControl*>(u.lDurationFoldersValue)}) {
    // Climbs the parent chain until it meets pResults or runs out of parents. A control hung
    // elsewhere ends with a null p and fails the comparison.
    ui::TControl* p = c;
    while (p && p != s->pResults) p = p->Parent();
    EXPECT_EQ(p, s->pResults) << c->Name().size();
  }
}

TEST_F(TabTest, SidePanelSizesAreScaledBack) {
  Ref<ui::TPanel>(u"pLeftRef")->SetWidth(303);
  ScreenScaleFactor = 1.5f;
  TScan* s = Built(Mode(0));
  EXPECT_EQ(s->TabUi->pLeft->Width(), 202);
  // 190 / 1.5 = 126.67 is cut to 126, not rounded up to 127.
  EXPECT_EQ(s->TabUi->tbCellsSize->Width(), int(190 / 1.5f));
}

// The bar is visible while some but not all threads have paused, with the thread count as its
// maximum and the paused count as its position. It hides again once the two are equal.
TEST_F(TabTest, PauseProgressDrivesThePausingBar) {
  TScan* s = Built(Mode(0));
  ui::TProgressBar* bar = s->TabUi->pbPausing;
  // Posts the thread count and the paused count in the two message parameters and pumps the queue,
  // so each expectation can follow its post directly.
  const auto post = [&](int threads, int paused) {
    s->PostToDispatcher(WM_PauseProgress, platform::WPARAM(threads), platform::LPARAM(paused));
    platform::ProcessMessages();
  };
  // One thread out of one is already complete, so the bar has no reason to appear.
  post(1, 1);
  EXPECT_FALSE(bar->Visible());
  post(4, 1);
  EXPECT_TRUE(bar->Visible());
  EXPECT_EQ(bar->Max(), 4);
  EXPECT_EQ(bar->Position(), 1);
  post(4, 3);
  EXPECT_EQ(bar->Position(), 3);
  // Nonsense is ignored.
  post(2, 5);
  // Zero of zero must not be taken for "all paused" just because the counts are equal: the bar
  // would hide, whereas the next checks want it still visible at 3.
  post(0, 0);
  EXPECT_TRUE(bar->Visible());
  EXPECT_EQ(bar->Position(), 3);
  // Equal and valid counts mean that every thread has paused, which hides the bar.
  post(4, 4);
  EXPECT_FALSE(bar->Visible());
  EXPECT_NE(LogText().find("Pause progress out of range"), std::string::npos);
}

// A criterion carries two value and unit pairs. The second argument of CriterionValueText picks
// the first pair when true and the second when false; the third argument puts a space between
// number and unit.
TEST_F(TabTest, CriterionValueTexts) {
  struct Case {
    int32_t value, unit;
    bool space;
    const char16_t* text;
  };
  // With an empty unit, such as code 3, no space is added even when one is asked for, so the text
  // is "15" without a trailing blank.
  for (const Case& k : {Case{15, 12, true, u"15 min"}, Case{15, 12, false, u"15min"}, Case{15, 3, true, u"15"},
                        Case{15, 3, false, u"15"}, Case{90, 2, true, u"90 %"}, Case{-1, 5, false, u"-1\u03B1"},
                        Case{7, 17, true, u"7 MB"}, Case{0, 0, true, u"0"}}) {
    // The second pair (999, unit 10) is different on purpose: if the wrong pair were picked, "999"
    // would show up in the text.
    sCriterionValue c{k.value, k.unit, 999, 10};
    EXPECT_EQ(CriterionValueText(c, true, k.space), k.text);
  }
  // Both pairs hold the same quantity, 15 min = 900000 ms, so the flag changes the wording but not
  // the meaning.
  sCriterionValue c{15, 12, 900000, 10};
  EXPECT_EQ(CriterionValueText(c, false, true), u"900000 ms");
  // The 64-bit variant follows the same rules: 3 x 1048576 = 3145728 bytes.
  sCriterionValue64 big{3, 17, 3145728, 15};
  EXPECT_EQ(CriterionValueText(big, true, true), u"3 MB");
  EXPECT_EQ(CriterionValueText(big, false, false), u"3145728B");
  const char16_t* units[] = {u"", u"", u"%", u"", u"px", u"\u03B1", u"", u"mm", u"m", u"km",
                             u"ms", u"s", u"min", u"h", u"b", u"B", u"kB", u"MB", u""};
  // The index in the table is the unit code itself, so inserting or reordering an entry shifts the
  // meaning of those after it.
  for (int32_t code = 0; code < 19; ++code) EXPECT_EQ(CriterionUnitText(code), units[code]) << code;
}

TEST_F(TabTest, DurationsInBothLayouts) {
  struct Case {
    int32_t ms;
    const char16_t *spaced, *colon;
  };
  // The layout setting is global, so it is saved here and put back at the end. The loop uses
  // EXPECT rather than ASSERT, so a failing row does not skip the restore.
  const int32_t keep = ThemeValues.StatsDurationFormat;
  // The rows sit on the switching points: milliseconds up to 999, minutes and seconds up to
  // 5999999, hours from 6000000 (100 minutes) on. Fractions of a second are dropped, so 61500
  // gives 1 min 01 s, and hours do not turn into days: 90061000 gives 25 h.
  for (const Case& k : {Case{0, u"0 ms", u"0 ms"}, Case{999, u"999 ms", u"999 ms"},
                        Case{1000, u"0 min  01 s", u"0:01"}, Case{61500, u"1 min  01 s", u"1:01"},
                        Case{3600000, u"60 min  00 s", u"60:00"}, Case{5999999, u"99 min  59 s", u"99:59"},
                        Case{6000000, u"1h 40m 00s", u"1:40:00"}, Case{90061000, u"25h 01m 01s", u"25:01:01"}}) {
    ThemeValues.StatsDurationFormat = 0;
    EXPECT_EQ(FormatDurationMs(k.ms), k.spaced) << k.ms;
    ThemeValues.StatsDurationFormat = 1;
    EXPECT_EQ(FormatDurationMs(k.ms), k.colon) << k.ms;
  }
  ThemeValues.StatsDurationFormat = keep;
}

TEST_F(TabTest, ProgressNeverShowsAHundredWhileRunning) {
  struct Case {
    int32_t files, done;
    bool finished;
    const char16_t* label;
    int32_t header;
  };
  // 1999 of 2000 is 99.95%, which would round to 100.0, so the label is held at 99.9 until the
  // finished flag is set. The label rounds while the tab header cuts down: 2 of 3 gives 66.7% and
  // 66. Zero files give 0.0%.
  for (const Case& k : {Case{2000, 1999, false, u"99.9%", 99}, Case{2000, 1999, true, u"100%", 100},
                        Case{2000, 2000, false, u"99.9%", 99}, Case{4, 1, false, u"25.0%", 25},
                        Case{0, 0, false, u"0.0%", 0}, Case{3, 2, false, u"66.7%", 66}}) {
    TScan* s = Built(Mode(0), k.files, k.done);
    s->Status = ssRun;
    s->TabUi->pProgress->SetWidth(102);
    s->UpdateProgress(k.finished);
    EXPECT_EQ(s->TabUi->lProgress->Caption(), k.label);
    EXPECT_EQ(s->Tab->Progress, k.header);
    list_->CloseAll();
  }
}

TEST_F(TabTest, RemainingTimeWaitsForFiveSamplesThenWeighsTheNewest) {
  TScan* s = Built(Mode(0));
  const UnicodeString mark = u"       \u23F3";
  // A percentage of zero allows no estimate, so the marker comes back and Count stays at 0.
  EXPECT_EQ(s->EstimateRemaining(1000, 0.0f, 100), mark);
  EXPECT_EQ(s->Estimator.Count, 0);  // p = 0 takes no sample
  // Elapsed e at percent p gives the sample e x 100 / p - e; with no time between samples
  // nothing ages.
  const struct {
    int64_t e;
    float p;
  } samples[] = {{1000, 10}, {2000, 20}, {3000, 25}, {4000, 40}, {5000, 50}, {6000, 50}};
  // Worked for the first entry: 1000 x 100 / 10 - 1000 = 9000.
  const int32_t expected[] = {9000, 8000, 9000, 6000, 5000, 6000};
  // The tick stays at 100 for these calls. With fewer than five samples the caption remains the
  // marker.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s->EstimateRemaining(samples[k].e, samples[k].p, 100), mark) << k;
  // Fifth: (1x9000 + 2x8000 + 3x9000 + 4x6000 + 5x5000) / 15 = 6733.
  EXPECT_EQ(s->EstimateRemaining(samples[4].e, samples[4].p, 100), u"-" + FormatDurationMs(6733));
  // The caption shows whole seconds, so a mean that is slightly off could go unnoticed there.
  // Comparing the stored samples pins down the exact numbers.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(s->Estimator.Samples[size_t(k)], expected[k]);
  // 1000 ms later every sample ages by 1000 before the sixth one is added.
  const int64_t mean = (1 * 8000 + 2 * 7000 + 3 * 8000 + 4 * 5000 + 5 * 4000 + 6 * 6000) / 21;
  // The five old samples have become 8000, 7000, 8000, 5000 and 4000, while the new 6000 is not
  // aged. The weighted sum 122000 / 21 gives 5809.
  EXPECT_EQ(s->EstimateRemaining(samples[5].e, samples[5].p, 1100), u"-" + FormatDurationMs(int32_t(mean)));
  // A tiny percentage saturates the sample instead of overflowing.
  s->EstimateRemaining(2000000000, 1e-6f, 1100);
  // 2000000000 x 100 / 0.000001 is about 2 x 10^17, far outside 32 bits. Index 6 is the seventh
  // sample, after the first five and the one that followed.
  EXPECT_EQ(s->Estimator.Samples[6], INT32_MAX);
  // A wrap of the 32-bit tick ages by the real difference.
  s->Estimator.LastTick = 0xFFFFFF00u;
  for (int32_t& v : s->Estimator.Samples) v = 1000;
  s->EstimateRemaining(1000, 50.0f, 0x00000100u);
  // From 0xFFFFFF00 it is 256 ticks to the wrap and 256 more to 0x100, 512 in all. Unsigned 32-bit
  // subtraction gives this directly.
  EXPECT_EQ(s->Estimator.Samples[0], 1000 - 512);
}

TEST_F(TabTest, ValueClicksFollowTheCompareContentFlagAndTheState) {
  // The display modes live in the global settings, so they are cleared before the tab is built and
  // its captions start in the first mode.
  RegistrySettings.ModeNFDV = 0;
  RegistrySettings.ModeDFV = 0;
  TScan* s = Built(Mode(0));
  sScanTabUi& u = *s->TabUi;
  EXPECT_EQ(u.lNumFilesDupl->Caption(), u"Duplicated files");
  // One click has to change three things together: the value's Tag, the caption of its title and
  // the stored setting.
  u.lNumFilesDuplValue->Click();
  EXPECT_EQ(u.lNumFilesDuplValue->Tag(), 1);
  EXPECT_EQ(u.lNumFilesDupl->Caption(), u"Files");
  EXPECT_EQ(RegistrySettings.ModeNFDV, 1);
  u.lVolumeFilesDuplValue->Click();
  EXPECT_EQ(u.lVolumeFilesDupl->Caption(), u"Volume");
  // Duration: toggles while running, or while a job runs after the end.
  s->Status = ssRun;
  u.lDurationFilesValue->Click();
  EXPECT_EQ(u.lDurationFilesValue->Tag(), 1);
  EXPECT_EQ(u.lDurationFiles->Caption(), u"Remaining time");
  EXPECT_EQ(RegistrySettings.ModeDFV, 1);
  s->Status = ssEnded;
  u.lDurationFilesValue->Click();
  // The search has ended and no job is running, so the click is ignored and the Tag keeps the 1
  // from the click before.
  EXPECT_EQ(u.lDurationFilesValue->Tag(), 1);
  // The recorder stands in as the search's Results. Its JobRunning flag is what makes the duration
  // clickable again after the end.
  recorders_.back()->JobRunning = true;
  u.lDurationFilesValue->Click();
  EXPECT_EQ(u.lDurationFilesValue->Tag(), 0);
  EXPECT_EQ(u.lDurationFiles->Caption(), u"Search duration");
  recorders_.back()->JobRunning = false;
  // Cleared before the second tab is built, so the captions "Files" and "Volume" expected there
  // come from Mode(1), where bCompareContent is false, and not from a remembered setting.
  RegistrySettings.ModeNFDV = RegistrySettings.ModeVFDV = RegistrySettings.ModeDFV = 0;

  // Without the content comparison the duplicate values never switch.
  TScan* m = Built(Mode(1));
  m->TabUi->lNumFilesDuplValue->Click();
  EXPECT_EQ(m->TabUi->lNumFilesDuplValue->Tag(), 0);
  EXPECT_EQ(m->TabUi->lNumFilesDupl->Caption(), u"Files");
  EXPECT_EQ(m->TabUi->lVolumeFilesDupl->Caption(), u"Volume");
}

TEST_F(TabTest, ImageFilterHidesAndShowsTheImageGroups) {
  TScan* s = Built(Mode(1));
  ui::TSpeedButton* b = s->TabUi->sbFilterFTimage;
  // The filter starts pressed, meaning shown. The first click therefore releases the button and
  // hides the groups.
  ASSERT_TRUE(b->Down());
  b->Click();
  EXPECT_EQ(s->Pools[1]->HiddenGroups, 1);
  b->Click();
  EXPECT_EQ(s->Pools[1]->HiddenGroups, 0);
  // Read against HiddenGroups, the second number of the call is 1 for hiding and 0 for showing,
  // and the third is the number of the bit: 0 here, 1 for folders.
  EXPECT_EQ(recorders_.back()->Calls, (std::vector<UnicodeString>{u"ApplyKindFilter(1,1,0)", u"ApplyKindFilter(1,0,0)"}));
}

TEST_F(TabTest, CellSizeSteps) {
  TScan* s = Built(Mode(0));
  ui::TTrackBar* t = s->TabUi->tbCellsSize;
  // A step is relative to the current position and is held within the slider's range: 3 + 5 stops
  // at 4, and 2 - 9 stops at 0. A step of 0 is the exception and goes back to position 2.
  s->StepCellSize(1);
  EXPECT_EQ(t->Position(), 3);
  s->StepCellSize(5);
  EXPECT_EQ(t->Position(), 4);
  s->StepCellSize(0);
  EXPECT_EQ(t->Position(), 2);
  s->StepCellSize(-9);
  EXPECT_EQ(t->Position(), 0);
  // The grid is told the position after limiting, never the requested step.
  EXPECT_EQ(recorders_.back()->Calls,
            (std::vector<UnicodeString>{u"SetCellSize(3)", u"SetCellSize(4)", u"SetCellSize(2)", u"SetCellSize(0)"}));
  EXPECT_NE(LogText().find("Zoom level has changed"), std::string::npos);
}

TEST_F(TabTest, SidePanelNarrowsAndWidens) {
  TScan* s = Built(Mode(0));
  // The menu caption names what the next use will do, so it offers "Enlarge the panel" while the
  // panel is reduced.
  s->ToggleSidePanel();
  EXPECT_TRUE(s->IsSidePanelReduced());
  EXPECT_EQ(s->TabUi->miLeft->Caption(), u"Enlarge the panel");
  // The double-click handler is called directly with the image as sender. It must undo the toggle
  // and restore the width of 202.
  s->TabUi->imLeft->OnDblClick(s->TabUi->imLeft);
  EXPECT_EQ(s->TabUi->pLeft->Width(), 202);
  EXPECT_EQ(s->TabUi->miLeft->Caption(), u"Reduce the panel");
}

TEST_F(TabTest, StateControlsReachTheRealButtons) {
  TScan* s = Built(Mode(0));
  sScanTabUi& u = *s->TabUi;
  EXPECT_FALSE(u.sbStop->Enabled());
  s->SetScanStatus(ssRun);
  EXPECT_TRUE(u.sbStop->Enabled());
  EXPECT_TRUE(u.sbPauseContinue->Enabled());
  EXPECT_FALSE(u.sbPauseContinue->Down());
  // While pausing, the button looks pressed but cannot be clicked, and the cursor changes.
  // Reaching ssPause hides the bar and restores the cursor.
  s->SetScanStatus(ssPausing);
  EXPECT_TRUE(u.sbPauseContinue->Down());
  EXPECT_FALSE(u.sbPauseContinue->Enabled());
  EXPECT_TRUE(u.pbPausing->Visible());
  EXPECT_EQ(ui::Screen->Cursor(), -11);
  s->SetScanStatus(ssPause);
  EXPECT_FALSE(u.pbPausing->Visible());
  EXPECT_EQ(ui::Screen->Cursor(), 0);
  s->SetScanStatus(ssAborting);
  s->SetScanStatus(ssAboarted);
  EXPECT_FALSE(u.sbStop->Enabled());
  // The pressed look left over from pausing must be gone after an abort, otherwise the button
  // would still suggest a paused search.
  EXPECT_FALSE(u.sbPauseContinue->Down());
  EXPECT_EQ(ui::Screen->Cursor(), 0);
}

TEST_F(TabTest, ALanguageThatGrowsTheTitles) {
  TScan* s = Built(Mode(0));
  const int before = s->TabUi->lNumFiles2Scan->Font()->Size();
  // A small language file is written into the test's own folder. The growth of 2 expected below
  // matches its entry 18000.
  const std::string file =
      "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n\t1\t\t\"<LANGUAGE>\"\r\n\t2\t\t\"<Zelkora>\"\r\n"
      "\t4\t\t\"Big\"\r\n\t5\t\t\"12.003\"\r\n\t8\t\t\"1252\"\r\n\t10\t\t\"9\"\r\n"
      "\t18000\t\t\"2\"\r\nEND\r\n";
  std::filesystem::create_directories(tmp() / "lang");
  ztest::WriteFileBytes(tmp() / "lang" / "LangBGx64.lng", file);
  TLang lang(platform::FromUtf8((tmp() / "lang").string()), u"<Zelkora>");
  ASSERT_EQ(lang.DllCount(), 1) << LogText();
  ASSERT_TRUE(lang.LoadDll(0)) << LogText();
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL_THEN_EXE));
  // The global pointer now refers to a local object, so it must be put back before the test ends.
  // The ASSERTs that could leave early all come before this exchange.
  TLang* old = Lang.exchange(&lang);
  s->RefreshLanguage();
  Lang.store(old);
  EXPECT_EQ(s->TabUi->lNumFiles2Scan->Font()->Size(), before + 2);
  EXPECT_EQ(s->TabUi->lDurationFolders->Font()->Size(), before + 2);
  // Only the titles grow; the value labels keep their size.
  EXPECT_EQ(s->TabUi->lNumFiles2ScanValue->Font()->Size(), before);
  // Every refresh starts again from the template's size.
  s->RefreshLanguage();
  EXPECT_EQ(s->TabUi->lNumFiles2Scan->Font()->Size(), before);
}

TEST_F(TabTest, FoldersFilterStartsTheFolderSearchThenShowsAndHidesItsGroups) {
  TScan* s = Built(Mode(0, true, true, true, true));
  sScanTabUi& u = *s->TabUi;
  s->SetScanStatus(ssEnded);
  ASSERT_TRUE(u.sbFilterFolders->Enabled());
  // Bit 0 is set beforehand to prove that the folder filter, which uses bit 1, leaves it alone
  // through all the clicks below.
  s->Pools[0]->HiddenGroups = 1;  // the files filter's bit stays as it is
  // First click: the folder search runs; nothing is hidden yet.
  u.sbFilterFolders->Click();
  EXPECT_TRUE(s->FolderSearchRunning.load());
  EXPECT_EQ(s->GetScanStatus(), ssRun);
  EXPECT_EQ(s->Pools[0]->HiddenGroups, 1);
  EXPECT_FALSE(u.tsStatsFolders->TabVisible());
  // Published: the figures and the page's tab appear.
  s->FolderSearchRunning = false;
  s->FolderGroupsPublished = true;
  sFolderStatistics f;
  f.Folders = 12345;
  f.Groups = 3;
  f.DuplicateFolders = 4;
  f.WastedBytes = 3 * 1048576;
  f.Elapsed = 61000;
  s->ShowFolderStatistics(f);
  EXPECT_TRUE(u.tsStatsFolders->TabVisible());
  EXPECT_EQ(u.lNumFolders2ScanValue->Caption(), u"12 345");
  EXPECT_EQ(u.lNumGroupsFoldersValue->Caption(), u"3");
  EXPECT_EQ(u.lNumFoldersDuplValue->Caption(), u"4");
  EXPECT_EQ(u.lVolumeFoldersDuplValue->Caption(), u"3.00 MB");
  EXPECT_EQ(u.lDurationFoldersValue->Caption(), FormatDurationMs(61000));
  // Later clicks only hide and show the folder groups: bit 1, the others kept.
  s->SetScanStatus(ssEnded);
  // The button's state is read rather than assumed, and the expectations branch on it. If it is
  // down, HiddenGroups goes 1, 3, 1, as hiding adds bit 1 (1 + 2 = 3); if it is up, it goes 1, 1,
  // 3.
  const bool down = u.sbFilterFolders->Down();
  u.sbFilterFolders->Click();
  EXPECT_EQ(u.sbFilterFolders->Down(), !down);
  EXPECT_EQ(s->Pools[0]->HiddenGroups, down ? 3 : 1);
  u.sbFilterFolders->Click();
  EXPECT_EQ(s->Pools[0]->HiddenGroups, down ? 1 : 3);
  EXPECT_EQ(s->GetScanStatus(), ssEnded);
  const auto& calls = recorders_.back()->Calls;
  ASSERT_EQ(calls.size(), 3u);
  // The first call dates from before the two filter clicks and asks to show bit 1, so publishing
  // starts with the folder groups visible.
  EXPECT_EQ(calls[0], u"ApplyKindFilter(0,0,1)");
  EXPECT_EQ(calls[1], down ? u"ApplyKindFilter(0,1,1)" : u"ApplyKindFilter(0,0,1)");
  EXPECT_EQ(calls[2], down ? u"ApplyKindFilter(0,0,1)" : u"ApplyKindFilter(0,1,1)");
  // A refresh keeps the folder figures.
  s->RefreshStatistics();
  EXPECT_EQ(u.lNumFolders2ScanValue->Caption(), u"12 345");
}

TEST_F(TabTest, ThemeRefreshSetsTheGridsAnimationInterval) {
  TScan* s = Built(Mode(0));
  const int32_t keep = ThemeValues.AnimSearchingTimer;
  // The value is changed after the tab is built, so the 55 can only reach the grid through
  // RefreshAppearance.
  ThemeValues.AnimSearchingTimer = 55;
  s->RefreshAppearance();
  EXPECT_EQ(recorders_.back()->AnimationInterval, 55);
  ThemeValues.AnimSearchingTimer = keep;
}

TEST_F(TabTest, HideFilesAllPressesTheRealFilesFilter) {
  TScan* s = Built(Mode(0));
  host_.Cmd.Profile = u"nightly";
  host_.Cmd.HideFilesAll = true;
  ui::TSpeedButton* b = s->TabUi->sbFilterFiles;
  ASSERT_TRUE(b->Down());
  // The option takes effect when the search ends: the button is still down just before this line
  // and released just after it.
  s->SetScanStatus(ssEnded);
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(s->Pools[0]->HiddenGroups & 1, 1);
  const auto& calls = recorders_.back()->Calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), u"ApplyKindFilter(0,1,0)"), calls.end());
  // The hiding has to go through the filter button and ApplyKindFilter, which keep the button, the
  // pool's bits and the grid in step. A ToggleFilesFilter call would mean another route was taken.
  EXPECT_EQ(std::find(calls.begin(), calls.end(), u"ToggleFilesFilter"), calls.end());
  host_.Cmd = TCmdLineOptions{};
}

// The figures of the side panel: each value is right-justified against one common right edge that
// its caption never moves, and no title runs into its value, in the theme's fonts.
TEST_F(TabTest, FigureValuesKeepTheirRightEdgeClearOfTheirTitles) {
  const char16_t* const names[] = {u"lNumFiles2Scan", u"lNumGroupsFiles", u"lNumFilesDupl",
                                   u"lVolumeFilesDupl", u"lVolumeRecov", u"lDurationFiles"};
  for (const char16_t* n : names) {
    // The names are put together from the list: lVolumeRecov gives lVolumeRecovRef for the title
    // and lVolumeRecovValueRef for the figure. The fonts go on the templates, so this must happen
    // before Built.
    ApplyFontSpec(Ref<ui::TLabel>((UnicodeString(n) + u"Ref").c_str())->Font(), ParseFontSpec(u"(Arial, 9, 0x00, 0x1A2433)"),
                  FONT_PART_ALL, 1.0f);
    ApplyFontSpec(Ref<ui::TLabel>((UnicodeString(n) + u"ValueRef").c_str())->Font(),
                  ParseFontSpec(u"(Arial, 9, 0x01, 0x2E7BD6)"), FONT_PART_ALL, 1.0f);
  }
  TScan* s = Built(Mode(0));
  const sScanTabUi& u = *s->TabUi;
  const std::pair<ui::TLabel*, ui::TLabel*> pairs[] = {
      {u.lNumFiles2Scan, u.lNumFiles2ScanValue}, {u.lNumGroupsFiles, u.lNumGroupsFilesValue},
      {u.lNumFilesDupl, u.lNumFilesDuplValue},   {u.lVolumeFilesDupl, u.lVolumeFilesDuplValue},
      {u.lVolumeRecov, u.lVolumeRecovValue},     {u.lDurationFiles, u.lDurationFilesValue}};
  const char16_t* const titles[] = {u"Files to analyze", u"Groups identified", u"Duplicated files",
                                    u"Duplicated Volume", u"Recovered Volume", u"Search duration"};
  // Fixed titles make the measured widths independent of the captions that the display modes would
  // choose.
  for (size_t k = 0; k < 6; ++k) pairs[k].first->SetCaption(titles[k]);
  // The edge is measured once, before any caption changes, and then serves all six figures and all
  // three texts.
  const int right = u.lNumFiles2ScanValue->Left() + u.lNumFiles2ScanValue->Width();
  EXPECT_GT(right, 150);  // well right of the titles' column, at the panel's right side
  for (const UnicodeString value : {u"7", u"26.70 KB", u"1,234,567.89 GB"}) {
    for (const auto& [title, figure] : pairs) {
      figure->SetCaption(value);
      EXPECT_EQ(figure->Left() + figure->Width(), right) << platform::ToUtf8(title->Caption());
      // The gap to the title is checked for the two shorter texts, of 1 and 8 characters. The
      // 15-character one tests the right edge alone.
      if (value.size() < 10) {
        EXPECT_LT(title->Left() + title->Width(), figure->Left())
            << platform::ToUtf8(title->Caption()) << " / " << platform::ToUtf8(value);
      }
    }
  }
}

// The theme's glyphs sit on the templates; the tab's own buttons show copies of them.
TEST_F(TabTest, SidePanelButtonsCopyTheTemplatesGlyphs) {
  // A different solid colour per button reveals copies that were mixed up, not just missing ones.
  const std::pair<const char16_t*, ui::TColor> glyphs[] = {
      {u"sbPauseContinueRef", ui::TColor(0x0000FF)}, {u"sbStopRef", ui::TColor(0x00FF00)},
      {u"sbFilterFilesRef", ui::TColor(0xFF0000)},   {u"sbFilterFoldersRef", ui::TColor(0x00FFFF)}};
  for (const auto& [name, colour] : glyphs) {
    ui::TBitmap* g = Ref<ui::TSpeedButton>(name)->Glyph();
    g->SetSize(16, 12);
    g->Canvas()->Brush()->SetColor(colour);
    g->Canvas()->FillRect(ui::Rect(0, 0, 16, 12));
  }
  TScan* s = Built(Mode(0, true, true, true, true));
  const sScanTabUi& u = *s->TabUi;
  // The order must match the glyphs table, as the two are compared by index.
  ui::TSpeedButton* const copies[] = {u.sbPauseContinue, u.sbStop, u.sbFilterFiles, u.sbFilterFolders};
  for (size_t k = 0; k < 4; ++k) {
    ui::TBitmap* g = copies[k]->Glyph();
    ASSERT_EQ(g->Width(), 16) << k;
    EXPECT_EQ(g->Height(), 12) << k;
    // The template was filled completely, so a pixel from the middle is enough to recognise its
    // colour.
    EXPECT_EQ(g->Canvas()->Pixel(8, 6), glyphs[k].second) << k;
  }
  // A copy is its own picture: the template's later change does not reach the tab.
  Ref<ui::TSpeedButton>(u"sbStopRef")->Glyph()->SetSize(4, 4);
  EXPECT_EQ(u.sbStop->Glyph()->Width(), 16);
}
