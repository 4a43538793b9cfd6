// The thumbnail bitmaps a results grid holds, one per item at most, and the budget of
// main-thread loads per paint.
// Threads: main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/text.h"

class TScanItem;
class TBitmapEx;
namespace ui {
class TBitmap;
}

// One held thumbnail; counts its live instances.
struct sGridThumb {
  explicit sGridThumb(const TBitmapEx& picture);
  ~sGridThumb();
  sGridThumb(const sGridThumb&) = delete;
  sGridThumb& operator=(const sGridThumb&) = delete;
  std::unique_ptr<ui::TBitmap> Bitmap;
  // Decoded at a reduced scale: a larger cell fetches it again.
  bool Reduced = false;
  static int32_t Live();
};

struct sGridThumbs {
  std::unordered_map<TScanItem*, std::unique_ptr<sGridThumb>> Held;
  int32_t Loads = 0;  // main-thread loads since the paint (or prefetch) began
  bool RepaintPosted = false;
};

// Main-thread loads per paint or prefetch; a cell past it waits for the next paint.
int32_t& GridThumbnailLoadBudget();

// Whether the desktop cache's thumbnail of the file at that size, if there is one, is at most
// 512 x 512 by its header; a larger one is not decoded (false). Threads: any.
bool CachedThumbnailFits(const UnicodeString& path, int32_t size);

// Turns a decoded picture into a layer bitmap (32 bits; alpha kept when defined).
std::unique_ptr<ui::TBitmap> ToLayerBitmap(const TBitmapEx& picture);
