/*
 * Turns numbers, sizes, durations and dates into display text, and offers helpers for tagged
 * values, XOR with a repeating key, zlib compression and e-mail syntax. The functions keep no
 * state between calls apart from one compiled pattern. The date functions meet in
 * FormatDateTimeLayout, and the XOR functions in XorBuffer. Tagging, XOR and compression each have
 * an inverse here: extraction with the same tags, the same XOR again, and DecompressStr.
 */
#include "foundation/Format.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/exception.h"
#include "platform/regex.h"

// ---- Filling and character runs ----

UnicodeString PadLeftW(const UnicodeString& text, uint32_t length, char16_t c) {
  // Tested before the subtraction below, which is unsigned and would wrap for a longer text. Text
  // is never cut.
  if (text.size() >= length) return text;
  return UnicodeString(length - text.size(), c) + text;
}

UnicodeString PadRightW(const UnicodeString& text, uint32_t length, char16_t c) {
  if (text.size() >= length) return text;
  return text + UnicodeString(length - text.size(), c);
}

AnsiString PadLeftA(const AnsiString& text, uint32_t length, char c) {
  if (text.size() >= length) return text;
  return AnsiString(length - text.size(), c) + text;
}

AnsiString PadRightA(const AnsiString& text, uint32_t length, char c) {
  if (text.size() >= length) return text;
  return text + AnsiString(length - text.size(), c);
}

UnicodeString RepeatChar(char16_t c, int32_t n) { return n < 1 ? UnicodeString() : UnicodeString(size_t(n), c); }

int32_t FillChars(UnicodeString& text, char16_t c, int32_t length) {
  // A length of 0 or less keeps the current size, and the existing characters are still
  // overwritten.
  if (length > 0) text.resize(size_t(length));
  for (auto& ch : text) ch = c;
  return int32_t(text.size());
}

UnicodeString HairSpaces(int32_t n) { return RepeatChar(char16_t(0x200A), n); }

UnicodeString RatingStars(int32_t rating) {
  if (rating < 0 || rating > 5) return {};
  // The result has five characters for a valid rating: 3 gives three of the first kind and two of
  // the second.
  return RepeatChar(char16_t(0x2605), rating) + RepeatChar(char16_t(0x2606), 5 - rating);
}

UnicodeString CircledNumber(int32_t n, int32_t style, bool cap) {
  struct Style {
    char16_t zero;  // 0: n = 0 is out of range
    int32_t last;   // highest n in range
    char16_t base;  // character of n = base + n
    const char16_t* before;
    const char16_t* after;
  };
  // One row per style, indexed by the style number. In style 0, n = 1 gives 0x245F + 1 = 0x2460.
  static constexpr Style kStyles[7] = {
      {0x24EA, 20, 0x245F, u"", u""},   {0, 20, 0x2473, u"(", u")"}, {0, 20, 0x2487, u"", u"."},
      {0x24FF, 20, 0x2775, u"", u""},   {0, 10, 0x24F4, u"", u""},   {0, 10, 0x277F, u"", u""},
      {0, 10, 0x2789, u"", u""},
  };
  // An unknown style gives the plain number, even with cap set.
  if (style < 0 || style > 6) return IntToStr(n);
  const Style& s = kStyles[style];
  if (n == 0 && s.zero) return UnicodeString(1, s.zero);
  if (n >= 1 && n <= s.last) {
    // Style 3 has its characters in two separate runs: 10 is 0x2775 + 10 = 0x277F, but 11 is
    // 0x24E0 + 11 = 0x24EB.
    if (style == 3 && n >= 11) return UnicodeString(1, char16_t(0x24E0 + n));  // 11..20 elsewhere
    return UnicodeString(1, char16_t(s.base + n));
  }
  if (cap) {
    // With cap, a number out of range shows the style's highest character, and this includes
    // negative numbers. Style 3 takes it from its second run.
    const char16_t lastChar = style == 3 ? char16_t(0x24F4) : char16_t(s.base + s.last);
    return UnicodeString(1, lastChar);
  }
  // Without cap the digits are written out, so 21 in style 1 becomes "(21)".
  return s.before + IntToStr(n) + s.after;
}

UnicodeString ShortenText(const UnicodeString& text, int32_t n, bool keepStart) {
  // Compared as signed 64-bit values, so a negative n does not turn into a huge limit.
  if (int64_t(text.size()) <= int64_t(n)) return text;
  // The ellipsis counts towards n: "abcdefgh" with n = 5 keeps "abcd" or "efgh". For n of 1 or
  // less only the ellipsis remains.
  const size_t keep = n > 1 ? size_t(n - 1) : 0;
  const char16_t ellipsis = platform::AnsiCharToWide(0x85);
  if (keepStart) return text.substr(0, keep) + ellipsis;
  return ellipsis + text.substr(text.size() - keep);
}

UnicodeString GroupThousands(const UnicodeString& digits, const UnicodeString& separator) {
  UnicodeString r = digits;
  const size_t len = digits.size();
  for (size_t k = 3; k <= 15; k += 3)  // right to left: earlier insertions do not move later ones
    if (len > k) r.insert(len - k, separator);
  return r;
}

// ---- Numbers with units ----

namespace {

UnicodeString ScaledText(float value, int32_t decimals) { return FloatToStrFixed(double(value), 7, decimals); }

// Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude has no signed
// form.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

}  // namespace

UnicodeString SizeToStr(int64_t value, int32_t decimals, const UnicodeString& separator) {
  if (value == 0) return u"0" + separator + u"K";
  const uint64_t m = Magnitude(value);
  UnicodeString r;
  if (m <= 1023) {
    // Below 1024 no unit follows, but the separator is still appended.
    r = UIntToStr(m) + separator;
  } else {
    const char16_t* unit;
    int shift;
    if (m <= 1048575) { unit = u"K"; shift = 10; }
    else if (m <= 1073741823) { unit = u"M"; shift = 20; }
    else if (m < (uint64_t(1) << 40)) { unit = u"G"; shift = 30; }
    else if (m < (uint64_t(1) << 50)) { unit = u"T"; shift = 40; }
    else { unit = u"P"; shift = 50; }
    // Scaling by a power of two is exact, so only the conversion to float rounds. 1536 gives 1.5
    // with unit K.
    const float scaled = float(m) * std::ldexp(1.0f, -shift);
    r = ScaledText(scaled, decimals) + separator + unit;
  }
  return value < 0 ? u"-" + r : r;
}

UnicodeString SizeToStrDecimal(int64_t value, int32_t decimals, const UnicodeString& separator) {
  if (value == 0) return u"0" + separator + u"K";
  const uint64_t m = Magnitude(value);
  UnicodeString r;
  if (m <= 999) {
    r = UIntToStr(m) + separator;
  } else {
    const char16_t* unit;
    double div;
    if (m <= 999999ull) { unit = u"K"; div = 1e3; }
    else if (m <= 999999999ull) { unit = u"M"; div = 1e6; }
    else if (m < 1000000000000ull) { unit = u"G"; div = 1e9; }
    else if (m <= 999999999999999ull) { unit = u"T"; div = 1e12; }
    else { unit = u"P"; div = 1e15; }
    // Divides in double and narrows to float afterwards, because powers of ten do not scale
    // exactly. 1500000 gives 1.5 with unit M.
    r = ScaledText(float(double(m) / div), decimals) + separator + unit;
  }
  return value < 0 ? u"-" + r : r;
}

void SizeToUnitIndex(uint64_t size, int32_t& mantissa, int32_t& unitIndex) {
  // The logarithm of 0 is minus infinity and cannot be converted to an integer, so 0 is answered
  // here.
  if (size == 0) {
    mantissa = 0;
    unitIndex = 0;
    return;
  }
  // The divisor is a little above ln 1024, so exact powers of 1024 stay in the lower unit.
  unitIndex = int32_t(std::log(double(size)) / 6.93147182);
  // Drops the fraction: 1536 gives 1 in unit 1, while exactly 1024 stays 1024 in unit 0.
  mantissa = int32_t(size >> (10 * unitIndex));
}

// ---- Durations ----

UnicodeString MsToHmsText(int64_t ms, const UnicodeString& format, bool withMs) {
  // Each remainder removes the larger units: 3723004 ms gives 1 h, 2 min, 3 s and 4 ms. The format
  // needs one place for each number passed.
  const int64_t h = ms / 3600000, m = ms % 3600000 / 60000, s = ms % 60000 / 1000;
  return withMs ? FormatIntegers(format, {h, m, s, ms % 1000}) : FormatIntegers(format, {h, m, s});
}

UnicodeString MsToMsText(int64_t ms, const UnicodeString& format, bool withMs) {
  // Whole hours are dropped, so 3723004 ms gives 2 min and 3 s.
  const int64_t m = ms % 3600000 / 60000, s = ms % 60000 / 1000;
  return withMs ? FormatIntegers(format, {m, s, ms % 1000}) : FormatIntegers(format, {m, s});
}

UnicodeString MsToHmText(int64_t ms, const UnicodeString& format) {
  return FormatIntegers(format, {ms / 3600000, ms % 3600000 / 60000});
}

// ---- Dates and times ----

UnicodeString FormatDateTimeLayout(int32_t day, int32_t month, int32_t year, int32_t hour,
                                   int32_t minute, int32_t second, int32_t layout) {
  int32_t a, b, c;
  switch (layout) {
    case 0: a = day; b = month; c = year; break;
    case 1: a = year; b = month; c = day; break;
    case 2: a = month; b = day; c = year; break;
    default: return {};
  }
  // "%.2d/%.2d/%.2d %.2d:%.2d:%.2d" without the formatter: at least two digits each.
  UnicodeString out;
  out.reserve(20);
  // Collects the digits from the last to the first and writes them out in reverse. Ten places hold
  // the largest uint32_t, 4294967295. The sign precedes the padding, so -5 becomes "-05".
  auto put = [&out](int32_t v, char16_t after) {
    uint32_t u = v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
    if (v < 0) out.push_back(u'-');
    char16_t digits[10];
    int n = 0;
    do {
      digits[n++] = char16_t(u'0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (n == 1) out.push_back(u'0');
    while (n > 0) out.push_back(digits[--n]);
    if (after) out.push_back(after);
  };
  put(a, u'/');
  put(b, u'/');
  put(c, u' ');
  put(hour, u':');
  put(minute, u':');
  put(second, 0);
  return out;
}

UnicodeString FormatDateTimeRec(const SYSTEMTIME& st, int32_t layout) {
  return FormatDateTimeLayout(st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond, layout);
}

namespace {

SYSTEMTIME LocalSystemTime(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st;
  // If either conversion fails, the result is an all-zero record instead of a half-filled one.
  if (!platform::FileTimeToLocalFileTime(utc, local) || !platform::FileTimeToSystemTime(local, st)) st = SYSTEMTIME{};
  return st;
}

}  // namespace

UnicodeString FileTimeToText(const FILETIME& utc, bool withMs) {
  const SYSTEMTIME st = LocalSystemTime(utc);
  UnicodeString r = FormatA("%.2d:%.2d:%.2d", st.wHour, st.wMinute, st.wSecond);
  // The milliseconds are not padded: 5 ms is written as ":5".
  if (withMs) r += u":" + IntToStr(st.wMilliseconds);
  return r;
}

UnicodeString FileTime64ToText(uint64_t utc, bool withMs) {
  return FileTimeToText(platform::UInt64ToFileTime(utc), withMs);
}

void FileTimeToLocalDate(const FILETIME& utc, UnicodeString* text, TDate16* date, int32_t layout) {
  const SYSTEMTIME st = LocalSystemTime(utc);
  // With a four-digit year the date takes the first ten characters, and the cut removes the zero
  // time. An unknown layout gives an empty text.
  if (text) *text = FormatDateTimeLayout(st.wDay, st.wMonth, st.wYear, 0, 0, 0, layout).substr(0, 10);
  if (date) date->Set(st.wYear, st.wMonth, st.wDay);
}

void ParseExifDateTime(SYSTEMTIME& st, const UnicodeString& text) {
  st = SYSTEMTIME{};
  // Only "YYYY:MM:DD", alone or followed by " HH:MM:SS", has an accepted length; other lengths
  // leave the record zero. The fields are read by position, so the separators are not checked, nor
  // are the ranges.
  if (text.size() != 10 && text.size() != 19) return;
  const std::u16string_view t(text);
  st.wYear = uint16_t(StrToInt(t.substr(0, 4)));
  st.wMonth = uint16_t(StrToInt(t.substr(5, 2)));
  st.wDay = uint16_t(StrToInt(t.substr(8, 2)));
  if (text.size() == 19) {
    st.wHour = uint16_t(StrToInt(t.substr(11, 2)));
    st.wMinute = uint16_t(StrToInt(t.substr(14, 2)));
    st.wSecond = uint16_t(StrToInt(t.substr(17, 2)));
  }
}

// ---- Tags ----

namespace {

AnsiString DefaultCloseTag(const AnsiString& openTag, const AnsiString& closeTag) {
  if (!closeTag.empty()) return closeTag;
  AnsiString c = openTag;
  // Puts the slash after the first character, so "<b>" gives "</b>". An empty opening tag gives
  // just "/".
  c.insert(c.empty() ? 0 : 1, "/");
  return c;
}

}  // namespace

AnsiString MakeValueStr(const AnsiString& value, const AnsiString& openTag, const AnsiString& closeTag) {
  return openTag + value + DefaultCloseTag(openTag, closeTag);
}

AnsiString ExtractValueStr(const AnsiString& text, const AnsiString& openTag, const AnsiString& closeTag) {
  const AnsiString close = DefaultCloseTag(openTag, closeTag);
  const size_t p = text.find(openTag);
  const size_t from = p == AnsiString::npos ? p : p + openTag.size();
  // The search starts after the opening tag and takes the first closing tag, so a value that
  // contains the closing tag ends there.
  const size_t q = p == AnsiString::npos ? p : text.find(close, from);
  // Covers both cases, since q is also npos when the opening tag was not found.
  if (q == AnsiString::npos)
    throw ExceptionEx(u"LibGen", __LINE__, u"ExtractValueStr", u"No Match", LOG_WARNING,
                      platform::AnsiToUnicode(openTag + "..." + close));
  return text.substr(from, q - from);
}

// ---- XOR ----

void XorBuffer(uint8_t* buffer, size_t count, const uint8_t* key, int32_t keyOffset, int32_t keyLength) {
  if (!buffer || !count || !key) return;
  // A negative length means a zero-terminated key; an explicit length lets the key contain zero
  // bytes.
  const size_t len = keyLength < 0 ? std::strlen(reinterpret_cast<const char*>(key)) : size_t(keyLength);
  if (len == 0) return;
  // Brings any offset into 0..len-1, including negative ones: with a key of 4 bytes, -1 starts at
  // 3 and 6 starts at 2.
  size_t k = size_t(((int64_t(keyOffset) % int64_t(len)) + int64_t(len)) % int64_t(len));
  for (size_t i = 0; i < count; ++i) {
    buffer[i] ^= key[k];
    if (++k == len) k = 0;
  }
}

void XorStringKey(AnsiString& text, const AnsiString& key, int32_t keyOffset) {
  XorBuffer(reinterpret_cast<uint8_t*>(text.data()), text.size(), reinterpret_cast<const uint8_t*>(key.data()),
            keyOffset, int32_t(key.size()));
}

void XorAnsiStringKey(AnsiString& text, const uint8_t* key, int32_t keyOffset, int32_t keyLength) {
  XorBuffer(reinterpret_cast<uint8_t*>(text.data()), text.size(), key, keyOffset, keyLength);
}

void XorWideStringKey(UnicodeString& text, const uint8_t* key, int32_t keyOffset, int32_t keyLength) {
  // Over the UTF-16LE bytes of the text.
  RawBytes bytes = platform::ToUtf16LEBytes(text);
  // The key advances per byte, so each UTF-16 unit uses two key positions.
  XorBuffer(bytes.data(), bytes.size(), key, keyOffset, keyLength);
  text = platform::FromUtf16LEBytes(bytes.data(), bytes.size());
}

// ---- Compression ----

namespace {

constexpr size_t kZBufferSize = 1 << 20;

[[noreturn]] void ZlibError(int rc, const z_stream& zs) {
  // zlib does not set msg for every error, so the general text of the code is the fallback.
  const char* msg = zs.msg ? zs.msg : zError(rc);
  throw platform::Exception(platform::FromUtf8(msg ? msg : "zlib error"));
}

}  // namespace

AnsiString CompressStr(const AnsiString& bytes, int32_t levelIndex) {
  static constexpr int kLevels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
  const int level = levelIndex >= 0 && levelIndex <= 3 ? kLevels[levelIndex] : Z_DEFAULT_COMPRESSION;
  z_stream zs{};
  // Window bits of 15 select the zlib header and checksum, which DecompressStr expects with its
  // own 15.
  int rc = deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) ZlibError(rc, zs);
  std::vector<unsigned char> buf(kZBufferSize);
  AnsiString out;
  size_t pos = 0;
  do {
    // avail_in is narrower than size_t on 64-bit systems, so large input is fed in pieces of at
    // most 1 GiB.
    const size_t chunk = std::min<size_t>(bytes.size() - pos, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + pos));
    zs.avail_in = uInt(chunk);
    pos += chunk;
    // Z_FINISH goes with the last piece and ends the stream. The outer loop runs at least once, so
    // empty input also gives a complete stream.
    const int flush = pos >= bytes.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buf.data();
      zs.avail_out = uInt(buf.size());
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        ZlibError(rc, zs);
      }
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (pos < bytes.size());
  deflateEnd(&zs);
  return out;
}

AnsiString DecompressStr(const AnsiString& bytes) {
  z_stream zs{};
  int rc = inflateInit2(&zs, 15);
  if (rc != Z_OK) ZlibError(rc, zs);
  std::vector<unsigned char> buf(kZBufferSize);
  AnsiString out;
  size_t pos = 0;
  rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Refills only when zlib has used the previous piece, since replacing next_in earlier would
    // lose input.
    if (zs.avail_in == 0 && pos < bytes.size()) {
      const size_t chunk = std::min<size_t>(bytes.size() - pos, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + pos));
      zs.avail_in = uInt(chunk);
      pos += chunk;
    }
    zs.next_out = buf.data();
    zs.avail_out = uInt(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    // No preset dictionary is supplied, so a stream that asks for one cannot be continued and
    // counts as bad data.
    if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
    // Running out of input is tolerated only while more bytes remain to be fed. Empty input
    // therefore raises an error too.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_in == 0 && pos < bytes.size())) {
      // Z_BUF_ERROR with all input used: the stream is cut short.
      const z_stream copy = zs;
      inflateEnd(&zs);
      ZlibError(rc, copy);
    }
    // Runs for Z_STREAM_END as well, because the final call can still deliver output. Bytes after
    // the end of the stream are ignored.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

bool IsEmailAddress(const UnicodeString& text) {
  static const platform::RegEx kEmail(u"^.+@[a-z0-9.-]+\\.[a-z]{2,}$");
  return kEmail.IsMatch(AnsiLowerCase(text));
}
