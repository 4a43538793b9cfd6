/*
 * Serves queued requests for thumbnails, media information and panel metadata on worker threads.
 * Request allocates a small record and hands it to Push; an accepted record belongs to the stack
 * until ProcessItem wraps it in a unique_ptr or FreeItem deletes it. Results travel through the
 * item and its view, written before the message that tells the window to look. A thumbnail's state
 * goes from 1 (requested) to 2 (in the desktop's cache), 3 (own file written) or 4 (show the
 * icon). The information and metadata workers share ReadItemInfoOnce, whose claim keeps them from
 * filling the same row at once.
 */
#include "results/ScanGridThreads.h"

#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/AudioFront.h"
#include "media/BitmapFiles.h"
#include "media/EmbeddedPicture.h"
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/MediaSettings.h"
#include "media/Metadata.h"
#include "media/MetadataAudio.h"
#include "media/Thumbnail2Image.h"
#include "media/records/MediaInfo.h"
#include "platform/fsutil.h"
#include "platform/thumbcache.h"
#include "results/ScanGridThumbs.h"
#include "scan/ScanItem.h"
#include "startup/PrepareDB.h"

namespace {
const char16_t* const kSrc = u"ScanGrid2.cpp";

// The release store makes what the worker wrote before it, such as the thumbnail file's data,
// visible to a thread that loads the new state. An item without a view has no state to set.
void SetState(TScanItem& item, uint8_t state) {
  if (item.View) item.View->ThumbnailState.store(state, std::memory_order_release);
}

// Runs on the worker itself, from OnEnterRun, and is undone by UnregisterFromTables in OnExitRun.
// Without a DBLiteDesc both do nothing.
void RegisterWithTables() {
  if (DBLiteDesc) DBLiteDesc->RegisterThread(0);
}
void UnregisterFromTables() {
  if (DBLiteDesc) DBLiteDesc->UnregisterThread(0);
}

// Takes four bits at a time from the top, so the result has eight digits with leading zeros: 255
// gives 0x000000FF.
UnicodeString HexCode(uint32_t code) {
  static const char16_t* digits = u"0123456789ABCDEF";
  UnicodeString s = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += digits[(code >> shift) & 0xF];
  return s;
}
}  // namespace

bool ReadItemInfoOnce(TScanItem& item, TAVcodec* codec, TAudioInfoData* audio) {
  // Without a view there is no claim to take, so nothing is read and the row's present flag is the
  // answer.
  if (!item.View) return item.Row.InfoRetrieved != 0;
  std::atomic<uint8_t>& claim = item.View->InfoReadClaim;
  uint8_t seen = 0;
  // The claim is 0 while nobody reads, 1 during a read and 2 once the read has been tried. When
  // the exchange fails, seen receives the value found, and the code after this block goes by it.
  if (claim.compare_exchange_strong(seen, 1, std::memory_order_acq_rel)) {
    bool ok = item.Row.InfoRetrieved != 0;
    try {
      if (!ok) ok = item.RetrieveInfoByKind(codec, audio, nullptr);
    } catch (...) {
      // The claim must leave 1 before the exception goes on; otherwise the threads waiting below
      // would sleep for good.
      claim.store(2, std::memory_order_release);
      claim.notify_all();
      throw;
    }
    // Tried once: a failed read is not tried again during this search.
    claim.store(2, std::memory_order_release);
    claim.notify_all();
    return ok;
  }
  // The wait blocks while the claim is still 1. The value is loaded again after waking because it
  // can be 2 (read tried) or 0 (given back by InfoReadDone in the grid).
  while (seen == 1) {
    claim.wait(1, std::memory_order_acquire);
    seen = claim.load(std::memory_order_acquire);
  }
  if (seen == 0) return ReadItemInfoOnce(item, codec, audio);  // a look that found nothing
  // The claim was seen as 2 with acquire order, so the row fields written by the reading thread
  // are visible here. False means that its one try failed.
  return item.Row.InfoRetrieved != 0;
}

// ---- thumbnails

struct TStackExtractThumbnailTh::sRequest {
  TScanItem* Item;
  int32_t Size;
  platform::HWND Window;
};

// The codec keeps a pointer to the stop flag. That flag lives in the base class, which is built
// before codec_ and destroyed after it, so the pointer stays valid for the codec's whole life.
TStackExtractThumbnailTh::TStackExtractThumbnailTh(TScanDrawGrid* grid)
    : TGridStackTh(kCapacity), grid_(grid), codec_(std::make_unique<TAVcodec>(true, StopFlag())) {
  SetPriority(platform::TThreadPriority::tpNormal);
}

TStackExtractThumbnailTh::~TStackExtractThumbnailTh() {
  // Comes first because ProcessItem uses codec_ on the worker; the thread has to be finished
  // before the codec and this class's overrides go away.
  Shutdown();
  codec_.reset();
  LogIfPresent(kSrc, __LINE__, u"~TStackExtractThumbnailTh", u"Delete Thumbnail extraction thread", LOG_INFO);
}

// Returns 3 both for an item that cannot be served (null or without a view) and for a thread that
// is stopping. The view is checked here because the worker uses it without a test in
// ExtractWinThumbnail.
int32_t TStackExtractThumbnailTh::Request(TScanItem* item, int32_t size, platform::HWND window, bool atFront) {
  if (!item || !item->View) return 3;
  if (StopRequested() || Stopping()) return 3;
  std::atomic<uint8_t>& state = item->View->ThumbnailState;
  // Requested before the push: the worker may finish it before Push returns.
  const uint8_t before = state.exchange(1, std::memory_order_acq_rel);
  auto* r = new sRequest{item, size, window};
  const int32_t result = Push(r, atFront, false);
  if (result != 0) {
    // A refused record was not taken over by the stack, so it is freed here.
    delete r;
    uint8_t one = 1;
    // Puts the old state back only if it is still 1. With state 2 and a full stack it goes 2, 1,
    // 2; if an earlier request for the same item has meanwhile set 3, the exchange fails and 3
    // stays.
    state.compare_exchange_strong(one, before, std::memory_order_acq_rel);
    return result;
  }
  if (AfterPush) AfterPush(item);
  return 0;
}

// The cast back to sRequest is needed for a proper delete. Only the record goes; the item it
// points to is not owned by it.
void TStackExtractThumbnailTh::FreeItem(void* item) { delete static_cast<sRequest*>(item); }

void TStackExtractThumbnailTh::OnEnterRun() { RegisterWithTables(); }
void TStackExtractThumbnailTh::OnExitRun() { UnregisterFromTables(); }

void TStackExtractThumbnailTh::ProcessItem(void* p) {
  // Takes ownership of the record, so it is freed on each way out, exceptions included.
  std::unique_ptr<sRequest> r(static_cast<sRequest*>(p));
  TScanItem& item = *r->Item;
  if (BeforeServe) BeforeServe(&item);
  try {
    Serve(*r);
  } catch (const ExceptionEx& e) {
    // A failure has to end in state 4: left at 1, the item would count as still requested and the
    // grid would go on waiting for it.
    SetState(item, 4);
    LogIfPresent(kSrc, __LINE__, u"ProcessItem", e.Message, LOG_WARNING, item.ToLogText(2));
  } catch (const std::exception& e) {
    SetState(item, 4);
    LogIfPresent(kSrc, __LINE__, u"ProcessItem", platform::FromUtf8(e.what()), LOG_WARNING, item.ToLogText(2));
  }
  // Posted after the state is set, so a window that handles the message finds the outcome. The
  // item's address goes along as WPARAM; the idle message below follows only when no request is
  // left on the stack.
  platform::PostMessage(r->Window, WM_GridThumbnailReady, platform::WPARAM(&item), 0);
  if (Count() == 0) platform::PostMessage(r->Window, WM_GridThumbnailsIdle, 0, 0);
}

// Tries the codec first for still pictures and falls back to the general extraction. False can
// also mean that a stop was requested, which is why ExtractWinThumbnail looks at the flag again
// before it records a failure.
bool TStackExtractThumbnailTh::OwnExtraction(TScanItem& item) {
  if (StopRequested()) return false;
  if (item.Card && item.Card->FT == FT_IMAGE) {
    // Still pictures: the first frame, turned upright, written as the thumbnail file.
    TMediaInfo mi;
    // IMAGE_OK alone is not enough: the thumbnail file must also be there, or the general
    // extraction gets its turn.
    if (codec_->ProcessImage(&item, 0, false, true, mi, nullptr) == IMAGE_OK && item.HasCachedThumbnail())
      return true;
    if (StopRequested()) return false;
  }
  std::unique_ptr<TBitmapEx> bitmap;
  TMediaInfo mi;
  TThumbnail2Image::ExtractItem(&item, bitmap, mi, StopFlag());
  if (!bitmap || bitmap->Empty() || StopRequested()) return false;
  // An embedded picture comes as stored; its turn makes it upright.
  return MakeZkwCacheThumbnail(item.CacheTarget(), bitmap.get(), mi.Angle, 512, 512) == 0;
}

void TStackExtractThumbnailTh::Serve(sRequest& r) {
  TScanItem& item = *r.Item;
  // A file gone or no longer a regular file (a FIFO would block every reader): its icon.
  if (!item.ArchiveOrigin && !item.DeviceOrigin && !platform::PathIsFile(item.GetPathFilename())) {
    SetState(item, 4);
    LogIfPresent(kSrc, __LINE__, u"ProcessItem", u"Thumbnail extraction failed!", LOG_WARNING,
                 u"Not a regular file: " + item.ToLogText(2));
    return;
  }
  // An item without a card goes the desktop cache's way, the same choice DecoderOf makes in the
  // grid.
  const uint8_t decoder = item.Card ? item.Card->eCodecThumb : uint8_t(CODEC_THUMBCACHE);
  const uint8_t family = item.Card ? item.Card->FT : 0;
  switch (decoder) {
    case CODEC_EXIF: {
      const UnicodeString path = item.CacheFile4Analysis(false, StopFlag());
      TExif exif;
      sEmbeddedPicture pic;
      if (!path.empty() && exif.Open(path) == 0 && exif.Parse() == 0 &&
          TakeEmbeddedPicture(exif, MediaSettings().ETDMM, pic)) {
        // The picture is turned by the difference of the two angles: a photo at 90 with its
        // embedded picture at 0 is turned by 90, while equal angles leave it alone. If writing
        // fails, the code goes on to the own extraction below.
        if (MakeZkwCacheThumbnail(item.CacheTarget(), &pic.Picture, pic.PhotoAngle - pic.PictureAngle, 512, 512) == 0) {
          SetState(item, 3);
          return;
        }
      }
      if (StopRequested()) return;
      // The shell's way: the own extraction at 512 pixels. Nothing there: the icon.
      SetState(item, OwnExtraction(item) ? 3 : 4);
      return;
    }
    case CODEC_FFMPEG: {
      if (family == FT_VIDEO) {
        sVideoInfo info{};
        const int32_t res = codec_->ProcessVideo(&item, info, false, true, 0);
        // A decode cut short by a stop says nothing about the file, so no outcome is recorded.
        // Otherwise a negative result means failure.
        if (StopRequested()) return;
        SetState(item, res < 0 ? 4 : 3);
      } else if (family == FT_IMAGE) {
        TMediaInfo mi;
        const int32_t res = codec_ ? codec_->ProcessImage(&item, 0, false, true, mi, nullptr) : IMAGE_FAILED;
        if (StopRequested()) return;
        SetState(item, res == IMAGE_OK ? 3 : 4);
      } else {
        SetState(item, 4);
      }
      return;
    }
    case CODEC_COVER: {
      const UnicodeString path = item.CacheFile4Analysis(true, StopFlag());
      TMetadataAudio tags;
      TMediaInfo mi;
      // Open answers false on success.
      if (path.empty() || tags.Open(path) || tags.GetMetadata(MI_COVER, mi) != 0) {
        LogIfPresent(kSrc, __LINE__, u"ProcessItem", u"Thumbnail extraction failed!", LOG_VERBOSE,
                     u"Cannot read the tags: " + item.ToLogText(2));
        SetState(item, 4);
        return;
      }
      // Readable tags may still hold no cover, so presence, pointer and content are tested before
      // the file is written; an item without a cover ends at the icon.
      if (mi.Has(MI_COVER) && mi.Cover && !mi.Cover->Empty() &&
          MakeZkwCacheThumbnail(item.CacheTarget(), mi.Cover.get(), 0, 512, 512) == 0)
        SetState(item, 3);
      else
        SetState(item, 4);
      return;
    }
    default:
      ExtractWinThumbnail(r);
  }
}

void TStackExtractThumbnailTh::ExtractWinThumbnail(sRequest& r) {
  TScanItem& item = *r.Item;
  // Counted before anything can fail, so that failed tries count too. DrawThumbnailImage gives up
  // on an item in state 0 once the count reaches 4.
  item.View->ThumbnailAttempts.fetch_add(1, std::memory_order_acq_rel);
  const UnicodeString path = item.GetLocalPath();
  if (path.empty()) {
    SetState(item, 4);
    LogIfPresent(kSrc, __LINE__, u"ExtractWinThumbnail", u"Thumbnail extraction failed!", LOG_VERBOSE,
                 u"Filename=" + item.GetPathFilename());
    return;
  }
  if (!platform::PathIsFile(path)) {
    SetState(item, 4);
    LogIfPresent(kSrc, __LINE__, u"ExtractWinThumbnail", u"Thumbnail extraction failed!", LOG_WARNING,
                 u"Filename=" + path, int32_t(platform::STG_E_FILENOTFOUND));
    return;
  }
  // The grid sends -1 for items whose decoder is not the desktop cache; zero and negative sizes
  // become 512.
  const int32_t size = r.Size > 0 ? r.Size : 512;
  TBitmapEx cached;
  uint32_t flags = 0;
  // An oversized cached picture is treated as a failed extraction without being opened, which
  // leads to the own extraction below.
  const uint32_t hr = CachedThumbnailFits(path, size)
                          ? GetShellThumbnail(path, size, platform::WTS_FORCEEXTRACTION, cached, flags)
                          : platform::WTS_E_FAILEDEXTRACTION;
  if (StopRequested()) return;
  if (hr == 0 && (flags & platform::WTS_CACHED)) {
    if (flags & platform::WTS_LOWQUALITY)
      LogIfPresent(kSrc, __LINE__, u"ExtractWinThumbnail", u"Thumbnail extraction LowQuality", LOG_VERBOSE,
                   item.ToLogText(2));
    // Where the item may have its own thumbnail file, the picture is copied into one (state 3).
    // Otherwise state 2 is enough: this copy is dropped and the grid reads the desktop's cache
    // itself.
    if (item.CanShowThumbnail()) {
      cached.AlphaFormat = TAlphaFormat::afDefined;
      SetState(item, MakeZkwCacheThumbnail(item.CacheTarget(), &cached, 0, 512, 512) == 0 ? 3 : 4);
    } else {
      SetState(item, 2);
    }
    return;
  }
  // Not in the desktop's cache (or recorded there as failed by another program): the
  // program's own thumbnail.
  if (OwnExtraction(item)) {
    SetState(item, 3);
    return;
  }
  // Without this test an extraction broken off by a stop would be marked as failed, both in the
  // view and through SetThumbnailCached.
  if (StopRequested()) return;
  SetState(item, 4);
  item.SetThumbnailCached(1);
  LogIfPresent(kSrc, __LINE__, u"ExtractWinThumbnail", u"Thumbnail extraction failed!", LOG_VERBOSE,
               item.ToLogText(2) + u" code=" + HexCode(platform::WTS_E_FAILEDEXTRACTION),
               int32_t(platform::WTS_E_FAILEDEXTRACTION));
}

// ---- media information

struct TStackExtractInfoTh::sRequest {
  TScanItem* Item;
  platform::HWND Window;
};

TStackExtractInfoTh::TStackExtractInfoTh(TScanDrawGrid* grid)
    : TGridStackTh(kCapacity),
      grid_(grid),
      codec_(std::make_unique<TAVcodec>(false, StopFlag())),
      audio_(std::make_unique<TAudioInfoData>(StopFlag())) {}

TStackExtractInfoTh::~TStackExtractInfoTh() {
  Shutdown();
  codec_.reset();
  audio_.reset();
  LogIfPresent(kSrc, __LINE__, u"~TStackExtractInfoTh", u"Delete Info extraction thread", LOG_INFO);
}

int32_t TStackExtractInfoTh::Request(TScanItem* item, platform::HWND window) {
  if (!item || !item->View) return 3;
  if (StopRequested() || Stopping()) return 3;
  auto* r = new sRequest{item, window};
  // Raised before the push, since the worker may take the request before Push returns, and lowered
  // again when the push is refused.
  item->View->InfoRequested.store(true);
  const int32_t result = Push(r, true, false);
  if (result != 0) {
    delete r;
    item->View->InfoRequested.store(false);
  }
  return result;
}

void TStackExtractInfoTh::FreeItem(void* item) { delete static_cast<sRequest*>(item); }
void TStackExtractInfoTh::OnEnterRun() { RegisterWithTables(); }
void TStackExtractInfoTh::OnExitRun() { UnregisterFromTables(); }

void TStackExtractInfoTh::ProcessItem(void* p) {
  std::unique_ptr<sRequest> r(static_cast<sRequest*>(p));
  try {
    ReadItemInfoOnce(*r->Item, codec_.get(), audio_.get());
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"ProcessItem", e.Message, LOG_WARNING, r->Item->ToLogText(2));
  }
  // Posts no item and only when the stack is empty, so a batch of requests leads to one refresh at
  // its end instead of one per item.
  if (Count() == 0) platform::PostMessage(r->Window, WM_GridInfoReady, 0, 0);
}

// ---- metadata of the information panel

struct TStackExtractSGExifTh::sRequest {
  TScanItem* Item;
  platform::HWND Window;
};

TStackExtractSGExifTh::TStackExtractSGExifTh() : TGridStackTh(kCapacity) {}

TStackExtractSGExifTh::~TStackExtractSGExifTh() {
  Shutdown();
  LogIfPresent(kSrc, __LINE__, u"~TStackExtractSGExifTh", u"Delete Exif extraction thread", LOG_INFO);
}

int32_t TStackExtractSGExifTh::Request(TScanItem* item, platform::HWND window) {
  if (!item || !item->View) return 3;
  if (StopRequested() || Stopping()) return 3;
  auto* r = new sRequest{item, window};
  const int32_t result = Push(r, true, false);
  if (result != 0) delete r;
  return result;
}

void TStackExtractSGExifTh::FreeItem(void* item) { delete static_cast<sRequest*>(item); }

// Returns a record in every case: it stays empty for families without a mask and when no local
// path can be had.
std::unique_ptr<TMediaInfo> ReadPanelMetadata(TScanItem& item) {
  auto mi = std::make_unique<TMediaInfo>();
  const uint8_t family = item.Card ? item.Card->FT : 0;
  uint32_t mask = 0;
  bool own = false;
  switch (family) {
    case FT_AUDIO: mask = 0x080FC000u; own = true; break;
    case FT_VIDEO: mask = 0x00404100u; own = true; break;
    case FT_IMAGE:
      mask = 0x63001F08u;
      own = item.Card->FF == 0x1013 || item.Card->FF == 0x1014;
      break;
    default: break;
  }
  if (mask != 0) {
    const UnicodeString path = item.CacheFile4Analysis(true);
    if (!path.empty()) RetreiveInfo(*mi, path, mask, own);
  }
  return mi;
}

void TStackExtractSGExifTh::ProcessItem(void* p) {
  std::unique_ptr<sRequest> r(static_cast<sRequest*>(p));
  TScanItem& item = *r->Item;
  if (BeforeServe) BeforeServe(&item);
  std::unique_ptr<TMediaInfo> mi;
  try {
    // The metadata comes first and is kept in mi, so an ExceptionEx from the information read
    // below does not lose it. ReadItemInfoOnce may wait here while another thread reads the same
    // item.
    mi = ReadPanelMetadata(item);
    if (!StopRequested()) {
      TAVcodec codec(false, StopFlag());
      TAudioInfoData audio(StopFlag());
      ReadItemInfoOnce(item, &codec, &audio);
    }
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"ProcessItem", e.Message, LOG_WARNING, item.ToLogText(2));
  }
  // mi is still null when the metadata read threw; an empty record takes its place, so the window
  // finds one for this item.
  if (!mi) mi = std::make_unique<TMediaInfo>();
  // Complete before the main thread can see it.
  delete item.View->PendingMediaInfo.exchange(mi.release(), std::memory_order_acq_rel);
  platform::PostMessage(r->Window, WM_GridExifReady, platform::WPARAM(&item), 0);
}
