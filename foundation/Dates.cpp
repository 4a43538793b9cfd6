/*
 * Packs a calendar date into one 16-bit number and converts it to and from text, 8-digit numbers,
 * SYSTEMTIME, FILETIME and TDateTime. Text and 8-digit input is range-checked before packing,
 * while the other setters pack whatever they receive. The conversions out of the packed form start
 * with Decode, which splits the number into year, month and day again. The free functions handle
 * time stamps in UTC and use the same text layouts as the dates.
 */
#include "foundation/Dates.h"

#include "platform/exception.h"

namespace {

[[noreturn]] void InvalidDateFormat() { throw platform::Exception(u"Invalid date format"); }

UnicodeString FormatYmd(int year, int month, int day, int layout) {
  switch (layout) {
    case 0: return FormatA("%.2d/%.2d/%.4d", day, month, year);
    case 1: return FormatA("%.4d/%.2d/%.2d", year, month, day);
    case 2: return FormatA("%.2d/%.2d/%.4d", month, day, year);
    default: return {};
  }
}

// Field positions (0-based start, length) of day, month, year, and the two separator positions.
struct Layout {
  int dayAt, monthAt, yearAt;
  int sep1, sep2;
};
// Indexed by the layout number, so the order must match the cases in FormatYmd and FromNumber.
constexpr Layout kLayouts[3] = {
    {0, 3, 6, 2, 5},  // DD/MM/YYYY
    {8, 5, 0, 4, 7},  // YYYY/MM/DD
    {3, 0, 6, 2, 5},  // MM/DD/YYYY
};

int Field(std::u16string_view text, int at, int len) {
  // substr throws when the start lies past the end, so a field beyond the text becomes an empty
  // view first.
  const std::u16string_view f = size_t(at) < text.size() ? text.substr(size_t(at), size_t(len)) : std::u16string_view{};
  return StrToInt(f);
}

}  // namespace

void TDate16::Set(int year, int month, int day) { Value = MakeDate16(year, month, day); }

void TDate16::FromSystemTime(const SYSTEMTIME& st) { Set(st.wYear, st.wMonth, st.wDay); }

void TDate16::FromFileTime(const FILETIME& ft) {
  SYSTEMTIME st;
  // A failed conversion packs an all-zero record; its month and day are 0, so IsValid rejects the
  // result.
  if (!platform::FileTimeToSystemTime(ft, st)) st = SYSTEMTIME{};
  FromSystemTime(st);
}

void TDate16::FromDateTime(TDateTime dt) {
  uint16_t y, m, d;
  platform::DecodeDate(dt, y, m, d);
  Set(y, m, d);
}

void TDate16::FromText(std::u16string_view text, int layout) { Value = Parse(text, layout); }

uint16_t TDate16::Parse(std::u16string_view text, int layout) {
  if (layout < 0 || layout > 2) InvalidDateFormat();
  const Layout& l = kLayouts[layout];
  // The length test comes first because it guards both separator reads. Text after the date is
  // ignored.
  if (text.size() < size_t(l.sep2 + 1) || text[size_t(l.sep1)] != u'/' || text[size_t(l.sep2)] != u'/')
    InvalidDateFormat();
  const int day = Field(text, l.dayAt, 2);
  const int month = Field(text, l.monthAt, 2);
  const int year = Field(text, l.yearAt, 4);
  // The month is tested before DaysInMonth is called with it.
  if (year < 1970 || year > 2097 || month < 1 || month > 12 || day < 1 ||
      day > platform::DaysInMonth(year, month))
    InvalidDateFormat();
  return MakeDate16(year, month, day);
}

uint16_t TDate16::FromNumber(uint32_t n, int layout) {
  uint32_t day, month, year;
  switch (layout) {
    // With layout 0, 15032024 splits into day 15, month 3 and year 2024.
    case 0: day = n / 1000000; month = n % 1000000 / 10000; year = n % 10000; break;
    case 1: year = n / 10000; month = n % 10000 / 100; day = n % 100; break;
    case 2: month = n / 1000000; day = n % 1000000 / 10000; year = n % 10000; break;
    default: InvalidDateFormat();
  }
  if (year < 1970 || year > 2097) InvalidDateFormat();
  if (month > 12) InvalidDateFormat();
  if (day > 31) InvalidDateFormat();
  // Value changes only after the checks above. Zero days or months and dates such as 31 February
  // still get here, and IsValid detects them.
  Value = MakeDate16(int(year), int(month), int(day));
  return Value;
}

void TDate16::Decode(int* year, int* month, int* day) const {
  // 2024-03-15 is stored as 54 * 512 + 3 * 32 + 15 = 27759; the shifts and masks give back 54, 3
  // and 15.
  if (year) *year = (Value >> 9) + 1970;
  if (month) *month = (Value >> 5) & 0x0F;
  if (day) *day = Value & 0x1F;
}

SYSTEMTIME TDate16::ToSystemTime() const {
  int y, m, d;
  Decode(&y, &m, &d);
  SYSTEMTIME st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(m);
  st.wDay = uint16_t(d);
  return st;
}

TDateTime TDate16::ToDateTime() const {
  int y, m, d;
  Decode(&y, &m, &d);
  return platform::EncodeDate(y, m, d);
}

UnicodeString TDate16::ToText(int layout) const {
  int y, m, d;
  Decode(&y, &m, &d);
  return FormatYmd(y, m, d, layout);
}

bool TDate16::IsValid() const {
  int y, m, d;
  Decode(&y, &m, &d);
  return m >= 1 && m <= 12 && d >= 1 && d <= platform::DaysInMonth(y, m);
}

int32_t TDate16::DaysBetween(TDate16 a, TDate16 b) {
  FILETIME fa{}, fb{};
  platform::SystemTimeToFileTime(a.ToSystemTime(), fa);
  platform::SystemTimeToFileTime(b.ToSystemTime(), fb);
  // Signed arithmetic keeps the result negative when a is earlier. Both times are midnight, so the
  // division is exact.
  const int64_t diff = int64_t(platform::FileTimeToUInt64(fa)) - int64_t(platform::FileTimeToUInt64(fb));
  return int32_t(diff / int64_t(platform::kFileTimeTicksPerDay));
}

UnicodeString UnixTimeToText(uint32_t unixSeconds, int layout, bool withTime) {
  SYSTEMTIME st;
  platform::FileTimeToSystemTime(platform::UInt64ToFileTime(UnixToFileTime(unixSeconds)), st);
  UnicodeString r = FormatYmd(st.wYear, st.wMonth, st.wDay, layout);
  if (withTime) r += FormatA(" %.2d:%.2d:%.2d", st.wHour, st.wMinute, st.wSecond);
  return r;
}

uint64_t UnixToFileTime(uint32_t unixSeconds) {
  // Widened before multiplying, since the tick count does not fit in 32 bits.
  return uint64_t(unixSeconds) * platform::kFileTimeTicksPerSecond + platform::kFileTimeUnixEpoch;
}

uint32_t SystemTimeToUnix(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!platform::SystemTimeToFileTime(st, ft)) return 0;
  return FileTimeToUnix(ft);
}

uint32_t FileTimeToUnix(const FILETIME& ft) {
  const uint64_t v = platform::FileTimeToUInt64(ft);
  // Without this test the unsigned subtraction below would wrap for earlier times.
  if (v < platform::kFileTimeUnixEpoch) return 0;
  return uint32_t((v - platform::kFileTimeUnixEpoch) / platform::kFileTimeTicksPerSecond);
}
