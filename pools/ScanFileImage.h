// The image pool: its workers decode each picture once (or read its signature from the cache)
// and the main thread groups the pictures that look alike.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "pools/MediaPool.h"

class TAVcodec;
class TImageGridSampler;
class TImageHash;

namespace nsScan {

class TScanFileImage : public TScanFileMedia {
 public:
  // Columns 0 to 8 of one similarity level; column 0 is unused here (kept as in the stored
  // form of the table), columns 2 to 7 are the comparison's limits, 8 the pre-check.
  struct sImageLevel {
    float C0 = 0;
    int32_t C[9] = {};
  };

  TScanFileImage(TScan* search, int8_t kind);

  // The level row of the search.
  const sImageLevel& Level() const { return Levels[size_t(LevelIndex)]; }
  bool HasSignature(const TScanItem& x) const override;

  std::array<sImageLevel, 7> Levels;
  int32_t LevelIndex = 0;
  bool RotSym = false;
  bool Negative = false;

 protected:
  TScanFileMediaTh* NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) override;
  bool MatchKindCriteria(const TScanItem& x, const TScanItem& c) const override;
  bool Similar(TScanItem& x, TScanItem& c) override;
};

// A worker of the image pool. It frees itself.
class TScanFileImageTh : public TScanFileMediaTh {
 public:
  TScanFileImageTh(TScanFileImage* pool, int32_t index, const sPoolBatch* inherited = nullptr, int32_t from = -1);
  ~TScanFileImageTh() override;

  // Decodes the picture, builds its ten words and writes them and the media values to the
  // item's row and signature rows.
  void CalculateHash(TScanItem* item) override;
  // Runs the decoding method of the item's card, then fills words 1 to 9 and word 0.
  void File2Hash(TScanItem* item, uint64_t* words);

 protected:
  bool LoadCached(TScanItem* item) override;
  void Retrieved(TScanItem* item) override;
  bool MayRecopy(const TScanItem& item) const override;
  const UnicodeString& Source() const override;

 private:
  TScanFileImage* image_;
  std::unique_ptr<TImageHash> hash_;
  std::unique_ptr<TImageGridSampler> sampler_;
  std::unique_ptr<TAVcodec> codec_;
};

}  // namespace nsScan
