// The parameters of one search that are not comparison criteria.
#pragma once
#include <cstdint>

#include "foundation/Dates.h"
#include "platform/text.h"

struct sScanParams {
  int32_t SearchId = 0;
  int32_t NumMaxThread = 0;
  uint8_t IdentifySubGroupsSameContentFileX = 0;
  uint8_t IdentifySubGroupsSameContentImage = 0;
  uint8_t IdentifySubGroupsSameContentVideo = 0;
  uint8_t IdentifySubGroupsSameContentAudio = 0;
  uint8_t CompareDurationVideo = 0;
  uint8_t CompareDurationAudio = 0;
  uint8_t SearchFilesMode = 0;
  uint8_t CompareFilesMode = 0;
  uint8_t ScanHiddenFolders = 0;
  uint8_t ScanHiddenFiles = 0;
  uint8_t ScanSystemFolders = 0;
  uint8_t FollowJunctionPoints = 0;
  uint8_t ProcessExcludedFiles = 0;
  uint8_t ScanArchives = 0;
  uint8_t ScanArchivesUnalterable = 0;
  uint8_t ArchivesLikeFolder = 0;
  int32_t ItemDateType = 0;  // 0 creation, 1 last access, 2 last write
  int32_t ImageMargin100Value = 0;
  int32_t ImageMargin100Mode = 0;
  int32_t VideoAnalysisMode = 0;
  uint8_t DuplicateFoldersFastMode = 0;
  int8_t FilterFileNameMode = 0;  // 0 off, 1 on, -1 on and inverted
  UnicodeString FileNameMasks;
  int8_t FilterPathMode = 0;
  UnicodeString PathMasks;  // one mask a line, CR LF between lines
  uint8_t PathKeepTreeStruct = 0;
  int8_t FilterFileDateMode = 0;
  TDate16 DateFrom{0};
  TDate16 DateTo{0};
  int8_t FilterFileSizeMode = 0;
  int64_t SizeMin = 0;
  int64_t SizeMax = 0;
  int64_t FileSizeSlowMin = 0;
  int64_t FileSizeSlowMax = 0;
  int64_t ArchivesSizeMax = 0;
  int64_t ArchivesFileSizeMax = 0;
  uint8_t SpeedVsAccuracy = 0;
  uint8_t DisplayGroupsWith1Item = 0;
  uint8_t RegroupEmptyMetadata = 0;

  // Replaces the text with the record's text form and returns it.
  UnicodeString& Dump(UnicodeString& text, bool shortForm) const;
};

// value x 2^(10 unitIndex) as a 64-bit number; saturates at 9,223,372,036,854,775,807 (and at
// the smallest value for a negative one). A unit index outside 0..3 counts as 0.
int64_t SizeWithUnit(int64_t value, int32_t unitIndex);
