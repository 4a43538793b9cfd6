// The main window built in-process over a hermetic home: its own store, log and HOME.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "media/AVcodecLibs.h"
#include "places/TreeEx.h"
#include "platform/text.h"
#include "startup/CmdLine.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "startup/FormZezer.h"
#include "tests/common/log_reader.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"

namespace mwtest {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// One log entry taken apart.
struct Entry {
  std::string file, fct, desc, dump, level;
};

inline std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  const size_t p = s.find(a);
  if (p == std::string::npos) return {};
  const size_t q = s.find(b, p + a.size());
  return s.substr(p + a.size(), q == std::string::npos ? std::string::npos : q - p - a.size());
}

inline std::vector<Entry> ParseEntries(const std::string& bytes) {
  std::vector<Entry> out;
  for (const ztest::LogEntry& e : ztest::ParseLogEntries(bytes)) {
    Entry x;
    x.level = Between(e.text, "[", "]");
    x.file = Between(e.text, "File:\"", "\"");
    x.fct = Between(e.text, "Fct:\"", "\"");
    x.desc = Between(e.text, "\r\nDesc: ", "\r\n");
    const size_t d = e.text.find("\r\nDump: [");
    if (d != std::string::npos) {
      std::string rest = e.text.substr(d + 9);
      if (rest.rfind("\r\n", 0) == 0) rest = rest.substr(2);
      const size_t end = rest.rfind("]");
      x.dump = rest.substr(0, end);
      if (x.dump.size() >= 2 && x.dump.substr(x.dump.size() - 2) == "\r\n") x.dump.resize(x.dump.size() - 2);
    }
    out.push_back(x);
  }
  return out;
}

class MainWindowTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    std::filesystem::create_directories(tmp() / "home");
    homeEnv_ = std::make_unique<ScopedEnv>("HOME", (tmp() / "home").string());
    ResetSystemFolderLocations();
    CmdLineOptions = TCmdLineOptions{};
    SetDefaultRegistryValues(true);
    StepCounter = 10;
    MainWindowHooks = TMainWindowHooks{};
    MainWindowHooks.ProcessorCount = [] { return 4u; };
    MainWindowHooks.WorkArea = [] { return ui::Rect(0, 0, 1920, 1080); };
    MainWindowHooks.Today = [](int& y, int& m, int& d) { y = 2024, m = 3, d = 7; };
    fFormZezer = new TfFormZezer(nullptr);
  }
  void TearDown() override {
    form.reset();
    delete fFormZezer;
    fFormZezer = nullptr;
    MainWindowHooks = TMainWindowHooks{};
    CmdLineOptions = TCmdLineOptions{};
    homeEnv_.reset();
    ResetSystemFolderLocations();
    WithPlainLog::TearDown();
  }
  TfMain* Make() {
    form.reset();
    form.reset(new TfMain(nullptr));
    return form.get();
  }
  // The engine as the start-up prepares it: a cache database of the test's own in tmp()/DB, started
  // and ready, as the program's (the window frees it with itself), and the media libraries.
  void PrepareEngine() {
    const std::filesystem::path db = tmp() / "DB";
    std::filesystem::create_directories(db);
    auto* desc = new TDBLiteDesc(platform::FromUtf8(db.string()));
    desc->Start(false, {});
    for (int i = 0; i < 4000 && desc->GetReadyState() == 1; ++i) platform::Sleep(5);
    ASSERT_EQ(desc->GetReadyState(), 0);
    InstallAndLoadLib();
    DBLiteDesc = desc;
  }
  // The form set for an identical-files search (every file's checksum) of `folder`, ticked in the
  // tree of places; null when the tree has no such folder.
  TfMain* MakeIdenticalSearch(const std::filesystem::path& folder) {
    TfMain* f = Make();
    if (!f->TreeEx->CheckPath(platform::FromUtf8(folder.string()))) return nullptr;
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    return f;
  }
  std::vector<Entry> Log() const { return ParseEntries(ztest::ReadFileBytes(tmp() / "w" / "Logs.dat")); }
  template <class T>
  T* C(const char16_t* name) const {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << platform::ToUtf8(name);
    return c;
  }
  std::string Home() const { return (tmp() / "home").string(); }

  std::unique_ptr<TfMain> form;

 private:
  std::unique_ptr<ScopedEnv> homeEnv_;
};

// A main-window test whose application object is made and whose language goes at the end.
class MainWindowAppTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
};

// In a forked child: runs the installed program `exe` with `args`, in the C.UTF-8 locale,
// offscreen, as a test run, with its trash below `xdgDataHome` and the "NAME=value" entries of
// `env` last. Never returns.
[[noreturn]] inline void ExecInstalledProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                              const std::filesystem::path& xdgDataHome,
                                              const std::vector<std::string>& env) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZELKORA_TEST", "1", 1);
  ::setenv("XDG_DATA_HOME", xdgDataHome.c_str(), 1);
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  const std::string path = exe.string();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace mwtest
