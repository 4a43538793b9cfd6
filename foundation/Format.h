// Text and number formatting: padding, enclosed numbers, sizes and durations, dates, tagged
// values, repeating-key XOR and zlib compression of byte strings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/Dates.h"
#include "platform/text.h"

// ---- Filling and character runs ----
UnicodeString PadLeftW(const UnicodeString& text, uint32_t length, char16_t c);
UnicodeString PadRightW(const UnicodeString& text, uint32_t length, char16_t c);
AnsiString PadLeftA(const AnsiString& text, uint32_t length, char c);
AnsiString PadRightA(const AnsiString& text, uint32_t length, char c);
// n copies; empty for n < 1.
UnicodeString RepeatChar(char16_t c, int32_t n);
// With length > 0 the text first takes that length; then every character becomes `c`.
// Returns the text's length.
int32_t FillChars(UnicodeString& text, char16_t c, int32_t length);
UnicodeString HairSpaces(int32_t n);
// 0..5 black stars then white stars up to five; empty for any other rating.
UnicodeString RatingStars(int32_t rating);
// One enclosed-number character of style 0..6 (circled, parenthesized, with full stop, negative
// circled, double circled, sans-serif circled, negative sans-serif circled). Out of range: the
// style's last character with `cap`, else the number as decorated decimal text.
UnicodeString CircledNumber(int32_t n, int32_t style, bool cap);
// A text longer than n becomes n - 1 characters and the ellipsis: its start (keepStart) or its end.
UnicodeString ShortenText(const UnicodeString& text, int32_t n, bool keepStart);
// The separator before the last 3, 6, 9, 12 and 15 characters, where the text is longer.
UnicodeString GroupThousands(const UnicodeString& digits, const UnicodeString& separator);

// ---- Numbers with units ----
// Steps of 1024: below 1024 the number and the separator; then "K", "M", "G", "T", "P" with
// `decimals` decimals, e.g. "1.50 M". 0 gives "0" + separator + "K".
UnicodeString SizeToStr(int64_t value, int32_t decimals, const UnicodeString& separator);
// The same with steps of 1000.
UnicodeString SizeToStrDecimal(int64_t value, int32_t decimals, const UnicodeString& separator);
// A byte count as a mantissa and a unit index (0 B, 1 KB, 2 MB, ...); exact powers of 1024 stay
// in the lower unit (1024 -> 1024, 0).
void SizeToUnitIndex(uint64_t size, int32_t& mantissa, int32_t& unitIndex);

// ---- Durations in milliseconds, written with a run-time library format ("%.2d:%.2d") ----
// Hours, minutes, seconds (and milliseconds with the flag).
UnicodeString MsToHmsText(int64_t ms, const UnicodeString& format, bool withMs);
// Minutes within the hour (whole hours dropped), seconds (and milliseconds).
UnicodeString MsToMsText(int64_t ms, const UnicodeString& format, bool withMs);
// Hours, minutes.
UnicodeString MsToHmText(int64_t ms, const UnicodeString& format);

// ---- Dates and times ----
// "dd/mm/yy hh:mm:ss" with the date fields in the layout's order (0 d/m/y, 1 y/m/d, 2 m/d/y);
// empty for another layout. Widths are minimums: a four-digit year stays four digits.
UnicodeString FormatDateTimeLayout(int32_t day, int32_t month, int32_t year, int32_t hour,
                                   int32_t minute, int32_t second, int32_t layout);
UnicodeString FormatDateTimeRec(const SYSTEMTIME& st, int32_t layout);
// Local time of day "hh:mm:ss", with the flag ":" and the milliseconds without leading zeros.
UnicodeString FileTimeToText(const FILETIME& utc, bool withMs);
UnicodeString FileTime64ToText(uint64_t utc, bool withMs);
// The local date as text in the layout (25/12/2023) and packed; either output may be null.
void FileTimeToLocalDate(const FILETIME& utc, UnicodeString* text, TDate16* date, int32_t layout);
// "YYYY:MM:DD" (10 characters) or "YYYY:MM:DD HH:MM:SS" (19); the separators are not checked.
// The record is cleared first and stays cleared for another length; a field that is no number
// raises the integer conversion error.
void ParseExifDateTime(SYSTEMTIME& st, const UnicodeString& text);

// ---- Tags, XOR and compression (8-bit strings) ----
// An empty closing tag is the opening tag with "/" after its first character (<v> -> </v>).
AnsiString MakeValueStr(const AnsiString& value, const AnsiString& openTag, const AnsiString& closeTag);
// The text between the first opening tag and the first closing tag after it. Raises ExceptionEx
// "No Match" (Warning) when either is missing.
AnsiString ExtractValueStr(const AnsiString& text, const AnsiString& openTag, const AnsiString& closeTag);
// Each byte XORed with the key's bytes in turn, starting at key position offset mod key length.
// An empty key leaves the data unchanged. keyLength -1: the key ends at its zero byte.
void XorStringKey(AnsiString& text, const AnsiString& key, int32_t keyOffset);
void XorAnsiStringKey(AnsiString& text, const uint8_t* key, int32_t keyOffset, int32_t keyLength);
void XorWideStringKey(UnicodeString& text, const uint8_t* key, int32_t keyOffset, int32_t keyLength);
void XorBuffer(uint8_t* buffer, size_t count, const uint8_t* key, int32_t keyOffset, int32_t keyLength);
// One zlib stream (RFC 1950). Level index: 0 none, 1 fastest, 2 default, 3 best (others: default).
AnsiString CompressStr(const AnsiString& bytes, int32_t levelIndex);
// Raises platform::Exception when the bytes are no complete zlib stream.
AnsiString DecompressStr(const AnsiString& bytes);
bool IsEmailAddress(const UnicodeString& text);
