/*
 * Loads, holds and draws the thumbnails of the results grid. DrawThumbnailImage leads: by the
 * item's state it uses the held bitmap, loads one from the item's own file or the desktop's cache,
 * or queues a request for the thumbnail thread. Loads are limited by a budget that Paint resets,
 * and what does not fit is left to a later repaint. Held bitmaps live in a map keyed by item,
 * which TrimThumbnails thins out once it holds more than 200. Freeing a bitmap leaves the item's
 * state alone, so states 2 and 3 let a later draw load it again.
 */
#include "results/ScanGridThumbs.h"

#include <algorithm>
#include <vector>

#include "foundation/Logs.h"
#include "platform/text.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/JpegDecode.h"
#include "media/Thumbnail2Image.h"
#include "media/records/BitmapEx.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "platform/thumbcache.h"
#include "results/ScanGrid.h"
#include "results/ScanGridThreads.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "ui/Graphics.h"

namespace {
const char16_t* const kSrc = u"ScanGrid.cpp";
// The same 512 pixels the worker uses for the thumbnail files it writes.
constexpr int32_t kMaxSide = 512;
// A plain counter without locking, so sGridThumb objects have to be created and destroyed on one
// thread.
int32_t gLive = 0;

uint8_t DecoderOf(const TScanItem& item) { return item.Card ? item.Card->eCodecThumb : uint8_t(CODEC_THUMBCACHE); }
bool IsTransparent(const TScanItem& item) { return item.Card && item.Card->Transparent; }
}  // namespace

sGridThumb::sGridThumb(const TBitmapEx& picture) : Bitmap(ToLayerBitmap(picture)) { ++gLive; }
sGridThumb::~sGridThumb() { --gLive; }
int32_t sGridThumb::Live() { return gLive; }

// Handed out by reference so that a caller can change the limit; TakeLoad reads it afresh on each
// call.
int32_t& GridThumbnailLoadBudget() {
  static int32_t budget = 16;
  return budget;
}

bool CachedThumbnailFits(const UnicodeString& path, int32_t size) {
  const platform::ThumbCacheAnswer a = platform::LookupThumbnail(path, size);
  // Nothing cached means nothing oversized to open, so the caller may go on. A cached file whose
  // head cannot be read, by contrast, counts as not fitting.
  if (a.Result != platform::ThumbCacheAnswer::Hit) return true;
  std::vector<uint8_t> head;
  // The signature, then IHDR's length, type, width and height.
  if (!ReadFileHead(a.File, 24, head) || head.size() < 24) return false;
  auto be32 = [&](size_t at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
  };
  // Width starts at byte 16, after 8 bytes of signature, 4 of length and 4 of type. The bytes 00
  // 00 02 00 give 512, which fits; 00 00 04 00 give 1024, which is refused before any pixel is
  // decoded.
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide)) {
    LogIfPresent(kSrc, __LINE__, u"CachedThumbnailFits", u"Cached thumbnail too large!", LOG_WARNING,
                 u"Filename=" + a.File + u" Size=" + IntToStr(int64_t(w)) + u"x" + IntToStr(int64_t(h)));
    return false;
  }
  return true;
}

std::unique_ptr<ui::TBitmap> ToLayerBitmap(const TBitmapEx& picture) {
  const bool alpha = picture.BitsPerPixel() == 32 && picture.AlphaFormat == TAlphaFormat::afDefined;
  auto b = std::make_unique<ui::TBitmap>(picture.Width(), picture.Height(), alpha ? ui::pf32bit : ui::pf24bit);
  if (alpha) b->SetAlphaFormat(ui::afDefined);
  const int32_t bpp = picture.BytesPerPixel();
  // Pictures below 24 bits per pixel are not converted: the result has the right size but no
  // pixels copied into it.
  if (bpp < 3) return b;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint32_t* dst = b->ScanLine(y);
    const uint8_t* src = picture.ScanLine(y);
    if (!dst || !src) break;
    for (int32_t x = 0; x < picture.Width(); ++x, src += bpp) {
      // Without defined alpha the pixel is made opaque, whatever a fourth source byte holds.
      // Source bytes 10 20 30 (blue, green, red) become FF302010.
      const uint32_t a = alpha ? src[3] : 0xFFu;
      dst[x] = (a << 24) | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
    }
  }
  b->Changed();
  return b;
}

// ---- held bitmaps

sGridThumb* TScanDrawGrid::HeldThumb(const TScanItem& item) const {
  // The map's key is a pointer to a non-const item. The cast serves the lookup only; the item is
  // not changed.
  auto it = thumbs_->Held.find(const_cast<TScanItem*>(&item));
  return it == thumbs_->Held.end() ? nullptr : it->second.get();
}

// The pointer is borrowed: it ends when the item's bitmap is replaced, freed or trimmed.
ui::TBitmap* TScanDrawGrid::HeldThumbnail(const TScanItem& item) const {
  sGridThumb* t = HeldThumb(item);
  return t ? t->Bitmap.get() : nullptr;
}

void TScanDrawGrid::HoldThumbnail(TScanItem& item, const TBitmapEx& picture, bool reduced) {
  auto t = std::make_unique<sGridThumb>(picture);
  t->Reduced = reduced;
  // Replaces and destroys a bitmap already held for the item. The map is the owner, and
  // BitmapsInMemory must follow its size because DrawThumbnailImage decides on trimming by it.
  thumbs_->Held[&item] = std::move(t);
  BitmapsInMemory = int32_t(thumbs_->Held.size());
}

void TScanDrawGrid::FreeThumbnail(TScanItem& item) {
  thumbs_->Held.erase(&item);
  BitmapsInMemory = int32_t(thumbs_->Held.size());
}

void TScanDrawGrid::FreeAllThumbnails() {
  thumbs_->Held.clear();
  BitmapsInMemory = 0;
}

bool TScanDrawGrid::TakeLoad() {
  sGridThumbs& t = *thumbs_;
  if (t.Loads >= GridThumbnailLoadBudget()) {
    // One repaint is posted per paint, however many loads are refused. With a budget of 16 and 20
    // items to load, 16 succeed, the 17th posts the message and the last three just get false.
    if (!t.RepaintPosted) {
      t.RepaintPosted = true;
      platform::PostMessage(Handle(), WM_GridThumbnailReady, 0, 0);
    }
    return false;
  }
  ++t.Loads;
  return true;
}

void TScanDrawGrid::Paint(ui::TCanvas& c) {
  // Reset before the inherited paint, since the loads made while it draws the cells count against
  // this budget.
  thumbs_->Loads = 0;
  thumbs_->RepaintPosted = false;
  ui::TDrawGrid::Paint(c);
}

// The counterpart of ReadItemInfoOnce that does not wait: while another thread holds the claim it
// answers false at once, so painting is not held up by a read.
bool TScanDrawGrid::InfoReadDone(TScanItem& item) {
  if (!item.View) return item.Row.InfoRetrieved != 0;
  std::atomic<uint8_t>& claim = item.View->InfoReadClaim;
  uint8_t s = claim.load(std::memory_order_acquire);
  if (s == 2) return item.Row.InfoRetrieved != 0;
  if (s == 1) return false;
  // Claimed for the look, so that no worker writes the row meanwhile.
  if (!claim.compare_exchange_strong(s, 1, std::memory_order_acq_rel)) return s == 2 && item.Row.InfoRetrieved != 0;
  const bool done = item.Row.InfoRetrieved != 0;
  // Goes back to 0 when nothing was found, so that a worker can still do the read; leaving 2 would
  // block it. The notify wakes a worker that saw the short claim as a running read, and it then
  // starts over.
  claim.store(done ? 2 : 0, std::memory_order_release);
  claim.notify_all();
  return done;
}

// ---- sizes

int32_t TScanDrawGrid::ThumbnailSide() const { return kCellLayout[std::clamp(CellSizeIndex, 0, 4)].ThumbnailBox; }

int32_t TScanDrawGrid::ThumbnailRequestSize(TScanItem& item) {
  // Such an item gets its own thumbnail file, so the full size is asked for whatever the cell size
  // is.
  if (item.CanShowThumbnail()) return kMaxSide;
  int32_t s = ThumbnailSide();
  // Width and height are looked at only after the read is known to be finished, as a worker may be
  // writing the row. With a box of 256, a 100x80 picture asks for 100; unknown dimensions ask for
  // 256.
  if (InfoReadDone(item)) {
    const int32_t longer = std::max<int32_t>(item.Row.MediaWidth, item.Row.MediaHeight);
    if (longer > 0) s = std::min(s, longer);
  }
  return s;
}

// ---- loads

void TScanDrawGrid::ExtractThumbnailZkwCache(TScanItem& item) {
  const UnicodeString path = item.GetThumbnailPath();
  const int32_t side = ThumbnailSide();
  // Failures end here: state 4 keeps later draws from trying the file again, and an old bitmap is
  // dropped.
  auto fail = [&](const UnicodeString& message) {
    LogIfPresent(kSrc, __LINE__, u"ExtractThumbnailZkwCache", message, LOG_WARNING,
                 item.ToLogText(2) + u" PathFilenameCacheThumbnail=" + path);
    if (item.View) item.View->ThumbnailState = 4;
    FreeThumbnail(item);
  };
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  // Files above 16 MiB (16 shifted left by 20 bits) are past the read limit.
  if (path.empty() || !ReadFileBytes(path, bytes, 16u << 20, error)) return fail(u"Cannot read the thumbnail file!");
  // The file is written whole: one without its end marker was cut short.
  if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9)
    return fail(u"Invalid thumbnail file!");
  sJpegDecodeOptions o;
  o.Fast = true;
  o.MinLongSide = side;
  int32_t fileLong = 0;
  o.Header = [&](int32_t w, int32_t h) {
    fileLong = std::max(w, h);
    // Rounds the reduced sides up. With a denominator of 2, 1023x767 becomes 512x384 and passes,
    // while a side of 1030 becomes 515 and the decode is refused.
    const int32_t d = JpegScaleDenominator(w, h, side);
    // Nothing past the largest thumbnail is ever allocated.
    return (w + d - 1) / d <= kMaxSide && (h + d - 1) / d <= kMaxSide;
  };
  std::vector<uint8_t> bmp;
  TBitmapEx picture;
  try {
    if (!DecodeJpegToBmp(bytes.data(), bytes.size(), bmp, o) || picture.AdoptBmpImage(std::move(bmp)) != 0x1003u)
      return fail(u"Invalid thumbnail file!");
  } catch (const std::exception& e) {
    return fail(platform::FromUtf8(e.what()));
  }
  FreeThumbnail(item);
  // Marks the bitmap as reduced when the decoder shrank it: a file 512 long decoded to 256 holds
  // more detail, so a larger cell size may load it again.
  HoldThumbnail(item, picture, std::max(picture.Width(), picture.Height()) < fileLong);
}

int32_t TScanDrawGrid::ExtractThumbnailWinThumb(TScanItem& item, bool atFront) {
  sItemView& v = *item.View;
  const int32_t size = ThumbnailRequestSize(item);
  const uint8_t decoder = DecoderOf(item);
  // Turns Request's answer into a code of its own by 5 * n + 2: queued 0 gives 2, full 1 gives 7,
  // stopping 3 gives 17. A missing thread gives 17 as well, and 7 is also the code for a spent
  // load budget.
  auto push = [&]() -> int32_t {
    if (!thumbTh_) return 17;
    return 5 * thumbTh_->Request(&item, decoder == CODEC_THUMBCACHE ? size : -1, Handle(), atFront) + 2;
  };
  if (decoder != CODEC_THUMBCACHE || item.CanShowThumbnail()) return push();
  const UnicodeString path = item.GetLocalPath();
  if (path.empty() || !platform::PathIsFile(path)) {
    v.ThumbnailState = 4;
    LogIfPresent(kSrc, __LINE__, u"ExtractThumbnailWinThumb", u"Thumbnail extraction failed!", LOG_VERBOSE,
                 u"\r\n" + item.ToLogText(2) + u"\r\nExtractFilename=" + path, int32_t(platform::STG_E_FILENOTFOUND));
    return 6;
  }
  if (!TakeLoad()) return 7;
  // An oversized cache file is never decoded: the thread makes the program's own.
  if (!CachedThumbnailFits(path, size)) return push();
  // State 2 means the thread has already been to the cache. Without this, a low-quality answer
  // would be sent to the thread again and again; with it, the second look accepts what is there.
  const bool wasCached = v.ThumbnailState.load() == 2;
  TBitmapEx picture;
  uint32_t flags = 0;
  // Looks in the cache only, so no extraction runs on the painting thread; a miss is pushed to the
  // worker instead.
  const uint32_t hr = GetShellThumbnail(path, size, platform::WTS_INCACHEONLY, picture, flags);
  if (hr == platform::STG_E_FILENOTFOUND || hr == platform::WTS_E_FAILEDEXTRACTION) {
    // Not cached, or another program's recorded failure: the thread makes one.
    LogIfPresent(kSrc, __LINE__, u"ExtractThumbnailWinThumb", u"Thumbnail extraction failed!", LOG_VERBOSE,
                 item.ToLogText(2), int32_t(hr));
    return push();
  }
  if (hr != 0) {
    v.ThumbnailState = 4;
    LogIfPresent(kSrc, __LINE__, u"ExtractThumbnailWinThumb", u"Thumbnail extraction failed!", LOG_VERBOSE,
                 item.ToLogText(2), int32_t(hr));
    return 3;
  }
  // A smaller thumbnail is taken once the thread has asked the cache itself.
  if ((flags & platform::WTS_CACHED) && (!(flags & platform::WTS_LOWQUALITY) || wasCached) &&
      picture.Width() <= kMaxSide && picture.Height() <= kMaxSide) {
    // Alpha is used only if the card calls the format transparent; otherwise ToLayerBitmap draws
    // the pixels opaque.
    if (IsTransparent(item) && picture.BitsPerPixel() == 32) picture.AlphaFormat = TAlphaFormat::afDefined;
    FreeThumbnail(item);
    HoldThumbnail(item, picture, false);
    v.ThumbnailState = 2;
    return 0;
  }
  return push();
}

int32_t TScanDrawGrid::DrawThumbnailImage(TScanItem& item, bool atFront, const ui::TRect& rect, ui::TRect* out) {
  sItemView* view = item.View.get();
  if (!view) return 3;
  // Zero means no retry is set. With a retry tick of 0x10 and the clock at 0xFFFFFFF0 the
  // difference is -32, so the item still waits although the clock's number is larger.
  const uint32_t retry = view->ThumbnailRetryTick.load();
  // Signed difference: right across the wrap of the 32-bit tick count.
  if (retry != 0 && int32_t(platform::GetTickCount() - retry) < 0) return 7;
  // A link is judged by the size of its target. An empty file cannot have a picture and goes
  // straight to the icon.
  const uint64_t size = item.HasLinkTarget() ? item.LinkTarget->Size : item.Size;
  if (size == 0) {
    view->ThumbnailState = 4;
    return 3;
  }
  const int32_t S = ThumbnailSide();
  sGridThumb* held = HeldThumb(item);
  const uint8_t state = view->ThumbnailState.load();
  if (held) {
    const int32_t longer = std::max(held->Bitmap->Width(), held->Bitmap->Height());
    // A bitmap smaller than the box is loaded again only if more can be had. From the desktop's
    // cache: with a box of 256, 96 pixels held and media 1920 wide it is reloaded, with media 100
    // wide it stays. Without this test small pictures would be loaded anew at each paint.
    if (longer < S) {
      bool again = false;
      if (DecoderOf(item) == CODEC_THUMBCACHE && state == 2)
        again = InfoReadDone(item) && std::max<int32_t>(item.Row.MediaWidth, item.Row.MediaHeight) >= S;
      else if (state == 3)
        again = held->Reduced;
      if (again) {
        FreeThumbnail(item);
        held = nullptr;
      }
    }
  }
  int32_t remembered = 0;
  if (!held) {
    switch (state) {
      case 1: return 5;
      case 0:
        // The worker raises this count in ExtractWinThumbnail; the limit ends the round of
        // requests for an item that keeps coming back to state 0.
        if (view->ThumbnailAttempts.load() >= 4) {
          view->ThumbnailState = 4;
          LogIfPresent(kSrc, __LINE__, u"DrawThumbnailImage", u"Thumbnail extraction failed! Too many attempts.",
                       LOG_VERBOSE, item.ToLogText(2));
          return 3;
        }
        if (item.Row.ThumbnailState == 1) {
          view->ThumbnailState = 4;
          LogIfPresent(kSrc, __LINE__, u"DrawThumbnailImage", u"No thumbnail for this file.", LOG_VERBOSE,
                       item.ToLogText(2));
          return 3;
        }
        if (item.HasCachedThumbnail()) {
          if (!TakeLoad()) return 7;
          ExtractThumbnailZkwCache(item);
          // A failed load has just set 4, which must not be overwritten with 3.
          if (view->ThumbnailState.load() != 4) view->ThumbnailState = 3;
        } else {
          remembered = ExtractThumbnailWinThumb(item, atFront);
        }
        break;
      case 2: ExtractThumbnailWinThumb(item, atFront); break;
      case 3:
        if (!TakeLoad()) return 7;
        ExtractThumbnailZkwCache(item);
        break;
      case 4: return 3;
      default: break;
    }
    held = HeldThumb(item);
    if (!held) return remembered;
  }
  ui::TBitmap* b = held->Bitmap.get();
  int32_t w = b->Width(), h = b->Height();
  // Only shrinks; a smaller picture keeps its size. The longer side becomes S and the other
  // follows: 512x384 in a box of 256 becomes 256x192.
  if (w > S || h > S) {
    if (w > h) {
      h = int32_t(float(h) / (float(w) / float(S)));
      w = S;
    } else {
      w = int32_t(float(w) / (float(h) / float(S)));
      h = S;
    }
  }
  // The negative result tells how many pixels of height are missing: 180 available for a picture
  // of 192 gives -12. Nothing is drawn and out stays untouched.
  if (rect.Bottom - rect.Top < h) return (rect.Bottom - rect.Top) - h;
  const int32_t cx = (rect.Left + rect.Right) / 2, cy = (rect.Top + rect.Bottom) / 2;
  // Rounds the second half up so that odd sizes are kept: a width of 101 runs from cx - 50 to cx +
  // 51.
  const ui::TRect r = ui::Rect(cx - w / 2, cy - h / 2, cx + (w + 1) / 2, cy + (h + 1) / 2);
  ui::TCanvas* c = Canvas();
  if (IsTransparent(item) && WorkBitmap)
    c->CopyRect(r, WorkBitmap->Canvas(), ui::Rect(0, 0, r.Right - r.Left, r.Bottom - r.Top));
  if (out) *out = r;
  c->StretchDraw(r, b);
  if (ThemeValues.ThumbnailDrawEdge)
    c->DrawEdge(ui::Rect(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1), ui::BDR_SUNKENINNER, ui::BF_RECT);
  if (BitmapsInMemory >= 201) TrimThumbnails(item);
  return 0;
}

void TScanDrawGrid::TrimThumbnails(TScanItem& item) {
  const uint64_t cell = FindItemCell(&item);
  const int32_t r = cell == kNoCell ? -1 : CellRow(cell);
  // Frees from the end of the grid that lies farther from the drawn item: an item in the upper
  // half frees the last rows first. An item without a cell has row -1 and counts as upper half.
  const bool fromLast = r < RowCount() / 2;
  const ui::TRect view = VisibleCellRange(true);
  struct sCandidate {
    int32_t Row;
    int32_t Index;
    TScanItem* Item;
  };
  // Collected first and freed afterwards, because FreeThumbnail erases from the very map this loop
  // walks.
  std::vector<sCandidate> candidates;
  candidates.reserve(thumbs_->Held.size());
  for (auto& [held, thumb] : thumbs_->Held) {
    if (!held->View || thumb->Bitmap->Width() > 1079) continue;
    TGroupItems* g = held->View->Group;
    const int32_t row = g ? RowOfGroup(g) + 1 : 0;  // 0: in no shown group
    const uint64_t at = row > 0 ? FindItemCell(held) : kNoCell;
    // Only bitmaps out of view: a view of more cells than the bound keeps all of its own.
    if (at != kNoCell && CellRow(at) >= view.Top && CellRow(at) <= view.Bottom && CellCol(at) >= view.Left &&
        CellCol(at) <= view.Right)
      continue;
    int32_t index = 0;
    if (g) {
      auto it = std::find(g->Items.begin(), g->Items.end(), held);
      index = int32_t(it - g->Items.begin());
    }
    candidates.push_back({row, index, held});
  }
  std::sort(candidates.begin(), candidates.end(), [&](const sCandidate& a, const sCandidate& b) {
    // Within a row the lower position in the group goes first. Items in no shown group have row 0,
    // so they are freed last when starting from the end and first otherwise.
    if (a.Row != b.Row) return fromLast ? a.Row > b.Row : a.Row < b.Row;
    return a.Index < b.Index;
  });
  int32_t freed = 0;
  for (const sCandidate& cnd : candidates) {
    // At most 20 are freed per call, so 201 held bitmaps drop to 181 and the next trim comes only
    // after 20 more. Fewer go when fewer are out of view.
    if (freed == 20) break;
    FreeThumbnail(*cnd.Item);
    ++freed;
  }
}

void TScanDrawGrid::PrefetchThumbnails() {
  // Gives the prefetch a full load budget instead of what the last paint left over.
  thumbs_->Loads = 0;
  // Left plus visible count points at the column after the last full one, which may be partly
  // visible. In a grid of 6 columns showing all from 0 that is 6, so it steps back to 5; rows are
  // treated alike.
  int32_t lastCol = LeftCol() + VisibleColCount();
  if (lastCol >= ColCount()) --lastCol;
  int32_t lastRow = TopRow() + VisibleRowCount();
  if (lastRow >= RowCount()) --lastRow;
  // Looks up to ten rows ahead: of 100 rows with 20 as the last visible, rows 21 to 30; from 95,
  // rows 96 to 99. With no rows left, end equals lastRow and the loop does not run.
  const int32_t end = std::max(lastRow, std::min(RowCount() - 1, lastRow + 10));
  for (int32_t row = lastRow + 1; row <= end; ++row) {
    if (!GetRowGroup(row)) return;
    for (int32_t col = LeftCol(); col <= lastCol; ++col) {
      TScanItem* item = GetCellItem(row, col);
      // Only untouched items (state 0) are prepared. The first other cell ends this row but not
      // the prefetch, whereas a row without a group ends it altogether.
      if (!item || !item->View || item->View->ThumbnailState.load() != 0) break;
      // Drawn outside a paint: onto the layer's measuring image, never onto the screen.
      DrawItemCell(col, row, CellRectOf(PackCell(row, col)), ui::TGridDrawState{}, false);
    }
  }
}
