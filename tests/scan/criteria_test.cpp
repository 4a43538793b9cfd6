// Criteria: derived flags, equality keys, tolerances, extension lists, unit conversions and the
// text forms of criteria and parameters.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "scan/Criteria.h"
#include "scan/ScanParams.h"

namespace {

// Turns the UTF-16 text into UTF-8, so the dump tests can compare with narrow literals and a
// failure prints readable text.
std::string U8(const UnicodeString& s) { return platform::ToUtf8(s); }

// Starts from SetAllOff because a zero-filled record is not neutral: 0 in a criterion means "must
// be equal", not "off". Mode is set last, so it holds whatever SetAllOff leaves in it.
sCriteria Off(int32_t mode) {
  sCriteria c;
  c.SetAllOff();
  c.Mode = mode;
  return c;
}

// Counts the bars, so the result is the number of entries as long as each entry brings exactly one
// bar. A missing list counts as 0, which lets the callers treat "no list" and "no entries" alike.
size_t Entries(const UnicodeString* list) {
  if (!list) return 0;
  size_t n = 0;
  for (char16_t ch : *list) n += ch == u'|';
  return n;
}

// Skips SetAllOff on purpose. Each criterion is then 0 and asks for an exact match, and the size
// is the one that decides the key: size 0 gives key 1 in the table below, while day 0 alone would
// give 2. Exact matches are no tolerances, so HasCriteriaForKind still answers false.
TEST(Criteria, ZeroFilledRecordDemandsEqualSizes) {
  sCriteria c;
  c.CalculateConstants();
  EXPECT_EQ(c.GetEqualityKey(0), 1);
  EXPECT_TRUE(c.bPropertiesCriteria);
  EXPECT_TRUE(c.bFolderSearchAvailable);
  EXPECT_FALSE(c.HasCriteriaForKind(0));
}

// One row of the key table: set changes a record whose criteria are off and whose Mode is 2, and
// key is the number expected for files of that kind.
struct KeyCase {
  const char* name;
  int32_t kind;
  std::function<void(sCriteria&)> set;
  int32_t key;
};

// A record can hold several exact criteria but yields a single key, so the rows with two criteria
// fix the precedence. Day and name both at 0 give 2, the day's key. A criterion with a tolerance
// never supplies the key: path 5 with extension 0 falls through to the extension's key 6, whereas
// path 0 with extension 0 gives 7. When the order of the tests changes, these rows are the ones to
// look at.
TEST(Criteria, EqualityKeyFollowsTheFirstTestThatHolds) {
  const KeyCase cases[] = {
      {"nothing", 0, [](sCriteria&) {}, 0},
      {"same content", 0, [](sCriteria& c) { c.Mode = 0, c.SameContent = 1; }, 1},
      {"level 6", 1, [](sCriteria& c) { c.Mode = 1, c.Sensibility = 6, c.Images = 1; }, 1},
      {"level 6 audio", 3, [](sCriteria& c) { c.Mode = 1, c.Sensibility = 6; }, 1},
      {"size 0", 0, [](sCriteria& c) { SetSizeCriterion(c.SameSize, 0, cuBytes); }, 1},
      {"size 5", 0, [](sCriteria& c) { SetSizeCriterion(c.SameSize, 5, cuBytes); }, 0},
      {"day", 0, [](sCriteria& c) { c.SameDay = 0; }, 2},
      {"datetime", 0, [](sCriteria& c) { SetDateTimeCriterion(c.SameDateTime, 0, cuSeconds); }, 3},
      {"name+ext", 0, [](sCriteria& c) { c.SameFilename = 0, c.SameExtension = 0; }, 5},
      {"name", 0, [](sCriteria& c) { c.SameFilename = 0; }, 4},
      {"name, ext tolerance", 0, [](sCriteria& c) { c.SameFilename = 0, c.SameExtension = 2; }, 4},
      {"path", 0, [](sCriteria& c) { c.SamePath = 0, c.SameExtension = 0; }, 7},
      {"ext, path tolerance", 0, [](sCriteria& c) { c.SamePath = 5, c.SameExtension = 0; }, 6},
      {"day before name", 0, [](sCriteria& c) { c.SameDay = 0, c.SameFilename = 0; }, 2},
      {"img proportion", 1,
       [](sCriteria& c) { c.Mode = 1, c.Images = 1, SetPlainCriterion(c.ImageSameProportion, 0, cuPercent); }, 8},
      {"img proportion, images off", 1,
       [](sCriteria& c) { c.Mode = 1, SetPlainCriterion(c.ImageSameProportion, 0, cuPercent); }, 0},
      {"vid proportion", 2,
       [](sCriteria& c) { c.Videos = 1, SetPlainCriterion(c.VideoSameProportion, 0, cuPercent); }, 8},
      {"vid fps", 2, [](sCriteria& c) { c.Videos = 1, c.VideoSameFps = 0; }, 9},
      {"vid bitrate", 2, [](sCriteria& c) { c.Videos = 1, c.VideoSameBitrate = 0; }, 10},
      {"vid duration", 2,
       [](sCriteria& c) { c.Videos = 1, SetDurationCriterion(c.VideoSameDuration, 0, cuSeconds); }, 11},
      {"aud rate", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameSamplingRate = 0; }, 9},
      {"aud bitrate", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameBitrate = 0; }, 10},
      {"aud duration", 3,
       [](sCriteria& c) { c.Audios = 1, SetDurationCriterion(c.AudioSameDuration, 0, cuPercent); }, 11},
      {"img day taken", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameDay = 0, c.ImageSameDeviceName = 0; }, 13},
      {"img device", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameDeviceName = 0; }, 12},
      {"title", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameTitle = 0, c.AudioSameAlbum = 0; }, 17},
      {"album", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameAlbum = 0, c.AudioSameYear = 0; }, 18},
      {"year", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameYear = 0, c.AudioSameArtist = 0; }, 22},
      {"year asked for images", 1, [](sCriteria& c) { c.Audios = 1, c.Images = 1, c.AudioSameYear = 0; }, 0},
      {"artist", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameArtist = 0; }, 19},
      {"genre", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameGenre = 0; }, 20},
      {"comment", 3, [](sCriteria& c) { c.Audios = 1, c.AudioSameComment = 0; }, 21},
      {"img orientation 3", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameOrientation = 3; }, 16},
      {"img orientation 7", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameOrientation = 7; }, 16},
      {"img orientation 8", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameOrientation = 8; }, 0},
      {"img orientation 2", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameOrientation = 2; }, 0},
      {"vid orientation 5", 2, [](sCriteria& c) { c.Videos = 1, c.VideoSameOrientation = 5; }, 16},
      {"vid orientation, videos off", 2, [](sCriteria& c) { c.VideoSameOrientation = 5; }, 0},
      {"other kind", 7, [](sCriteria& c) { c.Images = 1, c.ImageSameOrientation = 3; }, 0},
  };
  for (const KeyCase& k : cases) {
    sCriteria c = Off(1);
    // Mode 2 replaces the 1 given to Off. Neither the content test of mode 0 nor the level 6 test
    // of mode 1 can then produce key 1 by accident; a row that wants one of them sets Mode in its
    // own lambda.
    c.Mode = 2;
    k.set(c);
    c.CalculateConstants();
    // The row's name goes into the message because the loop would otherwise report the same source
    // position for each failing row.
    EXPECT_EQ(c.GetEqualityKey(k.kind), k.key) << k.name;
  }
}

// The counterpart of the equality key: what counts here is a criterion with a tolerance, which
// needs a comparison of two files. Name 2 gives true, name 0 gives false because the key already
// covers it. Image criteria count only with Images on, whereas the video and audio rows answer
// true with their switch off. Kinds outside 0 to 3 have no criteria, even when a general one such
// as the name is set.
TEST(Criteria, HasCriteriaForKind) {
  struct Case {
    const char* name;
    int32_t kind;
    std::function<void(sCriteria&)> set;
    bool has;
  } cases[] = {
      {"none", 0, [](sCriteria&) {}, false},
      {"name tolerance", 0, [](sCriteria& c) { c.SameFilename = 2; }, true},
      {"name exact", 0, [](sCriteria& c) { c.SameFilename = 0; }, false},
      {"size tolerance", 3, [](sCriteria& c) { SetSizeCriterion(c.SameSize, 3, cuPercent); }, true},
      {"image criterion, images off", 1, [](sCriteria& c) { c.ImageSameDay = 2; }, false},
      {"image criterion", 1, [](sCriteria& c) { c.Images = 1, c.ImageSameDay = 2; }, true},
      {"image GPS", 1, [](sCriteria& c) { c.Images = 1, SetGpsCriterion(c.ImageSamePositionGPS, 5, cuMetres); }, true},
      {"video, videos off", 2, [](sCriteria& c) { c.VideoSameFps = 3; }, true},
      {"video exact", 2, [](sCriteria& c) { c.VideoSameFps = 0; }, false},
      {"audio tag, audios off", 3, [](sCriteria& c) { c.AudioSameComment = 1; }, true},
      {"audio of another kind", 2, [](sCriteria& c) { c.AudioSameComment = 1; }, false},
      {"kind 4", 4, [](sCriteria& c) { c.SameFilename = 2; }, false},
      {"kind -1", -1, [](sCriteria& c) { c.SameFilename = 2; }, false},
  };
  for (const auto& k : cases) {
    sCriteria c = Off(1);
    k.set(c);
    // CalculateConstants is not called before this, so the answer has to come from the criteria
    // themselves and not from derived flags.
    EXPECT_EQ(c.HasCriteriaForKind(k.kind), k.has) << k.name;
  }
}

// Several records are calculated more than once here. Each call has to rebuild the flags from the
// current criteria, so a flag left over from the previous call would show up as a failure.
TEST(Criteria, DerivedFlagsByMode) {
  sCriteria c = Off(0);
  c.SameContent = 1;
  c.CalculateConstants();
  EXPECT_EQ(c.GetEqualityKey(0), 1);
  EXPECT_TRUE(c.bCompareContent && c.bCompareContentWithSameCRC2 && c.bFolderSearchAvailable);
  EXPECT_EQ(c.IdenticalContentLayout, 1);
  EXPECT_EQ(c.FirstColumnLayout, 0);
  EXPECT_FALSE(c.ImageExtensions || c.AudioExtensions || c.VideoExtensions);
  // Same content is not a property criterion: with name, size, dates and path off, this flag stays
  // false although the record does compare something.
  EXPECT_FALSE(c.bPropertiesCriteria);

  // Without the same-content option, the first column depends on the extension criterion: an exact
  // extension gives layout 1, and a tolerance of 1 gives layout 2. The mode 2 record further down,
  // with the extension off, gets 2 as well.
  sCriteria m0 = Off(0);
  m0.SameExtension = 0;
  m0.CalculateConstants();
  EXPECT_EQ(m0.FirstColumnLayout, 1);
  m0.SameExtension = 1;
  m0.CalculateConstants();
  EXPECT_EQ(m0.FirstColumnLayout, 2);

  sCriteria six = Off(1);
  six.Sensibility = 6;
  six.Images = six.Videos = six.Audios = 1;
  six.CalculateConstants();
  EXPECT_TRUE(six.bCompareContentWithSameCRC2 && six.bModeMediaInModeFileX && six.bSimilarityDegree);
  // At level 6 of mode 1 identical content is demanded, so files of kinds 0 to 3 share key 1 and
  // no other criterion gets a say.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(six.GetEqualityKey(k), 1) << k;

  sCriteria m2 = Off(2);
  m2.Images = 1;
  m2.CalculateConstants();
  EXPECT_TRUE(m2.bModeMediaInModeFileX);
  EXPECT_FALSE(m2.bCompareContent);
  // In mode 2 a kind takes part only through its own switch. Kind 0 has none and is out, kind 1
  // follows Images, and kind 4 is beyond the range and answers false.
  EXPECT_FALSE(m2.IsKindEnabled(0));
  EXPECT_TRUE(m2.IsKindEnabled(1));
  EXPECT_FALSE(m2.IsKindEnabled(2));
  EXPECT_FALSE(m2.IsKindEnabled(4));
  EXPECT_EQ(m2.IdenticalContentLayout, 0);
  EXPECT_EQ(m2.FirstColumnLayout, 2);

  sCriteria info = Off(1);
  info.Videos = 1;
  info.VideoSameCodec = 1;
  info.CalculateConstants();
  // The codec is enough to ask for media information, but it does not ask for metadata; the two
  // flags are derived separately.
  EXPECT_TRUE(info.bRetrieveInfo);
  EXPECT_FALSE(info.bRetrieveMetadata);
  // Videos and the codec criterion stay set while the mode changes to 0. The flag must still drop
  // and kind 2 must be disabled, which shows that the mode overrules media criteria that remain in
  // the record.
  info.Mode = 0;
  info.CalculateConstants();
  EXPECT_FALSE(info.bRetrieveInfo);
  EXPECT_TRUE(info.IsKindEnabled(0));
  EXPECT_FALSE(info.IsKindEnabled(2));

  sCriteria names = Off(1);
  names.AudioSameYear = 0;
  names.CalculateConstants();
  EXPECT_FALSE(names.bNameKeys);  // the year is no text
  // A text criterion with a tolerance is enough to set the flag, and Audios is still 0 at this
  // point, so the flag does not wait for the audio switch.
  names.AudioSameGenre = 3;
  names.CalculateConstants();
  EXPECT_TRUE(names.bNameKeys);
}

// The image list depends on which metadata is asked for: 24 entries for the device name, 22 for
// the day or period, 18 for the position. Combined criteria do not add up their lists: device name
// with GPS gives 24, and day with GPS gives 22, the larger list in both cases.
TEST(Criteria, ExtensionListsOfTheMetadataCriteria) {
  struct Case {
    std::function<void(sCriteria&)> set;
    size_t image;
  } cases[] = {
      {[](sCriteria& c) { c.ImageSameDeviceName = 1; }, 24},
      {[](sCriteria& c) { SetGpsCriterion(c.ImageSamePositionGPS, 1, cuMetres); }, 18},
      {[](sCriteria& c) { c.ImageSameDay = 0; }, 22},
      {[](sCriteria& c) { SetPeriodCriterion(c.ImageSamePeriod, 1, cuHours); }, 22},
      {[](sCriteria& c) { c.ImageSameDeviceName = 1, SetGpsCriterion(c.ImageSamePositionGPS, 1, cuKilometres); }, 24},
      {[](sCriteria& c) { c.ImageSameDay = 0, SetGpsCriterion(c.ImageSamePositionGPS, 1, cuKilometres); }, 22},
      {[](sCriteria&) {}, 0},
  };
  for (const auto& k : cases) {
    sCriteria c = Off(2);  // Images stays 0: the list does not depend on it
    k.set(c);
    c.CalculateConstants();
    EXPECT_EQ(Entries(c.ImageExtensions.get()), k.image);
    // GetExtensionList hands out the record's own list, not a copy, so the pointer is good only
    // while the record keeps that list.
    EXPECT_EQ(c.GetExtensionList(1), c.ImageExtensions.get());
    EXPECT_EQ(c.GetExtensionList(2), nullptr);
  }
  sCriteria gps = Off(1);
  SetGpsCriterion(gps.ImageSamePositionGPS, 1, cuMetres);
  gps.CalculateConstants();
  // The lookup ignores case and needs a whole entry: ".jp" fails although ".jpg" begins with it,
  // and an empty extension matches nothing.
  EXPECT_TRUE(IsExtensionInList(gps.ImageExtensions.get(), u".JPG"));
  EXPECT_FALSE(IsExtensionInList(gps.ImageExtensions.get(), u".heic"));
  EXPECT_FALSE(IsExtensionInList(gps.ImageExtensions.get(), u""));
  EXPECT_FALSE(IsExtensionInList(gps.ImageExtensions.get(), u".jp"));

  sCriteria audio = Off(1);
  audio.AudioSameTitle = 1;
  audio.CalculateConstants();
  EXPECT_EQ(audio.AudioExtensions, nullptr);  // audio files do not take part
  // Unlike the image list above, the audio list needs its switch: the title criterion alone gives
  // no list, and 12 entries appear once Audios is on and the constants are calculated again.
  audio.Audios = 1;
  audio.CalculateConstants();
  EXPECT_EQ(Entries(audio.AudioExtensions.get()), 12u);
  EXPECT_TRUE(IsExtensionInList(audio.GetExtensionList(3), u".Opus"));

  // Copies own their lists.
  sCriteria copy = audio;
  ASSERT_NE(copy.AudioExtensions, nullptr);
  EXPECT_NE(copy.AudioExtensions.get(), audio.AudioExtensions.get());
  sCriteria assigned;
  assigned = copy;
  // Released only after the assignment. If the two records shared one list, the count below would
  // read memory that is already gone.
  copy.Release();
  EXPECT_EQ(Entries(assigned.AudioExtensions.get()), 12u);
}

// Each setter stores what was entered and, beside it, the value in the unit used for comparing.
// The comparisons need one fixed unit per criterion, while percentages pass through unchanged
// because they depend on the files compared.
TEST(Criteria, EnteredValuesAndCompareUnits) {
  sCriterionValue64 s;
  SetSizeCriterion(s, 2, cuKilobytes);
  EXPECT_EQ(s.EnteredValue, 2);
  EXPECT_EQ(s.EnteredUnit, cuKilobytes);
  EXPECT_EQ(s.ComparedValue, 2048);
  EXPECT_EQ(s.ComparedUnit, cuBytes);
  SetSizeCriterion(s, 3, cuMegabytes);
  EXPECT_EQ(s.ComparedValue, 3 << 20);
  SetSizeCriterion(s, 7, cuPercent);
  EXPECT_EQ(s.ComparedValue, 7);
  EXPECT_EQ(s.ComparedUnit, cuPercent);
  // 2^60 megabytes are 2^80 bytes, far past 64 bits. The result stops at the largest value instead
  // of wrapping to a small or negative limit.
  SetSizeCriterion(s, int64_t(1) << 60, cuMegabytes);
  EXPECT_EQ(s.ComparedValue, std::numeric_limits<int64_t>::max());

  sCriterionValue d;
  SetDurationCriterion(d, 2, cuMinutes);
  // Minutes are recorded as cuMilliseconds with the entered 2 left unscaled, so the real length is
  // in ComparedValue: 2 * 60 * 1000 = 120000.
  EXPECT_EQ(d.EnteredUnit, cuMilliseconds);
  EXPECT_EQ(d.EnteredValue, 2);
  EXPECT_EQ(d.ComparedValue, 120000);
  // 1000 hours are 3,600,000,000 ms, more than the 2,147,483,647 a 32-bit value can hold, so the
  // limit is clamped.
  SetDurationCriterion(d, 1000, cuHours);
  EXPECT_EQ(d.ComparedValue, std::numeric_limits<int32_t>::max());
  SetDurationCriterion(d, 4, cuPercent);
  EXPECT_EQ(d.EnteredUnit, cuPercent);
  EXPECT_EQ(d.ComparedUnit, cuPercent);
  SetDateTimeCriterion(d, 3, cuSeconds);
  EXPECT_EQ(d.EnteredUnit, cuSeconds);
  EXPECT_EQ(d.ComparedValue, 3000);
  // Periods are compared in seconds, not in milliseconds like the date and time above: 2 * 3600 =
  // 7200.
  SetPeriodCriterion(d, 2, cuHours);
  EXPECT_EQ(d.ComparedValue, 7200);
  EXPECT_EQ(d.ComparedUnit, cuSeconds);
  // Positions are compared in millimetres, so 3 km become 3,000,000.
  SetGpsCriterion(d, 3, cuKilometres);
  EXPECT_EQ(d.ComparedValue, 3000000);
  EXPECT_EQ(d.ComparedUnit, cuMillimetres);
  // A negative value switches the criterion off, even though the record held 3 km just before.
  SetGpsCriterion(d, -1, cuKilometres);
  EXPECT_TRUE(d.IsOff());

  // The second argument is the power of 1024: 5 with unit 2 is 5 * 1024 * 1024 bytes. With unit 3,
  // 2^40 would become 2^70 and is clamped, while unit 0 passes even the largest value through.
  EXPECT_EQ(SizeWithUnit(5, 2), 5 << 20);
  EXPECT_EQ(SizeWithUnit(int64_t(1) << 40, 3), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(SizeWithUnit(123, 0), 123);
  EXPECT_EQ(SizeWithUnit(9223372036854775807, 0), 9223372036854775807);
}

// ---- text forms -------------------------------------------------------------------------------

TEST(CriteriaDump, IdenticalModeWithProperties) {
  sCriteria c = Off(0);
  c.SameContent = 1;
  c.SameFilename = 2;
  SetSizeCriterion(c.SameSize, 1, cuKilobytes);
  // Must come before Dump, because the long form prints the derived flags as they stand in the
  // record.
  c.CalculateConstants();
  UnicodeString t = u"head\r\n";
  // Dump appends: the text already in t stays in front. The parameters' Dump further down replaces
  // its text instead.
  c.Dump(t, false);
  // An active criterion prints "true" with its compared value, so 1 KB appears as 1024, and one
  // that is off prints "false" without a number.
  EXPECT_EQ(U8(t),
            "head\r\n"
            "Mode: Identical\r\n\tSame content:true\r\n"
            "Properties criteria\r\n"
            "\tSame filename:true 2\r\n\tSame extension:false\r\n\tSame path:false\r\n"
            "\tSame size:true 1024\r\n\tSame day:false\r\n\tSame datetime:false\r\n\r\n"
            "\r\nConstantes calculated\r\n"
            "\tbCompareContent:true\r\n\tbCompareContentWithSameCRC2:true\r\n\tbRetrieveInfo:false\r\n"
            "\tbModeMediaInModeFileX:false\r\n\tbRetrieveMetadata:false\r\n");
  UnicodeString s;
  c.Dump(s, true);
  EXPECT_EQ(s.find(u"Constantes"), UnicodeString::npos);
  EXPECT_EQ(s.find(u"Image criteria"), UnicodeString::npos);
}

TEST(CriteriaDump, SimilarMediaWithoutProperties) {
  sCriteria c = Off(1);
  c.Sensibility = 4;
  c.Images = 1;
  c.Audios = 1;
  c.ImageIncludeRotSym = 1;
  SetPlainCriterion(c.ImageSameDimension, 5, cuPercent);
  SetGpsCriterion(c.ImageSamePositionGPS, 2, cuKilometres);
  c.VideoSameOrientation = 4;
  SetDurationCriterion(c.AudioSameDuration, 3, cuSeconds);
  c.AudioSameYear = 0;
  c.CalculateConstants();
  UnicodeString t;
  c.Dump(t, true);
  // No name, size, date or path criterion is set, so the properties section is absent. The three
  // media sections appear even for a kind that is switched off, such as the videos here.
  // Orientation prints as a bare number, with -1 for off, and a year of 0 prints "true 0" because
  // 0 is an exact match. The position appears in millimetres: 2 km are 2000000.
  EXPECT_EQ(U8(t),
            "Mode: Media Similar Content\r\n\tSensibility:4\r\n"
            "Image criteria:\r\n\tImages:true\r\n\tSame proportion:false\r\n\tSame Dimension:true 5\r\n"
            "\tInclude RotSym:true\r\n\tInclude Negative:false\r\n\tSame device name:false\r\n\tSame day:false\r\n"
            "\tSame period:false\r\n\tSame position GPS:true 2000000\r\n\tSame orientation:-1\r\n"
            "Video criteria:\r\n\tVideos:false\r\n\tSame proportion:false\r\n\tSame dimension:false\r\n"
            "\tSame orientation:4\r\n\tSame fps:false\r\n\tSame Bitrate:false\r\n\tSame duration:false\r\n"
            "\tSame codec:false\r\n"
            "Audio criteria:\r\n\tAudios:true\r\n\tSame title:false\r\n\tSame album:false\r\n\tSame artist:false\r\n"
            "\tSame genre:false\r\n\tSame comment:false\r\n\tSame year:true 0\r\n\tSame sampling rate:false\r\n"
            "\tSame Bitrate:false\r\n\tSame duration:true 3000\r\n\tSame codec:false\r\n");
  sCriteria m2 = Off(2);
  m2.CalculateConstants();
  UnicodeString u;
  m2.Dump(u, true);
  // The first 33 characters are the mode line with its line break; the sections after it are left
  // to the test's other record.
  EXPECT_EQ(u.substr(0, 33), u"Mode: Media Not Similar Content\r\n");
}

// Gives the limits different values, so a dump that mixed up two fields would not pass. The
// switches not set here are expected to print as false.
sScanParams Params() {
  sScanParams p;
  p.SearchId = 3;
  p.NumMaxThread = 8;
  p.IdentifySubGroupsSameContentImage = 1;
  p.SearchFilesMode = 1;
  p.FileNameMasks = u"*.*";
  p.FilterPathMode = 1;
  p.PathMasks = u"/a/*\r\n/b/*\r\n*/c";
  p.FilterFileDateMode = 1;
  p.DateFrom.Set(2020, 1, 2);
  p.DateTo.Set(2021, 12, 31);
  p.FilterFileSizeMode = -1;
  p.SizeMin = SizeWithUnit(1, 1);
  p.SizeMax = SizeWithUnit(2, 2);
  p.FileSizeSlowMin = 10;
  p.FileSizeSlowMax = 9223372036854775807;
  p.ArchivesSizeMax = 1000;
  p.ArchivesFileSizeMax = 2000;
  p.ScanHiddenFiles = 1;
  p.DisplayGroupsWith1Item = 1;
  return p;
}

TEST(ScanParamsDump, LongForm) {
  sScanParams p = Params();
  // The old text must be gone afterwards; the comparison below covers the whole string.
  UnicodeString t = u"replaced";
  p.Dump(t, false);
  const std::string head =
      "Search Id:3\r\n"
      "IdentifySubGroupsSameContentFileX:false\r\nIdentifySubGroupsSameContentImage:true\r\n"
      "IdentifySubGroupsSameContentVideo:false\r\nIdentifySubGroupsSameContentAudio:false\r\n"
      "SearchFilesMode:true\r\nCompareFilesMode:false\r\nDuplicateFoldersFastMode:false\r\n\r\n";
  // The path masks are stored one per line and printed on a single line joined by " | ". The
  // numbers in brackets are the filter modes as stored, including -1 for the size. Sizes are in
  // bytes, so the limits of 1 KB and 2 MB read 1024 and 2097152.
  EXPECT_EQ(U8(t), head +
                       "Filter FileName:[0] *.*\r\n"
                       "Filter Path:[1] /a/* | /b/* | */c\r\n"
                       "Filter FileDate:[1] 2020/01/02 < Date < 2021/12/31\r\n"
                       "Filter FileSize:[-1] 1024 < Size < 2097152\r\n"
                       "Filter FileSizeSlow:10 < Size < 9223372036854775807\r\n"
                       "Filter FileSizeZip:1000 2000\r\n\r\n"
                       "ScanHiddenFolders:false\r\nScanHiddenFiles:true\r\nScanSystemFolders:false\r\n"
                       "FollowJunctionPoints:false\r\nProcessExcludedFiles:false\r\nScanArchives:false\r\n"
                       "ScanArchivesUnalterable:false\r\n"
                       "Display Groups With 1 Item:true\r\n"
                       "NumMaxThread:8\r\n");
  // The two archive limits were set all along but are printed only when archives are scanned,
  // between the archive switches and the display line.
  p.ScanArchives = 1;
  p.Dump(t, false);
  EXPECT_NE(U8(t).find("ScanArchivesUnalterable:false\r\nArchivesSizeMax:1000 bytes\r\n"
                       "ArchivesFileSizeMax:2000 bytes\r\nDisplay Groups"),
            std::string::npos);
  // The short form keeps the search options and the thread count and leaves out the filters and
  // scan switches between them.
  p.Dump(t, true);
  EXPECT_EQ(U8(t), head + "NumMaxThread:8\r\n");
}

}  // namespace
