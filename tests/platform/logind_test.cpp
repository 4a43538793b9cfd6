// The login manager's power calls against a stand-in org.freedesktop.login1 on a session bus
// the test starts itself: one Inhibit whose descriptor is the lock, closed when released and
// when its hold ran out; Suspend(false) answered, then the wake-up; a refusal's error; the
// system bus left alone while ZELKORA_TEST is set; and the public calls refused and recorded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/logind.h"
#include "platform/power.h"
#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// Drives the login manager client in one child process against a fake manager in another, and
// judges both by the lines they append to log files. Run starts a private bus, spawns the fake,
// then the client, waits for the client to exit and reads the two logs, which the tests compare
// line by line. Bus address, log paths, mode and refusal reach the children as environment
// variables. The fake is killed before the bus ends. The last test needs no bus and checks the
// public functions inside the test process.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The temporary stream is closed at the end of the statement, so the line is in the file when this
// returns. The fake ends by SIGTERM, which would lose anything still buffered.
void Append(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << "\n";
}

std::string Slurp(const fs::path& p) { return ztest::ReadFileBytes(p); }
std::vector<std::string> Lines(const std::string& text) { return ztest::SplitLines(text); }

// The manager's side: what it was asked, and when a lock's last descriptor went.
class FakeLogin1 : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const std::string member = message.member().toStdString();
    std::string line = member;
    for (const QVariant& a : message.arguments())
      line += " " + (a.typeId() == QMetaType::Bool ? std::string(a.toBool() ? "true" : "false") : a.toString().toStdString());
    Append(Env("FAKE_LOG"), line);
    // Handled ahead of the refusal check, so FAKE_REFUSE=1 turns down other calls but not a lock.
    if (member == "Inhibit") {
      int p[2];
      if (::pipe(p) != 0) return false;
      // The fake keeps the read end and hands out the write end; end of file on the read end later
      // shows that no copy of the write end is open.
      held.push_back(p[0]);
      // The wrapper duplicates the descriptor, so the raw one is closed next. If the fake kept it
      // open, the pipe would never reach its end and no release could be seen.
      QDBusUnixFileDescriptor fd(p[1]);
      ::close(p[1]);
      connection.send(message.createReply(QVariant::fromValue(fd)));
      return true;
    }
    if (Env("FAKE_REFUSE") == "1") {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                               QStringLiteral("Interactive authentication required.")));
      return true;
    }
    // The reply goes out before the signals, which gives the client its answer first and the
    // wake-up second.
    connection.send(message.createReply());
    if (member == "Suspend" || member == "Hibernate")
      for (bool start : {true, false}) {
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        s << start;
        connection.send(s);
      }
    return true;
  }
  // A lock whose last descriptor was closed reads as the end of its pipe.
  void Poll() {
    // The index moves on only when the entry stays; after an erase the next descriptor has slid
    // into slot i and must be looked at there.
    for (size_t i = 0; i < held.size();) {
      pollfd p{held[i], POLLIN, 0};
      // A zero timeout keeps the timer callback from blocking the event loop. Readiness alone is
      // not enough: a read of 0 bytes is what marks the end of the pipe.
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) {
        char c;
        if (::read(held[i], &c, 1) == 0) {
          Append(Env("FAKE_LOG"), "released");
          ::close(held[i]);
          held.erase(held.begin() + std::ptrdiff_t(i));
          continue;
        }
      }
      ++i;
    }
  }
  std::vector<int> held;
};

// Pumps the event loop for `ms`, or until `done` answers true.
bool PumpFor(QCoreApplication& app, int ms, const std::function<bool()>& done = {}) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    app.processEvents();
    if (done && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

ZTEST_CHILD(FakeLogin1) {
  int argc = 1;
  char a0[] = "login1";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  FakeLogin1 fake;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object is registered before the name, because the client waits for the name and may call
  // as soon as it appears. Exit codes 2 and 3 tell the two failures apart.
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &fake)) return 2;
  if (!bus.registerService(QStringLiteral("org.freedesktop.login1"))) return 3;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&fake] { fake.Poll(); });
  poll.start(5);
  // A bound on the child's life if the test process ends without killing it.
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  return app.exec();
}

// The client's side on the test's bus; what it saw to CLIENT_LOG.
ZTEST_CHILD(LoginClient) {
  int argc = 1;
  char a0[] = "client";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  const std::string out = Env("CLIENT_LOG"), address = Env("BUS");
  {
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("probe"));
    // The fake was spawned just before and may not own its name yet, so up to 10 s are allowed;
    // exit code 4 means it never showed up.
    if (!PumpFor(app, 10000, [&] {
          return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value();
        }))
      return 4;
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
  platform::LoginManager system{std::string()};
  Append(out, std::string("system ") + (system.Connected() ? "1" : "0"));
  platform::LoginManager m(address);
  Append(out, std::string("connected ") + (m.Connected() ? "1" : "0"));
  if (Env("MODE") == "lock") {
    // Injected times: the hold is 30 s from the last call.
    Append(out, std::string("keep ") + (m.KeepAwake(1000, 30000) ? "1" : "0"));
    // Moves the end of the hold from 31000 to 50000 without asking for a second lock.
    Append(out, std::string("keep ") + (m.KeepAwake(20000, 30000) ? "1" : "0"));
    // The end is inclusive: 49999 is 1 ms short of 20000 + 30000 and keeps the lock, 50000 drops
    // it.
    Append(out, std::string("expire ") + (m.Expire(49999) ? "1" : "0"));
    Append(out, std::string("expire ") + (m.Expire(50000) ? "1" : "0"));
    Append(out, std::string("holding ") + (m.Holding() ? "1" : "0"));
    // Gives the fake, which looks every 5 ms, time to log the closed pipe before the next Inhibit;
    // otherwise the two lines could swap.
    PumpFor(app, 300);
    Append(out, std::string("keep ") + (m.KeepAwake(60000, 30000) ? "1" : "0"));
    m.Release();
    Append(out, std::string("holding ") + (m.Holding() ? "1" : "0"));
    PumpFor(app, 300);
    return 0;
  }
  bool answered = false, woke = false;
  std::string error;
  const bool sent = m.Sleep(
      false,
      [&](bool ok, const std::string& e) {
        answered = true;
        Append(out, std::string("answer ") + (ok ? "1" : "0"));
        error = e;
      },
      [&] {
        woke = true;
        Append(out, "woke");
      });
  // Expected ahead of the answer: the callbacks run from the event loop below, not inside Sleep.
  Append(out, std::string("sent ") + (sent ? "1" : "0"));
  PumpFor(app, 5000, [&] { return answered && (woke || !error.empty()); });
  // A refusal has no wake-up, however long one waits.
  PumpFor(app, 300);
  if (!error.empty()) Append(out, "error " + error);
  return 0;
}

namespace {

class LoginManagerTest : public ztest::HermeticTest {
 protected:
  void TearDown() override {
    // A test that was skipped or failed before spawning leaves -1 here, and kill with -1 would
    // signal every process it may reach. Waiting afterwards reaps the child before the bus goes.
    if (fake_ > 0) {
      ::kill(fake_, SIGTERM);
      ::waitpid(fake_, nullptr, 0);
    }
    ztest::HermeticTest::TearDown();
  }
  // A session bus of the test's own; its address, empty when it could not be started.
  std::string StartBus() { return bus_.Start() ? bus_.Address() : std::string(); }
  // The stand-in manager and then the client in `mode`; the two logs.
  void Run(const std::string& mode, bool refuse, std::vector<std::string>& fake, std::vector<std::string>& client) {
    const std::string address = StartBus();
    ASSERT_FALSE(address.empty()) << "dbus-daemon --session did not start";
    const fs::path fakeLog = tmp() / (mode + "-fake.txt"), clientLog = tmp() / (mode + "-client.txt");
    fake_ = pid_t(ztest::SpawnChild("FakeLogin1", {"DBUS_SESSION_BUS_ADDRESS=" + address, "FAKE_LOG=" + fakeLog.string(),
                                                   std::string("FAKE_REFUSE=") + (refuse ? "1" : "0")}));
    // A failed assertion returns from Run alone; the calling test carries on with empty logs and
    // fails its comparisons.
    ASSERT_GT(fake_, 0);
    const int pid = ztest::SpawnChild("LoginClient", {"BUS=" + address, "CLIENT_LOG=" + clientLog.string(),
                                                         "MODE=" + mode, "ZELKORA_TEST=1"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid_t(pid), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fake = Lines(Slurp(fakeLog));
    client = Lines(Slurp(clientLog));
  }
  ztest::TPrivateSessionBus bus_;  // ended after TearDown, so after the processes on it
  pid_t fake_ = -1;
};

bool HaveBus() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

TEST_F(LoginManagerTest, OneLockClosedWhenItsHoldRunsOutAndWhenReleased) {
  if (!HaveBus()) GTEST_SKIP() << "dbus-daemon (dbus) is needed";
  std::vector<std::string> fake, client;
  Run("lock", false, fake, client);
  EXPECT_EQ(client, (std::vector<std::string>{"system 0", "connected 1", "keep 1", "keep 1", "expire 0", "expire 1",
                                              "holding 0", "keep 1", "holding 0"}));
  const std::string inhibit = "Inhibit idle:sleep Zelkora Search in progress block";
  // The calls at 1000 and 20000 share the first lock; the one at 60000 comes after expiry and
  // needs the second.
  EXPECT_EQ(fake, (std::vector<std::string>{inhibit, "released", inhibit, "released"}));
}

TEST_F(LoginManagerTest, SuspendIsAnsweredThenTheSystemWakes) {
  if (!HaveBus()) GTEST_SKIP() << "dbus-daemon (dbus) is needed";
  std::vector<std::string> fake, client;
  Run("sleep", false, fake, client);
  EXPECT_EQ(fake, std::vector<std::string>{"Suspend false"});
  EXPECT_EQ(client, (std::vector<std::string>{"system 0", "connected 1", "sent 1", "answer 1", "woke"}));
}

TEST_F(LoginManagerTest, ARefusalIsAnErrorWithTheManagersMessageAndNoWake) {
  if (!HaveBus()) GTEST_SKIP() << "dbus-daemon (dbus) is needed";
  std::vector<std::string> fake, client;
  Run("sleep", true, fake, client);
  EXPECT_EQ(fake, std::vector<std::string>{"Suspend false"});
  // The error text is the D-Bus error name, a colon and a space, then the message.
  EXPECT_EQ(client, (std::vector<std::string>{"system 0", "connected 1", "sent 1", "answer 0",
                                              "error org.freedesktop.DBus.Error.AccessDenied: Interactive "
                                              "authentication required."}));
}

TEST(PowerRefusedTest, PublicCallsAreRecordedNotMade) {
  ASSERT_TRUE(platform::PowerActionsRefused());
  platform::ClearRecordedPowerActions();
  bool answered = false;
  EXPECT_FALSE(platform::KeepSystemAwake());
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::SuspendSystem(false, [&](bool, const std::string&) { answered = true; }, [&] { answered = true; }));
  EXPECT_FALSE(platform::SuspendSystem(true));
  EXPECT_FALSE(platform::ShutdownSystem());
  platform::ReleaseKeepAwake();
  using A = platform::TPowerAction;
  // Suspending with false is recorded as Sleep and with true as Hibernate. The release adds no
  // entry.
  EXPECT_EQ(platform::RecordedPowerActions(), (std::vector<A>{A::KeepAwake, A::Sleep, A::Hibernate, A::Shutdown}));
  EXPECT_FALSE(answered) << "a refused request has no answer and no wake-up";
}

}  // namespace
