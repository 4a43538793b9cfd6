/*
 * Maps file extensions and FFmpeg codec ids to small cards: an extension's card holds its file
 * family, format and the codecs to use, a codec's card holds a name, a quality factor and a class.
 * Each table is built in its constructor, starting from the constants below and ending with text
 * overrides from the settings or from a provider, so a provider must be set before the object is
 * constructed. The lookups then only read the table. The free functions at the end answer from the
 * shared codec table, or from a built-in one while that pointer is null.
 */
#include "media/IdCards.h"

#include <cstdlib>
#include <mutex>
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "platform/mimetypes.h"
#include "platform/registry.h"
#include "settings/RegistrySettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

TIdCards* IdCards = nullptr;
// May be null: FindCodecCard then answers from the built-in table.
TCodecIdCards* CodecIdCards = nullptr;

namespace {

// One card shared by several extensions. TIdCards::Build splits the list and stores a copy of the
// card under each extension, so the extensions must be written in lower case with their dot, as
// GetIdCard looks them up.
struct BuiltInCards {
  const char16_t* Extensions;  // blank-separated
  IdCard Card;
};

constexpr uint8_t T_ = 1;  // transparent

// FT, FF, Transparent, hash, thumb, viewer, EXIF gate.
const BuiltInCards kBuiltIn[] = {
    {u".jpg .jpeg .jpe .jfif .jif", {FT_IMAGE, FF_JPEG, 0, CODEC_JPEG, CODEC_FFMPEG, CODEC_IMAGING, EXIF_JPEG}},
    {u".png", {FT_IMAGE, FF_PNG, T_, CODEC_PNG, CODEC_FFMPEG, CODEC_IMAGING, EXIF_NONE}},
    {u".bmp", {FT_IMAGE, FF_BMP, 0, CODEC_BITMAP, CODEC_FFMPEG, CODEC_IMAGING, EXIF_NONE}},
    {u".gif", {FT_IMAGE, FF_GIF, T_, CODEC_GIF, CODEC_FFMPEG, CODEC_IMAGING, EXIF_NONE}},
    {u".tif .tiff", {FT_IMAGE, FF_TIFF, T_, CODEC_IMAGING, CODEC_FFMPEG, CODEC_IMAGING, EXIF_TIFF}},
    {u".webp", {FT_IMAGE, FF_WEBP, T_, CODEC_IMAGING, CODEC_FFMPEG, CODEC_IMAGING, EXIF_NONE}},
    {u".jp2 .j2k .jpf .jpx .j2c", {FT_IMAGE, FF_JP2, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_FFMPEG, EXIF_ALWAYS}},
    {u".jxl", {FT_IMAGE, FF_JXL, T_, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_FFMPEG, EXIF_ALWAYS}},
    {u".avif", {FT_IMAGE, FF_AVIF, T_, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_FFMPEG, EXIF_ALWAYS}},
    // HEIF stills are decoded through libheif by the decoder object.
    {u".heic .heif .hif", {FT_IMAGE, FF_HEIF, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_FFMPEG, EXIF_ALWAYS}},
    {u".ico .cur .tga .pcx .ppm .pgm .pbm .pnm .pam .sgi .ras .xbm .qoi",
     {FT_IMAGE, FF_OTHER_IMAGE, T_, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_FFMPEG, EXIF_NONE}},
    {u".psd", {FT_IMAGE, FF_PSD, 0, CODEC_FFMPEG, CODEC_EXIF, CODEC_FFMPEG, EXIF_ALWAYS}},
    {u".dng .cr2 .cr3 .crw .nef .nrw .arw .sr2 .srf .orf .rw2 .raw .rwl .pef .ptx .erf .mrw .raf .kdc .dcr .3fr "
     u".srw .iiq .mef .x3f",
     {FT_IMAGE, FF_RAW, 0, CODEC_THUMBCACHE, CODEC_EXIF, CODEC_EXIF, EXIF_RAW}},
    {u".mp4 .m4v .mov .qt .3gp .3g2 .f4v", {FT_VIDEO, 0x2001, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".mkv .webm .mk3d", {FT_VIDEO, 0x2002, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".avi .divx", {FT_VIDEO, 0x2003, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".wmv .asf", {FT_VIDEO, 0x2004, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".mpg .mpeg .mpe .m1v .m2v .vob .ts .m2ts .mts .m2t",
     {FT_VIDEO, 0x2005, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".flv .ogv .rm .rmvb .mxf .dv .nut", {FT_VIDEO, 0x2006, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE}},
    {u".mp3 .mp2 .mpa", {FT_AUDIO, 0x3001, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".flac", {FT_AUDIO, 0x3002, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".ogg .oga .opus .spx", {FT_AUDIO, 0x3003, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".m4a .aac .alac", {FT_AUDIO, 0x3004, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".wma", {FT_AUDIO, 0x3005, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".wav .wave .w64 .aiff", {FT_AUDIO, 0x3006, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".ape .mpc .wv .tta", {FT_AUDIO, 0x3007, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
    {u".ac3 .dts .amr .awb .mka .caf .dsf .ra", {FT_AUDIO, 0x3008, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE}},
};

// Cards of extensions known only from their perceived type.
const IdCard kPerceived[5] = {
    {FT_IMAGE, 0x1000, 0, CODEC_FFMPEG, CODEC_THUMBCACHE, CODEC_FFMPEG, EXIF_NONE},
    {FT_VIDEO, 0x2000, 0, CODEC_FFMPEG, CODEC_FFMPEG, CODEC_NONE, EXIF_NONE},
    {FT_AUDIO, 0x3000, 0, CODEC_FFMPEG, CODEC_COVER, CODEC_NONE, EXIF_NONE},
    {FT_TEXT, 0x4000, 0, CODEC_NONE, CODEC_THUMBCACHE, CODEC_NONE, EXIF_NONE},
    {FT_DOCUMENT, 0x5000, 0, CODEC_NONE, CODEC_THUMBCACHE, CODEC_NONE, EXIF_NONE},
};
// Parallel to kPerceived and to the five DarkExt lists: index 0 is image, 1 video, 2 audio, 3
// text, 4 document. A change of order must be made in all of them.
const char16_t* const kPerceivedWords[5] = {u"image", u"video", u"audio", u"text", u"document"};

// The answer for an unknown extension, and the starting point for an override of an extension that
// has no card yet.
const IdCard kDefaultCard{FT_NONE, 0, false, CODEC_THUMBCACHE, CODEC_THUMBCACHE, CODEC_NONE, EXIF_NONE};
// GetIdCard returns it for the pseudo extension "-1".
const IdCard kFolderCard{FT_OTHER, FF_FOLDER, false, CODEC_THUMBCACHE, CODEC_THUMBCACHE, CODEC_NONE, EXIF_NONE};

// Calls `f` for each non-empty piece between separators, so doubled or trailing separators do no
// harm: ".psp|.wmf|" gives two calls. The callback cannot stop the loop. The pieces are views into
// `s`, which must outlive the call.
template <class F>
void ForEachWord(std::u16string_view s, char16_t sep, F&& f) {
  size_t start = 0;
  // With start equal to the size, find returns npos, the piece is empty and start moves past the
  // end, which finishes the loop. An empty text therefore ends after one round.
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::u16string_view::npos) end = s.size();
    if (end > start) f(s.substr(start, end - start));
    start = end + 1;
  }
}

// "key=value;key=value" with a callback per pair; false on a pair without "=" or an empty text.
template <class F>
bool ParsePairs(std::u16string_view text, F&& onPair) {
  // The pieces handed out below are views into this string, so it has to stay alive until the loop
  // is done.
  const UnicodeString t = Trim(text);
  if (t.empty()) return false;
  bool ok = true;
  ForEachWord(t, u';', [&](std::u16string_view pair) {
    // After a failure the remaining pairs are skipped, so a later good pair cannot turn the result
    // back to true.
    if (!ok) return;
    const size_t eq = pair.find(u'=');
    if (eq == std::u16string_view::npos) {
      // A piece of nothing but blanks is accepted, as in "ft=1; ;ff=2". Other text without "="
      // fails.
      ok = Trim(pair).empty();
      return;
    }
    // The split is at the first "=", so a value may itself contain "=" but never ";". Keys match
    // in any case, while values keep theirs.
    ok = onPair(LowerCase(Trim(pair.substr(0, eq))), Trim(pair.substr(eq + 1)));
  });
  return ok;
}

// Accepts a decimal number or one with a 0x prefix, within lo to hi inclusive. `v` may already be
// overwritten when the result is false, so callers must use it only on true.
bool ParseNumber(std::u16string_view s, int64_t lo, int64_t hi, int64_t& v) {
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    // TryStrToInt64 takes hexadecimal in the "$" notation: "0x2001" becomes "$2001" and yields
    // 8193.
    const UnicodeString hex = u"$" + UnicodeString(s.substr(2));
    if (!TryStrToInt64(hex, v)) return false;
  } else {
    // Limits the decimal branch to digits and minus signs, so a "$" typed by the user is not taken
    // as hexadecimal. A bare "0x" also lands here and fails on the x.
    for (char16_t c : s)
      if (!((c >= u'0' && c <= u'9') || c == u'-')) return false;
    if (!TryStrToInt64(s, v)) return false;
  }
  return v >= lo && v <= hi;
}

UnicodeString NormalisedExtension(std::u16string_view ext) { return LowerCase(Trim(ext)); }

// Guards the two providers below, which may be set on one thread while a table is constructed on
// another.
std::mutex gProviderLock;
std::function<TIdCardsSources()> gSourcesProvider;
std::function<std::vector<std::pair<UnicodeString, UnicodeString>>()> gCodecProvider;

}  // namespace

// Changes the fields that the text names and leaves the others as they were in `card`. It works on
// a copy, so one bad key or value leaves `card` untouched. A repeated key takes its last value.
bool ParseIdCardText(std::u16string_view text, IdCard& card) {
  IdCard c = card;
  const bool ok = ParsePairs(text, [&](const UnicodeString& key, const UnicodeString& value) {
    int64_t v = 0;
    if (key == u"ft") {
      if (!ParseNumber(value, 0, 255, v)) return false;
      c.FT = uint8_t(v);
    } else if (key == u"ff") {
      if (!ParseNumber(value, 0, 0xFFFF, v)) return false;
      c.FF = uint16_t(v);
    } else if (key == u"transparent") {
      if (!ParseNumber(value, 0, 1, v)) return false;
      c.Transparent = v != 0;
    } else if (key == u"hash") {
      if (!ParseNumber(value, 0, 255, v)) return false;
      c.eCodecHash = uint8_t(v);
    } else if (key == u"thumb") {
      if (!ParseNumber(value, 0, 255, v)) return false;
      c.eCodecThumb = uint8_t(v);
    } else if (key == u"viewer") {
      if (!ParseNumber(value, 0, 255, v)) return false;
      c.eCodecViewer = uint8_t(v);
    } else if (key == u"exif") {
      // The gate is an enumeration whose highest accepted value is EXIF_ALWAYS. A new gate
      // numbered above it would be refused until this bound is raised.
      if (!ParseNumber(value, 0, EXIF_ALWAYS, v)) return false;
      c.ExifGate = uint8_t(v);
    } else {
      return false;
    }
    return true;
  });
  if (ok) card = c;
  return ok;
}

// Fills the image and audio dark lists and the glob files. The closing "|" of a list adds no
// entry, because ForEachWord skips empty pieces.
TIdCardsSources TIdCardsSources::Defaults() {
  TIdCardsSources s;
  s.DarkExt[0] =
      u".psp|.wmf|.dcp|.dds|.dib|.txr|.dcm|.ase|.cin|.emf|.exr|.fl3|.fxg|.hdr|.jxr|.kmz|.mnu|.mos|.pano|.pcd|.pdd|"
      u".pdp|.ple|.psb|.pxr|.rle|.sct|.shh|.sta|.u3d|.wdp|";
  s.DarkExt[2] =
      u".mid|.midi|.adt|.adts|.aif|.aifc|.aiffs|.au|.ec3|.lpcm|.m3u|.m4b|.e4p|.rmi|.snd|.wax|.wpl|.x3f|";
  s.GlobFiles = platform::DefaultMimeGlobFiles();
  return s;
}

namespace {

// The values of a sub-key of the settings key; none when it is missing or the store fails.
std::vector<std::pair<UnicodeString, UnicodeString>> StoreValues(const UnicodeString& subKey) {
  std::vector<std::pair<UnicodeString, UnicodeString>> out;
  try {
    platform::Registry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\" + subKey)) return out;
    for (const UnicodeString& name : reg.GetValueNames()) {
      // The inner handler covers a single value, so one that cannot be read as a string is logged
      // and the rest are still collected.
      try {
        out.emplace_back(name, reg.ReadString(name));
      } catch (const std::exception&) {
        LogIfPresent(ZSRC, u"TIdCards", u"Bad identity card ignored", LOG_WARNING, subKey + u"\\" + name);
      }
    }
  } catch (const std::exception& e) {
    LogIfPresent(ZSRC, u"TIdCards", u"Identity cards not read", LOG_WARNING, subKey + u": " + platform::FromUtf8(e.what()));
  }
  return out;
}

}  // namespace

TIdCardsSources TIdCardsSources::FromSettings() {
  TIdCardsSources s = Defaults();
  // A loaded record has its version; before that the defaults hold.
  if (!RegistrySettings.Version.empty()) {
    const AnsiString* lists[5] = {&RegistrySettings.ImageDarkExt, &RegistrySettings.VideoDarkExt,
                                  &RegistrySettings.AudioDarkExt, &RegistrySettings.TextDarkExt,
                                  &RegistrySettings.DocDarkExt};
    // A stored list replaces the default one instead of adding to it, so an empty stored list
    // makes nothing of that family dark.
    for (int f = 0; f < 5; ++f) s.DarkExt[f] = platform::AnsiToUnicode(*lists[f]);
  }
  s.ExtOverrides = StoreValues(u"IdCards\\Ext");
  return s;
}

// Affects tables constructed afterwards; an existing TIdCards keeps its cards. An empty function
// brings back the reading from the settings.
void SetIdCardsSourcesProvider(std::function<TIdCardsSources()> provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gSourcesProvider = std::move(provider);
}

void SetCodecIdCardsSourcesProvider(std::function<std::vector<std::pair<UnicodeString, UnicodeString>>()> provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gCodecProvider = std::move(provider);
}

TIdCards::TIdCards() {
  std::function<TIdCardsSources()> provider;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    // The provider is copied under the lock and called after its release, because std::mutex is
    // not recursive: a provider that called the setter would otherwise block itself.
    provider = gSourcesProvider;
  }
  Build(provider ? provider() : TIdCardsSources::FromSettings());
}

TIdCards::TIdCards(const TIdCardsSources& sources) { Build(sources); }

TIdCards::~TIdCards() { DestroyNodes(); }

// The order of the steps sets the precedence: built-in cards, then perceived types for extensions
// still free, then removal of dark extensions, then overrides. As overrides come last, they can
// give a dark extension a card again.
void TIdCards::Build(const TIdCardsSources& sources) {
  for (const BuiltInCards& b : kBuiltIn)
    ForEachWord(b.Extensions, u' ', [&](std::u16string_view ext) { cards_.emplace(UnicodeString(ext), b.Card); });

  std::vector<std::vector<UnicodeString>> dark(5);
  for (int f = 0; f < 5; ++f)
    ForEachWord(sources.DarkExt[f], u'|', [&](std::u16string_view e) {
      const UnicodeString ext = NormalisedExtension(e);
      if (!ext.empty()) dark[f].push_back(ext);
    });
  auto isDark = [&](int f, const UnicodeString& ext) {
    for (const UnicodeString& d : dark[f])
      if (d == ext) return true;
    return false;
  };

  const auto perceived = platform::LoadPerceivedTypes(sources.GlobFiles);
  for (const auto& [ext, word] : perceived) {
    for (int f = 0; f < 5; ++f) {
      if (word != kPerceivedWords[f]) continue;
      // emplace does not replace an existing entry, so a built-in card wins over a perceived type.
      if (!isDark(f, ext)) cards_.emplace(ext, kPerceived[f]);
      break;
    }
  }

  // A dark-listed extension leaves its family, whatever put it there.
  for (int f = 0; f < 5; ++f)
    for (const UnicodeString& ext : dark[f]) {
      auto it = cards_.find(ext);
      // The test relies on the families being numbered 1 to 5 in the order of the lists. An
      // extension listed under another family stays: ".x3f" is in the default audio list, but its
      // built-in card is an image card.
      if (it != cards_.end() && it->second.FT == f + 1) cards_.erase(it);
    }

  for (const auto& [name, value] : sources.ExtOverrides) {
    const UnicodeString ext = NormalisedExtension(name);
    // The name needs a dot and at least one more character, with no further dot, slash, backslash
    // or bar. ".tar.gz" is refused; GetFT looks from the last dot and would never ask for it.
    const bool named = ext.size() >= 2 && ext[0] == u'.' && ext.find_first_of(u"./\\|", 1) == UnicodeString::npos;
    auto it = cards_.find(ext);
    // Starting from the current card lets an override name just what it changes: "viewer=0" for
    // ".png" keeps the other fields. Two names that differ only in case meet on the same key, and
    // the second builds on the first.
    IdCard card = it != cards_.end() ? it->second : kDefaultCard;
    if (!named || !ParseIdCardText(value, card)) {
      LogIfPresent(ZSRC, u"TIdCards", u"Bad identity card ignored", LOG_WARNING, name + u"=" + value);
      continue;
    }
    cards_[ext] = card;
  }
}

// Never returns null. The pointer refers to an entry of the table or to a constant, so it must not
// be kept beyond DestroyNodes or the life of this object.
const IdCard* TIdCards::GetIdCard(std::u16string_view ext) const {
  if (ext == u"-1") return &kFolderCard;
  if (cards_.empty()) return &kDefaultCard;
  // Keys are in lower case, so LowerCase is called only when an ASCII capital is present: ".JPG"
  // is converted, ".jpg" is looked up as it is.
  bool lower = true;
  for (char16_t c : ext)
    if (c >= u'A' && c <= u'Z') lower = false;
  auto it = lower ? cards_.find(UnicodeString(ext)) : cards_.find(LowerCase(ext));
  return it != cards_.end() ? &it->second : &kDefaultCard;
}

// Takes a path, a file name or a bare extension. Cutting at the last slash first keeps a dot in a
// folder name from counting: "/a.b/file" gives FT_NONE, "/a.b/c.png" gives FT_IMAGE with the
// built-in card.
uint8_t TIdCards::GetFT(std::u16string_view nameOrExt) const {
  const size_t slash = nameOrExt.find_last_of(u'/');
  const std::u16string_view name = slash == std::u16string_view::npos ? nameOrExt : nameOrExt.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return FT_NONE;
  return GetIdCard(name.substr(dot))->FT;
}

void TIdCards::DestroyNodes() {
  // Swapping with an empty map also gives back the bucket memory, which clear() need not do.
  // Lookups remain possible afterwards and return the default card.
  std::unordered_map<UnicodeString, IdCard>().swap(cards_);
}

const IdCard& TIdCards::DefaultCard() { return kDefaultCard; }
const IdCard& TIdCards::FolderCard() { return kFolderCard; }

// Codec cards.

bool ParseCodecIdCardText(std::u16string_view text, CodecIdCard& card) {
  CodecIdCard c = card;
  const bool ok = ParsePairs(text, [&](const UnicodeString& key, const UnicodeString& value) {
    if (key == u"name") {
      if (value.empty()) return false;
      c.Name = value;
    } else if (key == u"quality") {
      const std::string v = platform::ToUtf8(value);
      // strtod alone would also take signs, exponents, "inf" and "nan"; this filter leaves digits
      // and dots.
      if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos) return false;
      char* end = nullptr;
      const double q = std::strtod(v.c_str(), &end);
      // The check of the end catches what the filter lets through: "1.2.3" stops at the second
      // dot, and "." converts nothing.
      if (*end != '\0' || !(q >= 0.0 && q <= 100.0)) return false;
      c.Quality = float(q);
    } else if (key == u"class") {
      int64_t v = 0;
      if (!ParseNumber(value, INT32_MIN, INT32_MAX, v)) return false;
      c.Class = int32_t(v);
    } else {
      return false;
    }
    return true;
  });
  if (ok) card = c;
  return ok;
}

namespace {

struct BuiltInCodec {
  AVCodecID Id;
  float Quality;
  int32_t Class;
};

// The class tells the two kinds apart in one shared table: H264 and MP3 both have quality 1.0, but
// classes 1 and 2.
constexpr int32_t kVideoClass = 1;
constexpr int32_t kAudioClass = 2;

const BuiltInCodec kBuiltInCodecs[] = {
    {AV_CODEC_ID_HEVC, 1.3f, kVideoClass},       {AV_CODEC_ID_AV1, 1.35f, kVideoClass},
    {AV_CODEC_ID_VP9, 1.25f, kVideoClass},       {AV_CODEC_ID_H264, 1.0f, kVideoClass},
    {AV_CODEC_ID_VP8, 0.9f, kVideoClass},        {AV_CODEC_ID_MPEG4, 0.8f, kVideoClass},
    {AV_CODEC_ID_MSMPEG4V3, 0.75f, kVideoClass}, {AV_CODEC_ID_WMV1, 0.75f, kVideoClass},
    {AV_CODEC_ID_WMV2, 0.75f, kVideoClass},      {AV_CODEC_ID_WMV3, 0.75f, kVideoClass},
    {AV_CODEC_ID_VC1, 0.75f, kVideoClass},       {AV_CODEC_ID_MPEG2VIDEO, 0.6f, kVideoClass},
    {AV_CODEC_ID_MPEG1VIDEO, 0.5f, kVideoClass}, {AV_CODEC_ID_MJPEG, 0.4f, kVideoClass},
    {AV_CODEC_ID_FLAC, 1.4f, kAudioClass},       {AV_CODEC_ID_ALAC, 1.4f, kAudioClass},
    {AV_CODEC_ID_OPUS, 1.2f, kAudioClass},       {AV_CODEC_ID_AAC, 1.1f, kAudioClass},
    {AV_CODEC_ID_VORBIS, 1.05f, kAudioClass},    {AV_CODEC_ID_MP3, 1.0f, kAudioClass},
    {AV_CODEC_ID_WMAV1, 0.9f, kAudioClass},      {AV_CODEC_ID_WMAV2, 0.9f, kAudioClass},
    {AV_CODEC_ID_WMAPRO, 0.9f, kAudioClass},     {AV_CODEC_ID_AC3, 0.9f, kAudioClass},
    {AV_CODEC_ID_PCM_S16LE, 1.3f, kAudioClass},  {AV_CODEC_ID_PCM_S16BE, 1.3f, kAudioClass},
    {AV_CODEC_ID_PCM_S24LE, 1.3f, kAudioClass},  {AV_CODEC_ID_PCM_S32LE, 1.3f, kAudioClass},
    {AV_CODEC_ID_PCM_F32LE, 1.3f, kAudioClass},  {AV_CODEC_ID_WAVPACK, 1.4f, kAudioClass},
    {AV_CODEC_ID_APE, 1.4f, kAudioClass},
};

const TCodecIdCards& BuiltInCodecCards() {
  // Built once, on first use. The explicit empty list selects the constructor that takes
  // overrides; the default constructor would ask the provider or read the settings.
  static const TCodecIdCards cards(std::vector<std::pair<UnicodeString, UnicodeString>>{});
  return cards;
}

// Null when the codec has no card, so callers must supply their own fallback.
const CodecIdCard* FindCodecCard(uint32_t id) {
  return CodecIdCards ? CodecIdCards->Find(id) : BuiltInCodecCards().Find(id);
}

}  // namespace

TCodecIdCards::TCodecIdCards() {
  std::function<std::vector<std::pair<UnicodeString, UnicodeString>>()> provider;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    provider = gCodecProvider;
  }
  Build(provider ? provider() : StoreValues(u"IdCards\\Codec"));
}

TCodecIdCards::TCodecIdCards(const std::vector<std::pair<UnicodeString, UnicodeString>>& overrides) {
  Build(overrides);
}

void TCodecIdCards::Build(const std::vector<std::pair<UnicodeString, UnicodeString>>& overrides) {
  // The name stays empty here, which makes CodecName fall through to FFmpeg's own description.
  for (const BuiltInCodec& b : kBuiltInCodecs) cards_[uint32_t(b.Id)] = CodecIdCard{{}, b.Quality, b.Class};
  // An override is named by the codec's number in decimal digits. For a codec already in the table
  // it starts from that card, so "quality=2" for H264 keeps class 1; otherwise it starts from a
  // default CodecIdCard.
  for (const auto& [name, value] : overrides) {
    int64_t id = 0;
    const UnicodeString n = Trim(name);
    bool numeric = !n.empty();
    for (char16_t c : n)
      if (c < u'0' || c > u'9') numeric = false;
    auto existing = numeric && TryStrToInt64(n, id) && id >= 0 && id <= UINT32_MAX ? cards_.find(uint32_t(id))
                                                                                    : cards_.end();
    CodecIdCard card = existing != cards_.end() ? existing->second : CodecIdCard{};
    if (!numeric || id < 0 || id > UINT32_MAX || !ParseCodecIdCardText(value, card)) {
      LogIfPresent(ZSRC, u"TCodecIdCards", u"Bad codec identity card ignored", LOG_WARNING, name + u"=" + value);
      continue;
    }
    cards_[uint32_t(id)] = card;
  }
}

TCodecIdCards::~TCodecIdCards() { DestroyNodes(); }

const CodecIdCard* TCodecIdCards::Find(uint32_t codecId) const {
  auto it = cards_.find(codecId);
  return it != cards_.end() ? &it->second : nullptr;
}

void TCodecIdCards::DestroyNodes() { std::unordered_map<uint32_t, CodecIdCard>().swap(cards_); }

// A name set by an override comes first, then FFmpeg's long name, then its short one. The result
// is empty for id 0 without a named card and for an id FFmpeg does not know.
UnicodeString CodecName(uint32_t codecId) {
  if (const CodecIdCard* card = FindCodecCard(codecId); card && !card->Name.empty()) return card->Name;
  if (codecId == 0) return {};
  const AVCodecDescriptor* d = avcodec_descriptor_get(static_cast<AVCodecID>(codecId));
  if (!d) return {};
  return platform::FromUtf8(d->long_name ? d->long_name : d->name);
}

// `cls` may be null; otherwise it gets 1 for every format. Formats without a case, such as HEIF,
// AVIF and BMP, get 1.0, which is above JPEG's 0.9.
float ImageFormatQuality(uint32_t ff, int32_t* cls) {
  if (cls) *cls = 1;
  switch (ff) {
    case FF_RAW: return 1.2f;
    case FF_PNG:
    case FF_TIFF:
    case FF_PSD: return 1.1f;
    case FF_JXL: return 1.05f;
    case FF_WEBP: return 0.95f;
    case FF_JPEG: return 0.9f;
    case FF_GIF: return 0.5f;
    default: return 1.0f;
  }
}

// A codec without a card gets the neutral quality 1.0 and class 0, a class that no built-in card
// has.
float VideoCodecQuality(uint32_t codecId, int32_t* cls) {
  const CodecIdCard* card = FindCodecCard(codecId);
  if (cls) *cls = card ? card->Class : 0;
  return card ? card->Quality : 1.0f;
}

// Video and audio codecs share one table and one id space, so the lookup is the same; the class
// comes from the card, not from the function called.
float AudioCodecQuality(uint32_t codecId, int32_t* cls) { return VideoCodecQuality(codecId, cls); }
