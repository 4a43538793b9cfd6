// The server and web-page addresses, version texts, and a few small helpers.
#pragma once
#include <cstdint>

#include "platform/text.h"

// The base address of the program's server, chosen by the setting "EAPIHH" among the settings
// "ServerAddress1" and "ServerAddress2" (empty: nothing is sent).
UnicodeString GetServerBaseAddress();
// The product site ("SiteAddress"), with text 50 joined as page and "?ot=zkw" as query.
UnicodeString GetWebLink(bool page, bool query);
UnicodeString BuildWebLink(bool query);
UnicodeString GetHelpLink(bool query);

// A parsed version: the major number in the low 32 bits, the minor number in the high 32 bits.
// "12.005" gives major 12, minor 5; a text without "." gives 0. A part that is not a decimal
// number raises platform::Exception.
int64_t ParseVersion(const AnsiString& version);
// "0C05" for "12.005"; "0" for an empty text.
AnsiString VersionToHexCode(const AnsiString& version);
// "12.005" for "0C05".
AnsiString HexCodeToVersion(const AnsiString& code);
int64_t ParseHexCode(const AnsiString& code);
// -1, 0 or 1: the major numbers decide, then the minor numbers (signed).
int8_t CompareParsedVersions(int64_t a, int64_t b);
int8_t CompareVersionTexts(const AnsiString& a, const AnsiString& b);
int8_t CompareHexCodes(const AnsiString& a, const AnsiString& b);

// One line per size folder of the freedesktop thumbnail cache with its time (UTC) and the summed
// size of its files; "" when there is none.
UnicodeString ThumbnailCacheReport();
// The first `count` bytes of a file as text: UTF-16LE after a byte-order mark FF FE, UTF-8 when
// the bytes are valid UTF-8 (a sequence cut at the limit allowed), else the process code page.
// Raises platform::Exception when the file cannot be opened.
UnicodeString ReadTextFileStart(const UnicodeString& path, uint32_t count);
// The text of the first `size` bytes of a file as ReadTextFileStart reads them; `cut` tells
// that the file may go on (a character cut at the end is dropped).
UnicodeString DecodeTextStart(const uint8_t* data, uint32_t size, bool cut);

// 0 when not sorting, +1 ascending, -1 descending.
int8_t SortSign(bool sorting, bool descending);
// Bits per pixel of a bitmap pixel format index (device, 1, 4, 8, 15, 16, 24, 32); 0 otherwise.
int32_t PixelFormatToBits(int32_t pixelFormat);
// 24 for a 24-bit JPEG (0), 8 for an 8-bit one (1), 0 otherwise.
int32_t KindToBitsPerPixel(int32_t jpegPixelFormat);
