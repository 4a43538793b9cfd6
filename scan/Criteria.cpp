/*
 * Turns the entered settings of a search into comparable values, then into the flags, layouts,
 * extension lists and equality key that the rest of a search can ask for. The free setters fill
 * one criterion each, and CalculateConstants derives the flags and lists from the finished
 * settings. GetEqualityKey, GetExtensionList and Dump read those derived members, so
 * CalculateConstants has to run after the last change and before them. Throughout, -1 means off, 0
 * means exact equality and other values are a tolerance, while kinds 1, 2 and 3 select the image,
 * video and audio settings.
 */
#include "scan/Criteria.h"

#include <cstring>
#include <limits>

namespace {

// Multiplies without ever overflowing: the limit is divided by the factor before the product is
// formed. The division rounds down, yet the test stays exact for whole numbers. For int32_t and
// 3600000 the quotient is 596, so 596 gives 2145600000 and 597 gives 2147483647. The factor must
// be positive.
template <typename T>
T SaturatedProduct(T value, int64_t factor) {
  using L = std::numeric_limits<T>;
  if (value > 0 && value > L::max() / factor) return L::max();
  if (value < 0 && value < L::min() / factor) return L::min();
  return static_cast<T>(value * factor);
}

const char16_t* Bool(bool b) { return b ? u"true" : u"false"; }

UnicodeString Line(const char16_t* label, std::u16string_view value) {
  UnicodeString s(label);
  s.append(value);
  s.append(u"\r\n");
  return s;
}

// "false" when off, else "true " and the number.
UnicodeString Crit(int64_t value, int64_t shown) {
  // The off test looks at the entered value, while the printed number is the other argument. An
  // exact criterion therefore prints "true 0", not "false".
  if (value == -1) return u"false";
  return u"true " + IntToStr(shown);
}
UnicodeString Crit(int32_t value) { return Crit(value, value); }
// Prints the compared value without its unit: a size entered as 5 MB reads "true 5242880", and one
// entered as 10 percent reads "true 10".
template <typename T>
UnicodeString Crit(const sCriterionValueT<T>& c) {
  return Crit(int64_t(c.EnteredValue), int64_t(c.ComparedValue));
}

// On covers both exact equality and a tolerance, since 0 is a real setting here. Testing the
// number for truth instead would lose the exact criteria.
template <typename T>
bool On(const sCriterionValueT<T>& c) {
  return c.EnteredValue != -1;
}
bool On(int32_t v) { return v != -1; }
// A zero-filled criterion counts as exact, not as off.
template <typename T>
bool Exact(const sCriterionValueT<T>& c) {
  return c.EnteredValue == 0;
}
bool Exact(int32_t v) { return v == 0; }
template <typename T>
bool Tolerance(const sCriterionValueT<T>& c) {
  return c.EnteredValue != -1 && c.EnteredValue != 0;
}
bool Tolerance(int32_t v) { return v != -1 && v != 0; }

// Entries must be lower case and start with a dot, because IsExtensionInList lower-cases only the
// extension it looks for, not the list.
const char16_t* const kSetA[] = {u".jpg", u".jpeg", u".j2k", u".jp2", u".jxl", u".jfif", u".tif", u".tiff",
                                 u".heic", u".heif", u".avif", u".psd", u".cr2", u".crw", u".erf", u".arw",
                                 u".dng", u".srw", u".pef", u".rw2", u".orf", u".nrw", u".nef", u".mrw"};
const char16_t* const kAudioExt[] = {u".mp3", u".flac", u".asf", u".wma", u".wav", u".m4a",
                                     u".ogg", u".oga", u".opus", u".ape", u".mpc", u".wv"};

// True when the extension is in none of the excluded entries; the list passed in names what to
// leave out, not what to accept.
bool InSet(std::u16string_view e, std::initializer_list<const char16_t*> excluded) {
  for (const char16_t* x : excluded)
    if (e == x) return false;
  return true;
}

}  // namespace

// Percentages and bytes pass through unscaled, and the compared unit tells the two apart. For
// example 3 with cuKilobytes is compared as 3072 with cuBytes.
void SetSizeCriterion(sCriterionValue64& c, int64_t value, int32_t unit) {
  c.EnteredValue = value;
  c.EnteredUnit = unit;
  // Off must stay -1 in the compared value too. Scaling it would turn -1 MB into -1048576, which
  // no longer reads as off.
  if (value == -1) {
    c.ComparedValue = -1;
    c.ComparedUnit = unit == cuPercent ? cuPercent : cuBytes;
    return;
  }
  switch (unit) {
    case cuKilobytes: c.ComparedValue = SaturatedProduct<int64_t>(value, int64_t(1) << 10); break;
    case cuMegabytes: c.ComparedValue = SaturatedProduct<int64_t>(value, int64_t(1) << 20); break;
    default: c.ComparedValue = value;
  }
  c.ComparedUnit = unit == cuPercent ? cuPercent : cuBytes;
}

// Milliseconds, and any unit not listed, get factor 1 and so pass through unchanged.
static int64_t MsFactor(int32_t unit) {
  switch (unit) {
    case cuSeconds: return 1000;
    case cuMinutes: return 60000;
    case cuHours: return 3600000;
    default: return 1;
  }
}

// The entered number is kept as typed but its unit is recorded as milliseconds: 2 with cuMinutes
// stores 2 as entered and 120000 as compared. Code that needs the real length must read
// ComparedValue.
void SetDurationCriterion(sCriterionValue& c, int32_t value, int32_t unit) {
  // A percentage is relative, so it has no conversion to milliseconds; number and unit are stored
  // alike on both sides, and -1 stays off.
  if (unit == cuPercent) {
    c = {value, cuPercent, value, cuPercent};
    return;
  }
  c.EnteredValue = value;
  c.EnteredUnit = cuMilliseconds;
  c.ComparedValue = value == -1 ? -1 : SaturatedProduct<int32_t>(value, MsFactor(unit));
  c.ComparedUnit = cuMilliseconds;
}

// Unlike a duration, this keeps the entered unit, so the original choice can be shown again. There
// is no percent case: cuPercent would be scaled by 1 and labelled milliseconds.
void SetDateTimeCriterion(sCriterionValue& c, int32_t value, int32_t unit) {
  c.EnteredValue = value;
  c.EnteredUnit = unit;
  c.ComparedValue = value == -1 ? -1 : SaturatedProduct<int32_t>(value, MsFactor(unit));
  c.ComparedUnit = cuMilliseconds;
}

void SetPeriodCriterion(sCriterionValue& c, int32_t value, int32_t unit) {
  c.EnteredValue = value;
  c.EnteredUnit = unit;
  // Seconds are the base here, not milliseconds, which leaves room for longer spans in 32 bits: up
  // to 596523 hours before saturation, against 596 in milliseconds.
  const int64_t f = unit == cuMinutes ? 60 : unit == cuHours ? 3600 : 1;
  c.ComparedValue = value == -1 ? -1 : SaturatedProduct<int32_t>(value, f);
  c.ComparedUnit = cuSeconds;
}

void SetGpsCriterion(sCriterionValue& c, int32_t value, int32_t unit) {
  c.EnteredValue = value;
  c.EnteredUnit = unit;
  // Any unit other than kilometres is taken as metres. In millimetres the field holds at most 2147
  // km; 2148 and more saturate.
  const int64_t f = unit == cuKilometres ? 1000000 : 1000;
  c.ComparedValue = value == -1 ? -1 : SaturatedProduct<int32_t>(value, f);
  c.ComparedUnit = cuMillimetres;
}

void SetPlainCriterion(sCriterionValue& c, int32_t value, int32_t unit) { c = {value, unit, value, unit}; }

// The zeros leave the numeric criteria at exact equality, not off, so a fresh object would make
// GetEqualityKey return 1 through SameSize. Call SetAllOff first when the starting point should be
// no criteria.
sCriteria::sCriteria() {
  // Every plain member is zero; the lists start absent.
  Mode = 0;
  bCompareContent = bCompareContentWithSameCRC2 = bRetrieveInfo = bRetrieveMetadata = 0;
  bModeMediaInModeFileX = bFolderSearchAvailable = bSimilarityDegree = 0;
  IdenticalContentLayout = FirstColumnLayout = 0;
  bPropertiesCriteria = bNameKeys = 0;
  Sensibility = SameFilename = SameExtension = SamePath = SameDay = 0;
  SameDateTime = {};
  SameSize = {};
  SameContent = Images = 0;
  ImageSameProportion = ImageSameDimension = {};
  ImageIncludeRotSym = ImageIncludeNegative = 0;
  ImageSameOrientation = ImageSameDeviceName = ImageSameDay = 0;
  ImageSamePeriod = ImageSamePositionGPS = {};
  Videos = 0;
  VideoSameProportion = VideoSameDimension = {};
  VideoSameFps = VideoSameBitrate = 0;
  VideoSameCodec = 0;
  VideoSameDuration = {};
  VideoSameOrientation = 0;
  Audios = 0;
  AudioSameSamplingRate = AudioSameBitrate = 0;
  AudioSameDuration = {};
  AudioSameCodec = 0;
  AudioSameYear = AudioSameTitle = AudioSameAlbum = AudioSameArtist = AudioSameGenre = AudioSameComment = 0;
}

// The copy constructor relies on this alone and initialises no plain member beforehand, so a field
// added to the struct but not here would be indeterminate in copies. The derived flags are copied
// as they stand, not recomputed.
void sCriteria::CopyFrom(const sCriteria& s) {
  Mode = s.Mode;
  bCompareContent = s.bCompareContent;
  bCompareContentWithSameCRC2 = s.bCompareContentWithSameCRC2;
  bRetrieveInfo = s.bRetrieveInfo;
  bRetrieveMetadata = s.bRetrieveMetadata;
  bModeMediaInModeFileX = s.bModeMediaInModeFileX;
  bFolderSearchAvailable = s.bFolderSearchAvailable;
  bSimilarityDegree = s.bSimilarityDegree;
  IdenticalContentLayout = s.IdenticalContentLayout;
  FirstColumnLayout = s.FirstColumnLayout;
  bPropertiesCriteria = s.bPropertiesCriteria;
  bNameKeys = s.bNameKeys;
  Sensibility = s.Sensibility;
  SameFilename = s.SameFilename;
  SameExtension = s.SameExtension;
  SamePath = s.SamePath;
  SameDay = s.SameDay;
  SameDateTime = s.SameDateTime;
  SameSize = s.SameSize;
  SameContent = s.SameContent;
  Images = s.Images;
  ImageSameProportion = s.ImageSameProportion;
  ImageSameDimension = s.ImageSameDimension;
  ImageIncludeRotSym = s.ImageIncludeRotSym;
  ImageIncludeNegative = s.ImageIncludeNegative;
  ImageSameOrientation = s.ImageSameOrientation;
  ImageSameDeviceName = s.ImageSameDeviceName;
  ImageSameDay = s.ImageSameDay;
  ImageSamePeriod = s.ImageSamePeriod;
  ImageSamePositionGPS = s.ImageSamePositionGPS;
  // Each list is owned through a unique_ptr, so the text is duplicated and the two objects never
  // share it. An absent list stays absent rather than becoming an empty string.
  ImageExtensions = s.ImageExtensions ? std::make_unique<UnicodeString>(*s.ImageExtensions) : nullptr;
  Videos = s.Videos;
  VideoSameProportion = s.VideoSameProportion;
  VideoSameDimension = s.VideoSameDimension;
  VideoSameFps = s.VideoSameFps;
  VideoSameBitrate = s.VideoSameBitrate;
  VideoSameCodec = s.VideoSameCodec;
  VideoSameDuration = s.VideoSameDuration;
  VideoSameOrientation = s.VideoSameOrientation;
  VideoExtensions = s.VideoExtensions ? std::make_unique<UnicodeString>(*s.VideoExtensions) : nullptr;
  Audios = s.Audios;
  AudioSameSamplingRate = s.AudioSameSamplingRate;
  AudioSameBitrate = s.AudioSameBitrate;
  AudioSameDuration = s.AudioSameDuration;
  AudioSameCodec = s.AudioSameCodec;
  AudioSameYear = s.AudioSameYear;
  AudioSameTitle = s.AudioSameTitle;
  AudioSameAlbum = s.AudioSameAlbum;
  AudioSameArtist = s.AudioSameArtist;
  AudioSameGenre = s.AudioSameGenre;
  AudioSameComment = s.AudioSameComment;
  AudioExtensions = s.AudioExtensions ? std::make_unique<UnicodeString>(*s.AudioExtensions) : nullptr;
}

sCriteria& sCriteria::Assign(const sCriteria& source) {
  // Without this test, assigning an object to itself would release its lists before they could be
  // copied.
  if (this == &source) return *this;
  Release();
  CopyFrom(source);
  return *this;
}

// Drops only the three lists; plain settings and flags keep their values. Pointers obtained
// earlier from GetExtensionList dangle afterwards.
void sCriteria::Release() {
  ImageExtensions.reset();
  VideoExtensions.reset();
  AudioExtensions.reset();
}

// Mode, Sensibility, SameContent, the switches for the kinds and the codec flags are not touched,
// since they do not use -1 for off. Derived members are not refreshed either, so
// CalculateConstants is still needed afterwards.
void sCriteria::SetAllOff() {
  SameFilename = SameExtension = SamePath = SameDay = -1;
  SameDateTime.SetOff();
  SameSize.SetOff();
  ImageSameProportion.SetOff();
  ImageSameDimension.SetOff();
  ImageSameOrientation = ImageSameDeviceName = ImageSameDay = -1;
  ImageSamePeriod.SetOff();
  ImageSamePositionGPS.SetOff();
  VideoSameProportion.SetOff();
  VideoSameDimension.SetOff();
  VideoSameFps = VideoSameBitrate = VideoSameOrientation = -1;
  VideoSameDuration.SetOff();
  AudioSameSamplingRate = AudioSameBitrate = -1;
  AudioSameDuration.SetOff();
  AudioSameYear = AudioSameTitle = AudioSameAlbum = AudioSameArtist = AudioSameGenre = AudioSameComment = -1;
}

void sCriteria::CalculateConstants() {
  bPropertiesCriteria = On(SameFilename) || On(SameExtension) || On(SamePath) || On(SameDay) ||
                        On(SameDateTime) || On(SameSize);
  // Gathers the criteria that compare text, from file names to device name and audio tags.
  // AudioSameYear is left out, and neither Mode nor the enabled kinds are considered.
  bNameKeys = On(SameFilename) || On(SameExtension) || On(SamePath) || On(ImageSameDeviceName) ||
              On(AudioSameTitle) || On(AudioSameAlbum) || On(AudioSameArtist) || On(AudioSameGenre) ||
              On(AudioSameComment);
  // The media modes fix the layout whatever SameContent says; only outside them does it or the
  // extension choice matter.
  if (Mode == 1 || Mode == 2) {
    IdenticalContentLayout = 0;
    FirstColumnLayout = 2;
  } else if (SameContent) {
    IdenticalContentLayout = 1;
    FirstColumnLayout = 0;
  } else {
    IdenticalContentLayout = 0;
    // Only exact extension equality selects 1; both off and a tolerance give 2.
    FirstColumnLayout = SameExtension == 0 ? 1 : 2;
  }
  if (Mode == 1 || Mode == 2) {
    const bool a = On(ImageSameDeviceName);
    const bool b = On(ImageSameDay) || On(ImageSamePeriod);
    const bool c = On(ImageSamePositionGPS);
    UnicodeString list;
    // An extension enters the list once if at least one active criterion accepts it. Device name
    // alone takes all 24, day or period alone leaves out two and gives 22, and GPS alone leaves
    // out six and gives 18. With day and GPS together the result is again 22, because the GPS set
    // lies within the other.
    for (const char16_t* e : kSetA) {
      const bool inB = InSet(e, {u".psd", u".arw"});
      const bool inC = InSet(e, {u".heic", u".heif", u".avif", u".psd", u".arw", u".dng"});
      if (a || (b && inB) || (c && inC)) {
        list.append(e);
        // The bar ends each entry, the last one included; IsExtensionInList depends on it.
        list.push_back(u'|');
      }
    }
    // With none of these criteria on, the list is absent, and a lookup in it is false for every
    // extension.
    ImageExtensions = list.empty() ? nullptr : std::make_unique<UnicodeString>(list);
    const bool tags = On(AudioSameYear) || On(AudioSameTitle) || On(AudioSameAlbum) || On(AudioSameArtist) ||
                      On(AudioSameGenre) || On(AudioSameComment);
    if (Audios && tags) {
      UnicodeString audio;
      for (const char16_t* e : kAudioExt) {
        audio.append(e);
        audio.push_back(u'|');
      }
      AudioExtensions = std::make_unique<UnicodeString>(audio);
    } else {
      AudioExtensions.reset();
    }
    VideoExtensions.reset();
  }
  bCompareContent = (Mode == 0 && SameContent) || Mode == 1;
  // Narrower than bCompareContent in mode 1: with Sensibility 5 that flag is set and this one is
  // not, with 6 both are. GetEqualityKey reads this one.
  bCompareContentWithSameCRC2 = (Mode == 0 && SameContent) || (Mode == 1 && Sensibility == 6);
  const bool media = Mode == 1 || Mode == 2;
  // A criterion counts only if its kind is enabled and a media mode is active. The codec fields
  // are plain flags and are tested directly; On would treat their 0 as switched on.
  bRetrieveInfo =
      media && ((Images && (On(ImageSameProportion) || On(ImageSameDimension) || On(ImageSameOrientation))) ||
                (Videos && (On(VideoSameFps) || On(VideoSameBitrate) || On(VideoSameProportion) ||
                            On(VideoSameDimension) || On(VideoSameOrientation) || On(VideoSameDuration) ||
                            VideoSameCodec)) ||
                (Audios && (On(AudioSameSamplingRate) || On(AudioSameBitrate) || On(AudioSameDuration) ||
                            AudioSameCodec)));
  // Same gating as above, but for dates, device, position and tags. Videos have no criterion here,
  // so they never set this flag.
  bRetrieveMetadata =
      media && ((Images && (On(ImageSameDeviceName) || On(ImageSameDay) || On(ImageSamePeriod) ||
                            On(ImageSamePositionGPS))) ||
                (Audios && (On(AudioSameYear) || On(AudioSameTitle) || On(AudioSameAlbum) || On(AudioSameArtist) ||
                            On(AudioSameGenre) || On(AudioSameComment))));
  bModeMediaInModeFileX = Mode == 2 || (Mode == 1 && Sensibility == 6);
  bFolderSearchAvailable = Mode == 0;
  bSimilarityDegree = Mode == 1;
}

// Mode 0 accepts only kind 0, and the media modes accept only kinds 1 to 3 with their switch set.
// An unknown mode enables nothing.
bool sCriteria::IsKindEnabled(int32_t kind) const {
  if (Mode == 0) return kind == 0;
  if (Mode == 1 || Mode == 2) {
    switch (kind) {
      case 1: return Images != 0;
      case 2: return Videos != 0;
      case 3: return Audios != 0;
      default: return false;
    }
  }
  return false;
}

// Returns the code of the first exact criterion in a fixed order, or 0 when there is none, so the
// order of the tests is the priority. Codes 8 to 11 are shared between kinds: 9 is the frame rate
// for a video and the sampling rate for audio, so a key means something only together with its
// kind.
int32_t sCriteria::GetEqualityKey(int32_t kind) const {
  const bool img = kind == 1 && Images;
  const bool vid = kind == 2 && Videos;
  const bool aud = kind == 3 && Audios;
  if (bCompareContentWithSameCRC2 || Exact(SameSize)) return 1;
  if (Exact(SameDay)) return 2;
  if (Exact(SameDateTime)) return 3;
  // The pair must be tested before the single name, or key 4 would be returned and the extension
  // would drop out of the key.
  if (Exact(SameFilename) && Exact(SameExtension)) return 5;
  if (Exact(SameFilename)) return 4;
  if (Exact(SamePath)) return 7;
  if (Exact(SameExtension)) return 6;
  if (img && Exact(ImageSameProportion)) return 8;
  if (vid && Exact(VideoSameProportion)) return 8;
  if (vid && Exact(VideoSameFps)) return 9;
  if (vid && Exact(VideoSameBitrate)) return 10;
  if (vid && Exact(VideoSameDuration)) return 11;
  if (aud && Exact(AudioSameSamplingRate)) return 9;
  if (aud && Exact(AudioSameBitrate)) return 10;
  if (aud && Exact(AudioSameDuration)) return 11;
  if (img && Exact(ImageSameDay)) return 13;
  if (img && Exact(ImageSameDeviceName)) return 12;
  if (aud && Exact(AudioSameTitle)) return 17;
  if (aud && Exact(AudioSameAlbum)) return 18;
  if (aud && Exact(AudioSameYear)) return 22;
  if (aud && Exact(AudioSameArtist)) return 19;
  if (aud && Exact(AudioSameGenre)) return 20;
  if (aud && Exact(AudioSameComment)) return 21;
  // Orientation does not follow the rule that 0 is exact: only values 3 to 7 ask for equality
  // here, so 0 gives no key.
  if ((img && ImageSameOrientation >= 3 && ImageSameOrientation <= 7) ||
      (vid && VideoSameOrientation >= 3 && VideoSameOrientation <= 7))
    return 16;
  return 0;
}

// Looks for tolerances only; exact criteria are the business of GetEqualityKey and do not count
// here. With SameSize at 0 and everything else off the answer is false.
bool sCriteria::HasCriteriaForKind(int32_t kind) const {
  switch (kind) {
    // Kind 0 has no settings of its own and goes straight to the shared file properties, as do the
    // other kinds when their own tests find nothing.
    case 0: break;
    case 1:
      if (Images && (Tolerance(ImageSameDeviceName) || Tolerance(ImageSameProportion) ||
                     Tolerance(ImageSameDimension) || Tolerance(ImageSameDay) || Tolerance(ImageSamePeriod) ||
                     Tolerance(ImageSamePositionGPS)))
        return true;
      break;
    case 2:
      if (Tolerance(VideoSameProportion) || Tolerance(VideoSameDimension) || Tolerance(VideoSameFps) ||
          Tolerance(VideoSameBitrate) || Tolerance(VideoSameDuration))
        return true;
      break;
    case 3:
      if (Tolerance(AudioSameSamplingRate) || Tolerance(AudioSameBitrate) || Tolerance(AudioSameYear) ||
          Tolerance(AudioSameTitle) || Tolerance(AudioSameAlbum) || Tolerance(AudioSameArtist) ||
          Tolerance(AudioSameGenre) || Tolerance(AudioSameComment) || Tolerance(AudioSameDuration))
        return true;
      break;
    // An unknown kind returns at once, so even a tolerance on a shared property does not count for
    // it.
    default: return false;
  }
  return Tolerance(SameFilename) || Tolerance(SameExtension) || Tolerance(SamePath) || Tolerance(SameDay) ||
         Tolerance(SameDateTime) || Tolerance(SameSize);
}

// The object keeps ownership. The pointer is null for an absent list or another kind, and it
// should not be held across CalculateConstants, Assign or Release, which may free the text.
const UnicodeString* sCriteria::GetExtensionList(int32_t kind) const {
  switch (kind) {
    case 1: return ImageExtensions.get();
    case 2: return VideoExtensions.get();
    case 3: return AudioExtensions.get();
    default: return nullptr;
  }
}

// Appends to the caller's text without clearing it and returns the same string, so calls can be
// chained.
UnicodeString& sCriteria::Dump(UnicodeString& t, bool noDerived) const {
  switch (Mode) {
    case 0:
      t += u"Mode: Identical\r\n";
      t += Line(u"\tSame content:", Bool(SameContent));
      break;
    case 1:
      t += u"Mode: Media Similar Content\r\n";
      t += Line(u"\tSensibility:", IntToStr(Sensibility));
      break;
    case 2: t += u"Mode: Media Not Similar Content\r\n"; break;
    default: break;
  }
  // This flag is derived, so settings changed since the last CalculateConstants can leave the
  // section missing or needlessly present.
  if (bPropertiesCriteria) {
    t += u"Properties criteria\r\n";
    t += Line(u"\tSame filename:", Crit(SameFilename));
    t += Line(u"\tSame extension:", Crit(SameExtension));
    t += Line(u"\tSame path:", Crit(SamePath));
    t += Line(u"\tSame size:", Crit(SameSize));
    t += Line(u"\tSame day:", Crit(SameDay));
    t += Line(u"\tSame datetime:", Crit(SameDateTime));
    t += u"\r\n";
  }
  if (Mode == 1 || Mode == 2) {
    t += u"Image criteria:\r\n";
    t += Line(u"\tImages:", Bool(Mode != 0 && Images));
    t += Line(u"\tSame proportion:", Crit(ImageSameProportion));
    t += Line(u"\tSame Dimension:", Crit(ImageSameDimension));
    t += Line(u"\tInclude RotSym:", Bool(ImageIncludeRotSym));
    t += Line(u"\tInclude Negative:", Bool(ImageIncludeNegative));
    t += Line(u"\tSame device name:", Crit(ImageSameDeviceName));
    t += Line(u"\tSame day:", Crit(ImageSameDay));
    t += Line(u"\tSame period:", Crit(ImageSamePeriod));
    t += Line(u"\tSame position GPS:", Crit(ImageSamePositionGPS));
    // Orientation is printed as its raw number, so off appears as -1 where most criteria print
    // "false".
    t += Line(u"\tSame orientation:", IntToStr(ImageSameOrientation));
    t += u"Video criteria:\r\n";
    t += Line(u"\tVideos:", Bool(Mode != 0 && Videos));
    t += Line(u"\tSame proportion:", Crit(VideoSameProportion));
    t += Line(u"\tSame dimension:", Crit(VideoSameDimension));
    t += Line(u"\tSame orientation:", IntToStr(VideoSameOrientation));
    t += Line(u"\tSame fps:", Crit(VideoSameFps));
    t += Line(u"\tSame Bitrate:", Crit(VideoSameBitrate));
    t += Line(u"\tSame duration:", Crit(VideoSameDuration));
    t += Line(u"\tSame codec:", Bool(VideoSameCodec));
    t += u"Audio criteria:\r\n";
    t += Line(u"\tAudios:", Bool(Mode != 0 && Audios));
    t += Line(u"\tSame title:", Crit(AudioSameTitle));
    t += Line(u"\tSame album:", Crit(AudioSameAlbum));
    t += Line(u"\tSame artist:", Crit(AudioSameArtist));
    t += Line(u"\tSame genre:", Crit(AudioSameGenre));
    t += Line(u"\tSame comment:", Crit(AudioSameComment));
    t += Line(u"\tSame year:", Crit(AudioSameYear));
    t += Line(u"\tSame sampling rate:", Crit(AudioSameSamplingRate));
    t += Line(u"\tSame Bitrate:", Crit(AudioSameBitrate));
    t += Line(u"\tSame duration:", Crit(AudioSameDuration));
    t += Line(u"\tSame codec:", Bool(AudioSameCodec));
  }
  if (!noDerived) {
    t += u"\r\nConstantes calculated\r\n";
    t += Line(u"\tbCompareContent:", Bool(bCompareContent));
    t += Line(u"\tbCompareContentWithSameCRC2:", Bool(bCompareContentWithSameCRC2));
    t += Line(u"\tbRetrieveInfo:", Bool(bRetrieveInfo));
    t += Line(u"\tbModeMediaInModeFileX:", Bool(bModeMediaInModeFileX));
    t += Line(u"\tbRetrieveMetadata:", Bool(bRetrieveMetadata));
  }
  return t;
}

bool IsExtensionInList(const UnicodeString* list, std::u16string_view ext) {
  // An empty extension would become a lone bar, which is found in any list that has an entry.
  if (!list || ext.empty()) return false;
  UnicodeString e = AnsiLowerCase(ext);
  // The bar stops a match on the start of a longer entry: ".tif" alone would be found inside
  // ".tiff|", but ".tif|" is not. The leading dot guards the other end, so the caller must pass
  // it: "peg" would match inside ".jpeg|".
  e.push_back(u'|');
  return list->find(e) != UnicodeString::npos;
}
