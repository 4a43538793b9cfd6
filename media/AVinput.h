// Opening an outside file for FFmpeg: only the named file through the file protocol, only the
// demuxers the identity cards need, with an interrupt callback for the caller's stop flag and a
// per-file deadline. FFmpeg's own log lines go to the log, bounded per file and thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include "platform/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Demuxers an outside file may be read with (the names FFmpeg gives them). Playlists, list
// files, filter graphs, tees, devices and image sequences are not among them.
extern const char* const kMediaFormatWhitelist;

// Per-file time limit of a video input, in ms.
constexpr uint32_t kVideoInputDeadlineMs = 120000;

// Routes av_log to the log (errors only, at most 20 lines per file and thread). Idempotent.
void InstallAvLogCallback();
// Starts the per-thread line budget of av_log for a new file.
void ResetAvLogBudget();

struct TAVInputState {
  std::string Url;
  int (*DefaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  const std::atomic<bool>* Stop = nullptr;
  bool StopArmed = false;     // the stop flag counts only once the stream information is read
  uint64_t DeadlineTick = 0;  // 0: none
  bool Expired() const;       // the deadline has passed
  bool Interrupted() const;   // stop set or deadline passed
};

// An opened input: the format context and the state its callbacks read.
class TAVInput {
 public:
  TAVInput() = default;
  ~TAVInput();
  TAVInput(const TAVInput&) = delete;
  TAVInput& operator=(const TAVInput&) = delete;

  // 0 on success, else FFmpeg's error code (AVERROR(EPERM) for a refused demuxer).
  // deadlineMs: 0 for none. At most 32 streams are read.
  int Open(const UnicodeString& path, const std::atomic<bool>* stop, uint32_t deadlineMs);
  AVFormatContext* Context() const { return ctx_; }
  // From now on the stop flag interrupts reading too (the stream information is complete).
  void ArmStop() { state_->StopArmed = true; }
  const TAVInputState& State() const { return *state_; }

 private:
  AVFormatContext* ctx_ = nullptr;
  std::unique_ptr<TAVInputState> state_;
};

UnicodeString AvErrorText(int err);

// Owners of FFmpeg objects. A codec context is freed under the codec-open lock.
struct CodecCloser {
  void operator()(AVCodecContext* c) const;
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

struct sAudioInfo;

// avcodec_open2 under the codec-open lock, counted in CodecOpenStats.
int OpenCodecLocked(AVCodecContext* ctx, const AVCodec* codec);
// The audio record from a stream: rate, channels, 2 bytes per sample, bit rate (the stream's,
// else the container's), codec, and the duration in stream units and in rounded ms.
void FillAudioInfo(AVFormatContext* fmt, const AVStream* stream, sAudioInfo& info);

// Opening a file's best stream of one kind and its decoder, with the failure worded for the log
// ("Cannot open audio file!", "Video decoder not found!"...) and its detail.
struct sOpenFailure {
  UnicodeString Message;
  UnicodeString Detail;
  int Error = 0;
};

// Opens the input, reads the stream information and picks the best stream of `type` (for
// video, never an attached cover picture). The stream index, or -1 with `failure` filled.
int OpenBestStream(TAVInput& input, const UnicodeString& path, const std::atomic<bool>* stop, int type,
                   sOpenFailure& failure);

// The decoder of stream `si`: parameters from the stream, own threads only with multithread,
// opened under the codec-open lock; every other stream is discarded. Null with `failure` filled.
std::unique_ptr<AVCodecContext, CodecCloser> OpenStreamDecoder(AVFormatContext* fmt, int si, bool multithread,
                                                               int64_t maxPixels, sOpenFailure& failure);

// Logs an audio-road failure (operation "ProcessAudio", Warning) and marks the record 99.
// Returns true, the audio road's failure answer.
bool AudioFailure(sAudioInfo& info, const UnicodeString& path, const UnicodeString& message,
                  const UnicodeString& detail, int32_t line);
