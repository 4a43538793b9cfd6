// The search page kept consistent: the mode, the criteria and filters available in it, Start,
// the tab captions with their counts, the Start caption and the tab font of some languages.
#include <algorithm>

#include "foundation/Dates.h"
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainTexts.h"
#include "mainwindow/SensibilitySlider.h"

namespace {

const UnicodeString kFile = u"SearchMode.cpp";

void ShowPicture(ui::TImage* image, ui::TPicture* picture) {
  if (image) image->Picture()->Assign(picture);
}

// A disabled control counts as off even when it is checked, so a criterion greyed out in the
// current mode adds nothing to a tab's count. A control that is neither a check box nor a toggle
// switch counts as off too.
bool CheckedAndEnabled(const ui::TControl* c) {
  if (!c->Enabled()) return false;
  if (auto* cb = dynamic_cast<const ui::TCheckBox*>(c)) return cb->Checked();
  if (auto* ts = dynamic_cast<const ui::TToggleSwitch*>(c)) return ts->IsOn();
  return false;
}

int32_t CountOn(const std::vector<ui::TControl*>& list) {
  return int32_t(std::count_if(list.begin(), list.end(), CheckedAndEnabled));
}

}  // namespace

// The result ends up as a string length through size_t, where a negative number would turn into a
// huge one. Values from 0 to 20 pass unchanged; 21 or -1 is logged with its source name and
// becomes 0.
int32_t ConfigTabBlankCount(int32_t value, const UnicodeString& what) {
  if (value >= 0 && value <= 20) return value;
  LogIfPresent(kFile, __LINE__, u"ConfigTabBlankCount", u"Blank count out of range taken as 0", LOG_WARNING,
               what + u"=" + IntToStr(value));
  return 0;
}

// A count of 0 adds blanks about as wide as the circled zero, so the caption keeps its width when
// the first criterion is switched on. Without a canvas nothing can be measured, and a zero adds
// nothing.
UnicodeString CountedTabCaption(ui::TCanvas* canvas, const UnicodeString& text, int32_t n) {
  UnicodeString t = text;
  if (n != 0) {
    t += u" " + CircledNumber(n, 0, true);
  } else if (canvas) {
    const UnicodeString shown = u" " + CircledNumber(0, 0, true);
    const int w = canvas->TextWidth(shown);
    // Hair spaces when a run of them measures exactly W, else the nearest run of blanks.
    int32_t hairs = 0;
    // This n is the length of the run being tried and hides the count parameter. With hair spaces
    // 3 pixels wide and w = 12, the run of 4 fits; with 5 pixels the widths 5, 10, 15 jump over 12
    // and hairs stays 0. The upper limit ends the search even if hair spaces measure nothing.
    for (int32_t n = 1; n <= 4 * w + 4; ++n) {
      const int hw = canvas->TextWidth(HairSpaces(n));
      if (hw == w) hairs = n;
      if (hw >= w) break;
    }
    t += hairs > 0 ? HairSpaces(hairs) : PadToTextWidth(shown, canvas);
  }
  // The theme's and the language's blanks are checked one by one and then added, so a bad value
  // from one source does not discard the other.
  const int32_t lead = ConfigTabBlankCount(ThemeValues.TabConfigTrims.First, u"TabConfigTrims") +
                       ConfigTabBlankCount(LangInt(252, 0), u"252");
  const int32_t trail = ConfigTabBlankCount(ThemeValues.TabConfigTrims.Second, u"TabConfigTrims") +
                        ConfigTabBlankCount(LangInt(253, 0), u"253");
  return UnicodeString(size_t(lead), u' ') + t + UnicodeString(size_t(trail), u' ');
}

// The mode is kept in the tags of the mode pictures, not in a field. Mode 2 is the answer whenever
// neither of the first two pictures is tagged.
int32_t TfMain::GetScanMode() const {
  if (imModeFileX->Tag() == 1) return 0;
  if (imModeMediaSimilairContent->Tag() == 1) return 1;
  return 2;
}

// Changes only tags, pictures and rollover labels. UpdateModeControls has to run afterwards, as it
// derives the enabled controls and tab counts from these tags.
void TfMain::SetScanMode(int32_t mode) {
  if (mode < 0 || mode > 2) return;
  ui::TImage* images[3] = {imModeFileX, imModeMediaSimilairContent, imModeMediaNotSimilairContent};
  for (int32_t i = 0; i < 3; ++i) {
    images[i]->SetTag(i == mode ? 1 : 0);
    ShowPicture(images[i], i == mode ? ThemeValues.ModeCheckedPicture : ThemeValues.ModeUncheckedPicture);
  }
  ShowPicture(imFond, mode == 0 ? ThemeValues.BackgroundPicture : ThemeValues.BackgroundGreyPicture);
  for (ui::TLabel* l : {lModeFileXRollover, lModeMediaSimilarContentRollover, lModeMediaNotSimilarContentRollover})
    l->SetVisible(true);
  for (ui::TLabel* l : {lImagesRollover, lVideosRollover, lAudiosRollover}) l->SetVisible(mode != 0);
  lSensibilityRollover->SetVisible(mode == 1);
}

// Mode 0 needs at least one file criterion, the other modes at least one media type. The result
// depends on the mode tags, so they must be set first.
bool TfMain::IsStartAllowed() const {
  if (GetScanMode() == 0) {
    for (ui::TCheckBox* c : {cbFileName, cbFileExt, cbFilePath, cbFileDay, cbFileDateTime, cbFileSize, cbAllFilesCRC})
      if (c->Checked()) return true;
    return false;
  }
  return sbImages->Down() || sbVideos->Down() || sbAudios->Down();
}

// Enabled states are settled before the captions are rebuilt, because the captions count only
// controls that are enabled.
void TfMain::UpdateModeControls() {
  LockRedraw(pScanConfigLeft);
  const int32_t m = GetScanMode();
  for (auto [label, button] : {std::pair{lImages, sbImages}, {lVideos, sbVideos}, {lAudios, sbAudios}}) {
    label->SetEnabled(m != 0);
    button->SetEnabled(label->Enabled());
  }
  // This label is looked up by name and may come back null, hence the test in the loop that uses
  // the array.
  ui::TLabel* sensLabels[4] = {dynamic_cast<ui::TLabel*>(FindComponent(u"lSensibility")), lSensibilityMax,
                               lSensibilityNormal, lSensibilityMin};
  if (m == 0) {
    tsFileX->SetTabVisible(true);
    for (ui::TTabSheet* t : {tsImage, tsVideo, tsAudio}) t->SetTabVisible(false);
    // Comparing by CRC switches the size criterion off, and the size fields then follow the box:
    // they need it both enabled and checked.
    cbFileSize->SetEnabled(!cbAllFilesCRC->Checked());
    const bool sizeOn = cbFileSize->Enabled() && cbFileSize->Checked();
    for (ui::TControl* c : std::initializer_list<ui::TControl*>{lFileSize, eFileSize, udFileSize, cmbFileSize})
      c->SetEnabled(sizeOn);
    // The active page may be one of the media pages just hidden, so a page that mode 0 still shows
    // is selected.
    if (pcCriteria->ActivePage() != tsProperties && pcCriteria->ActivePage() != tsFileX)
      pcCriteria->SetActivePage(tsProperties);
  } else {
    tsFileX->SetTabVisible(false);
    for (ui::TTabSheet* t : {tsImage, tsVideo, tsAudio}) t->SetTabVisible(true);
    // In mode 1 the size criterion is available only when the slider exists and stands below its
    // top notch.
    if (m == 1) cbFileSize->SetEnabled(SensibilitySlider && SensibilitySlider->Position() != 0);
    else cbFileSize->SetEnabled(true);
  }
  if (SensibilitySlider) SensibilitySlider->SetEnabled(m == 1);
  for (ui::TLabel* l : sensLabels)
    if (l) l->SetEnabled(m == 1);
  cbImageRotSym->SetEnabled(m == 1);
  cbImageNegative->SetEnabled(m == 1);
  bStart->SetEnabled(IsStartAllowed());
  UpdateCriteriaTabCaption();
  UpdateFiltersTabCaption();
  UnlockRedraw(pScanConfigLeft);
}

void TfMain::UpdateCriteriaTabCaption() {
  int32_t n = CountOn(CriteriaLists[0]);
  // Lists 2 to 4 belong to the image, video and audio pages, which are hidden in mode 0 and so are
  // left out of its count.
  if (GetScanMode() != 0) n += CountOn(CriteriaLists[2]) + CountOn(CriteriaLists[3]) + CountOn(CriteriaLists[4]);
  if (Lang.load()) tsCriteria->SetCaption(CountedTabCaption(pcConfig->Canvas(), LangText(10507), n));
}

void TfMain::UpdateFiltersTabCaption() {
  if (Lang.load()) tsFilters->SetCaption(CountedTabCaption(pcConfig->Canvas(), LangText(10402), CountOn(CriteriaLists[5])));
}

void TfMain::SetStartButtonCaption() {
  if (!Lang.load()) return;
  ui::TCanvas* c = pbImages->Canvas();
  int w = 0;
  if (c) {
    ApplyFontSpec(c->Font(), ThemeValues.StartFont, FONT_PART_ALL, 1.0f);
    w = c->TextWidth(u" ");
  }
  // Converts a lead of 30 pixels into blanks of the Start font: a blank 4 pixels wide gives 7 of
  // them. A width of 0 gives none and avoids dividing by zero.
  const int blanks = w > 0 ? 30 / w : 0;
  bStart->SetCaption(UnicodeString(size_t(blanks), u' ') + LangText(11180));
  bStart->SetHint(LangText(11181) + u"  [F4]");
}

void TfMain::AdjustTabFontForLanguage() {
  TLang* lang = Lang.load();
  const int32_t p = lang ? lang->PrimaryLanguage() : 0;
  // This is a reference into ThemeValues, so the decision has to be complete before the name is
  // overwritten below.
  const UnicodeString& name = ThemeValues.TabFont.Name;
  const bool toArial = (p == 0x11 && name == u"Segoe Print") ||
                       (p == 0x19 && (name == u"Wind Sans Serif" || name == u"Segoe Print"));
  if (!toArial) return;
  ThemeValues.TabFont.Name = u"Arial";
  ThemeValues.TabFont.Size = 0;
  ThemeValues.TabFont.Sign = 0;
  for (ui::TPageControl* pc : {pcMain, pcConfig, pcCriteria})
    ApplyFontSpec(pc->Font(), ThemeValues.TabFont, FONT_PART_ALL, 1.0f);
}

void TfMain::ShowDateCalendar(ui::TObject* button) {
  auto* b = dynamic_cast<ui::TButton*>(button);
  if (!b) return;
  // One calendar serves both date fields; the copied tag records which button opened it.
  mcMinMaxFileDate->SetTag(b->Tag());
  // above the date row, but never cut off at the top of its page
  mcMinMaxFileDate->SetTop(std::max(0, leDateFrom->Top() - mcMinMaxFileDate->Height() / 2 - 5));
  ui::TLabeledEdit* edit = b == bbDateFrom ? leDateFrom : leDateTo;
  if (b == bbDateFrom) mcMinMaxFileDate->SetLeft(b->Left() + b->Width() + 5);
  else mcMinMaxFileDate->SetLeft(leDateTo->Left() - mcMinMaxFileDate->Width() - 5);
  // An unreadable date raises the parse failure before the calendar shows.
  const TDate16 d(TDate16::Parse(edit->Text(), cbDateFormat->ItemIndex()));
  mcMinMaxFileDate->SetDate(d.ToDateTime());
  mcMinMaxFileDate->SetVisible(true);
}

void TfMain::pmSelectParamsPopup(ui::TObject*) {
  if (!miCriteriaFiltersUnselectAll) return;
  ui::TTabSheet* a = pcConfig->ActivePage();
  miCriteriaFiltersUnselectAll->SetVisible(a == tsFilters || a == tsCriteria);
}

void TfMain::miCriteriaFiltersUnselectAllClick(ui::TObject*) {
  ui::TTabSheet* a = pcConfig->ActivePage();
  if (a == tsCriteria) {
    // The order must match the indices of CriteriaLists, since tabs[i] selects list i. Only the
    // page in front is cleared; the other criteria pages keep their checks.
    ui::TTabSheet* tabs[5] = {tsProperties, tsFileX, tsImage, tsVideo, tsAudio};
    for (int i = 0; i < 5; ++i)
      if (pcCriteria->ActivePage() == tabs[i])
        for (ui::TControl* c : CriteriaLists[i])
          if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) cb->SetChecked(false);
  } else if (a == tsFilters) {
    for (ui::TControl* c : CriteriaLists[5])
      if (auto* ts = dynamic_cast<ui::TToggleSwitch*>(c); ts && ts->IsOn()) {
        // Only switches that are on get here, and the click handler is called explicitly so that
        // its effects follow the change of state.
        ts->SetState(ui::tssOff);
        if (ts->OnClick) ts->OnClick(ts);
      }
  }
}
