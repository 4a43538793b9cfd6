// The file manager's calls on a session bus of the test's own: a fake FileManager1 records what
// it is asked; without one, the folder goes to a recording xdg-open as one argument.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string; building a std::string from the null that getenv
// returns would be undefined behaviour.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The temporary stream is destroyed at the end of the statement, so the line has left this
// process's buffer when Append returns and other processes can read it.
void Append(const std::string& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison rather than an exception.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers every call on its path and writes "Member arg" lines to FM_LOG.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  // Each argument goes through toStringList, which gives a list's items or a plain string as a
  // list of one. Empty strings are dropped, so a call with one URI and an empty second argument is
  // logged as "ShowItems <uri>" with no trailing space.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::string line = message.member().toStdString();
    for (const QVariant& a : message.arguments())
      for (const QString& s : a.toStringList())
        if (!s.isEmpty()) line += " " + s.toStdString();
    // The line is written before the reply is sent, so a caller that waits for the reply finds its
    // call already logged.
    Append(Env("FM_LOG"), line);
    connection.send(message.createReply());
    return true;
  }
};

}  // namespace

ZTEST_CHILD(FakeFileManager1) {
  int argc = 1;
  char a0[] = "fake";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  FakeFileManager fm;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm)) return 2;
  // The name is claimed after the object is registered, because the parent waits for the name and
  // may call as soon as it appears.
  if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) return 3;
  // Bounds the life of this process at 30 seconds, should the parent end without sending SIGTERM.
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  return app.exec();
}

// Runs on the private bus: the calls, with or without the fake file manager; results to RESULT.
ZTEST_CHILD(FileManagerCalls) {
  int argc = 1;
  char a0[] = "calls";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  const std::string result = Env("RESULT");
  // Stays -1 when no fake is started, which skips the kill and wait at the end.
  int fake = -1;
  if (Env("FM_MODE") == "fake") {
    fake = ztest::SpawnChild("FakeFileManager1", {});
    if (fake < 0) return 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // SpawnChild returns before the new process has claimed its name. Calling at once could find
    // no file manager on the bus, so the name is polled every 20 ms for up to 15 seconds.
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1"))) {
      if (std::chrono::steady_clock::now() > until) return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const UnicodeString file = platform::FromUtf8(Env("ITEM_FILE"));
  const UnicodeString folder = platform::FromUtf8(Env("ITEM_FOLDER"));
  Append(result, std::string("items ") + (platform::ShowInFileManager(file, false) ? "1" : "0"));
  Append(result, std::string("folders ") + (platform::ShowInFileManager(folder, true) ? "1" : "0"));
  // The error code is read just on failure, and 0 is written on success, so a value left by an
  // earlier call cannot reach the result file.
  const bool props = platform::ShowItemProperties(file);
  Append(result, std::string("properties ") + (props ? "1" : "0") + " " +
                     std::to_string(props ? 0 : platform::GetLastError()));
  if (fake > 0) {
    ::kill(fake, SIGTERM);
    int st = 0;
    ::waitpid(fake, &st, 0);
  }
  return 0;
}

namespace {

class FileManagerBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs side by side out of each other's files; the removal
    // below clears what an earlier process with the same id may have left.
    dir = fs::path(::testing::TempDir()) / ("fm_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // Spaces and both kinds of quote would expose a path that is split, passed through a shell
    // unquoted or put into a URI unescaped.
    folder = dir / "my 'odd' \"folder\"";
    fs::create_directories(folder);
    file = folder / "it's a \"test\" file.txt";
    std::ofstream(file) << "x";
    // xdg-open that writes each argument on a line of its own, then the count
    fs::create_directories(dir / "bin");
    const fs::path xdg = dir / "bin" / "xdg-open";
    // The quoted "$@" keeps each argument whole. If the folder's name were split at its spaces,
    // the log would end in argc=3 instead of argc=1.
    std::ofstream(xdg) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$XDG_LOG\"; done\n"
                          "printf 'argc=%s\\n' \"$#\" >> \"$XDG_LOG\"\n";
    // Sets the execute bit, without which the script could not be started as a program.
    fs::permissions(xdg, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Returns the child's raw wait status, or -1, on which the tests skip. The test's bin folder
  // comes first in PATH so that its xdg-open is found ahead of an installed one.
  int Run(const std::string& mode) {
    return ztest::RunChildOnPrivateSessionBus(
        "FileManagerCalls", dir / "session",
        {"FM_MODE=" + mode, "FM_LOG=" + (dir / "fm.log").string(), "RESULT=" + (dir / "result").string(),
         "XDG_LOG=" + (dir / "xdg.log").string(), "ITEM_FILE=" + file.string(), "ITEM_FOLDER=" + folder.string(),
         "PATH=" + (dir / "bin").string() + ":" + Env("PATH")});
  }
  fs::path dir, folder, file;
};

TEST_F(FileManagerBusTest, TheFileManagerIsAskedWithTheItemsUri) {
  const int st = Run("fake");
  if (st == -1) GTEST_SKIP() << "dbus-run-session is not available";
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(ReadAll(dir / "result"), "items 1\nfolders 1\nproperties 1 0\n");
  // The expected URIs come from the platform's own FileUri, so this test checks which item is sent
  // with which call, not how a URI is escaped.
  const std::string uri = platform::FileUri(platform::FromUtf8(file.string()));
  const std::string folderUri = platform::FileUri(platform::FromUtf8(folder.string()));
  EXPECT_EQ(ReadAll(dir / "fm.log"),
            "ShowItems " + uri + "\nShowFolders " + folderUri + "\nShowItemProperties " + uri + "\n");
  // The recording script creates this log when it runs, so its absence shows that the fallback was
  // not used as well.
  EXPECT_FALSE(fs::exists(dir / "xdg.log"));
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFolderGoesToXdgOpenAsOneArgument) {
  // The child compares the mode with "fake" alone; any other word leaves the bus without a file
  // manager.
  const int st = Run("none");
  if (st == -1) GTEST_SKIP() << "dbus-run-session is not available";
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // the file's folder, then the folder itself; no properties window and its error
  EXPECT_EQ(ReadAll(dir / "xdg.log"), folder.string() + "\nargc=1\n" + folder.string() + "\nargc=1\n");
  // Showing an item still counts as success through xdg-open, while the properties call has no
  // such fallback and reports its error.
  EXPECT_EQ(ReadAll(dir / "result"),
            "items 1\nfolders 1\nproperties 0 " + std::to_string(platform::ERROR_NOT_SUPPORTED) + "\n");
}

}  // namespace
