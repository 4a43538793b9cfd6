// Reversible scrambling of short texts (8-bit and UTF-16) and a byte buffer XORed with a key.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace ui {
class TPngImage;
class TPicture;
class TGraphic;
}  // namespace ui

// The one key table and header masks shared by the encoders and decoders.
// A text scrambled with them can be unscrambled only with the same values.
extern const uint16_t CryptKeyTable[255];
extern const uint8_t CryptMask8;    // header mask of the 8-bit form
extern const uint16_t CryptMask16;  // header mask of the UTF-16 form; its low byte is CryptMask8

// Scrambled UTF-16 text: n ^ k ^ M16, k ^ M16, then n scrambled units.
// Throws ExceptionEx (Warning) for 65,536 units or more. A fixed key comes from the text's MD5.
UnicodeString Encode(const UnicodeString& text, bool randomKey);
// Pointer form; length -1 runs to the terminating zero.
UnicodeString Encode(const char16_t* text, int32_t length, bool randomKey);
// Scrambled 8-bit text: n ^ k ^ M8, k ^ M8, then n scrambled bytes. Throws for 256 bytes or more.
AnsiString EncodeA(const AnsiString& text, bool randomKey);
AnsiString EncodeA(const char* text, int32_t length, bool randomKey);

// Plain text of a stored scrambled text. The header is trusted.
AnsiString DecodeString(const char* scrambled);
AnsiString DecodeString(const uint8_t* scrambled);
UnicodeString DecodeStringW(const char16_t* scrambled);

// Every character replaced by a random code from 33 to 254.
void FillRandomChars(UnicodeString& s);
void FillRandomCharsA(AnsiString& s);

// The text escaped as a C string literal (\0 \t \n \r \" \\), optionally in double quotes.
UnicodeString ToCLiteral(const UnicodeString& s, bool quotes);
AnsiString ToCLiteralA(const AnsiString& s, bool quotes);

// A whole file's bytes, combined with a repeating key.
struct TCryptBuffer {
  uint8_t* Data = nullptr;
  int32_t Length = 0;

  void Init();
  void Release();
  // 0 on success; 1 when the file is missing, being written elsewhere or empty (the bytes held
  // so far stay). Read-only and shared for reading; `exclusive` opens it for writing, shared
  // with nobody (a file about to be rewritten).
  int32_t LoadFile(const UnicodeString& path);
  int32_t LoadFile(const UnicodeString& path, bool exclusive);
  // Creates the file anew with the bytes; 0. Throws platform::Exception when it cannot be created.
  int32_t SaveToFile(const UnicodeString& path);
  // XOR every byte with the repeating key; the key must not be empty.
  void XorKey(const AnsiString& key);
  void XorKey(const uint8_t* key, int32_t keyLength);
  // The bytes decoded into the picture object (CharCryptPictures.cpp); 0. Raise the visual
  // layer's image error when the object does not recognise the bytes.
  int32_t LoadPng(ui::TPngImage* png) const;
  int32_t LoadPicture(ui::TPicture* picture) const;
  int32_t LoadGraphic(ui::TGraphic* graphic) const;
};

// Replaces a file by its bytes XORed with the repeating key: 0, or 1 when it cannot be loaded.
int32_t XorFile(const UnicodeString& path, const AnsiString& key);
