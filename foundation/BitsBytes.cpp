/*
 * Converts bytes and integers between bit orders, byte orders and digit texts, and searches and
 * sums byte arrays. Two lookup tables, built at compile time and never changed, carry the bit
 * reversal and the hexadecimal output. The wider reversals and the 64-bit byte swap are composed
 * from narrower ones, each half converted and then exchanged with the other. Binary text is made
 * by way of hexadecimal text. Output buffers belong to the caller and are not checked for size.
 */
#include "foundation/BitsBytes.h"

#include <array>
#include <cstring>

namespace {

// Bit b moves to bit 7 - b. For 0x06, bits 1 and 2 become 0x40 and 0x20, giving 0x60.
constexpr std::array<uint8_t, 256> MakeReversedBytes() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> ReversedBytes = MakeReversedBytes();

// Byte i has its high digit at 2 * i and its low digit right after: 0x3C puts '3' at 120 and 'C'
// at 121.
constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<char, 512> t{};
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = digits[i >> 4];
    t[2 * i + 1] = digits[i & 15];
  }
  return t;
}
constexpr std::array<char, 512> HexPairs = MakeHexPairs();

const char* BinaryOfDigit(char c) {
  static const char* const bits[16] = {"0000", "0001", "0010", "0011", "0100", "0101",
                                       "0110", "0111", "1000", "1001", "1010", "1011",
                                       "1100", "1101", "1110", "1111"};
  if (c >= '0' && c <= '9') return bits[c - '0'];
  if (c >= 'A' && c <= 'F') return bits[c - 'A' + 10];
  if (c >= 'a' && c <= 'f') return bits[c - 'a' + 10];
  return "????";
}

// Bytes are read in order and only the write position changes. For 0x34, 0x12 the plain text is
// "3412" and the reversed one "1234". A count of 0 or less writes nothing.
template <typename Char>
void BytesToHex(const uint8_t* bytes, Char* dest, int32_t count, bool reversed) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t pos = reversed ? 2 * (count - 1 - i) : 2 * i;
    dest[pos] = static_cast<Char>(HexPairs[2 * bytes[i]]);
    dest[pos + 1] = static_cast<Char>(HexPairs[2 * bytes[i] + 1]);
  }
}

}  // namespace

uint32_t ReverseBits8(uint32_t value) { return ReversedBytes[value & 0xFF]; }

// ReverseBits8 masks its argument, so bits above the low 16 have no effect. 0x0001 becomes 0x8000.
uint32_t ReverseBits16(uint32_t value) {
  return (ReverseBits8(value) << 8) | ReverseBits8(value >> 8);
}

uint32_t ReverseBits32(uint32_t value) {
  return (ReverseBits16(value) << 16) | ReverseBits16(value >> 16);
}

uint64_t ReverseBits64(uint64_t value) {
  return (uint64_t(ReverseBits32(uint32_t(value))) << 32) | ReverseBits32(uint32_t(value >> 32));
}

uint32_t SwapBytes16(uint32_t value) {
  // For example, 0xAABB1234 becomes 0xAABB3412.
  return (value & 0xFFFF0000u) | ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

uint64_t SwapBytes64(uint64_t value) {
  // The widening must come before the shift, since shifting a 32-bit value by 32 is undefined.
  return (uint64_t(SwapBytes32(uint32_t(value))) << 32) | SwapBytes32(uint32_t(value >> 32));
}

void WideToBytes(const char16_t* source, uint8_t* dest, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dest[i] = static_cast<uint8_t>(source[i]);
}

void BytesToHexA(const uint8_t* bytes, char* dest, int32_t count, bool reversed) {
  BytesToHex(bytes, dest, count, reversed);
}

void BytesToHexW(const uint8_t* bytes, char16_t* dest, int32_t count, bool reversed) {
  BytesToHex(bytes, dest, count, reversed);
}

AnsiString HexToBinStr(const AnsiString& hex) {
  AnsiString out;
  out.reserve(hex.size() * 4);
  for (char c : hex) out += BinaryOfDigit(c);
  return out;
}

AnsiString IntToBinStr(uint64_t value, int32_t byteCount, bool separator) {
  AnsiString hex;
  // Runs at least once, so that 0 still yields a digit. The odd index picks the low digit of a
  // pair, which is the digit of the nibble itself.
  do {
    hex.insert(hex.begin(), HexPairs[2 * (value & 15) + 1]);
    value >>= 4;
  } while (value != 0);
  // An even digit count makes whole bytes, which the grouping by eight below depends on. Value 5
  // becomes "05" and then "00000101"; with byteCount 2 it is padded to "0005" first.
  if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
  if (byteCount > 0 && hex.size() < size_t(byteCount) * 2)
    hex.insert(hex.begin(), size_t(byteCount) * 2 - hex.size(), '0');
  AnsiString bits = HexToBinStr(hex);
  if (!separator) return bits;
  AnsiString out;
  out.reserve(bits.size() + bits.size() / 8);
  for (size_t i = 0; i < bits.size(); i += 8) {
    if (i != 0) out += ' ';
    out.append(bits, i, 8);
  }
  return out;
}

int32_t FindBytes(const uint8_t* data, int32_t dataLength, const uint8_t* pattern,
                  int32_t patternLength) {
  if (patternLength <= 0) return dataLength >= 0 ? 0 : -1;
  if (dataLength < patternLength) return -1;
  // The last start that still leaves room for the pattern is included: 10 bytes and a pattern of 3
  // try positions 0 to 7. Comparing the first byte spares most memcmp calls.
  for (int32_t i = 0; i <= dataLength - patternLength; ++i)
    if (data[i] == pattern[0] && std::memcmp(data + i, pattern, size_t(patternLength)) == 0) return i;
  return -1;
}

uint32_t SumBytes(const uint8_t* bytes, int32_t count) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}
