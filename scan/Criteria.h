// The comparison settings of one search and the flags derived from them.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/text.h"

// Unit codes of a criterion with a unit.
enum eCriterionUnit : int32_t {
  cuPercent = 2,
  cuPixels = 4,
  cuMillimetres = 7,
  cuMetres = 8,
  cuKilometres = 9,
  cuMilliseconds = 10,
  cuSeconds = 11,
  cuMinutes = 12,
  cuHours = 13,
  cuBytes = 15,
  cuKilobytes = 16,
  cuMegabytes = 17,
};

// The value and unit as entered, then as compared. Off when the entered value is -1; exact
// equality when it is 0.
template <typename T>
struct sCriterionValueT {
  T EnteredValue;
  int32_t EnteredUnit;
  T ComparedValue;
  int32_t ComparedUnit;

  bool IsOff() const { return EnteredValue == -1; }
  void SetOff() { EnteredValue = ComparedValue = -1, EnteredUnit = ComparedUnit = 0; }
};
using sCriterionValue = sCriterionValueT<int32_t>;
using sCriterionValue64 = sCriterionValueT<int64_t>;

// Setters that bring an entered value into the compared unit; a product too large for the field
// saturates at the field's largest value.
// Size: % and B copied, kB and MB shifted by 10 and 20 bits (compared unit 2 or 15).
void SetSizeCriterion(sCriterionValue64& c, int64_t value, int32_t unit);
// Durations: % stays %, ms/s/min/h are entered with unit 10 and compared in ms.
void SetDurationCriterion(sCriterionValue& c, int32_t value, int32_t unit);
// File date-time: entered unit kept (10 to 13), compared in ms.
void SetDateTimeCriterion(sCriterionValue& c, int32_t value, int32_t unit);
// Period taken: entered unit 11 to 13, compared in seconds.
void SetPeriodCriterion(sCriterionValue& c, int32_t value, int32_t unit);
// GPS distance: entered in m or km, compared in mm.
void SetGpsCriterion(sCriterionValue& c, int32_t value, int32_t unit);
// Proportion and dimension: value and unit copied.
void SetPlainCriterion(sCriterionValue& c, int32_t value, int32_t unit);

struct sCriteria {
  int32_t Mode;  // 0 identical, 1 similar media, 2 media by properties only
  uint8_t bCompareContent;
  uint8_t bCompareContentWithSameCRC2;
  uint8_t bRetrieveInfo;
  uint8_t bRetrieveMetadata;
  uint8_t bModeMediaInModeFileX;
  uint8_t bFolderSearchAvailable;
  uint8_t bSimilarityDegree;
  int32_t IdenticalContentLayout;
  int32_t FirstColumnLayout;
  uint8_t bPropertiesCriteria;
  uint8_t bNameKeys;
  int32_t Sensibility;
  int32_t SameFilename;
  int32_t SameExtension;
  int32_t SamePath;
  int32_t SameDay;
  sCriterionValue SameDateTime;
  sCriterionValue64 SameSize;
  uint8_t SameContent;
  uint8_t Images;
  sCriterionValue ImageSameProportion;
  sCriterionValue ImageSameDimension;
  uint8_t ImageIncludeRotSym;
  uint8_t ImageIncludeNegative;
  int32_t ImageSameOrientation;
  int32_t ImageSameDeviceName;
  int32_t ImageSameDay;
  sCriterionValue ImageSamePeriod;
  sCriterionValue ImageSamePositionGPS;
  std::unique_ptr<UnicodeString> ImageExtensions;
  uint8_t Videos;
  sCriterionValue VideoSameProportion;
  sCriterionValue VideoSameDimension;
  int32_t VideoSameFps;
  int32_t VideoSameBitrate;
  uint8_t VideoSameCodec;
  sCriterionValue VideoSameDuration;
  int32_t VideoSameOrientation;
  std::unique_ptr<UnicodeString> VideoExtensions;
  uint8_t Audios;
  int32_t AudioSameSamplingRate;
  int32_t AudioSameBitrate;
  sCriterionValue AudioSameDuration;
  uint8_t AudioSameCodec;
  int32_t AudioSameYear;
  int32_t AudioSameTitle;
  int32_t AudioSameAlbum;
  int32_t AudioSameArtist;
  int32_t AudioSameGenre;
  int32_t AudioSameComment;
  std::unique_ptr<UnicodeString> AudioExtensions;

  // Every field zero, lists absent.
  sCriteria();
  sCriteria(const sCriteria& other) { CopyFrom(other); }
  sCriteria& operator=(const sCriteria& other) { return Assign(other); }
  ~sCriteria() = default;

  void CopyFrom(const sCriteria& source);
  sCriteria& Assign(const sCriteria& source);
  void Release();

  // Sets every criterion off (-1): what the main window starts from before it reads its boxes.
  void SetAllOff();

  void CalculateConstants();
  bool IsKindEnabled(int32_t kind) const;
  int32_t GetEqualityKey(int32_t kind) const;
  bool HasCriteriaForKind(int32_t kind) const;
  const UnicodeString* GetExtensionList(int32_t kind) const;
  // Appends the text form; `noDerived` leaves the derived section out.
  UnicodeString& Dump(UnicodeString& text, bool noDerived) const;
};

// True when the lower-cased extension followed by "|" occurs in the list; false for an empty
// extension or no list. Extensions compare without regard to case.
bool IsExtensionInList(const UnicodeString* list, std::u16string_view ext);
