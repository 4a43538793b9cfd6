/*
 * Talks to systemd-logind over one D-Bus connection, to block idle sleep for a while and to
 * request suspend, hibernate or power off. The constructor picks the bus and settles whether it is
 * connected; without a connection KeepAwake, Sleep and PowerOff return false at once. The block is
 * an open file descriptor: KeepAwake obtains it with a blocking call and sets a deadline, Expire
 * closes it once that has passed, Release closes it regardless. Sleep and PowerOff go through
 * SendAsync, which reports the outcome to a callback later, while LoginWakeWatcher catches the
 * signal that follows a resume.
 */
#include "platform/logind.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <mutex>

#include "platform/power.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

std::string ErrorText(const QDBusError& e) { return (e.name() + QStringLiteral(": ") + e.message()).toStdString(); }

QDBusMessage Call(const QString& member) { return QDBusMessage::createMethodCall(kService, kPath, kManager, member); }

}  // namespace

// Receives PrepareForSleep; `woke` runs once, at the first PrepareForSleep(false) after a request.
class LoginWakeWatcher : public QObject {
  Q_OBJECT

 public:
  std::function<void()> woke;

 public Q_SLOTS:
  void PrepareForSleep(bool start) {
    if (start || !woke) return;
    std::function<void()> w;
    // Emptied before the call, so a repeated signal finds nothing to run, and the callback may
    // store a new woke through Sleep without destroying the function being executed.
    w.swap(woke);
    w();
  }
};

struct LoginManager::Impl {
  QString name;
  QDBusConnection bus{QString()};
  bool connected = false;
  bool ownConnection = false;
  mutable std::mutex lock;
  int fd = -1;                // the block lock's descriptor
  uint64_t holdUntil = 0;     // ms
  std::string lastError;
  LoginWakeWatcher watcher;
  bool watching = false;

  // Needs lock held. Setting fd to -1 makes a second call harmless; the old number could by then
  // belong to another open file.
  void CloseLocked() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    holdUntil = 0;
  }
};

LoginManager::LoginManager(const std::string& address) : impl_(std::make_unique<Impl>()) {
  static std::atomic<int> counter{0};
  // connectToBus returns the existing connection when a name is already in use, so each object
  // takes a fresh one: zelkora-login1-1, then zelkora-login1-2.
  impl_->name = QStringLiteral("zelkora-login1-%1").arg(++counter);
  if (address.empty()) {
    if (PowerActionsRefused()) {
      impl_->lastError = "the system bus is not used while ZELKORA_TEST or CI is set";
      return;
    }
    impl_->bus = QDBusConnection::systemBus();
  } else {
    impl_->bus = QDBusConnection::connectToBus(QString::fromStdString(address), impl_->name);
    impl_->ownConnection = true;
  }
  impl_->connected = impl_->bus.isConnected();
  if (!impl_->connected) impl_->lastError = ErrorText(impl_->bus.lastError());
  // The wake-up is delivered on the main thread, whichever thread made the object.
  if (QCoreApplication* app = QCoreApplication::instance()) impl_->watcher.moveToThread(app->thread());
}

LoginManager::~LoginManager() {
  Release();
  if (impl_->watching)
    impl_->bus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), &impl_->watcher,
                          SLOT(PrepareForSleep(bool)));
  // Qt shares the system bus connection across the process, so only a connection opened under this
  // object's own name is closed.
  if (impl_->ownConnection) QDBusConnection::disconnectFromBus(impl_->name);
}

bool LoginManager::Connected() const { return impl_->connected; }

bool LoginManager::KeepAwake(uint64_t nowMs, uint32_t holdMs) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (!impl_->connected) return false;
  if (impl_->fd < 0) {
    QDBusMessage m = Call(QStringLiteral("Inhibit"));
    m << QStringLiteral("idle:sleep") << QStringLiteral("Zelkora") << QStringLiteral("Search in progress")
      << QStringLiteral("block");
    // Waits up to 10 s with lock held, so Expire, Release, Holding and LastError on other threads
    // wait as well.
    const QDBusMessage reply = impl_->bus.call(m, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      impl_->lastError = reply.type() == QDBusMessage::ErrorMessage
                             ? (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString()
                             : std::string("no answer to Inhibit");
      return false;
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
    if (!descriptor.isValid()) {
      impl_->lastError = "Inhibit gave no descriptor";
      return false;
    }
    // The reply's descriptor object closes its own copy when destroyed, so a duplicate is kept;
    // logind ends the block only when the last copy is closed.
    impl_->fd = ::dup(descriptor.fileDescriptor());
    if (impl_->fd < 0) {
      impl_->lastError = "the lock's descriptor could not be kept";
      return false;
    }
  }
  // The new deadline replaces the old one, even if it is earlier. With nowMs 1000 and holdMs 60000
  // it is 61000: Expire(60999) leaves the lock, Expire(61000) closes it.
  impl_->holdUntil = nowMs + holdMs;
  return true;
}

bool LoginManager::Expire(uint64_t nowMs) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->fd < 0 || nowMs < impl_->holdUntil) return false;
  impl_->CloseLocked();
  return true;
}

void LoginManager::Release() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->CloseLocked();
}

bool LoginManager::Holding() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->fd >= 0;
}

namespace {

// The watcher owns itself: it is the context of its own connection and goes through deleteLater,
// because it is still emitting finished when the lambda runs. Errors reach answer as text, not
// through the return value.
bool SendAsync(QDBusConnection& bus, const QDBusMessage& m, std::function<void(bool, const std::string&)> answer) {
  QDBusPendingCall pending = bus.asyncCall(m);
  auto* w = new QDBusPendingCallWatcher(pending);
  QObject::connect(w, &QDBusPendingCallWatcher::finished, w, [answer](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<> reply = *done;
    if (answer) answer(!reply.isError(), reply.isError() ? ErrorText(reply.error()) : std::string());
    done->deleteLater();
  });
  return true;
}

}  // namespace

bool LoginManager::Sleep(bool hibernate, std::function<void(bool, const std::string&)> answer,
                         std::function<void()> woke) {
  if (!impl_->connected) return false;
  if (!impl_->watching) {
    // Subscribed before the request goes out, so the signal cannot slip past. If connecting fails,
    // watching stays false and the next Sleep tries again.
    impl_->watching = impl_->bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"),
                                         &impl_->watcher, SLOT(PrepareForSleep(bool)));
  }
  impl_->watcher.woke = std::move(woke);
  QDBusMessage m = Call(hibernate ? QStringLiteral("Hibernate") : QStringLiteral("Suspend"));
  m << false;
  Impl* impl = impl_.get();
  // A refused request has no wake-up.
  return SendAsync(impl_->bus, m, [impl, answer](bool ok, const std::string& error) {
    // Otherwise a later sleep started by something else would run the callback of this failed
    // request.
    if (!ok) impl->watcher.woke = nullptr;
    if (answer) answer(ok, error);
  });
}

bool LoginManager::PowerOff(std::function<void(bool, const std::string&)> answer) {
  if (!impl_->connected) return false;
  QDBusMessage m = Call(QStringLiteral("PowerOff"));
  m << false;
  return SendAsync(impl_->bus, m, std::move(answer));
}

std::string LoginManager::LastError() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->lastError;
}

}  // namespace platform

#include "logind.moc"
