// The main window's look and words: the theme with its drawing modes, the fonts, colours, sizes
// and pictures of the theme, and every caption and hint from the language texts.
#include "mainwindow/MainTexts.h"

#include <functional>

#include "foundation/Format.h"
#include "foundation/HslColor.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "foundation/ThemesKeys.h"
#include "foundation/WebLinks.h"
#include "mainwindow/Main.h"
#include "mainwindow/SensibilitySlider.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "places/TreeExImages.h"
#include "scan/ScanList.h"
#include "platform/fsutil.h"

namespace {

using Text = std::function<UnicodeString()>;

// Looks the text up at once, in the language in use now. The table rows use N instead, which puts
// the lookup off.
UnicodeString T(int32_t id) { return LangText(id); }
// Returns a function rather than a string, so a row built once still gives the right words after a
// change of language.
Text N(int32_t id) {
  return [id] { return LangText(id); };
}
// Keeps just the pointer, so s must outlive the table; string literals do.
Text Fixed(const char16_t* s) {
  return [s] { return UnicodeString(s); };
}
// Text a with its "%0%" replaced by text b.
Text With(int32_t a, int32_t b) {
  return [a, b] { return LangTextP(a, LangText(b)); };
}
// Joins the parts in order each time it is called. For example, the parts N(10402) and " 1 " give
// text 10402 followed by " 1 ". No part may be null, since calling an empty std::function throws.
Text Cat(std::vector<Text> parts) {
  // The parts are captured by copy, because the argument is gone long before the row is first
  // evaluated.
  return [parts] {
    UnicodeString s;
    for (const Text& p : parts) s += p();
    return s;
  };
}

// Selects the pair of blank counts that Trimmed puts around a caption. No table row uses tkConfig;
// ApplyLanguageTexts passes it for the mode tab.
enum TabKind { tkNone, tkMain, tkParams, tkConfig, tkCriteria };

// One row of the text table. A control may appear in several rows, as each row sets just the parts
// it has: a labelled edit such as leCsvSeparator has one row for its label's caption and one for
// its own hint.
struct TextRow {
  const char16_t* Control;
  Text Caption;  // null: the caption stays
  Text Hint;     // null: the hint stays
  TabKind Tab = tkNone;
  // When set, the control must be a TLabeledEdit; for any other class ApplyLanguageTexts leaves
  // the caption alone.
  bool Label = false;  // the caption of a labelled edit's label
};

// Built on the first call and kept, while the texts inside are fetched anew each time a row is
// used. A name that matches no component is skipped without a message by ApplyLanguageTexts, so a
// typing error here shows only as a caption that does not change with the language.
const std::vector<TextRow>& Rows() {
  static const std::vector<TextRow> rows = {
      {u"pSelectDirs", N(10590), nullptr},
      {u"tsScanConfig", N(10000), nullptr, tkMain},
      {u"tsScanResult", N(10001), nullptr, tkMain},
      {u"tsParams", N(10002), nullptr, tkMain},
      {u"tsHelp", N(10004), nullptr, tkMain},
      {u"tsAbout", N(10013), nullptr, tkMain},
      {u"tsDebug", Fixed(u"Debug"), nullptr, tkMain},
      {u"lLang", N(10800), nullptr},
      {u"bProxy", N(11850), N(11851)},
      {u"tsParamsGeneral", N(10200), nullptr, tkParams},
      {u"tsParamsSearch", N(10202), nullptr, tkParams},
      {u"tsParamsAdvanced", N(10204), nullptr, tkParams},
      {u"tsParamsClouds", N(10208), nullptr, tkParams},
      {u"tsParamsExpert", N(10206), nullptr, tkParams},
      {u"bClearCacheAll", N(10840), Fixed(u"Ctrl+Del")},
      {u"miClearCacheDbLite", With(10844, 10846), nullptr},
      {u"miClearCacheForceSimilarity", With(10844, 11520), nullptr},
      {u"miClearCacheExcludedFiles", With(10844, 10848), nullptr},
      {u"lDateFormat", N(10860), nullptr},
      {u"lThemes", N(10810), N(10811)},
      {u"cbThemes", nullptr, N(10811)},
      {u"gbTrash", N(10866), nullptr},
      {u"eTrash", nullptr, N(10867)},
      {u"bTrashEmpty", N(10896), N(10897)},
      {u"tsFileX", N(10508), nullptr, tkCriteria},
      {u"tsProperties", N(10592), nullptr, tkCriteria},
      {u"tsImage", N(10594), nullptr, tkCriteria},
      {u"tsVideo", N(10596), nullptr, tkCriteria},
      {u"tsAudio", N(10598), nullptr, tkCriteria},
      {u"tfFilters01", Cat({N(10402), Fixed(u" 1 ")}), nullptr, tkCriteria},
      {u"tfFilters02", Cat({N(10402), Fixed(u" 2 ")}), nullptr, tkCriteria},
      {u"cbScanHiddenFolders", N(10886), N(10887)},
      {u"cbScanHiddenFiles", N(10888), N(10889)},
      {u"cbFollowJunctionPoints", N(10904), N(10905)},
      {u"cbScanArchives", Cat({N(10908), Fixed(u" (*)")}), N(10909)},
      {u"gbParamsSearch", N(10202), nullptr},
      {u"cbScanSystemFolders", N(10890), N(10891)},
      {u"cbNoSoundEffects", N(10878), nullptr},
      {u"cbShowHint", N(10874), nullptr},
      {u"cbShowCellHint", N(10872), N(10873)},
      {u"cbRibbonVisible", N(10876), nullptr},
      {u"miHideRibbon", N(10884), nullptr},
      {u"cbIgnoreReadOnly", N(10906), N(10907)},
      {u"cbCheckNewVersion", N(10958), N(10959)},
      {u"gbSleepMode", N(10960), nullptr},
      {u"leSleepModeThresholdDuration", N(10962), nullptr, tkNone, true},
      {u"leSleepModeThresholdDuration", nullptr, N(10963)},
      {u"cbKeepSystemAwake", N(10964), N(10965)},
      {u"cbShowParamsExpert", N(10956), N(10957)},
      {u"cbAutoHideEmptyGroups", N(10968), N(10969)},
      {u"cbSpeedVsAccuracy", N(10986), N(10987)},
      {u"cbDisplayGroupsWith1Item", N(10988), With(10989, 10522)},
      {u"cbShowExif", N(10990), N(10991)},
      {u"bTrashOpenExplorer", N(10868), nullptr},
      {u"bParamsDefault", N(10582), N(10583)},
      {u"gbModeMediaSimilarContent", N(10504), nullptr},
      {u"gbIdentifySubGroups", N(10160), nullptr},
      {u"cbIdentifySubGroupsSameContentFileX", Cat({With(10174, 10500), Fixed(u" (*)")}), N(10163)},
      {u"cbIdentifySubGroupsSameContentImage", N(10510), N(10163)},
      {u"cbIdentifySubGroupsSameContentVideo", Cat({N(10524), Fixed(u" (*)")}), N(10163)},
      {u"cbIdentifySubGroupsSameContentAudio", N(10530), N(10163)},
      {u"cbCompareDurationVideo", Cat({N(10596), N(213), Fixed(u" "), N(10180)}), N(10181)},
      {u"cbCompareDurationAudio", Cat({N(10598), N(213), Fixed(u" "), N(10180)}), N(10181)},
      {u"lSlowParam", Cat({Fixed(u"(*)  "), N(10168)}), nullptr},
      {u"leDeleteCacheTooOldDays", N(10982), nullptr, tkNone, true},
      {u"leDeleteCacheTooOldDays", nullptr, N(10983)},
      {u"gbFilters01", N(10404), nullptr},
      {u"gbFilters02", N(10404), nullptr},
      {u"lFilenameWildcards", N(11632), nullptr},
      {u"cobFilenameWildcards", nullptr, Cat({Fixed(u"("), N(11633), Fixed(u" * ?)")})},
      {u"lPathWildcards", N(11614), nullptr},
      {u"mPathWildcards", nullptr,
       Cat({N(15033), N(213), Fixed(u"\r\nC:\\Folder1\\Folder2   \r\nC:\\*1\\Folder?\\   ")})},
      {u"lPathWildcardsSupported", Cat({Fixed(u"("), N(11633), Fixed(u" * ?)")}), nullptr},
      {u"cbPathWildcardsKeepTreeStruct", N(11620), nullptr},
      {u"lFilenameWildcardsInv", N(11278), nullptr},
      {u"cbFilenameWildcardsInv", nullptr, N(11279)},
      {u"lPathWildcardsInv", N(11278), nullptr},
      {u"lMinMaxFileDateInv", N(11278), nullptr},
      {u"cbMinMaxFileDateInv", nullptr, N(11279)},
      {u"lMinMaxFileSizeInv", N(11278), nullptr},
      {u"cbMinMaxFileSizeInv", nullptr, N(11279)},
      {u"lMinMaxFileDate", N(11628), nullptr},
      {u"leDateFrom", N(12200), nullptr, tkNone, true},
      {u"leDateTo", N(12202), nullptr, tkNone, true},
      {u"lMinMaxFileSize", N(11630), nullptr},
      {u"lFileSizeMin", N(12200), nullptr, tkNone, true},
      {u"lFileSizeMax", N(12202), nullptr, tkNone, true},
      {u"leCsvSeparator", N(10802), nullptr, tkNone, true},
      {u"leCsvSeparator", nullptr, N(10803)},
      {u"lHelpLeft", N(10004), nullptr},
      {u"lScanResultLeft", N(10001), nullptr},
      {u"lParamsLeft", N(10002), nullptr},
      {u"lModeFileX", N(10500), N(10501)},
      {u"gbSP_OptionsFileX", Fixed(u""), nullptr},
      {u"cbAllFilesCRC", N(10534), N(10535)},
      {u"lModeMediaSimilarContent", N(10504), N(10505)},
      {u"lModeMediaNotSimilarContent", N(10522), N(10523)},
      {u"lImages", N(10510), nullptr},
      {u"cbImageProportion", N(10512), N(10513)},
      {u"cbImageDimension", N(10514), N(10515)},
      {u"cbImageRotSym", N(10516), N(10517)},
      {u"cbImageNegative", N(10518), N(10519)},
      {u"lVideos", N(10524), nullptr},
      {u"cbVideoProportion", N(10512), nullptr},
      {u"cbVideoDimension", N(10514), N(10529)},
      {u"cbVideoOrientation", N(10651), nullptr},
      {u"cbVideoDuration", N(10630), nullptr},
      {u"cbVideoCodec", N(10632), nullptr},
      {u"cbAudioDuration", N(10630), nullptr},
      {u"cbAudioCodec", N(10632), nullptr},
      {u"cbAudioMetadataYear", N(10636), nullptr},
      {u"lAudioMetadataYear2", N(12229), nullptr},
      {u"cbVideoFPS", N(10628), N(10629)},
      {u"cbVideoBitrate", Cat({N(10634), Fixed(u" ("), N(11041), Fixed(u"/s)")}), nullptr},
      {u"lAudios", N(10530), nullptr},
      {u"cbImageMetadataDeviceName", N(10610), nullptr},
      {u"cbImageMetadataDay", N(10573), nullptr},
      {u"lImageMetadataDateDays", N(12230), nullptr},
      {u"cbImageMetadataDateTime", N(10614), N(10615)},
      {u"cbImageMetadataGPS", N(10616), N(10617)},
      {u"cbImageOrientation", N(10651), nullptr},
      {u"cbAudioMetadataTitle", N(10620), nullptr},
      {u"cbAudioMetadataAlbum", N(10622), nullptr},
      {u"cbAudioMetadataArtist", N(10624), nullptr},
      {u"cbAudioMetadataGenre", N(10638), nullptr},
      {u"cbAudioMetadataComment", N(10639), nullptr},
      {u"cbAudioSampleRate", Cat({N(10626), Fixed(u" (Hz)")}), N(10627)},
      {u"cbAudioBitrate", Cat({N(10634), Fixed(u" ("), N(11041), Fixed(u"/s)")}), N(10635)},
      {u"lSensibility", N(10540), N(10541)},
      {u"lSensibilityMax", N(10542), N(10543)},
      {u"lSensibilityNormal", N(10548), N(10549)},
      {u"lSensibilityMin", N(10554), N(10555)},
      {u"gbFilesProperties", N(10560), nullptr},
      {u"cbFileName", N(10562), N(10563)},
      {u"cbFileExt", N(10564), N(10565)},
      {u"cbFilePath", N(10570), N(10571)},
      {u"cbFileDay", N(10573), N(10574)},
      {u"lFileDateDays", N(12230), nullptr},
      {u"cbFileDateTime", N(10614), nullptr},
      {u"cbFileSize", N(10568), N(10569)},
      {u"miScanConfigDefault", N(10580), nullptr},
      {u"miProfiles", N(12002), nullptr},
      {u"miProfilesLoad", N(12004), nullptr},
      {u"miProfilesManage", Cat({N(12000), Fixed(u"…"), Fixed(u"  [Ctrl+P]")}), nullptr},
      {u"miProfileCurrentUpdate", Cat({N(12005), Fixed(u"  [Ctrl+U]")}), nullptr},
      {u"miCriteriaFiltersUnselectAll", N(11225), nullptr},
      {u"miFilesOpen", N(11015), nullptr},
      {u"miFilesExplorer", N(11201), nullptr},
      {u"miFilesProperties", N(11202), nullptr},
      {u"miPathWildcardsAddFolders", Cat({N(11530), Fixed(u"…")}), nullptr},
      {u"lNumFiles2ScanRef", N(11152), nullptr},
      {u"lNumFiles2ScanValueRef", nullptr, N(11153)},
      {u"lNumGroupsFilesRef", N(11154), nullptr},
      {u"lNumGroupsFilesValueRef", nullptr, N(11155)},
      {u"lNumFilesDuplRef", N(11158), nullptr},
      {u"lVolumeRecovRef", N(11162), nullptr},
      {u"lVolumeRecovValueRef", nullptr, N(11163)},
      {u"lDurationFilesRef", N(11156), nullptr},
      {u"lDurationFilesValueRef", nullptr, N(11157)},
      {u"lNumFolders2ScanRef", N(11167), nullptr},
      {u"lNumGroupsFoldersRef", N(11154), nullptr},
      {u"lNumFoldersDuplRef", N(11158), nullptr},
      {u"lVolumeFoldersDuplRef", N(11160), nullptr},
      {u"lDurationFoldersRef", N(11156), nullptr},
      {u"sbFilterFTimageRef", nullptr, N(11450)},
      {u"sbFilterFTvideoRef", nullptr, N(11451)},
      {u"sbFilterFTaudioRef", nullptr, N(11452)},
      {u"sbFilterFilesRef", nullptr, N(10536)},
      {u"sbFilterFoldersRef", nullptr, N(10537)},
      {u"tbCellsSizeRef", nullptr, N(11460)},
      {u"sbPauseContinueRef", nullptr, Cat({N(11182), Fixed(u" / "), N(11186)})},
      {u"sbStopRef", nullptr, N(11184)},
      {u"lJobRunningRef", N(11304), nullptr},
      {u"leImageMargin100Value", nullptr,
       Fixed(u"Edge thickness which will not be analyzed\r\nIf modified, cache will be cleared")},
      {u"lVideoAnalysisMode", nullptr, Fixed(u"Scan mode for searching similar videos\r\nIf modified, cache will be cleared")},
  };
  return rows;
}

// Blanks around a tab caption: the theme's trim and the language's number, each 0..20.
UnicodeString Trimmed(TabKind kind, const UnicodeString& text) {
  // Each kind has its own two language numbers, left and right, such as 250 and 251 for the main
  // tabs. A number absent from the language counts as 0, and a caption of no tab kind is returned
  // unchanged.
  TThemePair trims;
  int32_t left = 0, right = 0;
  switch (kind) {
    case tkMain: trims = ThemeValues.TabMainTrims, left = 250, right = 251; break;
    case tkConfig: trims = ThemeValues.TabConfigTrims, left = 252, right = 253; break;
    case tkCriteria: trims = ThemeValues.TabCriteriaTrims, left = 254, right = 255; break;
    case tkParams: trims = ThemeValues.TabParamsTrims, left = 256, right = 257; break;
    default: return text;
  }
  // The theme's and the language's counts add up. A trim of 2 and a language number of 1 give
  // three blanks on the left; with both at their limit of 20 there would be 40.
  const int32_t l = ConfigTabBlankCount(trims.First, u"trim") + ConfigTabBlankCount(LangInt(left, 0), IntToStr(left));
  const int32_t r =
      ConfigTabBlankCount(trims.Second, u"trim") + ConfigTabBlankCount(LangInt(right, 0), IntToStr(right));
  return UnicodeString(size_t(l), u' ') + text + UnicodeString(size_t(r), u' ');
}

// The component of that name among everything the root owns, at any depth.
ui::TComponent* FindOwned(const ui::TComponent* root, const UnicodeString& name) {
  // Goes depth first: a component's own children are searched before its next sibling, and the
  // first match wins. The root itself is not compared, and null means no match.
  for (int i = 0; i < root->ComponentCount(); ++i) {
    ui::TComponent* c = root->Components(i);
    if (SameText(c->Name(), name)) return c;
    if (ui::TComponent* deeper = FindOwned(c, name)) return deeper;
  }
  return nullptr;
}

}  // namespace

ui::TComponent* TfMain::FindNamed(const UnicodeString& name) const {
  // The form's direct components come first, so the deep search is a fallback for names that are
  // not found there.
  if (ui::TComponent* c = FindComponent(name)) return c;
  // the reference controls of the results page belong to their own holder
  if (name.size() > 3 && name.compare(name.size() - 3, 3, u"Ref") == 0) return FindOwned(this, name);
  return nullptr;
}

// Gives the rows with their texts in the present language. The captions come without the tab
// blanks, and the separate flags tell a missing caption or hint from one whose text is empty.
std::vector<TCaptionHintRow> CaptionHintTable() {
  std::vector<TCaptionHintRow> out;
  for (const TextRow& r : Rows())
    out.push_back({r.Control, r.Caption ? r.Caption() : UnicodeString(), r.Caption != nullptr,
                   r.Hint ? r.Hint() : UnicodeString(), r.Hint != nullptr, r.Tab != tkNone, r.Label});
  return out;
}

// Loads the theme and brings the drawing modes in line with it. The theme comes first because the
// later steps read ThemeValues. With reapply false, fonts, layout and texts are left as they are,
// so the window does not yet show the whole new theme.
void TfMain::ApplyTheme(bool reapply) {
  // The theme chosen in the list, the default one when none is.
  if (ThemeManager) {
    const UnicodeString name = cbThemes->ItemIndex() >= 0 ? cbThemes->Items()->Strings(cbThemes->ItemIndex())
                                                          : UnicodeString(kDefaultThemeName);
    ThemeManager->LoadTheme(name);
  }
  // The tree's font and check-box pictures.
  if (TreeEx) TreeEx->ApplyFont();
  // Runs after the theme is loaded, since the pictures are taken from ThemeValues.
  ApplyTreeCheckBoxPictures();
  // A widget style draws the tabs itself.
  ui::TPageControl* pages[6] = {pcMain, pcConfig, pcCriteria, pcFilters, pcParams, pcParamsExpert};
  // The handlers are remembered once, before the loop below can clear them. Taken again after a
  // widget style was in use, they would be null and the tabs could not go back to the theme's
  // drawing. The list follows the order of pages, so both must change together.
  if (TabDrawHandlers.empty())
    for (ui::TPageControl* pc : pages) TabDrawHandlers.push_back(pc->OnDrawTab);
  const bool styled = ThemeManager && ThemeManager->StyleInUse();
  for (int i = 0; i < 6; ++i) {
    if (styled) {
      pages[i]->OnDrawTab = nullptr;
      pages[i]->SetOwnerDraw(false);
    } else {
      // Only the handler comes back here; whether the tabs are owner-drawn again is decided in
      // ApplyFontsAndLayout.
      pages[i]->OnDrawTab = TabDrawHandlers[size_t(i)];
    }
  }
  // Popup menus drawn by the theme, or not.
  for (ui::TPopupMenu* m : PopupMenus) {
    if (!m) continue;
    m->SetOwnerDraw(ThemeValues.MenuOwnerDraw);
    // The flag is set on the menu and, separately, on its items, so that both follow the theme.
    SetMenuOwnerDraw(m->Items(), ThemeValues.MenuOwnerDraw);
  }
  // Reapplied: the fonts, the layout and the texts follow.
  if (reapply) {
    // Fonts go before texts, because ApplyLanguageTexts measures the room for the mode tab's mark
    // on the canvas of pcConfig.
    ApplyFontsAndLayout();
    ApplyLanguageTexts();
  }
}

// Fills the list with exactly one set of pictures, either the theme's or the drawn ones, because
// the position in the list decides which state a picture stands for.
void TfMain::ApplyTreeCheckBoxPictures() {
  if (!ilTreeExCheckBoxes) return;
  // The theme's six boxes (unchecked, checked, partly; then the same greyed); drawn ones when
  // the theme has none.
  const ui::TImageList* theme = ThemeValues.TreeExCheckBoxImages.get();
  ilTreeExCheckBoxes->Clear();
  // A theme list with fewer than six pictures is not used at all; pictures beyond the sixth are
  // ignored.
  if (theme && theme->Count() >= 6) {
    ilTreeExCheckBoxes->SetSize(theme->Width(), theme->Height());
    for (int i = 0; i < 6; ++i) {
      ui::TBitmap b(theme->Width(), theme->Height());
      if (theme->GetBitmap(i, &b)) ilTreeExCheckBoxes->Add(&b, nullptr);
    }
  }
  // Also catches a theme picture that could not be fetched. If one of six fails, five are in the
  // list and those after the gap sit one place too low, so the list is emptied and drawn anew.
  if (ilTreeExCheckBoxes->Count() < 6) {
    ilTreeExCheckBoxes->Clear();
    MakeTreeExCheckBoxImages(ilTreeExCheckBoxes);
  }
  if (TreeEx) TreeEx->Redraw(true);
}

// Carries the loaded ThemeValues over to the controls: fonts, colours, sizes and pictures. It can
// run again and again, as values that would otherwise build up, such as label positions and page
// font sizes, start from remembered design values. Some steps rely on earlier ones, notably font
// colours, which come after the fonts.
void TfMain::ApplyFontsAndLayout() {
  ui::TFontBatch fonts;
  const TThemeValues& tv = ThemeValues;
  // Gives null for a missing name or something that is not a control. The helpers below then do
  // nothing, so a control absent from the form does not stop the rest.
  auto named = [this](const char16_t* n) { return dynamic_cast<ui::TControl*>(FindNamed(n)); };
  auto font = [&](const char16_t* n, const TFontSpec& spec, int parts = FONT_PART_ALL, float factor = 1.0f) {
    if (ui::TControl* c = named(n)) ApplyFontSpec(c->Font(), spec, parts, factor);
  };
  auto color = [&](const char16_t* n, ui::TColor col) {
    if (ui::TControl* c = named(n)) c->SetColor(col);
  };
  // The filter labels from their design Top, whatever the previous font moved them by.
  const int32_t offset = tv.DefaultFont.Name == u"Segoe Print" ? 4
                         : (tv.DefaultFont.Name == u"Comic Sans MS" || tv.DefaultFont.Name == u"Monotype Corsiva") ? 2
                                                                                                                   : 0;
  for (const char16_t* n : {u"lFilenameWildcards", u"lMinMaxFileDate", u"lMinMaxFileSize"}) {
    ui::TControl* l = named(n);
    if (!l) continue;
    if (l->Tag() == 0) l->SetTag(l->Top() + 1);  // the design Top, kept once (+1: a Top of 0 is kept too)
    // With a design Top of 40 the tag holds 41. Under Segoe Print the label goes to 41 - 1 - 4 =
    // 36, and a later theme with another font puts it back at 40. The tags of these labels must
    // not be used for anything else.
    l->SetTop(int(l->Tag()) - 1 - offset);
  }
  // Tab heights; the theme draws the tabs unless a widget style does.
  if (tv.PcMainTabHeight > 0) pcMain->SetTabHeight(tv.PcMainTabHeight);
  if (tv.PcSelectParamsTabHeight > 0) pcConfig->SetTabHeight(tv.PcSelectParamsTabHeight);
  // The order differs from the pages array in ApplyTheme, where pcFilters is fourth. PageFontSizes
  // belongs to this order and TabDrawHandlers to the other, so an index into one does not fit the
  // other.
  ui::TPageControl* pages[6] = {pcMain, pcConfig, pcCriteria, pcParams, pcParamsExpert, pcFilters};
  for (ui::TPageControl* pc : pages) pc->SetOwnerDraw(tv.PcSelectParamsOwnerDraw && !(ThemeManager && ThemeManager->StyleInUse()));
  // Fonts.
  for (const char16_t* n : {u"lModeFileX", u"lModeMediaSimilarContent", u"lModeMediaNotSimilarContent"})
    font(n, tv.TabConfigFont);
  // The sizes are read once, before the first font change, so they are the design sizes and not
  // those of an earlier theme.
  if (PageFontSizes.empty())
    for (ui::TPageControl* pc : pages) PageFontSizes.push_back(pc->Font()->Size());
  for (int i = 0; i < 6; ++i) {
    // Going back to the design size first keeps the previous theme's size from carrying over. The
    // first three pages, pcMain, pcConfig and pcCriteria, then use the factor 0.9 and the rest
    // 1.0.
    pages[i]->Font()->SetSize(PageFontSizes[size_t(i)]);
    ApplyFontSpec(pages[i]->Font(), tv.TabFont, FONT_PART_ALL, i < 3 ? 0.9f : 1.0f);
  }
  for (const char16_t* n : {u"lImages", u"lVideos", u"lAudios"}) font(n, tv.GroupPoolFont);
  for (const char16_t* n :
       {u"tsProperties", u"tsFileX", u"tsImage", u"tsVideo", u"tsAudio", u"tfFilters01", u"tfFilters02",
        u"tsParamsGeneral", u"tsParamsSearch", u"tsParamsAdvanced", u"tsParamsClouds", u"tsParamsExpert",
        u"tsParamsExpert0", u"tsParamsExpert1", u"tsParamsExpert2", u"tsParamsExpert3", u"tsParamsExpert4",
        u"pFilters", u"pParams", u"pScanConfigRight", u"pAbout"})
    font(n, tv.DefaultFont);
  font(u"sbHelp", tv.DefaultFont, 13);
  font(u"lScanResultLeft", tv.DefaultFont, 13);
  // The other page titles copy the finished font of lScanResultLeft, so its own font has to be set
  // before this.
  if (ui::TControl* src = named(u"lScanResultLeft"))
    for (const char16_t* n : {u"lParamsLeft", u"lAboutLeft", u"lHelpLeft"})
      if (ui::TControl* c = named(n)) c->Font()->Assign(*src->Font());
  ApplyFontSpec(bStart->Font(), tv.StartFont, FONT_PART_ALL, 0.9f);
  font(u"lSensibility", tv.SensibilityFont);
  for (const char16_t* n : {u"lSensibilityMax", u"lSensibilityNormal", u"lSensibilityMin"})
    font(n, tv.SensibilityLevelsFont);
  // The common middle part of the statistics label names. NumFiles2Scan leads to
  // lNumFiles2ScanValueRef for the figure and lNumFiles2ScanRef for its description.
  static const char16_t* const kStats[] = {u"NumFiles2Scan", u"NumGroupsFiles", u"NumFilesDupl", u"VolumeFilesDupl",
                                           u"VolumeRecov", u"DurationFiles", u"NumFolders2Scan", u"NumGroupsFolders",
                                           u"NumFoldersDupl", u"VolumeFoldersDupl", u"DurationFolders"};
  for (const char16_t* s : kStats) {
    font((u"l" + UnicodeString(s) + u"ValueRef").c_str(), tv.StatsValuesFont);
    font((u"l" + UnicodeString(s) + u"Ref").c_str(), tv.StatsDescFont);
    // The back colour goes to the description label only; the figure keeps its own.
    color((u"l" + UnicodeString(s) + u"Ref").c_str(), tv.ColorStatsBack);
  }
  if (SensibilitySlider)
    SensibilitySlider->SetColors(tv.ColorSensibilityCursor, tv.ColorSensibilityVert, tv.ColorSensibilityDisabled);
  // Colours and sizes.
  if (ui::TControl* c = named(u"lProgressRef")) c->Font()->SetColor(tv.ColorProgressBarFont);
  color(u"pProgressRef", tv.ColorProgressBarBack);
  // Set after the fonts were assigned, because copying a font carries its colour along and would
  // undo this.
  for (const char16_t* n : {u"lScanResultLeft", u"lParamsLeft", u"lAboutLeft", u"lHelpLeft"})
    if (ui::TControl* c = named(n)) c->Font()->SetColor(tv.ColorTitle2Font);
  color(u"pSelectDirs", tv.ColorSelectDirs);
  color(u"sSelectDirs", tv.ColorSelectDirs);
  color(u"pJobRunningRef", tv.ColorMsgBoxTopBack);
  color(u"pJobRunningRightRef", tv.ColorMsgBoxBottomBack);
  if (ui::TControl* c = named(u"lJobRunningRef")) c->Font()->SetColor(tv.ColorMsgBoxBottomFont);
  // Pairs each rollover label with the theme's rectangle for it. The rectangles are pointed to,
  // not copied, which is fine as they are used only within this call.
  const std::pair<ui::TLabel*, const TThemeRect*> rollovers[] = {
      {lModeFileXRollover, &tv.ModeFileXRollover},
      {lModeMediaSimilarContentRollover, &tv.ModeMediaSimilarContentRollover},
      {lModeMediaNotSimilarContentRollover, &tv.ModeMediaNotSimilarContentRollover},
      {lImagesRollover, &tv.ImagesRollover},
      {lVideosRollover, &tv.VideosRollover},
      {lAudiosRollover, &tv.AudiosRollover},
      {lSensibilityRollover, &tv.SensibilityRollover}};
  for (const auto& [label, rect] : rollovers) {
    // One positive side is enough for the rectangle to count. Only when neither is positive does
    // the label keep its present bounds.
    if (rect->Width <= 0 && rect->Height <= 0) continue;  // the theme gives none
    const int keep = label->Width();
    ApplyThemeLabelBounds(label, *rect);
    // These two labels take the theme's position and height but not its width: at 120 wide before
    // and 200 in the theme, they end at 120.
    if (label == lModeMediaSimilarContentRollover || label == lModeMediaNotSimilarContentRollover)
      label->SetWidth(keep);
  }
  sbDirs->SetColor(tv.ColorTreeExCaptionBack);
  if (tv.SgFilesHeight > 0) sgFiles->SetHeight(tv.SgFilesHeight);
  sSelectDirs->SetBeveled(tv.SelectDirsBeveled);
  // The mode and the Start button's caption, in the new look.
  SetScanMode(GetScanMode());
  SetStartButtonCaption();
  // The Start pictures in the list's order: disabled, under the mouse, normal, pressed.
  bStart->SetImages(tv.StartImages.get());
  bStart->SetDisabledImageIndex(0);
  bStart->SetHotImageIndex(1);
  bStart->SetImageIndex(2);
  bStart->SetPressedImageIndex(3);
  // The pictures are the button's whole face, at their own size, centred where the button was.
  bStart->SetImagesAsFace(true);
  if (ui::TImageList* l = tv.StartImages.get(); l && l->Count() > 0) {
    ui::TWinControl* holder = bStart->Parent();
    // Leaves at least 6 above and below the picture. A picture 60 high makes a lower holder 72
    // high, and the button's top is then (72 - 60) / 2 = 6. The holder grows when needed but is
    // not made smaller here.
    if (holder && holder->Height() < l->Height() + 12) holder->SetHeight(l->Height() + 12);
    // The centre is taken from the button's present bounds before they change. At left 100 and
    // width 80 it is 140, so a picture 50 wide goes to left 115. Applying the same theme again
    // gives the same place, so the button does not wander.
    const int centre = bStart->Left() + bStart->Width() / 2;
    bStart->SetBounds(centre - l->Width() / 2, holder ? (holder->Height() - l->Height()) / 2 : bStart->Top(),
                      l->Width(), l->Height());
  }
  // Without pictures in the theme, the two tab rows keep the ones they have.
  if (tv.MainTabImages) {
    pcMain->SetImages(tv.MainTabImages.get());
    pcConfig->SetImages(tv.MainTabImages.get());
  }
  if (auto* pc = dynamic_cast<ui::TPageControl*>(FindNamed(u"pcStatsRef"))) pc->SetImages(tv.StatsTabImages.get());
  // The histogram of the results statistics.
  color(u"sbStatsHistoRef", tv.ColorStatsHistoBack);
  for (const char16_t* n : {u"lHistoTitleRef", u"lHistoExtRef"})
    if (ui::TControl* c = named(n)) c->Font()->SetColor(tv.ColorStatsHistoFont);
  if (ui::TControl* c = named(u"lHistoValRef"))
    c->Font()->SetColor(AdjustColor(tv.ColorStatsHistoFont, -0.05f, 0.0f, -0.04f));
  // The window icon.
  const UnicodeString icon = GetMisc1Dir() + u"/Icons/IconForm.ico";
  // If the icon file is missing, the window keeps its present icon.
  if (platform::PathExists(icon)) SetIconFile(icon);
  // Panel colours.
  SetColor(tv.ColorMainBack);
  color(u"pRibbon", tv.ColorRibbonBack);
  color(u"pLeftRef", tv.ColorPanelResultLeftBack);
  color(u"pScanConfigLeft", tv.ColorPanelMainLeftBack);
  color(u"pMode", tv.ColorPanelMainLeftBack);
  for (const char16_t* n : {u"pScanEmptyLeft", u"pParamsLeft", u"pAboutLeft", u"pHelpLeft"})
    color(n, tv.ColorPanelLeftBack);
  for (const char16_t* n :
       {u"pParams", u"pAbout", u"pAboutZkw", u"pScanResultRight", u"pHelp", u"pParamsGeneral", u"pParamsClouds",
        u"pParamsSearch", u"pParamsAdvanced", u"pParamsExpert0", u"pParamsExpert1", u"pParamsExpert2",
        u"pParamsExpert3", u"pParamsExpert4", u"pFilters", u"pProperties1", u"pFileX", u"sbCriteriaImage",
        u"sbCriteriaVideo", u"sbCriteriaAudio"})
    color(n, tv.ColorPanelRightBack);
  // Read from the check box and not from the theme, so the user's choice about hints still holds
  // after a change of theme.
  SetShowHint(cbShowHint->Checked());
  // The searches' tabs and grids.
  if (ScanList) ScanList->RefreshAppearance();
  // Comes last because the page fonts were reset above, which would undo an earlier adjustment.
  AdjustTabFontForLanguage();
}

// Puts the words of the current language on the window. It may run on its own after a change of
// language or after ApplyFontsAndLayout. The table rows come before the steps that read captions
// back, and refilled lists get their selection again.
void TfMain::ApplyLanguageTexts() {
  // Without a language object there are no texts: the design captions stay.
  TLang* lang = Lang.load();
  if (!lang) return;
  // The window's title.
  SetCaption(GetProductLabel(2, false, u"  ", 0, false));
  // The language files found.
  cbLang->Items()->Clear();
  for (int32_t i = 0; i < lang->DllCount(); ++i) cbLang->Items()->Add(lang->DllFileAt(i));
  // Clearing the list lost its selection, so it is set again from the language object. The entries
  // are added in the object's own order, which makes its index fit the list.
  cbLang->SetItemIndex(lang->DllIndex());
  // The root captions of the tree of places.
  if (DiskView) DiskView->RefreshRootCaptions();
  // Captions and hints.
  for (const TextRow& r : Rows()) {
    ui::TComponent* named = FindNamed(r.Control);
    auto* c = dynamic_cast<ui::TControl*>(named);
    // Menu items are not controls, so they need a cast of their own. A name that was not found
    // leaves both pointers null, and the row then has no effect.
    auto* item = c ? nullptr : dynamic_cast<ui::TMenuItem*>(named);
    if (r.Caption) {
      // Rows that are not tabs have the kind tkNone and get their text back without added blanks.
      const UnicodeString text = Trimmed(r.Tab, r.Caption());
      if (item) item->SetCaption(text);
      else if (r.Label) {
        // The caption belongs to the label attached to the edit; setting it on the edit itself
        // would not reach that label.
        if (auto* le = dynamic_cast<ui::TLabeledEdit*>(c)) le->EditLabel()->SetCaption(text);
      } else if (c) c->SetCaption(text);
    }
    // Hints go to controls only; a hint in a menu item's row would be ignored.
    if (r.Hint && c) c->SetHint(r.Hint());
  }
  // The mode tab with room for the mark, then the counted tabs.
  {
    ui::TCanvas* cv = pcConfig->Canvas();
    // Space is kept free for the mark, measured with the tab row's own canvas. Without a canvas
    // two blanks have to do.
    const UnicodeString room = cv ? PadToTextWidth(u" " + CircledNumber(0, 0, true), cv) : UnicodeString(u"  ");
    tsMode->SetCaption(Trimmed(tkConfig, T(10506) + room));
  }
  UpdateCriteriaTabCaption();
  UpdateFiltersTabCaption();
  // The About page's title and the versions.
  if (auto* l = dynamic_cast<ui::TControl*>(FindComponent(u"lAboutLeft"))) l->SetCaption(tsAbout->Caption());
  if (auto* l = dynamic_cast<ui::TControl*>(FindComponent(u"lVersionAppli")))
    l->SetCaption(GetProductLabel(0, false, u" ", 0, false));
  lVersionLang->SetCaption(u"v" + T(5) + u" Rev." + T(6) + u"  " + T(7) + u"  (" + T(4) + u")");
  // The web site's link.
  if (llWebSite) {
    const UnicodeString site = GetWebLink(false, false);
    // The address serves both as the link's target and as its visible text. Without an address the
    // label is emptied, so no dead link is shown.
    llWebSite->SetCaption(site.empty() ? UnicodeString() : u"<a href=\"" + site + u"\">" + site + u"</a>");
  }
  // Lists keep their choice.
  {
    // The choice is remembered as a position, which is also how the DateFormat option is stored.
    // The language text must therefore list the formats in the same order in each language, or the
    // same index would mean another format.
    const int keep = cbDateFormat->ItemIndex();
    cbDateFormat->Items()->Clear();
    UnicodeString formats = T(10862), line;
    // Runs one step past the end so that a last line without a line break is added too.
    for (size_t i = 0; i <= formats.size(); ++i) {
      if (i == formats.size() || formats[i] == u'\r' || formats[i] == u'\n') {
        // Empty lines are dropped, which also makes a CR LF pair count as one break: "A", CR, LF,
        // "B" gives the two entries A and B.
        if (!line.empty()) cbDateFormat->Items()->Add(line);
        line.clear();
      } else {
        line += formats[i];
      }
    }
    cbDateFormat->SetItemIndex(keep);
  }
  for (ui::TComboBox* cb : {cmbImageOrientation, cmbVideoOrientation}) {
    const int keep = cb->ItemIndex();
    cb->Items()->Clear();
    // Eleven entries, of which the first three come from the language and the rest are fixed. The
    // selection is put back by position, so a new entry in the middle would shift the meaning of
    // the present choice.
    for (const UnicodeString& s : {T(10652), T(10653), T(10654), UnicodeString(u"°A = °B"), UnicodeString(u"0°"),
                                   UnicodeString(u"+90°"), UnicodeString(u"180°"), UnicodeString(u"-90°"),
                                   UnicodeString(u"[0° 180°]"), UnicodeString(u"[-90 +90]"),
                                   UnicodeString(u"[0° 180°] [±90°]")})
      cb->Items()->Add(s);
    cb->SetItemIndex(keep);
  }
  // The headers of the file list beside the tree.
  if (sgFiles->ColCount() >= 3) {
    sgFiles->SetCells(0, 0, T(11010));
    sgFiles->SetCells(1, 0, T(11011));
    sgFiles->SetCells(2, 0, T(11012));
  }
  // The Start caption and the searches' texts.
  SetStartButtonCaption();
  if (ScanList) ScanList->RefreshLanguage();
  if (auto* e = dynamic_cast<ui::TControl*>(FindComponent(u"leComputerName"))) e->SetText(GetComputerNameText());
  // The archive kinds, as upper-case lists.
  auto archives = [](const char16_t* list) { return UpperCase(StringReplaceAll(list, u"|", u" ")); };
  if (auto* l = dynamic_cast<ui::TControl*>(FindComponent(u"lArchivesScanRegularArchives")))
    l->SetCaption(archives(u".7z|.tar|.xz|.wim|.zip|.cb7|.cbt|.cbz|"));
  if (auto* l = dynamic_cast<ui::TControl*>(FindComponent(u"lArchivesScanUnalterableArchives")))
    l->SetCaption(archives(u".ar|.arj|.gz|.bz2|.cab|.dmg|.iso|.lzh|.lzma|.msi|.rar|.cbr|"));
  // Done once the tab captions are in place; ApplyFontsAndLayout ends with the same call, as it
  // resets the page fonts.
  AdjustTabFontForLanguage();
}
