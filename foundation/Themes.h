// The theme manager: the installed themes, loading one into the theme values, its pictures,
// its progress-cell animation, its widget style, and the private fonts of the themes folder.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"

namespace ui {
class TBitmap;
class TComboBox;
class TComponent;
class TControl;
class TImage;
}  // namespace ui

// The theme every fallback loads.
constexpr const char16_t* kDefaultThemeName = u"ZKW Blue";

UnicodeString ThemesFolder();
UnicodeString VclStylesFolder();
UnicodeString ThemesLibPath();

// The main window's controls the theme load fills, found by their names: image controls
// (imgRibbon, imScanConfig, ...), button glyphs (sbImages, sbPauseContinueRef, ...) and
// controls whose colour is set (pRightRef, dgScanRef). A name the window lacks answers null.
class TThemeTargets {
 public:
  virtual ~TThemeTargets() = default;
  virtual ui::TImage* ThemeImage(const UnicodeString& name) = 0;
  virtual ui::TBitmap* ThemeGlyph(const UnicodeString& name) = 0;
  virtual ui::TControl* ThemeControl(const UnicodeString& name) = 0;
  // Called after glyphs were loaded or cleared, so the buttons repaint.
  virtual void ThemeGlyphsChanged() {}
};

// The one main window's targets; null until it exists (the load then fills only the theme values).
extern TThemeTargets* ThemeTargets;

class TThemeManager {
 public:
  // Loads the private fonts of the themes folder.
  TThemeManager();
  ~TThemeManager();
  TThemeManager(const TThemeManager&) = delete;
  TThemeManager& operator=(const TThemeManager&) = delete;

  // Fills the combo box with the theme folders (unsorted) and selects `name`, else the first.
  void Init(ui::TComboBox* combo, const UnicodeString& name);
  // Loads the theme into the theme values and the main window's controls. A theme that cannot
  // be read is logged and the default theme loaded instead (plain defaults when that fails too);
  // the combo box of Init and the setting "Theme" then name the theme actually loaded.
  void LoadTheme(const UnicodeString& name);
  // True when the archive was there and could not be unpacked.
  bool InstallProgressCellLib(const UnicodeString& folder);
  // Applies the style a theme names: "" the system style, a registered style by name, else the
  // style sheet of that name in the styles folder (logged when it cannot be applied).
  void LoadStyle(const UnicodeString& value);
  void AddFonts();
  void RemoveFonts();

  const UnicodeString& CurrentThemeName() const { return name_; }
  bool StyleInUse() const { return styleInUse_; }
  // Full paths of the private fonts loaded.
  const std::vector<UnicodeString>& FontFiles() const { return fontFiles_; }

 private:
  void LoadThemeOnce(const UnicodeString& name);
  void ResetThemeValues();
  UnicodeString name_;
  bool styleInUse_ = false;
  std::vector<UnicodeString> fontFiles_;
  std::vector<int32_t> fontHandles_;
  ui::TComboBox* combo_ = nullptr;
  UnicodeString failedAt_;  // what the load was reading when it failed
  std::vector<UnicodeString> missing_;
};

UnicodeString CurrentThemeFolder(const TThemeManager& manager);

// Selects the item equal to `name` (case-sensitive); -1 and the selection unchanged when none.
int32_t FindThemeIndex(ui::TComboBox* combo, const UnicodeString& name);

// Creates the window handle of a named windowed control and of everything it owns.
void CreateNamedHandles(ui::TComponent* component);
// The setting "Theme" read straight from the store ("" when it is not there).
UnicodeString ReadThemeSetting();
