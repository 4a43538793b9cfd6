// Calendar dates packed in 16 bits, and conversions between Unix seconds, FILETIME and SYSTEMTIME.
#pragma once
#include <cstdint>

#include "platform/text.h"
#include "platform/time.h"

using platform::FILETIME;
using platform::SYSTEMTIME;
using platform::TDateTime;

// day + 32 * month + 512 * (year - 1970), modulo 65536; years 1970..2097. Unsigned comparison of
// two values compares the dates. Text layouts: 0 DD/MM/YYYY, 1 YYYY/MM/DD, 2 MM/DD/YYYY.
struct TDate16 {
  uint16_t Value;  // left unset by the default constructor

  TDate16() = default;
  constexpr explicit TDate16(uint16_t raw) : Value(raw) {}

  void SetRaw(uint16_t v) { Value = v; }
  // The setters below keep the low 16 bits of the sum: no range check.
  void Set(int year, int month, int day);
  void FromSystemTime(const SYSTEMTIME& st);
  // The UTC calendar date of the time stamp.
  void FromFileTime(const FILETIME& ft);
  void FromDateTime(TDateTime dt);
  // Store Parse(text, layout).
  void FromText(std::u16string_view text, int layout);
  // Raises platform::Exception "Invalid date format", or the integer conversion error of a
  // field that is no number.
  static uint16_t Parse(std::u16string_view text, int layout);
  // n holds the date as 8 digits: DDMMYYYY (0), YYYYMMDD (1), MMDDYYYY (2). Stores and returns
  // the packed value; raises "Invalid date format" for another layout, a year outside
  // 1970..2097, a month above 12 or a day above 31.
  uint16_t FromNumber(uint32_t n, int layout);

  void Decode(int* year, int* month, int* day) const;
  // Year, month, day; all other fields 0.
  SYSTEMTIME ToSystemTime() const;
  // Raises the date encoding error for an impossible date.
  TDateTime ToDateTime() const;
  // Empty for a layout other than 0, 1, 2.
  UnicodeString ToText(int layout) const;
  bool IsValid() const;

  // Whole days from b to a, negative when a is earlier. Both must be valid dates.
  static int32_t DaysBetween(TDate16 a, TDate16 b);
  static void KeepMax(TDate16& a, TDate16 b) {
    if (b.Value > a.Value) a.Value = b.Value;
  }
  static void KeepMin(TDate16& a, TDate16 b) {
    if (b.Value < a.Value) a.Value = b.Value;
  }
  static constexpr uint16_t MaxValue() { return 65439; }  // 2097-12-31
  static constexpr uint16_t MinValue() { return 33; }     // 1970-01-01
};

// The packed value of a date (no check).
constexpr uint16_t MakeDate16(int year, int month, int day) {
  return uint16_t(day + 32 * month + 512 * (year - 1970));
}

// UTC date of Unix seconds in the layout; with `withTime` " hh:mm:ss" follows. Another layout
// writes no date part.
UnicodeString UnixTimeToText(uint32_t unixSeconds, int layout, bool withTime);
uint64_t UnixToFileTime(uint32_t unixSeconds);
// 0 before 1970-01-01 00:00:00 (and for an invalid record), else whole seconds since then.
uint32_t SystemTimeToUnix(const SYSTEMTIME& st);
uint32_t FileTimeToUnix(const FILETIME& ft);
