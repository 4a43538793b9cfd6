/*
 * Converts numbers to and from text where the result depends on range checks, rounding or a format
 * string. Floating-point output works on the decimal digits as a string, so rounding happens once
 * and by the decimal digit, and takes its separator from a process-wide setting that is filled
 * from the locale on first use. Integer formatting builds each field from the helpers of the text
 * module. Bad input to StrToInt or FormatIntegers raises an exception.
 */
#include <QLocale>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/exception.h"
#include "platform/text.h"

int32_t StrToInt(std::u16string_view s) {
  int64_t v;
  // The parse must be tested first, as v has no value when it fails. Hex gets no wraparound here:
  // "$FFFFFFFF" is 4294967295 and raises.
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX)
    throw platform::Exception(u"'" + UnicodeString(s) + u"' is not a valid integer value");
  return int32_t(v);
}

namespace {

// 0 means not set yet; storing 0 through SetDecimalSeparator makes the next read ask the locale
// again.
std::atomic<char16_t> g_decimalSeparator{0};

char16_t LocaleDecimalSeparator() {
  const QString p = QLocale::system().decimalPoint();
  // The separator is a single code unit, so a locale with a longer decimal point falls back to
  // ".".
  return p.size() == 1 ? char16_t(p.at(0).unicode()) : u'.';
}

}  // namespace

char16_t GetDecimalSeparator() {
  char16_t c = g_decimalSeparator.load();
  if (c == 0) {
    c = LocaleDecimalSeparator();
    g_decimalSeparator.store(c);
  }
  return c;
}

void SetDecimalSeparator(char16_t c) { g_decimalSeparator.store(c); }

UnicodeString FloatToStrFixed(double value, int precision, int digits) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  const bool neg = std::signbit(value);
  const double a = std::fabs(value);
  // From 1e18 on the integer part has at least 19 digits, more than the largest precision, so the
  // form is always scientific.
  if (a >= 1e18) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
    return platform::FromUtf8(buf);
  }
  // Exact decimal expansion, then one rounding at the first dropped digit.
  char buf[128];
  // Below 1e18 this is at most 18 digits, the point and 60 decimals, 79 characters in all.
  std::snprintf(buf, sizeof buf, "%.60f", a);
  std::string all(buf);
  const size_t dot = all.find('.');
  std::string d = all.substr(0, dot) + all.substr(dot + 1);  // digits, point after index `dot`
  const size_t point = dot;
  size_t first = d.find_first_not_of('0');
  if (first == std::string::npos) first = d.size();
  // Whichever limit comes first decides where digits stop: the requested decimals or the
  // significant digits, counted from the first nonzero one.
  size_t cut = std::min(point + size_t(digits), first + size_t(precision));
  // 12345.6 at precision 4 has five integer digits and becomes "1.235E+04". Past this test `cut`
  // is never left of the point, so no integer digit is dropped.
  if (first < point && point - first > size_t(precision)) {
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
    return platform::FromUtf8(buf);
  }
  if (cut > d.size()) cut = d.size();
  std::string kept = d.substr(0, cut);
  kept.resize(point + size_t(digits), '0');  // decimals dropped by the precision read as zero
  if (cut < d.size() && d[cut] >= '5') {
    // Carry through the digits that were kept (only up to `cut`).
    size_t i = cut;
    bool carry = true;
    // 0.125 with two decimals keeps "012" and rounds to "013", hence 0.13. With 9.5 and no
    // decimals the "9" turns to "0" and the leftover carry puts a "1" in front, giving 10.
    while (carry && i > 0) {
      --i;
      if (kept[i] == '9') kept[i] = '0';
      else { ++kept[i]; carry = false; }
    }
    if (carry) { kept.insert(kept.begin(), '1'); }
  }
  // Counted from the end, because a carry may have lengthened the integer part by one digit.
  const size_t intLen = kept.size() - size_t(digits);
  std::string intPart = kept.substr(0, intLen);
  const size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  const std::string frac = kept.substr(intLen);
  const bool allZero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
  UnicodeString r;
  // A negative value that rounds to nothing loses its sign: -0.001 with two decimals is "0.00".
  if (neg && !allZero) r += u'-';
  r += platform::FromUtf8(intPart);
  if (digits > 0) {
    r += GetDecimalSeparator();
    r += platform::FromUtf8(frac);
  }
  return r;
}

// Reads each field in the fixed order "-", width, "." with precision, type letter. Each field
// takes the next argument; arguments left over are ignored.
UnicodeString FormatIntegers(std::u16string_view fmt, std::initializer_list<int64_t> args) {
  auto bad = [&]() {
    return platform::Exception(u"Format '" + UnicodeString(fmt) + u"' invalid or incompatible with argument");
  };
  UnicodeString out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char16_t c = fmt[i];
    if (c != u'%') { out += c; continue; }
    if (++i >= fmt.size()) throw bad();
    if (fmt[i] == u'%') { out += u'%'; continue; }
    bool left = false;
    if (fmt[i] == u'-') { left = true; ++i; }
    int width = 0, prec = -1;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') width = width * 10 + (fmt[i++] - u'0');
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      prec = 0;
      while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') prec = prec * 10 + (fmt[i++] - u'0');
    }
    if (i >= fmt.size()) throw bad();
    if (arg == args.end()) throw bad();
    const int64_t v = *arg++;
    UnicodeString body;
    bool neg = false;
    switch (fmt[i]) {
      // The sign is held back until the zeros are in place: "%5.3d" with -7 goes from "7" to
      // "007", "-007" and " -007".
      case u'd': neg = v < 0; body = UIntToStr(neg ? uint64_t(0) - uint64_t(v) : uint64_t(v)); break;
      case u'u': body = UIntToStr(uint64_t(v)); break;
      // Negative values print as 64-bit two's complement, so -1 gives sixteen "f".
      case u'x': body = LowerCase(IntToHex(uint64_t(v), 1)); break;
      case u'X': body = IntToHex(uint64_t(v), 1); break;
      default: throw bad();
    }
    if (prec > int(body.size())) body.insert(0, size_t(prec) - body.size(), u'0');
    if (neg) body.insert(body.begin(), u'-');
    if (width > int(body.size())) {
      if (left) body.append(size_t(width) - body.size(), u' ');
      else body.insert(0, size_t(width) - body.size(), u' ');
    }
    out += body;
  }
  return out;
}
