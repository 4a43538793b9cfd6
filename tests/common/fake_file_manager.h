// A fake org.freedesktop.FileManager1 for a test's own session bus: it writes one line per call
// to $FM_LOG ("Member uri... startup=<id>") and, by $FM_MODE, answers it ("reply"), answers with
// an error ("error") or never answers ("silent"). Once registered it creates $FM_READY. Run it
// as a child of the test program (needs Qt DBus):
//   ZTEST_CHILD(FakeFileManager) { return ztest::FakeFileManagerMain(); }
#pragma once
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ztest {

class TFakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::string line = message.member().toStdString();
    const QList<QVariant> args = message.arguments();
    if (!args.isEmpty())
      for (const QString& s : args[0].toStringList()) line += " " + s.toStdString();
    if (args.size() > 1) line += " startup=" + args[1].toString().toStdString();
    std::ofstream(Env("FM_LOG"), std::ios::app) << line << "\n";
    const std::string mode = Env("FM_MODE");
    if (mode == "error")
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("refused by the fake")));
    else if (mode != "silent")
      connection.send(message.createReply());
    return true;
  }
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
};

inline int FakeFileManagerMain() {
  int argc = 1;
  char a0[] = "fake-file-manager";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  TFakeFileManager fm;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm)) return 2;
  if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) return 3;
  std::ofstream(TFakeFileManager::Env("FM_READY")) << "ready\n";
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return app.exec();
}

}  // namespace ztest
