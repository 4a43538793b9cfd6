// What each control of the search configuration page does when the user changes it: the rows a
// criterion enables, the filter groups, the mode and kind clicks, the date entry, the folder
// patterns, the rollover highlights and the wheel on the criteria boxes.
#include <algorithm>

#include "foundation/Dates.h"
#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/Wildcard.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainTexts.h"
#include "ui/Dialogs.h"

namespace {

// Each criterion with the controls it enables; `full` refreshes the whole page, else the caption.
struct CriterionRow {
  // Component name of the check box: WireScanConfigTab looks the box up by it, and CriterionClick
  // compares it with the sender's name to find the row.
  const char16_t* Box;
  // Component names, looked up again on each click. The list is empty for a criterion that has no
  // further controls, and a name that leads to no control is skipped.
  std::vector<const char16_t*> Controls;
  // True in the rows of the file criteria, false in the image, video and audio rows.
  bool Full;
};

// Built on the first call and then shared by the wiring and the click handler, so a row added here
// gets both its handler and its enabling. Holding names instead of pointers ties the static table
// to no particular form, which keeps it usable when another form is created.
const std::vector<CriterionRow>& CriterionRows() {
  static const std::vector<CriterionRow> rows = {
      {u"cbFileName", {u"lFileName", u"eFileName", u"udFileName"}, true},
      {u"cbFileExt", {u"lFileExt", u"eFileExt", u"udFileExt"}, true},
      {u"cbFilePath", {u"lFilePath", u"eFilePath", u"udFilePath"}, true},
      {u"cbFileDay", {u"lFileDay", u"eFileDay", u"udFileDay", u"lFileDateDays"}, true},
      {u"cbFileDateTime", {u"lFileDateTime", u"eFileDateTime", u"udFileDateTime", u"cmbFileDateTime"}, true},
      {u"cbFileSize", {u"lFileSize", u"eFileSize", u"udFileSize", u"cmbFileSize"}, true},
      {u"cbImageProportion", {u"lImageProportion", u"udImageProportion", u"eImageProportion"}, false},
      {u"cbImageDimension", {u"lImageDimension", u"udImageDimension", u"eImageDimension", u"cmbImageDimension"}, false},
      {u"cbImageRotSym", {}, false},
      {u"cbImageNegative", {}, false},
      {u"cbImageMetadataDeviceName", {u"lImageMetadataDeviceName", u"eImageMetadataDeviceName",
                                      u"udImageMetadataDeviceName"}, false},
      {u"cbImageMetadataDay", {u"lImageMetadataDay", u"eImageMetadataDay", u"udImageMetadataDay",
                               u"lImageMetadataDateDays"}, false},
      {u"cbImageMetadataDateTime", {u"lImageMetadataDateTime", u"eImageMetadataDateTime", u"udImageMetadataDateTime",
                                    u"cmbImageMetadataDateTime"}, false},
      {u"cbImageMetadataGPS", {u"lImageMetadataGPS", u"eImageMetadataGPS", u"udImageMetadataGPS",
                               u"cmbImageMetadataGPS"}, false},
      {u"cbImageOrientation", {u"cmbImageOrientation"}, false},
      {u"cbVideoProportion", {u"lVideoProportion", u"udVideoProportion", u"eVideoProportion"}, false},
      {u"cbVideoDimension", {u"lVideoDimension", u"udVideoDimension", u"eVideoDimension", u"cmbVideoDimension"}, false},
      {u"cbVideoFPS", {u"lVideoFPS", u"eVideoFPS", u"udVideoFPS"}, false},
      {u"cbVideoBitrate", {u"lVideoBitrate", u"eVideoBitrate", u"udVideoBitrate"}, false},
      {u"cbVideoOrientation", {u"cmbVideoOrientation"}, false},
      {u"cbVideoDuration", {u"lVideoDuration", u"eVideoDuration", u"cmbVideoDuration"}, false},
      {u"cbVideoCodec", {}, false},
      {u"cbAudioDuration", {u"lAudioDuration", u"eAudioDuration", u"cmbAudioDuration"}, false},
      {u"cbAudioCodec", {}, false},
      {u"cbAudioSampleRate", {u"lAudioSampleRate", u"udAudioSampleRate", u"eAudioSampleRate"}, false},
      {u"cbAudioBitrate", {u"lAudioBitrate", u"udAudioBitrate", u"eAudioBitrate"}, false},
      {u"cbAudioMetadataTitle", {u"udAudioMetadataTitle", u"lAudioMetadataTitle", u"eAudioMetadataTitle"}, false},
      {u"cbAudioMetadataAlbum", {u"udAudioMetadataAlbum", u"lAudioMetadataAlbum", u"eAudioMetadataAlbum"}, false},
      {u"cbAudioMetadataArtist", {u"udAudioMetadataArtist", u"lAudioMetadataArtist", u"eAudioMetadataArtist"}, false},
      {u"cbAudioMetadataGenre", {u"udAudioMetadataGenre", u"lAudioMetadataGenre", u"eAudioMetadataGenre"}, false},
      {u"cbAudioMetadataComment", {u"udAudioMetadataComment", u"lAudioMetadataComment", u"eAudioMetadataComment"},
       false},
      {u"cbAudioMetadataYear", {u"eAudioMetadataYear", u"lAudioMetadataYear", u"udAudioMetadataYear",
                                u"lAudioMetadataYear2"}, false},
  };
  return rows;
}

// The one-time choice of the criteria sub-page belongs to the program run.
bool CriteriaPageChosen = false;

}  // namespace

// Ticking cbFileSize enables its label, edit, up-down and unit box and then runs
// UpdateModeControls; ticking cbVideoCodec has nothing to enable and only renews the caption. A
// sender that is no check box, or one without a row, changes nothing.
void TfMain::CriterionClick(ui::TObject* sender) {
  auto* box = dynamic_cast<ui::TCheckBox*>(sender);
  if (!box) return;
  for (const CriterionRow& r : CriterionRows()) {
    if (box->Name() != r.Box) continue;
    for (const char16_t* n : r.Controls)
      if (auto* c = dynamic_cast<ui::TControl*>(FindComponent(n))) c->SetEnabled(box->Checked());
    if (r.Full) UpdateModeControls();
    else UpdateCriteriaTabCaption();
    return;
  }
}

// Enables or disables the controls that belong to the switch. A toggle that is none of the four
// leaves the group empty, so only the tab caption is renewed.
void TfMain::FilterSwitchClick(ui::TObject* sender) {
  auto* s = dynamic_cast<ui::TToggleSwitch*>(sender);
  if (!s) return;
  const bool on = s->IsOn();
  std::vector<ui::TControl*> group;
  if (s == tsFilenameWildcards) {
    group = {cobFilenameWildcards, cbFilenameWildcardsInv, lFilenameWildcardsInv};
  } else if (s == tsPathWildcards) {
    group = {mPathWildcards, cbPathWildcardsInv, lPathWildcardsInv, lPathWildcardsSupported};
    // Kept out of the group because the switch alone does not decide: the patterns must contain a
    // wildcard as well. Inside the group, the loop below would enable the box whatever the text
    // is.
    cbPathWildcardsKeepTreeStruct->SetEnabled(on && HasWildcards(mPathWildcards->Text()));
  } else if (s == tsMinMaxFileDate) {
    group = {leDateFrom, leDateTo, bbDateFrom, bbDateTo, cbMinMaxFileDateInv, lMinMaxFileDateInv};
  } else if (s == tsMinMaxFileSize) {
    group = {lFileSizeMin, cbFileSizeMinUnit, lFileSizeMax, cbFileSizeMaxUnit, cbMinMaxFileSizeInv,
             lMinMaxFileSizeInv};
  }
  for (ui::TControl* c : group) c->SetEnabled(on);
  UpdateFiltersTabCaption();
}

// Lets the box follow the patterns while they are being edited, without the switch being touched.
// The memo's lines are tested together as one text.
void TfMain::mPathWildcardsChange(ui::TObject*) {
  cbPathWildcardsKeepTreeStruct->SetEnabled(HasWildcards(mPathWildcards->Text()));
}

// The picture and the label of a mode give the same number; -1 stands for a sender that belongs to
// no mode and ends the call.
void TfMain::imModeFileXClick(ui::TObject* sender) {
  int32_t mode = -1;
  if (sender == imModeFileX || sender == lModeFileX) mode = 0;
  else if (sender == imModeMediaSimilairContent || sender == lModeMediaSimilarContent) mode = 1;
  else if (sender == imModeMediaNotSimilairContent || sender == lModeMediaNotSimilarContent) mode = 2;
  if (mode < 0) return;
  // Clicking the mode already set skips SetScanMode, but the controls are refreshed all the same.
  if (mode != GetScanMode()) SetScanMode(mode);
  UpdateModeControls();
}

// Labels and pictures have no pressed state, so a click on one flips the speed button of its kind.
// The other two buttons are not touched, so several kinds can be down together.
void TfMain::KindClick(ui::TObject* sender) {
  ui::TSpeedButton* b = nullptr;
  if (sender == lImages || sender == pbImages) b = sbImages;
  else if (sender == lVideos || sender == pbVideos) b = sbVideos;
  else if (sender == lAudios || sender == pbAudios) b = sbAudios;
  if (!b) return;
  b->SetDown(!b->Down());
  UpdateModeControls();
}

// Opens the sub-page of the first kind that is down, in the order images, videos, audios. With
// videos and audios both down, the video page opens. This happens once, so later visits keep the
// page the user went to.
void TfMain::tsCriteriaShow(ui::TObject*) {
  // Mode 0 returns before the flag is set, so the choice stays open until the page is first shown
  // in another mode.
  if (GetScanMode() == 0 || CriteriaPageChosen) return;
  // Set even when no kind is down; the sub-page then stays as it is and is not chosen later
  // either.
  CriteriaPageChosen = true;
  if (sbImages->Down()) pcCriteria->SetActivePage(tsImage);
  else if (sbVideos->Down()) pcCriteria->SetActivePage(tsVideo);
  else if (sbAudios->Down()) pcCriteria->SetActivePage(tsAudio);
}

// Tests start each form as a new run.
void ResetCriteriaPageChoice() { CriteriaPageChosen = false; }

// Either button closes an open calendar, including one opened by the other button; it takes
// another click to open it for the second date.
void TfMain::bbDateClick(ui::TObject* sender) {
  if (mcMinMaxFileDate->Visible()) mcMinMaxFileDate->SetVisible(false);
  else ShowDateCalendar(sender);
}

// The calendar serves both edits and its Tag tells them apart: zero fills leDateFrom, any other
// value leDateTo. It stays open after the click, so the date can still be changed until the mouse
// leaves it or a date button is clicked.
void TfMain::mcMinMaxFileDateClick(ui::TObject*) {
  TDate16 d;
  d.FromDateTime(mcMinMaxFileDate->Date());
  const UnicodeString text = d.ToText(cbDateFormat->ItemIndex());
  if (mcMinMaxFileDate->Tag() != 0) leDateTo->SetText(text);
  else leDateFrom->SetText(text);
}

void TfMain::mcMinMaxFileDateMouseLeave(ui::TObject*) { mcMinMaxFileDate->SetVisible(false); }

// Checks a date when the user leaves its edit. Parse is called only for the exception it raises on
// unusable text; its result is dropped, and the edit keeps exactly what was typed.
void TfMain::leDateExit(ui::TObject* sender) {
  auto* edit = dynamic_cast<ui::TLabeledEdit*>(sender);
  if (!edit) return;
  const int layout = cbDateFormat->ItemIndex();
  try {
    TDate16::Parse(edit->Text(), layout);
  } catch (const platform::Exception&) {
    // The limits are formatted in the layout the entry was parsed with, so the message also shows
    // the form in which a date must be typed.
    const UnicodeString first = TDate16(TDate16::MinValue()).ToText(layout);
    const UnicodeString last = TDate16(TDate16::MaxValue()).ToText(layout);
    ShowMsgDlg(LangTextP2(12208, first, last), MSG_WARNING, 0);
    // Returns to the edit after the message so that the entry can be corrected.
    SetActiveControl(edit);
  }
}

// Adds the chosen folders as lower-case patterns ending in "/". If the memo holds "/photos/",
// choosing "/Photos" adds nothing, while "/Music" adds "/music/". Cancelling the selection leaves
// the memo as it is.
void TfMain::miPathWildcardsAddFoldersClick(ui::TObject*) {
  std::vector<UnicodeString> folders;
  if (!ui::SelectFolders(this, folders)) return;
  for (const UnicodeString& f : folders) {
    UnicodeString line = AnsiLowerCase(f);
    // The empty test comes first because back() must not be called on an empty string.
    if (line.empty() || line.back() != u'/') line += u'/';
    bool present = false;
    for (int i = 0; i < mPathWildcards->Lines()->Count(); ++i)
      if (AnsiLowerCase(mPathWildcards->Lines()->Strings(i)) == line) present = true;
    // Each added line is in the memo before the next folder is compared, so a folder chosen twice
    // in one selection is also added once.
    if (!present) mPathWildcards->Lines()->Add(line);
  }
}


// Needs the controls to exist already, since it looks the criteria boxes up by name and uses the
// other pointers directly. The handlers capture the form, so it must outlive the events of its
// controls.
void TfMain::WireScanConfigTab() {
  for (const CriterionRow& r : CriterionRows())
    if (auto* cb = dynamic_cast<ui::TCheckBox*>(FindComponent(r.Box)))
      cb->OnClick = [this](ui::TObject* s) { CriterionClick(s); };
  for (ui::TToggleSwitch* s : {tsFilenameWildcards, tsPathWildcards, tsMinMaxFileDate, tsMinMaxFileSize})
    s->OnClick = [this](ui::TObject* x) { FilterSwitchClick(x); };
  mPathWildcards->OnChange = [this](ui::TObject* s) { mPathWildcardsChange(s); };
  // The element type is spelled out because a bare braced list is deduced only when all its
  // pointers have the same type.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{imModeFileX, lModeFileX, imModeMediaSimilairContent,
                                                              lModeMediaSimilarContent, imModeMediaNotSimilairContent,
                                                              lModeMediaNotSimilarContent})
    c->OnClick = [this](ui::TObject* s) { imModeFileXClick(s); };
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{lImages, pbImages, lVideos, pbVideos, lAudios, pbAudios})
    c->OnClick = [this](ui::TObject* s) { KindClick(s); };
  // Wired straight to the refresh: KindClick ignores the speed buttons as senders and would return
  // without updating anything.
  for (ui::TSpeedButton* b : {sbImages, sbVideos, sbAudios}) b->OnClick = [this](ui::TObject*) { UpdateModeControls(); };
  cbAllFilesCRC->OnClick = [this](ui::TObject*) { UpdateModeControls(); };
  tsCriteria->OnShow = [this](ui::TObject* s) { tsCriteriaShow(s); };
  bbDateFrom->OnClick = [this](ui::TObject* s) { bbDateClick(s); };
  bbDateTo->OnClick = [this](ui::TObject* s) { bbDateClick(s); };
  mcMinMaxFileDate->OnClick = [this](ui::TObject* s) { mcMinMaxFileDateClick(s); };
  mcMinMaxFileDate->OnMouseLeave = [this](ui::TObject* s) { mcMinMaxFileDateMouseLeave(s); };
  leDateFrom->OnExit = [this](ui::TObject* s) { leDateExit(s); };
  leDateTo->OnExit = [this](ui::TObject* s) { leDateExit(s); };
  miPathWildcardsAddFolders->OnClick = [this](ui::TObject* s) { miPathWildcardsAddFoldersClick(s); };
  // one wheel event scrolls a criteria box by one line
  for (ui::TScrollBox* b : {sbCriteriaImage, sbCriteriaVideo, sbCriteriaAudio}) {
    // The pointer is captured by value because the loop variable no longer exists when the event
    // arrives. Setting `handled` stops further processing of the wheel, which could otherwise
    // scroll the box again.
    b->OnMouseWheelDown = [b](ui::TObject*, ui::TShiftState, ui::TPoint, bool& handled) {
      b->Perform(platform::WM_VSCROLL, platform::SB_LINEDOWN, 0);
      handled = true;
    };
    b->OnMouseWheelUp = [b](ui::TObject*, ui::TShiftState, ui::TPoint, bool& handled) {
      b->Perform(platform::WM_VSCROLL, platform::SB_LINEUP, 0);
      handled = true;
    };
  }
  // rollover highlights: entering a group shows its label, leaving the label hides it
  struct Group {
    // An opaque label is the highlight shown, a transparent one the highlight hidden. Transparency
    // is used instead of visibility, so the label still receives the mouse in both states.
    ui::TLabel* Rollover;
    std::vector<ui::TControl*> Members;
  };
  const Group groups[] = {
      {lModeFileXRollover, {imModeFileX, lModeFileX}},
      {lModeMediaSimilarContentRollover, {imModeMediaSimilairContent, lModeMediaSimilarContent}},
      {lModeMediaNotSimilarContentRollover, {imModeMediaNotSimilairContent, lModeMediaNotSimilarContent}},
      {lImagesRollover, {pbImages, lImages, sbImages}},
      {lVideosRollover, {pbVideos, lVideos, sbVideos}},
      {lAudiosRollover, {pbAudios, lAudios, sbAudios}},
      {lSensibilityRollover, {lSensibilityMax, pbSensibilityVeryHigh, pbSensibilityHigh, lSensibilityNormal,
                              pbSensibilityLow, pbSensibilityVeryLow, lSensibilityMin, sSensibilityVert}},
  };
  // The members get no leave handler, so moving from a picture to its label does not switch the
  // highlight off; only leaving the rollover label does.
  for (const Group& g : groups) {
    // Copied out of the local array because the handlers outlive it; capturing `g` by reference
    // would leave them with a dangling reference.
    ui::TLabel* r = g.Rollover;
    for (ui::TControl* m : g.Members) m->OnMouseEnter = [r](ui::TObject*) { r->SetTransparent(false); };
    r->OnMouseEnter = [r](ui::TObject*) { r->SetTransparent(false); };
    r->OnMouseLeave = [r](ui::TObject*) { r->SetTransparent(true); };
  }
}
