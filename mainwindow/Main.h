// The main window: its theme controls, the theme manager, and the close-down that ends with
// the start-up object.
#pragma once
#include <memory>
#include "foundation/Themes.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TfMain : public ui::TForm, public TThemeTargets {
 public:
  explicit TfMain(ui::TComponent* owner);
  ~TfMain() override;
  const char* ClassName() const override { return "TfMain"; }

  ui::TImage* imgRibbon;
  ui::TComboBox* cbThemes;
  ui::TPanel* pRightRef;
  std::unique_ptr<TThemeManager> ThemeManager;

  void MainCreate();
  void SetPostWindow();
  void cbThemesChange(ui::TObject* sender);

  ui::TImage* ThemeImage(const UnicodeString& name) override;
  ui::TBitmap* ThemeGlyph(const UnicodeString& name) override;
  ui::TControl* ThemeControl(const UnicodeString& name) override;

 protected:
  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override;
};

extern TfMain* fMain;
