// The main window's language texts and theme: captions and hints against the English words,
// language numbers, kept list choices, page fonts over theme switches, widget styles, the
// filter labels, and renders of two themes.
#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <set>

#include "foundation/Lang.h"
#include "foundation/LogSupport.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "ui/Grids.h"
#include "mainwindow/MainTexts.h"
#include "mainwindow/ScanRefs.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ExtCtrls.h"
#include "ui/Graphics.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

// Each test builds its form through Make, which first puts the two process-wide inputs in place:
// the unpacked themes, and the TLang object held in Lang. Tests then change ThemeValues or the
// language object directly and call the form's Apply methods, so a check can follow one value from
// its source to a control.
class TextsTest : public MainWindowAppTest {
 protected:
  // The old form goes first, before themes and language are touched. The folder counts only while
  // Lang holds nothing: a second call with another folder keeps the first TLang unless the test
  // has emptied Lang before.
  TfMain* Make(const UnicodeString& folder = {}) {
    form.reset();
    // the shipped themes, as the first start unpacks them
    if (!themesInstalled_) {
      EXPECT_FALSE(InstallLib(U((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                              AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
      // Set even when the expectation above fails, since EXPECT_FALSE does not leave the method; a
      // later Make in the same test does not unpack again.
      themesInstalled_ = true;
    }
    if (!Lang.load()) {
      // The object is handed over as a bare pointer, so whoever replaces it in Lang has to delete
      // it, as JapaneseWithSegoePrintTabsGetArial does.
      auto* lang = new TLang(folder.empty() ? LangFolder() : folder, u"<Zelkora>");
      lang->SetSource(LANG_SRC_DLL_THEN_EXE);
      Lang.store(lang);
    }
    return MainWindowTest::Make();
  }
  // Menu items are tried first because they carry their caption through a type of their own; other
  // names are taken as controls. Callers check that the name exists before they come here.
  UnicodeString CaptionOf(const char16_t* name) {
    if (auto* i = dynamic_cast<ui::TMenuItem*>(form->FindComponent(name))) return i->Caption();
    return C<ui::TControl>(name)->Caption();
  }
  // GoogleTest makes a new fixture object for each test, so this spares only the repeated Make
  // calls within one test.
  bool themesInstalled_ = false;
};

}  // namespace

// Checks in two passes: a hand-written sample compared exactly, then the program's own table
// compared loosely. The sample guards against a wrong table, the second pass against rows that
// were never applied.
TEST_F(TextsTest, CaptionsAndHintsAreTheEnglishTexts) {
  // Written from the table: control, caption as shown (empty: not checked), hint.
  struct Row {
    const char16_t* control;
    // Only a null pointer skips the check. An empty string is compared like the others, so
    // gbSP_OptionsFileX has to show an empty caption.
    const char* caption;
    const char* hint;
  } rows[] = {
      {u"pSelectDirs", "Check the folders to analyze", nullptr},
      {u"tsScanConfig", "Search", nullptr},
      {u"tsParamsGeneral", "General", nullptr},
      {u"tsProperties", "Properties", nullptr},
      {u"tfFilters01", "Filters 1 ", nullptr},
      {u"cbScanArchives", "Search in archive files (Zip) (*)", nullptr},
      {u"cbAudioSampleRate", "Same sample rate (Hz)", nullptr},
      {u"cbAudioBitrate", "Same bitrate (B/s)", nullptr},
      {u"cbCompareDurationVideo", "Video: Also compare duration", nullptr},
      {u"miProfilesManage", "Manage profiles…  [Ctrl+P]", nullptr},
      {u"miProfileCurrentUpdate", "Update current profile  [Ctrl+U]", nullptr},
      {u"miPathWildcardsAddFolders", "Add folders…", nullptr},
      {u"miScanConfigDefault", "Restore default values", nullptr},
      {u"lModeFileX", "Search for identical files", nullptr},
      {u"cbAllFilesCRC", "Same content", nullptr},
      {u"cbFileSize", "Same size", nullptr},
      {u"lSensibilityNormal", "Default", nullptr},
      {u"lPathWildcardsSupported", "(Supported wildcards: * ?)", nullptr},
      {u"cobFilenameWildcards", nullptr, "(Supported wildcards: * ?)"},
      {u"lAudioMetadataYear2", "years", nullptr},
      {u"gbSP_OptionsFileX", "", nullptr},
      {u"leImageMargin100Value", nullptr, "Edge thickness which will not be analyzed\r\nIf modified, cache will be cleared"},
  };
  TfMain* f = Make();
  // tab captions stand between the theme's trims (the English table adds no blanks)
  auto trimmed = [](const char16_t* control, const std::string& text) {
    // Made a UnicodeString so that the comparisons below look at the text and not at the addresses
    // of two literals.
    const UnicodeString n = control;
    // Tabs on different levels have different trims, so the control's name picks the pair;
    // controls that are not tabs get 0 and 0 and keep their text unchanged.
    const TThemePair t = n == u"tsScanConfig"                        ? ThemeValues.TabMainTrims
                         : n == u"tsParamsGeneral"                   ? ThemeValues.TabParamsTrims
                         : n == u"tsProperties" || n == u"tfFilters01" ? ThemeValues.TabCriteriaTrims
                                                                     : TThemePair{0, 0};
    // First counts the blanks before the text and Second those after it: with trims of 2 and 1,
    // "Search" is expected as two blanks, the word and one blank. The blank that ends "Filters 1 "
    // belongs to the text and comes before the trim.
    return std::string(size_t(t.First), ' ') + text + std::string(size_t(t.Second), ' ');
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::ToUtf8(r.control));
    // A missing control is recorded and the loop goes on, so one wrong name neither hides the
    // other rows nor reaches the lookups below.
    if (!f->FindComponent(r.control)) {
      ADD_FAILURE() << "no such control";
      continue;
    }
    if (r.caption) {
      EXPECT_EQ(platform::ToUtf8(CaptionOf(r.control)), trimmed(r.control, r.caption));
    }
    if (r.hint) {
      EXPECT_EQ(platform::ToUtf8(C<ui::TControl>(r.control)->Hint()), r.hint);
    }
  }
  EXPECT_EQ(f->leDateFrom->EditLabel()->Caption(), u"Min.");
  EXPECT_EQ(f->lFileSizeMax->EditLabel()->Caption(), u"Max.");
  EXPECT_EQ(platform::ToUtf8(f->lVersionLang->Caption()), "v12.003 Rev.0  2025/07/06  (English)");
  EXPECT_EQ(f->cbDateFormat->Items()->Count(), 3);
  EXPECT_EQ(f->cmbImageOrientation->Items()->Count(), 11);
  EXPECT_EQ(platform::ToUtf8(f->cmbImageOrientation->Items()->Strings(10)), "[0° 180°] [±90°]");
  EXPECT_EQ(f->sgFiles->Cells(1, 0), u"Size");
  // Every row of the table whose control exists got its text.
  for (const TCaptionHintRow& r : CaptionHintTable()) {
    // Rows without a control are passed over here; EveryRowOfTheTableNamesAControlOfTheForm is the
    // test that insists on each of them.
    if (!f->FindComponent(r.Control)) continue;
    if (r.HasCaption && !r.Label) {
      // Searches for the text instead of comparing it, because tab captions have the theme's
      // blanks around them.
      EXPECT_NE(CaptionOf(r.Control).find(r.Caption), UnicodeString::npos) << platform::ToUtf8(r.Control);
    }
  }
}

// Loads a small language file and follows its texts into the form: tab captions with extra blanks,
// the version line, and lists that must keep their selection when the texts are applied again.
TEST_F(TextsTest, LanguageFileTextsAndBlankNumbers) {
  const fs::path dir = tmp() / "lang";
  fs::create_directories(dir);
  // Texts 250 to 257 are the numbers of extra blanks, with a negative and a very large one among
  // them. Texts 4 to 7 come back together in the version line checked below.
  ztest::WriteFileBytes(dir / "LangXXx64.lng",
                        "STRINGTABLE DISCARDABLE\nBEGIN\n\t1\t\t\"<LANGUAGE>\"\n\t2\t\t\"<Zelkora>\"\n"
                        "\t4\t\t\"Testish\"\n\t5\t\t\"1.2\"\n\t6\t\t\"3\"\n\t7\t\t\"2026/01/02\"\n"
                        "\t250\t\t\"2\"\n\t251\t\t\"1\"\n\t252\t\t\"1000000\"\n\t253\t\t\"3\"\n"
                        "\t254\t\t\"-4\"\n\t255\t\t\"2\"\n\t256\t\t\"1\"\n\t257\t\t\"0\"\n"
                        "\t10000\t\t\"Suche\"\n\t10402\t\t\"Filter\"\n\t10592\t\t\"Eigenschaften\"\n"
                        "\t10200\t\t\"Allgemein\"\nEND\n");
  TfMain* f = Make(U(dir.string()));
  // The loaded texts are in the language object only; the form shows them after ApplyLanguageTexts
  // further down.
  ASSERT_TRUE(Lang.load()->LoadDll(0));
  // Chosen before the texts are applied, because that step must not lose the user's choice. Three
  // different, non-zero indexes make a reset to the first entry show up.
  f->cbDateFormat->SetItemIndex(2);
  f->cmbImageOrientation->SetItemIndex(4);
  f->cmbVideoOrientation->SetItemIndex(7);
  f->ApplyLanguageTexts();
  // Read from the loaded theme instead of written as numbers, so the expectations hold whatever
  // trims that theme has.
  const TThemePair main = ThemeValues.TabMainTrims, params = ThemeValues.TabParamsTrims,
                   crit = ThemeValues.TabCriteriaTrims;
  auto blanks = [](int n) { return UnicodeString(size_t(n), u' '); };
  // The file's blanks are added to the theme's trims. Here 2 go before and 1 after, so trims of 1
  // and 1 would give three blanks, "Suche" and two blanks.
  EXPECT_EQ(f->tsScanConfig->Caption(), blanks(main.First + 2) + u"Suche" + blanks(main.Second + 1));
  EXPECT_EQ(f->tsParamsGeneral->Caption(), blanks(params.First + 1) + u"Allgemein" + blanks(params.Second));
  // The -4 in the file counts as no blank at all and does not eat into the theme's trim; the 2
  // after it is added as it stands.
  EXPECT_EQ(f->tsProperties->Caption(), blanks(crit.First) + u"Eigenschaften" + blanks(crit.Second + 2));
  // Built from text 5 (1.2), text 6 (3), text 7 (the date) and text 4 (the language's name), with
  // two blanks between the parts.
  EXPECT_EQ(f->lVersionLang->Caption(), u"v1.2 Rev.3  2026/01/02  (Testish)");
  EXPECT_EQ(f->cbDateFormat->ItemIndex(), 2);
  EXPECT_EQ(f->cmbImageOrientation->ItemIndex(), 4);
  EXPECT_EQ(f->cmbVideoOrientation->ItemIndex(), 7);
  // The list offers the files found in the folder by file name, and the loaded one is selected.
  ASSERT_EQ(f->cbLang->Items()->Count(), 1);
  EXPECT_EQ(f->cbLang->Items()->Strings(0), u"LangXXx64.lng");
  EXPECT_EQ(f->cbLang->ItemIndex(), 0);
}

// An existing but empty folder must give a list with no entry and no selection, index -1, and the
// form must still come up.
TEST_F(TextsTest, NoLanguageFileLeavesTheListEmpty) {
  const fs::path dir = tmp() / "none";
  fs::create_directories(dir);
  TfMain* f = Make(U(dir.string()));
  EXPECT_EQ(f->cbLang->Items()->Count(), 0);
  EXPECT_EQ(f->cbLang->ItemIndex(), -1);
}

// Switches between two themes three times. The first round notes the font sizes of each theme and
// the later rounds must repeat them; a size worked out from the control's current size would drift
// a little further with each switch.
TEST_F(TextsTest, PageFontsDoNotAddUpOverThemeSwitches) {
  TfMain* f = Make();
  if (f->cbThemes->Items()->Count() < 2) GTEST_SKIP() << "one theme installed";
  std::vector<int> once[2];
  for (int round = 0; round < 3; ++round)
    for (int t = 0; t < 2; ++t) {
      f->cbThemes->SetItemIndex(t);
      f->ApplyTheme(true);
      std::vector<int> sizes;
      // All six page controls are measured, nested ones included, since a size passed on from a
      // parent could add up on an inner control only.
      for (ui::TPageControl* pc : {f->pcMain, f->pcConfig, f->pcCriteria, f->pcParams, f->pcParamsExpert, f->pcFilters})
        sizes.push_back(pc->Font()->Size());
      if (round == 0) once[t] = sizes;
      else EXPECT_EQ(sizes, once[t]) << round << " " << t;
    }
}

// Each layout must start from the design position. With a design top of 100 the three fonts give
// 96, 98 and 100; offsets added to the current top would give 96, 94 and 94.
TEST_F(TextsTest, FilterLabelsStartFromTheirDesignTopEachTime) {
  TfMain* f = Make();
  auto* l = dynamic_cast<ui::TControl*>(f->FindComponent(u"lMinMaxFileDate"));
  if (!l) GTEST_SKIP() << "the form has no filter label";
  // Read right after Make, so it is the design top only as long as the font in force by then
  // shifts nothing.
  const int design = l->Top();
  // Set straight in ThemeValues and followed by ApplyFontsAndLayout alone; loading a theme at this
  // point would put that theme's font name back.
  ThemeValues.DefaultFont.Name = u"Segoe Print";
  f->ApplyFontsAndLayout();
  EXPECT_EQ(l->Top(), design - 4);
  ThemeValues.DefaultFont.Name = u"Comic Sans MS";
  f->ApplyFontsAndLayout();
  EXPECT_EQ(l->Top(), design - 2);
  // A font without an offset of its own must bring the label back to its start, not leave it where
  // the last font put it.
  ThemeValues.DefaultFont.Name = u"Tahoma";
  f->ApplyFontsAndLayout();
  EXPECT_EQ(l->Top(), design);
}

// Segoe Print gives way to Arial for languages 0x11 and 0x19, and Wind Sans Serif for 0x19 only.
// The last two cases show that another language or another font leaves the theme's choice alone.
TEST_F(TextsTest, JapaneseWithSegoePrintTabsGetArial) {
  // Primary language of the loaded file (text 10) and the theme's tab font.
  const struct {
    int primary;
    const char16_t* font;
    const char16_t* expected;
  } cases[] = {
      {0x11, u"Segoe Print", u"Arial"},          {0x19, u"Segoe Print", u"Arial"},
      {0x19, u"Wind Sans Serif", u"Arial"},      {0x11, u"Wind Sans Serif", u"Wind Sans Serif"},
      {0x09, u"Segoe Print", u"Segoe Print"},    {0x11, u"Tahoma", u"Tahoma"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // Each case has a folder of its own, so its language file is the only one there. The number
    // goes up after the trace has taken it, so trace and folder agree.
    const fs::path dir = tmp() / ("lang" + std::to_string(n++));
    fs::create_directories(dir);
    // The language goes in as a decimal number: 0x11 is written as 17 and 0x19 as 25.
    // PrimaryLanguage is checked below to make sure it was read back as meant.
    ztest::WriteFileBytes(dir / "LangXXx64.lng",
                          "STRINGTABLE DISCARDABLE\nBEGIN\n\t1\t\t\"<LANGUAGE>\"\n\t2\t\t\"<Zelkora>\"\n"
                          "\t4\t\t\"Testish\"\n\t5\t\t\"1.2\"\n\t6\t\t\"3\"\n\t7\t\t\"2026/01/02\"\n"
                          "\t10\t\t\"" + std::to_string(c.primary) + "\"\nEND\n");
    // The form is destroyed before the language object it may still use. Emptying Lang then makes
    // Make create a new TLang for this case's folder; otherwise the first case's folder would stay
    // in use.
    form.reset();
    delete Lang.exchange(nullptr);
    TfMain* f = Make(U(dir.string()));
    ASSERT_TRUE(Lang.load()->LoadDll(0));
    ASSERT_EQ(Lang.load()->PrimaryLanguage(), c.primary);
    // Written after Make, so that the theme loaded with the form cannot overwrite the case's font.
    ThemeValues.TabFont.Name = c.font;
    ThemeValues.TabFont.Size = 11;
    f->AdjustTabFontForLanguage();
    EXPECT_EQ(ThemeValues.TabFont.Name, c.expected);
    // Where the font is replaced, the method must also have passed it on to the page controls, not
    // just changed ThemeValues.
    if (UnicodeString(c.expected) == u"Arial") {
      EXPECT_EQ(platform::ToUtf8(f->pcMain->Font()->Name()), "Arial");
      EXPECT_EQ(platform::ToUtf8(f->pcCriteria->Font()->Name()), "Arial");
    }
  }
}

// Checks only that each picture could be written; the images are left in the artifacts folder to
// be looked at. With a single theme installed it renders that one.
TEST_F(TextsTest, RendersOfTwoThemes) {
  TfMain* f = Make();
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  const int n = std::min(2, f->cbThemes->Items()->Count());
  for (int t = 0; t < n; ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    for (ui::TTabSheet* page : {f->tsMode, f->tsCriteria, f->tsFilters}) {
      f->pcConfig->SetActivePage(page);
      // Theme number and page name keep the files apart, as in theme0_tsMode.png.
      const fs::path out = dir / ("theme" + std::to_string(t) + "_" + platform::ToUtf8(page->Name()) + ".png");
      EXPECT_TRUE(ui::RenderToPng(f->pScanConfigLeft, U(out.string())));
    }
  }
}

// Closes the gap left by the first test, which skips rows without a control: here a misspelt name
// in the table fails.
TEST_F(TextsTest, EveryRowOfTheTableNamesAControlOfTheForm) {
  TfMain* f = Make();
  // The table also names controls of the results page, such as lJobRunningRef, so these must be in
  // place before the texts are applied.
  CreateScanRefs(f->tsScanResult);
  f->ApplyLanguageTexts();
  for (const TCaptionHintRow& r : CaptionHintTable()) EXPECT_NE(f->FindNamed(r.Control), nullptr) << platform::ToUtf8(r.Control);
  // Written from the table.
  const std::pair<const char16_t*, const char*> captions[] = {
      {u"lFilenameWildcards", "having the file name:"}, {u"lPathWildcards", "in the folder:"},
      {u"lMinMaxFileDate", "having a date between:"},   {u"lMinMaxFileSize", "having a size between:"},
      {u"lNumFiles2ScanRef", "Files to analyze"},       {u"lVolumeFoldersDuplRef", "Duplicated Volume"},
      {u"lDurationFoldersRef", "Search duration"},      {u"lJobRunningRef", "Task running"},
  };
  for (const auto& [name, text] : captions) {
    auto* c = dynamic_cast<ui::TControl*>(f->FindNamed(name));
    ASSERT_NE(c, nullptr) << platform::ToUtf8(name);
    EXPECT_EQ(platform::ToUtf8(c->Caption()), text);
  }
}

// First checks what a shipped theme sets, then writes chosen values into ThemeValues and lays out
// again, so that each colour can be traced to its control.
TEST_F(TextsTest, ThemePicturesSplitterAndHistogram) {
  TfMain* f = Make();
  CreateScanRefs(f->tsScanResult);
  ASSERT_GE(f->cbThemes->Items()->Count(), 1);
  f->ApplyTheme(true);
  // the Start pictures: disabled, under the mouse, normal, pressed
  EXPECT_EQ(f->bStart->Images(), ThemeValues.StartImages.get());
  // An assertion that ends the test, because the four picture indexes checked next mean something
  // only with four pictures in the list.
  ASSERT_EQ(ThemeValues.StartImages->Count(), 4) << "the shipped theme has the four Start pictures";
  EXPECT_EQ(f->bStart->ImageIndex(), 2);
  EXPECT_EQ(f->bStart->HotImageIndex(), 1);
  EXPECT_EQ(f->bStart->PressedImageIndex(), 3);
  EXPECT_EQ(f->bStart->DisabledImageIndex(), 0);
  auto* stats = dynamic_cast<ui::TPageControl*>(f->FindNamed(u"pcStatsRef"));
  ASSERT_NE(stats, nullptr);
  // Compares addresses: the page control uses the theme's own image list, not a copy of it.
  EXPECT_EQ(stats->Images(), ThemeValues.StatsTabImages.get());

  // From here on ApplyFontsAndLayout is called without ApplyTheme, which would load the theme's
  // own values over these.
  ThemeValues.SelectDirsBeveled = true;
  ThemeValues.ColorSelectDirs = 0x00336699;
  // a grey: only the lightness change shows, 128 - 0.05 x 255 = 115.25
  ThemeValues.ColorStatsHistoFont = 0x00808080;
  ThemeValues.ColorStatsHistoBack = 0x00102030;
  f->ApplyFontsAndLayout();
  EXPECT_TRUE(f->sSelectDirs->Beveled());
  EXPECT_EQ(f->sSelectDirs->Color(), 0x00336699u);
  EXPECT_EQ(dynamic_cast<ui::TControl*>(f->FindNamed(u"sbStatsHistoRef"))->Color(), 0x00102030u);
  EXPECT_EQ(dynamic_cast<ui::TControl*>(f->FindNamed(u"lHistoTitleRef"))->Font()->Color(), 0x00808080u);
  EXPECT_EQ(dynamic_cast<ui::TControl*>(f->FindNamed(u"lHistoExtRef"))->Font()->Color(), 0x00808080u);
  // The 115.25 worked out above becomes 115, which is 0x73, in each of the three channels because
  // the colour is a grey. The title and the extension label keep the unchanged 0x80.
  EXPECT_EQ(dynamic_cast<ui::TControl*>(f->FindNamed(u"lHistoValRef"))->Font()->Color(), 0x00737373u);
  // Turned off again to show that the layout also takes the bevel away and does not merely add it.
  ThemeValues.SelectDirsBeveled = false;
  f->ApplyFontsAndLayout();
  EXPECT_FALSE(f->sSelectDirs->Beveled());
}

// The splitter lies directly above the file list, so moving it up by 20 makes the list 20 taller,
// and the two must still touch afterwards.
TEST_F(TextsTest, SplitterResizesTheFileListAndDateButtonsShowAGlyph) {
  TfMain* f = Make();
  EXPECT_EQ(f->sSelectDirs->ResizeControl(), f->sgFiles);
  const int h = f->sgFiles->Height();
  // MoveBy returns the distance really moved; the full -20 shows that no size limit cut the move
  // short.
  EXPECT_EQ(f->sSelectDirs->MoveBy(-20), -20);
  EXPECT_EQ(f->sgFiles->Height(), h + 20);
  EXPECT_EQ(f->sSelectDirs->Top() + f->sSelectDirs->Height(), f->sgFiles->Top());
  for (ui::TBitBtn* b : {f->bbDateFrom, f->bbDateTo}) {
    EXPECT_EQ(b->Glyph()->Width(), 16);
    EXPECT_TRUE(b->Caption().empty());
  }
}

// A theme with a widget style has to take the form's tab drawing away, and a plain theme has to
// return it. The test makes such a theme, puts counting handlers on six page controls, and
// switches there and back.
TEST_F(TextsTest, WidgetStyleDrawsTheTabsAndAPlainThemeGivesTheHandlersBack) {
  TfMain* f = Make();
  // a third theme: the first shipped one with a widget style
  const fs::path themes = platform::ToUtf8(ThemesFolder());
  fs::copy(themes / "ZKW Blue", themes / "ZKW Styled", fs::copy_options::recursive);
  std::string ini = ztest::ReadFileBytes(themes / "ZKW Styled" / "Theme.ini");
  // "[Common]" is 8 characters long, so the new key lands right behind the section header, and its
  // leading line break puts it on a line of its own inside that section.
  ini.insert(ini.find("[Common]") + 8, "\r\nVclStyle=Fusion");
  ztest::WriteFileBytes(themes / "ZKW Styled" / "Theme.ini", ini);
  // The list has to be filled again, because the theme folder was copied after the form had read
  // the themes.
  f->ThemeManager->Init(f->cbThemes, u"ZKW Blue");
  const int styled = FindThemeIndex(f->cbThemes, u"ZKW Styled"), plain = FindThemeIndex(f->cbThemes, u"ZKW Blue");
  ASSERT_GE(styled, 0);
  ASSERT_GE(plain, 0);
  // the form's own tab drawing, one handler per page control
  ui::TPageControl* pages[6] = {f->pcMain, f->pcConfig, f->pcCriteria, f->pcFilters, f->pcParams, f->pcParamsExpert};
  int drawn[6] = {};
  // Forgets handlers kept earlier, so that what comes back after the switch can only be the ones
  // set in the next line.
  f->TabDrawHandlers.clear();
  // The index is captured by value, which ties each handler to its own counter; the counters are
  // captured by reference so they can be read at the end.
  for (int i = 0; i < 6; ++i) pages[i]->OnDrawTab = [&drawn, i](ui::TPageControl*, int, const ui::TRect&, bool) { ++drawn[i]; };
  f->cbThemes->SetItemIndex(styled);
  f->ApplyTheme(true);
  EXPECT_TRUE(f->ThemeManager->StyleInUse());
  for (ui::TPageControl* pc : pages) {
    // Both have to be off: the handler is gone and the control no longer asks for owner drawing,
    // which leaves the tabs to the widget style.
    EXPECT_FALSE(pc->OnDrawTab) << platform::ToUtf8(pc->Name());
    EXPECT_FALSE(pc->OwnerDraw()) << platform::ToUtf8(pc->Name());
  }
  f->cbThemes->SetItemIndex(plain);
  f->ApplyTheme(true);
  EXPECT_FALSE(f->ThemeManager->StyleInUse());
  for (int i = 0; i < 6; ++i) {
    // Stops the test when no handler came back, since the next line calls it.
    ASSERT_TRUE(pages[i]->OnDrawTab) << i;
    // Called directly with an empty rectangle; the handler only counts, so nothing needs to be
    // painted.
    pages[i]->OnDrawTab(pages[i], 0, ui::TRect{}, true);
  }
  // If all six controls had been given the first one's handler, the counts would be 6, 0, 0, 0, 0,
  // 0.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(drawn[i], 1) << "each page control has its own handler back: " << i;
}

// The results page's templates exist when the form first loads its theme: their button glyphs and
// pictures come from that load, not only from a later change of theme.
TEST_F(TextsTest, TheFirstThemeLoadDressesTheResultsTemplates) {
  // Neither CreateScanRefs nor ApplyTheme is called here, unlike in the tests around it, because
  // either could hide pictures missing after the first load.
  TfMain* f = Make();
  for (const char16_t* n : {u"sbPauseContinueRef", u"sbStopRef", u"sbFilterFilesRef", u"sbFilterFoldersRef"}) {
    auto* b = dynamic_cast<ui::TSpeedButton*>(f->FindNamed(n));
    ASSERT_NE(b, nullptr) << platform::ToUtf8(n);
    EXPECT_GT(b->Glyph()->Width(), 0) << platform::ToUtf8(n);
  }
  for (const char16_t* n : {u"imLeftRef", u"imStatsFilesRef"}) {
    auto* im = dynamic_cast<ui::TImage*>(f->FindNamed(n));
    ASSERT_NE(im, nullptr) << platform::ToUtf8(n);
    // The missing graphic is tested first, so Empty is not called through a null pointer.
    EXPECT_FALSE(im->Picture()->Graphic() == nullptr || im->Picture()->Graphic()->Empty()) << platform::ToUtf8(n);
  }
}

namespace {

// The results grid's reference takes each theme's cell background; a search's grid copies it.
TEST_F(TextsTest, TheResultsGridReferenceTakesTheThemesCellBackground) {
  TfMain* f = Make();
  ASSERT_GE(f->cbThemes->Items()->Count(), 2);
  // Collects the colours really seen on the grid: two entries at the end prove that the switch
  // changed it, which equal values in both themes could not.
  std::set<uint32_t> seen;
  for (int t = 0; t < 2; ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    auto* ref = dynamic_cast<ui::TDrawGrid*>(f->FindNamed(u"dgScanRef"));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->Color(), ThemeValues.ColorCellBack) << t;
    seen.insert(ref->Color());
  }
  EXPECT_EQ(seen.size(), 2u) << "the two shipped themes differ in their cell background";
}

}  // namespace

namespace {

// The panels of the pages take the theme's right-panel colour, and the About, Service and
// Archives targets show their texts.
TEST_F(TextsTest, PagePanelsTakeTheThemeAndTheAboutAndServiceTargetsTheirTexts) {
  // Goes through the panels under two themes, since a panel left out of the theme code could match
  // the first one by chance.
  TfMain* f = Make();
  const char16_t* panels[] = {u"pAbout",         u"pAboutZkw",      u"pHelp",          u"pFilters",
                              u"pFileX",         u"pProperties1",   u"pParams",        u"pParamsGeneral",
                              u"pParamsClouds",  u"pParamsSearch",  u"pParamsAdvanced", u"pParamsExpert0",
                              u"pParamsExpert1", u"pParamsExpert2", u"pParamsExpert3", u"pParamsExpert4"};
  ASSERT_GE(f->cbThemes->Items()->Count(), 2);
  for (int t = 0; t < 2; ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    for (const char16_t* n : panels) {
      auto* c = dynamic_cast<ui::TControl*>(f->FindNamed(n));
      ASSERT_NE(c, nullptr) << platform::ToUtf8(n);
      EXPECT_EQ(c->Color(), ThemeValues.ColorPanelRightBack) << platform::ToUtf8(n) << " theme " << t;
    }
    auto* right = dynamic_cast<ui::TControl*>(f->FindNamed(u"pScanConfigRight"));
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->Font()->Name(), ThemeValues.DefaultFont.Name);
  }
  // The page's content is on its panel.
  EXPECT_EQ(f->pSelectDirs->Parent(), f->FindNamed(u"pScanConfigRight"));
  EXPECT_EQ(f->lVersionLang->Parent(), f->FindNamed(u"pAboutZkw"));
  // Uses EXPECT_NE because GoogleTest's ASSERT macros cannot be used in a function that returns a
  // value; a missing control gives an empty string, so the caller's check goes on without a null
  // pointer.
  auto caption = [&](const char16_t* n) {
    auto* c = dynamic_cast<ui::TControl*>(f->FindNamed(n));
    EXPECT_NE(c, nullptr) << platform::ToUtf8(n);
    return c ? platform::ToUtf8(c->Caption()) : std::string();
  };
  const std::string version = caption(u"lVersionAppli");
  EXPECT_FALSE(version.empty());
  // The label shows the version without the product's name, and the next check ties it to
  // GetProductLabel called with the same choices.
  EXPECT_EQ(version.find("Zelkora"), std::string::npos) << version;
  EXPECT_EQ(version, platform::ToUtf8(GetProductLabel(0, false, u" ", 0, false)));
  // The blank after the last extension is part of the caption, here and in the next list.
  EXPECT_EQ(caption(u"lArchivesScanRegularArchives"), ".7Z .TAR .XZ .WIM .ZIP .CB7 .CBT .CBZ ");
  EXPECT_EQ(caption(u"lArchivesScanUnalterableArchives"), ".AR .ARJ .GZ .BZ2 .CAB .DMG .ISO .LZH .LZMA .MSI .RAR .CBR ");
  auto* computer = dynamic_cast<ui::TLabeledEdit*>(f->FindNamed(u"leComputerName"));
  ASSERT_NE(computer, nullptr);
  // Zero-filled and passed one byte short, so the name stays terminated even if the system cuts it
  // off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(platform::ToUtf8(computer->Text()), std::string(host));
  EXPECT_EQ(caption(u"lScanResultLeft"), platform::ToUtf8(LangText(10001)));
}

}  // namespace

namespace {

// The tree of places draws its check boxes with the theme's pictures.
TEST_F(TextsTest, TheTreeTakesTheThemesCheckBoxPictures) {
  TfMain* f = Make();
  ASSERT_GE(f->cbThemes->Items()->Count(), 2);
  std::vector<QImage> checked;
  for (int t = 0; t < 2; ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    // The entry's text in the theme list is also its folder name, which leads to the picture files
    // the list is compared with.
    const fs::path folder = fs::path(platform::ToUtf8(ThemesFolder())) /
                            platform::ToUtf8(f->cbThemes->Items()->Strings(t)) / "Common" / "TreeExCheckBox";
    ui::TImageList* list = f->ilTreeExCheckBoxes;
    ASSERT_EQ(list->Count(), 6);
    for (int i = 0; i < 6; ++i) {
      QImage file(QString::fromStdString((folder / (std::to_string(i) + ".png")).string()));
      ASSERT_FALSE(file.isNull()) << folder << " " << i;
      // Sized like the list's pictures, so the size check below compares the list with the file.
      ui::TBitmap b(list->Width(), list->Height());
      ASSERT_TRUE(list->GetBitmap(i, &b));
      // Both sides are brought to one pixel format, so that a difference means different pixels
      // and not a different way of storing them.
      const QImage shown = b.Image().convertToFormat(QImage::Format_ARGB32);
      EXPECT_EQ(shown.size(), file.size()) << i;
      EXPECT_EQ(shown, file.convertToFormat(QImage::Format_ARGB32)) << "theme " << t << " box " << i;
      // Keeps one box per theme. A failed assertion in the loops leaves the test, so both entries
      // exist when they are compared at the end.
      if (i == 1) checked.push_back(shown);
    }
  }
  EXPECT_NE(checked[0], checked[1]) << "the two themes' boxes differ";
}

}  // namespace
