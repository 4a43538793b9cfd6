/*
 * Turns search parameters into readable text and scales sizes by their unit. Dump writes one
 * labelled entry after another into the caller's string, using Flag for the yes/no values; the
 * short form leaves out the filters and scan options. SizeWithUnit stands apart from the record
 * and clamps results that do not fit.
 */
#include "scan/ScanParams.h"

#include <cmath>
#include <limits>

namespace {
// Any nonzero value reads as true, so a mode of 1 and a mode of 2 look the same in the text.
const char16_t* Bool(uint8_t b) { return b ? u"true" : u"false"; }
void Flag(UnicodeString& t, const char16_t* label, uint8_t v, const char16_t* end = u"\r\n") {
  t += label;
  t += Bool(v);
  t += end;
}
}  // namespace

int64_t SizeWithUnit(int64_t value, int32_t unitIndex) {
  if (unitIndex < 0 || unitIndex > 3) unitIndex = 0;
  // The factor is a power of two, so the double product is exact up to the 64-bit range.
  const double p = double(value) * std::pow(2.0, 10.0 * unitIndex);
  // As a double this limit rounds up to 2^63, the first value too large for the conversion below.
  // For example, 2^53 with unit 3 gives 2^83 and returns the maximum.
  if (p >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (p <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // Unit 0 returns the integer itself, because a double would turn 9,007,199,254,740,993 into
  // ...992. For other units, 5 with unit 2 gives 5 x 2^20 = 5,242,880.
  return unitIndex == 0 ? value : int64_t(p);
}

UnicodeString& sScanParams::Dump(UnicodeString& t, bool shortForm) const {
  // Plain assignment drops whatever the caller's string held; everything after it appends.
  t = u"Search Id:" + IntToStr(SearchId) + u"\r\n";
  Flag(t, u"IdentifySubGroupsSameContentFileX:", IdentifySubGroupsSameContentFileX);
  Flag(t, u"IdentifySubGroupsSameContentImage:", IdentifySubGroupsSameContentImage);
  Flag(t, u"IdentifySubGroupsSameContentVideo:", IdentifySubGroupsSameContentVideo);
  Flag(t, u"IdentifySubGroupsSameContentAudio:", IdentifySubGroupsSameContentAudio);
  Flag(t, u"SearchFilesMode:", SearchFilesMode);
  Flag(t, u"CompareFilesMode:", CompareFilesMode);
  Flag(t, u"DuplicateFoldersFastMode:", DuplicateFoldersFastMode, u"\r\n\r\n");
  if (!shortForm) {
    t += u"Filter FileName:[" + IntToStr(FilterFileNameMode) + u"] " + FileNameMasks + u"\r\n";
    // Masks are stored one a line; joining them with " | " keeps the entry on a single line.
    t += u"Filter Path:[" + IntToStr(FilterPathMode) + u"] " + StringReplaceAll(PathMasks, u"\r\n", u" | ") +
         u"\r\n";
    t += u"Filter FileDate:[" + IntToStr(FilterFileDateMode) + u"] " + DateFrom.ToText(1) + u" < Date < " +
         DateTo.ToText(1) + u"\r\n";
    t += u"Filter FileSize:[" + IntToStr(FilterFileSizeMode) + u"] " + IntToStr(SizeMin) + u" < Size < " +
         IntToStr(SizeMax) + u"\r\n";
    t += u"Filter FileSizeSlow:" + IntToStr(FileSizeSlowMin) + u" < Size < " + IntToStr(FileSizeSlowMax) + u"\r\n";
    t += u"Filter FileSizeZip:" + IntToStr(ArchivesSizeMax) + u" " + IntToStr(ArchivesFileSizeMax) + u"\r\n\r\n";
    Flag(t, u"ScanHiddenFolders:", ScanHiddenFolders);
    Flag(t, u"ScanHiddenFiles:", ScanHiddenFiles);
    Flag(t, u"ScanSystemFolders:", ScanSystemFolders);
    Flag(t, u"FollowJunctionPoints:", FollowJunctionPoints);
    Flag(t, u"ProcessExcludedFiles:", ProcessExcludedFiles);
    Flag(t, u"ScanArchives:", ScanArchives);
    Flag(t, u"ScanArchivesUnalterable:", ScanArchivesUnalterable);
    // The filter line above gives both limits in every long dump; the labelled lines appear only
    // when archives are scanned.
    if (ScanArchives) {
      t += u"ArchivesSizeMax:" + IntToStr(ArchivesSizeMax) + u" bytes\r\n";
      t += u"ArchivesFileSizeMax:" + IntToStr(ArchivesFileSizeMax) + u" bytes\r\n";
    }
    Flag(t, u"Display Groups With 1 Item:", DisplayGroupsWith1Item);
  }
  t += u"NumMaxThread:" + IntToStr(NumMaxThread) + u"\r\n";
  return t;
}
