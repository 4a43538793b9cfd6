/*
 * Checks Base64 and MD5 against published vectors, and MD5 also against Qt's implementation. The
 * Base64 tests encode, convert to and from the URL-safe form and decode again, and they fix where
 * decoding stops on unexpected input. The MD5 tests cover one-shot, incremental and file digests,
 * plus the conversions of a digest into 64-bit integers, whose byte order depends on the function
 * used.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/Md5.h"
#include <QCryptographicHash>
#include "platform/errors.h"
#include "tests/common/test_env.h"

namespace {

// Built from the iterator range, so zero bytes are kept and the length is that of the buffer.
std::string AsString(const RawBytes& b) { return std::string(b.begin(), b.end()); }

// RFC 4648, section 10.
const std::pair<const char*, const char*> kRfc4648[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& [plain, coded] : kRfc4648) {
    SCOPED_TRACE(plain);
    // Each vector is run in both directions, and the two decoders must agree on it.
    EXPECT_EQ(Base64Encode(AnsiString(plain)), coded);
    EXPECT_EQ(AsString(Base64Decode(AnsiString(coded))), plain);
    EXPECT_EQ(Base64DecodeStr(coded), plain);
  }
}

TEST(Base64, UrlSafeForm) {
  // Traced for FB FF: the bits 11111011 11111111 split into 62, 63 and 60 (the last filled up with
  // zeros), which gives "+/8" and one "=". The URL-safe form swaps the two signs and drops the
  // padding.
  struct Case { std::string bytes; const char* standard; const char* urlSafe; };
  const Case cases[] = {
      {"\xFB\xEF\xBE", "++++", "----"},
      {"\xFF\xFF\xFF", "////", "____"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"\xFF", "/w==", "_w"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    const AnsiString std64 = Base64Encode(c.bytes);
    EXPECT_EQ(std64, c.standard);
    // This direction returns a new string, while Base64FromUrlSafe below changes its argument in
    // place.
    AnsiString url = Base64ToUrlSafe(std64);
    EXPECT_EQ(url, c.urlSafe);
    // Undecoded, the URL-safe text stops at its first "-" or "_".
    if (url[0] == '-' || url[0] == '_') {
      EXPECT_TRUE(Base64Decode(url).empty());
    }
    Base64FromUrlSafe(url);
    EXPECT_EQ(AsString(Base64Decode(url)), c.bytes);
  }
  // Every byte value survives the round trip through the URL-safe form.
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // These lengths leave remainders 2, 0 and 1 when divided by 3, so each padding case occurs.
  for (size_t len : {size_t(254), size_t(255), size_t(256)}) {
    AnsiString url = Base64ToUrlSafe(Base64Encode(all.substr(0, len)));
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
    Base64FromUrlSafe(url);
    EXPECT_EQ(AsString(Base64Decode(url)), all.substr(0, len));
  }
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
  // Four characters carry three bytes. Two leftover characters hold 12 bits, enough for one byte,
  // and three hold 18, enough for two; a single one holds only 6 and is dropped. Stopping is not
  // an error: what was decoded up to that point is returned.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foo"},   // line break in the middle
      {"Zm9v-mFy", "foo"},       // URL-safe character
      {"Zm8=Zm9v", "fo"},        // text after the padding
      {"Zm9vY", "foo"},          // a single leftover character gives nothing
      {"Zm9vYg", "foob"},        // no padding needed
      {"Zm9vYmE", "fooba"},
      {"*Zm9v", ""},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(AsString(Base64Decode(text)), plain);
  }
}

TEST(Base64, DecodeStrKeepsZeroBytesAndStopsAtAZeroCharacter) {
  // The length is given explicitly, because a plain literal would end at its first zero byte.
  const std::string bytes("a\0b\0\0", 5);
  const AnsiString coded = Base64Encode(bytes);
  EXPECT_EQ(Base64DecodeStr(coded), bytes);
  EXPECT_EQ(Base64DecodeStr(coded).size(), 5u);
  // The coded text is nine characters long with a zero in the middle, and only the four before it
  // are decoded, to three bytes.
  EXPECT_EQ(Base64DecodeStr(std::string("Zm9v\0YmFy", 9)), "foo");
  EXPECT_EQ(Base64Decode(std::string("Zm9v\0YmFy", 9)).size(), 3u);
  // Pointer form: bytes of any value.
  const uint8_t raw[] = {0, 1, 2, 0xFE, 0xFF};
  // Five bytes make one full group of three and a rest of two, hence a single "=" at the end.
  EXPECT_EQ(Base64Encode(raw, sizeof raw), "AAEC/v8=");
  EXPECT_EQ(Base64Decode("AAEC/v8=", 8), RawBytes(raw, raw + 5));
}

// RFC 1321, appendix A.5.
const std::pair<const char*, const char*> kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const auto& [text, hex] : kRfc1321) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MD5AnsiString(text), hex);
    EXPECT_EQ(MD5CString(text), hex);
    EXPECT_EQ(MD5Buffer(text, std::char_traits<char>::length(text)), hex);
  }
  // A null pointer counts as an empty string and gives the digest of no data.
  EXPECT_EQ(MD5CString(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
  // All bytes of the string count, a zero byte included; the C string stops at it.
  const std::string withZero("abc\0def", 7);
  EXPECT_NE(MD5AnsiString(withZero), MD5AnsiString("abc"));
  EXPECT_EQ(MD5CString(withZero.c_str()), MD5AnsiString("abc"));
}

TEST(Md5, IncrementalUpdatesMatchOneShotAndAnotherImplementation) {
  // The fixed seed makes the data the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string data(1000, '\0');
  for (char& c : data) c = char(rng());
  // Padding needs at least 9 bytes, a marker and an 8-byte length. 55 + 9 just fills a 64-byte
  // block, while 56 needs another one; 119 and 120 do the same at the second block. 63, 64 and 65
  // lie around the block edge itself.
  for (size_t len : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(119),
                     size_t(120), size_t(128), size_t(1000)}) {
    SCOPED_TRACE(len);
    const QByteArray other = QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(len)),
                                                      QCryptographicHash::Md5);
    const auto* otherBytes = reinterpret_cast<const uint8_t*>(other.constData());
    EXPECT_EQ(MD5Buffer(data.data(), len), MD5Hex(otherBytes));
    TMD5Context ctx;
    // Each length starts from a fresh context; without this the state of the previous digest would
    // carry over.
    MD5Init(ctx);
    // The step runs 1, 4, 13, 40, 50, 9 and so on, so updates begin at many fill levels of the
    // block and some cross its edge. The minimum trims the last piece to what is left.
    for (size_t pos = 0, step = 1; pos < len; pos += step, step = step * 3 % 71 + 1)
      MD5Update(ctx, data.data() + pos, uint32_t(std::min(step, len - pos)));
    uint8_t digest[16];
    MD5Final(digest, ctx);
    EXPECT_EQ(MD5Hex(digest), MD5Hex(otherBytes));
  }
}

TEST(Md5, HalvesAndIntegers) {
  // "abc": 90 01 50 98 3c d2 4f b0 | d6 96 3f 7d 28 e1 7f 72
  uint64_t a = 0, b = 0;
  MD5Halves("abc", 3, a, b);
  // The first output takes the last eight digest bytes and the second the first eight, each with
  // its lowest byte first: d6 96 ... 72 becomes 0x727f...96d6.
  EXPECT_EQ(a, 0x727fe1287d3f96d6ull);
  EXPECT_EQ(b, 0xb04fd23c98500190ull);

  struct Case { AnsiString hex; bool flag; uint64_t value; };
  // The flag picks the first or the second 16 digits, read as two groups of eight. The borrow
  // arises as if the low group were added as a signed 32-bit number, so d41d8cd9 becomes d41d8cd8
  // when 8f00b204 follows. A short group keeps its plain value: "abc" gives 0xabc in the lower
  // half.
  const Case cases[] = {
      {"", true, 0},
      {"", false, 0},
      {"900150983cd24fb0d6963f7d28e17f72", true, 0x900150983cd24fb0ull},
      {"900150983cd24fb0d6963f7d28e17f72", false, 0xd6963f7d28e17f72ull},
      // A second group with its top bit set takes one from the upper half.
      {"d41d8cd98f00b204e9800998ecf8427e", true, 0xd41d8cd88f00b204ull},
      {"d41d8cd98f00b204e9800998ecf8427e", false, 0xe9800997ecf8427eull},
      {"zzzzzzzz00000001", true, 1},            // a group that is not hexadecimal gives 0
      {"0000000500000000", false, 0},           // groups missing
      {"12345678abc", true, 0x1234567800000abcull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex + (c.flag ? " first" : " second"));
    EXPECT_EQ(MD5HexToInts(c.hex, c.flag), c.value);
  }
  // The digits are read from left to right here, so the same eight bytes give 0x9001... where
  // MD5Halves gives 0xb04f.... The two results are not interchangeable.
  EXPECT_EQ(MD5StringToInts("abc", true), 0x900150983cd24fb0ull);
}

class Md5FileTest : public ztest::HermeticTest {};

TEST_F(Md5FileTest, DigestOfAFileAndMissingFile) {
  std::string big(30000, '\0');
  // The term i / 700 shifts the repeating pattern, so blocks differ and a skipped or repeated one
  // changes the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + i / 700);
  const std::pair<std::string, AnsiString> files[] = {
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {big, MD5AnsiString(big)},  // several blocks and a partial one
  };
  int n = 0;
  for (const auto& [content, hex] : files) {
    const auto p = tmp() / ("f" + std::to_string(n++));
    ztest::WriteFileBytes(p, content);
    EXPECT_EQ(MD5File(platform::FromUtf8(p.string())), hex);
  }

  const UnicodeString missing = platform::FromUtf8((tmp() / "missing").string());
  try {
    MD5File(missing);
    // FAIL returns from the test and does not throw by default, so the handler below cannot
    // swallow it.
    FAIL() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Operation, u"MD5File");
    EXPECT_EQ(e.Message, u"MD5 Error: CreateFile");
    EXPECT_EQ(e.File, u"Md5");
    EXPECT_EQ(e.Level, 4);
    // The path goes into the details and the system error into the code, so the message itself
    // stays constant.
    EXPECT_EQ(e.Details, missing);
    EXPECT_EQ(e.Code, int32_t(platform::ERROR_FILE_NOT_FOUND));
  }
}

}  // namespace
