// The audio pool: its workers fingerprint each song once (or read its fingerprint from the
// cache) and the main thread groups the songs that sound alike.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "pools/MediaPool.h"

class TAudioInfoData;

namespace nsScan {

class TScanFileAudio : public TScanFileMedia {
 public:
  // Columns 0 to 5 of one similarity level: columns 0 and 5 are unused (kept as in the stored
  // form of the table), 3 is the bit limit of a sub-frame pair, 4 the positions allowed to fail.
  struct sAudioLevelRow {
    float C0 = 0;
    int32_t C[5] = {};
    float C5 = 0;
  };

  TScanFileAudio(TScan* search, int8_t kind);

  const sAudioLevelRow& Level() const { return Levels[size_t(LevelIndex)]; }
  bool HasSignature(const TScanItem& x) const override;

  std::array<sAudioLevelRow, 7> Levels;
  int32_t LevelIndex = 0;

 protected:
  TScanFileMediaTh* NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) override;
  bool MatchKindCriteria(const TScanItem& x, const TScanItem& c) const override;
  bool Similar(TScanItem& x, TScanItem& c) override;
};

// A worker of the audio pool. It frees itself.
class TScanFileAudioTh : public TScanFileMediaTh {
 public:
  TScanFileAudioTh(TScanFileAudio* pool, int32_t index, const sPoolBatch* inherited = nullptr, int32_t from = -1);
  ~TScanFileAudioTh() override;

  // Fingerprints the song through the worker's audio front and writes the media values, and the
  // 24 words when there are some, to the item's rows. Too little sound or a song under 15 s:
  // RowStatus 1 and SubHashCount 0; another failure: RowStatus 1.
  void CalculateHash(TScanItem* item) override;

 protected:
  bool LoadCached(TScanItem* item) override;
  bool MayRecopy(const TScanItem& item) const override;
  const UnicodeString& Source() const override;

 private:
  std::unique_ptr<TAudioInfoData> front_;
};

// The row values a fingerprint's result code gives: RowStatus and SubHashCount.
struct sAudioOutcome {
  uint8_t RowStatus = 0;
  int16_t SubHashCount = 0;
};
sAudioOutcome AudioOutcome(int32_t resultCode);

}  // namespace nsScan
