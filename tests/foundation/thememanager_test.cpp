/*
 * Checks TThemeManager by building small theme folders on disk, loading them and looking at what
 * comes out. A load shows in three places: the global ThemeValues, the controls of the form behind
 * the global ThemeTargets, and the log. The fixture sets these globals up before each of its tests
 * and puts them back afterwards, because they outlive a single TThemeManager. Tests usually call
 * MakeTheme first, then damage or replace single files, and only then call LoadTheme, so a changed
 * result can be traced to that one file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "foundation/CharCrypt.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "settings/RegistrySettings.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"
#include "ui/StdCtrls.h"
#include "ui/Styles.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// A window with the theme controls by name.
class TargetsForm : public TForm, public TThemeTargets {
 public:
  // Images and panels are created with the form as owner, so they go away with it and the maps
  // hold plain pointers to them. Glyphs are bitmaps without an owner, so their map keeps them in
  // unique_ptr. The glyphs start empty, which is why a width of 0 later means that nothing was
  // loaded.
  explicit TargetsForm(TComponent* owner) : TForm(owner) {
    for (const char16_t* n : {u"imgRibbon", u"imScanConfig", u"imScanResultLeft", u"imParamsLeft", u"imAboutLeft",
                              u"imHelpLeft", u"imLeftRef", u"imProgressRef", u"imStatsFilesRef", u"imStatsFoldersRef"}) {
      auto* im = new TImage(this);
      im->SetName(n);
      im->SetParent(this);
      images[n] = im;
    }
    for (const char16_t* n : {u"sbImages", u"sbVideos", u"sbAudios", u"sbPauseContinueRef", u"sbStopRef",
                              u"sbFilterFTimageRef", u"sbFilterFTvideoRef", u"sbFilterFTaudioRef",
                              u"sbFilterFilesRef", u"sbFilterFoldersRef"})
      glyphs[n] = std::make_unique<TBitmap>();
    for (const char16_t* n : {u"pRightRef", u"dgScanRef"}) {
      auto* p = new TPanel(this);
      p->SetName(n);
      p->SetParent(this);
      controls[n] = p;
    }
  }
  // The lookup tests count first because operator[] on a map would insert an entry for an unknown
  // name. An unknown name gives null and leaves the map unchanged.
  TImage* ThemeImage(const UnicodeString& n) override { return images.count(n) ? images[n] : nullptr; }
  TBitmap* ThemeGlyph(const UnicodeString& n) override { return glyphs.count(n) ? glyphs[n].get() : nullptr; }
  TControl* ThemeControl(const UnicodeString& n) override { return controls.count(n) ? controls[n] : nullptr; }
  std::map<UnicodeString, TImage*> images;
  std::map<UnicodeString, std::unique_ptr<TBitmap>> glyphs;
  std::map<UnicodeString, TControl*> controls;
};

// Writes a picture of one solid colour and creates the missing parent folders first. The single
// colour lets a test tell from one pixel which theme a picture came from, and the size tells which
// file.
void SavePng(const fs::path& p, int w, int h, TColor c) {
  fs::create_directories(p.parent_path());
  TBitmap b(w, h);
  b.Canvas()->Brush()->SetColor(c);
  b.Canvas()->FillRect(Rect(0, 0, w, h));
  b.SaveToFile(platform::FromUtf8(p.string()));
}

// XORs each byte with the key, repeated over the length of the file: with a 3-byte key, byte 4
// uses key[1]. The key must not be empty, since the index is taken modulo its size. Applying the
// same key again would restore the picture.
void Scramble(const fs::path& png, const fs::path& out, const AnsiString& key) {
  std::string bytes = ztest::ReadFileBytes(png);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
  ztest::WriteFileBytes(out, bytes);
}

// Every picture of a theme, with a size that fits its list.
const std::vector<std::pair<const char*, std::pair<int, int>>>& ThemeFiles() {
  // The number of names in a folder is what the load test expects in the matching list, for
  // example 9 in Common/MainTabs and 4 in Scan/ilIconGP/Small. A new entry here therefore changes
  // expected counts below. The ribbon and the progress frames are not in the table, because
  // MakeTheme writes them with other names and steps.
  static const std::vector<std::pair<const char*, std::pair<int, int>>> files = {
      {"Common/Start/0-Disabled.png", {140, 47}},  {"Common/Start/1-RollOver.png", {140, 47}},
      {"Common/Start/2-Default.png", {140, 47}},   {"Common/Start/3-Down.png", {140, 47}},
      {"Common/MainTabs/0.png", {24, 24}},         {"Common/MainTabs/1.png", {24, 24}},
      {"Common/MainTabs/2.png", {24, 24}},         {"Common/MainTabs/3.png", {24, 24}},
      {"Common/MainTabs/4.png", {24, 24}},         {"Common/MainTabs/5.png", {24, 24}},
      {"Common/MainTabs/6.png", {24, 24}},         {"Common/MainTabs/7.png", {24, 24}},
      {"Common/MainTabs/8.png", {24, 24}},         {"Common/TreeExCheckBox/0.png", {15, 15}},
      {"Common/TreeExCheckBox/1.png", {15, 15}},   {"Common/TreeExCheckBox/2.png", {15, 15}},
      {"Common/TreeExCheckBox/3.png", {15, 15}},   {"Common/TreeExCheckBox/4.png", {15, 15}},
      {"Common/TreeExCheckBox/5.png", {15, 15}},   {"Common/imFond.png", {64, 64}},
      {"Common/imFondGrey.png", {64, 64}},         {"Common/ModeChecked.png", {16, 16}},
      {"Common/ModeUnchecked.png", {16, 16}},      {"Common/imScanConfig.png", {40, 30}},
      {"Common/imXxxLeft.png", {30, 60}},          {"Common/SelectGP/Photos.bmp", {32, 32}},
      {"Common/SelectGP/Videos.bmp", {32, 32}},    {"Common/SelectGP/Audios.bmp", {32, 32}},
      {"Scan/imLeft/imLeft.png", {30, 60}},        {"Scan/Progress/0-Normal.png", {60, 10}},
      {"Scan/ilColumn0/00-GroupId.png", {18, 20}}, {"Scan/ilColumn0/01-NumFiles.png", {18, 20}},
      {"Scan/ilColumn0/02-VolDupl.png", {18, 20}}, {"Scan/Stats/Sheets/imStatsFiles.png", {40, 40}},
      {"Scan/Stats/ilTabs/0-imFiles.png", {9, 8}}, {"Scan/Stats/ilTabs/1-imHisto.png", {9, 8}},
      {"Scan/Stats/ilTabs/2-imHisto.png", {9, 8}}, {"Scan/Stats/ilTabs/3-imFolders.png", {9, 8}},
      {"Scan/Stats/Sheets/imStatsFolders.png", {40, 40}}, {"Scan/ilTab/0-Default.png", {200, 40}},
      {"Scan/ilTab/1-Selected.png", {200, 40}},    {"Scan/ilTab/2-Rollover.png", {200, 40}},
      {"Scan/ilTabClose/0-Default.png", {18, 18}}, {"Scan/ilTabClose/1-Rollover.png", {18, 18}},
      {"Scan/ilTabClose/2-Down.png", {18, 18}},    {"Scan/ilIconGP/Normal/0-FileX.png", {48, 60}},
      {"Scan/ilIconGP/Normal/1-Image.png", {48, 60}}, {"Scan/ilIconGP/Normal/2-Video.png", {48, 60}},
      {"Scan/ilIconGP/Normal/3-Audio.png", {48, 60}}, {"Scan/ilIconGP/Small/0-FileX.png", {24, 30}},
      {"Scan/ilIconGP/Small/1-Image.png", {24, 30}}, {"Scan/ilIconGP/Small/2-Video.png", {24, 30}},
      {"Scan/ilIconGP/Small/3-Audio.png", {24, 30}}, {"Scan/IconCells/0-Anomaly.png", {16, 16}},
      {"Scan/PauseStop/Pause.bmp", {24, 24}},      {"Scan/PauseStop/Stop.bmp", {24, 24}},
      {"Scan/ilFilterGP/FilterImage.bmp", {24, 24}}, {"Scan/ilFilterGP/FiltersVideo.bmp", {24, 24}},
      {"Scan/ilFilterGP/FiltersAudio.bmp", {24, 24}}, {"Scan/ilFilterFileX/FilterFiles.bmp", {24, 24}},
      {"Scan/ilFilterFileX/FilterFolders.bmp", {24, 24}},
  };
  return files;
}

// Gives each test a themes folder, a form to receive pictures and fresh settings, on top of the
// log that WithPlainLog provides.
class ThemeManagerTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    Application->Initialize();
    // The settings are a global, so a theme name stored by an earlier test would otherwise still
    // be there.
    RegistrySettings = TRegistrySettings{};
    themes = fs::path(platform::ToUtf8(ThemesFolder()));
    fs::create_directories(themes);
    form = new TargetsForm(nullptr);
    // LoadTheme receives no form; it reaches the controls through this global, so it has to be set
    // before a test loads a theme.
    ThemeTargets = form;
  }
  void TearDown() override {
    // The global is cleared before the form is deleted, so it never points to a freed form.
    ThemeTargets = nullptr;
    delete form;
    TStyleManager::SetSystemStyle();
    // Keys absent from an ini take their defaults, so reading an empty text resets the values that
    // the last test loaded.
    ReadThemeKeys(TMemIniFile::FromText(u""), ThemeValues);
    WithPlainLog::TearDown();
  }
  // A theme with every picture, its colour, and a Theme.ini.
  fs::path MakeTheme(const std::string& name, TColor color, const std::string& ini) {
    const fs::path dir = themes / name;
    // Pictures that stay in place give a complete theme, and tests that need a gap remove files
    // afterwards.
    for (const auto& [file, size] : ThemeFiles()) SavePng(dir / file, size.first, size.second, color);
    const fs::path ribbon = dir / "Common/Ribbon/Ribbon.png";
    SavePng(ribbon, 300, 40, color);
    Scramble(ribbon, dir / "Common/Ribbon/Ribbon.pngx", ThemePictureKey());
    // The plain ribbon is deleted after scrambling, so a ribbon seen on the form can only have
    // come from Ribbon.pngx.
    fs::remove(ribbon);
    // Gives 000.png to 002.png. The fixed "00" prefix keeps the names at three digits only while n
    // stays below 10.
    for (int n = 0; n < 3; ++n) SavePng(dir / ("Scan/ProgressCell/Anim/00" + std::to_string(n) + ".png"), 66, 66, color);
    ztest::WriteFileBytes(dir / "Theme.ini", ini);
    return dir;
  }
  // Counts in the whole log text so far, so results add up over several loads within one test. A
  // count of 1 after two loads means that only one of them wrote the message.
  size_t Count(const std::string& needle) const {
    const std::string log = LogText();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  fs::path themes;
  // Owned by the fixture: created in SetUp and deleted in TearDown.
  TargetsForm* form = nullptr;
};

// Colours are written red first, while TColor keeps red in the lowest byte. So 0x102030 is
// expected back as 0x302010, and 0x405060 as 0x605040. Keys left out, such as the one for
// ColorRibbonBack, are there to show the defaults.
const char kIni[] =
    "[Common]\nColorMainBack=0x102030\nPcMainTabHeight=33\nMenuOwnerDraw=1\n"
    "DefaultFont=(Arial, 9, 0x00, 0x000000)\n[Scan]\nColorCellBack=0x405060\n";

}  // namespace

// The two folders starting with "__" and the loose readme.txt must not appear as themes.
TEST_F(ThemeManagerTest, InitListsThemeFoldersOnlyAndSelects) {
  MakeTheme("ZKW Blue", clBlue, kIni);
  MakeTheme("Night", clBlack, kIni);
  fs::create_directories(themes / "__VclStyles");
  fs::create_directories(themes / "__Fonts");
  ztest::WriteFileBytes(themes / "readme.txt", "x");
  TThemeManager m;
  TComboBox combo(nullptr);
  // Init raises the counter before it logs, so starting at 4 gives "Step 5" in both the begin and
  // the end line.
  StepCounter = 4;
  m.Init(&combo, u"Night");
  // A set makes the check independent of the order in which the folders are listed.
  std::set<UnicodeString> names;
  for (int i = 0; i < combo.Items()->Count(); ++i) names.insert(combo.Items()->Strings(i));
  EXPECT_EQ(names, (std::set<UnicodeString>{u"ZKW Blue", u"Night"}));
  EXPECT_EQ(combo.ItemText(), u"Night");
  EXPECT_EQ(Count("Begin Step 5"), 1u);
  EXPECT_EQ(Count("End Step 5"), 1u);
  // A theme whose folder is gone: the first one is selected, the setting is left alone.
  RegistrySettings.Theme = u"Gone";
  m.Init(&combo, u"Gone");
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(RegistrySettings.Theme, u"Gone");
  // The search respects case: "night" does not find "Night". It reports -1 and leaves the
  // selection where it was.
  EXPECT_EQ(FindThemeIndex(&combo, u"night"), -1);
  EXPECT_EQ(combo.ItemIndex(), 0);
}

// The plain successful load: values from the ini, lists filled from their folders, and pictures,
// glyphs and colours handed to the form.
TEST_F(ThemeManagerTest, LoadFillsValuesListsPicturesAndGlyphs) {
  MakeTheme("ZKW Blue", clBlue, kIni);
  TThemeManager m;
  m.LoadTheme(u"ZKW Blue");
  const TThemeValues& tv = ThemeValues;
  EXPECT_EQ(tv.ColorMainBack, 0x302010);
  EXPECT_EQ(tv.PcMainTabHeight, 33);
  EXPECT_TRUE(tv.MenuOwnerDraw);
  EXPECT_EQ(tv.ColorRibbonBack, THEME_DEFAULT_COLOR);
  // The list counts from here on follow the file table, and the three progress frames come from
  // MakeTheme.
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
  EXPECT_EQ(tv.ProgressCellFrames->Count(), 3);
  ASSERT_NE(tv.BackgroundPicture, nullptr);
  ASSERT_NE(tv.BackgroundGreyPicture, nullptr);
  EXPECT_EQ(form->images[u"imgRibbon"]->Picture()->Width(), 300);
  // A height of 60 instead of the ribbon's 40 shows that a left-hand picture was loaded, since
  // those are 30 by 60.
  EXPECT_EQ(form->images[u"imHelpLeft"]->Picture()->Height(), 60);
  // Widths tell the sources apart: bitmaps from Common/SelectGP are 32 wide, those under Scan are
  // 24.
  EXPECT_EQ(form->glyphs[u"sbVideos"]->Width(), 32);
  EXPECT_EQ(form->glyphs[u"sbFilterFoldersRef"]->Width(), 24);
  // The panel gets ColorCellBack from the [Scan] section, with its bytes in TColor order.
  EXPECT_EQ(form->controls[u"pRightRef"]->Color(), 0x605040);
  EXPECT_FALSE(m.StyleInUse());
  EXPECT_EQ(Count("Theme pictures missing"), 0u);
  EXPECT_EQ(Count("Warning"), 0u);
}

// Missing pictures do not make the load fail. Each kind has its own way to cope: a list gets
// shorter, the grey background has a substitute, and glyphs and images are emptied.
TEST_F(ThemeManagerTest, MissingPicturesAreSkippedAndLoggedOnce) {
  const fs::path dir = MakeTheme("ZKW Blue", clBlue, kIni);
  fs::remove(dir / "Common/MainTabs/3.png");
  fs::remove(dir / "Common/imFondGrey.png");
  fs::remove(dir / "Common/SelectGP/Audios.bmp");
  fs::remove(dir / "Scan/PauseStop/Stop.bmp");
  fs::remove(dir / "Scan/imLeft/imLeft.png");
  TThemeManager m;
  // The image is given a picture beforehand, so finding it empty after the load proves that it was
  // cleared and not merely left untouched.
  form->images[u"imLeftRef"]->Picture()->LoadFromFile(platform::FromUtf8((dir / "Common/imFond.png").string()));
  m.LoadTheme(u"ZKW Blue");
  const TThemeValues& tv = ThemeValues;
  // Nine files less 3.png give eight entries; no blank entry is put in for the gap.
  EXPECT_EQ(tv.MainTabImages->Count(), 8);
  ASSERT_NE(tv.BackgroundGreyPicture, nullptr) << "the background stands in for the grey one";
  EXPECT_EQ(form->glyphs[u"sbImages"]->Width(), 0) << "one media glyph missing clears all three";
  // Pause and stop are handled one by one, unlike the three media glyphs: losing Stop.bmp leaves
  // the pause glyph in place.
  EXPECT_EQ(form->glyphs[u"sbStopRef"]->Width(), 0);
  EXPECT_EQ(form->glyphs[u"sbPauseContinueRef"]->Width(), 24);
  EXPECT_EQ(form->images[u"imLeftRef"]->Picture()->Graphic(), nullptr);
  // Five files are gone but one message is expected, with the missing names gathered in it.
  EXPECT_EQ(Count("Theme pictures missing or unreadable"), 1u);
  EXPECT_EQ(Count("MainTabs/3.png"), 1u);
}

TEST_F(ThemeManagerTest, FramesStopAtTheFirstGapAndScrambledFramesFollow) {
  const fs::path dir = MakeTheme("ZKW Blue", clBlue, kIni);
  const fs::path anim = dir / "Scan/ProgressCell/Anim";
  for (int n = 0; n < 12; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", n);
    // Frames 000 to 006 and 008 to 011 exist. Reading stops at the missing 007, so 7 frames count
    // and the later four are ignored.
    if (n != 7) SavePng(anim / name, 66, 66, clRed);
  }
  TThemeManager m;
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 7);
  for (int n = 0; n < 2; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", n);
    // Adds 000.pngx and 001.pngx beside the plain frames. The scrambled files are numbered from
    // 000 on their own, so the expected total is 7 + 2 = 9.
    Scramble(anim / name, anim / (std::string(name) + "x"), ThemePictureKey());
  }
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 9);
}

TEST_F(ThemeManagerTest, ProgressCellArchiveIsUnpackedOnce) {
  // The test packs a real archive with the command line tool, so it is skipped where neither
  // program name is on the path.
  if (platform::FindOnPath("7zz").empty() && platform::FindOnPath("7z").empty()) GTEST_SKIP() << "no 7-Zip";
  const fs::path dir = MakeTheme("ZKW Blue", clBlue, kIni);
  const fs::path cell = dir / "Scan/ProgressCell";
  // The archive: the frames, packed with the archive password, then XORed with the key.
  const fs::path stage = tmp() / "stage";
  fs::create_directories(stage);
  // The frames are moved out of the theme, so they can only come back by unpacking the archive.
  fs::rename(cell / "Anim", stage / "Anim");
  const std::string tool = platform::FindOnPath("7zz").empty() ? platform::FindOnPath("7z") : platform::FindOnPath("7zz");
  // The command changes to the stage folder first, so the archive holds "Anim" as a relative path
  // and unpacks to an Anim folder beside it.
  const std::string cmd = "cd '" + stage.string() + "' && '" + tool + "' a -t7z -bd -p'" +
                          platform::ToUtf8(AddOnArchivePassword()) + "' '" + (cell / "ProgressCell.lib").string() +
                          "' Anim >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The XOR comes after packing because it covers the finished archive file. Unpacking has to undo
  // the two steps in the opposite order.
  ASSERT_EQ(XorFile(platform::FromUtf8((cell / "ProgressCell.lib").string()), AddOnArchiveKey()), 0);
  TThemeManager m;
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 3);
  EXPECT_TRUE(fs::exists(cell / "Anim/000.png"));
  // Anim now exists, so the second load uses it. The success message is still expected only once,
  // and the archive stays on disk.
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 3);
  EXPECT_EQ(Count("ProgressCell.lib installation succeed"), 1u);
  EXPECT_TRUE(fs::exists(cell / "ProgressCell.lib"));
  // A damaged archive: logged, the load goes on without frames.
  fs::remove_all(cell / "Anim");
  ztest::WriteFileBytes(cell / "ProgressCell.lib", "not an archive");
  // The call returns true even for this damaged archive, so the failure has to be read from the
  // log.
  EXPECT_TRUE(m.InstallProgressCellLib(platform::FromUtf8(cell.string())));
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 0);
  EXPECT_EQ(m.CurrentThemeName(), u"ZKW Blue");
  // Anim is still absent after the direct call, so LoadTheme tries again. That makes at least two
  // failure messages.
  EXPECT_GE(Count("ProgressCell.lib installation failed!"), 2u);
}

// A style name can stand for a built-in style or for a sheet file in __VclStyles. A name that
// cannot be used is logged and the current look is kept.
TEST_F(ThemeManagerTest, StylesByNameBySheetAndTheirFailures) {
  MakeTheme("ZKW Blue", clBlue, kIni);
  fs::create_directories(themes / "__VclStyles");
  ztest::WriteFileBytes(themes / "__VclStyles" / "Custom.qss", "QWidget { background: #203040; }");
  ztest::WriteFileBytes(themes / "__VclStyles" / "Broken.qss", "QWidget { background: #203040; ");
  ztest::WriteFileBytes(themes / "__VclStyles" / "Fusion.qss", "this file is never read {");
  TThemeManager m;
  // "Fusion.qss" matches a built-in style once the extension is dropped, and that wins over the
  // file of the same name, whose invalid text does no harm.
  m.LoadStyle(u"Fusion.qss");
  EXPECT_EQ(TStyleManager::ActiveStyleName().size() > 0, true);
  EXPECT_TRUE(SameText(TStyleManager::ActiveStyleName(), u"Fusion"));
  EXPECT_FALSE(TStyleManager::StyleSheetActive());
  m.LoadStyle(u"Custom.qss");
  EXPECT_TRUE(TStyleManager::StyleSheetActive());
  m.LoadStyle(u"Missing.qss");
  EXPECT_EQ(Count("Missing VCL Style: Missing.qss"), 1u);
  EXPECT_TRUE(TStyleManager::StyleSheetActive()) << "the previous look stays";
  // The sheet lacks its closing brace. A sheet that does not parse is reported with the same
  // message as one that does not exist.
  m.LoadStyle(u"Broken.qss");
  EXPECT_EQ(Count("Missing VCL Style: Broken.qss"), 1u);
  // A name that leads out of the styles folder is treated as a missing style.
  m.LoadStyle(u"../../etc/passwd");
  EXPECT_EQ(Count("Missing VCL Style: ../../etc/passwd"), 1u);
  // An empty name means no custom style, so the active sheet is removed.
  m.LoadStyle(u"");
  EXPECT_FALSE(TStyleManager::StyleSheetActive());
  // Through a theme: the flag follows the value.
  ztest::WriteFileBytes(themes / "ZKW Blue" / "Theme.ini", std::string(kIni) + "[Common]\nVclStyle=Fusion\n");
  ztest::WriteFileBytes(themes / "ZKW Blue" / "Theme.ini", "[Common]\nVclStyle=Fusion\n");
  m.LoadTheme(u"ZKW Blue");
  EXPECT_TRUE(m.StyleInUse());
  EXPECT_TRUE(SameText(TStyleManager::ActiveStyleName(), u"Fusion"));
}

TEST_F(ThemeManagerTest, PrivateFontsOneGoodOneBad) {
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(font)) GTEST_SKIP() << "no DejaVu font";
  fs::create_directories(themes / "__Fonts");
  fs::copy_file(font, themes / "__Fonts" / "Good.ttf");
  // Plain text under a font extension, so the file is found but cannot be registered. It must
  // appear in the log and stay out of FontFiles.
  ztest::WriteFileBytes(themes / "__Fonts" / "Bad.ttf", "not a font at all");
  {
    TThemeManager m;
    ASSERT_EQ(m.FontFiles().size(), 1u);
    EXPECT_NE(platform::ToUtf8(m.FontFiles()[0]).find("Good.ttf"), std::string::npos);
    const std::string log = LogText();
    // The search respects case, so "Loaded:" does not match inside "Not loaded:" and the two
    // headings get separate positions.
    const size_t loaded = log.find("Loaded:"), notLoaded = log.find("Not loaded:");
    ASSERT_NE(loaded, std::string::npos);
    ASSERT_NE(notLoaded, std::string::npos);
    // The good font has to be listed between the two headings. If it were absent, find would give
    // npos, the largest size_t, and the check would fail.
    EXPECT_LT(log.find("Good.ttf", loaded), notLoaded);
    EXPECT_GT(log.find("Bad.ttf", loaded), notLoaded);
  }
}

TEST_F(ThemeManagerTest, SwitchingTwiceKeepsOnlyTheLastThemesPictures) {
  const fs::path a = MakeTheme("ZKW Blue", clBlue, kIni);
  const fs::path b = MakeTheme("Night", clBlack, "[Common]\nColorMainBack=0x000000\n");
  // Night is made smaller than the other theme, with 8 tab pictures against 9 and 3 small icons
  // against 4. Entries left over from an earlier load would show up as larger counts.
  fs::remove(b / "Common/MainTabs/8.png");
  fs::remove(b / "Scan/ilIconGP/Small/3-Audio.png");
  TThemeManager m;
  m.LoadTheme(u"Night");
  m.LoadTheme(u"ZKW Blue");
  m.LoadTheme(u"Night");
  EXPECT_EQ(m.CurrentThemeName(), u"Night");
  EXPECT_EQ(ThemeValues.MainTabImages->Count(), 8);
  EXPECT_EQ(ThemeValues.GroupIconsSmall->Count(), 3);
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 3);
  EXPECT_EQ(ThemeValues.ColorMainBack, 0);
  TBitmap first;
  ASSERT_TRUE(ThemeValues.StartImages->GetBitmap(0, &first));
  // Black is Night's colour, so this pixel shows that the pictures were replaced as well as
  // counted correctly.
  EXPECT_EQ(first.Canvas()->Pixel(5, 5), clBlack);
}

// Follows the fallback in stages: a bad ini value, then a ribbon that cannot be decoded, then a
// default theme that fails as well.
TEST_F(ThemeManagerTest, ABrokenThemeFallsBackToTheDefaultTheme) {
  MakeTheme("ZKW Blue", clBlue, kIni);
  MakeTheme("Broken", clRed, "[Common]\nColorMainBack=0x000000\nPcMainTabHeight=abc\n");
  TThemeManager m;
  TComboBox combo(nullptr);
  // Init ties the combo to the manager, so the fallback in LoadTheme can move its selection along
  // with the stored setting.
  m.Init(&combo, u"Broken");
  RegistrySettings.Theme = u"Broken";
  m.LoadTheme(u"Broken");
  EXPECT_EQ(m.CurrentThemeName(), u"ZKW Blue");
  EXPECT_EQ(RegistrySettings.Theme, u"ZKW Blue");
  EXPECT_EQ(combo.ItemText(), u"ZKW Blue");
  // Broken sets this colour to 0, so 0x302010 shows that its values were replaced by those of the
  // default theme.
  EXPECT_EQ(ThemeValues.ColorMainBack, 0x302010);
  EXPECT_EQ(ThemeValues.MainTabImages->Count(), 9);
  EXPECT_EQ(Count("Key=Common/PcMainTabHeight"), 1u);
  EXPECT_NE(LogText().find("Broken/Theme.ini"), std::string::npos);
  // A ribbon scrambled with another key does not decode: the same fallback.
  const fs::path ribbon = themes / "Broken/Common/Ribbon/Ribbon.pngx";
  // The ini is made valid again, so the ribbon is the only thing left that can make this theme
  // fail.
  ztest::WriteFileBytes(themes / "Broken/Theme.ini", "[Common]\nColorMainBack=0x000000\n");
  SavePng(tmp() / "r.png", 10, 10, clRed);
  Scramble(tmp() / "r.png", ribbon, "another key");
  m.LoadTheme(u"Broken");
  EXPECT_EQ(m.CurrentThemeName(), u"ZKW Blue");
  EXPECT_NE(LogText().find("Ribbon.pngx"), std::string::npos);
  // When the default theme fails too: plain defaults.
  ztest::WriteFileBytes(themes / "ZKW Blue/Theme.ini", "[Scan]\nStatsDurationFormat=\n");
  m.LoadTheme(u"Broken");
  EXPECT_EQ(ThemeValues.ColorMainBack, THEME_DEFAULT_COLOR);
  // 40 is the built-in height; 33 would mean that values from the earlier load had survived. Lists
  // and the ribbon are emptied for the same reason.
  EXPECT_EQ(ThemeValues.PcMainTabHeight, 40);
  EXPECT_EQ(ThemeValues.MainTabImages->Count(), 0);
  EXPECT_EQ(form->images[u"imgRibbon"]->Picture()->Graphic(), nullptr);
  EXPECT_EQ(Count("Key=Scan/StatsDurationFormat"), 1u);
}

// Loading must need nothing beyond read access: the ribbon is held open by another handle, the
// files are read-only and the ribbon folder cannot be written.
TEST_F(ThemeManagerTest, PicturesLoadFromAReadOnlyFolderAndWhileOpenElsewhere) {
  const fs::path dir = MakeTheme("ZKW Blue", clBlue, kIni);
  platform::File other;
  ASSERT_TRUE(other.Open(platform::FromUtf8((dir / "Common/Ribbon/Ribbon.pngx").string()), platform::FileAccess::Read,
                         platform::FileShare::Read, platform::FileDisposition::OpenExisting));
  // Only files are changed here, because a folder without its execute bit could not be entered by
  // the iterator or by the load.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(dir / "Common/Ribbon", fs::perms::owner_read | fs::perms::owner_exec);
  TThemeManager m;
  m.LoadTheme(u"ZKW Blue");
  EXPECT_EQ(form->images[u"imgRibbon"]->Picture()->Width(), 300);
  EXPECT_EQ(ThemeValues.ProgressCellFrames->Count(), 3);
  // Deleting a file needs write permission on its folder, so the rights are given back for the
  // later cleanup.
  fs::permissions(dir / "Common/Ribbon", fs::perms::owner_all);
}

// Needs neither themes nor the form, so it runs without the fixture.
TEST(ThemePlaces, FoldersAndNamedHandles) {
  EXPECT_EQ(VclStylesFolder(), ThemesFolder() + u"/__VclStyles");
  EXPECT_EQ(ThemesFolder(), GetWorkingDir() + u"/Exe/12.005/Themes");
  EXPECT_EQ(ThemesLibPath(), GetInstallDir() + u"/Themes.lib");
  TForm f(nullptr);
  f.SetName(u"f");
  auto* named = new TPanel(&f);
  named->SetName(u"pNamed");
  auto* inner = new TPanel(named);
  inner->SetName(u"pInner");
  auto* unnamed = new TPanel(&f);
  // No parent is set on these panels, so pInner can only be reached through its owner pNamed. The
  // walk creates handles for named controls at both levels and for the form itself, and passes
  // over the unnamed panel.
  CreateNamedHandles(&f);
  EXPECT_TRUE(f.HandleAllocated());
  EXPECT_TRUE(named->HandleAllocated());
  EXPECT_TRUE(inner->HandleAllocated());
  EXPECT_FALSE(unnamed->HandleAllocated());
}

// ReadThemeSetting goes to the registry and not to the settings in memory: it returns the stored
// name while RegistrySettings.Theme says "Other". With nothing stored it returns an empty string.
TEST_F(ThemeManagerTest, ThemeSettingIsReadStraightFromTheStore) {
  EXPECT_EQ(ReadThemeSetting(), u"");
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\Misc", true));
    reg.WriteString(u"Theme", u"ZKW Night");
  }
  RegistrySettings.Theme = u"Other";
  EXPECT_EQ(ReadThemeSetting(), u"ZKW Night");
}
