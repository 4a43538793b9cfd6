// The three worker threads of a results grid: thumbnails, media information and the
// metadata of the information panel. Each works off a bounded stack of requests and reports
// only by messages posted to the window of the request; none touches the visual layer.
// Threads: Request from the main thread; the rest runs on the worker. An item's thumbnail
// state, attempts and retry tick are atomics of its view; the worker publishes the thumbnail
// file (written whole and renamed into place), then the state, then the post.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/ThreadPause.h"
#include "foundation/WindowMessages.h"
#include "platform/messages.h"

class TScanItem;
class TScanDrawGrid;
class TAVcodec;
class TAudioInfoData;
class TMediaInfo;

// Reads the item's media information once: the first caller claims the read, a second one
// waits for it and then finds it read. True when the information is there afterwards.
// Threads: any.
bool ReadItemInfoOnce(TScanItem& item, TAVcodec* codec, TAudioInfoData* audio);

// A stack thread whose stop flag (raised by Terminate) reaches the decoders it owns.
class TGridStackTh : public TStackTh {
 public:
  explicit TGridStackTh(int32_t capacity) : TStackTh(capacity) {}
  const std::atomic<bool>* StopFlag() const { return &stop_; }
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

 protected:
  void TerminatedSet() override { stop_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> stop_{false};
};

class TStackExtractThumbnailTh : public TGridStackTh {
 public:
  static constexpr int32_t kCapacity = 40;
  explicit TStackExtractThumbnailTh(TScanDrawGrid* grid);
  ~TStackExtractThumbnailTh() override;

  // Queues (item, size, window) at the front or the back. The item's state is 1 before the
  // push and back to what it was when the push is refused. Push results: 0 queued, 1 full,
  // 3 stopping.
  int32_t Request(TScanItem* item, int32_t size, platform::HWND window, bool atFront);

  // Tests: runs after an accepted push, before Request returns.
  std::function<void(TScanItem*)> AfterPush;
  // Tests: runs on the worker before each request is served.
  std::function<void(TScanItem*)> BeforeServe;

 protected:
  void FreeItem(void* item) override;
  void ProcessItem(void* item) override;
  void OnEnterRun() override;
  void OnExitRun() override;

 private:
  struct sRequest;
  void Serve(sRequest& r);
  void ExtractWinThumbnail(sRequest& r);
  // The program's own extraction at 512 pixels written as the item's thumbnail file; true
  // when it was written.
  bool OwnExtraction(TScanItem& item);
  TScanDrawGrid* grid_;
  std::unique_ptr<TAVcodec> codec_;
};

class TStackExtractInfoTh : public TGridStackTh {
 public:
  static constexpr int32_t kCapacity = 40;
  explicit TStackExtractInfoTh(TScanDrawGrid* grid);
  ~TStackExtractInfoTh() override;
  // Pushes at the front; an accepted push sets the item's information-requested flag.
  int32_t Request(TScanItem* item, platform::HWND window);

 protected:
  void FreeItem(void* item) override;
  void ProcessItem(void* item) override;
  void OnEnterRun() override;
  void OnExitRun() override;

 private:
  struct sRequest;
  TScanDrawGrid* grid_;
  std::unique_ptr<TAVcodec> codec_;
  std::unique_ptr<TAudioInfoData> audio_;
};

class TStackExtractSGExifTh : public TGridStackTh {
 public:
  static constexpr int32_t kCapacity = 1;
  TStackExtractSGExifTh();
  ~TStackExtractSGExifTh() override;
  // Pushes at the front; refused (1) while one request waits.
  int32_t Request(TScanItem* item, platform::HWND window);
  // Tests: runs on the worker before each request is served.
  std::function<void(TScanItem*)> BeforeServe;

 protected:
  void FreeItem(void* item) override;
  void ProcessItem(void* item) override;

 private:
  struct sRequest;
};

// The metadata record the metadata thread read for an item: the field mask by family and the
// own-readers rule. Threads: any.
std::unique_ptr<TMediaInfo> ReadPanelMetadata(TScanItem& item);
