// File-type identity cards (what family a file belongs to and which decoder serves each use)
// and codec identity cards (display names and quality weights of codecs).
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>
#include "platform/text.h"

// Families.
enum : uint8_t {
  FT_OTHER = 0,
  FT_IMAGE = 1,
  FT_VIDEO = 2,
  FT_AUDIO = 3,
  FT_TEXT = 4,
  FT_DOCUMENT = 5,
  FT_NONE = 6,  // no card: never a picture
};

// Format ids with a fixed meaning.
enum : uint16_t {
  FF_JPEG = 0x1001,
  FF_PNG = 0x1002,
  FF_BMP = 0x1003,
  FF_GIF = 0x1004,
  FF_TIFF = 0x1005,
  FF_WEBP = 0x1006,
  FF_JP2 = 0x1007,
  FF_JXL = 0x1008,
  FF_AVIF = 0x1009,
  FF_HEIF = 0x100A,
  FF_OTHER_IMAGE = 0x1010,
  FF_PSD = 0x1013,
  FF_RAW = 0x1014,
  FF_FOLDER = 0x8000,
};

// Decoder kinds of the hash, thumbnail and viewer uses.
enum : uint8_t {
  CODEC_NONE = 0,
  CODEC_BITMAP = 1,
  CODEC_JPEG = 2,
  CODEC_PNG = 3,
  CODEC_GIF = 4,
  CODEC_EXIF = 6,       // the embedded EXIF picture
  CODEC_IMAGING = 7,    // the platform's image decoder
  CODEC_COVER = 12,     // the audio cover
  CODEC_FFMPEG = 13,
  CODEC_THUMBCACHE = 14,
  CODEC_OWNTHUMB = 16,  // the program's own thumbnail file, from the start
};

// Which setting allows reading a file's EXIF.
enum : uint8_t { EXIF_NONE = 0, EXIF_JPEG = 1, EXIF_TIFF = 2, EXIF_RAW = 3, EXIF_ALWAYS = 4 };

struct IdCard {
  uint8_t FT = FT_NONE;
  uint16_t FF = 0;
  bool Transparent = false;
  uint8_t eCodecHash = CODEC_THUMBCACHE;
  uint8_t eCodecThumb = CODEC_THUMBCACHE;
  uint8_t eCodecViewer = CODEC_NONE;
  uint8_t ExifGate = EXIF_NONE;

  bool operator==(const IdCard&) const = default;
};

// Parses an override text "FT=1;FF=0x1001;Transparent=0;Hash=2;Thumb=13;Viewer=7;Exif=1" over
// `card`. Keys are case-insensitive and may be missing; numbers are decimal or 0x hex. False
// (and `card` unchanged) for an empty or malformed text.
bool ParseIdCardText(std::u16string_view text, IdCard& card);

// What the card table is built from.
struct TIdCardsSources {
  // ImageDarkExt, VideoDarkExt, AudioDarkExt, TextDarkExt, DocDarkExt: ".ext|" lists.
  UnicodeString DarkExt[5];
  // Glob files of the shared MIME database (the perceived types).
  std::vector<UnicodeString> GlobFiles;
  // IdCards\Ext: value name (".ext") and value text.
  std::vector<std::pair<UnicodeString, UnicodeString>> ExtOverrides;

  // The settings' defaults and the system's MIME database, no overrides.
  static TIdCardsSources Defaults();
  // The loaded settings' lists (their defaults before the settings are loaded), the system's
  // MIME database and the store's IdCards\Ext values.
  static TIdCardsSources FromSettings();
};

// Where the argument-less constructors take their sources from; unset:
// TIdCardsSources::FromSettings() and the store's IdCards\Codec values.
void SetIdCardsSourcesProvider(std::function<TIdCardsSources()> provider);

class TIdCards {
 public:
  TIdCards();
  explicit TIdCards(const TIdCardsSources& sources);
  ~TIdCards();
  TIdCards(const TIdCards&) = delete;
  TIdCards& operator=(const TIdCards&) = delete;

  // The card of an extension with its dot (any case) or of "-1" (a folder); the default card
  // (family 6) for a type without one. Safe for concurrent readers; never null.
  const IdCard* GetIdCard(std::u16string_view ext) const;
  // The family of a file name or an extension.
  uint8_t GetFT(std::u16string_view nameOrExt) const;
  // Releases the card map (the object answers the default card afterwards).
  void DestroyNodes();

  static const IdCard& DefaultCard();
  static const IdCard& FolderCard();
  size_t Count() const { return cards_.size(); }

 private:
  void Build(const TIdCardsSources& sources);
  std::unordered_map<UnicodeString, IdCard> cards_;
};

struct CodecIdCard {
  UnicodeString Name;  // empty: the decoder library's own name
  float Quality = 1.0f;
  int32_t Class = 0;
};

// "Name=H.264;Quality=1.0;Class=1" over `card`; false (unchanged) when malformed.
bool ParseCodecIdCardText(std::u16string_view text, CodecIdCard& card);

void SetCodecIdCardsSourcesProvider(std::function<std::vector<std::pair<UnicodeString, UnicodeString>>()> provider);

class TCodecIdCards {
 public:
  // Built-in cards, then IdCards\Codec (value name: the decimal codec id).
  TCodecIdCards();
  explicit TCodecIdCards(const std::vector<std::pair<UnicodeString, UnicodeString>>& overrides);
  ~TCodecIdCards();
  TCodecIdCards(const TCodecIdCards&) = delete;
  TCodecIdCards& operator=(const TCodecIdCards&) = delete;

  // Null when the codec has no card.
  const CodecIdCard* Find(uint32_t codecId) const;
  void DestroyNodes();

 private:
  void Build(const std::vector<std::pair<UnicodeString, UnicodeString>>& overrides);
  std::unordered_map<uint32_t, CodecIdCard> cards_;
};

// The program's card tables; null before they are made and after they are freed.
extern TIdCards* IdCards;
extern TCodecIdCards* CodecIdCards;

// Display name of a codec: its card's name, else the decoder library's long name, else "".
UnicodeString CodecName(uint32_t codecId);

// Quality weights that order items of one group (1.0 for anything unknown); `cls` receives the
// class when not null.
float ImageFormatQuality(uint32_t ff, int32_t* cls = nullptr);
float VideoCodecQuality(uint32_t codecId, int32_t* cls = nullptr);
float AudioCodecQuality(uint32_t codecId, int32_t* cls = nullptr);
