/*
 * Checks the bit-reversal, byte-swapping, hex, binary-text, search and summing helpers against
 * values worked out by hand. The tests share no state and can run in any order. Where a helper
 * writes to a caller's buffer, guard characters or leftovers of an earlier call show where the
 * writing stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/BitsBytes.h"

namespace {

TEST(BitsBytes, ReverseBits) {
  // The last pair shows that bits above the low eight are ignored: 0x1B4 is cut to 0xB4 =
  // 10110100, which reversed is 00101101 = 0x2D.
  const std::pair<uint32_t, uint32_t> bytes[] = {{0, 0}, {1, 128}, {2, 64}, {3, 192}, {4, 32},
                                                 {5, 160}, {0x0F, 0xF0}, {0xFF, 0xFF}, {0x1B4, 0x2D}};
  for (auto [in, out] : bytes) EXPECT_EQ(ReverseBits8(in), out) << in;
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(ReverseBits8(ReverseBits8(v)), v);
  EXPECT_EQ(ReverseBits16(1), 0x8000u);
  EXPECT_EQ(ReverseBits16(0x0102), 0x4080u);
  EXPECT_EQ(ReverseBits16(0xABCD0001), 0x8000u);  // only the low 16 bits count
  EXPECT_EQ(ReverseBits32(1), 0x80000000u);
  EXPECT_EQ(ReverseBits32(0x12345678), 0x1E6A2C48u);
  EXPECT_EQ(ReverseBits64(1), 0x8000000000000000ull);
  EXPECT_EQ(ReverseBits64(0x0000000000000003ull), 0xC000000000000000ull);
  EXPECT_EQ(ReverseBits64(0x0123456789ABCDEFull), 0xF7B3D591E6A2C480ull);
}

TEST(BitsBytes, SwapBytes) {
  // The 16-bit swap exchanges the two low bytes and passes the upper half through, so 0x1122 stays
  // in front.
  EXPECT_EQ(SwapBytes16(0x11223344), 0x11224433u);
  EXPECT_EQ(SwapBytes32(0x11223344), 0x44332211u);
  EXPECT_EQ(SwapBytes64(0x1122334455667788ull), 0x8877665544332211ull);
}

TEST(BitsBytes, WideToBytesTakesLowBytes) {
  const char16_t src[] = {u'A', 0x20AC, 0x01FF, u'z'};
  // One byte longer than the count below, so the last 9 shows that nothing is written past it.
  uint8_t dst[5] = {9, 9, 9, 9, 9};
  WideToBytes(src, dst, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 5), std::string("A\xAC\xFFz\x09"));
  WideToBytes(src, dst, 0);
  WideToBytes(src, dst, -3);
  EXPECT_EQ(dst[0], 'A');
}

TEST(BitsBytes, HexTexts) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
  char a[9] = "........";
  BytesToHexA(bytes, a, 4, false);
  EXPECT_STREQ(a, "01AB00FF");
  // With the flag set the two bytes come out in reverse order, 01 AB as AB01.
  BytesToHexA(bytes, a, 2, true);
  EXPECT_STREQ(a, "AB0100FF");  // nothing written past 2 * count
  char16_t w[5] = u"....";
  BytesToHexW(bytes, w, 2, true);
  EXPECT_EQ(std::u16string(w), u"AB01");
  BytesToHexW(bytes, w, 2, false);
  EXPECT_EQ(std::u16string(w), u"01AB");

  // A character that is no hex digit gives four question marks, so the output keeps four
  // characters per input character.
  EXPECT_EQ(HexToBinStr("1g"), "0001????");
  EXPECT_EQ(HexToBinStr("09aF"), "0000100110101111");
  EXPECT_EQ(HexToBinStr(""), "");
}

TEST(BitsBytes, IntToBinStr) {
  struct Case { uint64_t v; int32_t bytes; bool sep; const char* text; };
  // 300 is 0x012C and needs two bytes, so asking for one still prints both; zero with a count of 0
  // still prints one byte.
  const Case cases[] = {
      {5, 2, true, "00000000 00000101"},
      {300, 1, false, "0000000100101100"},  // the byte count is a minimum
      {300, 1, true, "00000001 00101100"},
      {0, 0, false, "00000000"},
      {0, 0, true, "00000000"},
      {0xF, 0, false, "00001111"},
      {0xFFFF, 3, true, "00000000 11111111 11111111"},
      {~0ull, 0, false, "1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToBinStr(c.v, c.bytes, c.sep), c.text) << c.v;
}

TEST(BitsBytes, FindBytesAndSumBytes) {
  // The explicit length keeps the embedded zero, which sits at index 6 and must not end the
  // search.
  const std::string data("abcabd\0xy", 9);
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  auto p = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
  struct Case { const char* pattern; int32_t length; int32_t at; };
  const Case cases[] = {
      {"abd", 3, 3}, {"abc", 3, 0}, {"y", 1, 8}, {"\0x", 2, 6}, {"abe", 3, -1}, {"", 0, 0},
      {"xyz", 3, -1},  // would run past the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindBytes(d, int32_t(data.size()), p(c.pattern), c.length), c.at) << c.pattern;
  // Data shorter than the pattern: nothing is read, so a null data pointer is safe.
  EXPECT_EQ(FindBytes(nullptr, 2, p("abc"), 3), -1);
  // An empty pattern is found at 0 even in empty data.
  EXPECT_EQ(FindBytes(d, 0, p(""), 0), 0);

  const uint8_t bytes[] = {1, 2, 255, 0};
  EXPECT_EQ(SumBytes(bytes, 4), 258u);
  EXPECT_EQ(SumBytes(bytes, 0), 0u);
  EXPECT_EQ(SumBytes(bytes, -1), 0u);
  // The true sum, 5,100,000,000, exceeds 32 bits; both sides wrap modulo 2^32 to 805,032,704.
  const std::string many(20000000, '\xFF');
  EXPECT_EQ(SumBytes(reinterpret_cast<const uint8_t*>(many.data()), int32_t(many.size())), 20000000u * 255u);
}

}  // namespace
