// Bit and byte order, hexadecimal and binary texts of bytes and numbers, byte search and sum.
// All are pure functions.
#pragma once
#include <cstdint>
#include "platform/text.h"

// Bit order reversed within each byte, bytes placed in mirrored positions.
uint32_t ReverseBits8(uint32_t value);   // low 8 bits used
uint32_t ReverseBits16(uint32_t value);  // low 16 bits used
uint32_t ReverseBits32(uint32_t value);
uint64_t ReverseBits64(uint64_t value);

// Exchanges the two low bytes; the high 16 bits stay.
uint32_t SwapBytes16(uint32_t value);
uint32_t SwapBytes32(uint32_t value);
uint64_t SwapBytes64(uint64_t value);

// dest[i] = low byte of source[i] for i below count.
void WideToBytes(const char16_t* source, uint8_t* dest, int32_t count);

// Two upper-case hexadecimal digits per byte, 2 * count characters, no terminator. With
// `reversed` the last byte comes first (most significant first for a little-endian number).
void BytesToHexA(const uint8_t* bytes, char* dest, int32_t count, bool reversed);
void BytesToHexW(const uint8_t* bytes, char16_t* dest, int32_t count, bool reversed);

// Four binary digits per hexadecimal digit, "????" for any other character.
AnsiString HexToBinStr(const AnsiString& hex);
// Binary digits of `value` in whole bytes, at least `byteCount` of them; with `separator` a
// blank after every eight digits but the last.
AnsiString IntToBinStr(uint64_t value, int32_t byteCount, bool separator);

// Index of the first occurrence of the pattern in the data, -1 when absent; an empty pattern
// is found at 0.
int32_t FindBytes(const uint8_t* data, int32_t dataLength, const uint8_t* pattern, int32_t patternLength);
// Sum of the bytes, wrapping at 32 bits; 0 for a count below 1.
uint32_t SumBytes(const uint8_t* bytes, int32_t count);
