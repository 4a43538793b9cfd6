// The search page put back to its fixed default state.
#include "foundation/Dates.h"
#include "foundation/LibGenControls.h"
#include "mainwindow/Main.h"
#include "platform/time.h"

namespace {

// An installed hook replaces the clock entirely, which lets a caller fix the date; otherwise the
// local date is used, not UTC.
void Today(int& year, int& month, int& day) {
  if (MainWindowHooks.Today) return MainWindowHooks.Today(year, month, day);
  platform::SYSTEMTIME now;
  platform::GetLocalTime(now);
  year = now.wYear;
  month = now.wMonth;
  day = now.wDay;
}

}  // namespace

// Resets the page in one pass while redrawing of pScanConfigLeft is held back. The lock and the
// unlock at the end form a pair, so a return added between them would leave the panel locked.
void TfMain::miScanConfigDefaultClick(ui::TObject* sender) {
  LockRedraw(pScanConfigLeft);
  pcConfig->SetActivePage(tsMode);
  pcCriteria->SetActivePage(tsProperties);
  pcFilters->SetActivePage(tfFilters01);

  SetScanMode(1);

  // These are the same boxes as in the rows of CriterionRows; a criterion added there needs an
  // entry here too, or its tick survives the reset.
  for (ui::TCheckBox* cb :
       {cbFileName, cbFileExt, cbFilePath, cbFileDay, cbFileDateTime, cbFileSize, cbImageDimension, cbImageProportion,
        cbImageRotSym, cbImageNegative, cbImageMetadataDeviceName, cbImageMetadataDay, cbImageMetadataDateTime,
        cbImageMetadataGPS, cbImageOrientation, cbVideoProportion, cbVideoDimension, cbVideoOrientation, cbVideoFPS,
        cbVideoBitrate, cbVideoDuration, cbVideoCodec, cbAudioMetadataTitle, cbAudioMetadataAlbum,
        cbAudioMetadataArtist, cbAudioMetadataGenre, cbAudioMetadataComment, cbAudioSampleRate, cbAudioBitrate,
        cbAudioDuration, cbAudioCodec, cbAudioMetadataYear})
    cb->SetChecked(false);
  cbAllFilesCRC->SetChecked(true);
  // Criteria without an up-down control, such as cbImageRotSym or the codec boxes, have no entry
  // here.
  for (ui::TUpDown* ud :
       {udFileName, udFileExt, udFilePath, udFileDay, udFileDateTime, udFileSize, udImageDimension, udImageProportion,
        udImageMetadataDeviceName, udImageMetadataDay, udImageMetadataDateTime, udImageMetadataGPS, udVideoProportion,
        udVideoDimension, udVideoFPS, udVideoBitrate, udVideoDuration, udAudioMetadataTitle, udAudioMetadataAlbum,
        udAudioMetadataArtist, udAudioMetadataGenre, udAudioMetadataComment, udAudioSampleRate, udAudioBitrate,
        udAudioDuration, udAudioMetadataYear})
    ud->SetPosition(0);
  // Positions count from zero, so 2 selects the third entry; reordering the items of one of these
  // boxes changes its default.
  cmbFileDateTime->SetItemIndex(1);
  cmbFileSize->SetItemIndex(0);
  cmbImageDimension->SetItemIndex(0);
  cmbImageMetadataDateTime->SetItemIndex(0);
  cmbImageMetadataGPS->SetItemIndex(1);
  cmbImageOrientation->SetItemIndex(0);
  cmbVideoDimension->SetItemIndex(0);
  cmbVideoOrientation->SetItemIndex(0);
  cmbVideoDuration->SetItemIndex(2);
  cmbAudioDuration->SetItemIndex(2);

  sbImages->SetDown(true);
  sbVideos->SetDown(false);
  sbAudios->SetDown(false);

  tsFilenameWildcards->SetState(ui::tssOff);
  cobFilenameWildcards->Items()->Clear();
  // Neighbouring literals without a comma join into one string, so the video and archive groups
  // are one entry each and the box gets six. A comma at such a break would split the group in two.
  for (const char16_t* p :
       {u"*.*", u"*.odt|*.txt|*.pdf|*.doc|*.docx|*.xls|*.xlsx|*.ppt|*.pptx|*.rtf",
        u"*.jp2|*.bmp|*.jpg|*.jpeg|*.jfif|*.png|*.tif|*.tiff|*.psd|*.gif|*.ico|*.tga|*.pcx|*.j2k|*.heic|*.heif|*.avif",
        u"*.oga|*.wav|*.mp3|*.wma|*.m4a|*.aac|*.ac3|*.ogg|*.ape|*.flac|*.wv|*.mp2|*.opus",
        u"*.vob|*.mp4|*.mov|*.avi|*.mkv|*.wmv|*.flv|*.f4v|*.mpg|*.mpeg|*.divx|*.3gp|*.3g2|*.xvid|*.mpeg|*.mpg|*.wmf|"
        u"*.3gp|*.3g2|*.ts",
        u"*.iso|*.zip|*.rar|*.7z|*.bz|*.bz2|*.ace|*.arj|*.arc|*.cab|*.tar|*.gz|*.lzma|*.dmg|*.ar|*.lzh|*.cb7|*.cbt|"
        u"*.cbz|*.cbr"})
    cobFilenameWildcards->Items()->Add(p);
  cobFilenameWildcards->SetItemIndex(0);

  tsPathWildcards->SetState(ui::tssOff);
  mPathWildcards->Clear();

  tsMinMaxFileDate->SetState(ui::tssOff);
  int y = 0, m = 0, d = 0;
  Today(y, m, d);
  // Written in the layout chosen in cbDateFormat, because leDateExit parses the edits with that
  // same layout.
  const UnicodeString today = TDate16(MakeDate16(y, m, d)).ToText(cbDateFormat->ItemIndex());
  leDateFrom->SetText(today);
  leDateTo->SetText(today);
  mcMinMaxFileDate->SetVisible(false);

  tsMinMaxFileSize->SetState(ui::tssOff);
  lFileSizeMin->SetText(u"0");
  cbFileSizeMinUnit->SetItemIndex(0);
  lFileSizeMax->SetText(u"100");
  cbFileSizeMaxUnit->SetItemIndex(3);

  for (ui::TCheckBox* cb : {cbFilenameWildcardsInv, cbPathWildcardsInv, cbPathWildcardsKeepTreeStruct,
                            cbMinMaxFileDateInv, cbMinMaxFileSizeInv})
    cb->SetChecked(false);

  // Only the menu item's own click removes the check mark from the profile menu. A call with null
  // or another sender resets the page and leaves the marked profile alone.
  if (sender && sender == miScanConfigDefault)
    for (int i = 0; i < miProfilesLoad->Count(); ++i)
      if (miProfilesLoad->Items(i)->Checked()) miProfilesLoad->Items(i)->SetChecked(false);

  // Runs last so that it sees the final mode, kinds and criteria.
  UpdateModeControls();
  UnlockRedraw(pScanConfigLeft);
}
