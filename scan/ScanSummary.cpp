// The search summary: mode, sensitivity, criteria by kind, file properties, filters and the
// folders analysed, shown as the hint of the summary picture on the figures page.
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "scan/HintPopup.h"
#include "scan/Scan.h"
#include "scan/ScanTabUi.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

namespace {

const char16_t kTitleOpen[] = u"\u25BC  ";
const char16_t kTitleClose[] = u"  \u25BC";
const char16_t kKindHeading[] = u"\r\n\r\n   \u2713 ";
const char16_t kSensitivityHeading[] = u"\r\n\r\n   \u29F0 ";
const char16_t kItem[] = u"\r\n         \u2611 ";
const char16_t kPropertiesHeading[] = u"\r\n\r\n   \u25B1 ";
const char16_t kFiltersHeading[] = u"\r\n\r\n   \u2235 ";
const char16_t kFoldersHeading[] = u"\r\n\r\n   \u25B0 ";
// Opens a parenthesis; each TItems method that uses it has to add the closing one.
const char16_t kToleranceOpen[] = u" (\u2206=";
const char16_t kTextToleranceUnit[] = u"\u03B1";
const char16_t kEllipsis[] = u"\u2026";


// The items of one section, each starting with the item piece.
class TItems {
 public:
  void Plain(int32_t text, bool on) {
    if (on) t_ += kItem + LangText(text);
  }
  template <class T>
  void WithUnit(int32_t text, const sCriterionValueT<T>& c) {
    // A criterion that is off leaves no item at all, which is what lets Empty() decide on the
    // section heading.
    if (c.IsOff()) return;
    t_ += kItem + LangText(text) + kToleranceOpen + CriterionValueText(c, true, true) + u")";
  }
  void TextTolerance(int32_t text, int32_t v) {
    // Off is -1, so 0 is a real tolerance and is listed as such. The same holds for Days and
    // Percent.
    if (v != -1) t_ += kItem + LangText(text) + kToleranceOpen + IntToStr(v) + u" " + kTextToleranceUnit + u")";
  }
  void Days(int32_t text, int32_t v) {
    if (v != -1) t_ += kItem + LangText(text) + kToleranceOpen + IntToStr(v) + u" " + LangText(12230) + u")";
  }
  void Percent(int32_t text, int32_t v, bool spaced) {
    // Only the blank differs: a value of 5 ends in "5 %)" when spaced and in "5%)" when not.
    if (v != -1) t_ += kItem + LangText(text) + kToleranceOpen + IntToStr(v) + (spaced ? u" %)" : u"%)");
  }
  // For text already composed by the caller, such as masks and ranges; no language lookup takes
  // place.
  void Raw(const UnicodeString& text) { t_ += kItem + text; }
  bool Empty() const { return t_.empty(); }
  const UnicodeString& Text() const { return t_; }

 private:
  UnicodeString t_;
};

// Mode 1: the masks; mode -1: "Rev. (" masks ")"; anything else nothing.
void Filter(TItems& items, int8_t mode, const UnicodeString& text) {
  if (mode == 1)
    items.Raw(text);
  else if (mode == -1)
    items.Raw(LangText(11278) + u" (" + text + u")");
}

}  // namespace

// Builds the text in the order mode, media kinds, file properties, filters. It reads its arguments
// and the language table but touches no control. A media kind that is enabled gets its heading
// even with no criteria below it; properties and filters get one only when they have items.
UnicodeString SearchSummaryText(const sCriteria& c, const sScanParams& p, int32_t dateLayout) {
  UnicodeString t;
  // Mode.
  bool kinds = true;
  if (c.Mode == 1) {
    t += kTitleOpen + LangText(10504) + kTitleClose;
    // The level is shown as its distance from the middle value 3: 5 gives "+2", 1 gives "-2". The
    // minus comes from IntToStr, the plus has to be added. At 3 the text is "0" followed by a
    // remark in parentheses.
    t += kSensitivityHeading + LangText(10558) + u" = " + (c.Sensibility > 3 ? u"+" : u"") +
         IntToStr(c.Sensibility - 3);
    if (c.Sensibility == 3) t += u" (" + LangText(10548) + u")";
  } else if (c.Mode == 0) {
    t += kTitleOpen + LangText(10500) + kTitleClose;
    if (c.bCompareContent) t += kItem + LangText(10534);
    // Mode 0 skips the media sections, even if kinds are still ticked in the criteria.
    kinds = false;
  } else {
    t += kTitleOpen + LangText(10522) + kTitleClose;
  }
  // Media kinds.
  if (kinds) {
    if (c.Images) {
      TItems i;
      i.Plain(10516, c.ImageIncludeRotSym != 0);
      i.Plain(10518, c.ImageIncludeNegative != 0);
      i.WithUnit(10512, c.ImageSameProportion);
      i.WithUnit(10514, c.ImageSameDimension);
      // Here -1 means off and 0 is a valid choice, unlike the flags above, where 0 means off.
      i.Plain(10651, c.ImageSameOrientation != -1);
      i.TextTolerance(10610, c.ImageSameDeviceName);
      i.Days(10573, c.ImageSameDay);
      i.WithUnit(10614, c.ImageSamePeriod);
      i.WithUnit(10616, c.ImageSamePositionGPS);
      t += kKindHeading + LangText(10510) + i.Text();
    }
    if (c.Videos) {
      TItems i;
      i.WithUnit(10512, c.VideoSameProportion);
      i.WithUnit(10514, c.VideoSameDimension);
      i.Percent(10628, c.VideoSameFps, false);
      i.Percent(10634, c.VideoSameBitrate, true);
      i.Plain(10651, c.VideoSameOrientation != -1);
      i.WithUnit(10630, c.VideoSameDuration);
      i.Plain(10632, c.VideoSameCodec != 0);
      t += kKindHeading + LangText(10524) + i.Text();
    }
    if (c.Audios) {
      TItems i;
      i.TextTolerance(10620, c.AudioSameTitle);
      i.TextTolerance(10622, c.AudioSameAlbum);
      i.TextTolerance(10624, c.AudioSameArtist);
      i.TextTolerance(10638, c.AudioSameGenre);
      i.TextTolerance(15918, c.AudioSameYear);
      i.Percent(10626, c.AudioSameSamplingRate, true);
      i.Percent(10634, c.AudioSameBitrate, true);
      i.WithUnit(10630, c.AudioSameDuration);
      i.Plain(10632, c.AudioSameCodec != 0);
      t += kKindHeading + LangText(10530) + i.Text();
    }
  }
  // File properties.
  TItems props;
  props.TextTolerance(10562, c.SameFilename);
  props.TextTolerance(10564, c.SameExtension);
  props.TextTolerance(10570, c.SamePath);
  props.Days(10573, c.SameDay);
  props.WithUnit(10614, c.SameDateTime);
  props.WithUnit(10568, c.SameSize);
  // The items are gathered first because the heading is wanted only if there are some.
  if (!props.Empty()) t += kPropertiesHeading + LangText(10560) + props.Text();
  // Filters.
  TItems filters;
  Filter(filters, p.FilterFileNameMode, platform::OneLineText(p.FileNameMasks));
  if (p.FilterPathMode == 1 || p.FilterPathMode == -1) {
    UnicodeString masks = p.PathMasks;
    // Puts the masks on one line: "*.tmp", a line break and "*.bak" become "*.tmp | *.bak". The
    // search resumes 3 characters on, just past the separator put in.
    for (size_t at = masks.find(u"\r\n"); at != UnicodeString::npos; at = masks.find(u"\r\n", at + 3))
      masks.replace(at, 2, u" | ");
    // The cut comes after the replacement, so the separators count towards the 70 characters; the
    // ellipsis is added on top.
    if (masks.size() > 70) masks = masks.substr(0, 70) + kEllipsis;
    Filter(filters, p.FilterPathMode, platform::OneLineText(masks));
  }
  if (p.FilterFileDateMode == 1 || p.FilterFileDateMode == -1) {
    // Mode 1 reads as a value between the two dates, "from < date < to"; mode -1 turns both signs
    // round for the reversed filter. The sizes below work the same way.
    const UnicodeString op = p.FilterFileDateMode == 1 ? u" < " : u" > ";
    filters.Raw(p.DateFrom.ToText(dateLayout) + op + LangText(15906) + op + p.DateTo.ToText(dateLayout));
  }
  if (p.FilterFileSizeMode == 1 || p.FilterFileSizeMode == -1) {
    const UnicodeString op = p.FilterFileSizeMode == 1 ? u" < " : u" > ";
    filters.Raw(SizeToStr(p.SizeMin, 0, u" ") + LangText(11041) + op + LangText(11011) + op +
                SizeToStr(p.SizeMax, 0, u" ") + u"B");
  }
  if (!filters.Empty()) t += kFiltersHeading + LangText(10402) + filters.Text();
  return t;
}

// Returns the text and also stores it as the picture's hint, which is what ShowSummaryHint
// displays. It must therefore run again after a change of criteria, folders or language. Without a
// host, date layout 0 is used.
UnicodeString TScan::BuildSearchSummary() {
  // The mode, the media kinds, the file properties and the filters.
  UnicodeString t = SearchSummaryText(Criteria, Params, Host ? Host->DateFormatIndex() : 0);
  // The folders follow the criteria in the hint.
  t += kFoldersHeading + LangText(11303) + u"  ";
  for (const UnicodeString& s : Sources) t += kItem + platform::OneLineText(s);
  // This section appears only when files were really left out.
  if (FilesLeftOut > 0)
    t += kFoldersHeading + (u"Files left out by the crash guard: " + IntToStr(FilesLeftOut));
  if (TabUi && TabUi->imNumFiles2Scan) TabUi->imNumFiles2Scan->SetHint(t);
  return t;
}

// Shows the hint as last stored by BuildSearchSummary and does not rebuild it.
void TScan::ShowSummaryHint() {
  if (!HintPopup || !TabUi || !TabUi->imNumFiles2Scan) return;
  // Within the main window, 15 pixels in from its left and right edges.
  ui::TRect bounds{};
  // Stays null without a main form, so no limits are passed. The rectangle is declared outside the
  // if because this pointer is still used in the call at the end.
  const ui::TRect* within = nullptr;
  if (ui::TForm* main = ui::Application ? ui::Application->MainForm() : nullptr) {
    bounds = main->BoundsRect();
    bounds.Left += 15;
    bounds.Right -= 15;
    within = &bounds;
  }
  HintPopup->Popup(TabUi->imNumFiles2Scan->Hint(), within, -35, 1000, 20000, true);
}

void TScan::HideSummaryHint() {
  if (HintPopup) HintPopup->CancelPopup();
}
