// The information panel: its rows from media records and item facts, the number texts, the
// map address checks, and the grid's columns, GPS row and map click.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "media/IdCards.h"
#include "results/ExifStringGrid.h"
#include "results/ScanGridDraw.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

// Zips labels and values by index so a failed comparison prints whole rows. The loop runs over
// Labels, so Values must have at least as many entries. Position and altitude are separate fields
// and do not pass through here.
Rows Pairs(const TItemInfoRows& r) {
  Rows out;
  for (size_t i = 0; i < r.Labels.size(); ++i) out.emplace_back(r.Labels[i], r.Values[i]);
  return out;
}

// A FILETIME counts 100 ns ticks from 1601, so the 11644473600 seconds up to 1970 are added before
// scaling by 10000000. 1684318830 becomes 133287924300000000, which is then split into its low and
// high 32 bits.
platform::FILETIME UnixToFileTime(uint64_t unix) {
  const uint64_t v = (unix + 11644473600ull) * 10000000ull;
  platform::FILETIME ft;
  ft.dwLowDateTime = uint32_t(v);
  ft.dwHighDateTime = uint32_t(v >> 32);
  return ft;
}

class ExifPanelTest : public GridTest {};

TEST_F(ExifPanelTest, DurationAndNumberTexts) {
  EXPECT_EQ(DurationText(0), u"00:00");
  // Milliseconds are cut, not rounded: 65999 ms is 65 whole seconds, hence 01:05. The hour field
  // appears from 3600000 ms on and has no leading zero.
  EXPECT_EQ(DurationText(65999), u"01:05");
  EXPECT_EQ(DurationText(3599999), u"59:59");
  EXPECT_EQ(DurationText(3600000), u"1:00:00");
  EXPECT_EQ(DurationText(3600000 + 61000), u"1:01:01");

  // The coordinates are floats widened to double, so the float's own error shows once 15
  // significant digits are written: 48.8566f reads 48.8566017150879.
  EXPECT_EQ(PlainNumberText(double(48.8566f)), u"48.8566017150879");
  EXPECT_EQ(PlainNumberText(double(2.3522f)), u"2.35220003128052");
  EXPECT_EQ(PlainNumberText(-33.5), u"-33.5");
  // Small numbers must not switch to an exponent such as 1e-05, because the map address check
  // refuses an exponent. Negative zero loses its sign, and NaN gives an empty text.
  EXPECT_EQ(PlainNumberText(0.00001), u"0.00001");
  EXPECT_EQ(PlainNumberText(-0.0), u"0");
  EXPECT_EQ(PlainNumberText(180), u"180");
  EXPECT_EQ(PlainNumberText(std::nan("")), u"");
}

TEST_F(ExifPanelTest, PhotoRowsInTheImagePool) {
  TMediaInfo info;
  info.Present = MI_RATING | MI_KEYWORDS | MI_CAMERA | MI_EXPOSURE | MI_ISO | MI_FNUMBER | MI_FOCAL | MI_GPS |
                 MI_TITLE | MI_YEAR;
  info.Rating = 3;
  info.Keywords = u"sea; sky";
  info.DateTaken = UnixToFileTime(1684318830);  // 2023-05-17 10:20:30
  info.CameraModel = u"X100";
  info.CameraSerial = u"77";
  info.ExposureNum = 1;
  info.ExposureDen = 250;
  info.ISO = 200;
  info.FNumber = 2.8;
  info.FocalLength = 23;
  info.Title = u"Bay";
  info.Year = 2023;
  info.Width = 4000;  // not shown outside the any-file pool
  info.Height = 3000;
  info.GpsLatitude = 48.8566f;
  info.GpsLongitude = 2.3522f;
  info.GpsAltitude = 35;
  TItemInfoFacts item;
  item.PoolKind = 1;
  item.Family = 1;
  item.Orientation = 6;
  // This one field serves two rows: for the image here it becomes "Color depth", and for the video
  // and audio items of the next test it becomes "Channels".
  item.ChannelsOrDepth = 24;
  const TItemInfoRows r = BuildItemInfoRows(info, item, 0);
  // The comparison covers the order of the rows as well as their texts. Rating 3 gives three
  // filled and two empty stars, orientation 6 gives -90°, and the F number and focal length get
  // two decimals.
  const Rows expected = {
      {u"Rating", u"\u2605\u2605\u2605\u2606\u2606"},
      {u"Keywords", u"sea; sky"},
      {u"Date", u"17/05/2023 10:20:30"},
      {u"Model", u"X100 SN:77"},
      {u"Orientation", u"-90\u00B0"},
      {u"Exposure time", u"1/250 s"},
      {u"ISO", u"200"},
      {u"F Number", u"F/2.80"},
      {u"Focal length", u"23.00 mm"},
      {u"Title", u"Bay"},
      {u"Year", u"2023"},
      {u"Color depth", u"24"},
  };
  EXPECT_EQ(Pairs(r), expected);
  // The position is not among the labelled rows. It comes back in its own fields, which the grid's
  // FillRows takes as separate arguments to build the GPS row.
  ASSERT_TRUE(r.HasGps);
  EXPECT_EQ(r.Latitude, u"48.8566017150879");
  EXPECT_EQ(r.Longitude, u"2.35220003128052");
  ASSERT_TRUE(r.HasAltitude);
  EXPECT_EQ(r.Altitude, u"35");
}

TEST_F(ExifPanelTest, VideoAndAudioRowsByPool) {
  TMediaInfo info;
  info.Width = 1920;
  info.Height = 1080;
  info.DurationMs = 65000;
  info.BitRate = 1500000;
  info.FrameRate = 29970;
  info.Channels = 2;
  TItemInfoFacts video;
  // The item's facts differ from the media record on purpose, so each expected text shows its
  // source. In the video pool the item wins: 1200000 gives 1200 kbps, 25000 gives 25.0000 fps, and
  // there are 6 channels.
  video.PoolKind = 2;
  video.Family = 2;
  video.CodecId = 1;
  video.Quality = 1200000;
  video.Rate = 25000;
  video.ChannelsOrDepth = 6;
  const Rows inVideoPool = {
      {u"Codec", CodecName(1)},
      {u"Bitrate", u"1200 kbps"},
      {u"Frame rate", u"25.0000 fps"},
      {u"Channels", u"6"},
  };
  EXPECT_EQ(Pairs(BuildItemInfoRows(info, video, 0)), inVideoPool);

  TItemInfoFacts anyFile = video;
  // The same item in pool kind 0 takes its figures from the media record instead: 1500000 gives
  // 1500 kbps, 29970 gives 29.9700 fps, and there are 2 channels. The codec row goes, while
  // dimensions and duration appear.
  anyFile.PoolKind = 0;
  const Rows inAnyFile = {
      {u"Dimensions", u"1920x1080"},
      {u"Duration", u"01:05"},
      {u"Bitrate", u"1500 kbps"},
      {u"Frame rate", u"29.9700 fps"},
      {u"Channels", u"2"},
  };
  EXPECT_EQ(Pairs(BuildItemInfoRows(info, anyFile, 0)), inAnyFile);

  TMediaInfo tags;
  tags.Present = MI_TITLE | MI_ARTIST | MI_ALBUM | MI_TRACK | MI_GENRE | MI_COMMENT;
  tags.Title = u"Song";
  tags.Artist = u"Band";
  tags.Album = u"LP";
  tags.Track = 4;
  tags.Genre = u"Jazz";
  tags.Comment = u"live";
  TItemInfoFacts audio;
  audio.PoolKind = 3;
  audio.Family = 3;
  audio.Rate = 44100;
  audio.ChannelsOrDepth = 2;
  // Track follows Title although the artist was set first: the row order is fixed by the builder,
  // not by the flags or the assignments. Rate is plain hertz here, not thousandths as it is for
  // video.
  const Rows audioRows = {
      {u"Title", u"Song"}, {u"Track", u"4"},      {u"Artist", u"Band"},     {u"Album", u"LP"},
      {u"Genre", u"Jazz"}, {u"Comment", u"live"}, {u"Sample rate", u"44100 Hz"}, {u"Channels", u"2"},
  };
  EXPECT_EQ(Pairs(BuildItemInfoRows(tags, audio, 0)), audioRows);

  // A record read from nothing: only the item's own rows remain, or none.
  TItemInfoFacts image;
  image.PoolKind = 1;
  image.Family = 1;
  EXPECT_TRUE(BuildItemInfoRows(TMediaInfo{}, image, 0).Labels.empty());
}

TEST_F(ExifPanelTest, BadValuesLeaveTheirRowsOut) {
  TMediaInfo info;
  info.Present = MI_EXPOSURE | MI_ISO | MI_GPS | MI_FNUMBER;
  // Each of these fields is flagged as present but holds a value that cannot be shown: a zero
  // denominator, a zero ISO and an infinite F number. The flag alone must not produce a row.
  info.ExposureNum = 1;
  info.ExposureDen = 0;
  info.ISO = 0;
  info.FNumber = std::numeric_limits<double>::infinity();
  TItemInfoFacts item;
  item.PoolKind = 1;
  item.Family = 1;
  struct Gps {
    float lat, lon;
    bool shown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The limits are inclusive, so 90, -180 is shown while 91 and -181 are not. Exactly 0, 0 counts
  // as no position, yet one zero is fine, as 0, 12 shows. NaN and infinity are refused too.
  for (const Gps& g : {Gps{0, 0, false}, Gps{nan, 2, false}, Gps{2, inf, false}, Gps{91, 2, false},
                       Gps{-2, -181, false}, Gps{-32768, -32768, false}, Gps{-33.5f, -70.25f, true},
                       Gps{0, 12, true}, Gps{90, -180, true}}) {
    info.GpsLatitude = g.lat;
    info.GpsLongitude = g.lon;
    const TItemInfoRows r = BuildItemInfoRows(info, item, 0);
    EXPECT_TRUE(r.Labels.empty());
    EXPECT_EQ(r.HasGps, g.shown) << g.lat << " " << g.lon;
    EXPECT_FALSE(r.HasAltitude);
  }
  // Both values are exact in binary, so their texts stay short, unlike 48.8566f, which needs 15
  // digits.
  info.GpsLatitude = -33.5f;
  info.GpsLongitude = -70.25f;
  const TItemInfoRows r = BuildItemInfoRows(info, item, 0);
  EXPECT_EQ(r.Latitude, u"-33.5");
  EXPECT_EQ(r.Longitude, u"-70.25");
  // GPS values without the flag are not shown.
  info.Present = 0;
  EXPECT_FALSE(BuildItemInfoRows(info, item, 0).HasGps);
}

TEST_F(ExifPanelTest, MapAddressChecks) {
  const UnicodeString p = kDefaultMapAddress;
  EXPECT_EQ(MapAddressFor(p, u"48.85", u"-2.5"), u"https://www.google.com/maps?q=48.85,-2.5");
  // The pattern may name another host, and the placeholders may stand apart in the query. Digits,
  // dots and hyphens are accepted in the host name.
  EXPECT_EQ(MapAddressFor(u"https://maps.example-1.org/?lat={lat}&lon={lon}", u"1", u"2"),
            u"https://maps.example-1.org/?lat=1&lon=2");
  // A refused pattern gives an empty address. The cases cover schemes other than https, a space,
  // underscore or user name in the host, an empty host, a tab in the path, and an empty pattern.
  for (const char16_t* bad : {u"http://maps.example.org/?q={lat},{lon}", u"file:///etc/passwd",
                              u"https://maps example.org/?q={lat}", u"https://a_b.org/?q={lat}",
                              u"https://user@host.org/?q={lat}", u"https:///?q={lat}", u"https://a.org/\t{lat}",
                              u"javascript:alert(1)", u""})
    EXPECT_EQ(MapAddressFor(bad, u"1", u"2"), u"") << platform::ToUtf8(bad);
  // The number texts are checked as strictly as the pattern, since they end up in the address. A
  // decimal comma is refused here, so a caller holding "48,85" has to change it to a point first,
  // as the grid does.
  for (const char16_t* bad : {u"1e5", u"91", u"-90.5", u"1,5", u"", u"--1", u"1.2.3", u"nan", u"1;rm"})
    EXPECT_EQ(MapAddressFor(p, bad, u"2"), u"") << platform::ToUtf8(bad);
  EXPECT_EQ(MapAddressFor(p, u"1", u"180.5"), u"");
  EXPECT_EQ(MapAddressFor(p, u"-90", u"-180"), u"https://www.google.com/maps?q=-90,-180");
}

class ExifGridTest : public GridTest {
 protected:
  // Builds the two-column grid with one header row. It starts hidden, so a later Visible() of true
  // can only come from FillRows.
  TExifStringGrid* MakeExif() {
    exif = new TExifStringGrid(form.get());
    exif->SetParent(panel);
    exif->SetColCount(2);
    exif->SetRowCount(2);
    exif->SetFixedCols(0);
    exif->SetFixedRows(1);
    exif->SetDefaultColWidth(40);
    exif->SetColWidths(0, 86);
    exif->SetColWidths(1, 28);
    exif->SetDefaultRowHeight(18);
    exif->SetOptions(ui::goFixedVertLine | ui::goFixedHorzLine | ui::goVertLine | ui::goColSizing);
    exif->SetDefaultDrawing(false);
    exif->SetBounds(0, 0, 300, 200);
    exif->SetVisible(false);
    // Fitting comes last because it works from the column widths and bounds set above: the label
    // column keeps its 86 pixels and the value column grows from 28 to the rest of the client
    // width.
    exif->FitColumns();
    return exif;
  }
  TExifStringGrid* exif = nullptr;
};

TEST_F(ExifGridTest, ColumnsKeepTheFittedTotal) {
  TExifStringGrid* g = MakeExif();
  ASSERT_TRUE(g->ColumnsFitted());
  EXPECT_EQ(g->ColWidths(1), g->ClientWidth() - 86 - 1);
  const int total = g->TotalWidth();
  EXPECT_EQ(total, 86 + g->ColWidths(1));
  EXPECT_EQ(g->MinLabelWidth(), total / 2);
  // Whatever width the label column gets, the value column takes up the difference. 40 and 200
  // move it in opposite directions, and the sum must not drift over repeated changes.
  for (int w : {120, 40, 200}) {
    g->SetColWidths(0, w);
    EXPECT_EQ(g->ColWidths(0) + g->ColWidths(1), total) << w;
  }
  // Short labels: the label column is still half the total.
  g->FillRows({u"ISO"}, {u"100"}, nullptr, nullptr, nullptr);
  EXPECT_EQ(g->ColWidths(0), total / 2);
  // Written as a difference so that an odd total loses no pixel: 213 would split into 106 and 107.
  EXPECT_EQ(g->ColWidths(1), total - total / 2);
  EXPECT_TRUE(g->Visible());
  EXPECT_EQ(g->RowCount(), 2);
  // Each row takes its 18 pixels plus a 1 pixel line, and one more closes the grid: 39 for the
  // header and one row.
  EXPECT_EQ(g->Height(), (1 + 18) * 2 + 1);
  EXPECT_EQ(g->Cells(0, 0), u" Metadata");
  EXPECT_EQ(g->Cells(1, 0), u" Value");
  // A long label widens the column beyond half.
  g->FillRows({UnicodeString(18, u'W')}, {u"x"}, nullptr, nullptr, nullptr);
  EXPECT_GT(g->ColWidths(0), total / 2);
  // Even a very long label must leave the value column some width.
  ASSERT_LT(g->ColWidths(0), total);
  EXPECT_EQ(g->ColWidths(0) + g->ColWidths(1), total);
}

TEST_F(ExifGridTest, EmptyFillStaysHidden) {
  TExifStringGrid* g = MakeExif();
  g->FillRows({}, {}, nullptr, nullptr, nullptr);
  EXPECT_FALSE(g->Visible());
  EXPECT_EQ(g->MapLink(), u"");
}

TEST_F(ExifGridTest, GpsRowAndMapClick) {
  // A recording opener first on PATH: one line per start, the argument count and the first one.
  const fs::path bin = tmp() / "bin";
  fs::create_directories(bin);
  const fs::path log = tmp() / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
  }
  // The block above has closed the stream, so the whole script is on disk before it is made
  // executable and started.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  TExifStringGrid* g = MakeExif();
  // Decimal commas go in; the cell and the link must both come out with points. The cell cuts to
  // three decimals (48.8566 gives 48.856, not 48.857), while the link keeps every digit.
  const UnicodeString lat = u"48,8566017150879", lon = u"-2,35220003128052", alt = u"35";
  g->FillRows({u"ISO", u"Model"}, {u"100", u"X100"}, &lat, &lon, &alt);
  ASSERT_EQ(g->RowCount(), 4);
  EXPECT_EQ(g->Cells(0, 3), u"GPS");
  EXPECT_EQ(g->Cells(1, 3), u"48.856, -2.352 (35m)");
  EXPECT_EQ(g->MapLink(), u"https://www.google.com/maps?q=48.8566017150879,-2.35220003128052");

  // Other rows open nothing.
  g->SetRow(1);
  g->Click();
  // Refilled by an item without GPS: no link, nothing opens.
  g->FillRows({u"GPS"}, {u"not a position"}, nullptr, nullptr, nullptr);
  EXPECT_EQ(g->MapLink(), u"");
  g->SetRow(1);
  g->Click();
  // A bad address pattern: no link.
  g->SetMapAddress(u"http://maps.example.org/?q={lat},{lon}");
  g->FillRows({}, {}, &lat, &lon, nullptr);
  EXPECT_EQ(g->Cells(1, 1), u"48.856, -2.352");
  EXPECT_EQ(g->MapLink(), u"");
  g->SetRow(1);
  g->Click();

  g->SetMapAddress(kDefaultMapAddress);
  g->FillRows({u"ISO"}, {u"100"}, &lat, &lon, nullptr);
  // Row 0 is the header and row 1 is ISO, so the position is in row 2.
  g->SetRow(2);
  g->Click();
  // PATH is put back before the assertion below, which would leave the test at once on failure.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(ztest::WaitUntil([&] { return fs::exists(log) && fs::file_size(log) > 0; }));
  // The opener runs as its own process, so a start caused wrongly by an earlier click could log
  // late. The pause gives it time to show up, and the exact comparison then proves a single start
  // with one argument.
  platform::Sleep(300);
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "1|https://www.google.com/maps?q=48.8566017150879,-2.35220003128052\n");
}

TEST_F(ExifGridTest, DrawsControlCharactersVisibly) {
  TExifStringGrid* g = MakeExif();
  g->FillRows({u"Title"}, {u"a\nb"}, nullptr, nullptr, nullptr);
  EXPECT_EQ(g->Cells(1, 1), u"a\nb");  // kept as read; drawn on one line
  EXPECT_EQ(OneLineText(g->Cells(1, 1)), u"a\u240Ab");
}

}  // namespace
