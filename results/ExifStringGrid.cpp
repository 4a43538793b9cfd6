/*
 * Turns one item's media record into label and value rows and shows them in a two-column grid.
 * BuildItemInfoRows picks and formats the rows but keeps the coordinates apart as plain number
 * texts. FillRows takes such lists, appends the GPS row itself and has MapAddressFor build the
 * address, which stays in mapLink_ until the next fill. Clicked opens that address when the
 * current row is the GPS row. FitColumns fixes the total width that ColWidthsChanged then
 * preserves and the smallest label width that FillRows applies.
 */
#include "results/ExifStringGrid.h"

#include <charconv>
#include <cmath>

#include "foundation/Dates.h"
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "results/ScanGridDraw.h"

// Expands to two arguments, the log source name and the line of the place where the macro is used.
#define EXIFGRID u"ExifStringGrid", __LINE__

const char16_t kDefaultMapAddress[] = u"https://www.google.com/maps?q={lat},{lon}";

namespace {

UnicodeString Num(int64_t v) { return platform::FromUtf8(std::to_string(v)); }

// Fixed text with the decimal point whatever the separator of the locale.
UnicodeString FixedText(double v, int digits) {
  UnicodeString s = FloatToStrFixed(v, 7, digits);
  const char16_t sep = GetDecimalSeparator();
  if (sep != u'.')
    for (char16_t& c : s)
      if (c == sep) c = u'.';
  return s;
}

// The finite test is needed because comparisons with NaN are false, so NaN would pass the range
// test. A pair of zeros counts as no position, while latitude 0 with longitude 10 is kept.
bool GpsUsable(const TMediaInfo& info) {
  const double lat = info.GpsLatitude, lon = info.GpsLongitude;
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  if (lat == -32768.0 || lon == -32768.0) return false;
  if (std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) return false;
  return !(lat == 0.0 && lon == 0.0);
}

void ReplaceAll(UnicodeString& s, std::u16string_view what, const UnicodeString& with) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (size_t p = s.find(what); p != UnicodeString::npos; p = s.find(what, p + with.size()))
    s.replace(p, what.size(), with);
}

// A coordinate as the program writes it: optional "-", digits, at most one ".", within limit.
bool PlainCoordinate(const UnicodeString& s, double limit) {
  if (s.empty() || s.size() > 32) return false;
  std::string a;
  int dots = 0, digits = 0;
  // Only ASCII characters get through this loop, so narrowing them to char loses nothing.
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'-' && i == 0) {
    } else if (c == u'.') {
      ++dots;
    } else if (c >= u'0' && c <= u'9') {
      ++digits;
    } else {
      return false;
    }
    a += char(c);
  }
  // Refuses "-" and "." for want of a digit, and "1.2.3" for its second point.
  if (dots > 1 || digits == 0) return false;
  double v = 0;
  // from_chars ignores the locale, and the whole text must be consumed for the value to count.
  const auto r = std::from_chars(a.data(), a.data() + a.size(), v);
  if (r.ec != std::errc() || r.ptr != a.data() + a.size()) return false;
  return std::isfinite(v) && std::fabs(v) <= limit;
}

}  // namespace

UnicodeString DurationText(int64_t ms) {
  // 3599999 ms still takes the short form, "59:59"; 3600000 ms is the first to give "1:00:00".
  if (ms < 3600000) return MsToMsText(ms, u"%.2d:%.2d", false);
  return MsToHmsText(ms, u"%.1d:%.2d:%.2d", false);
}

UnicodeString PlainNumberText(double value) {
  if (!std::isfinite(value)) return {};
  const double a = std::fabs(value);
  // Values below 1 count as one integer digit, which also keeps log10 away from 0. For 48.8583
  // this gives 2 digits and 13 decimals, and the trimming below turns "48.8583000000000" into
  // "48.8583".
  int intDigits = a < 1.0 ? 1 : int(std::floor(std::log10(a))) + 1;
  int precision = std::max(0, 15 - intDigits);
  // The largest double has 309 integer digits, so 400 characters hold any result and the
  // conversion cannot run out of room.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  std::string s(buf, r.ptr);
  // Zeros are trimmed only behind a point; the zeros of a whole number such as "1000000000000000"
  // must stay.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative value such as -1e-20 rounds to "-0.00000000000000" and is trimmed to "-0".
  if (s == "-0") s = "0";
  return platform::FromUtf8(s);
}

TItemInfoRows BuildItemInfoRows(const TMediaInfo& info, const TItemInfoFacts& item, int32_t dateFormat) {
  TItemInfoRows out;
  // Adds to both lists at once, so Labels and Values keep the same length.
  auto add = [&](int32_t label, const UnicodeString& value) {
    out.Labels.push_back(LangText(label));
    out.Values.push_back(value);
  };
  const int32_t pool = item.PoolKind, ft = item.Family;
  // Pool 0 reads the media record according to the family, the other pools read the item's own
  // facts. Labels 15911 to 15915 that appear in two branches therefore cannot be added twice.
  const bool anyFile = pool == 0;
  if (info.Has(MI_RATING)) add(15922, RatingStars(info.Rating));
  if (info.Has(MI_KEYWORDS) && !info.Keywords.empty()) add(15921, info.Keywords);
  // The date has no flag of its own: both halves 0 mean none, and a date that cannot be converted
  // gives no row.
  if (info.DateTaken.dwLowDateTime != 0 || info.DateTaken.dwHighDateTime != 0) {
    SYSTEMTIME st;
    if (platform::FileTimeToSystemTime(info.DateTaken, st)) {
      const UnicodeString text = FormatDateTimeRec(st, dateFormat);
      if (!text.empty()) add(15906, text);
    }
  }
  if (anyFile && (ft == 1 || ft == 2) && info.Width != 0 && info.Height != 0)
    add(15900, Num(info.Width) + u"x" + Num(info.Height));
  if (anyFile && (ft == 2 || ft == 3) && info.DurationMs != 0) add(15911, DurationText(info.DurationMs));
  if (info.Has(MI_CAMERA)) {
    UnicodeString v = info.CameraModel;
    if (!info.CameraSerial.empty()) v += u" SN:" + info.CameraSerial;
    add(15905, v);
  }
  if (item.Orientation != 0) add(15920, Num(OrientationToAngle(item.Orientation, true)) + u"\u00B0");
  if (info.Has(MI_EXPOSURE) && info.ExposureDen != 0)
    add(15904, Num(info.ExposureNum) + u"/" + Num(info.ExposureDen) + u" s");
  if (info.Has(MI_ISO) && info.ISO != 0) add(15903, Num(info.ISO));
  if (info.Has(MI_FNUMBER) && info.FNumber != 0 && std::isfinite(info.FNumber))
    add(15916, u"F/" + FixedText(info.FNumber, 2));
  if (info.Has(MI_FOCAL) && info.FocalLength != 0 && std::isfinite(info.FocalLength))
    add(15917, FixedText(info.FocalLength, 2) + u" mm");
  if (info.Has(MI_TITLE)) add(15910, info.Title);
  if (info.Has(MI_TRACK) && info.Track != 0) add(15907, Num(info.Track));
  if (info.Has(MI_ARTIST)) add(15908, info.Artist);
  if (info.Has(MI_ALBUM)) add(15909, info.Album);
  if (info.Has(MI_GENRE)) add(15923, info.Genre);
  if (info.Has(MI_COMMENT)) add(15924, info.Comment);
  if (info.Has(MI_YEAR) && info.Year != 0) add(15918, Num(info.Year));
  if (pool >= 1 && pool <= 3 && item.CodecId != 0) add(15919, CodecName(item.CodecId));
  // Whole division drops the rest: 2500999 becomes "2500 kbps".
  if (pool == 2 && item.Quality != 0) add(15912, Num(item.Quality / 1000) + u" kbps");
  if (anyFile && (ft == 2 || ft == 3) && info.BitRate != 0)
    add(15912, Num(uint32_t(info.BitRate) / 1000) + u" kbps");
  // Dividing by a double keeps the fraction: 29970 frames per 1000 s become 29.97.
  if (pool == 2 && item.Rate != 0) add(15913, FixedText(item.Rate / 1000.0, 4) + u" fps");
  if (anyFile && ft == 2 && info.FrameRate != 0) add(15913, FixedText(info.FrameRate / 1000.0, 4) + u" fps");
  if (pool == 3) add(15915, Num(item.Rate) + u" Hz");
  if (anyFile && ft == 3 && info.SampleRate != 0) add(15915, Num(info.SampleRate) + u" Hz");
  if (pool == 2 || pool == 3) add(15914, Num(item.ChannelsOrDepth));
  if (anyFile && (ft == 2 || ft == 3) && info.Channels != 0) add(15914, Num(info.Channels));
  if (pool == 1 && item.ChannelsOrDepth != 0) add(15901, Num(item.ChannelsOrDepth));
  // The position adds no row here. FillRows builds that row from these texts, and an altitude
  // counts only beside usable coordinates.
  if (info.Has(MI_GPS) && GpsUsable(info)) {
    out.HasGps = true;
    out.Latitude = PlainNumberText(info.GpsLatitude);
    out.Longitude = PlainNumberText(info.GpsLongitude);
    if (info.GpsAltitude != -32768) {
      out.HasAltitude = true;
      out.Altitude = Num(info.GpsAltitude);
    }
  }
  return out;
}

// The pattern is checked before anything is inserted, and a checked coordinate holds only digits,
// "-" and ".", so the result still meets the same rules. A pattern without placeholders comes back
// unchanged.
UnicodeString MapAddressFor(const UnicodeString& pattern, const UnicodeString& latitude,
                            const UnicodeString& longitude) {
  static constexpr std::u16string_view kScheme = u"https://";
  if (pattern.compare(0, kScheme.size(), kScheme) != 0) return {};
  for (char16_t c : pattern)
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xA0) return {};
  // The host ends at the first "/", "?" or "#". As ":" and "@" are not allowed in it, a pattern
  // with a port or a user name gives an empty address.
  const size_t hostEnd = pattern.find_first_of(u"/?#", kScheme.size());
  const UnicodeString host = pattern.substr(kScheme.size(), hostEnd == UnicodeString::npos ? UnicodeString::npos
                                                                                           : hostEnd - kScheme.size());
  if (host.empty()) return {};
  for (char16_t c : host)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'))
      return {};
  if (!PlainCoordinate(latitude, 90.0) || !PlainCoordinate(longitude, 180.0)) return {};
  UnicodeString link = pattern;
  ReplaceAll(link, u"{lat}", latitude);
  ReplaceAll(link, u"{lon}", longitude);
  return link;
}

TExifStringGrid::TExifStringGrid(ui::TComponent* owner) : ui::TStringGrid(owner), mapAddress_(kDefaultMapAddress) {
  OnDrawCell = [this](ui::TObject*, int col, int row, const ui::TRect& r, ui::TGridDrawState) { DrawExifCell(col, row, r); };
  OnClick = [this](ui::TObject*) { Clicked(); };
  // The cell drawing never sets the font name, and FillRows measures with this same canvas, so
  // both use this face.
  Canvas()->Font()->SetName(u"Arial");
}

void TExifStringGrid::FitColumns() {
  // With a client width of 300 and a label column of 100, the value column gets 199, the total is
  // 299 and the label minimum 149.
  SetColWidths(1, ClientWidth() - ColWidths(0) - 1);
  totalWidth_ = ColWidths(0) + ColWidths(1);
  minLabelWidth_ = totalWidth_ / 2;
  fitted_ = true;
}

void TExifStringGrid::ColWidthsChanged() {
  ui::TStringGrid::ColWidthsChanged();
  // Widths are left alone until FitColumns has set a total. adjusting_ stops the width set below
  // from starting another round.
  if (!fitted_ || adjusting_ || ColCount() < 2) return;
  const int32_t value = totalWidth_ - ColWidths(0);
  if (ColWidths(1) == value) return;
  adjusting_ = true;
  SetColWidths(1, value);
  adjusting_ = false;
}

void TExifStringGrid::FillRows(const std::vector<UnicodeString>& labelsIn, const std::vector<UnicodeString>& valuesIn,
                               const UnicodeString* latitude, const UnicodeString* longitude,
                               const UnicodeString* altitude) {
  std::vector<UnicodeString> labels = labelsIn, values = valuesIn;
  // Missing values become empty and surplus ones are dropped, so the GPS label and value added
  // later land in the same row.
  values.resize(labels.size());
  SetCells(0, 0, u" " + LangText(15950));
  SetCells(1, 0, u" " + LangText(15951));
  // Cleared first, so an item without a position cannot open the map of the previous one.
  mapLink_.clear();
  if (latitude && longitude) {
    UnicodeString lat = *latitude, lon = *longitude;
    // MapAddressFor accepts only a decimal point, so commas are replaced before the address is
    // built.
    for (char16_t& c : lat)
      if (c == u',') c = u'.';
    for (char16_t& c : lon)
      if (c == u',') c = u'.';
    // Only the shown text is shortened, "48.8583" to "48.858"; the address gets the full
    // coordinates.
    UnicodeString shown = lat.substr(0, 6) + u", " + lon.substr(0, 6);
    if (altitude) shown += u" (" + *altitude + u"m)";
    mapLink_ = MapAddressFor(mapAddress_, lat, lon);
    labels.push_back(u"GPS");
    values.push_back(shown);
  }
  BeginUpdate();
  SetRowCount(int(labels.size()) + 1);
  ui::TCanvas* c = Canvas();
  ui::TFont* f = c->Font();
  // The heading is measured in bold 9 and the labels in plain 8, the fonts DrawExifCell paints
  // them with.
  f->SetStyle(ui::fsBold);
  f->SetSize(9);
  int w = c->TextWidth(Cells(0, 0));
  f->SetStyle(0);
  f->SetSize(8);
  for (size_t i = 0; i < labels.size(); ++i) {
    SetCells(0, int(i) + 1, labels[i]);
    SetCells(1, int(i) + 1, values[i]);
    w = std::max(w, c->TextWidth(OneLineText(labels[i])));
  }
  // The 4 extra pixels cover the 3 pixel indent of the drawn text. Before FitColumns the minimum
  // is 0.
  SetColWidths(0, std::max(w + 4, minLabelWidth_));
  EndUpdate();
  SetHeight((GridLineWidth() + DefaultRowHeight()) * RowCount() + 1);
  // An empty list leaves the visibility as it was.
  if (!labels.empty()) SetVisible(true);
}

void TExifStringGrid::DrawExifCell(int col, int row, const ui::TRect& rect) {
  ui::TCanvas* c = Canvas();
  ui::TFont* f = c->Font();
  f->SetColor(ThemeValues.ColorExifFont);
  if (row == 0) {
    f->SetStyle(ui::fsBold);
    f->SetSize(9);
    c->Brush()->SetColor(ThemeValues.ColorExifFixedBack);
  } else {
    f->SetStyle(0);
    f->SetSize(8);
    c->Brush()->SetColor(ThemeValues.ColorExifBack);
  }
  c->FillRect(rect);
  c->TextOut(rect.Left + 3, rect.Top + 2, OneLineText(Cells(col, row)));
  f->SetStyle(0);
  f->SetSize(8);
}

void TExifStringGrid::Clicked() {
  // The label is read from column 0, so a click on either cell of the GPS row works. A refused
  // address left the link empty, and the click does nothing.
  if (Cells(0, Row()) != u"GPS" || mapLink_.empty()) return;
  if (ExeDefaultProgramForFile(mapLink_, false))
    LogIfPresent(EXIFGRID, u"OpenMap", u"The map could not be opened", LOG_WARNING, mapLink_);
}
