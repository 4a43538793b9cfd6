/*
 * Converts bytes to and from Base64 and computes MD5 digests of buffers, strings and files. The
 * two halves do not depend on each other. A digest needs MD5Init, any number of MD5Update calls
 * and one MD5Final, in that order; the context carries the bit count, the state and the bytes of
 * an unfinished block between them. Digest runs this sequence for memory and MD5File for a file
 * read in blocks. The other functions turn the 16 result bytes into hexadecimal text or 64-bit
 * integers.
 */
#include "foundation/Md5.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/file.h"

// ---- Base64 --------------------------------------------------------------------------------

namespace {

// Built at compile time, with an entry for every byte value, so the lookup needs no range check.
// -1 marks characters outside the alphabet and cannot clash with the values 0 to 63.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(Base64Alphabet[i])] = int8_t(i);
  return t;
}
constexpr std::array<int8_t, 256> Base64Values = MakeBase64Values();

inline int Base64Value(unsigned char c) { return Base64Values[c]; }

}  // namespace

AnsiString Base64Encode(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8. Filling
  // with = first means the last group writes only its data characters.
  AnsiString out((length + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= length; i += 3, o += 4) {
    // Three bytes form 24 bits, read as four 6-bit values from the top: 4D 61 6E gives 19, 22, 5
    // and 46.
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    o[0] = Base64Alphabet[(v >> 18) & 63];
    o[1] = Base64Alphabet[(v >> 12) & 63];
    o[2] = Base64Alphabet[(v >> 6) & 63];
    o[3] = Base64Alphabet[v & 63];
  }
  const size_t rest = length - i;
  if (rest > 0) {  // the "=" filling is already in place
    // One leftover byte gives two characters and keeps two = signs; two bytes give three
    // characters and keep one. The missing low bits are zero.
    uint32_t v = uint32_t(p[i]) << 16;
    if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
    o[0] = Base64Alphabet[(v >> 18) & 63];
    o[1] = Base64Alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = Base64Alphabet[(v >> 6) & 63];
  }
  return out;
}

AnsiString Base64Encode(const AnsiString& bytes) { return Base64Encode(bytes.data(), bytes.size()); }

// Decodes up to the first character outside the alphabet, a line break included, and reports no
// error. Padding is not needed, since the number of characters in the last group decides how many
// bytes it gives.
RawBytes Base64Decode(const char* text, size_t length) {
  // Full groups give 3 bytes per 4 characters, and a last partial group at most 2 more: 7
  // characters need no more than 5 bytes.
  RawBytes out(length / 4 * 3 + 2);
  uint8_t* o = out.data();
  uint32_t acc = 0;
  int n = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) break;  // "=" or any other character ends the text
    acc = (acc << 6) | uint32_t(v);
    if (++n == 4) {
      o[0] = uint8_t(acc >> 16);
      o[1] = uint8_t(acc >> 8);
      o[2] = uint8_t(acc);
      o += 3;
      acc = 0;
      n = 0;
    }
  }
  // A last group of 2 or 3 characters gives 1 or 2 bytes; a single character gives nothing.
  if (n == 2) {
    *o++ = uint8_t(acc >> 4);
  } else if (n == 3) {
    *o++ = uint8_t(acc >> 10);
    *o++ = uint8_t(acc >> 2);
  }
  // Cuts the buffer to the bytes really written, which are fewer when the text ended early or had
  // no partial group.
  out.resize(size_t(o - out.data()));
  return out;
}

RawBytes Base64Decode(const AnsiString& text) { return Base64Decode(text.data(), text.size()); }

AnsiString Base64DecodeStr(const AnsiString& text) {
  // The text counts up to its first zero byte, not to its stored length.
  const RawBytes bytes = Base64Decode(text.c_str(), std::strlen(text.c_str()));
  // The length is passed along, so zero bytes in the decoded data are kept.
  return AnsiString(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Drops the = padding as well, which Base64Decode can do without.
AnsiString Base64ToUrlSafe(const AnsiString& text) {
  AnsiString out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '+') out += '-';
    else if (c == '/') out += '_';
    else if (c != '=') out += c;
  }
  return out;
}

// Works in place and does not put padding back. Base64Decode stops at - and _, so text in the URL
// form has to pass through here first.
void Base64FromUrlSafe(AnsiString& text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
}

// ---- MD5 (RFC 1321) ------------------------------------------------------------------------

namespace {

// The bytes after the first are zero. 64 is the longest padding MD5Final asks for, when the last
// block already holds 56 bytes.
const uint8_t Padding[64] = {0x80};

// n must be from 1 to 31, as a shift by 32 is undefined; the rounds use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// The four mixing functions, one for each round. This one picks the bits of y where x is 1 and
// those of z where it is 0.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One MD5 operation: only a changes. The mixing function is a template argument, so each round
// gets its own copy that can be inlined. Sums wrap at 32 bits, which MD5 relies on.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + Rotl(a + Fn(b, c, d) + x + t, s);
}

// Writes the lowest byte first whatever the byte order of the machine, as MD5 requires for the
// length and the digest.
void Encode32(uint8_t* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[4 * i] = uint8_t(in[i]);
    out[4 * i + 1] = uint8_t(in[i] >> 8);
    out[4 * i + 2] = uint8_t(in[i] >> 16);
    out[4 * i + 3] = uint8_t(in[i] >> 24);
  }
}

// Goes from the last byte down, so p[0] ends up lowest: 01 followed by seven zero bytes gives 1.
uint64_t LittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Digest(const void* data, size_t length, uint8_t digest[16]) {
  TMD5Context ctx;
  MD5Init(ctx);
  const auto* p = static_cast<const uint8_t*>(data);
  // Lengths of one update are 32-bit; feed larger buffers in parts.
  while (length > 0) {
    // 0x40000000 is a multiple of 64, so every full part ends on a block boundary. With length 0
    // the loop does not run and the data pointer is never read.
    const uint32_t part = length > 0x40000000u ? 0x40000000u : uint32_t(length);
    MD5Update(ctx, p, part);
    p += part;
    length -= part;
  }
  MD5Final(digest, ctx);
}

// "0x" + group read as a 32-bit hexadecimal integer; 0 when empty or not hexadecimal.
uint32_t HexGroup(const AnsiString& hex, size_t start) {
  if (start >= hex.size()) return 0;
  // A group cut short by the end of the text is read with the digits it has: 1f gives 31.
  const size_t end = std::min(hex.size(), start + 8);
  uint32_t v = 0;
  for (size_t i = start; i < end; ++i) {
    const char c = hex[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return 0;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

// Sets the fixed starting state of MD5. A context must pass through here before its first update,
// and again after MD5Final.
void MD5Init(TMD5Context& ctx) {
  ctx.Count[0] = ctx.Count[1] = 0;
  ctx.State[0] = 0x67452301;
  ctx.State[1] = 0xefcdab89;
  ctx.State[2] = 0x98badcfe;
  ctx.State[3] = 0x10325476;
  std::memset(ctx.Buffer, 0, sizeof ctx.Buffer);
}

// Input can come in pieces of any length, and the digest depends only on the joined bytes. What
// does not fill a block waits in the buffer for the next call.
void MD5Update(TMD5Context& ctx, const void* data, uint32_t length) {
  const auto* input = static_cast<const uint8_t*>(data);
  // The count is in bits, so shifting by 3 gives bytes and the mask gives the place in the block:
  // after 70 bytes it is 70 & 63 = 6.
  uint32_t index = (ctx.Count[0] >> 3) & 0x3F;
  const uint32_t addBits = length << 3;
  // An unsigned sum smaller than what was added has wrapped, so a carry goes into the high word.
  if ((ctx.Count[0] += addBits) < addBits) ctx.Count[1]++;
  // Adds the top three bits of the length, which the shift to bits pushed out of the low word.
  ctx.Count[1] += length >> 29;

  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  // With 60 bytes waiting and 200 new ones, 4 complete the buffered block, three blocks of 64 are
  // hashed straight from the input, and the last 4 go to the start of the buffer.
  if (length >= partLen) {
    std::memcpy(&ctx.Buffer[index], input, partLen);
    MD5Transform(ctx.State, ctx.Buffer);
    for (i = partLen; i + 63 < length; i += 64) MD5Transform(ctx.State, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&ctx.Buffer[index], &input[i], length - i);
}

void MD5Final(uint8_t digest[16], TMD5Context& ctx) {
  uint8_t bits[8];
  // Taken before the padding is added, because MD5Update counts the padding too and the digest
  // needs the length of the message alone.
  Encode32(bits, ctx.Count, 2);
  const uint32_t index = (ctx.Count[0] >> 3) & 0x3F;
  // Fills the block up to byte 56, leaving 8 for the length. With 3 bytes waiting the padding is
  // 53; with 60 there is no room left, so 60 more bytes run into the next block.
  const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, Padding, padLen);
  // These 8 bytes complete the block exactly, so the last transform runs here and the state is
  // final.
  MD5Update(ctx, bits, 8);
  Encode32(digest, ctx.State, 4);
  // Wipes the state and any leftover message bytes.
  std::memset(&ctx, 0, sizeof ctx);
}

// Mixes one block of 64 bytes into the state. It works on copies, because the old state is added
// again at the end.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t x[16];
  // Puts each word together from single bytes, lowest first, so neither the alignment of the block
  // nor the byte order of the machine matters.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
           (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);

  // Round one takes the words in order. The four variables change places from step to step, so
  // each is updated four times per round.
  Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
  Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  Step<F>(c, d, a, b, x[2], 17, 0x242070db);
  Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
  Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
  Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
  Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
  Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
  Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
  Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
  Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
  Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

  // Round two starts at word 1 and goes on by 5, modulo 16: 1, 6, 11, 0 and so on.
  Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
  Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
  Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
  Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
  Step<G>(d, a, b, c, x[10], 9, 0x02441453);
  Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
  Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
  Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
  Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
  Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
  Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Round three starts at word 5 and goes on by 3, modulo 16.
  Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
  Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
  Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
  Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
  Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
  Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
  Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
  Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
  Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

  // Round four starts at word 0 and goes on by 7, modulo 16.
  Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
  Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
  Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
  Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
  Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
  Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
  Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
  Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding the old state links this block to the ones before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The high half of each byte comes first, in lower case: 0x0A becomes 0a.
AnsiString MD5Hex(const uint8_t digest[16]) {
  static const char digits[] = "0123456789abcdef";
  AnsiString out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  return out;
}

AnsiString MD5Buffer(const void* data, size_t length) {
  uint8_t digest[16];
  Digest(data, length, digest);
  return MD5Hex(digest);
}

// A null pointer gives the same digest as an empty string.
AnsiString MD5CString(const char* text) {
  return MD5Buffer(text ? text : "", text ? std::strlen(text) : 0);
}

// Hashes the stored length, so zero bytes inside the text count too.
AnsiString MD5AnsiString(const AnsiString& text) { return MD5Buffer(text.data(), text.size()); }

// a comes from the last 8 digest bytes and b from the first 8, both read lowest byte first.
// MD5HexToInts reads the digits highest first, so its numbers differ from these.
void MD5Halves(const void* data, size_t length, uint64_t& a, uint64_t& b) {
  uint8_t digest[16];
  Digest(data, length, digest);
  a = LittleEndian64(digest + 8);
  b = LittleEndian64(digest);
}

// Takes 16 digits of the text, the first 8 as the high word and the next 8 as the low word.
uint64_t MD5HexToInts(const AnsiString& hex, bool firstHalf) {
  const size_t start = firstHalf ? 0 : 16;
  const uint32_t high = HexGroup(hex, start);
  // The low word is sign-extended before the addition, so from 0x80000000 up it takes one from the
  // high word: high 1 and low 0xFFFFFFFF give 0x00000000FFFFFFFF.
  const int32_t low = static_cast<int32_t>(HexGroup(hex, start + 8));
  return (uint64_t(high) << 32) + static_cast<uint64_t>(static_cast<int64_t>(low));
}

uint64_t MD5StringToInts(const AnsiString& text, bool firstHalf) {
  return MD5HexToInts(MD5AnsiString(text), firstHalf);
}

// Reads the file in blocks, so its size does not affect the memory used. Throws when the file
// cannot be opened.
AnsiString MD5File(const UnicodeString& path) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::Read,
                 platform::FileDisposition::OpenExisting)) {
    // Read first, before building the exception can change the last error.
    const int32_t code = static_cast<int32_t>(platform::GetLastError());
    throw ExceptionEx(ZSRC, u"MD5File", u"MD5 Error: CreateFile", LOG_ERROR, path, code);
  }
  TMD5Context ctx;
  MD5Init(ctx);
  std::vector<uint8_t> block(10240);
  uint64_t offset = 0;
  for (;;) {
    uint32_t got = 0;
    // A failed read ends the file like its end does.
    if (!file.ReadAt(offset, block.data(), uint32_t(block.size()), got) || got == 0) break;
    // Uses the count really read, so a short read is hashed correctly and the next one goes on
    // right after it.
    MD5Update(ctx, block.data(), got);
    offset += got;
  }
  file.Close();
  uint8_t digest[16];
  MD5Final(digest, ctx);
  return MD5Hex(digest);
}
