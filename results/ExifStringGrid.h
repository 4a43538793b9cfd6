// The item information panel: the label and value rows of one item's media information, and
// the two-column grid that shows them with a GPS row opening a web map.
// Threads: main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "media/records/MediaInfo.h"
#include "ui/Grids.h"

// What the rows read of the item itself, beside its media information record.
struct TItemInfoFacts {
  int32_t PoolKind = 0;         // 0 any file, 1 image, 2 video, 3 audio
  int32_t Family = 0;           // 1 image, 2 video, 3 audio
  uint32_t CodecId = 0;
  uint32_t Rate = 0;            // frames per 1000 s for video, Hz for audio
  uint8_t ChannelsOrDepth = 0;  // channels for video and audio, colour depth for images
  int32_t Orientation = 0;      // EXIF orientation
  int64_t Quality = 0;
};

struct TItemInfoRows {
  std::vector<UnicodeString> Labels;
  std::vector<UnicodeString> Values;
  bool HasGps = false;
  bool HasAltitude = false;
  UnicodeString Latitude, Longitude, Altitude;
};

// "mm:ss" below one hour, else "h:mm:ss"; milliseconds are dropped.
UnicodeString DurationText(int64_t ms);
// A number in plain decimal notation (digits, "-", "."), 15 significant digits, whatever the
// locale; for finite values only.
UnicodeString PlainNumberText(double value);
// The rows of the panel in their fixed order; `dateFormat` is the date layout of the main form.
// GPS comes only from finite coordinates within range, not both 0.
TItemInfoRows BuildItemInfoRows(const TMediaInfo& info, const TItemInfoFacts& item, int32_t dateFormat);
// The map address of the pattern with "{lat}" and "{lon}" replaced; empty when the pattern is
// not a plain https address (no blanks or control characters, a host of letters, digits, "-"
// and ".") or a coordinate is not a plain number within range.
UnicodeString MapAddressFor(const UnicodeString& pattern, const UnicodeString& latitude,
                            const UnicodeString& longitude);
extern const char16_t kDefaultMapAddress[];

class TExifStringGrid : public ui::TStringGrid {
 public:
  explicit TExifStringGrid(ui::TComponent* owner);
  const char* ClassName() const override { return "TExifStringGrid"; }

  // The value column takes the rest of the width; from then on both columns keep that total.
  void FitColumns();
  // Fills and shows the grid; the GPS row (given both coordinates) comes last.
  void FillRows(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                const UnicodeString* latitude, const UnicodeString* longitude, const UnicodeString* altitude);
  const UnicodeString& MapLink() const { return mapLink_; }
  bool ColumnsFitted() const { return fitted_; }
  int32_t TotalWidth() const { return totalWidth_; }
  int32_t MinLabelWidth() const { return minLabelWidth_; }
  // The address pattern with "{lat}" and "{lon}".
  void SetMapAddress(const UnicodeString& pattern) { mapAddress_ = pattern; }

 protected:
  void ColWidthsChanged() override;

 private:
  void DrawExifCell(int col, int row, const ui::TRect& rect);
  void Clicked();

  UnicodeString mapLink_;
  UnicodeString mapAddress_;
  bool fitted_ = false;
  int32_t totalWidth_ = 0;
  int32_t minLabelWidth_ = 0;
  bool adjusting_ = false;
};
