#include "mainwindow/Main.h"

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/Sound.h"
#include "foundation/ThemesDraw.h"
#include "startup/InitExe.h"
#include "startup/PrepareDB.h"
#include "startup/RegistrySettings.h"

TfMain* fMain = nullptr;

namespace {

void MainStep(int32_t line, const UnicodeString& what) {
  LogIfPresent(u"Main", line, u"MainCreate", what + IntToStr(StepCounter), LOG_INIT);
}

}  // namespace

TfMain::TfMain(ui::TComponent* owner) : ui::TForm(owner) {
  fMain = this;
  SetName(u"fMain");
  SetCaption(u"Zelkora");
  SetBounds(0, 0, 1024, 700);
  imgRibbon = new ui::TImage(this);
  imgRibbon->SetName(u"imgRibbon");
  imgRibbon->SetParent(this);
  imgRibbon->SetHeight(110);
  imgRibbon->SetAlign(ui::alTop);
  imgRibbon->SetStretch(true);
  cbThemes = new ui::TComboBox(this);
  cbThemes->SetName(u"cbThemes");
  cbThemes->SetParent(this);
  cbThemes->SetBounds(8, 8, 180, 24);
  cbThemes->OnChange = [this](ui::TObject* s) { cbThemesChange(s); };
  pRightRef = new ui::TPanel(this);
  pRightRef->SetName(u"pRightRef");
  pRightRef->SetParent(this);
  pRightRef->SetAlign(ui::alClient);
  MainCreate();
}

void TfMain::MainCreate() {
  ++StepCounter;
  MainStep(__LINE__, u"Begin Step ");
  SetPostWindow();
  MediaPlayer = new TMediaPlayerEx(this);
  ThemeTargets = this;
  ThemeManager = std::make_unique<TThemeManager>();
  ThemeManager->Init(cbThemes, RegistrySettings.Theme);
  ThemeManager->LoadTheme(RegistrySettings.Theme.empty() ? UnicodeString(kDefaultThemeName) : RegistrySettings.Theme);
  cbThemes->BringToFront();
  MainStep(__LINE__, u"End Step ");
}

void TfMain::SetPostWindow() {
  if (Logs) Logs->SetPostWindow(Handle());
}

void TfMain::cbThemesChange(ui::TObject*) {
  const int i = cbThemes->ItemIndex();
  if (i < 0) return;
  ThemeManager->LoadTheme(cbThemes->Items()->Strings(i));
  Invalidate();
}

ui::TImage* TfMain::ThemeImage(const UnicodeString& name) { return name == u"imgRibbon" ? imgRibbon : nullptr; }
ui::TBitmap* TfMain::ThemeGlyph(const UnicodeString&) { return nullptr; }
ui::TControl* TfMain::ThemeControl(const UnicodeString& name) {
  return name == u"pRightRef" ? static_cast<ui::TControl*>(pRightRef) : nullptr;
}

platform::LRESULT TfMain::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == WM_LogNotify) {
    LogPostedIfPresent(w, l);
    return 0;
  }
  return ui::TForm::WndProc(msg, w, l);
}

TfMain::~TfMain() {
  if (Logs) Logs->SetPostWindow(nullptr);
  ThemeTargets = nullptr;
  ThemeManager.reset();
  MediaPlayer = nullptr;
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
  delete Lang.exchange(nullptr);
  if (fMain == this) fMain = nullptr;
  if (InitExeObject) delete InitExeObject;
}
