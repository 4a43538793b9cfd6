/*
 * Connects the window's keyboard shortcuts, ribbon switches and tab drawing to their handlers.
 * WireFrame attaches them; after that, events drive the code. The ribbon checkbox is the shared
 * state: its click handler sets the ribbon's visibility, and leaving full screen reads it again.
 * Tab drawing picks the images, colour and caption for a page control and leaves the painting to
 * DrawPageControlTab.
 */
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Main.h"
#include "mainwindow/ProfilesDialog.h"

namespace {
// Function key codes are consecutive, so F3 is F1 + 2.
constexpr uint16_t kVkF3 = ui::VK_F1 + 2, kVkF4 = ui::VK_F1 + 3, kVkF5 = ui::VK_F1 + 4, kVkF11 = ui::VK_F1 + 10;

// The n-th page whose tab is shown.
ui::TTabSheet* VisiblePage(ui::TPageControl* control, int tab) { return control->PageForTab(tab); }
}  // namespace

void TfMain::WireFrame() {
  OnKeyUp = [this](ui::TObject* s, uint16_t& key, ui::TShiftState shift) { FormKeyUp(s, key, shift); };
  cbRibbonVisible->OnClick = [this](ui::TObject* s) { cbRibbonVisibleClick(s); };
  imgRibbon->OnDblClick = [this](ui::TObject* s) { imgRibbonDblClick(s); };
  miHideRibbon->OnClick = [this](ui::TObject* s) { miHideRibbonClick(s); };
  for (ui::TPageControl* pc : {pcMain, pcConfig, pcCriteria, pcFilters, pcParams, pcParamsExpert})
    pc->OnDrawTab = [this](ui::TPageControl* c, int tab, const ui::TRect& r, bool active) {
      DrawPageTab(c, tab, r, active);
    };
}

// Shortcuts work while the tsScanConfig page is active. The Ctrl combinations return before the
// switch, which does not look at the modifiers, so Ctrl+F5 acts like F5.
void TfMain::FormKeyUp(ui::TObject*, uint16_t& key, ui::TShiftState shift) {
  if (pcMain->ActivePage() != tsScanConfig) return;
  const bool ctrl = shift & ui::ssCtrl;
  if (ctrl && key == ui::VK_DELETE) {
    // The shortcut obeys the same lock as the button: while that is disabled, nothing is cleared.
    if (!bClearCacheAll->Enabled()) return;
    if (!cbNoSoundEffects->Checked()) ui::MessageBeep();
    ClearAllCaches(false);
    return;
  }
  if (ctrl && ((key >= '0' && key <= '9') || (key >= ui::VK_NUMPAD0 && key <= ui::VK_NUMPAD0 + 9))) {
    // Keypad codes lie above the digit codes, so one comparison finds the right base. Ctrl+0 loads
    // the first entry of the menu, and a number past its end does nothing.
    const int n = key >= ui::VK_NUMPAD0 ? key - ui::VK_NUMPAD0 : key - '0';
    if (n < miProfilesLoad->Count()) LoadProfileByName(miProfilesLoad->Items(n)->Caption());
    return;
  }
  if (ctrl && key == 'P') {
    ShowProfilesDialog();
    return;
  }
  if (ctrl && key == 'U') {
    if (!cbNoSoundEffects->Checked()) ui::MessageBeep();
    UpdateCurrentProfile(false);
    return;
  }
  switch (key) {
    case kVkF3: StartScanRequest(1); break;
    case kVkF4: StartScanRequest(0); break;
    case kVkF5: ReloadPlacesTree(); break;
    case kVkF11: ToggleFullScreen(); break;
    default: break;
  }
}

// Steps from normal to maximized with a border, then to maximized without one, then back to
// normal. A window already maximized by other means starts at the second step, which is why that
// step hides the ribbon too.
void TfMain::ToggleFullScreen() {
  if (WindowState() == ui::wsNormal) {
    SetBorderStyle(ui::bsSizeable);
    SetWindowState(ui::wsMaximized);
    pRibbon->SetVisible(false);
  } else if (WindowState() == ui::wsMaximized && BorderStyle() == ui::bsSizeable) {
    SetBorderStyle(ui::bsNone);
    // Passes through the normal state so that the window is maximized afresh with its border gone.
    SetWindowState(ui::wsNormal);
    SetWindowState(ui::wsMaximized);
    pRibbon->SetVisible(false);
  } else {
    SetBorderStyle(ui::bsSizeable);
    SetWindowState(ui::wsNormal);
    // Full screen hid the ribbon without touching the checkbox, so the user's choice can be
    // restored from it.
    pRibbon->SetVisible(cbRibbonVisible->Checked());
  }
}

void TfMain::cbRibbonVisibleClick(ui::TObject*) { pRibbon->SetVisible(cbRibbonVisible->Checked()); }
void TfMain::imgRibbonDblClick(ui::TObject*) { cbRibbonVisible->SetChecked(false); }
void TfMain::miHideRibbonClick(ui::TObject*) { cbRibbonVisible->SetChecked(false); }

ui::TTabSheet* TfMain::CriteriaPageForTab(int tab) const {
  // Outside mode 0 the page at index 1 has no tab: tab 0 is still page 0, but tab 1 is page 2. An
  // index out of range gives null.
  const int page = GetScanMode() == 0 || tab <= 0 ? tab : tab + 1;
  return page >= 0 && page < pcCriteria->PageCount() ? pcCriteria->Pages(page) : nullptr;
}

void TfMain::DrawPageTab(ui::TPageControl* control, int tab, const ui::TRect& rect, bool active) {
  const TThemeValues& tv = ThemeValues;
  ui::TImageList* images = nullptr;
  // The parameter page controls match no branch below and keep this colour, with no images.
  ui::TColor back = tv.ColorTabSelectedParamsBack;
  ui::TPoint text{0, 0};
  ui::TTabSheet* page = nullptr;
  if (control == pcMain) {
    images = tv.MainTabImages.get();
    back = tv.ColorTabSelectedMainBack;
    text = {6, 0};
  } else if (control == pcConfig) {
    images = tv.MainTabImages.get();
    back = tv.ColorTabSelectedConfigBack;
  } else if (control == pcCriteria || control == pcFilters) {
    back = tv.ColorTabSelectedCriteriaBack;
  }
  page = control == pcCriteria ? CriteriaPageForTab(tab) : VisiblePage(control, tab);
  // A tab without a page is still drawn, with an empty caption.
  const UnicodeString caption = page ? page->Caption() : UnicodeString();
  DrawPageControlTab(control, tab, rect, active, images, caption, back, {0, 0}, text, {0, 0}, text);
}
