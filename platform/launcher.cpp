/*
 * Announces the program's progress as a D-Bus signal, for which no reply is awaited. Both public
 * functions use the one connection that Bus() opens at its first call and keeps for the rest of
 * the process.
 */
#include "platform/launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <cstdlib>

namespace platform {

namespace {

const QString kConnection = QStringLiteral("zelkora-launcher");

// The session bus of the environment only: no bus is started on demand.
QDBusConnection* Bus() {
  // A failed attempt is remembered too: a bus that appears later is not used until the program
  // starts again.
  static QDBusConnection* bus = [] () -> QDBusConnection* {
    QString address = QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty()) {
      const QString runtime = QString::fromLocal8Bit(std::getenv("XDG_RUNTIME_DIR"));
      if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    if (address.isEmpty()) return nullptr;
    auto* c = new QDBusConnection(QDBusConnection::connectToBus(address, kConnection));
    if (!c->isConnected()) {
      // Qt keeps a named connection open until disconnectFromBus, so deleting this copy alone
      // would not remove it.
      delete c;
      QDBusConnection::disconnectFromBus(kConnection);
      return nullptr;
    }
    return c;
  }();
  return bus;
}

}  // namespace

bool LauncherEntryAvailable() { return Bus() != nullptr; }

bool SendLauncherEntry(double progress, bool visible) {
  QDBusConnection* bus = Bus();
  if (!bus) return false;
  QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/zelkora/LauncherEntry"),
                                              QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                              QStringLiteral("Update"));
  QVariantMap props;
  // Clamped to the range 0 to 1: -0.5 is sent as 0.0 and 1.7 as 1.0.
  props.insert(QStringLiteral("progress"), progress < 0 ? 0.0 : progress > 1 ? 1.0 : progress);
  props.insert(QStringLiteral("progress-visible"), visible);
  m << QString::fromLatin1(kLauncherAppUri) << props;
  // True says that the message was queued, not that a dock received it.
  return bus->send(m);
}

}  // namespace platform
