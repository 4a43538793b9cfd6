// The copy-or-move-into-sub-folders dialog: the criterion texts of a master item, the names
// they make in both modes, hostile texts kept to single components, the order menu, the
// delimiter's filter, a missing parent folder, a real move and copy into the sub-folders, and
// pictures of the dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "foundation/LibGenFiles.h"
#include "foundation/MsgDlg.h"
#include "platform/fsutil.h"
#include "platform/messages.h"
#include "platform/time.h"
#include "results/CM2SubFolders.h"
#include "results/JobTh.h"
#include "results/ScanGridMenu.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/results/grid_fixture.h"
#include "ui/Graphics.h"

using namespace gridtest;
namespace fs = std::filesystem;
using ui::TCheckBox;

namespace {

// Goes through the native-name conversion, so a path whose bytes are not valid UTF-8 can be
// compared with the paths the dialog and the grid hand back.
UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

// A missing file leaves the stream unopened and reads as an empty string, so comparing with
// non-empty bytes also proves that the file exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the missing folders above the file first. The stream is a temporary that closes at the end
// of its statement, so the bytes are on disk before the caller asks for the file's times.
void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// File times count 100-nanosecond steps from 1601, Unix times count seconds from 1970; 11644473600
// seconds lie between the two. For 1709214307 the sum is 13353687907 seconds, which gives
// 133536879070000000.
uint64_t FileTimeOfUnix(int64_t t) { return uint64_t(t + 11644473600ll) * 10000000ull; }

// Keeps empty pieces: a text with n slashes gives n + 1 parts, so ".mp3/" becomes ".mp3" and "",
// and an empty text gives one empty part. The checks for empty components rely on this.
std::vector<UnicodeString> Split(const UnicodeString& s) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = s.find(u'/', start);
    // The last piece has no slash behind it, so its length is passed as npos, which takes the rest
    // of the text.
    parts.push_back(s.substr(start, slash == UnicodeString::npos ? UnicodeString::npos : slash - start));
    if (slash == UnicodeString::npos) return parts;
    start = slash + 1;
  }
}

// A sub-folder name made only of components a file job keeps below the parent.
void ExpectSingleComponents(const UnicodeString& name, size_t count) {
  // A slash that got through from a criterion's text would raise the number of parts above the
  // expected count, and a doubled or trailing one would show up as an empty part.
  const std::vector<UnicodeString> parts = Split(name);
  EXPECT_EQ(parts.size(), count) << platform::ToUtf8(name);
  for (const UnicodeString& part : parts) {
    EXPECT_FALSE(part.empty());
    EXPECT_NE(part, u".");
    EXPECT_NE(part, u"..");
    EXPECT_EQ(part.find(u'\0'), UnicodeString::npos);
    // The limit of 255 applies to the bytes of the native name, not to UTF-16 units: 150 letters é
    // are 150 units but 300 bytes.
    EXPECT_LE(platform::ToNativeName(part).size(), 255u);
  }
}

// Fixture for the dialog tests. The dialog and the grid keep their last prefix, delimiter and
// folder in static members, so these are cleared before and after each test; otherwise the result
// of one test would depend on those run before it.
class SubFolderTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    // Read before it is changed, as the setting outlives the test. The expected texts, such as
    // "29.9700 fps" and "48.500000", are written with a point.
    savedSeparator_ = GetDecimalSeparator();
    SetDecimalSeparator(u'.');
    TfCM2SubFolders::LastPrefix.clear();
    TfCM2SubFolders::LastDelimiter.clear();
    TScanDrawGrid::LastFolder.clear();
  }
  void TearDown() override {
    SetDecimalSeparator(savedSeparator_);
    TfCM2SubFolders::LastPrefix.clear();
    TfCM2SubFolders::LastDelimiter.clear();
    TScanDrawGrid::LastFolder.clear();
    GridTest::TearDown();
  }
  // Builds criteria from an all-off state plus whatever the callback switches on. SetAllOff is
  // needed even after the zero initialisation, because 0 is a value that switches a criterion on
  // (SameFilename = 0 lists the file name box). CalculateConstants comes last so that it works on
  // the final values.
  static sCriteria Criteria(const std::function<void(sCriteria&)>& on) {
    sCriteria c{};
    c.SetAllOff();
    on(c);
    c.CalculateConstants();
    return c;
  }
  // The grid of a search with these criteria, its groups shown (the search's results).
  void Show(const std::vector<TGroupItems*>& groups) {
    // Hands the groups over one update at a time, in the order given; that order is the group
    // number the names later carry, starting at 1.
    for (TGroupItems* g : groups) {
      auto u = NewGroups(g->Pool->Kind, {g});
      grid->ApplyGroupUpdate(*u);
    }
    // The dialog is given the search and not the grid, so it can reach the groups through this
    // pointer alone. The grid stays owned by the fixture, which is why Show has to be called again
    // after a new MakeGrid.
    world->Search->Results = grid.get();
  }
  // Looks a box up by the criterion in its tag. It returns null when the search's criteria do not
  // list that box; most callers use the result directly, so a test has to switch the criterion on
  // in MakeGrid first.
  static TCheckBox* Box(TfCM2SubFolders& dlg, int32_t criterion) {
    for (TCheckBox* b : dlg.Boxes())
      if (b->Tag() == criterion) return b;
    return nullptr;
  }
  // Clears every box first, because a new dialog starts with the group id checked. The order of
  // the list passed in has no influence on the names: they follow the order of the boxes.
  static void CheckOnly(TfCM2SubFolders& dlg, const std::vector<int32_t>& criteria) {
    for (TCheckBox* b : dlg.Boxes()) b->SetChecked(false);
    for (int32_t c : criteria) Box(dlg, c)->SetChecked(true);
  }
  // The criteria from the top box to the bottom one, checked or not.
  static std::vector<int32_t> Order(const TfCM2SubFolders& dlg) {
    std::vector<int32_t> out;
    for (TCheckBox* b : dlg.Boxes()) out.push_back(int32_t(b->Tag()));
    return out;
  }
  // Filled through a reference when a dialog is confirmed: one sub-folder name for each group of
  // the results.
  std::vector<UnicodeString> names;

 private:
  char16_t savedSeparator_ = u'.';
};


// ---- the texts of a master ---------------------------------------------------------------------

TEST_F(SubFolderTest, CriterionTextsOfEachKind) {
  // A fixed zone one hour east of UTC without summer time, so the local times expected below do
  // not depend on the machine's setting.
  ztest::ScopedTz tz("CET-1");
  MakeGrid(Criteria([](sCriteria&) {}));
  // The first argument of Add is the kind of the item: 1 for an image, 2 for a video, 3 for audio
  // and 0 for another file. The last one is the size in bytes.
  TScanItem* image = world->Add(1, u"/photos/2024", u"Holiday.Photo.JPG", 123456);
  image->Row.MediaWidth = 1920;
  image->Row.MediaHeight = 1080;
  image->Row.Orientation = 6;
  image->Day.Set(2024, 2, 29);
  image->ComparedDate = FileTimeOfUnix(1709214307);  // 2024-02-29 13:45:07 UTC
  image->Metadata = std::make_unique<sItemMetadata>();
  image->Metadata->Texts[mdCameraMaker] = u"Canon";
  image->Metadata->Texts[mdCameraModel] = u"EOS 5D";
  // Expected as "20040714 080509", the UTC reading of this number, in spite of the CET zone set
  // above: a shooting time is written without conversion, unlike the file's own time.
  image->Metadata->Fixed.DateTaken = 1089792309;  // 2004-07-14 08:05:09
  image->Metadata->Fixed.GpsLatitude = 48.5f;
  image->Metadata->Fixed.GpsLongitude = -2.25f;
  image->Metadata->Fixed.GpsAltitude = 35;

  TScanItem* video = world->Add(2, u"/films", u"clip.mkv", 9000000);
  video->Row.MediaWidth = 1280;
  video->Row.MediaHeight = 720;
  video->Row.Orientation = 3;
  // Milliseconds: 3723000 is 3723 seconds, or 1 hour, 2 minutes and 3 seconds, hence "1#02#03" in
  // the table.
  video->Row.MediaDuration = 3723000;
  video->Row.MediaBitrate = 2500000;
  // For a video the rate is in thousandths of a frame per second, so 29970 reads "29.9700 fps".
  // The audio item below uses the same field for plain samples per second.
  video->Row.MediaRate = 29970;

  // With no bit rate in the row it has to be worked out: 1870000 bytes x 8000 / 187000 ms is 80000
  // bits per second, expected as "80 kbps".
  TScanItem* audio = world->Add(3, u"/music", u"song.flac", 1870000);
  audio->Row.MediaDuration = 187000;
  audio->Row.MediaRate = 44100;
  audio->Metadata = std::make_unique<sItemMetadata>();
  audio->Metadata->Texts[mdTitle] = u"Intro";
  audio->Metadata->Texts[mdAlbum] = u"First";
  audio->Metadata->Texts[mdArtist] = u"Band";
  audio->Metadata->Texts[mdGenre] = u"Rock";
  audio->Metadata->Texts[mdComment] = u"Nice";
  audio->Metadata->Fixed.Year = 2004;

  // The folder holds a slash and a colon, both of which have to turn into %, and the name has no
  // dot, so both its extension and its codec text are empty.
  TScanItem* file = world->Add(0, u"/a:b/c", u"notes", 42);
  file->Row.MediaWidth = 640;  // no height: no proportion, no dimensions

  struct Case {
    int32_t criterion;
    const char16_t *image, *video, *audio, *file;
  };
  // One row per criterion, one column per item; an empty text means that the criterion does not
  // apply to that item. The parts of a ratio or a duration are joined by #, while a character
  // replaced in a path becomes %. The ratios are reduced: 1920x1080 and 1280x720 both give 16#9.
  const Case cases[] = {
      {sfGroupId, u"000003", u"000003", u"000003", u"000003"},
      {sfFileName, u"Holiday.Photo", u"clip", u"song", u"notes"},
      {sfExtension, u".JPG", u".mkv", u".flac", u""},
      {sfPath, u"%photos%2024", u"%films", u"%music", u"%a%b%c"},
      {sfSize, u"123456", u"9000000", u"1870000", u"42"},
      {sfAspectRatio, u"16#9", u"16#9", u"", u""},
      {sfDimensions, u"1920x1080", u"1280x720", u"", u""},
      {sfOrientation, u"-90\u00B0", u"180\u00B0", u"", u""},
      {sfCodec, u"JPG", u"MKV", u"FLAC", u""},
      {sfDuration, u"", u"1#02#03", u"0#03#07", u""},
      // Audio without a bit rate: size x 8000 / duration.
      {sfBitrate, u"", u"2500 kbps", u"80 kbps", u""},
      {sfModel, u"CanonEOS 5D", u"", u"", u""},
      {sfShootingDay, u"20040714", u"", u"", u""},
      {sfShootingPeriod, u"20040714 080509", u"", u"", u""},
      {sfLocation, u"48.500000, -2.250000 (35)", u"", u"", u""},
      {sfFps, u"", u"29.9700 fps", u"", u""},
      {sfSampleRate, u"", u"", u"44100", u""},
      {sfTitle, u"", u"", u"Intro", u""},
      {sfAlbum, u"", u"", u"First", u""},
      {sfArtist, u"", u"", u"Band", u""},
      {sfGenre, u"", u"", u"Rock", u""},
      {sfComment, u"", u"", u"Nice", u""},
      {sfYear, u"", u"", u"2004", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    // Follows the two steps a name goes through: the raw text of the criterion, then its form as
    // part of a folder name. The group number 3 is passed for all four items, so the group id
    // reads "000003" in each column.
    auto text = [&](TScanItem* item) {
      return SubFolderComponentText(SubFolderCriterionRawText(*item, c.criterion, 3), c.criterion);
    };
    EXPECT_EQ(text(image), c.image);
    EXPECT_EQ(text(video), c.video);
    EXPECT_EQ(text(audio), c.audio);
    EXPECT_EQ(text(file), c.file);
  }
  // The item's own day, and its time in the local zone (one hour east of UTC here).
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfDay, 1), u"20240229");
  // 13:45:07 UTC becomes 14:45:07 in the zone set at the top.
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfPeriod, 1), u"20240229 144507");
  // The other orientations, a GPS position out of range, a photo without a shooting date.
  image->Row.Orientation = 8;
  // Orientation 8 is the quarter turn opposite to the 6 in the table, so only the sign differs: 90
  // here, -90 there.
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfOrientation, 1), u"90\u00B0");
  image->Row.Orientation = 1;
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfOrientation, 1), u"0\u00B0");
  // A latitude ends at 90 degrees. One bad coordinate empties the whole location, although the
  // longitude and the altitude are still valid.
  image->Metadata->Fixed.GpsLatitude = 91.0f;
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfLocation, 1), u"");
  // Zero stands for no date and must not be written as a day in 1970.
  image->Metadata->Fixed.DateTaken = 0;
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfShootingDay, 1), u"");
  // Comes last because the lines above still write through this pointer. An item without any
  // metadata has to give an empty text as well.
  image->Metadata.reset();
  EXPECT_EQ(SubFolderCriterionRawText(*image, sfModel, 1), u"");
}

TEST_F(SubFolderTest, BoxesFollowTheCriteriaOfTheSearch) {
  struct Case {
    const char* name;
    std::function<void(sCriteria&)> on;
    std::vector<int32_t> boxes;
  };
  // In these criteria 0 is a valid setting that turns the criterion on, for instance a tolerance
  // of zero; a case leaves off whatever it does not mention.
  const Case cases[] = {
      {"nothing but the group", [](sCriteria&) {}, {sfGroupId}},
      {"file properties",
       [](sCriteria& c) {
         c.SameFilename = 0;
         c.SameExtension = 0;
         c.SamePath = 2;
         c.SameDay = 0;
         SetDateTimeCriterion(c.SameDateTime, 5, cuSeconds);
         SetSizeCriterion(c.SameSize, 0, cuBytes);
       },
       {sfGroupId, sfFileName, sfExtension, sfPath, sfDay, sfPeriod, sfSize}},
      // Either of the two criteria of a property lists its box.
      {"image side",
       [](sCriteria& c) {
         SetPlainCriterion(c.ImageSameProportion, 0, cuPercent);
         SetPlainCriterion(c.ImageSameDimension, 0, cuPixels);
         c.ImageSameOrientation = 0;
         c.ImageSameDeviceName = 0;
         c.ImageSameDay = 0;
         SetPeriodCriterion(c.ImageSamePeriod, 1, cuHours);
         SetGpsCriterion(c.ImageSamePositionGPS, 10, cuMetres);
       },
       {sfGroupId, sfAspectRatio, sfDimensions, sfOrientation, sfModel, sfShootingDay, sfShootingPeriod, sfLocation}},
      {"video side",
       [](sCriteria& c) {
         SetPlainCriterion(c.VideoSameProportion, 0, cuPercent);
         SetPlainCriterion(c.VideoSameDimension, 0, cuPixels);
         c.VideoSameOrientation = 0;
         c.VideoSameCodec = 1;
         SetDurationCriterion(c.VideoSameDuration, 2, cuSeconds);
         c.VideoSameBitrate = 0;
         c.VideoSameFps = 0;
       },
       {sfGroupId, sfAspectRatio, sfDimensions, sfOrientation, sfCodec, sfDuration, sfBitrate, sfFps}},
      {"audio side",
       [](sCriteria& c) {
         c.AudioSameCodec = 1;
         SetDurationCriterion(c.AudioSameDuration, 2, cuSeconds);
         c.AudioSameBitrate = 0;
         c.AudioSameSamplingRate = 0;
         c.AudioSameTitle = c.AudioSameAlbum = c.AudioSameArtist = c.AudioSameGenre = c.AudioSameComment = 0;
         c.AudioSameYear = 0;
       },
       {sfGroupId, sfCodec, sfDuration, sfBitrate, sfSampleRate, sfTitle, sfAlbum, sfArtist, sfGenre, sfComment,
        sfYear}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog takes its boxes from the criteria of the search when it is constructed, so each
    // case needs its new grid before its dialog.
    MakeGrid(Criteria(c.on));
    UnicodeString last;
    TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
    EXPECT_EQ(Order(dlg), c.boxes);
    ASSERT_FALSE(dlg.Boxes().empty());
    // Only the first box is checked; each one 24 pixels below the previous.
    for (size_t i = 0; i < dlg.Boxes().size(); ++i) {
      // The first box is the group id, which is listed in every case, so a new dialog has
      // something to build a name from.
      EXPECT_EQ(dlg.Boxes()[i]->Checked(), i == 0);
      EXPECT_EQ(dlg.Boxes()[i]->Top(), 10 + 24 * int(i));
      EXPECT_EQ(dlg.Boxes()[i]->Left(), 16);
    }
  }
  EXPECT_EQ(SubFolderCriterionCaption(sfShootingPeriod), u"Period (Metadata)");
  EXPECT_EQ(SubFolderCriterionCaption(sfFps), u"fps");
  EXPECT_EQ(SubFolderCriterionCaption(sfYear), u"Year");
}

// ---- names in both modes -----------------------------------------------------------------------

TEST_F(SubFolderTest, NamesOfTheEdgeCases) {
  MakeGrid(Criteria([](sCriteria& c) {
    c.SameFilename = 0;
    c.SameExtension = 0;
    SetPlainCriterion(c.ImageSameDimension, 0, cuPixels);
    c.AudioSameBitrate = 0;
    c.AudioSameTitle = 0;
    c.AudioSameYear = 0;
  }));
  // The first item of each group is the one that gives the name. The second ones have no metadata
  // and no dimensions, so a name taken from the wrong item would come out different.
  TScanItem* mp3 = world->Add(3, u"/music", u"a.mp3", 100);
  mp3->Metadata = std::make_unique<sItemMetadata>();
  mp3->Metadata->Fixed.Year = 2004;
  mp3->Metadata->Texts[mdTitle] = u"b";
  TScanItem* mp3b = world->Add(3, u"/music/old", u"a.mp3", 100);
  TScanItem* photo = world->Add(1, u"/p", u"x.jpg", 100);
  photo->Row.MediaWidth = 1920;
  photo->Row.MediaHeight = 1080;
  TScanItem* photoB = world->Add(1, u"/q", u"x.jpg", 100);
  TScanItem* third = world->Add(1, u"/r", u"big.jpg", 100);
  third->Row.MediaWidth = 1920;
  third->Row.MediaHeight = 1080;
  TScanItem* thirdB = world->Add(1, u"/s", u"big.jpg", 100);
  Show({world->Group(3, {mp3, mp3b}), world->Group(1, {photo, photoB}), world->Group(1, {third, thirdB})});

  struct Case {
    const char* name;
    bool nMode;
    const char16_t *prefix, *delimiter;
    std::vector<int32_t> criteria;
    std::vector<UnicodeString> names;
  };
  // How a flat name is built: for group 2 with prefix x_ and the pair [], the texts 000002 and
  // 1920x1080 are each put in brackets behind the prefix. With the single character "-", the photo
  // x has no title, so the raw result "x--" loses its last character and "x-" remains. In nested
  // mode an empty last text leaves its slash: ".jpg/".
  const Case cases[] = {
      // Nested: the folder .mp3 with 2004 below it.
      {"N: extension then year", true, u"", u"", {sfExtension, sfYear}, {u".mp3/2004", u".jpg/", u".jpg/"}},
      {"1: prefix and a pair", false, u"x_", u"[]", {sfGroupId, sfDimensions},
       {u"x_[000001][]", u"x_[000002][1920x1080]", u"x_[000003][1920x1080]"}},
      // One character: it closes each text and the last one goes.
      {"1: one character", false, u"", u"-", {sfFileName, sfTitle}, {u"a-b", u"x-", u"big-"}},
      // A criterion that does not apply still adds its delimiters.
      {"1: bit rate of a photo", false, u"", u"()", {sfFileName, sfBitrate},
       {u"(a)(0 kbps)", u"(x)()", u"(big)()"}},
      {"1: no delimiter", false, u"G", u"", {sfGroupId, sfFileName}, {u"G000001a", u"G000002x", u"G000003big"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnicodeString last;
    TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Move);
    (c.nMode ? dlg.rbNSubFoldersMode : dlg.rb1SubFolderMode)->SetChecked(true);
    // Both fields are set in every flat case, also to an empty text, because a new dialog starts
    // with the values remembered from the previous one.
    if (!c.nMode) {
      dlg.lePrefix->SetText(c.prefix);
      dlg.leDelimiter->SetText(c.delimiter);
    }
    CheckOnly(dlg, {});
    for (int32_t k : c.criteria) Box(dlg, k)->SetChecked(true);
    // The checked boxes in the case's order.
    for (size_t i = 0; i < c.criteria.size(); ++i) {
      // Finds the position of the case's criterion i among all boxes. The search ends because the
      // loop above has already used the box of each criterion.
      size_t at = 0;
      while (dlg.Boxes()[at]->Tag() != c.criteria[i]) ++at;
      // Finds the position of the i-th checked box; the counter moves on checked boxes only. A
      // mismatch means that the table lists its criteria in another order than the dialog, which
      // would make its expected names wrong.
      size_t want = 0;
      for (size_t j = 0, seen = 0; j < dlg.Boxes().size(); ++j)
        if (dlg.Boxes()[j]->Checked() && seen++ == i) want = j;
      ASSERT_EQ(at, want) << "the case lists its criteria in the boxes' order";
    }
    dlg.leParentPath->SetText(P(tmp()));
    // Calls the handler directly, without a modal loop. The parent must exist by now, as OK
    // refuses a missing folder; when it succeeds it writes both names and last through their
    // references.
    dlg.bOkClick(nullptr);
    EXPECT_EQ(dlg.ModalResult(), ui::mrOk);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(last, P(tmp()));
  }
  // The preview of the same rules, with the captions in angle brackets.
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
  CheckOnly(dlg, {sfGroupId, sfDimensions});
  dlg.lePrefix->SetText(u"x_");
  dlg.leDelimiter->SetText(u"[]");
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"x_[<Group Id>][<Dimensions>]");
  dlg.leDelimiter->SetText(u"-");
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"x_<Group Id>-<Dimensions>");
  // Nested mode joins the texts with slashes and leaves out the prefix and the delimiter, even
  // though both fields still hold their text.
  dlg.rbNSubFoldersMode->SetChecked(true);
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"<Group Id>/<Dimensions>");
  EXPECT_FALSE(dlg.lePrefix->Enabled());
  EXPECT_FALSE(dlg.leDelimiter->Enabled());
  EXPECT_TRUE(dlg.imNSubFoldersMode->Visible());
  dlg.rb1SubFolderMode->SetChecked(true);
  EXPECT_TRUE(dlg.lePrefix->Enabled() && dlg.leDelimiter->Enabled());
  EXPECT_FALSE(dlg.imNSubFoldersMode->Visible());
  // The prefix and the delimiter are remembered for the next dialog.
  EXPECT_EQ(TfCM2SubFolders::LastPrefix, u"x_");
  // This dialog was not confirmed, so the two values are remembered when the text changes and not
  // when OK is pressed.
  EXPECT_EQ(TfCM2SubFolders::LastDelimiter, u"-");
  TfCM2SubFolders next(nullptr, world->Search.get(), names, last, cm2Copy);
  EXPECT_EQ(next.lePrefix->Text(), u"x_");
  EXPECT_EQ(next.leDelimiter->Text(), u"-");
  EXPECT_EQ(next.Caption(), u"Copy to");
  EXPECT_EQ(next.leParentPath->EditLabel()->Caption(), u"Copy to:");
  EXPECT_EQ(dlg.Caption(), u"Copy to");
}

TEST_F(SubFolderTest, AGroupWithoutAVisibleItemIsNamedByItsPosition) {
  MakeGrid(Criteria([](sCriteria& c) { c.SameExtension = 0; }));
  TScanItem* a = world->Add(0, u"/x", u"a.txt", 1);
  TScanItem* b = world->Add(0, u"/y", u"a.txt", 1);
  TScanItem* c = world->Add(0, u"/x", u"c.doc", 1);
  TScanItem* d = world->Add(0, u"/y", u"c.doc", 1);
  Show({world->Group(0, {a, b}), world->Group(0, {c, d})});
  // Hidden after the grid has its groups, so the first group still counts and keeps its place but
  // has no item left to take an extension from.
  a->View->Hidden = b->View->Hidden = 1;
  for (bool nMode : {false, true}) {
    UnicodeString last;
    TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
    CheckOnly(dlg, {sfExtension});
    // A new dialog starts in the one-sub-folder mode, so the first pass needs no switch.
    if (nMode) dlg.rbNSubFoldersMode->SetChecked(true);
    else {
      dlg.lePrefix->SetText(u"p");
      dlg.leDelimiter->SetText(u"-");
    }
    dlg.leParentPath->SetText(P(tmp()));
    dlg.bOkClick(nullptr);
    // Nothing removed after the position's closing text.
    const std::vector<UnicodeString> want =
        nMode ? std::vector<UnicodeString>{u"000001/", u".doc"} : std::vector<UnicodeString>{u"p000001-", u"p.doc"};
    // The fallback is the group's position in six digits, here 000001. It keeps the closing "-" or
    // "/", while the second group, named by its extension, loses it. The second pass also shows
    // that OK replaces the list and does not append to it.
    EXPECT_EQ(names, want);
  }
}

// ---- hostile texts -----------------------------------------------------------------------------

TEST_F(SubFolderTest, HostileTextsStaySingleComponentsBelowTheParent) {
  MakeGrid(Criteria([](sCriteria&) {}));
  UnicodeString e150;
  // One UTF-16 unit but two bytes in UTF-8 each, so a limit counted in units would let this text
  // through uncut.
  for (int i = 0; i < 150; ++i) e150 += u"\u00E9";  // 300 bytes
  // The bytes e9, ff and fe are not valid UTF-8 here. They have to come out of the name unchanged,
  // which is why the expected value is built with the same conversion.
  TScanItem* song = world->Add(3, platform::FromNativeName("/m/caf\xe9"), platform::FromNativeName("s\xff\xfe.mp3"), 1);
  song->Metadata = std::make_unique<sItemMetadata>();
  auto& t = song->Metadata->Texts;
  t[mdTitle] = u"AC/DC";
  t[mdAlbum] = u"..";
  t[mdArtist] = u"a\\b:c*d?e\"f<g>h|i";
  // The length is given because the text has a NUL inside; built from the pointer alone it would
  // end after the x.
  t[mdGenre] = UnicodeString(u"x\0y", 3);
  t[mdComment] = e150;
  // Without its extension ".jpg" this name is "..", which as a component would lead to the folder
  // above.
  TScanItem* photo = world->Add(1, u"/p", u"...jpg", 1);
  photo->Metadata = std::make_unique<sItemMetadata>();
  // Only the slashes are replaced here: "..%..%x" is an ordinary name, so its dots can stay. Dots
  // turn into % when a text consists of nothing but "." or "..".
  photo->Metadata->Texts[mdCameraMaker] = u"../../x";
  TScanItem* dot = world->Add(1, u"/p", u"..jpg", 1);
  dot->Metadata = std::make_unique<sItemMetadata>();
  // Either text alone would be "."; the maker and the model are joined first, so the check has to
  // look at the joined text "..".
  dot->Metadata->Texts[mdCameraMaker] = u".";
  dot->Metadata->Texts[mdCameraModel] = u".";
  TScanItem* longName = world->Add(0, u"/l", UnicodeString(300, u'n') + u".txt", 1);

  const UnicodeString e127 = e150.substr(0, 127);  // 254 bytes: the next character would pass 255
  struct Case {
    TScanItem* master;
    std::vector<int32_t> criteria;
    UnicodeString name;
    size_t parts;
  };
  const Case cases[] = {
      {song, {sfTitle, sfAlbum, sfArtist, sfGenre, sfComment}, u"AC%DC/%%/a%b%c%d%e%f%g%h%i/x%y/" + e127, 5},
      {song, {sfFileName, sfPath}, platform::FromNativeName("s\xff\xfe/%m%caf\xe9"), 2},
      {photo, {sfFileName, sfModel}, u"%%/..%..%x", 2},
      // The name "..jpg" and the model "." + "." are texts "." and "..".
      {dot, {sfFileName, sfModel}, u"%/%%", 2},
      {longName, {sfFileName}, UnicodeString(255, u'n'), 1},
  };
  const UnicodeString parent = P(tmp());
  for (size_t g = 0; g < std::size(cases); ++g) {
    const Case& c = cases[g];
    SCOPED_TRACE(g);
    // Nested mode with an empty prefix and delimiter, so the slashes between the texts are the
    // only separators and the number of parts equals the number of criteria.
    const UnicodeString name = SubFolderName(c.master, c.criteria, 1, SubFolderDelimitersOf(true, u"", u""));
    EXPECT_EQ(name, c.name);
    ExpectSingleComponents(name, c.parts);
    // Takes the name on to the step a file job uses to work out its target, so the test covers the
    // resulting path as well as the text.
    const sJobTarget target = JobTargetOf(*c.master, parent, &name, false);
    EXPECT_EQ(target.Error, 0u);
    // A search that may match at position 0 only, which means "starts with". The added slash keeps
    // a neighbouring folder whose name merely begins like the parent from passing.
    EXPECT_EQ(target.Path().rfind(parent + u"/", 0), 0u);
    EXPECT_EQ(Split(target.Relative).size(), c.parts);
  }
  // Cuts never split a character: two-byte, four-byte, and a lone byte of a non-UTF-8 name.
  UnicodeString smile63;
  // Each of these takes four bytes in UTF-8 and two UTF-16 units. A 64th would reach 256 bytes, so
  // the cut has to drop it whole and must not leave half a pair behind.
  for (int i = 0; i < 63; ++i) smile63 += u"\U0001F600";  // 252 bytes
  const UnicodeString smile64 = smile63 + u"\U0001F600";
  // 254 letters and two lone bytes make 256; the cut keeps the first lone byte as number 255 and
  // drops the second.
  const UnicodeString raw255 = platform::FromNativeName(std::string(254, 'r') + "\xff\xfe");
  // The last pair shows that each component is measured on its own: both sides of the slash are
  // cut and the slash stays.
  for (auto [in, out] : {std::pair<UnicodeString, UnicodeString>{e150, e127}, {smile64, smile63},
                         {UnicodeString(255, u'a') + u"\u00E9", UnicodeString(255, u'a')},
                         {raw255, platform::FromNativeName(std::string(254, 'r') + "\xff")},
                         {e150 + u"/" + smile64, e127 + u"/" + smile63}})
    EXPECT_EQ(CutSubFolderComponents(in), out);
  // In the one-sub-folder mode the whole name is one component, cut at 255 bytes.
  const UnicodeString one = SubFolderName(song, {sfComment, sfComment}, 1, SubFolderDelimitersOf(false, u"", u""));
  // The comment is used twice and there is no delimiter, so 600 bytes stand in one component. The
  // cut leaves 127 letters, 254 bytes, the same as for a single comment.
  ExpectSingleComponents(one, 1);
  EXPECT_EQ(one, e127);
  // A prefix is the user's own text; a job keeps it below the parent or refuses it.
  for (const char16_t* prefix : {u"../", u"a/../../"}) {
    // The second prefix goes down into a, back up to the parent and then out of it, so looking at
    // the start of the name would not be enough to refuse it.
    const UnicodeString name = SubFolderName(song, {sfTitle}, 1, SubFolderDelimitersOf(false, prefix, u""));
    EXPECT_EQ(JobTargetOf(*song, parent, &name, false).Error, platform::ERROR_INVALID_NAME);
  }
}

// ---- the dialog --------------------------------------------------------------------------------

TEST_F(SubFolderTest, DelimiterLosesWhatAFileNameCannotHold) {
  MakeGrid(Criteria([](sCriteria& c) { c.SameExtension = 0; }));
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
  // Room for one closing character, or for an opening and a closing one.
  EXPECT_EQ(dlg.leDelimiter->MaxLength(), 2);
  dlg.leDelimiter->UserType(u":");
  EXPECT_EQ(dlg.leDelimiter->Text(), u"");
  // The refused colon typed next must leave the bracket that is already there.
  dlg.leDelimiter->UserType(u"[");
  dlg.leDelimiter->UserType(u":");
  EXPECT_EQ(dlg.leDelimiter->Text(), u"[");
  dlg.leDelimiter->UserType(u"]");
  EXPECT_EQ(dlg.leDelimiter->Text(), u"[]");
  EXPECT_EQ(TfCM2SubFolders::LastDelimiter, u"[]");
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"[<Group Id>]");
  // A pasted text loses every such character, first to last.
  dlg.leDelimiter->SetText(UnicodeString(u"\"*/:<>?\\|\0", 10));
  // The text set above has ten characters, the last one a NUL, which is why its length is given;
  // all ten have to go.
  EXPECT_EQ(dlg.leDelimiter->Text(), u"");
  // The filter itself has no length limit: three characters stay here, although the field takes
  // two.
  EXPECT_EQ(FilterSubFolderDelimiter(u"a/b:c"), u"abc");
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"<Group Id>");
  // The prefix is kept as typed.
  dlg.lePrefix->UserType(u"a:/");
  // Unlike the delimiter, the prefix may hold a colon or a slash at this point; whether the path
  // is acceptable is decided when the target of a job is worked out.
  EXPECT_EQ(TfCM2SubFolders::LastPrefix, u"a:/");
}

TEST_F(SubFolderTest, MissingParentFolderShowsTheErrorAndKeepsTheDialogOpen) {
  MakeGrid(Criteria([](sCriteria&) {}));
  TScanItem* a = world->Add(0, u"/x", u"a", 1);
  Show({world->Group(0, {a, world->Add(0, u"/y", u"a", 1)})});
  TScanDrawGrid::LastFolder = u"/before";
  UnicodeString seenPath;
  std::vector<UnicodeString> steps;
  auto previous = ui::Application->OnModalShown;
  // Runs while the dialog is open in its modal loop, so the test can act as the user from inside
  // ShowDialog.
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    auto* dlg = dynamic_cast<TfCM2SubFolders*>(f);
    // The error messages are modal forms too and pass through this hook. They go on to the
    // previous handler, and their texts are found in host->Boxes afterwards.
    if (!dlg) return previous(f);
    seenPath = dlg->leParentPath->Text();
    // A folder that does not exist, an empty path and a relative one. After each OK the result
    // must still be mrNone, which is what keeps the modal loop running.
    for (const UnicodeString& bad : {P(tmp() / "missing"), UnicodeString(), UnicodeString(u"relative")}) {
      dlg->leParentPath->SetText(bad);
      dlg->bOk->Click();
      steps.push_back(dlg->ModalResult() == ui::mrNone ? u"open" : u"closed");
    }
    // An existing folder at last; this OK ends ShowDialog.
    dlg->leParentPath->SetText(P(tmp()));
    dlg->bOk->Click();
  };
  const ui::TModalResult r = TfCM2SubFolders::ShowDialog(world->Search.get(), names, TScanDrawGrid::LastFolder, cm2Copy);
  // The hook refers to local variables of this test, so it must not stay installed after they are
  // gone.
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(r, ui::mrOk);
  EXPECT_EQ(seenPath, u"/before");
  EXPECT_EQ(steps, std::vector<UnicodeString>(3, u"open"));
  // One message for each of the three refused paths, all with the same text.
  EXPECT_EQ(host->Boxes, std::vector<UnicodeString>(3, LangText(10870)));
  EXPECT_EQ(TScanDrawGrid::LastFolder, P(tmp()));
  EXPECT_EQ(names, std::vector<UnicodeString>{u"000001"});

  // Cancel hands nothing back and leaves the last folder.
  names.clear();
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* dlg = dynamic_cast<TfCM2SubFolders*>(f)) {
      // Changes the path before cancelling, so the test would notice if the typed folder were
      // taken over without OK.
      dlg->leParentPath->SetText(u"/elsewhere");
      dlg->bCancel->Click();
    }
  };
  EXPECT_EQ(TfCM2SubFolders::ShowDialog(world->Search.get(), names, TScanDrawGrid::LastFolder, cm2Move), ui::mrCancel);
  ui::Application->OnModalShown = previous;
  // The list was emptied before this second dialog, so the name from the confirmed one cannot hide
  // a wrong result.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(TScanDrawGrid::LastFolder, P(tmp()));
}

TEST_F(SubFolderTest, ParentFolderPickerStartsInTheLastFolder) {
  MakeGrid(Criteria([](sCriteria&) {}));
  UnicodeString last = P(tmp());
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
  UnicodeString shownFolder;
  bool pickFolders = false;
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* od = dynamic_cast<ui::TOpenDialog*>(f)) {
      shownFolder = od->DefaultFolder();
      pickFolders = od->PickFolders();
      // This folder need not exist: the picker's answer goes into the field unchecked, and the
      // check is made on OK.
      od->SetFiles({u"/chosen"});
      od->SetModalResult(ui::mrOk);
    }
  };
  dlg.bPath->Click();
  EXPECT_EQ(dlg.leParentPath->Text(), u"/chosen");
  // A cancelled second pick has to leave the folder of the first one in the field.
  ui::Application->OnModalShown = [&](ui::TForm* f) { f->SetModalResult(ui::mrCancel); };
  dlg.bPath->Click();
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(dlg.leParentPath->Text(), u"/chosen");
  EXPECT_EQ(shownFolder, P(tmp()));
  EXPECT_TRUE(pickFolders);
  EXPECT_EQ(last, P(tmp())) << "only OK changes the last folder";
}

TEST_F(SubFolderTest, OrderMenuMovesCheckedBoxesPastUncheckedOnes) {
  MakeGrid(Criteria([](sCriteria& c) {
    c.SameFilename = 0;
    c.SameExtension = 0;
    SetSizeCriterion(c.SameSize, 0, cuBytes);
  }));
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
  // Of these four boxes the group id is already checked and the extension is checked next, so an
  // unchecked box lies between the two checked ones.
  ASSERT_EQ(Order(dlg), (std::vector<int32_t>{sfGroupId, sfFileName, sfExtension, sfSize}));
  Box(dlg, sfExtension)->SetChecked(true);
  dlg.leDelimiter->SetText(u"-");

  // What the menu offers on each place, and a pick.
  struct Offer {
    bool upShown, up, down, selectAll;
  };
  // Opens the context menu on a control and answers it with the given entry, or with none for
  // null. The state of the entries is read inside the hook, while the menu is open, because it
  // depends on the control it was opened on.
  auto open = [&](ui::TControl* on, ui::TMenuItem* pick) {
    Offer o{};
    auto previous = ui::PopupPickHook;
    ui::PopupPickHook = [&](ui::TPopupMenu* m) -> ui::TMenuItem* {
      // The scroll box and all its check boxes share one menu.
      EXPECT_EQ(m, dlg.pmCriteria);
      o = {dlg.miUp->Visible() && dlg.miDown->Visible() && dlg.miSeparator->Visible(), dlg.miUp->Enabled(),
           dlg.miDown->Enabled(), dlg.miSelectAll->Visible()};
      return pick;
    };
    on->ContextPopup(4, 4);
    ui::PopupPickHook = previous;
    return o;
  };
  struct Case {
    int32_t on;  // -1: the scroll box
    bool upShown, up, down;
  };
  // A checked box can move if another checked box lies in that direction: the group id has the
  // extension below it, and the extension has the group id above it. Unchecked boxes show the
  // entries but cannot move, and the empty area hides them.
  for (const Case& c : {Case{-1, false, false, false}, Case{sfGroupId, true, false, true},
                        Case{sfFileName, true, false, false}, Case{sfExtension, true, true, false},
                        Case{sfSize, true, false, false}}) {
    SCOPED_TRACE(c.on);
    ui::TControl* on = c.on < 0 ? static_cast<ui::TControl*>(dlg.sbCriteria) : Box(dlg, c.on);
    const Offer o = open(on, nullptr);
    EXPECT_EQ(o.upShown, c.upShown);
    if (c.upShown) {
      EXPECT_EQ(o.up, c.up);
      EXPECT_EQ(o.down, c.down);
    }
    EXPECT_TRUE(o.selectAll);
  }
  // Down on the group id: it changes place with the extension, over the unchecked name.
  TCheckBox* id = Box(dlg, sfGroupId);
  TCheckBox* ext = Box(dlg, sfExtension);
  // The swap has to exchange the tab order along with the position, or the Tab key would no longer
  // follow the boxes from top to bottom.
  const int idTop = id->Top(), extTop = ext->Top(), idTab = id->TabOrder(), extTab = ext->TabOrder();
  open(id, dlg.miDown);
  EXPECT_EQ(Order(dlg), (std::vector<int32_t>{sfExtension, sfFileName, sfGroupId, sfSize}));
  EXPECT_EQ(id->Top(), extTop);
  EXPECT_EQ(ext->Top(), idTop);
  EXPECT_EQ(id->TabOrder(), extTab);
  EXPECT_EQ(ext->TabOrder(), idTab);
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"<File extension>-<Group Id>");
  // Up on the size, once checked: it changes place with the group id just above it.
  Box(dlg, sfSize)->SetChecked(true);
  open(Box(dlg, sfSize), dlg.miUp);
  EXPECT_EQ(Order(dlg), (std::vector<int32_t>{sfExtension, sfFileName, sfSize, sfGroupId}));
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"<File extension>-<File size>-<Group Id>");
  // Unselect all leaves nothing to build; select all checks every box.
  open(dlg.sbCriteria, dlg.miUnselectAll);
  // Without a checked box there is no text to make a name from, so OK is locked and the preview is
  // empty.
  EXPECT_TRUE(dlg.CheckedCriteria().empty());
  EXPECT_FALSE(dlg.bOk->Enabled());
  EXPECT_EQ(dlg.lDestSubFolders->Caption(), u"");
  open(id, dlg.miSelectAll);
  EXPECT_EQ(dlg.CheckedCriteria(), Order(dlg));
  EXPECT_TRUE(dlg.bOk->Enabled());
  // The names follow the list order.
  TScanItem* a = world->Add(0, u"/x", u"a.txt", 7);
  // The groups arrive after the dialog was built, so the names have to be made from the results as
  // they are when OK is pressed.
  Show({world->Group(0, {a, world->Add(0, u"/y", u"a.txt", 7)})});
  dlg.leParentPath->SetText(P(tmp()));
  dlg.bOkClick(nullptr);
  // Extension, name, size and group id, in the order the two moves left behind; the "-" after the
  // last text is dropped.
  EXPECT_EQ(names, std::vector<UnicodeString>{u".txt-a-7-000001"});
}

TEST_F(SubFolderTest, WheelScrollsTheCriteriaOneLinePerTurn) {
  // Switches on enough criteria for fifteen boxes. At 24 pixels each the last one starts at 10 +
  // 14 x 24 = 346, below the visible part of the list.
  MakeGrid(Criteria([](sCriteria& c) {
    c.SameFilename = c.SameExtension = c.SamePath = c.SameDay = 0;
    SetSizeCriterion(c.SameSize, 0, cuBytes);
    c.AudioSameTitle = c.AudioSameAlbum = c.AudioSameArtist = c.AudioSameGenre = c.AudioSameComment = 0;
    c.AudioSameYear = c.AudioSameSamplingRate = c.AudioSameBitrate = 0;
    SetDateTimeCriterion(c.SameDateTime, 5, cuSeconds);
  }));
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Copy);
  dlg.Show();
  ui::TControlScrollBar* bar = dlg.sbCriteria->VertScrollBar();
  ASSERT_GT(bar->Range(), bar->Page()) << "more boxes than the box shows";
  // The step is read from the bar, so the test does not depend on its size in pixels.
  const int line = bar->Increment();
  dlg.sbCriteria->DoMouseWheel(0, -240, {20, 20});  // a fast turn is still one line
  EXPECT_EQ(bar->Position(), line);
  dlg.sbCriteria->DoMouseWheel(0, -120, {20, 20});
  EXPECT_EQ(bar->Position(), 2 * line);
  dlg.sbCriteria->DoMouseWheel(0, 120, {20, 20});
  EXPECT_EQ(bar->Position(), line);
  dlg.Hide();
}

// ---- end to end --------------------------------------------------------------------------------

TEST_F(SubFolderTest, MoveAndCopyPutEachGroupIntoItsFolder) {
  // The content differs from group to group, so a file that lands in the folder of another group
  // is noticed by its bytes.
  const std::string kA(70000, 'a'), kB = "bbbb", kC = "cc";
  struct Case {
    const char* name;
    eItemAction action;
    bool nMode;
    std::vector<int32_t> criteria;
    // Where the selected files of group 1, 2 and 3 go, below the parent.
    std::vector<std::string> dest;
  };
  const Case cases[] = {
      {"move, nested", eItemAction::MoveToSeparateFolders, true, {sfGroupId, sfExtension},
       {"000001/.mp3", "000002/.txt", "000003/.txt"}},
      {"copy, one folder", eItemAction::CopyToSeparateFolders, false, {sfGroupId, sfFileName},
       {"G_[000001][song]", "G_[000002][notes]", "G_[000003][other]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp() / "files", parent = tmp() / "parent";
    // Both cases use the same two folders, so the second one must not find the files of the first.
    // The parent is made again because OK refuses a missing one.
    fs::remove_all(root);
    fs::remove_all(parent);
    fs::create_directories(parent);
    grid.reset();
    MakeGrid(Criteria([](sCriteria& k) {
      k.SameFilename = 0;
      k.SameExtension = 0;
    }));
    form->Show();
    std::map<std::string, TScanItem*> items;
    std::map<std::string, std::string> bytes;
    std::vector<TGroupItems*> groups;
    for (const auto& files : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"a/song.mp3", kA}, {"b/song.mp3", kA}, {"c/song copy.mp3", kA}},
             {{"a/notes.txt", kB}, {"d/notes.txt", kB}},
             {{"a/other.txt", kC}, {"e/other.txt", kC}}}) {
      std::vector<TScanItem*> list;
      for (const auto& [rel, content] : files) {
        WriteAll(root / rel, content);
        TScanItem* it = world->Add(0, P((root / rel).parent_path()), P((root / rel).filename()), content.size());
        // Takes the write time from the file just made, so the item's recorded times agree with
        // the disk when the job starts.
        uint64_t lastWrite = 0;
        GetFileInfo(it->GetPathFilename(), nullptr, nullptr, nullptr, &lastWrite);
        it->Row.FileDate = it->LastWrite = lastWrite;
        items[rel] = it;
        bytes[rel] = content;
        list.push_back(it);
      }
      groups.push_back(world->Group(0, list));
    }
    Show(groups);
    // The first file of each group is left out. It stays in place and gives the folder its name:
    // "song copy.mp3" goes to the folder called [song].
    const std::vector<std::string> selected = {"b/song.mp3", "c/song copy.mp3", "d/notes.txt", "e/other.txt"};
    for (const std::string& rel : selected) ASSERT_TRUE(grid->AddToSelection(items[rel]));

    auto previous = ui::Application->OnModalShown;
    ui::Application->OnModalShown = [&](ui::TForm* f) {
      auto* dlg = dynamic_cast<TfCM2SubFolders*>(f);
      if (!dlg) return previous(f);
      (c.nMode ? dlg->rbNSubFoldersMode : dlg->rb1SubFolderMode)->SetChecked(true);
      // Set in both cases on purpose: the nested names must come out without them, as
      // "000001/.mp3".
      dlg->lePrefix->SetText(u"G_");
      dlg->leDelimiter->SetText(u"[]");
      CheckOnly(*dlg, c.criteria);
      dlg->leParentPath->SetText(P(parent));
      dlg->bOk->Click();
    };
    // Opens the dialog modally, where the hook above fills it in and confirms it; the job is
    // started after that.
    grid->RunItemAction(c.action);
    ui::Application->OnModalShown = previous;
    // The job goes on after RunItemAction has returned and needs messages to be handled, so the
    // test pumps them until the grid reports the end, for 30 seconds at most.
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !grid->IsJobRunning(); }, 30000));

    const bool move = c.action == eItemAction::MoveToSeparateFolders;
    const std::map<std::string, size_t> groupOf = {
        {"b/song.mp3", 0}, {"c/song copy.mp3", 0}, {"d/notes.txt", 1}, {"e/other.txt", 2}};
    for (const auto& [rel, g] : groupOf) {
      SCOPED_TRACE(rel);
      // The files keep their own names below the group's folder, so the two files of group 1 lie
      // side by side.
      const fs::path to = parent / c.dest[g] / fs::path(rel).filename();
      EXPECT_EQ(ReadAll(to), bytes[rel]);
      EXPECT_EQ(std::hash<std::string>()(ReadAll(to)), std::hash<std::string>()(bytes[rel]));
      EXPECT_EQ(fs::exists(root / rel), !move);
      // An item that was moved changes its status to 4; a copied one keeps 0, as its file is still
      // in place.
      EXPECT_EQ(int(items[rel]->View->Status), move ? 4 : 0);
    }
    // The masters stay where they were, and nothing else was made.
    for (const char* rel : {"a/song.mp3", "a/notes.txt", "a/other.txt"}) EXPECT_EQ(ReadAll(root / rel), bytes[rel]);
    // Counts through all levels, so a file put in a wrong place or copied twice would raise the
    // sum above the four selected ones.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(parent)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(TScanDrawGrid::LastFolder, P(parent));
    EXPECT_EQ(host->Boxes.back(), LangText(11495));
    // Emptied so that the check of the last message in the second case cannot be met by the one
    // from the first.
    host->Boxes.clear();
  }
}

TEST_F(SubFolderTest, CancelledDialogStartsNoJob) {
  MakeGrid(Criteria([](sCriteria&) {}));
  const fs::path root = tmp() / "f";
  WriteAll(root / "a/x", "x");
  WriteAll(root / "b/x", "x");
  TScanItem* a = world->Add(0, P(root / "a"), u"x", 1);
  TScanItem* b = world->Add(0, P(root / "b"), u"x", 1);
  Show({world->Group(0, {a, b})});
  ASSERT_TRUE(grid->AddToSelection(b));
  auto previous = ui::Application->OnModalShown;
  int shown = 0;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    // Counts just the sub-folder dialog, but cancels whatever form is shown, so the test cannot
    // hang in a modal loop.
    if (dynamic_cast<TfCM2SubFolders*>(f)) ++shown;
    f->SetModalResult(ui::mrCancel);
  };
  grid->RunItemAction(eItemAction::MoveToSeparateFolders);
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(grid->IsJobRunning());
  EXPECT_EQ(ReadAll(root / "b/x"), "x");
  EXPECT_EQ(int(b->View->Status), 0);
}

TEST_F(SubFolderTest, PopupEntriesOpenTheDialogInTheirMode) {
  MakeGrid(Criteria([](sCriteria&) {}));
  TScanItem* a = world->Add(0, u"/x", u"a", 1);
  TScanItem* b = world->Add(0, u"/y", u"a", 1);
  Show({world->Group(0, {a, b})});
  form->Show();
  ASSERT_TRUE(grid->AddToSelection(b));
  sGridMenu& m = grid->GridMenu();
  // Finds the entry by the start of its caption, so text behind the translated part does not
  // matter. Returns null if the sub-menu has no such entry, which the caller asserts.
  auto entry = [](ui::TMenuItem* sub) -> ui::TMenuItem* {
    for (int i = 0; i < sub->Count(); ++i)
      if (sub->Items(i)->Caption().rfind(LangText(11234), 0) == 0) return sub->Items(i);
    return nullptr;
  };
  // The same entry exists under both sub-menus; the caption of the dialog that opens tells which
  // of the two modes it was given.
  for (auto [sub, caption] : {std::pair<ui::TMenuItem*, int32_t>{m.CopyTo, 11231}, {m.MoveTo, 11230}}) {
    ui::TMenuItem* pick = entry(sub);
    ASSERT_NE(pick, nullptr);
    std::vector<UnicodeString> shown;
    auto previous = ui::Application->OnModalShown;
    ui::Application->OnModalShown = [&](ui::TForm* f) {
      if (auto* dlg = dynamic_cast<TfCM2SubFolders*>(f)) shown.push_back(dlg->Caption());
      f->SetModalResult(ui::mrCancel);
    };
    // Chooses the entry in place of a user when the popup opens. The hook and the modal handler
    // refer to variables of this pass, so both are taken out again before the pass ends.
    ui::PopupPickHook = [&](ui::TPopupMenu*) { return pick; };
    // The middle of a cell keeps the click inside it, whatever the sizes of columns and rows.
    const ui::TRect r = grid->CellRect(2, 1);
    grid->ContextPopup((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    ui::PopupPickHook = nullptr;
    ui::Application->OnModalShown = previous;
    EXPECT_EQ(shown, std::vector<UnicodeString>{LangText(caption)});
    EXPECT_FALSE(grid->IsJobRunning());
  }
}

// ---- pictures ----------------------------------------------------------------------------------

// A search of every kind, some boxes checked and reordered, the nested mode.
void FillForPicture(TfCM2SubFolders& dlg) {
  dlg.rbNSubFoldersMode->SetChecked(true);
  // Adds to the boxes checked at the start, so the group id stays on and four texts appear in the
  // preview.
  for (TCheckBox* b : dlg.Boxes())
    if (b->Tag() == sfExtension || b->Tag() == sfYear || b->Tag() == sfArtist) b->SetChecked(true);
  // The folder need not exist, as the picture tests do not press OK.
  dlg.leParentPath->SetText(u"/home/user/Music/Sorted");
}

// Besides returning the criteria this sets the global theme values, so it has to run before the
// dialog is built; the picture tests do so by calling it inside MakeGrid.
sCriteria PictureCriteria() {
  // The colours and font of the program's light theme.
  ThemeValues.ColorMsgBoxTopBack = 0xF7F9FC;
  ThemeValues.ColorMsgBoxBottomBack = 0xDCE6F2;
  ThemeValues.ColorLabelFont = 0x1A2433;
  ThemeValues.DefaultFont = TFontSpec{u"DejaVu Sans", 0, 9, 0, 0x1A2433};
  sCriteria c{};
  c.SetAllOff();
  c.Mode = 1;
  c.Audios = 1;
  c.SameExtension = 0;
  c.AudioSameArtist = c.AudioSameAlbum = c.AudioSameYear = 0;
  SetDurationCriterion(c.AudioSameDuration, 2, cuSeconds);
  c.AudioSameBitrate = c.AudioSameSamplingRate = c.AudioSameTitle = c.AudioSameGenre = 0;
  c.AudioSameCodec = 1;
  c.CalculateConstants();
  return c;
}

TEST_F(SubFolderTest, RenderOfTheDialog) {
  MakeGrid(PictureCriteria());
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Move);
  FillForPicture(dlg);
  const fs::path out = fs::path(ZELKORA_TEST_ARTIFACTS);
  fs::create_directories(out);
  // Shown first so that the picture is taken of the dialog in its visible state.
  dlg.Show();
  std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(&dlg));
  ASSERT_TRUE(shot);
  // Lower bounds and not exact sizes, so a larger dialog does not fail the test.
  EXPECT_GE(shot->Width(), 703);
  EXPECT_GE(shot->Height(), 416);
  // The file is left among the test artifacts to be looked at; the test itself checks that it was
  // written, not what it shows.
  EXPECT_TRUE(ui::RenderToPng(&dlg, P(out / "subfolders-dialog.png")));
  dlg.Hide();
}

TEST_F(SubFolderTest, ScreenshotOfTheDialogUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "subfolders_dialog_xvfb.png";
  // The size and depth are those of the virtual screen. Unlike the test above, the picture is then
  // taken from a display and shows what really got there.
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  MakeGrid(PictureCriteria());
  UnicodeString last;
  TfCM2SubFolders dlg(nullptr, world->Search.get(), names, last, cm2Move);
  FillForPicture(dlg);
  dlg.Show();
  // Gives the window about 300 ms to appear and paint. Qt's events and the platform's messages are
  // two separate queues here, so each round serves both; grabbing too early could catch an
  // unpainted window.
  for (int i = 0; i < 30; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Grabs the dialog's own window by its id and not the whole screen, so the width below is that
  // of the dialog.
  QPixmap pix = screen->grabWindow(dlg.Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  EXPECT_GE(pix.width(), 703);
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
  dlg.Hide();
}

}  // namespace
