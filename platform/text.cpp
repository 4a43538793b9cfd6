/*
 * Converts text between UTF-16 and the byte forms around it (UTF-8, system names, UTF-16LE and an
 * emulated 8-bit code page) and supplies string helpers for searching, trimming, case, comparing,
 * numbers and formatting. One UTF-8 decoder and one encoder serve both the text and the
 * native-name conversions; a callback decides what becomes of input that cannot be converted. The
 * code page is the one setting shared by the whole process, and the ANSI conversions consult it on
 * every call. Case-insensitive tests are built on CompareText, which folds A-Z only, while the
 * locale order and the Ansi case functions rely on Qt.
 */
#include "platform/text.h"

#include <QChar>
#include <QCollator>
#include <QLocale>
#include <QStringView>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {
namespace {

// Atomic because any thread may convert while another calls SetACP.
std::atomic<int> g_acp{1252};

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Splits a code point above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600 after the
// subtraction, whose upper bits give D83D and lower ten bits DE00.
void AppendUtf16(UnicodeString& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(char16_t(cp));
  }
}

}  // namespace

namespace {

// Decodes UTF-8; each byte that does not start a valid sequence goes to `bad`.
template <typename Bad>
UnicodeString DecodeUtf8(std::string_view s, Bad bad) {
  UnicodeString out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t c = uint8_t(s[i]);
    if (c < 0x80) { out.push_back(c); ++i; continue; }
    int len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    // A stray continuation byte leaves len at 0, and a sequence cut off by the end of the input
    // fails the length test, so the loop below never reads past s.
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      const uint8_t cc = uint8_t(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false; else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Smallest code point allowed for each length. Overlong forms such as C0 80 are refused, and
      // so are encoded surrogates; otherwise the bytes ED B2 80 would decode to U+DC80, the escape
      // FromNativeName uses for the single byte 80.
      static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    // Only one byte is consumed on failure, so decoding resumes at the very next byte: a truncated
    // E2 82 yields two calls of `bad`, and a valid character right after a bad byte is kept.
    if (!ok) { out.push_back(bad(c)); ++i; continue; }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

// Encodes UTF-16 as UTF-8; each lone surrogate goes to `lone`, which appends its bytes.
template <typename Lone>
std::string EncodeUtf8(std::u16string_view s, Lone lone) {
  std::string out;
  out.reserve(s.size());
  ForEachCodePoint(s, [&](char32_t cp, bool isLone) {
    if (isLone)
      lone(out, char16_t(cp));
    else
      AppendUtf8(out, cp);
  });
  return out;
}

}  // namespace

// Does not check for surrogates; EncodeUtf8 diverts them to its callback before they get here.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) out.push_back(char(cp));
  else if (cp < 0x800) { out.push_back(char(0xC0 | (cp >> 6))); out.push_back(char(0x80 | (cp & 0x3F))); }
  else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

UnicodeString FromUtf8(std::string_view s) {
  return DecodeUtf8(s, [](uint8_t) { return char16_t(0xFFFD); });
}

std::string ToUtf8(std::u16string_view s) {
  return EncodeUtf8(s, [](std::string& out, char16_t) { AppendUtf8(out, 0xFFFD); });
}

UnicodeString FromNativeName(std::string_view s) {
  // ASCII never reaches the callback, so b is at least 0x80 and the result lies in U+DC80..U+DCFF.
  // Byte FF, for example, becomes U+DCFF.
  return DecodeUtf8(s, [](uint8_t b) { return char16_t(0xDC00 + b); });
}

std::string ToNativeName(std::u16string_view s) {
  return EncodeUtf8(s, [](std::string& out, char16_t u) {
    // U+DC00..U+DC7F are not turned into bytes, because they would produce ASCII: U+DC2F would put
    // a "/" into the name.
    if (u >= 0xDC80 && u <= 0xDCFF) out.push_back(char(u - 0xDC00));
    else AppendUtf8(out, 0xFFFD);
  });
}

UnicodeString DisplayName(std::u16string_view s) {
  UnicodeString out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    // A proper pair is stepped over as a whole; the branch below then sees only surrogates without
    // a partner.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[i] = 0xFFFD;
    }
  }
  return out;
}

UnicodeString OneLineText(std::u16string_view s) {
  UnicodeString out = DisplayName(s);
  for (char16_t& c : out) {
    // Tab (0x09) becomes U+2409. Delete needs its own case, as its symbol U+2421 does not follow
    // the 0x2400 + code pattern.
    if (c < 0x20)
      c = char16_t(0x2400 + c);
    else if (c == 0x7F)
      c = 0x2421;
  }
  return out;
}

RawBytes ToUtf16LEBytes(std::u16string_view s) {
  RawBytes out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Written byte by byte, so the result does not depend on the byte order of the host.
    out[2 * i] = uint8_t(s[i] & 0xFF);
    out[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return out;
}

UnicodeString FromUtf16LEBytes(const uint8_t* data, size_t size) {
  UnicodeString out(size / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return out;
}

int GetACP() { return g_acp.load(); }

// A refused code page leaves the current one in force.
bool SetACP(int codePage) {
  if (codePage != 1252 && codePage != 28591 && codePage != 65001) return false;
  g_acp.store(codePage);
  return true;
}

char16_t AnsiCharToWide(uint8_t b) {
  // Only 1252 has the special block 0x80..0x9F. In the other pages a byte maps to the code point
  // of equal value, which is why AnsiToUnicode hands UTF-8 to FromUtf8 and does not come here.
  if (b >= 0x80 && b <= 0x9F && g_acp.load() == 1252) return kCp1252High[b - 0x80];
  return char16_t(b);
}

UnicodeString AnsiToUnicode(std::string_view s) {
  if (g_acp.load() == 65001) return FromUtf8(s);
  UnicodeString out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = AnsiCharToWide(uint8_t(s[i]));
  return out;
}

AnsiString UnicodeToAnsi(std::u16string_view s) {
  // Read once, so that the whole text is converted with one code page even if SetACP runs
  // meanwhile.
  const int acp = g_acp.load();
  if (acp == 65001) return ToUtf8(s);
  AnsiString out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (acp != 1252 && c <= 0xFF)) {
      b = char(c);
    } else if (acp == 1252) {
      for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == c) { b = char(0x80 + k); break; }
    }
    out[i] = b;
  }
  return out;
}

}  // namespace platform

namespace {
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
}  // namespace

int Pos(std::u16string_view sub, std::u16string_view s, int offset) {
  if (sub.empty() || offset < 1 || size_t(offset) > s.size()) return 0;
  // The search starts at `offset`, yet the result counts from the start of s: Pos("b", "abcb", 3)
  // is 4.
  const size_t p = s.find(sub, size_t(offset - 1));
  return p == std::u16string_view::npos ? 0 : int(p) + 1;
}

UnicodeString TrimLeft(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return UnicodeString(s.substr(b));
}

UnicodeString TrimRight(std::u16string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return UnicodeString(s.substr(0, e));
}

UnicodeString Trim(std::u16string_view s) { return TrimLeft(TrimRight(s)); }

UnicodeString LowerCase(std::u16string_view s) {
  UnicodeString r(s);
  for (auto& c : r) c = AsciiLower(c);
  return r;
}

UnicodeString UpperCase(std::u16string_view s) {
  UnicodeString r(s);
  for (auto& c : r) c = AsciiUpper(c);
  return r;
}

namespace {
// Simple (one to one) case mapping per code point: the length in code units is kept, as the
// system's lower- and upper-casing does ("\u0130" -> "i", "\u00DF" stays).
template <char32_t (*Map)(char32_t)>
UnicodeString MapCase(std::u16string_view s) {
  UnicodeString r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    const char16_t c = r[i];
    // Pairs are mapped as one code point; lone surrogates fall through both branches unchanged.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(r[i + 1]) - 0xDC00);
      const char32_t m = Map(cp);
      if (m >= 0x10000) {  // stays a pair
        r[i] = char16_t(0xD800 + ((m - 0x10000) >> 10));
        r[i + 1] = char16_t(0xDC00 + ((m - 0x10000) & 0x3FF));
      }
      ++i;
    } else if (c < 0xD800 || c > 0xDFFF) {
      const char32_t m = Map(c);
      // A result that would not fit in one unit is dropped and the original character kept, so the
      // length cannot change.
      if (m < 0x10000 && (m < 0xD800 || m > 0xDFFF)) r[i] = char16_t(m);
    }
  }
  return r;
}
// U+0130 is the one capital whose lower case is special-cased (to two units) rather than
// mapped simply; the system maps it to a plain "i".
char32_t LowerCp(char32_t c) { return c == 0x130 ? U'i' : QChar::toLower(c); }
char32_t UpperCp(char32_t c) { return QChar::toUpper(c); }
}  // namespace

UnicodeString AnsiLowerCase(std::u16string_view s) { return MapCase<LowerCp>(s); }
UnicodeString AnsiUpperCase(std::u16string_view s) { return MapCase<UpperCp>(s); }

// Returns a raw difference, not just -1, 0 or 1; only the sign counts. When one text is the start
// of the other, the shorter sorts first.
int CompareText(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int d = int(AsciiLower(a[i])) - int(AsciiLower(b[i]));
    if (d != 0) return d;
  }
  return int(a.size()) - int(b.size());
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

UnicodeString UIntToStr(uint64_t v) {
  char16_t buf[24];
  int i = 24;
  // Fills the buffer from its end; the largest 64-bit value has 20 digits, so 24 units suffice.
  // Testing after the first digit makes 0 come out as "0".
  do { buf[--i] = char16_t(u'0' + v % 10); v /= 10; } while (v);
  return UnicodeString(buf + i, buf + 24);
}

UnicodeString IntToStr(int64_t v) {
  if (v >= 0) return UIntToStr(uint64_t(v));
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude does not fit in
  // int64_t.
  return u"-" + UIntToStr(uint64_t(0) - uint64_t(v));
}

UnicodeString IntToHex(uint64_t v, int digits) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  UnicodeString r;
  // `digits` only pads and never truncates: 0x1A2 with 4 digits is "01A2", with 2 it is "1A2".
  do { r.insert(r.begin(), kHex[v & 0xF]); v >>= 4; } while (v);
  while (int(r.size()) < digits) r.insert(r.begin(), u'0');
  return r;
}

// Accepts leading spaces, then a sign, then a hex prefix, so "-$10" is -16. Trailing spaces, a
// bare sign or a bare prefix fail, and `out` is left untouched on failure.
bool TryStrToInt64(std::u16string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) { neg = s[i] == u'-'; ++i; }
  int base = 10;
  if (i < s.size() && s[i] == u'$') { base = 16; ++i; }
  else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) { base = 16; i += 2; }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // Tests for overflow before multiplying, since the wrapped result could look like a valid
    // smaller number.
    if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
    v = v * uint64_t(base) + uint64_t(d);
  }
  if (base == 10) {
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    if (neg ? v > uint64_t(INT64_MAX) + 1 : v > uint64_t(INT64_MAX)) return false;
    out = neg ? int64_t(uint64_t(0) - v) : int64_t(v);
  } else {
    // Hex may use all 64 bits, so $FFFFFFFFFFFFFFFF reads as -1 where a decimal of that size is
    // refused.
    out = neg ? -int64_t(v) : int64_t(v);
  }
  return true;
}

int64_t StrToInt64Def(std::u16string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

UnicodeString StringReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to) {
  // An empty pattern would match at every position without advancing, and the loop would not end.
  if (from.empty()) return UnicodeString(s);
  UnicodeString r;
  size_t i = 0;
  // Continues after the match in the source, so inserted text is never searched again: replacing
  // "aa" by "b" in "aaa" gives "ba".
  for (size_t p; (p = s.find(from, i)) != std::u16string_view::npos; i = p + from.size()) {
    r.append(s.substr(i, p - i));
    r.append(to);
  }
  r.append(s.substr(i));
  return r;
}

bool StartsText(std::u16string_view prefix, std::u16string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::u16string_view suffix, std::u16string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

UnicodeString Copy(std::u16string_view s, int index, int count) {
  // Raising the index does not shorten the count: Copy("abc", 0, 2) is "ab". A count beyond the
  // end is cut by substr.
  if (index < 1) index = 1;
  if (count <= 0 || size_t(index) > s.size()) return {};
  return UnicodeString(s.substr(size_t(index - 1), size_t(count)));
}

UnicodeString FormatA(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up `ap`, so the second call needs its own copy of the arguments.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string buf(n > 0 ? size_t(n) : 0, '\0');
  // The extra byte is the terminating zero, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(buf.data(), buf.size() + 1, fmt, ap2);
  va_end(ap2);
  return platform::FromUtf8(buf);
}

namespace {
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
}  // namespace

int CompareTextLocale(std::u16string_view a, std::u16string_view b) {
  // One collator per thread: a collator is not safe to share and costly to make.
  thread_local QCollator collator = [] {
    QCollator c{QLocale::system()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int c = collator.compare(QStringView(a.data(), qsizetype(a.size())), QStringView(b.data(), qsizetype(b.size())));
  if (c != 0) return Sign(c);
  // Texts the collator holds equal, such as those differing only in case, are still told apart
  // here, so 0 means identical code units.
  return Sign(a.compare(b));
}

int CompareTextOrdinal(std::u16string_view a, std::u16string_view b) {
  const int c = CompareText(a, b);
  if (c != 0) return Sign(c);
  return Sign(a.compare(b));
}
