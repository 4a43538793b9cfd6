// The item viewer: the items of a results grid one at a time, full screen, with a line of
// details at the bottom. The keys move through a group's items (the grid's columns) and through
// the groups (its rows), zoom, scroll the enlarged picture, play an audio item and close it. It
// keeps the pictures it decoded while it is open, bounded by count and by pixels. It reads the
// grid and the items and changes neither (a video may get its thumbnail file).
// Threads: main thread only; pictures are decoded synchronously while they are shown.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "media/records/BitmapEx.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

class TAVcodec;
class TScanDrawGrid;
class TScanItem;

class TfViewer : public ui::TForm {
 public:
  // cell: X the column, Y the row of the grid cell shown first.
  TfViewer(ui::TComponent* owner, TScanDrawGrid* grid, ui::TPoint cell);
  ~TfViewer() override;
  const char* ClassName() const override { return "TfViewer"; }

  ui::TPanel* pData;
  ui::TLabel *lCell, *lDimensions, *lSize, *lDate, *lPathFilename;
  ui::TScrollBox* sbPicture;
  ui::TImage* imPicture;
  ui::TShape* sNoMoreImage;
  ui::TLabel* lMessage;
  ui::TImageList* ilDefaultImage;  // 0 image, 1 video, 2 audio; 256 x 256
  // What pictures larger than it are fitted to: the screen's size when the viewer was made.
  ui::TSize FitSize;

  // Shows the item of a cell; a row past the groups is ignored, a cell without an item shows
  // empty details and no picture.
  void ShowCell(int32_t column, int32_t row);
  // The item's picture, decoded, fitted to the screen, turned upright and cached (the cache
  // owns it); null when it cannot be decoded.
  const TBitmapEx* LoadImageW(TScanItem* item);
  // Sizes and places the picture for the zoom step; with recentre the scroll positions go to
  // the middle.
  void LayoutPicture(bool recentre);
  // 1 top, 2 bottom, 3 left, 4 right: the bar that says there is nothing further that way.
  void ShowEdgeBar(int32_t edge);
  void CachePicture(TScanItem* item, std::unique_ptr<TBitmapEx> bitmap);
  void TrimCache();

  void FormResize(ui::TObject* sender);
  void FormKeyDown(ui::TObject* sender, uint16_t& key, ui::TShiftState shift);
  void FormKeyUp(ui::TObject* sender, uint16_t& key, ui::TShiftState shift);
  void sbPictureMouseWheelUp(ui::TObject* sender, ui::TShiftState shift, ui::TPoint pos, bool& handled);
  void sbPictureMouseWheelDown(ui::TObject* sender, ui::TShiftState shift, ui::TPoint pos, bool& handled);

  // State (read by tests and the benchmark).
  ui::TPoint Cell() const { return cell_; }
  TScanItem* CurrentItem() const { return currentItem_; }
  int32_t ZoomStep() const { return zoomStep_; }
  float ZoomFactor() const;
  uint64_t CacheCount() const { return cacheCount_; }
  uint64_t CachePixels() const { return cachePixels_; }
  bool Cached(const TScanItem* item) const { return cache_.count(const_cast<TScanItem*>(item)) != 0; }
  // The index in ilDefaultImage of the picture shown, -1 for a decoded one or none.
  int32_t DefaultPictureShown() const { return defaultShown_; }

 private:
  TScanDrawGrid* grid_;
  std::unique_ptr<TAVcodec> decoder_;
  ui::TPoint cell_;
  TScanItem* currentItem_ = nullptr;
  int32_t zoomStep_ = 1;
  std::map<TScanItem*, std::unique_ptr<TBitmapEx>> cache_;  // in address order, no recency
  uint64_t cacheCount_ = 0;
  uint64_t cachePixels_ = 0;  // width x height summed; CacheBytesMax may pass 2^31
  int32_t defaultShown_ = -1;

  void ShowPicture(const TBitmapEx* bitmap);
  void CenterMessage();
  // The details from left to right, the hidden ones left out.
  void LayoutDetails();
  // Places a child of the scroll box at client coordinates (the box scrolls its children).
  void PlaceInBox(ui::TControl* c, int32_t left, int32_t top, int32_t width, int32_t height);
  int32_t GroupRows() const;
};

// The grid's "Viewer" action: in the media modes, the viewer on the grid's mouse cell, shown
// modally and freed when it closes; nothing in the plain-files mode.
void RunViewer(TScanDrawGrid& grid);
