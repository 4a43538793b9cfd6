/*
 * Builds web addresses from the registry settings and language texts, converts and compares
 * version numbers, reports on the thumbnail cache and decodes the start of text files. Versions
 * exist as dotted text, as hex code and as a packed 64-bit number; both text forms are parsed into
 * the packed one, and comparisons are made there. ReadTextFileStart collects the bytes and leaves
 * the choice of encoding to DecodeTextStart, which relies on LooksUtf8. The functions keep no
 * state of their own between calls.
 */
#include "foundation/WebLinks.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "platform/errors.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "settings/RegistrySettings.h"

namespace {

const char16_t kQuery[] = u"?ot=zkw";

UnicodeString WithQuery(UnicodeString link, bool query) { return query ? link + kQuery : link; }

// The "$" prefix makes StrToInt read hexadecimal: for "0C05", position 0 gives "$0C" = 12 and
// position 2 gives "$05" = 5. The size check keeps substr from throwing on a code that is too
// short.
int32_t Hex2(const AnsiString& code, size_t at) {
  const AnsiString pair = code.size() > at ? code.substr(at, 2) : AnsiString();
  return StrToInt(u"$" + platform::FromUtf8(pair));
}

// The casts to unsigned stop a negative major number from spreading its sign bits over the minor
// half. Pack(12, 5) is 5 * 2^32 + 12 = 21474836492.
int64_t Pack(int32_t major, int32_t minor) { return int64_t(uint64_t(uint32_t(major)) | uint64_t(uint32_t(minor)) << 32); }
int32_t Major(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
int32_t Minor(int64_t v) { return int32_t(uint32_t(uint64_t(v) >> 32)); }

// Valid UTF-8, except that a sequence cut at the end is allowed when `cut`.
bool LooksUtf8(const uint8_t* p, size_t n, bool cut, size_t& usable) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    size_t len;
    // 80 to BF are continuation bytes and cannot lead, C0 and C1 could only encode ASCII in
    // overlong form, and leads above F4 would pass U+10FFFF.
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    // The shift leaves the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and 4. E2
    // 82 AC starts as 2, becomes 82 and ends as 20AC.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // The data ended inside a sequence. With `cut`, `usable` stops before its lead byte: 41 E2 82
    // gives 1, so only the "A" is decoded.
    if (k < len) {
      if (!cut) return false;
      usable = i;
      return true;
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. Two-byte sequences need no such
    // test, since a lead of C2 or more already gives at least 80.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  usable = n;
  return true;
}

}  // namespace

UnicodeString GetServerBaseAddress() {
  // The other choice is for systems older than Windows 10, which this never runs on.
  const TRegistrySettings& s = RegistrySettings;
  return s.EAPIHH == 1 ? s.ServerAddress1 : s.ServerAddress2;
}

UnicodeString GetWebLink(bool page, bool query) {
  UnicodeString link = RegistrySettings.SiteAddress;
  if (page) link = UrlJoin(link, LangText(50));
  return WithQuery(link, query);
}

UnicodeString BuildWebLink(bool query) { return WithQuery(UrlJoin(RegistrySettings.SiteAddress, LangText(51)), query); }

UnicodeString GetHelpLink(bool query) { return WithQuery(UrlJoin(RegistrySettings.SiteAddress, LangText(53)), query); }

int64_t ParseVersion(const AnsiString& version) {
  const UnicodeString text = platform::AnsiToUnicode(version);
  // Pos and Copy count from 1, and Pos gives 0 when nothing is found. In "12.005" the dot is at 3,
  // so the parts are "12" and "005". Leading zeros are lost, so "1.5" and "1.005" parse to the
  // same version.
  const int dot = Pos(u".", text);
  if (dot == 0) return 0;
  const int32_t major = StrToInt(Copy(text, 1, dot - 1));
  const int32_t minor = StrToInt(Copy(text, dot + 1, 999));
  return Pack(major, minor);
}

AnsiString VersionToHexCode(const AnsiString& version) {
  if (version.empty()) return "0";
  const int64_t v = ParseVersion(version);
  // Two digits are a minimum width, while Hex2 reads fixed positions, so a code converts back only
  // when both numbers lie in 0 to 255. A text without a dot gives "0000", unlike the "0" for an
  // empty one.
  return platform::UnicodeToAnsi(IntToHex(uint32_t(Major(v)), 2) + IntToHex(uint32_t(Minor(v)), 2));
}

AnsiString HexCodeToVersion(const AnsiString& code) {
  const int32_t major = Hex2(code, 0);
  const int32_t minor = Hex2(code, 2);
  // The minor number is padded to three digits, so 5 becomes "005".
  return platform::UnicodeToAnsi(IntToStr(major)) + "." + PadLeftA(platform::UnicodeToAnsi(IntToStr(minor)), 3, '0');
}

int64_t ParseHexCode(const AnsiString& code) { return Pack(Hex2(code, 0), Hex2(code, 2)); }

int8_t CompareParsedVersions(int64_t a, int64_t b) {
  // The halves are compared separately because the packed value holds the minor number in its high
  // bits; comparing it directly would put 2.001 before 1.002.
  if (Major(a) != Major(b)) return Major(a) < Major(b) ? -1 : 1;
  if (Minor(a) != Minor(b)) return Minor(a) < Minor(b) ? -1 : 1;
  return 0;
}

int8_t CompareVersionTexts(const AnsiString& a, const AnsiString& b) {
  return CompareParsedVersions(ParseVersion(a), ParseVersion(b));
}

int8_t CompareHexCodes(const AnsiString& a, const AnsiString& b) {
  return CompareParsedVersions(ParseHexCode(a), ParseHexCode(b));
}

UnicodeString ThumbnailCacheReport() {
  namespace fs = std::filesystem;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  // XDG_CACHE_HOME counts only as an absolute path; otherwise the default below HOME is used.
  if (cache && *cache == '/') base = cache;
  else if (home && *home) base = std::string(home) + "/.cache";
  else return {};
  const fs::path folder = fs::path(base) / "thumbnails";
  std::error_code ec;
  std::vector<fs::path> sizes;
  // The error_code overloads end the loop instead of throwing, so a missing folder leaves `sizes`
  // empty and the report blank.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) sizes.push_back(it->path());
  if (sizes.empty()) return {};
  // Directory iteration has no defined order; sorting keeps the report stable.
  std::sort(sizes.begin(), sizes.end());
  UnicodeString report = u"Thumbnails cache location:" + platform::FromUtf8((folder / "*").string()) + u"\r\n";
  for (const fs::path& dir : sizes) {
    uint64_t total = 0;
    // Counts files directly in the size folder, not those in deeper folders.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) total += it->file_size(ec);
    const auto written = fs::last_write_time(dir, ec);
    const auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    // Rounding down to days gives the date, and the seconds left over give the time of day.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(secs)};
    const std::chrono::hh_mm_ss hms{secs - std::chrono::floor<std::chrono::days>(secs)};
    report += platform::FromUtf8(dir.filename().string()) + u"\tDate=" +
              FormatA("%.2d/%.2d/%d %.2d:%.2d:%.2d", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()),
                      int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count())) +
              u"\tFilesize=" + UIntToStr(total) + u"\r\n";
  }
  return report;
}

UnicodeString ReadTextFileStart(const UnicodeString& path, uint32_t count) {
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting))
    throw platform::Exception(u"Cannot open file \"" + path + u"\". " + platform::SystemErrorText(platform::GetLastError()));
  std::vector<uint8_t> buf(count);
  uint32_t k = 0;
  // A read may return fewer bytes than asked for, so it is repeated from offset k until the buffer
  // is full or a read of 0 bytes marks the end.
  while (k < count) {
    uint32_t done = 0;
    if (!f.ReadAt(k, buf.data() + k, count - k, done))
      throw platform::Exception(u"Cannot read file \"" + path + u"\". " + platform::SystemErrorText(platform::GetLastError()));
    if (done == 0) break;
    k += done;
  }
  // A full buffer means the file may go on, so a character split at the limit is then tolerated.
  return DecodeTextStart(buf.data(), k, k == count);
}

UnicodeString DecodeTextStart(const uint8_t* data, uint32_t k, bool cut) {
  // Clearing the lowest bit drops half a UTF-16 unit at the end: 5 bytes become 4.
  if (k >= 2 && data[0] == 0xFF && data[1] == 0xFE) return platform::FromUtf16LEBytes(data, k & ~1u);
  size_t usable = 0;
  // Tried before the code page, because single-byte code pages accept nearly any bytes and would
  // hide valid UTF-8. Empty data passes here with `usable` 0.
  if (LooksUtf8(data, k, cut, usable))
    return platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), usable));
  return platform::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data), k));
}

int8_t SortSign(bool sorting, bool descending) { return !sorting ? 0 : descending ? -1 : 1; }

int32_t PixelFormatToBits(int32_t pixelFormat) {
  static const int32_t kBits[] = {0, 1, 4, 8, 15, 16, 24, 32};
  // The range check protects the table index; for example 6 gives 24, while -1 and 8 give 0.
  return pixelFormat >= 0 && pixelFormat < 8 ? kBits[pixelFormat] : 0;
}

int32_t KindToBitsPerPixel(int32_t jpegPixelFormat) {
  return jpegPixelFormat == 0 ? 24 : jpegPixelFormat == 1 ? 8 : 0;
}
