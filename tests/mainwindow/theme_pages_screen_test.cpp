// Every page of the main window in each shipped theme, as shown on a virtual X server: the test
// runs itself again under one, shows the window with the unpacked themes and texts, turns to each
// page of each theme and keeps a screenshot of the window in the test artifacts.
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Tip.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

class ThemePagesScreenTest : public MainWindowTest {};

// Lets the window paint what changed.
void Settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string FileName(const UnicodeString& text) {
  std::string out;
  for (char c : platform::ToUtf8(text)) out += (std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-');
  return out;
}

TEST_F(ThemePagesScreenTest, EveryPageOfBothThemesUnderXvfb) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer";
#endif
  const fs::path artifacts = fs::path(ZELKORA_TEST_ARTIFACTS);
  const char* pages[] = {"tsScanConfig", "tsScanResult", "tsParams", "tsHelp", "tsAbout"};
  const char* themeFiles[] = {"zkw-blue", "zkw-night"};
  if (!ztest::InXvfbChild()) {
    ZTEST_SKIP_X_UNDER_THREAD_SANITIZER();
    fs::create_directories(artifacts);
    for (const char* t : themeFiles)
      for (const char* p : pages) fs::remove(artifacts / (std::string("page-") + t + "-" + p + ".png"));
    const int rc = ztest::RerunCurrentTestUnderXvfb("1280x900x24");
    if (rc == ztest::kNoXvfb) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): no screenshots";
    ASSERT_EQ(rc, 0);
    for (const char* t : themeFiles)
      for (const char* p : pages) {
        const fs::path shot = artifacts / (std::string("page-") + t + "-" + p + ".png");
        EXPECT_TRUE(fs::exists(shot)) << shot;
      }
    return;
  }
  ui::Application->Initialize();
  // The shipped themes and texts, as the first start unpacks them.
  ASSERT_FALSE(InstallLib(platform::FromUtf8((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_DLL_THEN_EXE);
  Lang.store(lang);
  TfMain* f = Make();
  f->SetBounds(0, 0, 1200, 820);
  f->Show();
  Settle();
  // The themes by name, as the list offers them.
  std::map<std::string, int> themes;
  for (int i = 0; i < f->cbThemes->Items()->Count(); ++i) themes[FileName(f->cbThemes->Items()->Strings(i))] = i;
  std::map<std::string, QImage> shots;
  for (const char* t : themeFiles) {
    ASSERT_TRUE(themes.count(t)) << t;
    f->cbThemes->SetItemIndex(themes[t]);
    f->ApplyTheme(true);
    for (const char* p : pages) {
      auto* sheet = dynamic_cast<ui::TTabSheet*>(f->FindComponent(platform::FromUtf8(p)));
      ASSERT_NE(sheet, nullptr) << p;
      f->pcMain->SetActivePage(sheet);
      Settle();
      QScreen* screen = QGuiApplication::primaryScreen();
      ASSERT_NE(screen, nullptr);
      const QImage image = screen->grabWindow(f->Widget()->winId()).toImage();
      ASSERT_FALSE(image.isNull()) << p;
      const fs::path shot = artifacts / (std::string("page-") + t + "-" + p + ".png");
      EXPECT_TRUE(image.save(QString::fromStdString(shot.string()), "PNG")) << shot;
      shots[std::string(t) + p] = image;
    }
  }
  // The two themes look different on every page.
  for (const char* p : pages)
    EXPECT_NE(shots[std::string("zkw-blue") + p], shots[std::string("zkw-night") + p]) << p;

  // The pointer crosses the strip at the top of the mode page twice (the X server's own enter
  // events): the first-search tip opens.
  f->cbShowHint->SetChecked(true);
  RegistrySettings.TipOnStarting1 = 1;
  f->pcMain->SetActivePage(f->tsScanConfig);
  f->pcConfig->SetActivePage(f->tsMode);
  Settle();
  const QPoint on = f->pbTipOnStarting1->Widget()->mapToGlobal(QPoint(40, 2));
  for (int pass = 0; pass < 2; ++pass) {
    QCursor::setPos(on + QPoint(0, 60));
    Settle();
    QCursor::setPos(on);
    Settle();
  }
  QCursor::setPos(on + QPoint(0, 60));
  const auto tipOpen = [] {
    for (int i = 0; i < ui::Screen->FormCount(); ++i)
      if (auto* t = dynamic_cast<TfTip*>(ui::Screen->Forms(i)))
        if (t->Visible()) return t;
    return static_cast<TfTip*>(nullptr);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!tipOpen() && std::chrono::steady_clock::now() < until) Settle();
  TfTip* tip = tipOpen();
  ASSERT_NE(tip, nullptr) << "the strip's second entry opens the first-search tip";
  EXPECT_EQ(f->pbTipOnStarting1->Tag(), 2);
  tip->bOk->Click();
  Settle();
  delete Lang.exchange(nullptr);
}

}  // namespace
