// Base64 (standard alphabet with "=" padding, and its URL-safe form) and MD5 digests.
// All operations keep no state between calls and may be used from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "platform/text.h"

// ---- Base64 --------------------------------------------------------------------------------

inline constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 3 bytes give 4 characters; a last group of 1 or 2 bytes is filled with "==" or "=".
AnsiString Base64Encode(const void* data, size_t length);
AnsiString Base64Encode(const AnsiString& bytes);
// Decodes up to the first "=", the first character outside the alphabet, or the end.
RawBytes Base64Decode(const char* text, size_t length);
RawBytes Base64Decode(const AnsiString& text);
// As Base64Decode over the text up to its first zero byte; the result keeps zero bytes inside.
AnsiString Base64DecodeStr(const AnsiString& text);
// "+" -> "-", "/" -> "_", every "=" removed.
AnsiString Base64ToUrlSafe(const AnsiString& text);
// "-" -> "+", "_" -> "/", in place; the padding is not restored (the decoder needs none).
void Base64FromUrlSafe(AnsiString& text);

// ---- MD5 -----------------------------------------------------------------------------------

struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // bit count, low word first
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& ctx);
void MD5Update(TMD5Context& ctx, const void* data, uint32_t length);
void MD5Final(uint8_t digest[16], TMD5Context& ctx);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// 32 lower-case hexadecimal characters.
AnsiString MD5Hex(const uint8_t digest[16]);
AnsiString MD5Buffer(const void* data, size_t length);
AnsiString MD5CString(const char* text);
AnsiString MD5AnsiString(const AnsiString& text);
// The digest as two little-endian 64-bit values: a from bytes 8 to 15, b from bytes 0 to 7.
void MD5Halves(const void* data, size_t length, uint64_t& a, uint64_t& b);
// Two 8-digit groups of a hexadecimal text (characters 1 and 9 with the flag, else 17 and 25,
// counting from 1) as (first << 32) + second, the second taken as a signed 32-bit number.
// A group that is missing or not hexadecimal counts as 0.
uint64_t MD5HexToInts(const AnsiString& hex, bool firstHalf);
uint64_t MD5StringToInts(const AnsiString& text, bool firstHalf);
// Digest of a whole file; raises ExceptionEx when the file cannot be opened.
AnsiString MD5File(const UnicodeString& path);
