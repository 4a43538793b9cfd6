// Item comparison: property, metadata and media criteria, same content, similarity, orders and
// degrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <random>

#include "platform/registry.h"
#include "scan/ForceSimilarity.h"
#include "scan_fixture.h"
#include "signatures/AudioHash.h"
#include "signatures/ImageMatch.h"

namespace {

using scantest::TWorld;

// Gives a test a criteria set with nothing enabled, so the one criterion it then switches on
// decides the result. Mode is written after SetAllOff, so the argument holds whatever SetAllOff
// leaves there. Tests that switch on a criterion call CalculateConstants before building their
// world.
sCriteria Off(int32_t mode = 1) {
  sCriteria c;
  c.SetAllOff();
  c.Mode = mode;
  return c;
}

// The difference is taken relative to the larger value, which makes it symmetric: 90 and 100
// differ by 10 / 100 = 10 % in both orders, where dividing by 90 would give 11.1 %. Two zeros must
// give 0 and not the NaN of 0 / 0, which would fail every later limit test.
TEST(Compare, PercentDifferenceEdges) {
  EXPECT_EQ(PercentDifference(0, 0), 0.0f);
  EXPECT_EQ(PercentDifference(5, 5), 0.0f);
  EXPECT_EQ(PercentDifference(0, 10), 100.0f);
  EXPECT_FLOAT_EQ(PercentDifference(90, 100), 10.0f);
  EXPECT_FLOAT_EQ(PercentDifference(100, 90), 10.0f);
  EXPECT_EQ(PercentDifference(0, -0.0), 0.0f);
}

// Classes 0 to 2 are decided by the shape of the sides: 10x20 against 40x30 fails class 0 because
// one is tall and the other wide, and 10x10 against 5x6 fails because a square is a shape of its
// own. Classes 3 to 10 use the orientation values, where 0 counts as 1 in class 3. Class 10 takes
// 3 with 1 and 8 with 6, but not 1 with 6. Class numbers outside the range, such as 11 and -1,
// fail even for identical input.
TEST(Compare, OrientationClasses) {
  struct Case {
    uint32_t w1, h1;
    uint8_t o1;
    uint32_t w2, h2;
    uint8_t o2;
    int32_t cls;
    bool pass;
  } cases[] = {
      {10, 20, 1, 30, 40, 1, 0, true},   {10, 20, 1, 40, 30, 1, 0, false}, {10, 10, 1, 5, 5, 1, 0, true},
      {10, 10, 1, 5, 6, 1, 0, false},    {10, 20, 1, 30, 40, 1, 1, true},  {20, 10, 1, 40, 30, 1, 1, false},
      {20, 10, 1, 40, 30, 1, 2, true},   {1, 1, 6, 1, 1, 6, 3, true},      {1, 1, 0, 1, 1, 1, 3, true},
      {1, 1, 0, 1, 1, 0, 4, true},       {1, 1, 8, 1, 1, 8, 5, true},      {1, 1, 3, 1, 1, 3, 6, true},
      {1, 1, 6, 1, 1, 6, 7, true},       {1, 1, 6, 1, 1, 8, 7, false},     {1, 1, 1, 1, 1, 3, 8, true},
      {1, 1, 1, 1, 1, 6, 8, false},      {1, 1, 6, 1, 1, 8, 9, true},      {1, 1, 3, 1, 1, 1, 10, true},
      {1, 1, 8, 1, 1, 6, 10, true},      {1, 1, 1, 1, 1, 6, 10, false},    {1, 1, 1, 1, 1, 1, 11, false},
      {1, 1, 1, 1, 1, 1, -1, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(MatchOrientationClass(k.w1, k.h1, k.o1, k.w2, k.h2, k.o2, k.cls), k.pass) << k.cls;
}

// One row of a table: crit switches a criterion on in an all-off set, items edits two items that
// start out identical, and pass is the expected answer in both directions. The rows are
// brace-initialised, so the field order matters.
struct PairCase {
  const char* name;
  std::function<void(sCriteria&)> crit;
  std::function<void(TScanItem&, TScanItem&)> items;
  bool pass;
};

// Each case gets its own world, so no edit reaches the next case. Both items start with the same
// path, name, size and date, so a mismatch can only come from the case's own edit. The reversed
// call catches a rule that treats the two sides differently.
void RunProperties(const std::vector<PairCase>& cases) {
  for (const PairCase& k : cases) {
    sCriteria c = Off(0);
    k.crit(c);
    // Has to follow k.crit, because the constants are worked out from the criteria as they stand
    // at this moment.
    c.CalculateConstants();
    TWorld w(0, c);
    TScanItem* a = w.Add(u"/dir one", u"Name.txt", 1000, 10000000);
    TScanItem* b = w.Add(u"/dir one", u"Name.txt", 1000, 10000000);
    k.items(*a, *b);
    EXPECT_EQ(a->MatchFileProperties(*b), k.pass) << k.name;
    EXPECT_EQ(b->MatchFileProperties(*a), k.pass) << k.name << " (reversed)";
  }
}

// Limits are inclusive, and the cases sit on both sides of them. Against the base size 1000, 901
// is 9.9 % away and passes a 10 % limit, while 899 is 10.1 % away and fails. Dates count
// 10,000,000 units to the second, so adding 10000000 passes a limit of 1 s and 10010000, which is
// 1.001 s, does not.
TEST(Compare, FileProperties) {
  const uint64_t day = 864000000000ull;
  // The sizes near 2^40 are 1025 bytes apart, just over one kilobyte; a comparison in float would
  // round that difference away. The name criterion ignores case, spaces and the extension, so "NA
  // ME.doc" equals "Name.txt" with no edits allowed. "Nome" is one edit from "Name", "Nomi" is
  // two.
  RunProperties({
      {"off", [](sCriteria&) {}, [](TScanItem& a, TScanItem&) { a.Size = 1; }, true},
      {"size exact", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 0, cuBytes); },
       [](TScanItem& a, TScanItem&) { a.Size = 1001; }, false},
      {"size 1 B", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 1, cuBytes); },
       [](TScanItem& a, TScanItem&) { a.Size = 1001; }, true},
      {"size above bit 32", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 1, cuKilobytes); },
       [](TScanItem& a, TScanItem& b) { a.Size = 1ull << 40, b.Size = (1ull << 40) + 1025; }, false},
      {"size 10 %", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 10, cuPercent); },
       [](TScanItem& a, TScanItem&) { a.Size = 901; }, true},
      {"size 10 % short", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 10, cuPercent); },
       [](TScanItem& a, TScanItem&) { a.Size = 899; }, false},
      {"size 0 % both 0", [](sCriteria& c) { SetSizeCriterion(c.SameSize, 0, cuPercent); },
       [](TScanItem& a, TScanItem& b) { a.Size = b.Size = 0; }, true},
      {"datetime 1 s", [](sCriteria& c) { SetDateTimeCriterion(c.SameDateTime, 1, cuSeconds); },
       [](TScanItem& a, TScanItem&) { a.ComparedDate += 10000000; }, true},
      {"datetime 1 s over", [](sCriteria& c) { SetDateTimeCriterion(c.SameDateTime, 1, cuSeconds); },
       [](TScanItem& a, TScanItem&) { a.ComparedDate += 10010000; }, false},
      {"day 1", [](sCriteria& c) { c.SameDay = 1; },
       [day](TScanItem& a, TScanItem&) { a.Day = TDate16(MakeDate16(2020, 1, 2)), (void)day; }, false},
      {"day 1 ok", [](sCriteria& c) { c.SameDay = 1; },
       [](TScanItem& a, TScanItem& b) { a.Day = TDate16(MakeDate16(2020, 1, 2)), b.Day = TDate16(MakeDate16(2020, 1, 1)); },
       true},
      {"name case and spaces", [](sCriteria& c) { c.SameFilename = 0; },
       [](TScanItem& a, TScanItem&) { a.SetFilename(u"NA ME.doc"); }, true},
      {"name 1 edit", [](sCriteria& c) { c.SameFilename = 1; },
       [](TScanItem& a, TScanItem&) { a.SetFilename(u"Nome.txt"); }, true},
      {"name 2 edits", [](sCriteria& c) { c.SameFilename = 1; },
       [](TScanItem& a, TScanItem&) { a.SetFilename(u"Nomi.txt"); }, false},
      {"extension case", [](sCriteria& c) { c.SameExtension = 0; },
       [](TScanItem& a, TScanItem&) { a.SetFilename(u"x.TXT"); }, true},
      {"extension differs", [](sCriteria& c) { c.SameExtension = 0; },
       [](TScanItem& a, TScanItem&) { a.SetFilename(u"x.doc"); }, false},
      {"path", [](sCriteria& c) { c.SamePath = 0; },
       [](TScanItem& a, TScanItem&) { (*a.NameKeys)[3] = u"/dirtwo"; }, false},
  });
}

// Replaces the item's metadata with a fresh block, so nothing from an earlier call survives. Zero
// stands for a missing year or date, an empty string for a missing text, and -32768 for a missing
// coordinate.
void Meta(TScanItem& i, uint16_t year, const char16_t* title, uint32_t taken, float lat, float lon,
          const char16_t* maker) {
  i.Metadata = std::make_unique<sItemMetadata>();
  i.Metadata->Fixed.Year = year;
  i.Metadata->Fixed.DateTaken = taken;
  i.Metadata->Fixed.GpsLatitude = lat;
  i.Metadata->Fixed.GpsLongitude = lon;
  // The texts live in the item's name keys and not in the metadata block. An item without name
  // keys silently keeps no title or maker. The strings are stored exactly as given.
  if (i.NameKeys) {
    (*i.NameKeys)[5] = title;
    (*i.NameKeys)[4] = maker;
  }
}

// Two empty values match only when the option is on, and a value on one side only fails either
// way. Positions are the exception: two missing ones fail even with the option. Days are whole
// multiples of 86400 seconds, so 86400 * 5 + 86399 and 86400 * 6 are one second apart yet fall on
// days 5 and 6. The dates near 4000000000 do not fit a signed 32-bit integer.
TEST(Compare, MetadataWithAndWithoutTheEmptyMetadataOption) {
  IdCard song, photo;
  song.FT = FT_AUDIO;
  photo.FT = FT_IMAGE;
  struct Case {
    const char* name;
    std::function<void(sCriteria&)> crit;
    bool image;
    uint16_t y1, y2;
    const char16_t *t1, *t2;
    uint32_t d1, d2;
    float la1, lo1, la2, lo2;
    // Expected answers with RegroupEmptyMetadata off and on, in that order.
    bool passOff, passOn;
  } cases[] = {
      {"year both empty", [](sCriteria& c) { c.AudioSameYear = 0; }, false, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, false, true},
      {"year 1 apart", [](sCriteria& c) { c.AudioSameYear = 1; }, false, 2000, 2001, u"", u"", 0, 0, 0, 0, 0, 0, true, true},
      {"year 2 apart", [](sCriteria& c) { c.AudioSameYear = 1; }, false, 2000, 2002, u"", u"", 0, 0, 0, 0, 0, 0, false, false},
      {"title both empty", [](sCriteria& c) { c.AudioSameTitle = 0; }, false, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, false, true},
      {"title one empty", [](sCriteria& c) { c.AudioSameTitle = 0; }, false, 0, 0, u"a", u"", 0, 0, 0, 0, 0, 0, false, false},
      {"title equal", [](sCriteria& c) { c.AudioSameTitle = 0; }, false, 0, 0, u"song", u"song", 0, 0, 0, 0, 0, 0, true, true},
      {"day both empty", [](sCriteria& c) { c.ImageSameDay = 0; }, true, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, false, true},
      {"day same", [](sCriteria& c) { c.ImageSameDay = 0; }, true, 0, 0, u"", u"", 86400 * 5 + 3, 86400 * 5 + 86399, 0, 0, 0, 0, true, true},
      {"day next", [](sCriteria& c) { c.ImageSameDay = 0; }, true, 0, 0, u"", u"", 86400 * 5 + 86399, 86400 * 6, 0, 0, 0, 0, false, false},
      {"day past 2038", [](sCriteria& c) { c.ImageSameDay = 1; }, true, 0, 0, u"", u"", 4000000000u, 4000000000u - 86400, 0, 0, 0, 0, true, true},
      {"period both empty", [](sCriteria& c) { SetPeriodCriterion(c.ImageSamePeriod, 1, cuMinutes); }, true, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, false, true},
      {"period 60 s", [](sCriteria& c) { SetPeriodCriterion(c.ImageSamePeriod, 1, cuMinutes); }, true, 0, 0, u"", u"", 100, 160, 0, 0, 0, 0, true, true},
      {"period 61 s", [](sCriteria& c) { SetPeriodCriterion(c.ImageSamePeriod, 1, cuMinutes); }, true, 0, 0, u"", u"", 100, 161, 0, 0, 0, 0, false, false},
      {"gps none", [](sCriteria& c) { SetGpsCriterion(c.ImageSamePositionGPS, 10, cuKilometres); }, true, 0, 0, u"", u"", 0, 0, -32768.0f, -32768.0f, -32768.0f, -32768.0f, false, false},
      {"gps near", [](sCriteria& c) { SetGpsCriterion(c.ImageSamePositionGPS, 10, cuKilometres); }, true, 0, 0, u"", u"", 0, 0, 48.85f, 2.35f, 48.86f, 2.35f, true, true},
      {"gps far", [](sCriteria& c) { SetGpsCriterion(c.ImageSamePositionGPS, 1, cuKilometres); }, true, 0, 0, u"", u"", 0, 0, 48.85f, 2.35f, 49.85f, 2.35f, false, false},
      {"gps one missing", [](sCriteria& c) { SetGpsCriterion(c.ImageSamePositionGPS, 1, cuKilometres); }, true, 0, 0, u"", u"", 0, 0, 48.85f, 2.35f, -32768.0f, -32768.0f, false, false},
      {"device both empty", [](sCriteria& c) { c.ImageSameDeviceName = 0; }, true, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, false, true},
  };
  for (const Case& k : cases) {
    for (bool option : {false, true}) {
      sCriteria c = Off(2);
      // Both kinds are switched on for all cases, since a metadata criterion is skipped when its
      // kind is off; the end of this test checks that.
      c.Images = c.Audios = 1;
      k.crit(c);
      c.CalculateConstants();
      sScanParams p;
      p.RegroupEmptyMetadata = option;
      TWorld w(k.image ? 1 : 3, c, p);
      TScanItem* a = w.Add(u"/m", k.image ? u"a.jpg" : u"a.mp3", 10);
      TScanItem* b = w.Add(u"/m", k.image ? u"b.jpg" : u"b.mp3", 10);
      // The cards belong to the test function and are declared before the worlds, so they outlive
      // the items that point at them.
      a->Card = b->Card = k.image ? &photo : &song;
      Meta(*a, k.y1, k.t1, k.d1, k.la1, k.lo1, u"");
      Meta(*b, k.y2, k.t2, k.d2, k.la2, k.lo2, u"");
      EXPECT_EQ(a->MatchMetadataCriteria(*b), option ? k.passOn : k.passOff) << k.name << " option " << option;
    }
  }
  // Without the kind's extension list the metadata criteria do not run.
  sCriteria c = Off(2);
  c.AudioSameYear = 0;
  c.CalculateConstants();
  TWorld w(3, c);
  TScanItem* a = w.Add(u"/m", u"a.mp3", 10);
  a->Card = &song;
  // Neither item was given metadata and the second has no card, yet the pair passes, because a
  // skipped criterion rejects nothing.
  EXPECT_TRUE(a->MatchMetadataCriteria(*w.Add(u"/m", u"b.mp3", 10)));
}

// Fills the media fields directly, so no file has to be read. Durations are in milliseconds: a 1 s
// limit accepts 60000 against 61000 and rejects 61001.
void Media(TScanItem& i, uint16_t w, uint16_t h, uint32_t rate, uint32_t bitrate, uint32_t duration, uint32_t codec) {
  i.Row.MediaWidth = w;
  i.Row.MediaHeight = h;
  i.Row.MediaRate = rate;
  i.Row.MediaBitrate = bitrate;
  i.Row.MediaDuration = duration;
  i.Row.CodecId = codec;
}

// The table describes the second item; the first is 1000x500 with rate 25000, bit rate 128000,
// duration 60000 and codec 27, apart from the audio cases. Percentages refer to the larger value:
// 23800 is 4.8 % below 25000 and passes 5 %, 23700 is 5.2 % below and fails. A duration of 59400
// is exactly 1 % short and still passes. For the panorama, 40000 - 1000 = 39000 would turn
// negative in a signed 16-bit difference and slip under the limit.
TEST(Compare, MediaCriteria) {
  struct Case {
    const char* name;
    int8_t kind;
    std::function<void(sCriteria&)> crit;
    uint16_t w2, h2;
    // A zero in bitrate2 or codec2 means "same as the first item". Zeros in rate2 and duration2
    // are used as they are.
    uint32_t rate2, bitrate2, duration2, codec2;
    bool pass;
  } cases[] = {
      {"dimension %", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 10, cuPercent); }, 901, 451, 0, 0, 0, 0, true},
      {"dimension % over", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 10, cuPercent); }, 899, 500, 0, 0, 0, 0, false},
      {"dimension px", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 5, cuPixels); }, 1005, 495, 0, 0, 0, 0, true},
      {"dimension px over", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 5, cuPixels); }, 1006, 500, 0, 0, 0, 0, false},
      {"dimension exact", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 0, cuPercent); }, 1000, 501, 0, 0, 0, 0, false},
      {"wide panorama", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameDimension, 0, cuPixels); }, 40000, 500, 0, 0, 0, 0, false},
      {"proportion", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameProportion, 0, cuPercent); }, 2000, 1000, 0, 0, 0, 0, true},
      {"proportion width 0", 1, [](sCriteria& c) { SetPlainCriterion(c.ImageSameProportion, 50, cuPercent); }, 0, 1000, 0, 0, 0, 0, false},
      {"orientation", 1, [](sCriteria& c) { c.ImageSameOrientation = 2; }, 10, 20, 0, 0, 0, 0, false},
      {"codec", 2, [](sCriteria& c) { c.VideoSameCodec = 1; }, 1000, 500, 25000, 0, 60000, 28, false},
      {"fps 5 %", 2, [](sCriteria& c) { c.VideoSameFps = 5; }, 1000, 500, 23800, 0, 60000, 27, true},
      {"fps 5 % over", 2, [](sCriteria& c) { c.VideoSameFps = 5; }, 1000, 500, 23700, 0, 60000, 27, false},
      {"video duration 1 s", 2, [](sCriteria& c) { SetDurationCriterion(c.VideoSameDuration, 1, cuSeconds); }, 1000, 500, 25000, 0, 61000, 27, true},
      {"video duration over", 2, [](sCriteria& c) { SetDurationCriterion(c.VideoSameDuration, 1, cuSeconds); }, 1000, 500, 25000, 0, 61001, 27, false},
      {"audio rate", 3, [](sCriteria& c) { c.AudioSameSamplingRate = 0; }, 0, 0, 44100, 0, 60000, 27, false},
      {"audio bitrate 10 %", 3, [](sCriteria& c) { c.AudioSameBitrate = 10; }, 0, 0, 25000, 115300, 60000, 27, true},
      {"audio duration %", 3, [](sCriteria& c) { SetDurationCriterion(c.AudioSameDuration, 1, cuPercent); }, 0, 0, 25000, 0, 59400, 27, true},
      {"audio duration % over", 3, [](sCriteria& c) { SetDurationCriterion(c.AudioSameDuration, 1, cuPercent); }, 0, 0, 25000, 0, 59300, 27, false},
  };
  // Slot 0 stays unused so that the kind number, 1 to 3, indexes the array directly and is also
  // the card's FT value.
  IdCard cards[4];
  for (int f = 1; f <= 3; ++f) cards[f].FT = uint8_t(f);
  for (const Case& k : cases) {
    sCriteria c = Off(2);
    c.Images = c.Videos = c.Audios = 1;
    k.crit(c);
    c.CalculateConstants();
    TWorld w(k.kind, c);
    TScanItem* a = w.Add(u"/m", u"a", 1000);
    TScanItem* b = w.Add(u"/m", u"b", 1000);
    a->Card = b->Card = &cards[k.kind];
    Media(*a, k.kind == 3 ? 0 : 1000, k.kind == 3 ? 0 : 500, k.kind == 3 ? 48000 : 25000, 128000, 60000, 27);
    // The seventh letter of the case name picks the rate: only "audio rate" has an 'r' there,
    // giving 48000 against 44100. The other audio cases, with 'b' or 'd', get 25000 to equal the
    // second item. Renaming an audio case can therefore change what it tests.
    if (k.kind == 3) a->Row.MediaRate = k.name[6] == 'r' ? 48000 : 25000;
    Media(*b, k.w2, k.h2, k.rate2, k.bitrate2 ? k.bitrate2 : 128000, k.duration2, k.codec2 ? k.codec2 : 27);
    EXPECT_EQ(a->MatchMediaCriteria(*b), k.pass) << k.name;
    EXPECT_EQ(b->MatchMediaCriteria(*a), k.pass) << k.name << " (reversed)";
  }
}

// The stub is a plain function and can hold no state of its own, so it reports to the test through
// these two globals. The -1 marks a percentage that was never passed.
bool gSameContentCalled = false;
int32_t gPercent = -1;
// Answers true without looking at the items, so a false from IsSameContent must come from a check
// made around this call.
bool SameContentStub(TScanItem&, TScanItem&, int32_t percent, const std::atomic<bool>*) {
  gSameContentCalled = true;
  gPercent = percent;
  return true;
}

// Cheap checks come before the content hook: first the size, then the media rate and duration. The
// test removes one difference at a time, and the hook must stay untouched while the sizes differ.
TEST(Compare, SameContentPreTests) {
  TWorld w(3);
  w.Pool->SameContent = SameContentStub;
  TScanItem* a = w.Add(u"/s", u"a.mp3", 100);
  TScanItem* b = w.Add(u"/s", u"b.mp3", 101);
  EXPECT_FALSE(a->IsSameContent(*b));
  EXPECT_FALSE(gSameContentCalled);
  // With equal sizes the media values are next. The rates differ first, then only the durations,
  // and the hook's true gets through once both agree.
  b->Size = 100;
  a->Row.InfoRetrieved = b->Row.InfoRetrieved = 1;
  a->Row.MediaRate = 44100;
  b->Row.MediaRate = 48000;
  EXPECT_FALSE(a->IsSameContent(*b));
  b->Row.MediaRate = 44100;
  b->Row.MediaDuration = 5;
  EXPECT_FALSE(a->IsSameContent(*b));
  b->Row.MediaDuration = 0;
  EXPECT_TRUE(a->IsSameContent(*b));
  EXPECT_EQ(gPercent, 100);  // no view yet: the whole file
  // These settings must be in place before CreateView. The view of the 100 byte file then makes
  // the hook receive the coverage of 7 instead of 100.
  w.Pool->FileSizeThreshold_1 = 10;
  w.Pool->Coverage100_1 = 7;
  w.Pool->ExtensionRules = u"-";
  a->CreateView(true);
  EXPECT_TRUE(a->IsSameContent(*b));
  EXPECT_EQ(gPercent, 7);
  // With no hook installed the answer is "not the same", even for a pair that passes all the
  // earlier checks.
  w.Pool->SameContent = nullptr;
  EXPECT_FALSE(a->IsSameContent(*b));
}

// ---- similarity -------------------------------------------------------------------------------

void SetWords(TScanItem& i, std::mt19937_64& rng, const uint64_t* base, int flips) {
  // The buffer has to exist before its words can be written. It holds ten 64-bit words, each a
  // copy of the base word with a few bits turned over.
  i.AllocSubHashBuffer(10);
  auto* w = static_cast<uint64_t*>(i.Signature->Buffer.Words);
  for (int k = 0; k < 10; ++k) {
    w[k] = base[k];
    // The same bit can be drawn twice, which turns it back, so flips is an upper limit on the
    // distance to the base and not an exact count.
    for (int f = 0; f < flips; ++f) w[k] ^= 1ull << (rng() % 64);
  }
}

// Checks only that both directions agree, not which answer is right. Each image word is at most 5
// flips from a shared base, so two items differ by at most 10 bits in it, apart from the planted
// turned copies. The fixed seed makes a failure repeatable.
TEST(Similarity, ImageAndAudioAnswersAreSymmetric) {
  std::mt19937_64 rng(7);
  const int32_t* lv[7];
  for (int l = 0; l < 7; ++l) lv[l] = ImageSimilarityLevels[l];
  for (int round = 0; round < 400; ++round) {
    TWorld w(1);
    TScanItem* a = w.Add(u"/i", u"a.jpg", 10);
    TScanItem* b = w.Add(u"/i", round % 4 == 0 ? u"a.jpg" : u"b.jpg", 10);  // equal keys now and then
    uint64_t base[10];
    for (auto& x : base) x = rng();
    SetWords(*a, rng, base, int(rng() % 6));
    SetWords(*b, rng, base, int(rng() % 6));
    if (round % 3 == 0) {  // a turned copy: b's variant matches a's DCT word
      // Picks one of words 5 to 9. Only b receives the planted word, so a rule that looked at the
      // variants of just one side would answer differently when the items are swapped.
      static_cast<uint64_t*>(b->Signature->Buffer.Words)[5 + rng() % 5] =
          static_cast<uint64_t*>(a->Signature->Buffer.Words)[3];
    }
    const int level = int(rng() % 7);
    for (bool rot : {false, true})
      for (bool neg : {false, true})
        EXPECT_EQ(a->IsSimilarImage(*b, lv[level], rot, neg, level), b->IsSimilarImage(*a, lv[level], rot, neg, level))
            << round << " " << rot << neg;
    EXPECT_EQ(a->GetSimilarityDegree(*b), b->GetSimilarityDegree(*a));
  }
  for (int round = 0; round < 400; ++round) {
    TWorld w(3);
    TScanItem* a = w.Add(u"/a", u"a.mp3", 10);
    TScanItem* b = w.Add(u"/a", u"b.mp3", 10);
    a->AllocSubHashBuffer(24);
    b->AllocSubHashBuffer(24);
    auto* wa = static_cast<uint32_t*>(a->Signature->Buffer.Words);
    auto* wb = static_cast<uint32_t*>(b->Signature->Buffer.Words);
    for (int k = 0; k < 24; ++k) {
      wa[k] = uint32_t(rng());
      wb[k] = wa[(k + (round % 3)) % 24] ^ (1u << (rng() % 32)) ^ (round % 5 == 0 ? uint32_t(rng()) : 0);
    }
    const sAudioLevel l = AudioSimilarityLevel(int(rng() % 7));
    EXPECT_EQ(a->IsSimilarAudio(*b, l.BitLimit, l.FailLimit), b->IsSimilarAudio(*a, l.BitLimit, l.FailLimit));
    EXPECT_EQ(a->GetSimilarityDegree(*b), b->GetSimilarityDegree(*a));
  }
}

// Forced pairs outlive the list object that adds them, so the registry store is emptied on both
// sides of a test. Otherwise a pair left by one test would change the answers of the next.
class ForcedSimilarity : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    platform::ResetRegistryStoreForTest();
  }
  // Runs in the reverse order of SetUp: the store is cleared while the base fixture is still in
  // force.
  void TearDown() override {
    platform::ResetRegistryStoreForTest();
    HermeticTest::TearDown();
  }
};

TEST_F(ForcedSimilarity, AForcedPairIsNeverSimilar) {
  std::mt19937_64 rng(3);
  TWorld img(1), snd(3);
  TScanItem* a = img.Add(u"/i", u"a.jpg", 10);
  TScanItem* b = img.Add(u"/i", u"b.jpg", 10);
  uint64_t base[10];
  for (auto& x : base) x = rng();
  // No flips, so both signatures are identical and pass even at level 0. The first two
  // expectations confirm this, which leaves the forced list as the only reason for the later
  // refusals.
  SetWords(*a, rng, base, 0);
  SetWords(*b, rng, base, 0);
  TScanItem* s = snd.Add(u"/i", u"a.jpg", 10);  // same path: the key of a
  TScanItem* t = snd.Add(u"/i", u"b.jpg", 10);
  s->AllocSubHashBuffer(24);
  t->AllocSubHashBuffer(24);
  const int32_t* l0 = ImageSimilarityLevels[0];
  EXPECT_TRUE(a->IsSimilarImage(*b, l0, false, false, 0));
  EXPECT_TRUE(s->IsSimilarAudio(*t, 8, 1));
  // The pair is added through a temporary object as b, a, while the checks also ask for a, b, so
  // the stored order must not matter. The lists created next have to come after this line, or they
  // would not find the pair.
  TForceSimilarityList(false).AddPairs(u"", {b}, {a});
  img.Search->ForceSimilarity = std::make_unique<TForceSimilarityList>(true);
  snd.Search->ForceSimilarity = std::make_unique<TForceSimilarityList>(true);
  EXPECT_FALSE(a->IsSimilarImage(*b, l0, true, true, 0));
  EXPECT_FALSE(b->IsSimilarImage(*a, l0, true, true, 0));
  EXPECT_FALSE(s->IsSimilarAudio(*t, 8, 1));
  // Another pair is not touched.
  TScanItem* c = img.Add(u"/i", u"c.jpg", 10);
  // This item has the same words as a, which is itself part of a forced pair. The list must block
  // the pair and not everything that involves a.
  SetWords(*c, rng, base, 0);
  EXPECT_TRUE(a->IsSimilarImage(*c, l0, false, false, 0));
}

// Each pool kind has its own curve: images use hash distances, videos their media fields, audio
// the matching bits plus small bonuses. A result of -2 means that a signature is missing, and -1
// that the pool kind has no degree at all.
TEST(Similarity, DegreeCurvesAtTheirEdges) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/d", u"a.jpg", 10);
  TScanItem* b = w.Add(u"/d", u"b.jpg", 10);
  EXPECT_EQ(a->GetSimilarityDegree(*b), -2);
  a->AllocSubHashBuffer(10);
  b->AllocSubHashBuffer(10);
  auto* wa = static_cast<uint64_t*>(a->Signature->Buffer.Words);
  auto* wb = static_cast<uint64_t*>(b->Signature->Buffer.Words);
  int32_t d0, d1, dd;
  // Two freshly allocated buffers compare as equal, which the following steps build on.
  EXPECT_EQ(a->GetSimilarityDegree(*b, &d0, &d1, &dd), 100);
  EXPECT_EQ(d0 + d1 + dd, 0);
  // The words of a are still zero, so setting the low n bits here gives a distance of exactly n.
  wb[0] = (1ull << 41) - 1;  // d0 41: 20 - 20
  wb[1] = (1ull << 16) - 1;  // d1 16: 1
  wb[3] = (1ull << 44) - 1;  // dDct 44: 0
  wb[4] = 0;
  b->Size = 11;
  EXPECT_EQ(a->GetSimilarityDegree(*b, &d0, &d1, &dd), 1 + 0 + 0 + 1 + 0);
  EXPECT_EQ(d0, 41);
  EXPECT_EQ(d1, 16);
  EXPECT_EQ(dd, 44);
  wb[0] = (1ull << 42) - 1;
  wb[1] = (1ull << 17) - 1;
  a->Row.MediaWidth = 3;
  EXPECT_EQ(a->GetSimilarityDegree(*b), 0);  // an image degree can be 0
  wb[3] = 1;
  EXPECT_EQ(a->GetSimilarityDegree(*b), 56);
  // The XOR with 3 on the next line clears two bits of a's word. The DCT distance becomes 1 from
  // word 3 plus 2 from word 4, which is 3, and the degree drops from 56 to 54.
  wa[4] = wb[4] = ~0ull;  // word 4 counts into the DCT distance too
  wa[4] ^= 3;
  EXPECT_EQ(a->GetSimilarityDegree(*b, &d0, &d1, &dd), 54);
  EXPECT_EQ(dd, 3);

  TWorld v(2);
  TScanItem* x = v.Add(u"/v", u"a.mkv", 10);
  TScanItem* y = v.Add(u"/v", u"b.mkv", 20);
  Media(*x, 100, 100, 25000, 1000, 60000, 1);
  Media(*y, 100, 100, 25000, 1000, 60000, 1);
  y->Size = 10;
  EXPECT_EQ(x->GetSimilarityDegree(*y), 100);
  y->Size = 20;
  y->Row.MediaWidth = 99;
  y->Row.CodecId = 2;
  y->Row.MediaBitrate = 2;
  y->Row.DepthOrChannels = 1;
  // The changes add up on y, so each expected value builds on the one before: 93 - 14 = 79 here,
  // then 69 after the rate change.
  EXPECT_EQ(x->GetSimilarityDegree(*y), 93 - 5 - 3 - 3 - 3);
  y->Row.MediaRate = 30000;  // 0.002 x 5000 = 10
  EXPECT_EQ(x->GetSimilarityDegree(*y), 79 - 10);
  y->Row.MediaDuration = 60000 + 1000000;
  EXPECT_EQ(x->GetSimilarityDegree(*y), 1);  // never below 1
  // Replaces the huge duration, so the degree is no longer held at 1. The extra 2999 ms cost 2
  // points and not 3, because the fraction is cut off. With 19 more for the sub-hash count, 69
  // falls to 48.
  y->Row.MediaDuration = 60000 + 2999;
  y->Row.SubHashCount = 100;
  EXPECT_EQ(x->GetSimilarityDegree(*y), 69 - 2 - 19);

  TWorld s(3);
  TScanItem* p = s.Add(u"/s", u"a.mp3", 10);
  TScanItem* q = s.Add(u"/s", u"b.mp3", 10);
  // Only one side has words at this point, and that is still not enough for a degree.
  p->AllocSubHashBuffer(24);
  EXPECT_EQ(p->GetSimilarityDegree(*q), -2);
  q->AllocSubHashBuffer(24);
  EXPECT_EQ(p->GetSimilarityDegree(*q), 95 + 1 + 2 + 2);
  // 24 words of 32 bits make 768 bits, worth about 95 points when all agree. One differing bit
  // leaves 767, and 94.87 is cut to 94, not rounded to 95.
  static_cast<uint32_t*>(q->Signature->Buffer.Words)[0] = 1;  // 767 x 0.123697914 = 94.87
  EXPECT_EQ(p->GetSimilarityDegree(*q), 94 + 5);
  q->Row.MediaDuration = 2000;  // 0.0005 x 2000 = 1
  EXPECT_EQ(p->GetSimilarityDegree(*q), 98);
  q->Row.MediaDuration = 10000000;
  EXPECT_EQ(p->GetSimilarityDegree(*q), 1);

  TWorld any(0);
  EXPECT_EQ(any.Add(u"/x", u"a", 1)->GetSimilarityDegree(*any.Add(u"/x", u"b", 1)), -1);
}

// ---- orders -----------------------------------------------------------------------------------

template <typename Less>
void CheckStrictWeakOrder(const std::vector<TScanItem*>& v, Less less, const char* what) {
  // Checks what the standard sorts require of a comparison: no item is less than itself, two items
  // are never each less than the other, and less carries over from a, b and b, c to a, c. A
  // comparison that breaks these makes std::stable_sort undefined. The cost is cubic, so the list
  // should stay short.
  for (TScanItem* a : v) EXPECT_FALSE(less(a, a)) << what;
  for (TScanItem* a : v)
    for (TScanItem* b : v) {
      if (!less(a, b)) continue;
      EXPECT_FALSE(less(b, a)) << what;
      for (TScanItem* c : v)
        if (less(b, c)) {
          EXPECT_TRUE(less(a, c)) << what;
        }
    }
}

// The values are chosen to expose comparisons that subtract or narrow: 0x100000000 has low 32 bits
// of zero, and rates from 0xF0000000 are negative as signed numbers. With 40 items and 8 sizes,
// ties are certain. Both sorts are stable and start from the same sequence, so the comparison must
// also report exactly the same ties as the plain field.
TEST(Orders, ExtremeValuesSortLikeTheirFields) {
  std::mt19937_64 rng(11);
  sCriteria crit = Off(2);
  crit.Videos = 1;
  TWorld w(2, crit);
  std::vector<TScanItem*> items;
  const uint64_t sizes[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull, 1ull << 62, ~0ull >> 1, ~0ull};
  for (int i = 0; i < 40; ++i) {
    TScanItem* it = w.Add(u"/o", u"f" + IntToStr(i), sizes[rng() % 8], rng());
    // Widths from 40000 up are beyond a signed 16-bit value, and their areas can pass 2^31, so the
    // reference multiplies in 64 bits.
    it->Row.MediaWidth = uint16_t(rng() % 3 == 0 ? 40000 + rng() % 25000 : rng() % 100);
    it->Row.MediaHeight = uint16_t(rng());
    it->Row.MediaRate = uint32_t(rng() % 2 ? 0xF0000000u + rng() % 100 : rng() % 50);
    it->Row.MediaDuration = uint32_t(rng());
    it->Row.MediaDurationHigh = uint32_t(rng() % 2);
    it->Metadata = std::make_unique<sItemMetadata>();
    it->Metadata->Fixed.DateTaken = uint32_t(rng() % 2 ? 0xF0000000u + rng() % 1000 : rng() % 1000);
    items.push_back(it);
  }
  struct OrderCase {
    // The sign gives the direction: a negative code sorts descending, which is why -4 and -11 are
    // paired with a "greater" test.
    int32_t code;
    std::function<bool(const TScanItem*, const TScanItem*)> fieldLess;
  } orders[] = {
      {3, [](auto a, auto b) { return a->LastWrite < b->LastWrite; }},
      {-4, [](auto a, auto b) { return a->Size > b->Size; }},
      {7, [](auto a, auto b) {
         return uint64_t(a->Row.MediaWidth) * a->Row.MediaHeight < uint64_t(b->Row.MediaWidth) * b->Row.MediaHeight;
       }},
      {9, [](auto a, auto b) { return a->Row.MediaRate < b->Row.MediaRate; }},
      {10, [](auto a, auto b) { return a->Duration() < b->Duration(); }},
      {-11, [](auto a, auto b) { return a->Metadata->Fixed.DateTaken > b->Metadata->Fixed.DateTaken; }},
  };
  for (const OrderCase& o : orders) {
    w.Search->ItemOrder = o.code;
    // The lambda captures nothing. The comparison takes its order from the shared search settings,
    // so ItemOrder must be set before each sort.
    auto less = [](const TScanItem* a, const TScanItem* b) { return a->CompareForItemOrder(*b) < 0; };
    CheckStrictWeakOrder(items, less, "item order");
    std::vector<TScanItem*> mine = items, theirs = items;
    std::stable_sort(mine.begin(), mine.end(), less);
    std::stable_sort(theirs.begin(), theirs.end(), o.fieldLess);
    EXPECT_EQ(mine, theirs) << o.code;
  }
  // Equality keys do not always sort like the item orders. Key 1 compares sizes as signed numbers,
  // so ~0ull counts as -1 and comes first, whereas item order -4 compares them unsigned. Key 13
  // looks at whole days, so times within one day are ties.
  struct KeyCase {
    int32_t key;
    std::function<bool(const TScanItem*, const TScanItem*)> fieldLess;
  } keys[] = {
      {1, [](auto a, auto b) { return int64_t(a->Size) < int64_t(b->Size); }},
      {3, [](auto a, auto b) { return a->ComparedDate < b->ComparedDate; }},
      {9, [](auto a, auto b) { return a->Row.MediaRate < b->Row.MediaRate; }},
      {11, [](auto a, auto b) { return a->Duration() < b->Duration(); }},
      {13, [](auto a, auto b) { return a->Metadata->Fixed.DateTaken / 86400 < b->Metadata->Fixed.DateTaken / 86400; }},
  };
  for (const KeyCase& k : keys) {
    w.Pool->EqualityKey = k.key;
    auto less = [](const TScanItem* a, const TScanItem* b) { return TScanItem::CompareByEqualityKey(*a, *b) < 0; };
    CheckStrictWeakOrder(items, less, "equality key");
    std::vector<TScanItem*> mine = items, theirs = items;
    std::stable_sort(mine.begin(), mine.end(), less);
    std::stable_sort(theirs.begin(), theirs.end(), k.fieldLess);
    EXPECT_EQ(mine, theirs) << k.key;
  }
}

TEST(Orders, TextOrdersAndLinks) {
  TWorld w(0);
  TScanItem* a = w.Add(u"/t", u"b.TXT", 5);
  TScanItem* b = w.Add(u"/t", u"B.txt", 5);
  TScanItem* c = w.Add(u"/t", u"a.txt", 9);
  w.Search->ItemOrder = 2;
  EXPECT_LT(c->CompareForItemOrder(*a), 0);
  EXPECT_NE(a->CompareForItemOrder(*b), 0);  // differing only in case: still a fixed order
  // Swapping the items must give the exact negative, otherwise names differing only in case could
  // change places from one sort to the next.
  EXPECT_EQ(a->CompareForItemOrder(*b), -b->CompareForItemOrder(*a));
  w.Search->ItemOrder = -2;
  EXPECT_GT(c->CompareForItemOrder(*a), 0);
  w.Search->ItemOrder = 18;
  EXPECT_EQ(c->CompareForItemOrder(*a), 0);
  // A link sorts and cuts by its target's size under the size key.
  w.Pool->EqualityKey = 1;
  // The item's own size stays 5, but its target has 9. It therefore falls in with c, whose size is
  // 9, and no longer with b, although both have a Size of 5.
  a->LinkTarget = std::make_unique<sLinkTarget>(sLinkTarget{9, u"/t/a.txt"});
  EXPECT_TRUE(TScanItem::EqualByEqualityKey(*a, *c));
  EXPECT_FALSE(TScanItem::EqualByEqualityKey(*a, *b));
  // Rates never make a run outside the video and audio pools; bit rate and year always do.
  w.Pool->EqualityKey = 9;
  // Neither rate was ever set, so they are equal, and the pair is still refused in this pool of
  // kind 0.
  EXPECT_FALSE(TScanItem::EqualByEqualityKey(*a, *b));
  w.Pool->EqualityKey = 22;
  EXPECT_TRUE(TScanItem::EqualByEqualityKey(*a, *b));
}

// Runs decide which items get compared at all, so the key must not part two items that the
// filename criterion would accept. "Holiday 1.jpg" and "holiday1.png" are the same once case,
// space and extension are dropped, and both tests must agree on that.
TEST(Orders, NameKeysCutRunsWithoutCase) {
  sCriteria c = Off(0);
  c.SameFilename = 0;
  c.CalculateConstants();
  TWorld w(0, c);
  // The key is derived from the criteria and not set by hand. The checks below mean nothing under
  // another key, so the test stops here if it differs.
  ASSERT_EQ(w.Pool->EqualityKey, 4);
  TScanItem* a = w.Add(u"/x", u"Holiday 1.jpg", 1);
  TScanItem* b = w.Add(u"/y", u"holiday1.png", 1);
  TScanItem* d = w.Add(u"/y", u"other.png", 1);
  EXPECT_TRUE(TScanItem::EqualByEqualityKey(*a, *b));
  EXPECT_TRUE(a->MatchFileProperties(*b));
  EXPECT_FALSE(TScanItem::EqualByEqualityKey(*a, *d));
}

}  // namespace
