// Hints as a person meets them: under a virtual X server with a window manager, the pointer is
// moved over a control by the X test tools and the toolkit's hint window must appear with the
// control's hint, or stay away while "Display tooltips" is off.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QToolTip>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "platform/process.h"
#include "tests/common/x_session.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/StdCtrls.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

class HoverHintsTest : public MainWindowAppTest {};

// The text of the toolkit's visible hint window, empty when none shows within `ms`.
std::string ShownHint(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    ui::Application->ProcessMessages();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->inherits("QTipLabel")) return w->property("text").toString().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

// Hides the hint window that shows, and waits until it is gone.
void HideHint() {
  QToolTip::hideText();
  for (int i = 0; i < 100 && !ShownHint(0).empty(); ++i) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PointAt(ui::TControl* c, int dx = 0) {
  const QPoint p = c->Widget()->mapToGlobal(QPoint(c->Width() / 2 + dx, c->Height() / 2));
  ASSERT_EQ(platform::RunProcess({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}), 0);
}

}  // namespace

TEST_F(HoverHintsTest, HintsShowUnderThePointerWhileTooltipsAreOn) {
  ZTEST_UNDER_X_SESSION("1280x900x24");
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_DLL_THEN_EXE);
  Lang.store(lang);
  TfMain* f = Make();
  f->SetBounds(0, 0, 1200, 850);
  f->Show();
  ASSERT_TRUE(f->cbShowHint->Checked());
  for (int i = 0; i < 50; ++i) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The search page's first mode, and a box of the settings page.
  f->pcMain->SetActivePage(f->tsScanConfig);
  ASSERT_FALSE(f->lModeFileX->Hint().empty());
  PointAt(f->lModeFileX);
  EXPECT_EQ(ShownHint(4000), platform::ToUtf8(f->lModeFileX->Hint()));
  HideHint();

  f->pcMain->SetActivePage(f->tsParams);
  f->pcParams->SetActivePage(f->tsParamsGeneral);
  ui::Application->ProcessMessages();
  ASSERT_FALSE(f->cbShowCellHint->Hint().empty());
  PointAt(f->cbShowCellHint, -f->cbShowCellHint->Width() / 2 + 30);
  EXPECT_EQ(ShownHint(4000), platform::ToUtf8(f->cbShowCellHint->Hint()));
  HideHint();

  // Off: the same hover shows nothing.
  // (the mode area's highlights are checked below, with the hints off)
  f->cbShowHint->SetChecked(false);
  if (f->cbShowHint->OnClick) f->cbShowHint->OnClick(f->cbShowHint);
  PointAt(f->cbShowHint, -f->cbShowHint->Width() / 2 + 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  PointAt(f->cbShowCellHint, -f->cbShowCellHint->Width() / 2 + 30);
  EXPECT_EQ(ShownHint(2500), "");
}

TEST_F(HoverHintsTest, ModeHighlightsGoWhenThePointerLeavesForTheBackground) {
  ZTEST_UNDER_X_SESSION("1280x900x24");
  ASSERT_FALSE(InstallLib(U((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_DLL_THEN_EXE);
  Lang.store(lang);
  TfMain* f = Make();
  f->SetBounds(0, 0, 1200, 850);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  f->pcConfig->SetActivePage(f->tsMode);
  const auto pump = [](int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      ui::Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  pump(1000);
  const auto moveTo = [&](ui::TControl* c, int x, int y) {
    const QPoint p = c->Widget()->mapToGlobal(QPoint(x, y));
    ASSERT_EQ(platform::RunProcess({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}), 0);
    pump(400);
  };
  // Each mode's row lights up under the pointer, and the light goes out on the bare background
  // (far from the area's top-left corner) and on the next row.
  for (ui::TLabel* label : {f->lModeFileX, f->lModeMediaSimilarContent, f->lModeMediaNotSimilarContent}) {
    SCOPED_TRACE(platform::ToUtf8(label->Name()));
    ui::TLabel* light = label == f->lModeFileX                 ? f->lModeFileXRollover
                        : label == f->lModeMediaSimilarContent ? f->lModeMediaSimilarContentRollover
                                                               : f->lModeMediaNotSimilarContentRollover;
    moveTo(label, 20, label->Height() / 2);
    EXPECT_FALSE(light->Transparent());
    moveTo(f->pMode, 262, f->pMode->Height() - 60);
    EXPECT_TRUE(light->Transparent());
  }
}
