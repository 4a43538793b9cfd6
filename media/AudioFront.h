// The audio decoding front of one thread, the audio information of an item and its cache row,
// and the wave buffer of the internal player's excerpts.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>
#include "media/AVcodec.h"
#include "media/records/AudioInfo.h"
#include "platform/text.h"

class TDBLiteTable;

// Decoded audio as interleaved signed 16-bit frames at the source rate, at most two channels.
class TWaveBuffer {
 public:
  void Reset(int32_t rate, int32_t channels);
  void Append(const int16_t* samples, size_t frames);
  int32_t Rate() const { return rate_; }
  int32_t Channels() const { return channels_; }
  uint64_t Frames() const { return frames_; }
  uint64_t DataBytes() const { return frames_ * uint64_t(channels_) * 2; }
  const std::vector<std::vector<int16_t>>& Chunks() const { return chunks_; }

  // A PCM WAVE file: the 44-byte header, then every chunk. 0 when all was written; 1 when the
  // file cannot be created or a write fails (a partial file is removed).
  int32_t SaveToFile(const UnicodeString& path) const;

 private:
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  uint64_t frames_ = 0;
  std::vector<std::vector<int16_t>> chunks_;
};

// The excerpt length in ms (Scan IPCMD): collecting stops once 1000 x frames / rate reaches it.
int32_t& WaveExcerptMs();

// One thread's audio front: a decoder without threads of its own over the caller's stop flag.
class TAudioInfoData {
 public:
  explicit TAudioInfoData(const std::atomic<bool>* stop);
  // Stream information only; true on a failure (the record's result code tells).
  bool ReadInfo(const UnicodeString& path, sAudioInfo& info);
  // Information and the first WaveExcerptMs() of the decoded audio; true on a failure.
  bool ReadWave(const UnicodeString& path, sAudioInfo& info, TWaveBuffer& wave);
  TAVcodec& Codec() { return codec_; }

 private:
  TAVcodec codec_;
};

// What RetrieveAudioInfo needs of the scanned item.
class IAudioInfoItem {
 public:
  virtual ~IAudioInfoItem() = default;
  virtual UnicodeString Path() const = 0;
  virtual bool AudioInfoRetrieved() const = 0;
  // Takes the information into the item and its cache row (through WriteAudioInfoToCache).
  virtual void StoreAudioInfo(const sAudioInfo& info) = 0;
};

// Reads the item's audio information once; true when the item has it afterwards.
bool RetrieveAudioInfo(IAudioInfoItem* item, TAudioInfoData& front);

// Writes the audio information into TF row `row` under the table's exclusive lock: the duration
// as 64 bits over MediaDuration and MediaDurationHigh, MediaRate, DepthOrChannels,
// MediaBitrate, CodecId, and InfoRetrieved 1. The row's address is taken under that lock, since
// a growth by another thread may move the mapping.
void WriteAudioInfoToCache(TDBLiteTable& tf, uint64_t row, const sAudioInfo& info);
