// The information panel of the results grid: which item it shows and when its metadata is read.
#include <memory>

#include "media/IdCards.h"
#include "media/records/MediaInfo.h"
#include "results/ExifStringGrid.h"
#include "results/ScanGrid.h"
#include "results/ScanGridThreads.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"

// The item's own fields; those of its media information only once they are read.
TItemInfoFacts ItemInfoFactsOf(TScanItem& item, bool infoRead) {
  TItemInfoFacts f;
  f.PoolKind = item.PoolKind();
  f.Family = item.Card ? item.Card->FT : 0;
  if (!infoRead) return f;
  f.CodecId = item.Row.CodecId;
  f.Rate = item.Row.MediaRate;
  f.ChannelsOrDepth = item.Row.DepthOrChannels;
  f.Orientation = item.Row.Orientation;
  f.Quality = int64_t(item.GetQuality());
  return f;
}

bool TScanDrawGrid::TakeItemMetadata(TScanItem& item) {
  if (!item.View) return false;
  if (TMediaInfo* ready = item.View->PendingMediaInfo.exchange(nullptr, std::memory_order_acq_rel))
    item.View->MediaInfo.reset(ready);
  return item.View->MediaInfo != nullptr;
}

void TScanDrawGrid::ShowItemInfo(TScanItem* item) {
  IScanHost* host = Host();
  if (host && !host->ShowExif()) return;
  if (!item) {
    if (Selection.size() != 1) {
      if (tabView_) tabView_->HideExifPanel();
      return;
    }
    item = Selection.front();
  }
  if (!item->View || item->View->Status >= 2) {
    if (tabView_) tabView_->HideExifPanel();
    return;
  }
  if (!TakeItemMetadata(*item)) {
    // Read once on the metadata thread, which answers with WM_GridExifReady.
    if (exifTh_) exifTh_->Request(item, Handle());
    return;
  }
  const TItemInfoRows rows = BuildItemInfoRows(*item->View->MediaInfo, ItemInfoFactsOf(*item, InfoReadDone(*item)),
                                               host ? host->DateFormatIndex() : 0);
  if (!tabView_) return;
  if (rows.HasGps) {
    const UnicodeString altitude = rows.HasAltitude ? rows.Altitude : UnicodeString();
    tabView_->ShowExifPanel(rows.Labels, rows.Values, &rows.Latitude, &rows.Longitude,
                            rows.HasAltitude ? &altitude : nullptr);
  } else {
    tabView_->ShowExifPanel(rows.Labels, rows.Values, nullptr, nullptr, nullptr);
  }
}
