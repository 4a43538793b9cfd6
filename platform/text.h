// Text types and conversions: every text of the program is UTF-16.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using UnicodeString = std::u16string;
using AnsiString = std::string;   // 8-bit text in the process code page
using RawBytes = std::vector<uint8_t>;

namespace platform {

// UTF-8 (system edge) <-> UTF-16. Invalid input becomes U+FFFD.
UnicodeString FromUtf8(std::string_view s);
std::string ToUtf8(std::u16string_view s);

// Walks UTF-16 text by code points: f(char32_t cp, bool lone) for each, a surrogate pair as its
// code point, a lone surrogate as itself with `lone` set.
template <typename F>
void ForEachCodePoint(std::u16string_view s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      f(char32_t(0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00)), false);
      ++i;
    } else {
      f(c, c >= 0xD800 && c <= 0xDFFF);
    }
  }
}
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, char32_t cp);

// File names and other names of the system, which are bytes: lossless both ways. A byte that is
// not part of valid UTF-8 becomes the lone surrogate U+DC80..U+DCFF and goes back to the same
// byte, so ToNativeName(FromNativeName(b)) == b for every byte string. Other lone surrogates
// become U+FFFD's bytes.
UnicodeString FromNativeName(std::string_view s);
std::string ToNativeName(std::u16string_view s);
// The same text for display: every lone surrogate shown as U+FFFD.
UnicodeString DisplayName(std::u16string_view s);
// DisplayName on one line: control characters as their U+2400-block symbols.
UnicodeString OneLineText(std::u16string_view s);

// UTF-16LE byte form of a text and back (an odd trailing byte is dropped).
RawBytes ToUtf16LEBytes(std::u16string_view s);
UnicodeString FromUtf16LEBytes(const uint8_t* data, size_t size);

// The emulated process 8-bit code page (1252 unless a language sets another).
// Supported: 1252, 28591 (Latin-1) and 65001 (UTF-8); SetACP refuses others.
int GetACP();
bool SetACP(int codePage);
// One byte of the process code page as UTF-16 (unassigned bytes map as on Windows).
char16_t AnsiCharToWide(uint8_t b);
UnicodeString AnsiToUnicode(std::string_view s);
// Characters with no byte in the code page become '?'.
AnsiString UnicodeToAnsi(std::u16string_view s);

}  // namespace platform

// Small string helpers with the run-time library's meaning. Positions are 1-based
// (0 = not found), lengths in UTF-16 code units.
int Pos(std::u16string_view sub, std::u16string_view s, int offset = 1);
UnicodeString Trim(std::u16string_view s);       // drops chars <= ' ' at both ends
UnicodeString TrimLeft(std::u16string_view s);
UnicodeString TrimRight(std::u16string_view s);
UnicodeString LowerCase(std::u16string_view s);  // ASCII letters only
UnicodeString UpperCase(std::u16string_view s);  // ASCII letters only
UnicodeString AnsiLowerCase(std::u16string_view s);  // Unicode, one to one: the length is kept
UnicodeString AnsiUpperCase(std::u16string_view s);
bool SameText(std::u16string_view a, std::u16string_view b);  // ASCII case-insensitive
int CompareText(std::u16string_view a, std::u16string_view b);
// Display orders, each a strict weak order: the system locale's collation ignoring case, then
// the exact code units, so texts that differ only in case always sort alike (-1, 0 or 1).
int CompareTextLocale(std::u16string_view a, std::u16string_view b);
// Ordinal ignoring the case of A-Z, then the exact code units (-1, 0 or 1).
int CompareTextOrdinal(std::u16string_view a, std::u16string_view b);
UnicodeString IntToStr(int64_t v);
UnicodeString UIntToStr(uint64_t v);
UnicodeString IntToHex(uint64_t v, int digits);  // upper case, at least `digits` digits
// Parses an optionally signed decimal (or $/0x hex) integer; false on any junk.
bool TryStrToInt64(std::u16string_view s, int64_t& out);
int64_t StrToInt64Def(std::u16string_view s, int64_t def);
UnicodeString StringReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to);
bool StartsText(std::u16string_view prefix, std::u16string_view s);  // case-insensitive
bool EndsText(std::u16string_view suffix, std::u16string_view s);
// Delphi-style Copy: 1-based index, clamped.
UnicodeString Copy(std::u16string_view s, int index, int count);
// printf-style formatting into UTF-16 (the format is ASCII/UTF-8; %s takes const char*).
UnicodeString FormatA(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Literal-ish shorthand for tests and logs: UTF-8 to UTF-16.
inline UnicodeString U(std::string_view s) { return platform::FromUtf8(s); }

// Run-time library number conversions and formatting (text_numbers.cpp).
// 32-bit form of TryStrToInt64; raises platform::Exception "'<s>' is not a valid integer value".
int32_t StrToInt(std::u16string_view s);
// Decimal separator of number texts: the user locale's, until set (as the run-time library's
// format settings).
char16_t GetDecimalSeparator();
void SetDecimalSeparator(char16_t c);
// Fixed-point text of `value`: rounded (half away from zero) to `precision` significant digits
// and then written with exactly `digits` decimals; scientific form when the integer part has more
// than `precision` digits.
UnicodeString FloatToStrFixed(double value, int precision, int digits);
// Run-time library Format over 64-bit integer arguments: %d, %u, %x/%X with "-" flag, width and
// precision (precision = minimum digits), and %%. Raises platform::Exception on a bad format or
// missing argument.
UnicodeString FormatIntegers(std::u16string_view fmt, std::initializer_list<int64_t> args);
