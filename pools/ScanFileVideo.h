// The video pool: its workers sample each video's two sections once (or read the frame
// signatures from the cache) and the main thread groups the videos whose sampled frames agree.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pools/MediaPool.h"

class TAVcodec;
struct sVideoSubHashes;

namespace nsScan {

// One row of the video similarity levels. Column 0 is the mask of a frame signature's index,
// column 1 the mask of its candidate key, column 2 the share of agreeing frames in percent,
// column 3 the fewest agreeing frames; columns 4 to 9 are unused.
struct sVideoLevel {
  int32_t C[10] = {};
};
extern const std::array<sVideoLevel, 7> VideoSimilarityLevels;

// The frames of x that agree with y: per section, the masked signatures that occur once in
// both sections' indexes at times at most windowMs apart. Both indexes must be built.
int32_t CountVideoHits(const sVideoSubHashes& x, const sVideoSubHashes& y, int64_t windowMs);
// Similar when the agreeing frames reach the level's share of the smaller index, and its
// fewest.
bool IsSimilarVideoSignatures(const sVideoSubHashes& x, const sVideoSubHashes& y, const sVideoLevel& level,
                              int64_t windowMs);

class TScanFileVideo : public TScanFileMedia {
 public:
  TScanFileVideo(TScan* search, int8_t kind);

  const sVideoLevel& Level() const { return Levels[size_t(LevelIndex)]; }
  bool HasSignature(const TScanItem& x) const override;

  std::array<sVideoLevel, 7> Levels;
  int32_t LevelIndex = 0;
  // Candidates share a masked frame signature with the item (SpeedVsAccuracy).
  bool ByKey = false;

 protected:
  TScanFileMediaTh* NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) override;
  bool MatchKindCriteria(const TScanItem& x, const TScanItem& c) const override;
  bool Similar(TScanItem& x, TScanItem& c) override;
  void Prepare(TScanItem& x) override;
  void Candidates(TScanItem* x, std::vector<TScanItem*>& out) override;
  void File(TScanItem* x) override;
  void ClearIndex() override;

 private:
  // Arrival numbers of the filed items, and the filed items by key.
  std::map<const TScanItem*, uint64_t> arrival_;
  std::map<uint32_t, std::vector<TScanItem*>> byKey_;
  uint64_t next_ = 0;
};

// A worker of the video pool. It frees itself.
class TScanFileVideoTh : public TScanFileMediaTh {
 public:
  TScanFileVideoTh(TScanFileVideo* pool, int32_t index, const sPoolBatch* inherited = nullptr, int32_t from = -1);
  ~TScanFileVideoTh() override;

  // Samples the video's two sections and writes its frame signatures and media values to the
  // item's rows; a video without a usable frame gets SubHashCount 0 and RowStatus 1.
  void CalculateHash(TScanItem* item) override;

 protected:
  bool LoadCached(TScanItem* item) override;
  const UnicodeString& Source() const override;

 private:
  std::unique_ptr<TAVcodec> codec_;
};

}  // namespace nsScan
