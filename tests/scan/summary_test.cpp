// The search summary: the text of each mode, the criteria of the three media kinds, the file
// properties, the four filters and the folders part, and where the tab keeps it.
#include <gtest/gtest.h>

#include "mainwindow/Hint.h"
#include "tests/scan/tab_fixture.h"
#include "ui/ExtCtrls.h"

using namespace scantest;

namespace {

// The pieces, spelled out.
const UnicodeString T0 = u"\u25BC  ", T1 = u"  \u25BC";
const UnicodeString Kind = u"\r\n\r\n   \u2713 ", Sens = u"\r\n\r\n   \u29F0 ", Item = u"\r\n         \u2611 ";
const UnicodeString Props = u"\r\n\r\n   \u25B1 ", Filters = u"\r\n\r\n   \u2235 ", Folders = u"\r\n\r\n   \u25B0 ";
// Opens the bracket of a tolerance; the expected texts close it with the value, the unit and a
// parenthesis.
const UnicodeString D = u" (\u2206=";

// Mode is set after SetAllOff so that the reset cannot overwrite it. CalculateConstants is not
// called, so tests fill in by hand all four numbers of a criterion with a unit.
sCriteria Off(int32_t mode) {
  sCriteria c;
  c.SetAllOff();
  c.Mode = mode;
  return c;
}

class SummaryTest : public TabTest {};

}  // namespace

// The folders part comes from BuildSearchSummary, which knows the sources of the search.
// SearchSummaryText works from the criteria and parameters alone and ends before it.
TEST_F(SummaryTest, IdenticalFilesBareGivesTheTitleAndTheFolders) {
  TScan* s = BuiltWith(Off(0), sScanParams{}, {u"/home/a", u"/mnt/b"}, {});
  const UnicodeString expected =
      T0 + u"Search for identical files" + T1 + Folders + u"Folders analyzed  " + Item + u"/home/a" + Item + u"/mnt/b";
  EXPECT_EQ(s->BuildSearchSummary(), expected);
  // The tab keeps it as the hint of the summary picture from its first language refresh on.
  EXPECT_EQ(s->TabUi->imNumFiles2Scan->Hint(), expected);

  sCriteria content = Off(0);
  content.bCompareContent = 1;
  EXPECT_EQ(SearchSummaryText(content, sScanParams{}, 0), T0 + u"Search for identical files" + T1 + Item + u"Same content");
  // Another mode than 0 and 1 sorts by criteria, without a sensitivity line.
  EXPECT_EQ(SearchSummaryText(Off(2), sScanParams{}, 0), T0 + u"Sort media by criteria" + T1);
}

// The line shows the distance from the default 3 with an explicit sign: 0 gives 0 - 3 = -3, 4
// gives +1, and 3 itself gives 0 with the word Default.
TEST_F(SummaryTest, SensitivityLine) {
  struct Case {
    int32_t sensibility;
    const char16_t* tail;
  };
  for (const Case& k : {Case{0, u" = -3"}, Case{2, u" = -1"}, Case{3, u" = 0 (Default)"}, Case{4, u" = +1"},
                        Case{6, u" = +3"}}) {
    sCriteria c = Off(1);
    c.Sensibility = k.sensibility;
    EXPECT_EQ(SearchSummaryText(c, sScanParams{}, 0),
              T0 + u"Search for similar media" + T1 + Sens + u"Sensitivity" + k.tail)
        << k.sensibility;
  }
}

// Zero is a tolerance here, not an off switch: ImageSameDimension with 0 prints "0 px" and
// AudioSameAlbum with 0 still gets its line. What hides a criterion is the value left by
// SetAllOff.
TEST_F(SummaryTest, MediaCriteriaInTableOrder) {
  sCriteria c = Off(1);
  c.Sensibility = 5;
  c.Images = c.Videos = c.Audios = 1;
  c.ImageIncludeRotSym = 1;
  c.ImageIncludeNegative = 1;
  c.ImageSameProportion = {5, 2, 5, 2};
  c.ImageSameDimension = {0, 4, 0, 4};
  c.ImageSameOrientation = 0;
  c.ImageSameDeviceName = 2;
  c.ImageSameDay = 3;
  // The first number is printed with the text of the unit in the second, so this gives "15 min".
  // The last two hold the same span in a smaller unit, 15 * 60 = 900, and do not appear in the
  // text.
  c.ImageSamePeriod = {15, 12, 900, 11};
  c.ImageSamePositionGPS = {50, 8, 50000, 7};
  c.VideoSameProportion = {1, 2, 1, 2};
  c.VideoSameFps = 5;
  c.VideoSameBitrate = 10;
  c.VideoSameOrientation = 1;
  c.VideoSameDuration = {3, 11, 3000, 10};
  c.VideoSameCodec = 1;
  c.AudioSameTitle = 1;
  c.AudioSameAlbum = 0;
  c.AudioSameArtist = 2;
  c.AudioSameGenre = 3;
  c.AudioSameYear = 0;
  c.AudioSameSamplingRate = 7;
  c.AudioSameBitrate = 8;
  c.AudioSameDuration = {2, 3, 2, 3};  // a unit without a text
  c.AudioSameCodec = 1;
  // Spacing has to match exactly: the frame rate prints "5%)" without a space, while the other
  // percentages have one. Orientation and codec lines carry no tolerance.
  const UnicodeString expected =
      T0 + u"Search for similar media" + T1 + Sens + u"Sensitivity = +2" +
      Kind + u"Image files" + Item + u"Include rotations and symmetries" + Item + u"Include negatives" + Item +
      u"Same aspect ratio" + D + u"5 %)" + Item + u"Same dimension" + D + u"0 px)" + Item + u"Orientation" + Item +
      u"Same device" + D + u"2 \u03B1)" + Item + u"Same day" + D + u"3 days)" + Item + u"Same period" + D +
      u"15 min)" + Item + u"Same location (GPS)" + D + u"50 m)" +
      Kind + u"Video files" + Item + u"Same aspect ratio" + D + u"1 %)" + Item + u"Same frame rate (fps)" + D +
      u"5%)" + Item + u"Same bitrate" + D + u"10 %)" + Item + u"Orientation" + Item + u"Same duration" + D +
      u"3 s)" + Item + u"Same codec" +
      Kind + u"Audio files" + Item + u"Same title" + D + u"1 \u03B1)" + Item + u"Same name" + D + u"0 \u03B1)" + Item +
      u"Same artist" + D + u"2 \u03B1)" + Item + u"Same genre" + D + u"3 \u03B1)" + Item + u"Year" + D +
      u"0 \u03B1)" + Item + u"Same sample rate" + D + u"7 %)" + Item + u"Same bitrate" + D + u"8 %)" + Item +
      u"Same duration" + D + u"2)" + Item + u"Same codec";
  EXPECT_EQ(SearchSummaryText(c, sScanParams{}, 0), expected);

  // Kinds that are off show nothing; a kind without criteria only its heading.
  sCriteria bare = Off(1);
  bare.Sensibility = 3;
  bare.Videos = 1;
  EXPECT_EQ(SearchSummaryText(bare, sScanParams{}, 0),
            T0 + u"Search for similar media" + T1 + Sens + u"Sensitivity = 0 (Default)" + Kind + u"Video files");
}

TEST_F(SummaryTest, FilePropertiesAndFilters) {
  sCriteria c = Off(0);
  c.SameFilename = 0;
  c.SameExtension = 1;
  c.SamePath = 2;
  c.SameDay = 0;
  c.SameDateTime = {2, 13, 7200000, 10};
  c.SameSize = {3, 16, 3072, 15};
  sScanParams p;
  // The sign of a filter mode picks the form: 1 shows the filter plainly and -1 inverts it. Masks
  // are then wrapped in "Rev. (...)", while dates and sizes turn < into >.
  p.FilterFileNameMode = -1;
  p.FileNameMasks = u"*.jpg;*.png";
  p.FilterPathMode = 1;
  // Ten masks of nine characters with CR LF between them: 118 characters once joined by " | ".
  UnicodeString masks;
  for (int k = 0; k < 10; ++k) masks += (k ? u"\r\n" : u"") + UnicodeString(u"/folder") + char16_t(u'0' + k) + u"/";
  p.PathMasks = masks;
  p.FilterFileDateMode = -1;
  p.DateFrom = TDate16(MakeDate16(2024, 3, 1));
  p.DateTo = TDate16(MakeDate16(2023, 1, 31));
  p.FilterFileSizeMode = 1;
  p.SizeMin = 1000;
  p.SizeMax = 5 * 1048576;
  UnicodeString joined;
  for (int k = 0; k < 10; ++k) joined += (k ? u" | " : u"") + UnicodeString(u"/folder") + char16_t(u'0' + k) + u"/";
  // Guards the test itself: if the joined masks were not longer than 70 characters, the cut
  // expected below would not be exercised.
  ASSERT_GT(joined.size(), 70u);
  const UnicodeString expected =
      T0 + u"Search for identical files" + T1 + Props + u"File properties" + Item + u"Same name" + D +
      u"0 \u03B1)" + Item + u"Same extension" + D + u"1 \u03B1)" + Item + u"Same path" + D + u"2 \u03B1)" + Item +
      u"Same day" + D + u"0 days)" + Item + u"Same period" + D + u"2 h)" + Item + u"Same size" + D + u"3 kB)" +
      Filters + u"Filters" + Item + u"Rev. (*.jpg;*.png)" + Item + joined.substr(0, 70) + u"\u2026" + Item +
      u"2024/03/01 > Date > 2023/01/31" + Item + u"1000 B < Size < 5 MB";
  // The last argument selects the date order: 1 prints the year first, as in 2024/03/01, and 0
  // prints the day first, so 6 May 2020 below becomes 06/05/2020.
  EXPECT_EQ(SearchSummaryText(c, p, 1), expected);

  // The other forms: plain masks, an inverted path filter of 70 characters kept whole, an
  // ordered date filter, an inverted size filter.
  sScanParams q;
  q.FilterFileNameMode = 1;
  q.FileNameMasks = u"*.mp3";
  q.FilterPathMode = -1;
  // Exactly at the limit of 70, so no character is cut and no ellipsis added. The "Rev. (" around
  // the masks does not count towards the limit.
  q.PathMasks = UnicodeString(70, u'x');
  q.FilterFileDateMode = 1;
  q.DateFrom = TDate16(MakeDate16(2020, 5, 6));
  q.DateTo = TDate16(MakeDate16(2021, 7, 8));
  q.FilterFileSizeMode = -1;
  // A size of zero prints as "0 KB", whereas 512 stays in bytes as "512 B".
  q.SizeMin = 0;
  q.SizeMax = 512;
  EXPECT_EQ(SearchSummaryText(Off(0), q, 0),
            T0 + u"Search for identical files" + T1 + Filters + u"Filters" + Item + u"*.mp3" + Item + u"Rev. (" +
                UnicodeString(70, u'x') + u")" + Item + u"06/05/2020 < Date < 08/07/2021" + Item +
                u"0 KB > Size > 512 B");
}

// A line feed or tab in a folder name would break the layout of the summary, so the text shows a
// visible symbol for each. Sources must keep the real characters, or the path would no longer name
// the folder.
TEST_F(SummaryTest, FolderNamesShowOnOneLine) {
  TScan* s = BuiltWith(Off(0), sScanParams{}, {u"/a\nb\tc"}, {});
  const UnicodeString text = s->BuildSearchSummary();
  EXPECT_NE(text.find(Item + u"/a\u240Ab\u2409c"), UnicodeString::npos);
  EXPECT_EQ(s->Sources[0], u"/a\nb\tc");
}

TEST_F(SummaryTest, TheSummaryPictureShowsItInTheHintWindow) {
  // With the manual clock, timers advance only through AdvanceManualClock, so the delay can be
  // checked to the millisecond: nothing at 999, the window at 1000. The switch is static and has
  // to be turned back at the end for later tests.
  ui::TTimer::SetManualClock(true);
  auto hint = std::make_unique<TfHint>(nullptr);
  hint->MousePosition = [] { return ui::TPoint{300, 300}; };
  // HintPopup is a global raw pointer and does not own the window, so it is cleared before hint is
  // reset; otherwise it would point to a destroyed form.
  HintPopup = hint.get();
  TScan* s = BuiltWith(Off(0), sScanParams{}, {u"/x"}, {});
  ui::TImage* picture = s->TabUi->imNumFiles2Scan;
  picture->OnMouseEnter(picture);
  ui::TTimer::AdvanceManualClock(999);
  EXPECT_FALSE(hint->Visible());
  ui::TTimer::AdvanceManualClock(1);
  EXPECT_TRUE(hint->Visible());
  EXPECT_EQ(hint->lText->Caption(), s->BuildSearchSummary());
  // Leaving before the delay keeps it away.
  hint->Hide();
  picture->OnMouseEnter(picture);
  picture->OnMouseLeave(picture);
  // Far beyond the 1000 ms delay, so a timer that survived OnMouseLeave would have shown the
  // window by now.
  ui::TTimer::AdvanceManualClock(5000);
  EXPECT_FALSE(hint->Visible());
  HintPopup = nullptr;
  hint.reset();
  ui::TTimer::SetManualClock(false);
}
