// What the results grid asks of its tab: the status bar's two texts, the cell hint that follows
// the mouse over an item, the metadata panel and the busy indicator of a file job.
#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "scan/HintPopup.h"
#include "media/IdCards.h"
#include "places/Zip.h"
#include "platform/fsutil.h"
#include "platform/time.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabUi.h"
#include "settings/RegistrySettings.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/ShellIcons.h"
#include "ui/StdCtrls.h"
#include "ui/WinXCtrls.h"

using namespace ui;

namespace {

// Fills the parts of a search's tab that follow the mouse, the selection and a running file job,
// from values the caller passes and, for the cell hint, from a fresh look at the disk. The cell
// hint is built in a fixed order: attributes and texts first, then width, then a video's stripe
// pictures, then height, and placement last because it needs the final size. Status-bar panel 0 is
// shared by the selection text and both job progress texts, so the latest call wins. Most entry
// points return quietly when their control doesn't exist.
const UnicodeString kSrc = u"Scan";

// A file time as local date and time, two digits a field, dates in the layout.
UnicodeString LocalTimeText(const FILETIME& utc, int32_t layout) {
  FILETIME local;
  SYSTEMTIME st;
  if (!platform::FileTimeToLocalFileTime(utc, local) || !platform::FileTimeToSystemTime(local, st)) return {};
  return FormatDateTimeRec(st, layout);
}

// An item without a card counts as a file, not a folder.
bool IsFolderItem(const TScanItem& item) { return item.Card && item.Card->FF == FF_FOLDER; }

}  // namespace

void TScan::ShowSelectionInStatusBar(int32_t count, uint64_t bytes) {
  TStatusBar* sb = TabUi ? TabUi->sbStatus : nullptr;
  if (!sb || sb->PanelCount() < 1) return;
  // The count decides, not the bytes: three selected empty files still give a text with "(3)".
  if (count == 0) {
    sb->Panels(0)->SetText(u"");
    return;
  }
  sb->Panels(0)->SetText(SizeToStr(int64_t(bytes), 2, u" ") + LangText(11041) + u" (" + IntToStr(count) + u")");
}

void TScan::ShowItemInStatusBar(TScanItem* item) {
  TStatusBar* sb = TabUi ? TabUi->sbStatus : nullptr;
  if (!sb || sb->PanelCount() < 2) return;
  if (!item) {
    sb->Panels(1)->SetText(u"");
    return;
  }
  UnicodeString t = platform::OneLineText(item->GetPathFilename());
  if (item->HasLinkTarget()) t += u" -> " + platform::OneLineText(item->LinkTarget->Path);
  // The error is added only in view status 1 with a nonzero code. Without a loaded language the
  // system text is asked for with language 0.
  if (item->View && item->View->Status == 1 && item->View->ErrorCode != 0) {
    const TLang* lang = Lang.load();
    t += u"  Err=\"" + SysErrorText(item->View->ErrorCode, lang ? lang->PrimaryLanguage() : 0) + u"\"";
  }
  sb->Panels(1)->SetText(t);
}

// Hiding leaves the tag and the picture as they were. When showing, the tag is set even if there
// is no image list or the index lies beyond its end; only the picture is then left unchanged.
void TScan::SetCellHintImage(TImage* image, int32_t index, bool visible) {
  if (!image) return;
  image->SetVisible(visible);
  if (!visible) return;
  image->SetTag(index);
  if (CellHintImages && index < CellHintImages->Count()) {
    TBitmap bitmap;
    if (CellHintImages->GetBitmap(index, &bitmap)) image->Picture()->Assign(&bitmap);
  }
}

void TScan::ShowCellHint(const TRect& area, const TRect& cell, int32_t size, TScanItem* item) {
  (void)size;
  sScanTabUi& u = *TabUi;
  if (!u.pCellHint || !item) return;
  u.pCellHint->SetVisible(true);
  // PaintCellHintIcon reads this item when the icon box is painted, so it is set before the rest
  // of the hint is filled.
  HoveredItem = item;
  // The file as it is now.
  const UnicodeString path = item->GetPathFilename();
  const bool folder = IsFolderItem(*item);
  WIN32_FILE_ATTRIBUTE_DATA data;
  BY_HANDLE_FILE_INFORMATION handle;
  // A folder passes null for the handle data, so `handle` stays unfilled for it; the branches
  // below read the link count only for non-folders.
  const int64_t got = GetFileInfo(path, &data, folder ? nullptr : &handle);
  if (got < 0) {
    // Gone or unreadable.
    u.lCellHintTime->SetCaption(u"");
    SetCellHintImage(u.imCellHintLink, 0, false);
    SetCellHintImage(u.imCellHintVisible, 0, false);
    SetCellHintImage(u.imCellHintReadOnly, 0, false);
  } else {
    // The chosen time and the attribute marks.
    const FILETIME* times[3] = {&data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime};
    // The range check guards the index into `times`: 0 creation, 1 last access, 2 last write.
    if (Params.ItemDateType >= 0 && Params.ItemDateType <= 2)
      u.lCellHintTime->SetCaption(
          LocalTimeText(*times[Params.ItemDateType], Host ? Host->DateFormatIndex() : 0));
    const uint32_t a = data.dwFileAttributes;
    SetCellHintImage(u.imCellHintVisible, (a & platform::FILE_ATTRIBUTE_HIDDEN) ? 2 : 1, true);
    SetCellHintImage(u.imCellHintReadOnly, (a & platform::FILE_ATTRIBUTE_READONLY) ? 4 : 3, true);
    // A reparse point is tested first, so it gets picture 5 whether it is a file or a folder.
    // Other files show their hard-link count as count + 5: one link gives 6, eight give 13, and
    // more than eight share 14.
    if (a & platform::FILE_ATTRIBUTE_REPARSE_POINT)
      SetCellHintImage(u.imCellHintLink, 5, true);
    else if (!folder)
      SetCellHintImage(u.imCellHintLink, handle.nNumberOfLinks <= 8 ? int32_t(handle.nNumberOfLinks) + 5 : 14, true);
    else
      SetCellHintImage(u.imCellHintLink, 0, false);
  }
  // The archive.
  if (Params.ScanArchives && item->ArchiveOrigin)
    SetCellHintImage(u.imCellHintZip, ArchiveKind(item->GetArchivePath()) == 1 ? 15 : 16, true);
  else
    SetCellHintImage(u.imCellHintZip, 0, false);
  // Texts.
  u.lCellHintFilename->SetCaption(item->Name ? platform::OneLineText(*item->Name) : UnicodeString());
  u.lCellHintFolder->SetCaption(item->Folder ? platform::OneLineText(*item->Folder) : UnicodeString());
  u.lCellHintSize->SetCaption(GroupThousands(UIntToStr(item->Size), u" ") + u" " + LangText(11040));
  // Width and colours.
  int right = 0;
  // The rightmost label edge sets the width, so this must come after the captions are set.
  for (TLabel* l : {u.lCellHintFilename, u.lCellHintFolder, u.lCellHintSize, u.lCellHintTime})
    right = std::max(right, l->Left() + l->Width());
  const int iconLeft = u.pbCellHintIcon ? u.pbCellHintIcon->Left() : 0;
  // The icon's left offset is repeated as the right margin: a label edge at 300 and an icon at 8
  // give a width of 308.
  u.pCellHint->SetWidth(right + iconLeft);
  u.pCellHint->SetColor(ThemeValues.ColorCellHintBack);
  for (TLabel* l : {u.lCellHintFilename, u.lCellHintFolder, u.lCellHintSize, u.lCellHintTime})
    l->Font()->SetColor(ThemeValues.ColorCellHintFont);
  u.lCellHintTime->SetColor(u.pCellHint->Color());
  ApplyHintBorder();
  // The stripe pictures of a video.
  TShape* sep = u.sCellHintSeparator2;
  if (item->Card && item->Card->FT == FT_VIDEO) ShowStripePictures(*item);
  // The type is tested again because the picture list is rebuilt only for videos; for another item
  // it can still hold the pictures of an earlier one.
  if (item->Card && item->Card->FT == FT_VIDEO && !u.CellHintPictures.empty()) {
    const TImage* last = u.CellHintPictures.back();
    // The separator serves as the backdrop of the pictures: 3 pixels above them and 4 below make
    // the 7.
    sep->SetHeight(last->Height() + 7);
    u.pCellHint->SetWidth(std::max(u.pCellHint->Width(), iconLeft + sep->Left() + sep->Width()));
    u.pCellHint->SetHeight(sep->Top() + sep->Height() + 4);
  } else {
    // Ending the panel at the separator's top cuts off the separator and whatever lies below it,
    // including pictures left from an earlier video.
    u.pCellHint->SetHeight(sep->Top());
  }
  // Place it by the cell, inside the area.
  PlaceCellHint(area, cell, CursorPosInControl(u.pRight).X);
}

// Takes the panel's current size, so the size must be final before the call. With an area 800 wide
// and 600 high, a hint of 200 by 100 and a cell from 500 to 540, the bottom test gives 648 > 600
// and the hint goes above, at 395. A mouse at 600 puts its left edge at 565; at 700 it would pass
// 835, so the edge becomes 575.
void TScan::PlaceCellHint(const TRect& area, const TRect& cell, int32_t mouseX) {
  TPanel* p = TabUi->pCellHint;
  const int w = p->Width(), h = p->Height();
  const int top = cell.Bottom + h + 8 > area.Bottom ? cell.Top - h - 5 : cell.Bottom + 8;
  // Never left of the panel's edge, also when the mouse is near it.
  const int left = std::max(0, mouseX + w <= area.Right + 35 ? mouseX - 35 : area.Right - w - 25);
  p->SetBounds(left, top, w, h);
}

// Replaces the pictures of the previous video with this one's, side by side from left to right.
// The list stays empty when no picture loads, and ShowCellHint then uses the short form of the
// hint.
void TScan::ShowStripePictures(const TScanItem& item) {
  sScanTabUi& u = *TabUi;
  TShape* sep = u.sCellHintSeparator2;
  for (TImage* i : u.CellHintPictures) delete i;
  u.CellHintPictures.clear();
  std::vector<UnicodeString> files;
  FindFilesRecursive(item.GetStripePath(), &files, nullptr, 0, u"*.jpg");
  // The pictures appear in the order of their paths.
  std::sort(files.begin(), files.end());
  if (files.empty()) return;
  sep->SetBrushColor(ThemeValues.ColorDataBack);
  double stretch = 1.0;
  const int32_t setting = RegistrySettings.VideoStripeHorizStretch;
  // A percentage; zero or less is logged and leaves the pictures at their own width.
  if (setting > 0) {
    stretch = double(setting) / 100.0;
  } else {
    LogIfPresent(kSrc, __LINE__, u"ShowCellHint", u"Stripe stretch out of range", LOG_WARNING,
                 u"VideoStripeHorizStretch=" + IntToStr(setting));
  }
  int x = sep->Left() + 3;
  for (const UnicodeString& f : files) {
    auto* image = new TImage(sep);
    try {
      image->Picture()->LoadFromFile(f);
    } catch (const std::exception& e) {
      LogIfPresent(kSrc, __LINE__, u"ShowCellHint", u"Stripe picture skipped", LOG_WARNING,
                   f + u" " + platform::FromUtf8(e.what()));
      // Deleted before it reaches the list, so the list holds only pictures that loaded; one bad
      // file doesn't stop the others.
      delete image;
      continue;
    }
    // A picture that loads without a width would add nothing but a gap.
    if (image->Picture()->Width() <= 0) {
      LogIfPresent(kSrc, __LINE__, u"ShowCellHint", u"Stripe picture skipped", LOG_WARNING, f);
      delete image;
      continue;
    }
    image->SetAutoSize(true);
    image->SetParent(u.pCellHint);
    image->SetTop(sep->Top() + 3);
    image->SetLeft(x);
    image->SetBounds(x, sep->Top() + 3, image->Picture()->Width(), image->Picture()->Height());
    const int pw = image->Picture()->Width(), ph = image->Picture()->Height();
    // Only the width changes, and only while the result stays wider than the height. At 75, a
    // picture of 160 by 90 becomes 120 by 90; at 50 it would be 80, less than 90, so it keeps its
    // 160.
    if (stretch != 1.0 && double(pw) * stretch > double(ph)) {
      // Automatic sizing and kept proportions are switched off first, as either would work against
      // a width set on its own.
      image->SetAutoSize(false);
      image->SetProportional(false);
      image->SetStretch(true);
      image->SetWidth(int(double(pw) * stretch));
    }
    u.CellHintPictures.push_back(image);
    x += image->Width() + 4;
  }
  if (u.CellHintPictures.empty()) return;
  // `x` already includes the gap after the last picture, so the backdrop reaches 4 pixels past it.
  sep->SetWidth(x - sep->Left());
}

void TScan::ApplyHintBorder() { ApplyCellHintBorderStyle(TabUi->pCellHint); }

void TScan::HideCellHint() {
  if (TabUi && TabUi->pCellHint) TabUi->pCellHint->SetVisible(false);
}

void TScan::PaintCellHintIcon() {
  TPaintBox* box = TabUi ? TabUi->pbCellHintIcon : nullptr;
  TScanItem* item = HoveredItem;
  if (!box || !item || !Results) return;
  // Scaled to the box; when the results have no icon for the item, nothing is drawn.
  if (TIcon* icon = Results->ItemIcon(*item)) box->Canvas()->StretchDraw(TRect{0, 0, box->Width(), box->Height()}, icon);
}

void TScan::ShowExifPanel(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                          const UnicodeString* latitude, const UnicodeString* longitude,
                          const UnicodeString* altitude) {
  // A GPS position alone still fills its row.
  if (labels.empty() && !(latitude && longitude)) {
    HideExifPanel();
    return;
  }
  TWinControl* grid = TabUi ? TabUi->sgExif : nullptr;
  if (grid && GridFactory) GridFactory->FillExifRows(grid, labels, values, latitude, longitude, altitude);
}

void TScan::HideExifPanel() {
  if (TabUi && TabUi->sgExif) TabUi->sgExif->SetVisible(false);
}

void TScan::ShowBusyIndicator(bool visible) {
  sScanTabUi& u = *TabUi;
  if (!u.pJobRunning) return;
  // Centred over the results grid (the right panel, which it fills).
  const TWinControl* over = u.pRight;
  // Centred anew at each call, since the right panel may have changed size since the last one.
  if (over)
    u.pJobRunning->SetBounds((over->Width() - u.pJobRunning->Width()) / 2,
                             (over->Height() - u.pJobRunning->Height()) / 2, u.pJobRunning->Width(),
                             u.pJobRunning->Height());
  u.pJobRunning->SetVisible(visible);
  if (u.aiJobRunning) u.aiJobRunning->SetAnimate(visible);
  // JobCancelClick disables the button, so the next job needs it enabled again.
  if (visible && u.bJobCancel) u.bJobCancel->SetEnabled(true);
}

void TScan::ShowJobProgress(int32_t done, int32_t total) {
  TStatusBar* sb = TabUi ? TabUi->sbStatus : nullptr;
  if (!sb || sb->PanelCount() < 1) return;
  sb->Panels(0)->SetText(IntToStr(int64_t(done)) + u" / " + IntToStr(int64_t(total)));
}

void TScan::ShowJobFileProgress(int32_t done, int32_t total, int32_t percent) {
  TStatusBar* sb = TabUi ? TabUi->sbStatus : nullptr;
  if (!sb || sb->PanelCount() < 1) return;
  // For example "3 / 10  45 %", the percentage following the two counts.
  sb->Panels(0)->SetText(IntToStr(int64_t(done)) + u" / " + IntToStr(int64_t(total)) + u"  " +
                         IntToStr(int64_t(percent)) + u" %");
}

void TScan::JobCancelClick() {
  // A click that arrives when no job is running is ignored and leaves the button enabled.
  if (!Results || !Results->IsJobRunning()) return;
  Results->CancelJob();
  // One click is enough: the job ends after the item it is on.
  if (TabUi && TabUi->bJobCancel) TabUi->bJobCancel->SetEnabled(false);
}
