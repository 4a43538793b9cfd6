/*
 * Installs the add-on archives into the program folders and then uses what they contain: the
 * language library, the end-of-scan sound and the two themes. The themes are loaded one after the
 * other into a form that offers named images, glyph bitmaps and a panel through TThemeTargets,
 * while colours and image lists land in the global ThemeValues. The form paints from that global
 * and is saved as a PNG per theme. The archives must be installed before the theme manager is
 * initialised, and ThemeTargets must be set before a theme is loaded. The log is searched at the
 * end, so a warning from an earlier step fails the test too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"
#include "ui/StdCtrls.h"
#include "ui/Styles.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// A window with the theme's named controls laid out, so a grab shows what the theme drew.
class PreviewForm : public TForm, public TThemeTargets {
 public:
  // Builds the controls in fixed rows: the ribbon on top, stretched images at y 76, glyphs and the
  // panel at y 144, and the paint box for the image lists from y 184 down.
  explicit PreviewForm(TComponent* owner) : TForm(owner) {
    SetClientWidth(640);
    SetClientHeight(330);
    int x = 8, y = 76;
    for (const char16_t* n : {u"imgRibbon", u"imScanConfig", u"imScanResultLeft", u"imParamsLeft", u"imAboutLeft",
                              u"imHelpLeft", u"imLeftRef", u"imProgressRef", u"imStatsFilesRef", u"imStatsFoldersRef"}) {
      auto* im = new TImage(this);
      im->SetName(n);
      im->SetParent(this);
      // The map is still empty for the first name alone, so imgRibbon gets the full-width strip.
      // It must stay first in the list.
      if (images.empty()) {
        im->SetBounds(0, 0, 640, 60);
      } else {
        im->SetBounds(x, y, 60, 60);
        im->SetStretch(true);
        x += 64;
      }
      images[n] = im;
    }
    x = 8;
    for (const char16_t* n : {u"sbImages", u"sbVideos", u"sbAudios", u"sbPauseContinueRef", u"sbStopRef",
                              u"sbFilterFTimageRef", u"sbFilterFTvideoRef", u"sbFilterFTaudioRef",
                              u"sbFilterFilesRef", u"sbFilterFoldersRef"}) {
      auto* im = new TImage(this);
      im->SetName(n);
      im->SetParent(this);
      im->SetBounds(x, 144, 32, 32);
      x += 36;
      glyphs[n] = im;
      // The theme draws into this separate bitmap; the image on the form shows it after
      // ThemeGlyphsChanged has copied it over.
      bitmaps[n] = std::make_unique<TBitmap>();
    }
    auto* p = new TPanel(this);
    p->SetName(u"pRightRef");
    p->SetParent(this);
    p->SetBounds(400, 144, 232, 32);
    controls[u"pRightRef"] = p;
    lists = new TPaintBox(this);
    lists->SetParent(this);
    lists->SetBounds(0, 184, 640, 146);
    // Reads ThemeValues when painting, not when the form is built, so one form can show whichever
    // theme was loaded last.
    lists->OnPaint = [this](TObject*) {
      const TThemeValues& tv = ThemeValues;
      TCanvas* c = lists->Canvas();
      c->Brush()->SetColor(tv.ColorMainBack);
      c->FillRect(Rect(0, 0, 640, 146));
      int xx = 8;
      for (TImageList* l : {tv.MainTabImages.get(), tv.TreeExCheckBoxImages.get(), tv.Column0Images.get(),
                            tv.CellIconImages.get(), tv.ScanTabCloseImages.get()})
        for (int i = 0; i < l->Count(); ++i, xx += l->Width() + 4) l->Draw(c, xx, 8, i);
      xx = 8;
      for (int i = 0; i < tv.StartImages->Count(); ++i, xx += 150) tv.StartImages->Draw(c, xx, 40, i);
      xx = 8;
      // At most six pictures per list are drawn, because the twelve progress frames would take up
      // too much of the row.
      for (TImageList* l : {tv.GroupIconsNormal.get(), tv.ProgressCellFrames.get()})
        for (int i = 0; i < std::min(l->Count(), 6); ++i, xx += l->Width() + 4) l->Draw(c, xx, 92, i);
    };
  }
  // The three lookups test count first, since operator[] on a map would insert an empty entry for
  // an unknown name. An unknown name gives null.
  TImage* ThemeImage(const UnicodeString& n) override { return images.count(n) ? images[n] : nullptr; }
  TBitmap* ThemeGlyph(const UnicodeString& n) override { return bitmaps.count(n) ? bitmaps[n].get() : nullptr; }
  TControl* ThemeControl(const UnicodeString& n) override { return controls.count(n) ? controls[n] : nullptr; }
  void ThemeGlyphsChanged() override {
    for (auto& [n, im] : glyphs) im->Picture()->Assign(bitmaps[n].get());
  }
  // These maps hold plain pointers to controls created with the form as owner; the bitmaps below
  // belong to their map through unique_ptr.
  std::map<UnicodeString, TImage*> images, glyphs;
  std::map<UnicodeString, std::unique_ptr<TBitmap>> bitmaps;
  std::map<UnicodeString, TControl*> controls;
  TPaintBox* lists;
};

UnicodeString Addon(const char* name) { return platform::FromUtf8((fs::path(ZELKORA_ADDONS_DIR) / name).string()); }

}  // namespace

class ShippedAddons : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    Application->Initialize();
    RegistrySettings = TRegistrySettings{};
    SetDefaultRegistryValues(true);
  }
  // The form behind ThemeTargets is local to the test and already destroyed here, so the pointer
  // is cleared first. Reading an empty ini text then replaces the values left in ThemeValues by
  // the last theme.
  void TearDown() override {
    ThemeTargets = nullptr;
    TStyleManager::SetSystemStyle();
    ReadThemeKeys(TMemIniFile::FromText(u""), ThemeValues);
    WithPlainLog::TearDown();
  }
};

TEST_F(ShippedAddons, ArchivesUnpackIntoTheProgramFolders) {
  const AnsiString key = AddOnArchiveKey();
  const UnicodeString pw = AddOnArchivePassword();
  // InstallLib returns false when it succeeds, hence ASSERT_FALSE.
  ASSERT_FALSE(InstallLib(Addon("Lang_x64.lib"), LangFolder(), key, pw, u"", u"x", u""));
  ASSERT_FALSE(InstallLib(Addon("Misc1.lib"), GetMisc1Dir(), key, pw, u"", u"x", u""));
  ASSERT_FALSE(InstallLib(Addon("Themes.lib"), ThemesFolder(), key, pw, u"", u"x", u""));
  // The language file is the English table itself.
  TLang lang(LangFolder(), u"<Zelkora>");
  ASSERT_EQ(lang.DllCount(), 1);
  EXPECT_EQ(lang.LanguageNameAt(0), u"English");
  EXPECT_EQ(lang.LoadedDllFile(), u"");
  ASSERT_EQ(lang.LoadDllByName(UnicodeString(u"LangEN") + kLangFileSuffix), 0);
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL));
  // A number missing from the built-in table is expected to give an empty text from the library as
  // well.
  EXPECT_EQ(lang.Text(11956), ExeLangTable().Find(11956) ? *ExeLangTable().Find(11956) : u"");
  const fs::path sound = fs::path(platform::ToUtf8(GetMisc1Dir())) / "ScanEnd.mp3";
  ASSERT_TRUE(fs::exists(sound));
  EXPECT_EQ(ztest::ReadFileBytes(sound).substr(0, 3), "ID3") << "an MP3 file";

  PreviewForm form(nullptr);
  ThemeTargets = &form;
  TThemeManager m;
  TComboBox combo(nullptr);
  // The default settings from SetUp decide which theme is preselected, here ZKW Blue.
  m.Init(&combo, RegistrySettings.Theme);
  ASSERT_EQ(combo.Items()->Count(), 2);
  EXPECT_EQ(combo.ItemText(), u"ZKW Blue");
  // Goes two levels up from the executable: /build/bin/tests gives /build/test-artifacts.
  const fs::path artifacts = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-artifacts";
  fs::create_directories(artifacts);
  for (const char16_t* theme : {u"ZKW Blue", u"ZKW Night"}) {
    SCOPED_TRACE(platform::ToUtf8(theme));
    m.LoadTheme(theme);
    EXPECT_EQ(m.CurrentThemeName(), theme);
    const TThemeValues& tv = ThemeValues;
    EXPECT_EQ(tv.StartImages->Count(), 4);
    EXPECT_EQ(tv.MainTabImages->Count(), 9);
    EXPECT_EQ(tv.TreeExCheckBoxImages->Count(), 6);
    EXPECT_EQ(tv.StatsTabImages->Count(), 4);
    EXPECT_EQ(tv.Column0Images->Count(), 3);
    EXPECT_EQ(tv.ScanTabImages->Count(), 3);
    EXPECT_EQ(tv.ScanTabCloseImages->Count(), 3);
    EXPECT_EQ(tv.GroupIconsNormal->Count(), 4);
    EXPECT_EQ(tv.GroupIconsSmall->Count(), 4);
    EXPECT_EQ(tv.CellIconImages->Count(), 1);
    EXPECT_EQ(tv.ProgressCellFrames->Count(), 12);
    EXPECT_NE(tv.BackgroundPicture, nullptr);
    EXPECT_NE(tv.ModeCheckedPicture, nullptr);
    EXPECT_EQ(form.images[u"imgRibbon"]->Picture()->Width(), 600);
    EXPECT_EQ(form.bitmaps[u"sbAudios"]->Width(), 24);
    EXPECT_NE(tv.ColorMainBack, THEME_DEFAULT_COLOR);
    EXPECT_NE(tv.DefaultFont.Color, THEME_DEFAULT_COLOR);
    // Of the two themes, ZKW Night alone is expected to bring a style into use.
    EXPECT_EQ(m.StyleInUse(), UnicodeString(theme) == u"ZKW Night");
    // Every key is set: nothing reads as the missing-key red.
    const TMemIniFile ini(ThemesFolder() + u"/" + theme + u"/Theme.ini");
// THEME_KEYS applies this macro to its key list. The section and key names are turned into
// strings; kind and def are not needed to test for presence.
#define THEME_KEY_PRESENT(section, key, kind, def) \
    EXPECT_TRUE(ini.ValueExists(u"" #section, u"" #key)) << #key;
    THEME_KEYS(THEME_KEY_PRESENT)
#undef THEME_KEY_PRESENT
    form.SetColor(tv.ColorMainBack);
    const std::string file = "theme_" + platform::ToUtf8(theme) + ".png";
    EXPECT_TRUE(RenderToPng(&form, platform::FromUtf8((artifacts / file).string())));
  }
  const std::string log = LogText();
  EXPECT_EQ(log.find("Warning"), std::string::npos) << "the shipped themes load without a warning";
  EXPECT_EQ(log.find("Error"), std::string::npos);
  EXPECT_NE(log.find("ProgressCell.lib installation succeed"), std::string::npos);
}
