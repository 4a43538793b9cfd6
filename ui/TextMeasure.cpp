/*
 * Sizes are kept in one process-wide memo, so a text already measured costs a lookup instead of
 * new font metrics. Both measuring functions describe the request as a Key and pass Remembered a
 * callback that runs only on a miss. One mutex covers every access to the map, but not the
 * measuring itself.
 */
#include "ui/TextMeasure.h"

#include <QFontMetrics>
#include <QRect>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

struct Key {
  UnicodeString name;
  int height;
  TFontStyles style;
  int flags;  // -1: one line's advance
  int width;
  QString text;
  // Everything that can change a size must be compared here: a field left out would let two
  // different requests share one size.
  bool operator==(const Key& o) const {
    return height == o.height && style == o.style && flags == o.flags && width == o.width && text == o.text &&
           name == o.name;
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = qHash(k.text);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<UnicodeString>()(k.name));
    mix(size_t(unsigned(k.height)));
    mix(size_t(k.style));
    mix(size_t(unsigned(k.flags)));
    mix(size_t(unsigned(k.width)));
    return h;
  }
};

// Enough for every caption of the program's forms in a few fonts; past it, start again.
constexpr size_t kMaxEntries = 20000;

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<Key, QSize, KeyHash>& Memo() {
  static std::unordered_map<Key, QSize, KeyHash> memo;
  return memo;
}

template <class Measure>
QSize Remembered(Key&& key, Measure measure) {
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Memo().find(key);
    if (it != Memo().end()) return it->second;
  }
  // Measured with the lock released, so a slow text does not hold up other threads. Two threads
  // may then measure the same key; emplace keeps the entry that came first.
  const QSize s = measure();
  std::lock_guard<std::mutex> g(Lock());
  if (Memo().size() >= kMaxEntries) Memo().clear();
  Memo().emplace(std::move(key), s);
  return s;
}

}  // namespace

QSize MeasureTextBox(const TFont& font, const QString& text, int flags, int boxWidth) {
  return Remembered(Key{font.Name(), font.Height(), font.Style(), flags, boxWidth, text}, [&] {
    const QFontMetrics fm(*font.SharedQFont());
    return fm.boundingRect(QRect(0, 0, boxWidth, 1 << 20), flags, text).size();
  });
}

QSize MeasureTextLine(const TFont& font, const QString& text) {
  // Flags of -1 and width 0 keep line entries apart from box entries.
  return Remembered(Key{font.Name(), font.Height(), font.Style(), -1, 0, text}, [&] {
    const QFontMetrics fm(*font.SharedQFont());
    return QSize(fm.horizontalAdvance(text), fm.height());
  });
}

void ForgetTextMeasures() {
  std::lock_guard<std::mutex> g(Lock());
  Memo().clear();
}

size_t TextMeasureCount() {
  std::lock_guard<std::mutex> g(Lock());
  return Memo().size();
}

}  // namespace ui
