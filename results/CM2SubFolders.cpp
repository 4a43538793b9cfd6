/*
 * Builds the sub-folder names under which the groups of a search are copied or moved, one name per
 * shown group, and runs the dialog in which the user picks what goes into them. Each name is made
 * from the group's first visible item: a raw text per chosen criterion, cleaned for use in a path,
 * wrapped in delimiters, joined, and cut to the length a folder name may have. The dialog offers
 * the criteria the search used, and the order of its boxes is the order of the parts in the name.
 * Each change of a box, the mode, the prefix or the delimiter redraws a preview that follows the
 * same joining rules; OK checks the parent folder and then writes the names. The last prefix and
 * delimiter are static and outlive the dialog.
 */
#include "results/CM2SubFolders.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "platform/fsutil.h"
#include "platform/messages.h"
#include "platform/time.h"
#include "scan/Criteria.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

using namespace ui;

namespace {

// The limit counts bytes of the encoded name, not UTF-16 units, and holds for each path component
// by itself.
constexpr size_t kComponentMaxBytes = 255;
constexpr int32_t kBoxLeft = 16, kBoxTop = 10, kBoxStep = 24;

// For these criteria -1 means off, so 0 is a real setting and counts as used.
bool On(int32_t v) { return v != -1; }
bool On(const sCriterionValue& v) { return !v.IsOff(); }
bool On(const sCriterionValue64& v) { return !v.IsOff(); }

// Characters a portable file name cannot hold: the delimiter's rule, and the path and tag texts'.
bool NotInFileName(char16_t c) {
  switch (c) {
    case u'\0':
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|': return true;
    default: return false;
  }
}

// A day as YYYYMMDD and a time as HHMMSS, digits only.
UnicodeString DayText(int year, int month, int day) { return FormatIntegers(u"%.4d%.2d%.2d", {year, month, day}); }
UnicodeString TimeText(int h, int m, int s) { return FormatIntegers(u"%.2d%.2d%.2d", {h, m, s}); }

// The shooting time (seconds since 1970, the camera's own clock) as a calendar time.
bool ShootingTime(const TScanItem& item, platform::SYSTEMTIME& st) {
  // A DateTaken of 0 means that no shooting time is known.
  if (!item.Metadata || item.Metadata->Fixed.DateTaken == 0) return false;
  // FILETIME counts 100 ns steps from 1601, and 11644473600 is the number of seconds from there to
  // 1970. A DateTaken of 86400 becomes 116445600000000000, which reads back as 1970-01-02
  // 00:00:00. No time zone is applied, as the value is already the camera's local time.
  const uint64_t ft = (uint64_t(item.Metadata->Fixed.DateTaken) + 11644473600ull) * 10000000ull;
  return platform::FileTimeToSystemTime(platform::UInt64ToFileTime(ft), st);
}

// The text from the last dot on, dot included: "a.tar.gz" gives ".gz", and a name without a dot
// gives an empty text.
UnicodeString ExtensionWithDot(const TScanItem& item) {
  const UnicodeString name = item.Name ? *item.Name : UnicodeString();
  const size_t dot = name.rfind(u'.');
  return dot == UnicodeString::npos ? UnicodeString() : name.substr(dot);
}

// Null when the item has no metadata, so callers check item.Metadata before they dereference the
// result.
const UnicodeString* MetadataText(const TScanItem& item, int32_t index) {
  return item.Metadata ? &item.Metadata->Texts[size_t(index)] : nullptr;
}

// Bytes of one character (a code point, or a lone surrogate standing for one byte).
size_t CharBytes(const UnicodeString& s, size_t i, size_t& units) {
  const char16_t c = s[i];
  // A valid surrogate pair is one code point beyond the BMP, which takes four bytes in UTF-8.
  // Reporting two units lets the caller step over both halves together.
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    units = 2;
    return 4;
  }
  units = 1;
  return platform::ToNativeName(std::u16string_view(&s[i], 1)).size();
}

// Keeps the longest start of the part that fits the limit, without splitting a character. After
// 254 one-byte characters, a four-byte one would make 258, so the loop stops there and 254 bytes
// remain.
UnicodeString CutComponent(const UnicodeString& part) {
  size_t bytes = 0, i = 0;
  while (i < part.size()) {
    size_t units = 1;
    const size_t b = CharBytes(part, i, units);
    if (bytes + b > kComponentMaxBytes) break;
    bytes += b;
    i += units;
  }
  return part.substr(0, i);
}

}  // namespace

// ---- the names ---------------------------------------------------------------------------------

UnicodeString SubFolderCriterionCaption(int32_t criterion) {
  // Indexed by the criterion number, so the entries must stay in the order of the sf constants.
  // sfFps is answered before the lookup and needs no text id here.
  static const int32_t kText[sfCriterionCount] = {16100, 13552, 16102, 16103, 16110, 16108, 16106, 16107, 15900,
                                                  15920, 15919, 15911, 15912, 15905, 16110, 16108, 16109, 0,
                                                  15915, 15910, 15909, 15908, 15923, 15924, 15918};
  if (criterion < 0 || criterion >= sfCriterionCount) return {};
  // The added text in brackets tells this caption from the other criterion that uses text 16108.
  if (criterion == sfShootingPeriod) return LangText(16108) + u" (" + LangText(15950) + u")";
  if (criterion == sfFps) return u"fps";
  return LangText(kText[criterion]);
}

// Tells whether the search compared by this criterion. The group id is listed for each search, so
// the dialog has at least one box whenever it has a scan. Criteria that exist for two media kinds
// are listed when either one is on.
bool SubFolderCriterionListed(const sCriteria& c, int32_t criterion) {
  switch (criterion) {
    case sfGroupId: return true;
    case sfFileName: return On(c.SameFilename);
    case sfExtension: return On(c.SameExtension);
    case sfPath: return On(c.SamePath);
    case sfDay: return On(c.SameDay);
    case sfPeriod: return On(c.SameDateTime);
    case sfSize: return On(c.SameSize);
    case sfAspectRatio: return On(c.ImageSameProportion) || On(c.VideoSameProportion);
    case sfDimensions: return On(c.ImageSameDimension) || On(c.VideoSameDimension);
    case sfOrientation: return On(c.ImageSameOrientation) || On(c.VideoSameOrientation);
    // The codec settings use 0 for off, unlike the ones tested with On.
    case sfCodec: return c.VideoSameCodec != 0 || c.AudioSameCodec != 0;
    case sfDuration: return On(c.VideoSameDuration) || On(c.AudioSameDuration);
    case sfBitrate: return On(c.VideoSameBitrate) || On(c.AudioSameBitrate);
    case sfModel: return On(c.ImageSameDeviceName);
    case sfShootingDay: return On(c.ImageSameDay);
    case sfShootingPeriod: return On(c.ImageSamePeriod);
    case sfLocation: return On(c.ImageSamePositionGPS);
    case sfFps: return On(c.VideoSameFps);
    case sfSampleRate: return On(c.AudioSameSamplingRate);
    case sfTitle: return On(c.AudioSameTitle);
    case sfAlbum: return On(c.AudioSameAlbum);
    case sfArtist: return On(c.AudioSameArtist);
    case sfGenre: return On(c.AudioSameGenre);
    case sfComment: return On(c.AudioSameComment);
    case sfYear: return On(c.AudioSameYear);
    default: return false;
  }
}

// Gives the value as text, not yet fit for a path: it may hold slashes or other reserved
// characters, which SubFolderComponentText replaces. An empty text means that the item has no such
// value, for instance a video criterion asked of an image.
UnicodeString SubFolderCriterionRawText(const TScanItem& item, int32_t criterion, int32_t groupPosition) {
  const int32_t kind = item.PoolKind();
  const bool image = kind == 1, video = kind == 2, audio = kind == 3;
  const uint32_t w = item.Row.MediaWidth, h = item.Row.MediaHeight;
  switch (criterion) {
    // Zero-padded to six digits, so that folders sort by name in group order: 7 gives "000007".
    case sfGroupId: return FormatIntegers(u"%.6d", {groupPosition});
    case sfFileName: {
      const UnicodeString name = item.Name ? *item.Name : UnicodeString();
      const size_t dot = name.rfind(u'.');
      return dot == UnicodeString::npos ? name : name.substr(0, dot);
    }
    case sfExtension: return ExtensionWithDot(item);
    case sfPath: return item.Folder ? *item.Folder : UnicodeString();
    case sfDay:
    case sfPeriod: {
      int y = 0, m = 0, d = 0;
      item.Day.Decode(&y, &m, &d);
      UnicodeString text = DayText(y, m, d);
      if (criterion == sfPeriod) {
        // The day comes from item.Day, and only the time of day is taken from ComparedDate,
        // converted from UTC to local time. If a conversion fails, the time reads 000000 and the
        // text keeps its shape.
        platform::FILETIME local{}, utc = platform::UInt64ToFileTime(item.ComparedDate);
        platform::SYSTEMTIME st{};
        if (platform::FileTimeToLocalFileTime(utc, local) && platform::FileTimeToSystemTime(local, st))
          text += u" " + TimeText(st.wHour, st.wMinute, st.wSecond);
        else
          text += u" " + TimeText(0, 0, 0);
      }
      return text;
    }
    case sfSize: return UIntToStr(item.Size);
    case sfAspectRatio: {
      // Without this check a 0 by 0 item would have a gcd of 0 and the divisions below would
      // divide by zero.
      if (h == 0) return {};
      // Reduced to lowest terms: 1920 by 1080 has a gcd of 120 and gives "16#9". The "#" stands
      // where a colon would be usual, since the colon is among the characters NotInFileName lists.
      const uint32_t g = std::gcd(w, h);
      return UIntToStr(w / g) + u"#" + UIntToStr(h / g);
    }
    case sfDimensions: return h == 0 ? UnicodeString() : UIntToStr(w) + u"x" + UIntToStr(h);
    case sfOrientation: {
      if (!image && !video) return {};
      const uint8_t o = item.Row.Orientation;
      // Orientation codes other than 3, 6 and 8 read as 0 degrees.
      const int angle = o == 3 ? 180 : o == 6 ? -90 : o == 8 ? 90 : 0;
      return IntToStr(angle) + u"\u00B0";
    }
    case sfCodec: {
      UnicodeString name = item.Row.CodecId ? CodecName(item.Row.CodecId) : UnicodeString();
      // Without a codec name the extension stands in, upper-cased and without its dot: "clip.mkv"
      // gives "MKV".
      if (name.empty()) {
        name = AnsiUpperCase(ExtensionWithDot(item));
        if (!name.empty()) name.erase(0, 1);
      }
      return name;
    }
    case sfDuration: {
      if (!video && !audio) return {};
      // Duration is in milliseconds. 3725000 makes 3725 seconds and gives "1#02#05"; the hours are
      // not padded and can grow past one digit.
      const uint64_t s = item.Duration() / 1000;
      return FormatIntegers(u"%.1d#%.2d#%.2d", {int64_t(s / 3600), int64_t(s / 60 % 60), int64_t(s % 60)});
    }
    case sfBitrate:
      if (!video && !audio) return {};
      // Integer division drops the rest, so 127999 gives "127 kbps".
      return UIntToStr(item.GetQuality() / 1000) + u" kbps";
    case sfModel:
      if (!image || !item.Metadata) return {};
      return *MetadataText(item, mdCameraMaker) + *MetadataText(item, mdCameraModel);
    case sfShootingDay:
    case sfShootingPeriod: {
      platform::SYSTEMTIME st{};
      if (!image || !ShootingTime(item, st)) return {};
      UnicodeString text = DayText(st.wYear, st.wMonth, st.wDay);
      if (criterion == sfShootingPeriod) text += u" " + TimeText(st.wHour, st.wMinute, st.wSecond);
      return text;
    }
    case sfLocation: {
      if (!image || !item.Metadata) return {};
      const double la = item.Metadata->Fixed.GpsLatitude, lo = item.Metadata->Fixed.GpsLongitude;
      // Written as a negated range test so that a NaN coordinate, for which each comparison is
      // false, is refused as well.
      if (!(la >= -90 && la <= 90 && lo >= -180 && lo <= 180)) return {};
      return FloatToStrFixed(la, 15, 6) + u", " + FloatToStrFixed(lo, 15, 6) + u" (" +
             IntToStr(item.Metadata->Fixed.GpsAltitude) + u")";
    }
    case sfFps:
      if (!video) return {};
      // For video MediaRate holds thousandths of a frame per second, so 29970 stands for 29.97.
      // For audio the same field is the sampling rate itself and is printed undivided below.
      return FloatToStrFixed(double(item.Row.MediaRate) / 1000.0, 15, 4) + u" fps";
    case sfSampleRate: return audio ? UIntToStr(item.Row.MediaRate) : UnicodeString();
    case sfTitle:
    case sfAlbum:
    case sfArtist:
    case sfGenre:
    case sfComment:
      if (!audio || !item.Metadata) return {};
      // Maps the five tag criteria onto the metadata texts by offset. Both sets of constants must
      // therefore run without gaps and in the same order from title to comment; a constant
      // inserted into only one of them would shift the tags.
      return *MetadataText(item, mdTitle + (criterion - sfTitle));
    case sfYear:
      if (!audio || !item.Metadata) return {};
      return UIntToStr(item.Metadata->Fixed.Year);
    default: return {};
  }
}

// Makes one criterion's text fit to be part of a folder name. Slash and NUL are replaced in each
// text, so a value cannot add a folder level; paths and tags, which can hold arbitrary characters,
// lose the whole NotInFileName set. The path "/photos/2020" becomes "%photos%2020".
UnicodeString SubFolderComponentText(const UnicodeString& raw, int32_t criterion) {
  UnicodeString s = raw;
  const bool wholeSet = criterion == sfPath || (criterion >= sfTitle && criterion <= sfComment);
  for (char16_t& c : s)
    if (c == u'/' || c == u'\0' || (wholeSet && NotInFileName(c))) c = u'%';
  // These two names mean the current and the parent folder, so as a component of their own they
  // would lead elsewhere; they become "%" and "%%".
  if (s == u"." || s == u"..") std::fill(s.begin(), s.end(), u'%');
  return s;
}

// Cuts each part between slashes separately, because the byte limit holds per folder and not for
// the whole path. The slashes are copied as they are, so the number of levels stays the same.
UnicodeString CutSubFolderComponents(const UnicodeString& name) {
  UnicodeString out;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find(u'/', start);
    out += CutComponent(name.substr(start, slash == UnicodeString::npos ? UnicodeString::npos : slash - start));
    if (slash == UnicodeString::npos) return out;
    out += u'/';
    start = slash + 1;
  }
}

UnicodeString FilterSubFolderDelimiter(const UnicodeString& text) {
  UnicodeString s = text;
  // The search starts afresh after each erase, because erasing from the string invalidates its
  // iterators. ":-" is reduced to "-".
  for (auto it = std::find_if(s.begin(), s.end(), NotInFileName); it != s.end();
       it = std::find_if(s.begin(), s.end(), NotInFileName))
    s.erase(it);
  return s;
}

// Turns the user's choice into the texts put around each criterion. With a day and a size, "_"
// separates as in "20240131_1024", while "[]" encloses as in "[20240131][1024]". In the nested
// mode the separator is a slash, which makes each criterion a folder level, and prefix and
// delimiter are ignored.
sSubFolderDelimiters SubFolderDelimitersOf(bool nSubFolders, const UnicodeString& prefix,
                                           const UnicodeString& delimiter) {
  sSubFolderDelimiters d;
  if (nSubFolders) {
    d.Closing = u"/";
    d.RemoveLast = true;
    return d;
  }
  d.Prefix = prefix;
  if (delimiter.size() == 1) {
    d.Closing = delimiter;
    // A single character only separates, so the one after the last part has to go. A pair encloses
    // each part and its last closing character stays.
    d.RemoveLast = true;
  } else if (delimiter.size() >= 2) {
    d.Opening = delimiter.substr(0, 1);
    d.Closing = delimiter.substr(1, 1);
  }
  return d;
}

UnicodeString SubFolderName(const TScanItem* master, const std::vector<int32_t>& criteria, int32_t groupPosition,
                            const sSubFolderDelimiters& d) {
  // Without an item there are no values to read, so the group's position alone makes the name.
  if (!master) return CutSubFolderComponents(d.Prefix + d.Opening + FormatIntegers(u"%.6d", {groupPosition}) + d.Closing);
  UnicodeString name;
  for (int32_t c : criteria)
    name += d.Opening + SubFolderComponentText(SubFolderCriterionRawText(*master, c, groupPosition), c) + d.Closing;
  // Removing one unit is enough because RemoveLast is set only along with a Closing of one unit.
  // With prefix "Dup ", delimiter "_", the criteria group id and size, position 3 and size 2048,
  // "000003_2048_" loses its end and the result is "Dup 000003_2048".
  if (d.RemoveLast && !name.empty()) name.pop_back();
  return CutSubFolderComponents(d.Prefix + name);
}

// ---- the dialog --------------------------------------------------------------------------------

UnicodeString TfCM2SubFolders::LastPrefix;
// Kept between dialogs, since ShowDialog builds a new form each time; the constructor puts both
// texts back into their fields.
UnicodeString TfCM2SubFolders::LastDelimiter;

namespace {

// The nested folders of the N-sub-folders mode, drawn: a parent with a chain of two below it.
void DrawNestedFolders(TBitmap& b, TColor back, TColor line) {
  b.SetSize(150, 84);
  TCanvas* c = b.Canvas();
  c->Brush()->SetColor(back);
  c->FillRect(Rect(0, 0, 150, 84));
  c->Pen()->SetColor(line);
  // Each level lies 34 to the right of and 26 below the one before, at x 8, 42 and 76. From the
  // second level on, a connector is drawn first, starting inside the parent's shape, so that the
  // folder is painted over its end.
  for (int level = 0; level < 3; ++level) {
    const int x = 8 + level * 34, y = 6 + level * 26;
    if (level > 0) {
      c->MoveTo(x - 22, y - 8);
      c->LineTo(x - 22, y + 9);
      c->LineTo(x, y + 9);
    }
    c->Brush()->SetColor(0x4FC8F5);  // folder yellow
    c->Rectangle(x, y + 3, x + 30, y + 20);
    c->Rectangle(x, y, x + 12, y + 4);
  }
}

}  // namespace

// Builds the form in code, without a stored layout. The order matters in places: the caption and
// colour are read again further down, and the event handlers are attached around the first
// settings so that only the wanted ones run.
TfCM2SubFolders::TfCM2SubFolders(TComponent* owner, TScan* scan, std::vector<UnicodeString>& names,
                                 UnicodeString& lastFolder, int32_t mode)
    : TForm(owner), scan_(scan), names_(names), lastFolder_(lastFolder) {
  SetName(u"fCM2SubFolders");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(703);
  SetClientHeight(416);
  SetCaption(LangText(mode == cm2Move ? 11230 : 11231));

  ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  SetColor(ThemeValues.ColorMsgBoxBottomBack);

  // The controls are created with the form as owner, which frees them; the pointers kept in
  // members must not be deleted.
  auto label = [this](const char16_t* name, int l, int t, int w, int h) {
    auto* lb = new TLabel(this);
    lb->SetName(name);
    lb->SetParent(this);
    lb->SetBounds(l, t, w, h);
    return lb;
  };
  lCriteria = label(u"lCriteria", 16, 12, 300, 20);
  lCriteria->SetCaption(LangText(10507) + LangText(213));
  lRightClick2ChangeOrder = label(u"lRightClick2ChangeOrder", 16, 32, 300, 20);
  lRightClick2ChangeOrder->SetCaption(u"(" + LangText(16130) + u")");

  pmCriteria = new TPopupMenu(this);
  pmCriteria->SetName(u"pmCriteria");
  // Appends to the popup menu, so the order of the calls below is the order of the menu. A caption
  // of "-" makes a separator line.
  auto item = [this](const char16_t* name, const UnicodeString& caption, std::function<void(TObject*)> click) {
    auto* mi = new TMenuItem(this);
    mi->SetName(name);
    mi->SetCaption(caption);
    mi->OnClick = std::move(click);
    pmCriteria->Items()->Add(mi);
    return mi;
  };
  miUp = item(u"miUp", u"\u2191", [this](TObject* s) { miUpClick(s); });
  miDown = item(u"miDown", u"\u2193", [this](TObject* s) { miDownClick(s); });
  miSeparator = item(u"miSeparator", u"-", nullptr);
  miSelectAll = item(u"miSelectAll", LangText(11221), [this](TObject* s) { miSelectAllClick(s); });
  miUnselectAll = item(u"miUnselectAll", LangText(11225), [this](TObject* s) { miUnselectAllClick(s); });
  pmCriteria->OnPopup = [this](TObject* s) { pmCriteriaPopup(s); };

  sbCriteria = new TScrollBox(this);
  sbCriteria->SetName(u"sbCriteria");
  sbCriteria->SetParent(this);
  sbCriteria->SetBounds(16, 56, 300, 344);
  sbCriteria->SetBorderNone(false);
  sbCriteria->SetDoubleBuffered(true);
  sbCriteria->SetColor(ThemeValues.ColorMsgBoxTopBack);
  sbCriteria->SetPopupMenu(pmCriteria);
  // Turns each wheel event into a one-line scroll and marks it handled, so that the default wheel
  // action does not scroll as well.
  sbCriteria->OnMouseWheelDown = [this](TObject*, TShiftState, TPoint, bool& handled) {
    sbCriteria->Perform(platform::WM_VSCROLL, platform::SB_LINEDOWN, 0);
    handled = true;
  };
  sbCriteria->OnMouseWheelUp = [this](TObject*, TShiftState, TPoint, bool& handled) {
    sbCriteria->Perform(platform::WM_VSCROLL, platform::SB_LINEUP, 0);
    handled = true;
  };

  leParentPath = new TLabeledEdit(this);
  leParentPath->SetName(u"leParentPath");
  leParentPath->SetParent(this);
  leParentPath->SetBounds(340, 36, 305, 26);
  // Reuses the form's caption, which names the move or the copy, so it has to be set before this.
  leParentPath->EditLabel()->SetCaption(Caption() + u":");
  leParentPath->SetText(lastFolder);

  bPath = new TButton(this);
  bPath->SetName(u"bPath");
  bPath->SetParent(this);
  bPath->SetBounds(651, 35, 36, 28);
  bPath->SetCaption(u"...");
  bPath->OnClick = [this](TObject* s) { bPathClick(s); };

  odParentPath = new TOpenDialog(this);
  odParentPath->SetName(u"odParentPath");
  odParentPath->SetPickFolders(true);

  rb1SubFolderMode = new TRadioButton(this);
  rb1SubFolderMode->SetName(u"rb1SubFolderMode");
  rb1SubFolderMode->SetParent(this);
  rb1SubFolderMode->SetBounds(340, 84, 190, 22);
  rb1SubFolderMode->SetCaption(LangText(16122));
  rbNSubFoldersMode = new TRadioButton(this);
  rbNSubFoldersMode->SetName(u"rbNSubFoldersMode");
  rbNSubFoldersMode->SetParent(this);
  rbNSubFoldersMode->SetBounds(340, 112, 190, 22);
  rbNSubFoldersMode->SetCaption(LangText(16123));

  imNSubFoldersMode = new TImage(this);
  imNSubFoldersMode->SetName(u"imNSubFoldersMode");
  imNSubFoldersMode->SetParent(this);
  imNSubFoldersMode->SetBounds(537, 76, 150, 84);
  {
    TBitmap picture;
    // Painted on the form's own background colour, so SetColor must have run by now for the
    // picture to blend in.
    DrawNestedFolders(picture, Color(), ThemeValues.ColorLabelFont);
    imNSubFoldersMode->Picture()->Assign(&picture);
  }

  lePrefix = new TLabeledEdit(this);
  lePrefix->SetName(u"lePrefix");
  lePrefix->SetParent(this);
  lePrefix->SetBounds(340, 196, 200, 26);
  lePrefix->EditLabel()->SetCaption(LangText(16001) + LangText(213));
  leDelimiter = new TLabeledEdit(this);
  leDelimiter->SetName(u"leDelimiter");
  leDelimiter->SetParent(this);
  leDelimiter->SetBounds(560, 196, 127, 26);
  // Two characters at most: one opening and one closing, see SubFolderDelimitersOf.
  leDelimiter->SetMaxLength(2);
  leDelimiter->EditLabel()->SetCaption(LangText(16120) + LangText(213));

  lDestSubFolders = label(u"lDestSubFolders", 340, 244, 347, 110);
  lDestSubFolders->SetAutoSize(false);
  // The bounds are set again because auto-sizing, on until the line above, may have changed the
  // ones that label() set.
  lDestSubFolders->SetBounds(340, 244, 347, 110);
  lDestSubFolders->SetWordWrap(true);

  bOk = new TButton(this);
  bOk->SetName(u"bOk");
  bOk->SetParent(this);
  bOk->SetBounds(468, 370, 105, 32);
  bOk->SetCaption(LangText(123));
  bOk->SetDefault(true);
  // OK has no modal result of its own, so that bOkClick can refuse a bad folder and keep the
  // dialog open.
  bOk->OnClick = [this](TObject* s) { bOkClick(s); };
  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(582, 370, 105, 32);
  bCancel->SetCaption(LangText(124));
  bCancel->SetCancel(true);
  bCancel->SetModalResult(mrCancel);

  // One box per criterion the search used, the first one checked.
  if (scan_)
    for (int32_t n = 0; n < sfCriterionCount; ++n) {
      if (!SubFolderCriterionListed(scan_->Criteria, n)) continue;
      auto* box = new TCheckBox(this);
      box->SetName(u"cbCriterion" + IntToStr(n));
      box->SetParent(sbCriteria);
      // The tag carries the criterion number, so a box keeps its meaning when SwapBoxes moves it.
      box->SetTag(n);
      box->SetBounds(kBoxLeft, kBoxTop + kBoxStep * int(boxes_.size()), sbCriteria->ClientWidth() - kBoxLeft, 22);
      box->SetTabOrder(int(boxes_.size()));
      box->SetCaption(SubFolderCriterionCaption(n));
      box->SetPopupMenu(pmCriteria);
      // True only for the first box, as it is not in boxes_ yet. This comes before OnClick is
      // attached, so no preview is made while the list is still being built.
      box->SetChecked(boxes_.empty());
      box->OnClick = [this](TObject*) { UpdatePreview(); };
      boxes_.push_back(box);
    }

  lePrefix->SetText(LastPrefix);
  leDelimiter->SetText(LastDelimiter);
  // Attached after the texts were restored, so restoring them does not run the change handlers.
  lePrefix->OnChange = [this](TObject* s) { lePrefixChange(s); };
  leDelimiter->OnChange = [this](TObject* s) { leDelimiterChange(s); };
  rb1SubFolderMode->OnClick = [this](TObject* s) { ModeClick(s); };
  rbNSubFoldersMode->OnClick = [this](TObject* s) { ModeClick(s); };
  // Comes after the OnClick handlers on purpose: checking the button fires ModeClick, which sets
  // the enabled fields, hides the picture and makes the first preview.
  rb1SubFolderMode->SetChecked(true);
}

// Runs the dialog modally and frees it on return. The names and the folder are written only when
// the user confirms with OK, so the caller should look at the result first.
TModalResult TfCM2SubFolders::ShowDialog(TScan* scan, std::vector<UnicodeString>& names, UnicodeString& lastFolder,
                                         int32_t mode) {
  TForm* owner = Application ? Application->MainForm() : nullptr;
  std::unique_ptr<TfCM2SubFolders> dialog = std::make_unique<TfCM2SubFolders>(owner, scan, names, lastFolder, mode);
  return dialog->ShowModal();
}

// Follows the order of boxes_, which the user can change, and not the criterion numbers;
// SubFolderName joins the parts in this order.
std::vector<int32_t> TfCM2SubFolders::CheckedCriteria() const {
  std::vector<int32_t> out;
  for (TCheckBox* b : boxes_)
    if (b->Checked()) out.push_back(int32_t(b->Tag()));
  return out;
}

sSubFolderDelimiters TfCM2SubFolders::Delimiters() const {
  return SubFolderDelimitersOf(NSubFolders(), lePrefix->Text(), leDelimiter->Text());
}

// Joins the captions as SubFolderName joins the values, so the two must change together. With "_"
// and two checked boxes it shows "<first>_<second>" after the prefix. OK is enabled only while a
// box is checked, as a name needs at least one part.
void TfCM2SubFolders::UpdatePreview() {
  const sSubFolderDelimiters d = Delimiters();
  UnicodeString text;
  bool any = false;
  for (TCheckBox* b : boxes_)
    if (b->Checked()) {
      any = true;
      text += d.Opening + u"<" + b->Caption() + u">" + d.Closing;
    }
  if (d.RemoveLast && !text.empty()) text.pop_back();
  bOk->SetEnabled(any);
  lDestSubFolders->SetCaption(d.Prefix + text);
}

// Prefix and delimiter have no effect in the nested mode, so their fields are disabled there and
// the picture is shown instead.
void TfCM2SubFolders::ModeClick(TObject*) {
  const bool one = !NSubFolders();
  lePrefix->SetEnabled(one);
  leDelimiter->SetEnabled(one);
  imNSubFoldersMode->SetVisible(!one);
  UpdatePreview();
}

void TfCM2SubFolders::lePrefixChange(TObject*) {
  // Remembered at each keystroke, so the text is kept even if the dialog is cancelled.
  LastPrefix = lePrefix->Text();
  UpdatePreview();
}

void TfCM2SubFolders::leDelimiterChange(TObject*) {
  // SetText below fires this handler again; the flag makes that inner call return, and the outer
  // one finishes the work.
  if (filtering_) return;
  const UnicodeString text = leDelimiter->Text(), kept = FilterSubFolderDelimiter(text);
  if (kept != text) {
    const int caret = leDelimiter->SelStart();
    filtering_ = true;
    leDelimiter->SetText(kept);
    filtering_ = false;
    // Moves the caret back by the number of characters removed, within the bounds of the new text.
    // Typing "/" after "a" gives a text of 2 with the caret at 2; one character goes, so the caret
    // lands at 1.
    leDelimiter->SetSelStart(std::min<int>(std::max(caret - int(text.size() - kept.size()), 0), int(kept.size())));
  }
  LastDelimiter = kept;
  UpdatePreview();
}

void TfCM2SubFolders::bPathClick(TObject*) {
  odParentPath->SetDefaultFolder(lastFolder_);
  odParentPath->SetFileName(u"*.*");
  // The choice only fills the edit field; lastFolder_ changes when OK accepts the path.
  if (odParentPath->Execute() && !odParentPath->Files().empty()) leParentPath->SetText(odParentPath->Files().front());
}

// Checks the parent folder first and returns with the dialog still open if it is unusable, before
// the folder or the names are touched.
void TfCM2SubFolders::bOkClick(TObject*) {
  const UnicodeString parent = leParentPath->Text();
  // Only an absolute path names a folder the jobs can write below.
  if (parent.empty() || parent[0] != u'/' || !platform::PathIsFolder(parent)) {
    ShowMsgDlg(LangText(10870), MSG_ERROR);
    return;
  }
  lastFolder_ = parent;
  const sSubFolderDelimiters d = Delimiters();
  const std::vector<int32_t> criteria = CheckedCriteria();
  names_.clear();
  const std::vector<TGroupItems*>* shown = scan_ && scan_->Results ? scan_->Results->ShownGroupList() : nullptr;
  if (shown) {
    int32_t n = 0;
    // One name per shown group, in list order, so the position in names_ matches the position in
    // the shown list. Numbering starts at 1. A null first visible item is allowed, as
    // SubFolderName handles it.
    for (TGroupItems* g : *shown) names_.push_back(SubFolderName(g->GetVisibleItem(0), criteria, ++n, d));
  }
  SetModalResult(mrOk);
}

// ---- the order of the criteria -----------------------------------------------------------------

int32_t TfCM2SubFolders::NearestChecked(size_t i, int32_t direction) const {
  // Looks from box i in one direction, skipping unchecked boxes, and answers -1 if there is none.
  // The direction must be -1 or +1, and the index is signed because the walk upwards ends at -1.
  for (int32_t k = int32_t(i) + direction; k >= 0 && k < int32_t(boxes_.size()); k += direction)
    if (boxes_[size_t(k)]->Checked()) return k;
  return -1;
}

void TfCM2SubFolders::pmCriteriaPopup(TObject*) {
  // The boxes and the scroll box share this menu. When it was opened on the scroll box the cast
  // gives null, the move items are hidden and only select and unselect all remain.
  menuBox_ = dynamic_cast<TCheckBox*>(pmCriteria->PopupComponent());
  const auto at = std::find(boxes_.begin(), boxes_.end(), menuBox_);
  if (at == boxes_.end()) menuBox_ = nullptr;
  for (TMenuItem* mi : {miUp, miDown, miSeparator}) mi->SetVisible(menuBox_ != nullptr);
  if (!menuBox_) return;
  const size_t i = size_t(at - boxes_.begin());
  // Only checked boxes can be moved, and only past another checked one, since a swap with an
  // unchecked box would not change the name.
  miUp->SetEnabled(menuBox_->Checked() && NearestChecked(i, -1) >= 0);
  miDown->SetEnabled(menuBox_->Checked() && NearestChecked(i, +1) >= 0);
}

// Swaps place, tab order and entry in boxes_ together, so that the screen, the keyboard and the
// order of the name's parts agree. All four old values are read first, because the setters
// overwrite them.
void TfCM2SubFolders::SwapBoxes(size_t a, size_t b) {
  TCheckBox* x = boxes_[a];
  TCheckBox* y = boxes_[b];
  const int topX = x->Top(), topY = y->Top(), tabX = x->TabOrder(), tabY = y->TabOrder();
  x->SetTop(topY);
  y->SetTop(topX);
  x->SetTabOrder(tabY);
  y->SetTabOrder(tabX);
  std::swap(boxes_[a], boxes_[b]);
  UpdatePreview();
}

void TfCM2SubFolders::miUpClick(TObject*) {
  const auto at = std::find(boxes_.begin(), boxes_.end(), menuBox_);
  // When menuBox_ is null the find ends at end(), so the null pointer is not dereferenced.
  if (at == boxes_.end() || !menuBox_->Checked()) return;
  const size_t i = size_t(at - boxes_.begin());
  // Trades places with the nearest checked box above, while unchecked ones between them stay put.
  // With A and C checked and B not, moving C up turns A, B, C into C, B, A.
  if (const int32_t k = NearestChecked(i, -1); k >= 0) SwapBoxes(i, size_t(k));
}

void TfCM2SubFolders::miDownClick(TObject*) {
  const auto at = std::find(boxes_.begin(), boxes_.end(), menuBox_);
  if (at == boxes_.end() || !menuBox_->Checked()) return;
  const size_t i = size_t(at - boxes_.begin());
  // The same swap towards the end of the list; at the last checked box there is no partner and
  // nothing happens.
  if (const int32_t k = NearestChecked(i, +1); k >= 0) SwapBoxes(i, size_t(k));
}

void TfCM2SubFolders::miSelectAllClick(TObject*) {
  for (TCheckBox* b : boxes_) b->SetChecked(true);
  UpdatePreview();
}

// Leaves no part for the name, so the preview update also disables OK until a box is checked
// again.
void TfCM2SubFolders::miUnselectAllClick(TObject*) {
  for (TCheckBox* b : boxes_) b->SetChecked(false);
  UpdatePreview();
}
