// The tests that decide whether two scanned items belong together, and their orders.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "foundation/Numeric.h"
#include "foundation/StringPool.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "signatures/AudioHash.h"
#include "signatures/ImageMatch.h"

namespace {

// NaN is neither less nor greater, so it comes out equal to anything; the longitude order below
// handles it before calling.
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
T AbsDiff(T a, T b) {
  return a > b ? a - b : b - a;
}

// The difference is relative to the larger value: with v = 10, 95 against 100 is 5 percent and
// passes, 80 against 100 is 20 and fails. At 0 the values must be equal, with no rounding through
// float.
bool PercentOk(int64_t v, double a, double b) {
  if (v == 0) return a == b;
  return double(v) >= double(PercentDifference(a, b));
}

const UnicodeString kEmpty;

// An item without keys reads as empty texts; kEmpty has to be a lasting object because a reference
// is returned. Slots 1 to 3 are file name, extension and path.
const UnicodeString& Key(const TScanItem& i, int k) { return i.NameKeys ? (*i.NameKeys)[k] : kEmpty; }

// Items without metadata are compared as this constant, whose position lies outside the range
// ValidPosition accepts.
const sItemMetadata kNoMetadata = [] {
  sItemMetadata m;
  m.Fixed.GpsLatitude = m.Fixed.GpsLongitude = -32768.0f;
  m.Fixed.GpsAltitude = -32768;
  return m;
}();
const sItemMetadata& Meta(const TScanItem& i) { return i.Metadata ? *i.Metadata : kNoMetadata; }

uint8_t Orient(uint8_t o) { return o == 0 ? 1 : o; }

// A zero divisor would give infinity or NaN; here 0/0 becomes 0 and anything else over 0 the
// largest float, so ratios stay comparable.
float Ratio(float num, float den) {
  if (den == 0) return num != 0 ? FLT_MAX : 0.0f;
  return num / den;
}

// A value of -1 switches the criterion off. Two empty texts match only when items without metadata
// may be grouped; with just one empty, the fuzzy comparison decides.
bool TextCriterion(int32_t value, const UnicodeString& a, const UnicodeString& b, bool regroup) {
  if (value == -1) return true;
  if (a.empty() && b.empty() && !regroup) return false;
  return FuzzyEqualW(a, b, value);
}

// NaN and the -32768 used for no position both fail these range tests.
bool ValidPosition(float lat, float lon) { return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180; }

// Dimension and proportion, shared by images and videos.
bool MatchDimensionAndProportion(const TScanItem& a, const TScanItem& b, const sCriterionValue& dim,
                                 const sCriterionValue& prop) {
  const uint32_t w1 = a.Row.MediaWidth, h1 = a.Row.MediaHeight, w2 = b.Row.MediaWidth, h2 = b.Row.MediaHeight;
  // Width and height are tested separately and both must pass, in percent or as an absolute
  // difference. Sides are not swapped: 1920x1080 against 1080x1920 is 43.75 percent off.
  if (!dim.IsOff()) {
    if (dim.EnteredUnit == cuPercent) {
      if (dim.EnteredValue == 0) {
        if (h1 != h2 || w1 != w2) return false;
      } else if (!PercentOk(dim.EnteredValue, h1, h2) || !PercentOk(dim.EnteredValue, w1, w2)) {
        return false;
      }
    } else if (int64_t(AbsDiff(h1, h2)) > dim.ComparedValue || int64_t(AbsDiff(w1, w2)) > dim.ComparedValue) {
      return false;
    }
  }
  if (!prop.IsOff()) {
    // Height over width, so size does not matter: 1920x1080 and 1280x720 both give 0.5625 and
    // match at 0.
    const float r1 = Ratio(float(h1), float(w1)), r2 = Ratio(float(h2), float(w2));
    if (prop.EnteredValue == 0 ? r1 != r2 : !PercentOk(prop.ComparedValue, r1, r2)) return false;
  }
  return true;
}

bool MatchDuration(const TScanItem& a, const TScanItem& b, const sCriterionValue& c) {
  if (c.IsOff()) return true;
  const uint64_t d1 = a.Duration(), d2 = b.Duration();
  if (c.EnteredUnit == cuPercent) return PercentOk(c.EnteredValue, double(d1), double(d2));
  // A negative limit would turn into a huge unsigned one, so it is raised to 0.
  return AbsDiff(d1, d2) <= uint64_t(std::max<int64_t>(c.ComparedValue, 0));
}

bool PercentCriterion(int32_t v, double a, double b) { return v == -1 || PercentOk(v, a, b); }

int32_t Pop64(uint64_t v) { return std::popcount(v); }

}  // namespace

float PercentDifference(double a, double b) {
  if (a == b) return 0.0f;
  const double big = std::max(a, b), small = std::min(a, b);
  // Reached with unequal values only, so the smaller one is negative here; the largest float keeps
  // such a pair from passing a percent limit.
  if (big == 0) return FLT_MAX;
  return (1.0f - float(small) / float(big)) * 100.0f;
}

// Classes 0 to 2 look at the shape given by width and height, 3 to 10 at the stored orientation,
// where 0 counts as 1. A square fits class 0 only, and only with another square. Class 10 accepts
// 1 with 3 and 6 with 8, but not 1 with 6.
bool MatchOrientationClass(uint32_t w1, uint32_t h1, uint8_t o1, uint32_t w2, uint32_t h2, uint8_t o2, int32_t cls) {
  o1 = Orient(o1);
  o2 = Orient(o2);
  const bool p1 = w1 < h1, p2 = w2 < h2, l1 = w1 > h1, l2 = w2 > h2;
  auto in13 = [](uint8_t o) { return o == 1 || o == 3; };
  auto in68 = [](uint8_t o) { return o == 6 || o == 8; };
  switch (cls) {
    case 0: return (p1 && p2) || (l1 && l2) || (w1 == h1 && w2 == h2);
    case 1: return p1 && p2;
    case 2: return l1 && l2;
    case 3: return o1 == o2;
    case 4: return o1 == 1 && o2 == 1;
    case 5: return o1 == 8 && o2 == 8;
    case 6: return o1 == 3 && o2 == 3;
    case 7: return o1 == 6 && o2 == 6;
    case 8: return in13(o1) && in13(o2);
    case 9: return in68(o1) && in68(o2);
    case 10: return (in13(o1) && in13(o2)) || (in68(o1) && in68(o2));
    default: return false;
  }
}

bool TScanItem::MatchFileProperties(const TScanItem& o) const {
  const sCriteria& c = Criteria();
  if (!c.bPropertiesCriteria) return true;
  if (!c.SameSize.IsOff()) {
    if (c.SameSize.EnteredUnit == cuPercent) {
      // At 0 percent the sizes are compared as integers, because as floats 16777216 and 16777217
      // would be equal.
      if (c.SameSize.EnteredValue == 0 ? Size != o.Size
                                       : !(double(c.SameSize.EnteredValue) >=
                                           double(PercentDifference(float(Size), float(o.Size)))))
        return false;
    } else if (AbsDiff(Size, o.Size) > uint64_t(std::max<int64_t>(c.SameSize.ComparedValue, 0))) {
      return false;
    }
  }
  // Days apart, so 0 asks for the same day and 1 also accepts its neighbours.
  if (c.SameDay != -1 && std::abs(int64_t(TDate16::DaysBetween(Day, o.Day))) > c.SameDay) return false;
  if (!c.SameDateTime.IsOff()) {
    // Whole milliseconds from units of 100 ns, rounded down: a difference of 9999 units counts as
    // 0.
    const uint64_t ms = AbsDiff(ComparedDate, o.ComparedDate) / 10000;
    if (ms > uint64_t(std::max(c.SameDateTime.ComparedValue, 0))) return false;
  }
  if (c.SameFilename != -1 && !FuzzyEqualW(Key(*this, 1), Key(o, 1), c.SameFilename)) return false;
  if (c.SameExtension != -1 && !FuzzyEqualW(Key(*this, 2), Key(o, 2), c.SameExtension)) return false;
  if (c.SamePath != -1 && !FuzzyEqualW(Key(*this, 3), Key(o, 3), c.SamePath)) return false;
  return true;
}

bool TScanItem::MatchMetadataCriteria(const TScanItem& o) const {
  const sCriteria& c = Criteria();
  // RegroupEmptyMetadata lets items match when neither has the value; without it a criterion on
  // missing data fails.
  const bool regroup = Params().RegroupEmptyMetadata != 0;
  const sItemMetadata &m1 = Meta(*this), &m2 = Meta(o);
  switch (Card ? Card->FT : 0) {
    case FT_AUDIO:
      if (!c.AudioExtensions) return true;
      if (c.AudioSameYear != -1) {
        if (m1.Fixed.Year == 0 && m2.Fixed.Year == 0 && !regroup) return false;
        if (std::abs(int32_t(m1.Fixed.Year) - int32_t(m2.Fixed.Year)) > c.AudioSameYear) return false;
      }
      return TextCriterion(c.AudioSameTitle, Key(*this, 5), Key(o, 5), regroup) &&
             TextCriterion(c.AudioSameAlbum, Key(*this, 6), Key(o, 6), regroup) &&
             TextCriterion(c.AudioSameArtist, Key(*this, 7), Key(o, 7), regroup) &&
             TextCriterion(c.AudioSameGenre, Key(*this, 8), Key(o, 8), regroup) &&
             TextCriterion(c.AudioSameComment, Key(*this, 9), Key(o, 9), regroup);
    case FT_IMAGE: {
      if (!c.ImageExtensions) return true;
      if (!TextCriterion(c.ImageSameDeviceName, Key(*this, 4), Key(o, 4), regroup)) return false;
      const uint32_t t1 = m1.Fixed.DateTaken, t2 = m2.Fixed.DateTaken;
      if (c.ImageSameDay != -1) {
        if (t1 == 0 && t2 == 0 && !regroup) return false;
        // Divided before subtracting, so day boundaries count rather than hours: 86399 and 86400
        // are a second apart yet give 1 day.
        const int64_t days = int64_t(t1 / 86400) - int64_t(t2 / 86400);
        if (std::abs(days) > c.ImageSameDay) return false;
      }
      if (!c.ImageSamePeriod.IsOff()) {
        if (t1 == 0 && t2 == 0 && !regroup) return false;
        if (AbsDiff(t1, t2) > uint32_t(std::max(c.ImageSamePeriod.ComparedValue, 0))) return false;
      }
      if (!c.ImageSamePositionGPS.IsOff()) {
        const float la1 = m1.Fixed.GpsLatitude, lo1 = m1.Fixed.GpsLongitude;
        const float la2 = m2.Fixed.GpsLatitude, lo2 = m2.Fixed.GpsLongitude;
        // One valid position is enough to go on to the distance; two missing ones get past this
        // test only with regroup.
        if (!(ValidPosition(la1, lo1) || ValidPosition(la2, lo2) || regroup)) return false;
        if (GpsDistance(la1, lo1, la2, lo2) > c.ImageSamePositionGPS.ComparedValue) return false;
      }
      return true;
    }
    default: return true;
  }
}

bool TScanItem::MatchImageCriteria(const TScanItem& o) const {
  const sCriteria& c = Criteria();
  if (!MatchDimensionAndProportion(*this, o, c.ImageSameDimension, c.ImageSameProportion)) return false;
  if (c.ImageSameOrientation != -1 &&
      !MatchOrientationClass(Row.MediaWidth, Row.MediaHeight, Row.Orientation, o.Row.MediaWidth, o.Row.MediaHeight,
                             o.Row.Orientation, c.ImageSameOrientation))
    return false;
  return true;
}

bool TScanItem::MatchVideoCriteria(const TScanItem& o) const {
  const sCriteria& c = Criteria();
  if (!MatchDimensionAndProportion(*this, o, c.VideoSameDimension, c.VideoSameProportion)) return false;
  if (c.VideoSameCodec && Row.CodecId != o.Row.CodecId) return false;
  if (!PercentCriterion(c.VideoSameFps, Row.MediaRate, o.Row.MediaRate)) return false;
  if (!PercentCriterion(c.VideoSameBitrate, double(GetQuality()), double(o.GetQuality()))) return false;
  if (!MatchDuration(*this, o, c.VideoSameDuration)) return false;
  if (c.VideoSameOrientation != -1 &&
      !MatchOrientationClass(Row.MediaWidth, Row.MediaHeight, Row.Orientation, o.Row.MediaWidth, o.Row.MediaHeight,
                             o.Row.Orientation, c.VideoSameOrientation))
    return false;
  return true;
}

bool TScanItem::MatchAudioCriteria(const TScanItem& o) const {
  const sCriteria& c = Criteria();
  if (!PercentCriterion(c.AudioSameSamplingRate, Row.MediaRate, o.Row.MediaRate)) return false;
  if (!PercentCriterion(c.AudioSameBitrate, double(GetQuality()), double(o.GetQuality()))) return false;
  if (c.AudioSameCodec && Row.CodecId != o.Row.CodecId) return false;
  return MatchDuration(*this, o, c.AudioSameDuration);
}

bool TScanItem::MatchMediaCriteria(const TScanItem& o) const {
  switch (Card ? Card->FT : 0) {
    case FT_IMAGE: return MatchImageCriteria(o);
    case FT_VIDEO: return MatchVideoCriteria(o);
    case FT_AUDIO: return MatchAudioCriteria(o);
    default: return true;
  }
}

bool TScanItem::IsSameContent(TScanItem& o) {
  // Cheap facts first: a difference in size, or in rate, duration or dimensions, settles the
  // matter before the pool's SameContent is called.
  if (Size != o.Size) return false;
  // The media fields count only when both items have been analysed, else one item's unset fields
  // would separate equal files.
  if (Row.InfoRetrieved && o.Row.InfoRetrieved) {
    switch (PoolKind()) {
      case 3:
        if (Row.MediaRate != o.Row.MediaRate || Duration() != o.Duration()) return false;
        break;
      case 2:
        if (Row.MediaRate != o.Row.MediaRate || Duration() != o.Duration() || Row.MediaWidth != o.Row.MediaWidth ||
            Row.MediaHeight != o.Row.MediaHeight)
          return false;
        break;
      case 1:
        if (Row.MediaWidth != o.Row.MediaWidth || Row.MediaHeight != o.Row.MediaHeight) return false;
        break;
      default: break;
    }
  }
  nsScan::TGroupPool* pool = Pool();
  if (!pool || !pool->SameContent) return false;
  // Items compared before they join a group have no view yet: the whole file.
  const int32_t percent = View ? View->ChecksumPercent : 100;
  return pool->SameContent(*this, o, percent, nullptr);
}

namespace {

// A link is ordered by the size of its target, not by its own.
uint64_t KeySize(const TScanItem& i) { return i.LinkTarget ? i.LinkTarget->Size : i.Size; }

// Orders by the normalised keys, or by the raw metadata when one item has no keys. With mdText
// below 0 there is no such fallback and the texts count as equal. Maker and model order as a pair.
int32_t CompareTexts(const TScanItem& a, const TScanItem& b, int key, int mdText) {
  // Prefer the normalised key the criterion compares, so one run holds every pair it accepts.
  if (a.NameKeys && b.NameKeys) {
    const int c = CompareText((*a.NameKeys)[key], (*b.NameKeys)[key]);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (mdText < 0) return 0;
  const sItemMetadata &m1 = Meta(a), &m2 = Meta(b);
  if (mdText == mdCameraMaker) {
    const int c = CompareText(m1.Texts[0], m2.Texts[0]);
    if (c != 0) return c < 0 ? -1 : 1;
    const int d = CompareText(m1.Texts[1], m2.Texts[1]);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  }
  const int c = CompareText(m1.Texts[mdText], m2.Texts[mdText]);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool MediaPool(const TScanItem& i) { return i.PoolKind() == 2 || i.PoolKind() == 3; }

}  // namespace

int64_t TScanItem::SizeKey() const { return int64_t(KeySize(*this)); }

// Puts items that are equal in the pool's chosen criterion next to one another. The pool comes
// from a alone, so both items must share it. Rate, quality and duration give 0, no order, in a
// pool that is neither video nor audio.
int32_t TScanItem::CompareByEqualityKey(const TScanItem& a, const TScanItem& b) {
  const nsScan::TGroupPool* pool = a.Pool();
  switch (pool ? pool->EqualityKey : 0) {
    case 1: return Cmp(int64_t(KeySize(a)), int64_t(KeySize(b)));
    case 2: return Cmp(a.Day.Value, b.Day.Value);
    case 3: return Cmp(a.ComparedDate, b.ComparedDate);
    case 4: return CompareTexts(a, b, 1, -1);
    case 5: return CompareTexts(a, b, 0, -1);
    case 6: return CompareTexts(a, b, 2, -1);
    case 7: {
      if (a.NameKeys && b.NameKeys) return CompareTexts(a, b, 3, -1);
      const int c = CompareText(*a.Folder, *b.Folder);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case 8:
      return Cmp(Ratio(float(a.Row.MediaWidth), float(a.Row.MediaHeight)),
                 Ratio(float(b.Row.MediaWidth), float(b.Row.MediaHeight)));
    case 9: return MediaPool(a) ? Cmp(a.Row.MediaRate, b.Row.MediaRate) : 0;
    case 10: return MediaPool(a) ? Cmp(a.GetQuality(), b.GetQuality()) : 0;
    case 11: return MediaPool(a) ? Cmp(a.Duration(), b.Duration()) : 0;
    case 12: return CompareTexts(a, b, 4, mdCameraMaker);
    case 13: return Cmp(Meta(a).Fixed.DateTaken / 86400, Meta(b).Fixed.DateTaken / 86400);
    case 14: return Cmp(Meta(a).Fixed.DateTaken, Meta(b).Fixed.DateTaken);
    case 15: {
      const float x = Meta(a).Fixed.GpsLongitude, y = Meta(b).Fixed.GpsLongitude;
      // Two NaN are equal and a NaN comes after the numbers. Through Cmp alone a NaN would equal
      // every number, and a sort needs equality to be transitive.
      return std::isnan(x) || std::isnan(y) ? Cmp(std::isnan(x), std::isnan(y)) : Cmp(x, y);
    }
    case 16: return Cmp(Orient(a.Row.Orientation), Orient(b.Row.Orientation));
    case 17: return CompareTexts(a, b, 5, mdTitle);
    case 18: return CompareTexts(a, b, 6, mdAlbum);
    case 19: return CompareTexts(a, b, 7, mdArtist);
    case 20: return CompareTexts(a, b, 8, mdGenre);
    case 21: return CompareTexts(a, b, 9, mdComment);
    case 22: return Cmp(Meta(a).Fixed.Year, Meta(b).Fixed.Year);
    default: return 0;
  }
}

// Tells whether two items count as equal under that key. For 10, 11 and 22 it is true whatever the
// values, so it proves nothing there; for 9 it is false outside video and audio, although the
// order above gives 0.
bool TScanItem::EqualByEqualityKey(const TScanItem& a, const TScanItem& b) {
  const nsScan::TGroupPool* pool = a.Pool();
  switch (pool ? pool->EqualityKey : 0) {
    case 9: return MediaPool(a) && a.Row.MediaRate == b.Row.MediaRate;
    case 10:
    case 11:
    case 22: return true;
    // Plain ==, so a NaN longitude equals nothing, itself included.
    case 15: return Meta(a).Fixed.GpsLongitude == Meta(b).Fixed.GpsLongitude;
    default: return CompareByEqualityKey(a, b) == 0;
  }
}

double TScanItem::QualityScore() const {
  // The power 0.3 damps the value: 1024 times as much counts only 8 times.
  const double q = std::pow(double(GetQuality()), 0.3);
  const double px = double(Row.MediaWidth) * double(Row.MediaHeight);
  switch (PoolKind()) {
    case 1: return px * q * ImageFormatQuality(Card ? Card->FF : 0);
    // The added 5 keeps a depth of 0 from making the score 0 and softens the weight of depth: 24
    // against 8 becomes 29 to 13.
    case 2: return px * q * (Row.DepthOrChannels + 5) * VideoCodecQuality(Row.CodecId);
    case 3: {
      // Indexed by channel count: the large step is from one channel to two, further ones add 0.1
      // up to 10.6, which also serves counts above 8.
      static const double kChannel[9] = {0.0, 1.0, 10.0, 10.1, 10.2, 10.3, 10.4, 10.5, 10.6};
      const double ch = Row.DepthOrChannels <= 8 ? kChannel[Row.DepthOrChannels] : 10.6;
      const double k = double(Row.MediaRate / 1000);
      return k * k * q * ch * AudioCodecQuality(Row.CodecId);
    }
    default: return 0.0;
  }
}

// The absolute value of ItemOrder picks the property and its sign the direction; 0 or a value
// beyond 17 leaves the items unordered. With -4 the larger file compares as the lesser.
int32_t TScanItem::CompareForItemOrder(const TScanItem& o) const {
  const TScan* s = Search();
  const int32_t code = s ? s->ItemOrder : 0;
  if (code == 0 || code < -17 || code > 17) return 0;
  int32_t r = 0;
  const sItemMetadata &m1 = Meta(*this), &m2 = Meta(o);
  switch (std::abs(code)) {
    case 1: r = CompareTextLocale(GetPathFilename(), o.GetPathFilename()); break;
    case 2: r = CompareTextLocale(*Name, *o.Name); break;
    case 3: r = Cmp(LastWrite, o.LastWrite); break;
    case 4: r = Cmp(Size, o.Size); break;
    case 5: r = CompareTextLocale(Extension(), o.Extension()); break;
    case 6: {
      // Scores past the 64-bit range keep their double order.
      const double a = std::trunc(QualityScore()), b = std::trunc(o.QualityScore());
      r = Cmp(a, b);
      break;
    }
    case 7:
      switch (PoolKind()) {
        case 1:
        case 2:
          // Widened before multiplying: 70000 by 70000 is 4,900,000,000 and would not fit in 32
          // bits.
          r = Cmp(uint64_t(Row.MediaWidth) * Row.MediaHeight, uint64_t(o.Row.MediaWidth) * o.Row.MediaHeight);
          break;
        case 3: r = Cmp(Row.MediaRate, o.Row.MediaRate); break;
        default: r = 0;
      }
      break;
    case 8: r = Cmp(GetQuality(), o.GetQuality()); break;
    case 9: r = Cmp(Row.MediaRate, o.Row.MediaRate); break;
    case 10: r = Cmp(Duration(), o.Duration()); break;
    case 11: r = Cmp(m1.Fixed.DateTaken, m2.Fixed.DateTaken); break;
    case 12: r = CompareTextOrdinal(m1.Texts[mdTitle], m2.Texts[mdTitle]); break;
    case 13: r = CompareTextOrdinal(m1.Texts[mdAlbum], m2.Texts[mdAlbum]); break;
    case 14: r = CompareTextOrdinal(m1.Texts[mdArtist], m2.Texts[mdArtist]); break;
    case 15: r = CompareTextOrdinal(m1.Texts[mdGenre], m2.Texts[mdGenre]); break;
    case 16: r = Cmp(m1.Fixed.Year, m2.Fixed.Year); break;
    case 17:
      r = CompareTextOrdinal(m1.Texts[mdCameraMaker], m2.Texts[mdCameraMaker]);
      if (r == 0) r = CompareTextOrdinal(m1.Texts[mdCameraModel], m2.Texts[mdCameraModel]);
      break;
    default: r = 0;
  }
  return code < 0 ? -r : r;
}

namespace {

const uint64_t* ImageWords(const TScanItem& i) {
  return i.Signature && i.Signature->Kind == 1 ? static_cast<const uint64_t*>(i.Signature->Buffer.Words) : nullptr;
}
const uint32_t* AudioWords(const TScanItem& i) {
  // 96 bytes are the 24 words of 32 bits that the comparisons read.
  return i.Signature && i.Signature->Kind == 3 && i.Signature->Buffer.Bytes >= 96
             ? static_cast<const uint32_t*>(i.Signature->Buffer.Words)
             : nullptr;
}
// A pair listed in ForceSimilarity makes IsSimilarImage and IsSimilarAudio answer false at once,
// whatever the signatures say.
bool Forced(const TScanItem& a, const TScanItem& b) {
  const TScan* s = a.Search();
  return s && s->ForceSimilarity && !s->ForceSimilarity->Empty() && s->ForceSimilarity->Contains(a, b);
}

}  // namespace

bool TScanItem::IsSimilarImage(const TScanItem& o, const int32_t c[6], bool rotSym, bool negative,
                               int32_t sensibility) const {
  if (Forced(*this, o)) return false;
  const uint64_t *a = ImageWords(*this), *b = ImageWords(o);
  if (!a || !b) return false;
  // Words 5 to 9 exist only while the variants are compared.
  const bool variants = rotSym && Signature->Buffer.Bytes >= 80 && o.Signature->Buffer.Bytes >= 80;
  const uint64_t ka[2] = {GetKeyLow(), GetKeyHigh()}, kb[2] = {o.GetKeyLow(), o.GetKeyHigh()};
  if (IsSimilarImageSignatures(ka, a, kb, b, c[0], c[1], c[2], c[3], c[4], c[5], variants, negative, sensibility))
    return true;
  // With equal keys neither item is the greater one: both directions count.
  if (variants && ka[0] == kb[0] && ka[1] == kb[1])
    return IsSimilarImageSignatures(kb, b, ka, a, c[0], c[1], c[2], c[3], c[4], c[5], true, false, sensibility);
  return false;
}

bool TScanItem::IsSimilarAudio(const TScanItem& o, int32_t c3, int32_t c4) const {
  if (Forced(*this, o)) return false;
  const uint32_t *a = AudioWords(*this), *b = AudioWords(o);
  if (!a || !b) return false;
  return MatchAudioSubHashes(a, b, c3, c4);
}

// Works from signatures and media fields, without asking ForceSimilarity. An image or audio item
// without a usable signature gives -2, a kind other than 1 to 3 gives -1. The out parameters are
// set for images only and may be null.
int32_t TScanItem::GetSimilarityDegree(const TScanItem& o, int32_t* d0Out, int32_t* d1Out, int32_t* dDctOut) const {
  switch (PoolKind()) {
    case 1: {
      const uint64_t *a = ImageWords(*this), *b = ImageWords(o);
      if (!a || !b || Signature->Buffer.Bytes < 40 || o.Signature->Buffer.Bytes < 40) return -2;
      // Counts of differing bits: up to 64 for word 0 and for word 1, up to 128 for words 3 and 4
      // together. Word 2 is not used.
      const int32_t d0 = Pop64(a[0] ^ b[0]), d1 = Pop64(a[1] ^ b[1]);
      const int32_t dDct = Pop64(a[3] ^ b[3]) + Pop64(a[4] ^ b[4]);
      if (d0Out) *d0Out = d0;
      if (d1Out) *d1Out = d1;
      if (dDctOut) *dDctOut = dDct;
      static const int32_t kS1[21] = {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 3, 1, 0, 0, 0, 0};
      static const int32_t kS2[45] = {58, 56, 55, 54, 52, 51, 50, 48, 47, 46, 45, 43, 42, 41, 39,
                                      38, 37, 35, 34, 33, 32, 30, 29, 28, 26, 25, 24, 22, 21, 20,
                                      19, 17, 16, 15, 13, 12, 11, 9,  8,  7,  6,  4,  3,  2,  0};
      // The parts add up to at most 100: 1 for dimensions, 1 for size, then 20, 20 and 58 for the
      // bit counts. With the three counts at 10 and the rest equal it is 1 + 1 + 15 + 10 + 45 =
      // 72.
      int32_t deg = (Row.MediaWidth == o.Row.MediaWidth && Row.MediaHeight == o.Row.MediaHeight) ? 1 : 0;
      deg += Size == o.Size ? 1 : 0;
      // Past 41 the formula would turn negative; the limits 20 and 44 below are the last indexes
      // of the two tables.
      deg += d0 <= 41 ? 20 - d0 / 2 : 0;
      deg += d1 <= 20 ? kS1[d1] : 0;
      deg += dDct <= 44 ? kS2[dDct] : 0;
      return deg;
    }
    case 2: {
      // Starts at 100, or 93 for other dimensions, and takes points off. Another codec costs 3, a
      // rate difference of 1000 costs 2, a duration difference of 3000 costs 3 and sub-hash counts
      // 2 apart cost 2, leaving 90.
      int32_t s = (Row.MediaWidth == o.Row.MediaWidth && Row.MediaHeight == o.Row.MediaHeight) ? 100 : 93;
      if (Size != o.Size) s -= 5;
      if (Row.CodecId != o.Row.CodecId) s -= 3;
      if (GetQuality() != o.GetQuality()) s -= 3;
      if (Row.DepthOrChannels != o.Row.DepthOrChannels) s -= 3;
      const int64_t t = int64_t(double(s) - 0.002 * double(AbsDiff(Row.MediaRate, o.Row.MediaRate)));
      const int64_t dd = int64_t(AbsDiff(Duration(), o.Duration()) / 1000);
      const int64_t dh = std::min<int64_t>(std::abs(int32_t(Row.SubHashCount) - int32_t(o.Row.SubHashCount)), 19);
      // The floor of 1 keeps a poor match apart from the negative codes.
      return int32_t(std::max<int64_t>(1, t - dd - dh));
    }
    case 3: {
      const uint32_t *a = AudioWords(*this), *b = AudioWords(o);
      if (!a || !b) return -2;
      int32_t bits = 0;
      for (int i = 0; i < 24; ++i) bits += std::popcount(a[i] ^ b[i]);
      // 768 is 24 words of 32 bits. The factor scales the equal bits to 95 points: with 384
      // differing bits, 47.5 is cut to 47. Same size, rate and codec add 5 more, so a perfect
      // match reaches 100.
      const int32_t p = bits == 0 ? 95 : int32_t(float(768 - bits) * 0.123697914f);
      const int32_t s = p + (Size == o.Size ? 1 : 0) + 2 * (Row.MediaRate == o.Row.MediaRate ? 1 : 0) +
                        2 * (Row.CodecId == o.Row.CodecId ? 1 : 0);
      // A duration difference of 2000 costs one point.
      const float penalty = 0.0005f * float(AbsDiff(Duration(), o.Duration()));
      const int64_t deg = int64_t(float(s) - penalty);
      return int32_t(std::max<int64_t>(1, deg));
    }
    default: return -1;
  }
}
