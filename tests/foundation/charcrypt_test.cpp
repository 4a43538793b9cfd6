/*
 * Checks the string encoding, the C literal and random character helpers, and the file buffer that
 * XORs with a key. An encoded string is two header units followed by the text, swapped and then
 * mixed by XOR. The second header unit holds the masked key, and the XOR of both gives the length.
 * Round trips cover the whole path, while Unmix removes the XOR step alone so that the swap can be
 * checked by itself. The file tests work on small files under the fixture's temporary folder.
 */
#include <gtest/gtest.h>
#include <random>
#include <set>
#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "platform/file.h"
#include "platform/random.h"
#include "tests/common/test_env.h"

namespace {

// The caller's generator has a fixed seed, so a failing text comes back on the next run.
UnicodeString RandomUnits(size_t n, std::mt19937& rng) {
  UnicodeString s(n, u'\0');
  for (auto& c : s) c = static_cast<char16_t>(rng() & 0xFFFF);  // any unit, zero and surrogates too
  return s;
}

AnsiString RandomBytes(size_t n, std::mt19937& rng) {
  AnsiString s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(CharCrypt, MasksShareTheirLowByte) { EXPECT_EQ(CryptMask16 & 0xFF, CryptMask8); }

TEST(CharCrypt, EightBitRoundTripsEveryLength) {
  std::mt19937 rng(7);
  for (bool randomKey : {true, false}) {
    // 255 is the longest text whose length fits the 8-bit header, so this loop covers the full
    // range.
    for (size_t n = 0; n <= 255; ++n) {
      AnsiString text = RandomBytes(n, rng);
      AnsiString enc = EncodeA(text, randomKey);
      ASSERT_EQ(enc.size(), n + 2);
      EXPECT_EQ(static_cast<uint8_t>(enc[0] ^ enc[1]), n);
      // The decoder gets a bare pointer and takes the length from the header, so zero bytes inside
      // the text survive.
      EXPECT_EQ(DecodeString(enc.data()), text) << "n=" << n << " random=" << randomKey;
    }
  }
}

TEST(CharCrypt, Utf16RoundTripsSampledLengths) {
  std::mt19937 rng(11);
  for (bool randomKey : {true, false}) {
    // The samples crowd around 255, where the key table index wraps, 256, where the length leaves
    // one byte, and 65535, the largest length the header can hold.
    for (size_t n : {0, 1, 2, 3, 4, 5, 9, 10, 254, 255, 256, 257, 1000, 4097, 65534, 65535}) {
      UnicodeString text = RandomUnits(n, rng);
      UnicodeString enc = Encode(text, randomKey);
      ASSERT_EQ(enc.size(), n + 2);
      EXPECT_EQ(static_cast<uint16_t>(enc[0] ^ enc[1]), n);
      EXPECT_EQ(DecodeStringW(enc.data()), text) << "n=" << n << " random=" << randomKey;
    }
  }
}

TEST(CharCrypt, EmptyTextIsHeaderOnly) {
  UnicodeString w = Encode(UnicodeString(), true);
  ASSERT_EQ(w.size(), 2u);
  // The XOR of the two units is the length, so for an empty text they are equal.
  EXPECT_EQ(w[0], w[1]);
  EXPECT_EQ(DecodeStringW(w.data()), u"");
  AnsiString a = EncodeA(AnsiString(), false);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(DecodeString(a.data()), "");
}

TEST(CharCrypt, FixedKeyComesFromTheDigest) {
  // MD5("abc") = 900150983cd24fb0...: byte 7 is 0xB0.
  AnsiString a = EncodeA("abc", false);
  // Removing the mask from the second header byte gives back the key; without a random key it
  // depends on the text alone, so encoding twice gives the same result.
  EXPECT_EQ(static_cast<uint8_t>(a[1]) ^ CryptMask8, 0xB0);
  EXPECT_EQ(a, EncodeA("abc", false));
  // MD5 of "abc" as UTF-16LE = ce1473cf80c6b3fd...: bytes 6 and 7 big-endian are 0xB3FD.
  UnicodeString w = Encode(u"abc", false);
  EXPECT_EQ(static_cast<uint16_t>(w[1] ^ CryptMask16), 0xB3FD);
  EXPECT_EQ(static_cast<uint16_t>(w[0] ^ w[1]), 3);
  EXPECT_EQ(w, Encode(u"abc", false));
}

TEST(CharCrypt, RandomKeysUsuallyDiffer) {
  UnicodeString text(40, u'x');
  std::set<UnicodeString> seen;
  // Random keys may repeat, so the test asks for just two different results in fifty; requiring
  // fifty would fail now and then.
  for (int i = 0; i < 50; ++i) seen.insert(Encode(text, true));
  EXPECT_GT(seen.size(), 1u);
}

// Strip the mix with the rule itself, then check the permutation of the swap step.
UnicodeString Unmix(const UnicodeString& enc) {
  const uint32_t n = static_cast<uint16_t>(enc[0] ^ enc[1]);
  const uint32_t k = static_cast<uint16_t>(enc[1] ^ CryptMask16);
  // The start in the key table comes from the length and the low byte of the key. For "abc" with
  // the fixed key 0xB3FD it is (3 + 253) % 255 = 1.
  const uint32_t s = (n + (k & 0xFF)) % 255;
  UnicodeString out = enc.substr(2);
  // XOR is its own inverse, so applying the mix again removes it; the table index wraps at 255.
  for (uint32_t p = 0; p < n; ++p)
    out[p] = static_cast<char16_t>(out[p] ^ ((n + CryptKeyTable[(s + p) % 255]) & 0xFFFF));
  return out;
}

// Each even position p in the first half changes places with n - 1 - p. With ten digits, 0, 2 and
// 4 trade with 9, 7 and 5, giving 9173546280; in ABCDE position 2 is the middle and stays.
TEST(CharCrypt, SwapsEvenPositionsOfTheFirstHalf) {
  struct Case {
    UnicodeString plain, swapped;
  } cases[] = {
      {u"ABCDE", u"EBCDA"},
      {u"0123456789", u"9173546280"},
      {u"AB", u"BA"},
      {u"ABC", u"CBA"},
      {u"A", u"A"},
  };
  for (const auto& c : cases) {
    for (bool randomKey : {true, false}) EXPECT_EQ(Unmix(Encode(c.plain, randomKey)), c.swapped) << platform::ToUtf8(c.plain);
  }
}

TEST(CharCrypt, EightBitMixUsesTheLowByteOfTheSum) {
  AnsiString plain = "ABCDEFG";
  AnsiString enc = EncodeA(plain, true);
  const uint32_t n = 7;
  // The 8-bit key is a single byte, so here it enters the start position whole.
  const uint32_t k = static_cast<uint8_t>(enc[1]) ^ CryptMask8;
  const uint32_t s = (n + k) % 255;
  AnsiString unmixed = enc.substr(2);
  for (uint32_t p = 0; p < n; ++p)
    unmixed[p] = static_cast<char>(static_cast<uint8_t>(unmixed[p]) ^ ((n + CryptKeyTable[(s + p) % 255]) & 0xFF));
  // Seven letters: position 0 trades with 6 and 2 with 4, while D in the middle stays.
  EXPECT_EQ(unmixed, "GBEDCFA");
}

TEST(CharCrypt, TooLongTextsAreRefused) {
  try {
    // 65536 is one more than the 16-bit length can hold; the 8-bit form below stops after 255.
    Encode(UnicodeString(65536, u'a'), true);
    FAIL() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"String not encoded! String too long");
    EXPECT_EQ(e.Operation, u"Encode");
    EXPECT_EQ(e.Level, 2);
    EXPECT_EQ(e.Code, -1);
    EXPECT_EQ(e.Details.size(), 65536u);
  }
  EXPECT_THROW(EncodeA(AnsiString(256, 'a'), false), ExceptionEx);
  EXPECT_NO_THROW(EncodeA(AnsiString(255, 'a'), false));
}

TEST(CharCrypt, PointerFormsRunToTheTerminator) {
  // A length of -1 means up to the terminator. The fixed key is needed here, as random keys could
  // make equal texts encode differently.
  EXPECT_EQ(Encode(u"hello", -1, false), Encode(UnicodeString(u"hello"), false));
  EXPECT_EQ(EncodeA("hello", -1, false), EncodeA(AnsiString("hello"), false));
}

TEST(CharCrypt, CLiteralEscapes) {
  // The length is given because the text holds a zero character that would otherwise end it.
  AnsiString raw("a\0b\tc\nd\re\"f\\g", 13);
  EXPECT_EQ(ToCLiteralA(raw, false), "a\\0b\\tc\\nd\\re\\\"f\\\\g");
  EXPECT_EQ(ToCLiteralA("x", true), "\"x\"");
  EXPECT_EQ(ToCLiteral(u"\u00e9\t", true), u"\"\u00e9\\t\"");
}

TEST(CharCrypt, RandomCharsStayInRange) {
  UnicodeString w(2000, u'\0');
  AnsiString a(2000, '\0');
  FillRandomChars(w);
  FillRandomCharsA(a);
  for (char16_t c : w) EXPECT_TRUE(c >= 33 && c <= 254);
  // The casts matter where char is signed: values from 128 up would be negative and fail the lower
  // bound.
  for (char c : a) EXPECT_TRUE(static_cast<uint8_t>(c) >= 33 && static_cast<uint8_t>(c) <= 254);
}

class CryptBufferTest : public ztest::HermeticTest {};

TEST_F(CryptBufferTest, XorFileTwiceRestoresTheFile) {
  auto path = tmp() / "a.lib";
  std::string original = "\x01\x02\x03hello world\xff";
  ztest::WriteFileBytes(path, original);
  UnicodeString p = U(path.string());
  ASSERT_EQ(XorFile(p, "key"), 0);
  std::string once = ztest::ReadFileBytes(path);
  ASSERT_EQ(once.size(), original.size());
  const std::string key = "key";
  // The key repeats over the file: byte 3 is mixed with 'k' again, since 3 % 3 = 0.
  for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i], static_cast<char>(original[i] ^ key[i % 3]));
  ASSERT_EQ(XorFile(p, "key"), 0);
  EXPECT_EQ(ztest::ReadFileBytes(path), original);
}

TEST_F(CryptBufferTest, MissingOrEmptyFilesAreNotLoaded) {
  auto empty = tmp() / "empty";
  ztest::WriteFileBytes(empty, "");
  // A result of 1 means the file could not be loaded; an empty file counts as such and is not
  // written.
  EXPECT_EQ(XorFile(U((tmp() / "none").string()), "k"), 1);
  EXPECT_EQ(XorFile(U(empty.string()), "k"), 1);
  EXPECT_EQ(ztest::ReadFileBytes(empty), "");

  // A failed load keeps what the buffer held.
  auto full = tmp() / "full";
  ztest::WriteFileBytes(full, "abc");
  TCryptBuffer b;
  b.Init();
  ASSERT_EQ(b.LoadFile(U(full.string())), 0);
  EXPECT_EQ(b.LoadFile(U((tmp() / "none").string())), 1);
  ASSERT_EQ(b.Length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data), 3), "abc");
  b.Release();
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(b.Length, 0);
}

TEST_F(CryptBufferTest, AFileOpenElsewhereIsLeftAlone) {
  auto path = tmp() / "busy.lib";
  ztest::WriteFileBytes(path, "busy");
  platform::File other;
  // This handle shares reading but not writing, so XorFile, which has to write the file back, is
  // refused until it is closed.
  ASSERT_TRUE(other.Open(U(path.string()), platform::FileAccess::Read, platform::FileShare::Read,
                         platform::FileDisposition::OpenExisting));
  EXPECT_EQ(XorFile(U(path.string()), "k"), 1);
  other.Close();
  EXPECT_EQ(ztest::ReadFileBytes(path), "busy");
  EXPECT_EQ(XorFile(U(path.string()), "k"), 0);
}

TEST_F(CryptBufferTest, SaveToAMissingFolderThrows) {
  TCryptBuffer b;
  b.Init();
  // LoadFile reports failure by its result but SaveToFile throws, so a caller has to handle both.
  EXPECT_THROW(b.SaveToFile(U((tmp() / "no" / "such" / "f").string())), platform::Exception);
}

}  // namespace
