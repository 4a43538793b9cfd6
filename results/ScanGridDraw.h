// The texts the results grid draws in its cells.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text.h"

class TScanItem;
struct TGroupItems;

using platform::OneLineText;
// The row number of a group cell, at least three digits ("007", "1234").
UnicodeString GroupNumberText(int32_t row);
// A size with its unit ("0 KB", "512 B", "1.50 MB").
UnicodeString CellSizeText(uint64_t size);
// The items of a group that are still there (neither deleted nor moved away).
int32_t GroupPresentCount(const TGroupItems& group);
// The volume of a group's items that are still there; without `whole`, less the first of them
// (the duplicate volume), never below 0.
UnicodeString GroupVolumeText(const TGroupItems& group, bool whole = false);
// Video: always with hours ("0:03:07"). Audio: minutes and seconds under one hour ("03:07").
UnicodeString VideoDurationText(uint64_t ms);
UnicodeString AudioDurationText(uint64_t ms);

// The fourth line of an item cell, its left and right parts, by the pool kind: dimensions or
// bit rate, then the duration and the degree of similarity to `first` where they apply.
struct sExtraLineInput {
  int32_t PoolKind = 0;
  int32_t Column = 1;
  int32_t ColumnWidth = 0;
  bool DegreeShown = false;  // the "Show the degree of similarity" check
  bool UniqueView = false;
};
void ItemExtraLine(const TScanItem& item, const TScanItem* first, const sExtraLineInput& in, UnicodeString& left,
                   UnicodeString& right);

// The first lines of a text file for its preview: at most 1,024 bytes, 24 lines. Only a regular
// file is read, opened without blocking; anything else gives no lines.
std::vector<UnicodeString> ReadPreviewLines(const UnicodeString& path);
