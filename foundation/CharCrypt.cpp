/*
 * Scrambles short texts into strings that carry their own length and key, restores them, and
 * applies a repeating XOR key to whole files. A scrambled text has two head units followed by the
 * text, which encoding passes through Swap and then Mix and decoding through Mix and then Swap.
 * Wide and narrow texts share these passes but differ in unit size and length limit. File contents
 * travel through TCryptBuffer, which holds them in malloc memory between loading, XOR and saving.
 * Two small helpers write C literals and random characters.
 */
#include "foundation/CharCrypt.h"
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/Md5.h"
#include "foundation/MemoryMappedFile.h"
#include "platform/errors.h"
#include "platform/random.h"
#include "platform/file.h"

// The low byte of the 16-bit mask equals the 8-bit mask, and DecodeStringW relies on that.
// Changing either mask or the table below makes texts scrambled earlier unreadable.
const uint8_t CryptMask8 = 0x5B;
const uint16_t CryptMask16 = 0xC65B;

// The number of entries is tied to the modulo 255 in Mix.
const uint16_t CryptKeyTable[255] = {
    0x0E3C, 0xBB79, 0xF668, 0x7D5A, 0x5CB1, 0x94A7, 0x07E1, 0x7581, 0x2D6E, 0x1CC8, 0x30FA, 0x9B85,
    0x5748, 0x9B72, 0xC0C1, 0xC6E0, 0x8EB6, 0x0F76, 0x388B, 0xC1FC, 0xCF92, 0x82B6, 0x7A3B, 0x3D30,
    0x22DD, 0x0401, 0xF31D, 0x9672, 0xE1AD, 0x3E21, 0xFC79, 0x62BC, 0x01EB, 0xB7A1, 0xE41F, 0x40AD,
    0x8E46, 0xC2DC, 0xF840, 0x88A0, 0x7443, 0x85B0, 0xB824, 0x7659, 0xBA21, 0xE157, 0x57F6, 0x77D8,
    0xFE91, 0x9F92, 0xB91A, 0x882C, 0x9094, 0xA656, 0xF198, 0xF9C9, 0x6803, 0x9FEC, 0x391F, 0x4541,
    0xF070, 0x5060, 0xBFAF, 0xB0F5, 0x9679, 0x25AB, 0x6351, 0xA01A, 0xD70B, 0xA45A, 0xA37A, 0xF2B3,
    0xEF3B, 0xB90D, 0x889F, 0x6FEC, 0xEC00, 0x33B1, 0xBB6A, 0x0995, 0x2916, 0xDDC8, 0x27A7, 0xAA95,
    0x1D9F, 0x1556, 0x687A, 0x42D4, 0x9BB4, 0x6A0D, 0x2F67, 0xF361, 0x1F32, 0x91DE, 0x61D5, 0x9BEE,
    0x9AE1, 0x753C, 0x5FDF, 0xAD4D, 0xC616, 0x0CE4, 0x01E7, 0x2356, 0x421A, 0x05BB, 0x3045, 0x8847,
    0x7304, 0x25F0, 0x79F2, 0x6DA0, 0x5EFD, 0xFB54, 0x104F, 0xDDB7, 0x1BA7, 0x3AE8, 0x1B9C, 0x1167,
    0xEADC, 0xF9CD, 0xA2A2, 0x49F9, 0x0627, 0xE54D, 0xBC2B, 0xD3A1, 0xA354, 0x3A08, 0x0424, 0x8B07,
    0xD696, 0x55BA, 0x0DF5, 0x447E, 0x1BA8, 0x3100, 0x344D, 0x69BF, 0x3E11, 0x4DCA, 0x6D04, 0x1043,
    0x547D, 0xD043, 0xEFDA, 0x6E55, 0x099B, 0xC8BE, 0xEE12, 0xD103, 0x04B1, 0x41C4, 0xC495, 0x8B4F,
    0xBFF8, 0xEAF2, 0xCE4E, 0x3444, 0x88D7, 0x4CC8, 0xB644, 0xA5D6, 0x5C00, 0xD126, 0x23C8, 0x6857,
    0xCF8D, 0x4269, 0x01B9, 0x1758, 0xADB0, 0x98CD, 0xE39D, 0x2224, 0x28EC, 0xA636, 0xA814, 0x3CE7,
    0xED87, 0xB82B, 0xAAB3, 0x7A73, 0xA656, 0x39DC, 0x4D8F, 0xA141, 0x6577, 0xE1D0, 0xC007, 0xD2EB,
    0x7B28, 0xA419, 0x2142, 0xD5B1, 0x5920, 0x54CC, 0xEC68, 0x99B1, 0x03FE, 0x1F99, 0x26C8, 0x7889,
    0xAA23, 0xB765, 0x9CD9, 0xA234, 0x5C41, 0x8648, 0x0E29, 0xC2DE, 0x945B, 0x2A0E, 0x6262, 0x2014,
    0x8045, 0xFE2B, 0xF539, 0x2E6C, 0xC11F, 0x80B0, 0x085E, 0x70C1, 0x78C8, 0xD9D6, 0x2079, 0xF525,
    0x543A, 0xFDD6, 0xAAD1, 0x94F3, 0xACBC, 0x034B, 0x3D22, 0x8577, 0x640D, 0xC244, 0x3B9F, 0xF3C7,
    0x6BEB, 0xF320, 0xAE98, 0xA186, 0xE758, 0x1970, 0x23DE, 0xEC98, 0x99CE, 0x0A18, 0xF6FD, 0x083D,
    0xC2A8, 0xEE06, 0x4F75,
};

namespace {

std::array<uint8_t, 16> Digest(const void* data, size_t size) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, data, static_cast<uint32_t>(size));
  std::array<uint8_t, 16> d{};
  MD5Final(d.data(), ctx);
  return d;
}

// The scrambling's two passes over the text; each undoes itself, so decoding runs them in reverse.
template <typename Unit>
void Swap(Unit* t, uint32_t n) {
  // Exchanges every second unit of the first half with its mirror position. For n = 6 these are 0
  // with 5 and 2 with 3, while 1 and 4 stay.
  for (uint32_t i = 0; i < n / 2; i += 2) std::swap(t[i], t[n - 1 - i]);
}

// The length and the low key byte choose where in the table to start: n = 250 and key 10 give s =
// 260 % 255 = 5. Decoding must pass the same two values, since the XOR restores a unit only with
// the same table entry and length.
template <typename Unit>
void Mix(Unit* t, uint32_t n, uint32_t keyLow) {
  const uint32_t s = (n + keyLow) % 255;
  const uint32_t mask = sizeof(Unit) == 1 ? 0xFFu : 0xFFFFu;
  for (uint32_t p = 0; p < n; ++p)
    t[p] = static_cast<Unit>(t[p] ^ ((n + CryptKeyTable[(s + p) % 255]) & mask));
}

// A negative length asks for a count up to the terminating zero, so such a text must have one.
template <typename Char>
int32_t LengthOf(const Char* text, int32_t length) {
  if (length >= 0) return length;
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

UnicodeString Encode(const char16_t* text, int32_t length, bool randomKey) {
  const int32_t n = LengthOf(text, length);
  // The length has to fit in one 16-bit head unit; in EncodeA the limit is 256 for the same
  // reason.
  if (n >= 65536)
    throw ExceptionEx(ZSRC, u"Encode", u"String not encoded! String too long", LOG_WARNING,
                      UnicodeString(text, static_cast<size_t>(n)), -1);
  uint16_t k;
  if (randomKey) {
    platform::Randomize();
    k = static_cast<uint16_t>(platform::Random(65536));
  } else {
    RawBytes bytes = platform::ToUtf16LEBytes(std::u16string_view(text, static_cast<size_t>(n)));
    auto d = Digest(bytes.data(), bytes.size());
    // A key taken from the text's digest makes the result repeatable: equal texts give equal
    // output. With a random key the same text can come out differently each time, and both forms
    // decode alike.
    k = static_cast<uint16_t>((d[6] << 8) | d[7]);
  }
  UnicodeString out(static_cast<size_t>(n) + 2, u'\0');
  // The key is stored masked, and the length is XORed with that masked key, so the two head units
  // XORed give the length back. With n = 5 and k = 0x1234 they are 0xD46A and 0xD46F.
  out[0] = static_cast<char16_t>(static_cast<uint16_t>(n) ^ k ^ CryptMask16);
  out[1] = static_cast<char16_t>(k ^ CryptMask16);
  if (n > 0) {
    std::memcpy(&out[2], text, static_cast<size_t>(n) * sizeof(char16_t));
    Swap(&out[2], static_cast<uint32_t>(n));
    // Only the low byte of k takes part in the mixing, which is why DecodeStringW recovers no more
    // than that.
    Mix(&out[2], static_cast<uint32_t>(n), k & 0xFFu);
  }
  return out;
}

UnicodeString Encode(const UnicodeString& text, bool randomKey) {
  // The clamp keeps a huge size from turning negative in the cast, which would be taken as a
  // request to search for the terminator.
  return Encode(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFFF)), randomKey);
}

AnsiString EncodeA(const char* text, int32_t length, bool randomKey) {
  const int32_t n = LengthOf(text, length);
  if (n >= 256)
    throw ExceptionEx(ZSRC, u"EncodeA", u"String not encoded! String too long", LOG_WARNING,
                      platform::AnsiToUnicode(std::string_view(text, static_cast<size_t>(n))), -1);
  uint8_t k;
  if (randomKey) {
    platform::Randomize();
    k = static_cast<uint8_t>(platform::Random(256));
  } else {
    k = Digest(text, static_cast<size_t>(n))[7];
  }
  AnsiString out(static_cast<size_t>(n) + 2, '\0');
  out[0] = static_cast<char>(static_cast<uint8_t>(n) ^ k ^ CryptMask8);
  out[1] = static_cast<char>(k ^ CryptMask8);
  if (n > 0) {
    std::memcpy(&out[2], text, static_cast<size_t>(n));
    auto* t = reinterpret_cast<uint8_t*>(&out[2]);
    Swap(t, static_cast<uint32_t>(n));
    Mix(t, static_cast<uint32_t>(n), k);
  }
  return out;
}

AnsiString EncodeA(const AnsiString& text, bool randomKey) {
  return EncodeA(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFFF)), randomKey);
}

// The length comes from the two head bytes, so the caller's data must hold that many bytes after
// them. No terminator is needed, and a length of 0 gives an empty string.
AnsiString DecodeString(const uint8_t* scrambled) {
  const uint32_t n = scrambled[0] ^ scrambled[1];
  const uint32_t k = scrambled[1] ^ CryptMask8;
  AnsiString out(reinterpret_cast<const char*>(scrambled + 2), n);
  if (n > 0) {
    auto* t = reinterpret_cast<uint8_t*>(out.data());
    // The order is the reverse of encoding: the mixing was applied last and depends on positions,
    // so it has to come off before the units move back.
    Mix(t, n, k);
    Swap(t, n);
  }
  return out;
}

AnsiString DecodeString(const char* scrambled) {
  // Reading as unsigned bytes matters, since a signed char above 0x7F would spread its sign into
  // the XORed length and key.
  return DecodeString(reinterpret_cast<const uint8_t*>(scrambled));
}

UnicodeString DecodeStringW(const char16_t* scrambled) {
  const uint32_t n = static_cast<uint16_t>(scrambled[0] ^ scrambled[1]);
  const uint32_t k = (static_cast<uint32_t>(scrambled[1]) & 0xFFu) ^ CryptMask8;
  UnicodeString out(scrambled + 2, n);
  if (n > 0) {
    Mix(out.data(), n, k);
    Swap(out.data(), n);
  }
  return out;
}

// Overwrites the characters in place and keeps the length, so the caller sizes the string first.
void FillRandomChars(UnicodeString& s) {
  for (auto& c : s) c = static_cast<char16_t>(33 + platform::Random(222));
}

void FillRandomCharsA(AnsiString& s) {
  for (auto& c : s) c = static_cast<char>(33 + platform::Random(222));
}

namespace {
// Escapes zero, tab, line feed, carriage return, quote and backslash; all other characters pass
// unchanged. The reserve covers the text and its quotes, and escapes let the string grow beyond
// it.
template <typename Str>
Str CLiteral(const Str& s, bool quotes) {
  using C = typename Str::value_type;
  Str out;
  out.reserve(s.size() + 2);
  if (quotes) out.push_back(C('"'));
  for (C c : s) {
    switch (c) {
      case C(0): out.push_back(C('\\')); out.push_back(C('0')); break;
      case C('\t'): out.push_back(C('\\')); out.push_back(C('t')); break;
      case C('\n'): out.push_back(C('\\')); out.push_back(C('n')); break;
      case C('\r'): out.push_back(C('\\')); out.push_back(C('r')); break;
      case C('"'): out.push_back(C('\\')); out.push_back(C('"')); break;
      case C('\\'): out.push_back(C('\\')); out.push_back(C('\\')); break;
      default: out.push_back(c);
    }
  }
  if (quotes) out.push_back(C('"'));
  return out;
}
}  // namespace

UnicodeString ToCLiteral(const UnicodeString& s, bool quotes) { return CLiteral(s, quotes); }
AnsiString ToCLiteralA(const AnsiString& s, bool quotes) { return CLiteral(s, quotes); }

// Must run on a new buffer before LoadFile, which frees whatever Data points to. On a loaded
// buffer use Release, because Init only forgets the memory.
void TCryptBuffer::Init() {
  Data = nullptr;
  Length = 0;
}

void TCryptBuffer::Release() {
  std::free(Data);
  Init();
}

int32_t TCryptBuffer::LoadFile(const UnicodeString& path) { return LoadFile(path, false); }

int32_t TCryptBuffer::LoadFile(const UnicodeString& path, bool exclusive) {
  // Whole file through one view: read-only and shared for reading, so pictures of a read-only
  // or shared folder load; or, for a file about to be rewritten, read-write and shared with
  // nobody. A file open elsewhere in a conflicting way, a missing one or an empty one (which
  // cannot be mapped) is refused.
  TMemoryMappedFile mmf;
  try {
    if (exclusive)
      mmf.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
               platform::FileDisposition::OpenExisting, platform::PageProtection::ReadWrite,
               platform::ViewAccess::ReadWrite, 0, 0);
    else
      mmf.Open(path, platform::FileAccess::Read, platform::FileShare::Read,
               platform::FileDisposition::OpenExisting, platform::PageProtection::ReadOnly,
               platform::ViewAccess::Read, 0, 0);
    TMappedRange r = mmf.Map(0, 0);
    // Length is a signed 32-bit field, so a larger file is refused with 1.
    if (r.Length > 0x7FFFFFFF) return 1;
    // At least one byte is requested, because malloc(0) may return null and look like a failure.
    auto* fresh = static_cast<uint8_t*>(std::malloc(r.Length ? r.Length : 1));
    if (!fresh) return 1;
    if (r.Length) std::memcpy(fresh, r.Data, r.Length);
    // The former content is freed only once the new copy is complete, so a failed load leaves the
    // buffer as it was.
    std::free(Data);
    Data = fresh;
    Length = static_cast<int32_t>(r.Length);
  } catch (const ExceptionEx&) {
    return 1;
  }
  // The file must be released before returning, as XorFile opens the same path again for writing.
  mmf.Close();
  return 0;
}

// An existing file is replaced, and a Length of 0 leaves an empty one. Failure is reported by
// exception, not by the return value; a write that stores fewer bytes than asked counts as
// failure.
int32_t TCryptBuffer::SaveToFile(const UnicodeString& path) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Write, platform::FileShare::Read,
                 platform::FileDisposition::CreateAlways))
    throw platform::Exception(u"Cannot create file \"" + path + u"\". " +
                              platform::SystemErrorText(platform::GetLastError()));
  uint32_t done = 0;
  if (Length > 0 && (!file.WriteAt(0, Data, static_cast<uint32_t>(Length), done) ||
                     done != static_cast<uint32_t>(Length)))
    throw platform::Exception(u"Cannot write file \"" + path + u"\". " +
                              platform::SystemErrorText(platform::GetLastError()));
  file.Close();
  return 0;
}

// The key repeats over the data: a two-byte key meets five bytes as 0, 1, 0, 1, 0. Applying the
// same key again restores the content, and a null or empty key changes nothing.
void TCryptBuffer::XorKey(const uint8_t* key, int32_t keyLength) {
  if (!key || keyLength <= 0) return;
  int32_t j = 0;
  for (int32_t i = 0; i < Length; ++i) {
    Data[i] ^= key[j];
    if (++j == keyLength) j = 0;
  }
}

void TCryptBuffer::XorKey(const AnsiString& key) {
  XorKey(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
}

// Rewrites the file in place; a second run with the same key brings the old content back. A file
// that can't be loaded gives 1, while a failed save throws.
int32_t XorFile(const UnicodeString& path, const AnsiString& key) {
  TCryptBuffer b;
  b.Init();
  if (b.LoadFile(path, true) != 0) return 1;
  b.XorKey(key);
  try {
    b.SaveToFile(path);
  } catch (...) {
    // The buffer is released by hand on this path too, before the exception goes on to the caller.
    b.Release();
    throw;
  }
  b.Release();
  return 0;
}
