/*
 * Qt calls Handler for each message, which adds the category, maps the type and passes the text to
 * Deliver. Deliver offers it to the sink and stores it if there is no sink or the sink declines.
 * FlushToolkitMessages later replays the stored messages. The single Router and its lock serialize
 * all of this across threads.
 */
#include "ui/ToolkitMessages.h"

#include <QtGlobal>
#include <QString>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/QtBridge.h"

namespace ui {

namespace {

constexpr size_t kKeptMax = 200;

struct Router {
  // Recursive, because a message raised inside the sink re-enters Deliver on the thread that
  // already holds the lock; a plain mutex would deadlock there.
  std::recursive_mutex lock;
  ToolkitMessageSink sink;
  std::vector<std::pair<eToolkitMessage, UnicodeString>> kept;
  bool inSink = false;  // a message raised by the sink itself is kept, not looped
};

Router& R() {
  static Router* r = new Router;  // lives to the process's end: messages come until then
  return *r;
}

eToolkitMessage KindOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return eToolkitMessage::Debug;
    case QtInfoMsg: return eToolkitMessage::Info;
    case QtWarningMsg: return eToolkitMessage::Warning;
    case QtCriticalMsg: return eToolkitMessage::Critical;
    default: return eToolkitMessage::Fatal;
  }
}

void Deliver(eToolkitMessage kind, const UnicodeString& text) {
  Router& r = R();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  bool taken = false;
  if (r.sink && !r.inSink) {
    r.inSink = true;
    taken = r.sink(kind, text);
    r.inSink = false;
  }
  if (!taken && r.kept.size() < kKeptMax) r.kept.emplace_back(kind, text);
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QString text = message;
  // A named category becomes a prefix: "qt.qpa" with "no screen" gives "qt.qpa: no screen".
  if (context.category && qstrcmp(context.category, "default") != 0)
    text = QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
  const eToolkitMessage kind = KindOf(type);
  Deliver(kind, UStr(text));
  if (kind == eToolkitMessage::Fatal) {
    // simplified() turns line breaks into spaces, which keeps the output to one line.
    std::fprintf(stderr, "zelkora: %s\n", text.simplified().toUtf8().constData());
    std::fflush(stderr);
  }
}

}  // namespace

void RouteToolkitMessages(ToolkitMessageSink sink) {
  {
    Router& r = R();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    // The sink is in place before the handler is installed, so the first message routed can
    // already reach it.
    r.sink = std::move(sink);
  }
  qInstallMessageHandler(Handler);
}

void FlushToolkitMessages() {
  Router& r = R();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  if (!r.sink || r.inSink) return;
  std::vector<std::pair<eToolkitMessage, UnicodeString>> kept;
  // The list is taken out first: messages the sink raises during the loop are appended to r.kept,
  // which would otherwise invalidate the iteration.
  kept.swap(r.kept);
  size_t i = 0;
  r.inSink = true;
  for (; i < kept.size(); ++i)
    if (!r.sink(kept[i].first, kept[i].second)) break;
  r.inSink = false;
  // What the sink still cannot take stays, in order.
  if (i < kept.size()) r.kept.insert(r.kept.begin(), kept.begin() + std::ptrdiff_t(i), kept.end());
}

}  // namespace ui
