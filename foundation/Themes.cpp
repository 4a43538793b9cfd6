/*
 * Loads a named theme from its folder into the shared ThemeValues and the controls behind
 * ThemeTargets, and falls back to the default theme on failure. LoadTheme wraps LoadThemeOnce,
 * which reads Theme.ini, then the pictures, and applies the style last because the style may take
 * its colours from the values just read. A missing picture is usually just collected in missing_
 * and logged, while an exception drops the whole theme, with failedAt_ telling the log where.
 * Fonts are tied to the manager's lifetime. Init must come before LoadTheme if the combo box is to
 * follow a fallback.
 */
#include "foundation/Themes.h"

#include <algorithm>

#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/fsutil.h"
#include "platform/registry.h"
#include "settings/RegistrySettings.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"
#include "ui/StdCtrls.h"
#include "ui/Styles.h"

using namespace ui;

// May be null: values and image lists still load then, and the steps that fill controls or glyphs
// are skipped.
TThemeTargets* ThemeTargets = nullptr;

namespace {

const char16_t kSrc[] = u"Themes";

UnicodeString Path(const UnicodeString& themeFolder, const char16_t* relative) { return themeFolder + relative; }

// The pictures of each image list, in index order (relative to the theme folder).
struct ListFiles {
  // A member pointer, so one table serves loading and clearing: `tv.*l.list` reaches the list
  // named by the entry in whichever TThemeValues is at hand.
  std::unique_ptr<TImageList> TThemeValues::*list;
  // A file's position becomes its image index as long as all files before it are there, since
  // fillList skips a missing one.
  std::vector<const char16_t*> files;
};

// Split from LastLists because LoadThemeOnce fills these before the search pictures and those at
// the very end; ResetThemeValues must walk both.
const std::vector<ListFiles>& FirstLists() {
  static const std::vector<ListFiles> lists = {
      {&TThemeValues::StartImages,
       {u"/Common/Start/0-Disabled.png", u"/Common/Start/1-RollOver.png", u"/Common/Start/2-Default.png",
        u"/Common/Start/3-Down.png"}},
      {&TThemeValues::MainTabImages,
       {u"/Common/MainTabs/0.png", u"/Common/MainTabs/1.png", u"/Common/MainTabs/2.png", u"/Common/MainTabs/3.png",
        u"/Common/MainTabs/4.png", u"/Common/MainTabs/5.png", u"/Common/MainTabs/6.png", u"/Common/MainTabs/7.png",
        u"/Common/MainTabs/8.png"}},
      {&TThemeValues::TreeExCheckBoxImages,
       {u"/Common/TreeExCheckBox/0.png", u"/Common/TreeExCheckBox/1.png", u"/Common/TreeExCheckBox/2.png",
        u"/Common/TreeExCheckBox/3.png", u"/Common/TreeExCheckBox/4.png", u"/Common/TreeExCheckBox/5.png"}},
  };
  return lists;
}

// This list and kStatsTabs stand alone because they are filled in between single pictures. A
// further list of this sort must also be added to the loop in ResetThemeValues, or its old images
// survive a reset.
const ListFiles kColumn0 = {&TThemeValues::Column0Images,
                            {u"/Scan/ilColumn0/00-GroupId.png", u"/Scan/ilColumn0/01-NumFiles.png",
                             u"/Scan/ilColumn0/02-VolDupl.png"}};
const ListFiles kStatsTabs = {&TThemeValues::StatsTabImages,
                              {u"/Scan/Stats/ilTabs/0-imFiles.png", u"/Scan/Stats/ilTabs/1-imHisto.png",
                               u"/Scan/Stats/ilTabs/2-imHisto.png", u"/Scan/Stats/ilTabs/3-imFolders.png"}};

const std::vector<ListFiles>& LastLists() {
  static const std::vector<ListFiles> lists = {
      {&TThemeValues::ScanTabCloseImages,
       {u"/Scan/ilTabClose/0-Default.png", u"/Scan/ilTabClose/1-Rollover.png", u"/Scan/ilTabClose/2-Down.png"}},
      {&TThemeValues::GroupIconsNormal,
       {u"/Scan/ilIconGP/Normal/0-FileX.png", u"/Scan/ilIconGP/Normal/1-Image.png",
        u"/Scan/ilIconGP/Normal/2-Video.png", u"/Scan/ilIconGP/Normal/3-Audio.png"}},
      {&TThemeValues::GroupIconsSmall,
       {u"/Scan/ilIconGP/Small/0-FileX.png", u"/Scan/ilIconGP/Small/1-Image.png", u"/Scan/ilIconGP/Small/2-Video.png",
        u"/Scan/ilIconGP/Small/3-Audio.png"}},
      {&TThemeValues::CellIconImages, {u"/Scan/IconCells/0-Anomaly.png"}},
  };
  return lists;
}

struct GlyphFile {
  const char16_t* control;
  const char16_t* file;
};
const GlyphFile kModeGlyphs[] = {{u"sbImages", u"/Common/SelectGP/Photos.bmp"},
                                 {u"sbVideos", u"/Common/SelectGP/Videos.bmp"},
                                 {u"sbAudios", u"/Common/SelectGP/Audios.bmp"}};
const GlyphFile kReferenceGlyphs[] = {{u"sbPauseContinueRef", u"/Scan/PauseStop/Pause.bmp"},
                                      {u"sbStopRef", u"/Scan/PauseStop/Stop.bmp"},
                                      {u"sbFilterFTimageRef", u"/Scan/ilFilterGP/FilterImage.bmp"},
                                      {u"sbFilterFTvideoRef", u"/Scan/ilFilterGP/FiltersVideo.bmp"},
                                      {u"sbFilterFTaudioRef", u"/Scan/ilFilterGP/FiltersAudio.bmp"},
                                      {u"sbFilterFilesRef", u"/Scan/ilFilterFileX/FilterFiles.bmp"},
                                      {u"sbFilterFoldersRef", u"/Scan/ilFilterFileX/FilterFolders.bmp"}};

// A null graphic empties the picture; the control itself stays.
void ClearGraphic(TPicture* p) { p->Assign(static_cast<const TGraphic*>(nullptr)); }

// Loads a glyph; false (glyph cleared) when the file is missing or does not decode.
bool LoadGlyph(TBitmap* glyph, const UnicodeString& path) {
  // A glyph that the targets do not offer counts as loaded, so it neither lands in missing_ nor
  // makes the media-kind set incomplete.
  if (!glyph) return true;
  if (platform::PathIsFile(path)) {
    try {
      TPicture pic;
      pic.LoadFromFile(path);
      glyph->Assign(pic.Graphic());
      return true;
    } catch (const platform::Exception&) {
    }
  }
  // Reached when the file is absent and also after a swallowed decoding exception, so no glyph of
  // the former theme stays behind.
  glyph->SetSize(0, 0);
  return false;
}

}  // namespace

UnicodeString ThemesFolder() { return GetWorkingDir() + u"/Exe/" + kVersionFolder + u"/Themes"; }
UnicodeString VclStylesFolder() { return ThemesFolder() + u"/__VclStyles"; }
UnicodeString ThemesLibPath() { return GetInstallDir() + u"/Themes.lib"; }
// Depends on the manager's current name, which is why LoadThemeOnce sets name_ before it asks for
// the folder.
UnicodeString CurrentThemeFolder(const TThemeManager& m) { return ThemesFolder() + u"/" + m.CurrentThemeName(); }

// Also selects the entry it finds. The comparison is exact, case included; without a match it
// returns -1 and leaves the selection alone.
int32_t FindThemeIndex(TComboBox* combo, const UnicodeString& name) {
  if (!combo) return -1;
  for (int i = 0; i < combo->Items()->Count(); ++i)
    if (combo->Items()->Strings(i) == name) {
      combo->SetItemIndex(i);
      return i;
    }
  return -1;
}

TThemeManager::TThemeManager() { AddFonts(); }

TThemeManager::~TThemeManager() { RemoveFonts(); }

// Offers the subfolders of the themes folder as choices but loads no theme. A folder that cannot
// be opened leaves the box empty.
void TThemeManager::Init(TComboBox* combo, const UnicodeString& name) {
  const int32_t step = ++StepCounter;
  LogIfPresent(kSrc, __LINE__, u"Init", u"Begin Step " + IntToStr(step), LOG_INIT);
  combo_ = combo;
  if (combo) {
    combo->Items()->Clear();
    platform::Folder dir;
    if (dir.Open(ThemesFolder()) == 0) {
      UnicodeString entry;
      platform::FileEntryInfo info;
      while (dir.Next(entry, info)) {
        // The style and font folders lie beside the themes and must not be offered as themes.
        if (!info.IsFolder || entry == u"__VclStyles" || entry == u"__Fonts") continue;
        combo->Items()->Add(entry);
      }
    }
    // FindThemeIndex has already selected `name` if it exists. The first entry is taken only when
    // nothing is selected, so an unknown name still leaves a usable choice.
    if (FindThemeIndex(combo, name) < 0 && combo->Items()->Count() > 0 && combo->ItemIndex() < 0)
      combo->SetItemIndex(0);
  }
  LogIfPresent(kSrc, __LINE__, u"Init", u"End Step " + IntToStr(step), LOG_INIT);
}

// Clears what a half-finished load may have left, so that the default theme does not mix with
// pictures of the failed one.
void TThemeManager::ResetThemeValues() {
  TThemeValues& tv = ThemeValues;
  // An empty ini text makes each key read as absent, so the values come from ReadThemeKeys'
  // handling of absent keys rather than from a theme.
  ReadThemeKeys(TMemIniFile::FromText(u""), tv);
  for (auto* lists : {&FirstLists(), &LastLists()})
    for (const ListFiles& l : *lists) (tv.*l.list)->Clear();
  for (const ListFiles* l : {&kColumn0, &kStatsTabs}) (tv.*l->list)->Clear();
  tv.ScanTabImages->Clear();
  tv.ProgressCellFrames->Clear();
  // These four are raw owning pointers; they are set to null after the delete so that a later
  // reset or load does not meet a dangling one.
  for (TPicture** p : {&tv.BackgroundPicture, &tv.BackgroundGreyPicture, &tv.ModeCheckedPicture,
                       &tv.ModeUncheckedPicture}) {
    delete *p;
    *p = nullptr;
  }
  if (TThemeTargets* t = ThemeTargets) {
    for (const char16_t* n : {u"imgRibbon", u"imScanConfig", u"imScanResultLeft", u"imParamsLeft", u"imAboutLeft",
                              u"imHelpLeft", u"imLeftRef", u"imProgressRef", u"imStatsFilesRef", u"imStatsFoldersRef"})
      if (TImage* im = t->ThemeImage(n)) ClearGraphic(im->Picture());
    for (const GlyphFile& g : kModeGlyphs)
      if (TBitmap* b = t->ThemeGlyph(g.control)) b->SetSize(0, 0);
    for (const GlyphFile& g : kReferenceGlyphs)
      if (TBitmap* b = t->ThemeGlyph(g.control)) b->SetSize(0, 0);
    t->ThemeGlyphsChanged();
  }
  styleInUse_ = false;
}

// Up to two attempts: the named theme, then the default. When the default itself was asked for and
// failed, it is not tried again and the reset values remain. The exceptions caught here do not
// reach the caller.
void TThemeManager::LoadTheme(const UnicodeString& name) {
  try {
    LoadThemeOnce(name);
    return;
  } catch (const platform::Exception& e) {
    // Must be logged before the second attempt, which overwrites failedAt_.
    LogIfPresent(kSrc, __LINE__, u"LoadTheme", e.Message, LOG_ERROR,
                 ThemesFolder() + u"/" + name + u"/Theme.ini\r\nKey=" + failedAt_);
  }
  ResetThemeValues();
  if (name != kDefaultThemeName) {
    try {
      LoadThemeOnce(kDefaultThemeName);
    } catch (const platform::Exception& e) {
      LogIfPresent(kSrc, __LINE__, u"LoadTheme", e.Message, LOG_ERROR,
                   ThemesFolder() + u"/" + kDefaultThemeName + u"/Theme.ini\r\nKey=" + failedAt_);
      ResetThemeValues();
    }
  }
  // Reached only after a failure: name, setting and combo box move to the default together, even
  // if that failed to load too. A successful load returns earlier and leaves the setting and the
  // box as they were.
  name_ = kDefaultThemeName;
  RegistrySettings.Theme = kDefaultThemeName;
  FindThemeIndex(combo_, kDefaultThemeName);
}

// One attempt without any clean-up of its own: an exception leaves values and controls partly
// changed, and LoadTheme resets them.
void TThemeManager::LoadThemeOnce(const UnicodeString& name) {
  TThemeValues& tv = ThemeValues;
  TThemeTargets* targets = ThemeTargets;
  name_ = name;
  missing_.clear();
  const UnicodeString folder = CurrentThemeFolder(*this);
  failedAt_ = u"Common/VclStyle";
  const TMemIniFile ini(folder + u"/Theme.ini");
  const UnicodeString style = ReadThemeVclStyle(ini);
  styleInUse_ = !style.empty();
  // failedAt_ is handed over by address so that the log can name the key being read when an
  // exception comes.
  ReadThemeKeys(ini, tv, &failedAt_);

  const auto image = [&](const char16_t* control) { return targets ? targets->ThemeImage(control) : nullptr; };
  // Notes the path before testing it, so an exception in the load that follows is reported with
  // the right file. False means the file is absent and has been added to missing_.
  const auto need = [&](const UnicodeString& path) {
    failedAt_ = path;
    if (platform::PathIsFile(path)) return true;
    missing_.push_back(path);
    return false;
  };
  const auto fillList = [&](const ListFiles& l) {
    TImageList* list = (tv.*l.list).get();
    list->Clear();
    for (const char16_t* f : l.files) {
      const UnicodeString p = Path(folder, f);
      if (need(p)) AddPngToImageList(list, p);
    }
  };
  // A missing file empties the control, because the picture of the previous theme would otherwise
  // remain.
  const auto picture = [&](const char16_t* control, const char16_t* file) {
    const UnicodeString p = Path(folder, file);
    TImage* im = image(control);
    if (need(p)) {
      if (im) LoadThemePicture(p, im);
    } else if (im) {
      ClearGraphic(im->Picture());
    }
  };

  // The ribbon, scrambled.
  {
    const UnicodeString p = Path(folder, u"/Common/Ribbon/Ribbon.pngx");
    // Called just for its record; the load below runs whatever the result.
    need(p);
    if (TImage* im = image(u"imgRibbon")) LoadScrambledPicture(p, im);
  }
  // Stored pictures.
  failedAt_ = u"/Common/imFond.png";
  LoadOptionalPicture(Path(folder, u"/Common/imFond.png"), tv.BackgroundPicture);
  LoadOptionalPicture(Path(folder, u"/Common/imFondGrey.png"), tv.BackgroundGreyPicture);
  LoadOptionalPicture(Path(folder, u"/Common/ModeChecked.png"), tv.ModeCheckedPicture);
  LoadOptionalPicture(Path(folder, u"/Common/ModeUnchecked.png"), tv.ModeUncheckedPicture);
  // Without a grey background of its own, the theme's normal background stands in for it.
  if (!tv.BackgroundGreyPicture) LoadOptionalPicture(Path(folder, u"/Common/imFond.png"), tv.BackgroundGreyPicture);
  // Picture controls of the pages.
  picture(u"imScanConfig", u"/Common/imScanConfig.png");
  for (const char16_t* c : {u"imScanResultLeft", u"imParamsLeft", u"imAboutLeft", u"imHelpLeft"})
    picture(c, u"/Common/imXxxLeft.png");
  // The media-kind glyphs: all three or none.
  if (targets) {
    bool all = true;
    for (const GlyphFile& g : kModeGlyphs) {
      const UnicodeString p = Path(folder, g.file);
      failedAt_ = p;
      if (!LoadGlyph(targets->ThemeGlyph(g.control), p)) {
        all = false;
        missing_.push_back(p);
      }
    }
    // One failure empties all three: if just Videos.bmp is missing, Photos and Audios are cleared
    // as well, while missing_ names Videos.bmp alone.
    if (!all)
      for (const GlyphFile& g : kModeGlyphs)
        if (TBitmap* b = targets->ThemeGlyph(g.control)) b->SetSize(0, 0);
  }
  // The first image lists.
  for (const ListFiles& l : FirstLists()) fillList(l);
  // Reference colours.
  if (targets) {
    // Needs the colours from ReadThemeKeys above.
    for (const char16_t* c : {u"pRightRef", u"dgScanRef"})
      if (TControl* ctl = targets->ThemeControl(c)) ctl->SetColor(tv.ColorCellBack);
  }
  // Search pictures.
  picture(u"imLeftRef", u"/Scan/imLeft/imLeft.png");
  picture(u"imProgressRef", u"/Scan/Progress/0-Normal.png");
  fillList(kColumn0);
  picture(u"imStatsFilesRef", u"/Scan/Stats/Sheets/imStatsFiles.png");
  fillList(kStatsTabs);
  picture(u"imStatsFoldersRef", u"/Scan/Stats/Sheets/imStatsFolders.png");
  // The progress-cell animation.
  {
    const UnicodeString cell = Path(folder, u"/Scan/ProgressCell");
    // Must precede the frame loops, since unpacking may be what puts the Anim files in place.
    InstallProgressCellLib(cell);
    TImageList* frames = tv.ProgressCellFrames.get();
    frames->Clear();
    frames->SetColorDepth(cd32Bit);
    frames->SetDrawingStyle(dsTransparent);
    frames->SetSize(66, 66);
    // Frames are numbered without gaps from 000, and the first one that cannot be added ends the
    // loop: with 000, 001 and 003 present, two frames load. The expected end is not recorded as
    // missing.
    for (uint32_t n = 0;; ++n) {
      const UnicodeString p = cell + u"/Anim/" + PadLeftW(IntToStr(n), 3, u'0') + u".png";
      failedAt_ = p;
      if (AddPngToImageList(frames, p)) break;
    }
    // Scrambled frames count from 000 again and are appended after any plain ones. They are
    // decoded in memory, so no unscrambled file is written.
    for (uint32_t n = 0;; ++n) {
      const UnicodeString p = cell + u"/Anim/" + PadLeftW(IntToStr(n), 3, u'0') + u".pngx";
      failedAt_ = p;
      TCryptBuffer buf;
      buf.Init();
      if (!platform::PathIsFile(p) || buf.LoadFile(p) != 0) {
        // Released by hand because the guard below does not exist yet at this point.
        buf.Release();
        break;
      }
      // Releases the buffer at the end of each pass and also when decoding throws. Being declared
      // before png and bmp, it is destroyed after them.
      struct Releaser {
        TCryptBuffer& b;
        ~Releaser() { b.Release(); }
      } rel{buf};
      buf.XorKey(ThemePictureKey());
      TPngImage png;
      buf.LoadPng(&png);
      TBitmap bmp;
      bmp.Assign(&png);
      frames->Add(&bmp, nullptr);
    }
    // Only an animation without a single frame, plain or scrambled, is reported, under the name of
    // its first file.
    if (frames->Count() == 0) missing_.push_back(cell + u"/Anim/000.png");
  }
  // The last image lists; a rollover tab that does not decode gives way to the selected one.
  {
    TImageList* tabs = tv.ScanTabImages.get();
    tabs->Clear();
    for (const char16_t* f : {u"/Scan/ilTab/0-Default.png", u"/Scan/ilTab/1-Selected.png"}) {
      const UnicodeString p = Path(folder, f);
      if (need(p)) AddPngToImageList(tabs, p);
    }
    const UnicodeString rollover = Path(folder, u"/Scan/ilTab/2-Rollover.png");
    if (need(rollover)) {
      // The one list picture whose decoding error is caught here; any other exception of this kind
      // would reject the whole theme. The selected tab takes index 2, so the rollover index stays
      // valid.
      try {
        AddPngToImageList(tabs, rollover);
      } catch (const platform::Exception&) {
        AddPngToImageList(tabs, Path(folder, u"/Scan/ilTab/1-Selected.png"));
      }
    }
  }
  for (const ListFiles& l : LastLists()) fillList(l);
  // Reference glyphs, each on its own.
  if (targets) {
    for (const GlyphFile& g : kReferenceGlyphs) {
      const UnicodeString p = Path(folder, g.file);
      if (!LoadGlyph(targets->ThemeGlyph(g.control), p)) missing_.push_back(p);
    }
    // Called once after both glyph groups are loaded, so the targets see the finished set.
    targets->ThemeGlyphsChanged();
  }
  // Missing pictures give one warning with all paths, and the theme still counts as loaded.
  if (!missing_.empty()) {
    UnicodeString list;
    for (const UnicodeString& m : missing_) list += m + u"\r\n";
    LogIfPresent(kSrc, __LINE__, u"LoadTheme", u"Theme pictures missing or unreadable", LOG_WARNING, list);
  }
  failedAt_ = u"Common/VclStyle";
  LoadStyle(style);
}

// Unpacks the animation archive on first use. True means that unpacking failed; false covers
// success, no archive, and frames already present.
bool TThemeManager::InstallProgressCellLib(const UnicodeString& folder) {
  const UnicodeString archive = folder + u"/ProgressCell.lib";
  if (!platform::PathIsFile(archive)) return false;
  // Either form of the first frame shows that the archive was unpacked before, which spares the
  // work on later loads.
  if (platform::PathIsFile(folder + u"/Anim/000.png") || platform::PathIsFile(folder + u"/Anim/000.pngx")) return false;
  if (InstallLib(archive, folder, AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u"")) {
    LogIfPresent(kSrc, __LINE__, u"InstallProgressCellLib", u"ProgressCell.lib installation failed!", LOG_ERROR,
                 archive);
    return true;
  }
  LogIfPresent(kSrc, __LINE__, u"InstallProgressCellLib", u"ProgressCell.lib installation succeed", LOG_INIT,
               archive);
  return false;
}

// Takes the style from the ini value: empty gives the system style, a registered name that style,
// and anything else is tried as a style sheet file. A failure is logged and does not reject the
// theme.
void TThemeManager::LoadStyle(const UnicodeString& value) {
  if (value.empty()) {
    TStyleManager::SetSystemStyle();
    return;
  }
  // Reduces the value to a bare style name: "Sub/Dark.Blue.vsf" loses the folder, then the last
  // extension, and gives "Dark.Blue". A leading dot is kept, so ".vsf" does not become empty.
  UnicodeString base = value;
  const size_t slash = base.rfind(u'/');
  if (slash != UnicodeString::npos) base = base.substr(slash + 1);
  const size_t dot = base.rfind(u'.');
  if (dot != UnicodeString::npos && dot > 0) base = base.substr(0, dot);
  if (TStyleManager::IsRegistered(base)) {
    TStyleManager::SetStyle(base);
    // The style draws tab bars, boxes and edits itself: in the theme's colours, so that the
    // theme's font colours stay readable on them.
    const TThemeValues& tv = ThemeValues;
    TStyleColors c;
    c.Window = tv.ColorMainBack;
    c.WindowText = tv.DefaultFont.Color;
    c.Base = tv.ColorCellBack;
    c.Text = tv.DefaultFont.Color;
    c.Button = tv.ColorButtonBack;
    c.ButtonText = tv.ColorButtonFont;
    c.Highlight = tv.ColorTreeExCaptionSelectedBack;
    c.HighlightText = tv.ColorTreeExCaptionSelectedFont;
    c.DisabledText = tv.MenuColorDisabledFont;
    TStyleManager::SetColors(c);
    return;
  }
  UnicodeString why;
  // The value names a file of the styles folder, never a path elsewhere.
  if (value.find(u'/') != UnicodeString::npos || value == u"." || value == u"..") {
    why = u"A style file name must not hold a folder";
  } else if (TStyleManager::LoadStyleSheet(VclStylesFolder() + u"/" + value, why)) {
    return;
  }
  LogIfPresent(kSrc, __LINE__, u"LoadStyle", why, LOG_ERROR, u"Missing VCL Style: " + value);
}

void TThemeManager::AddFonts() {
  // Makes a repeated call replace the fonts instead of registering them twice.
  RemoveFonts();
  std::vector<UnicodeString> files;
  FindFilesRecursive(ThemesFolder() + u"/__Fonts", &files, nullptr, 0, u"*.*");
  UnicodeString loaded, failed;
  for (const UnicodeString& f : files) {
    const int32_t h = AddPrivateFont(f);
    // Zero is a valid handle; only negative results mean failure. Both vectors grow together, so
    // an index names a file and its handle.
    if (h >= 0) {
      fontFiles_.push_back(f);
      fontHandles_.push_back(h);
      loaded += f + u"\r\n";
    } else {
      failed += f + u"\r\n";
    }
  }
  LogIfPresent(kSrc, __LINE__, u"AddFonts", u"Loaded additional fonts", LOG_INFO,
               u"Loaded:\r\n" + loaded + u"\r\nNot loaded:\r\n" + failed);
}

void TThemeManager::RemoveFonts() {
  for (int32_t h : fontHandles_) RemovePrivateFont(h);
  fontHandles_.clear();
  fontFiles_.clear();
}

// Asks each named window control for its handle, which creates it if needed, then descends into
// the owned components. An unnamed component is passed over, but its children are still visited.
void CreateNamedHandles(TComponent* component) {
  if (!component) return;
  if (!component->Name().empty())
    if (auto* w = dynamic_cast<TWinControl*>(component)) w->Handle();
  for (int i = 0; i < component->ComponentCount(); ++i) CreateNamedHandles(component->Components(i));
}

// Gives an empty string both when the key cannot be opened and when reading the value throws, so
// callers need no handling of their own for a missing setting.
UnicodeString ReadThemeSetting() {
  platform::Registry reg;
  if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Misc")) return {};
  try {
    return reg.ReadString(u"Theme");
  } catch (const platform::Exception&) {
    return {};
  }
}
