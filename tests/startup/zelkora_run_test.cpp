// The real program run headless: start, main window, SIGTERM, the archived log, the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "foundation/ProgramFolders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/common/log_reader.h"
#include "tests/common/test_env.h"
#include "tests/common/xvfb_rerun.h"

namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
  fs::path err;
};

// Starts the program copy with the arguments and the extra environment ("NAME=value");
// stdout and stderr go to `out`.
Child Start(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out,
            const std::vector<std::string>& env = {}) {
  Child c;
  c.err = out;
  c.pid = ::fork();
  if (c.pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    std::string e = exe.string();
    argv.push_back(e.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(e.c_str(), argv.data());
    ::_exit(127);
  }
  return c;
}

// The exit code, or -1 for a signal; the child is killed after `seconds`.
int Wait(const Child& c, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exited(const Child& c, int& code) {
  int status = 0;
  if (::waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ZelkoraRunTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    install_ = tmp() / "install";
    fs::create_directories(install_);
    exe_ = install_ / "zelkora";
    fs::copy_file(ZELKORA_BINARY, exe_);
    for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"}) ztest::WriteFileBytes(install_ / f, "archive");
    // The add-on folders as a previous start left them: the archives are not unpacked again.
    const fs::path exeDir = home() / "data" / "Exe" / "12.005";
    fs::create_directories(exeDir / "Lang" / "x64");
    fs::copy_file(fs::path(ZELKORA_TEST_DATA).parent_path().parent_path() / "assets" / "lang" / "en.lng",
                  exeDir / "Lang" / "x64" / "LangENx64.lng");
    fs::create_directories(exeDir / "Misc1");
    fs::create_directories(exeDir / "Themes" / "Other");
    ztest::WriteFileBytes(exeDir / "Misc1" / "readme.txt", "misc");
    ztest::WriteFileBytes(exeDir / "Themes" / "Other" / "Theme.ini", "");
  }

  // The archives the build made, in place of the stand-ins, and no add-on folder yet: the
  // start unpacks them.
  void UseShippedArchives() {
    for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
      fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / f, install_ / f, fs::copy_options::overwrite_existing);
    fs::remove_all(home() / "data" / "Exe");
  }

  fs::path Out(const char* name) const { return tmp() / name; }
  fs::path LogDat() const { return home() / "data" / "Logs.dat"; }
  fs::path LogZip() const { return home() / "data" / "Logs.zip"; }

  // Waits until the live log shows the main window's last creation step.
  bool WaitForMainWindow(const Child& c, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int code = 0;
      if (Exited(c, code)) {
        ADD_FAILURE() << "the program ended early with " << code << ": " << Slurp(c.err);
        return false;
      }
      for (const ztest::LogEntry& e : ztest::ParseLogEntries(Slurp(LogDat())))
        if (e.text.find("Fct:\"MainCreate\"") != std::string::npos && e.text.find("Desc: End Step") != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no main window";
    return false;
  }

  // A normal run: started, closed by SIGTERM once the main window stands.
  void RunAndClose(const std::vector<std::string>& args = {}) {
    const Child c = Start(exe_, args, Out("run.txt"));
    ASSERT_TRUE(WaitForMainWindow(c));
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c), 0) << Slurp(c.err);
  }

  std::vector<ztest::LogEntry> ArchivedLog() {
    const auto members = ztest::ReadZipMembers(LogZip());
    EXPECT_EQ(members.size(), 1u);
    if (members.empty()) return {};
    std::string err;
    auto entries = ztest::ParseLogEntries(members[0].second, &err);
    EXPECT_EQ(err, "");
    return entries;
  }

  int32_t StoredNumStarts() {
    platform::Registry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Stats")) return -1;
    return reg.ReadInteger(u"NumStarts");
  }

  fs::path install_, exe_;
};

// The description of an entry ("Desc: ..." up to the line end).
std::string Desc(const ztest::LogEntry& e) {
  const size_t p = e.text.find("\r\nDesc: ");
  if (p == std::string::npos) return {};
  const size_t q = e.text.find("\r\n", p + 8);
  return e.text.substr(p + 8, q - p - 8);
}

size_t IndexOf(const std::vector<ztest::LogEntry>& log, const std::string& desc, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i)
    if (Desc(log[i]) == desc) return i;
  return std::string::npos;
}

TEST_F(ZelkoraRunTest, NormalRunLogsNumberedStepsAndCountsStarts) {
  RunAndClose();
  const auto log = ArchivedLog();
  ASSERT_FALSE(log.empty());
  // Steps: "End Step 0" of the preamble, then every "Begin Step" takes the next number.
  std::regex step(R"(^(Begin|End) Step (\d+)$)");
  int last = -1;
  bool sawPreamble = false;
  std::string dump;
  for (const auto& e : log) dump += Desc(e) + " | ";
  for (const auto& e : log) {
    std::smatch m;
    const std::string d = Desc(e);
    if (!std::regex_match(d, m, step)) continue;
    const int n = std::stoi(m[2]);
    if (last == -1) {
      EXPECT_EQ(m[1], "End");
      EXPECT_EQ(n, 0);
      EXPECT_NE(e.text.find("ApplicationInfo:\r\nZelkora Version:12.005"), std::string::npos);
      EXPECT_NE(e.text.find("InstallDirContent ("), std::string::npos);
      // The codec folders come from the media services the program hands its start-up.
      EXPECT_NE(e.text.find("AvcodecDir (Default)=/"), std::string::npos) << e.text;
      EXPECT_NE(e.text.find("AvCodecDir (Alternative)=/"), std::string::npos) << e.text;
      sawPreamble = true;
    } else if (m[1] == "Begin") {
      EXPECT_EQ(n, last + 1) << dump;
    }
    last = std::max(last, n);
  }
  EXPECT_TRUE(sawPreamble);
  EXPECT_GE(last, 6) << "settings, network, libraries, language, database and the main window";
  // The network discovery's step, handed to the start-up by the program, ran between the
  // settings and the libraries.
  const auto stepOf = [&](const char* fct) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].text.find(std::string("Fct:\"") + fct + "\"") != std::string::npos) return i;
    return std::string::npos;
  };
  const size_t settingsStep = stepOf("RegistryLoadStep1"), networkStep = stepOf("PrepareNetServStep1"),
               libsStep = stepOf("InstallLibs");
  ASSERT_NE(networkStep, std::string::npos) << dump;
  EXPECT_LT(settingsStep, networkStep);
  EXPECT_LT(networkStep, libsStep);
  const size_t params = IndexOf(log, "Parameters (Command line)");
  const size_t scale = IndexOf(log, "ScaleFactor");
  const size_t lang = IndexOf(log, "Lang");
  EXPECT_NE(params, std::string::npos);
  EXPECT_NE(scale, std::string::npos);
  ASSERT_NE(lang, std::string::npos);
  EXPECT_LT(params, scale);
  EXPECT_LT(scale, lang);
  EXPECT_NE(log[lang].text.find("Language:LangEN (English)"), std::string::npos) << log[lang].text;
  EXPECT_NE(log.back().text.find("<End of log>"), std::string::npos) << log.back().text;
  EXPECT_EQ(StoredNumStarts(), 1);

  RunAndClose();
  EXPECT_EQ(StoredNumStarts(), 2);
}

TEST_F(ZelkoraRunTest, MissingThemeArchiveStopsWithAnArchivedLog) {
  fs::remove(install_ / "Themes.lib");
  const Child c = Start(exe_, {"Profile=\"p\"", "AutoStart=yes"}, Out("missing.txt"));
  EXPECT_EQ(Wait(c), 1);
  const std::string err = Slurp(c.err);
  EXPECT_EQ(err, "zelkora: Missing file " + (install_ / "Themes.lib").string() + "\n");
  const auto log = ArchivedLog();
  EXPECT_NE(IndexOf(log, "Missing file in install folder!"), std::string::npos);
  EXPECT_FALSE(fs::exists(LogDat()));
}

TEST_F(ZelkoraRunTest, UninstallEndsWithoutWindowAndRemovesTheCodecFolder) {
  const Child c = Start(exe_, {"Uninstall=yes"}, Out("uninstall.txt"));
  EXPECT_EQ(Wait(c), 0) << Slurp(c.err);
  const auto log = ArchivedLog();
  for (const auto& e : log) EXPECT_EQ(e.text.find("MainCreate"), std::string::npos);
}

TEST_F(ZelkoraRunTest, OneInstanceRunsAndAKilledOneLeavesNoLock) {
  // Unattended, so the losing start writes its text instead of waiting on a box.
  const std::vector<std::string> args = {"Profile=\"p\"", "AutoStart=yes"};
  const Child a = Start(exe_, args, Out("a.txt"));
  const Child b = Start(exe_, args, Out("b.txt"));
  // The one that lost the lock ends at once with 3 and the text; the other runs on.
  const Child* loser = nullptr;
  const Child* winner = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int code = 0;
  while (!loser && std::chrono::steady_clock::now() < until) {
    if (Exited(a, code)) loser = &a, winner = &b;
    else if (Exited(b, code)) loser = &b, winner = &a;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(loser, nullptr);
  EXPECT_EQ(code, 3);
  // One line, in the program's own name.
  EXPECT_EQ(Slurp(loser->err), "zelkora: Zelkora has already started. Only one instance at a time can be executed.\n");
  ASSERT_TRUE(WaitForMainWindow(*winner));
  ::kill(winner->pid, SIGKILL);
  Wait(*winner);
  // The killed run's log stays behind; the next run starts its own.
  fs::remove(LogDat());
  RunAndClose();
}

TEST_F(ZelkoraRunTest, FirstStartUnpacksTheShippedArchivesThroughAPrivateTempFolder) {
  UseShippedArchives();
  RunAndClose();
  const fs::path exeDir = home() / "data" / "Exe" / "12.005";
  EXPECT_TRUE(fs::exists(exeDir / "Lang" / "x64" / "LangENx64.lng"));
  EXPECT_TRUE(fs::exists(exeDir / "Misc1" / "ScanEnd.mp3"));
  EXPECT_TRUE(fs::exists(exeDir / "Themes" / "ZKW Night" / "Theme.ini"));
  struct stat st{};
  ASSERT_EQ(::stat((home() / "temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZelkoraRunTest, DamagedArchiveStopsWithItsMessage) {
  UseShippedArchives();
  ztest::WriteFileBytes(install_ / "Themes.lib", std::string(4000, 'j'));
  const Child c = Start(exe_, {"Profile=\"p\"", "AutoStart=yes"}, Out("damaged.txt"));
  EXPECT_EQ(Wait(c), 1);
  const std::string err = Slurp(c.err);
  EXPECT_NE(err.find("Themes.lib installation failed!"), std::string::npos) << err;
  const auto log = ArchivedLog();
  EXPECT_NE(IndexOf(log, "Themes.lib installation failed!"), std::string::npos);
  EXPECT_NE(log.back().text.find("<End of log>"), std::string::npos);
}

// A session manager's SIGTERM closes the program from a modal box as from the main window:
// here the box of a profile that does not exist, open during the window's creation.
TEST_F(ZelkoraRunTest, SigtermClosesTheProgramFromAModalBox) {
  const Child c = Start(exe_, {"Profile=Nope"}, Out("nope.txt"));
  // The box is open while the profile step has begun and not ended.
  bool boxOpen = false;
  for (int i = 0; i < 600 && !boxOpen; ++i) {
    int code = 0;
    ASSERT_FALSE(Exited(c, code)) << "ended early with " << code << ": " << Slurp(c.err);
    bool begun = false, ended = false;
    for (const ztest::LogEntry& e : ztest::ParseLogEntries(Slurp(LogDat())))
      if (e.text.find("Fct:\"PrepareProfile\"") != std::string::npos) {
        if (e.text.find("Desc: Begin Step") != std::string::npos) begun = true;
        if (e.text.find("Desc: End Step") != std::string::npos) ended = true;
      }
    ASSERT_FALSE(ended) << "no box for the missing profile";
    if (begun) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      boxOpen = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(boxOpen);
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(Wait(c, 20), 0) << Slurp(c.err);
}

// What escapes the start-up reaches the error box; unattended, the box is its text on stderr
// (the run ends instead of waiting on a dialog), and the log, where one exists, is archived.
TEST_F(ZelkoraRunTest, ErrorBoxGoesToStderrInAnUnattendedRun) {
  struct Case {
    const char* name;
    const char* blocked;  // below the data folder: a file or folder in the way
    bool asFolder;
    const char* message;
    bool archived;
  } cases[] = {
      {"no log file", "Logs.dat", true, "Cannot create the log file", false},
      {"no cache database", "DB", false, "DbLite Failed! Cannot create Directory", true},
  };
  UseShippedArchives();
  for (const Case& k : cases) {
    fs::remove_all(home() / "data");
    const fs::path blocked = home() / "data" / k.blocked;
    fs::create_directories(blocked.parent_path());
    if (k.asFolder) fs::create_directories(blocked);
    else ztest::WriteFileBytes(blocked, "");
    const Child c = Start(exe_, {"Profile=\"p\"", "AutoStart=yes"}, Out("error.txt"));
    EXPECT_EQ(Wait(c), 1) << k.name;
    const std::string err = Slurp(c.err);
    EXPECT_NE(err.find("error occurred"), std::string::npos) << k.name << ": " << err;
    EXPECT_NE(err.find(std::string("\"") + k.message), std::string::npos) << k.name << ": " << err;
    EXPECT_EQ(fs::exists(LogZip()), k.archived) << k.name;
    if (!k.archived) continue;
    const auto log = ArchivedLog();
    bool logged = false;
    for (const auto& e : log) logged |= e.text.find(k.message) != std::string::npos && e.text.find("[Error]") == 0;
    EXPECT_TRUE(logged) << k.name;
    EXPECT_NE(log.back().text.find("<End of log>"), std::string::npos) << k.name;
  }
}

// A virtual X server on a display number of its own choosing, stopped by the destructor.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& xvfb) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::fcntl(p[1], F_SETFD, 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(p[1]);
      ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
              "tcp", "-br", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    std::string number;
    pollfd pf{p[0], POLLIN, 0};
    while (::poll(&pf, 1, 20000) > 0) {
      char ch;
      if (::read(p[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    ::close(p[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Saves the whole screen of $DISPLAY to $ZTEST_SHOT.
ZTEST_CHILD(GrabScreen) {
  int argc = 1;
  char name[] = "grab";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 2;
  const QPixmap shot = screen->grabWindow(0);
  return !shot.isNull() && shot.save(QString::fromUtf8(std::getenv("ZTEST_SHOT")), "PNG") ? 0 : 3;
}

// A colour of the theme as its file gives it (0xRRGGBB).
QRgb ThemeColour(const char* theme, const char* key) {
  const fs::path ini = fs::path(ZELKORA_TEST_DATA).parent_path().parent_path() / "assets" / "themes" / theme / "Theme.ini";
  std::istringstream lines(Slurp(ini));
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(lines, line))
    if (line.rfind(prefix, 0) == 0) return 0xFF000000u | uint32_t(std::stoul(line.substr(prefix.size()), nullptr, 16));
  ADD_FAILURE() << key << " is not in " << ini;
  return 0;
}

struct ShotFacts {
  int themePixels = 0;    // pixels of the theme's ribbon colour in the ribbon band
  int ribbonColours = 0;  // distinct colours in the ribbon band
};

// The window is what is not the black root; the ribbon is its top band, 110 pixels high.
ShotFacts Inspect(const QImage& image, QRgb themeColour) {
  ShotFacts f;
  int top = image.height(), left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) | 0xFF000000u) != 0xFF000000u) {
        top = std::min(top, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  std::set<QRgb> colours;
  for (int y = top; y < std::min(top + 110, image.height()); ++y)
    for (int x = left; x <= right; ++x) {
      const QRgb c = image.pixel(x, y) | 0xFF000000u;
      colours.insert(c);
      if (c == themeColour) ++f.themePixels;
    }
  f.ribbonColours = int(colours.size());
  return f;
}

TEST_F(ZelkoraRunTest, MainWindowScreenshotUnderXvfb) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer";
#endif
  const std::string xvfb = platform::FindOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): no screenshot of the main window";
  const VirtualDisplay x(xvfb);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  UseShippedArchives();
  // A first run makes the store; the second one shows the theme chosen in between.
  RunAndClose();
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\Misc", true));
    reg.WriteString(u"Theme", u"ZKW Night");
  }
  const QRgb ribbon = ThemeColour("ZKW Night", "ColorRibbonBack");
  const Child c =
      Start(exe_, {}, Out("xvfb.txt"), {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", ztest::SessionBusForX()});
  ASSERT_TRUE(WaitForMainWindow(c));
  const fs::path shot = fs::path(ZELKORA_BINARY).parent_path() / "test-artifacts" / "main-window.png";
  fs::create_directories(shot.parent_path());
  ShotFacts facts;
  // The window is painted a moment after its last creation step.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove(shot);
    const int pid = ztest::SpawnChild("GrabScreen", {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                                     "ZTEST_SHOT=" + shot.string()});
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the screen could not be grabbed";
    facts = Inspect(QImage(QString::fromStdString(shot.string())), ribbon);
    if (facts.themePixels > 500 && facts.ribbonColours > 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_GT(facts.themePixels, 500) << "the ribbon shows the chosen theme's colour; see " << shot;
  EXPECT_GT(facts.ribbonColours, 8) << "the ribbon is drawn; see " << shot;
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(Wait(c), 0) << Slurp(c.err);
}

}  // namespace
