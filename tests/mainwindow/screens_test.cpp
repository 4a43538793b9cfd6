// The search page as a person sees it in the real program: the test runs itself again under a
// virtual X server, starts the program, clicks the three configuration tabs and opens the
// profiles dialog from the page's menu through the X test extension, and keeps a screenshot of
// each in the test artifacts.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

// The few calls of the X test extension, loaded at run time (no development package needed).
class FakeInput {
 public:
  FakeInput() {
    x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
    flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
    keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11_, "XKeysymToKeycode"));
    motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(::dlsym(xtst_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeButtonEvent"));
    key_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
    if (open_ && close_ && flush_ && keycode_ && motion_ && button_ && key_) display_ = open_(nullptr);
  }
  ~FakeInput() {
    if (display_) close_(display_);
    if (xtst_) ::dlclose(xtst_);
    if (x11_) ::dlclose(x11_);
  }
  bool Ready() const { return display_ != nullptr; }
  // Button 1 is the left one, 3 the right one.
  void Click(int x, int y, unsigned buttonNumber = 1) {
    motion_(display_, -1, x, y, 0);
    flush_(display_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    button_(display_, buttonNumber, 1, 0);
    button_(display_, buttonNumber, 0, 0);
    flush_(display_);
  }
  void Key(unsigned long keysym) {
    const unsigned code = keycode_(display_, keysym);
    key_(display_, code, 1, 0);
    key_(display_, code, 0, 0);
    flush_(display_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

 private:
  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  int (*flush_)(void*) = nullptr;
  unsigned char (*keycode_)(void*, unsigned long) = nullptr;
  int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
  int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
  int (*key_)(void*, unsigned, int, unsigned long) = nullptr;
};

constexpr unsigned long kDown = 0xff54, kRight = 0xff53, kReturn = 0xff0d, kEscape = 0xff1b;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

QImage Grab() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// Pixels that differ between the two images inside the rectangle.
int Changed(const QImage& a, const QImage& b, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// The shot once the area changed from `before` (the program paints a moment after the input).
QImage AfterChange(const QImage& before, const QRect& area, int atLeast = 500) {
  QImage now;
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    now = Grab();
    if (!now.isNull() && Changed(before, now, area) >= atLeast) break;
  }
  return now;
}

class ConfigScreensTest : public MainWindowTest {};

TEST_F(ConfigScreensTest, ConfigurationTabsAndProfilesDialogOfTheProgramUnderXvfb) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer";
#endif
  const fs::path artifacts = fs::path(ZELKORA_BINARY).parent_path() / "test-artifacts";
  const char* names[] = {"config-tab-mode.png", "config-tab-criteria.png", "config-tab-filters.png",
                         "profiles-dialog.png"};
  if (!ztest::InXvfbChild()) {
    ZTEST_SKIP_X_UNDER_THREAD_SANITIZER();
    fs::create_directories(artifacts);
    for (const char* n : names) fs::remove(artifacts / n);
    const int rc = ztest::RerunCurrentTestUnderXvfb("1280x800x24");
    if (rc == ztest::kNoXvfb) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): no screenshots";
    ASSERT_EQ(rc, 0);
    for (const char* n : names) EXPECT_TRUE(fs::exists(artifacts / n)) << n;
    return;
  }
  FakeInput input;
  if (!input.Ready()) GTEST_SKIP() << "the X test extension library (libxtst6) is not installed";

  // The program as installed, with the add-on archives the build made.
  const fs::path install = tmp() / "install";
  fs::create_directories(install);
  fs::copy_file(ZELKORA_BINARY, install / "zelkora");
  for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
    fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / f, install / f);
  const fs::path out = tmp() / "zelkora.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("ZELKORA_REPORT_MILESTONES", "1", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    const std::string exe = (install / "zelkora").string();
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  ASSERT_TRUE(ztest::WaitUntil([&] { return Slurp(out).find("first frame painted") != std::string::npos; }, 60000))
      << Slurp(out);

  // The window is what is not the black root (no window manager, no frame).
  QImage shot = AfterChange(QImage(1280, 800, QImage::Format_RGB32), QRect(0, 0, 1280, 800), 10000);
  ASSERT_FALSE(shot.isNull());
  QRect window;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFFu) != 0) window |= QRect(x, y, 1, 1);
  ASSERT_GT(window.width(), 600);

  // Where the tabs lie: the same form in this process, with the texts and theme the program
  // unpacked, at the window's size.
  ui::Application->Initialize();
  Lang.store(new TLang(LangFolder(), u"<Zelkora>"));
  Lang.load()->SetSource(LANG_SRC_DLL_THEN_EXE);
  TfMain* f = Make();
  f->SetClientWidth(window.width());
  f->SetClientHeight(window.height());
  auto* bar = f->pcConfig->Widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  const auto tabAt = [&](int i) { return window.topLeft() + bar->mapTo(f->Widget(), bar->tabRect(i).center()); };
  const QRect page(window.topLeft() + f->pScanConfigLeft->Widget()->mapTo(f->Widget(), QPoint(0, 0)),
                   QSize(f->pScanConfigLeft->Width(), f->pScanConfigLeft->Height()));

  QImage shots[3];
  for (int i : {1, 2, 0}) {
    const QPoint p = tabAt(i);
    input.Click(p.x(), p.y());
    shot = AfterChange(shot, page);
    shots[i] = shot;
    EXPECT_TRUE(shot.copy(window).save(QString::fromStdString((artifacts / names[i]).string()), "PNG"));
  }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      EXPECT_GT(Changed(shots[a], shots[b], page), 500) << "the tabs " << a << " and " << b << " show different pages";

  // The page's menu: Restore default values, Profiles > Load, Manage profiles…
  // Each step waits for the screen to show it: the menu, its item, the sub-menu.
  const QPoint p = tabAt(0);
  input.Click(p.x(), p.y(), 3);
  shot = AfterChange(shots[0], window, 1000);
  for (unsigned long k : {kDown, kDown, kRight}) {
    input.Key(k);
    shot = AfterChange(shot, window, 100);
  }
  input.Key(kDown);
  input.Key(kReturn);
  shot = AfterChange(shots[0], window, 20000);
  EXPECT_GT(Changed(shots[0], shot, window), 20000) << "the profiles dialog shows over the window";
  EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / names[3]).string()), "PNG"));
  input.Key(kEscape);
  ::kill(pid, SIGTERM);
}

}  // namespace
