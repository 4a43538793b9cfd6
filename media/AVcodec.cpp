/*
 * Decodes a file's best audio stream to mono 16-bit samples and feeds them to an audio
 * fingerprint. ProcessAudio opens the input, records the stream's facts and, unless only those are
 * wanted, sends packets through the decoder; DecodeAudio turns each usable frame into samples for
 * the hash. The loop ends when the hash is full, the data ends, the stop flag is set, a format is
 * unusable or errors pile up. OpenCodecLocked and CodecCloser share one process-wide lock, so
 * opening and freeing a codec through them do not overlap between threads.
 */
#include "media/AVcodec.h"
#include "media/AVcodecLibs.h"

#include <cmath>
#include <memory>
#include <string>
#include <mutex>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVinput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

// A function-local static is built on first use, and C++ makes that thread-safe, so workers may
// call this without any set-up.
platform::TCriticalSection& CodecOpenLock() {
  static platform::TCriticalSection lock;
  return lock;
}

sCodecOpenStats& CodecOpenStats() {
  static sCodecOpenStats stats;
  return stats;
}

// Returns true, the failure value of ProcessAudio, so a caller can set the code, log and leave in
// one return statement.
bool AudioFailure(sAudioInfo& info, const UnicodeString& path, const UnicodeString& message,
                  const UnicodeString& detail, int32_t line) {
  info.ResultCode = AUDIO_UNSUPPORTED;
  LogIfPresent(u"AVcodec", line, u"ProcessAudio", message, LOG_WARNING, u"File=\"" + path + u"\"\r\n" + detail, -1,
               false);
  return true;
}

void CodecCloser::operator()(AVCodecContext* c) const {
  std::lock_guard<platform::TCriticalSection> lock(CodecOpenLock());
  avcodec_free_context(&c);
}

int OpenCodecLocked(AVCodecContext* ctx, const AVCodec* codec) {
  static std::atomic<int> inside{0};
  std::lock_guard<platform::TCriticalSection> lock(CodecOpenLock());
  if (inside.fetch_add(1) != 0) CodecOpenStats().Overlaps.fetch_add(1);
  const int err = avcodec_open2(ctx, codec, nullptr);
  inside.fetch_sub(1);
  // Counted whatever err says, so failed opens are included.
  CodecOpenStats().Opens.fetch_add(1);
  return err;
}

namespace {


// Sample conversions to the signed 16-bit range.
struct FromU8 {
  // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
  int32_t operator()(uint8_t v) const { return (int32_t(v) - 128) * 256; }
};
struct FromS16 {
  int32_t operator()(int16_t v) const { return v; }
};
struct FromS32 {
  int32_t operator()(int32_t v) const { return v >> 16; }
};
struct FromS64 {
  int32_t operator()(int64_t v) const { return int32_t(v >> 48); }
};
struct FromFloat {
  template <class T>
  int32_t operator()(T v) const {
    // The negated comparison catches NaN along with the low values, because comparisons with NaN
    // are false; x == x then tells the two apart. An input of 0.5 gives 16384, and 1.0 gives
    // 32768, which is clipped to 32767.
    const T x = v * T(32768);
    if (!(x > T(-32768))) return x == x ? -32768 : 0;  // NaN gives 0
    if (x >= T(32767)) return 32767;
    return int32_t(std::round(x));  // halves away from zero, exactly (x + 0.5 can round up)
  }
};

// The floor of the mean of the first two channels of every frame, after conversion.
template <class T, class Conv>
void MixFrames(const AVFrame* f, int channels, bool planar, Conv conv, std::vector<int16_t>& mono) {
  // The caller must have sized mono to at least nb_samples, since the loops write by index.
  const int n = f->nb_samples;
  const T* a = reinterpret_cast<const T*>(f->extended_data[0]);
  // Tested before the layout, because a planar frame with one channel has no second plane to read.
  if (channels == 1) {
    for (int i = 0; i < n; ++i) mono[i] = static_cast<int16_t>(conv(a[i]));
  } else if (planar) {
    const T* b = reinterpret_cast<const T*>(f->extended_data[1]);
    // The sum is made in 32 bits, so two samples of 32767 do not overflow. The shift rounds down:
    // 3 and -6 give -3 >> 1 = -2, where a division would give -1.
    for (int i = 0; i < n; ++i) mono[i] = static_cast<int16_t>((conv(a[i]) + conv(b[i])) >> 1);
  } else {
    // Interleaved samples share one buffer, so the pointer steps over a whole frame: with 6
    // channels it moves 6 samples and the last four are ignored.
    for (int i = 0; i < n; ++i, a += channels) mono[i] = static_cast<int16_t>((conv(a[0]) + conv(a[1])) >> 1);
  }
}

}  // namespace

void DecodeAudio(const AVFrame* f, std::vector<int16_t>& mono) {
  const int n = f->nb_samples;
  const int channels = f->ch_layout.nb_channels;
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  // ProcessAudio passes the vector's size on as the sample count, so it must match the frame
  // exactly.
  mono.resize(n > 0 ? size_t(n) : 0);
  if (n <= 0) return;
  if (channels <= 0) {
    // The vector is reused between frames and resize keeps old samples, so silence has to be
    // written out.
    std::fill(mono.begin(), mono.end(), int16_t(0));
    return;
  }
  const bool planar = av_sample_fmt_is_planar(fmt);
  // Reducing the format to its packed form lets one case serve both layouts; planar tells them
  // apart inside MixFrames.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: MixFrames<uint8_t>(f, channels, planar, FromU8{}, mono); break;
    case AV_SAMPLE_FMT_S16: MixFrames<int16_t>(f, channels, planar, FromS16{}, mono); break;
    case AV_SAMPLE_FMT_S32: MixFrames<int32_t>(f, channels, planar, FromS32{}, mono); break;
    case AV_SAMPLE_FMT_S64: MixFrames<int64_t>(f, channels, planar, FromS64{}, mono); break;
    case AV_SAMPLE_FMT_FLT: MixFrames<float>(f, channels, planar, FromFloat{}, mono); break;
    case AV_SAMPLE_FMT_DBL: MixFrames<double>(f, channels, planar, FromFloat{}, mono); break;
    default: std::fill(mono.begin(), mono.end(), int16_t(0)); break;
  }
}

namespace {

// Must list the same formats as the switch in DecodeAudio, whose default would turn another format
// into silence instead of an error.
bool KnownSampleFormat(int fmt) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(fmt))) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void FillAudioInfo(AVFormatContext* fmt, const AVStream* stream, sAudioInfo& info) {
  const AVCodecParameters* par = stream->codecpar;
  info.SampleRate = par->sample_rate;
  info.Channels = par->ch_layout.nb_channels;
  // Describes the decoded 16-bit samples, not the file's own format.
  info.BytesPerSample = 2;
  // The container's rate stands in when the stream has none, and 0 means that neither is known.
  const int64_t bitRate = par->bit_rate > 0 ? par->bit_rate : (fmt->bit_rate > 0 ? fmt->bit_rate : 0);
  info.BitRate = static_cast<int32_t>(bitRate > INT32_MAX ? INT32_MAX : bitRate);
  info.CodecId = static_cast<uint32_t>(par->codec_id);
  int64_t duration = stream->duration;
  AVRational tb = stream->time_base;
  if (duration == AV_NOPTS_VALUE || duration < 0 || tb.num <= 0 || tb.den <= 0) {
    // No duration on the stream: the container's, in its own units.
    duration = fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 ? fmt->duration : 0;
    // StreamDuration is kept in the stream's time base where that is valid: a container duration
    // of 10,000,000 (10 seconds) becomes 441,000 for a base of 1/44100.
    tb = AVRational{1, AV_TIME_BASE};
    if (tb.num > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
      info.StreamDuration = static_cast<uint64_t>(av_rescale_q(duration, tb, stream->time_base));
    else
      info.StreamDuration = static_cast<uint64_t>(duration);
  } else {
    info.StreamDuration = static_cast<uint64_t>(duration);
  }
  // Rounds to the nearest millisecond: 23 units of 1/44100 s are about 0.52 ms and give 1. The
  // next line clamps the result to the unsigned 32-bit range.
  const int64_t ms = av_rescale_q_rnd(duration, tb, AVRational{1, 1000},
                                      static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  info.DurationMs = static_cast<uint32_t>(ms < 0 ? 0 : (ms > int64_t(UINT32_MAX) ? UINT32_MAX : ms));
}

// The log callback is installed by the first input opened (TAVInput::Open): a codec that never
// opens a file leaves the media libraries unmapped.
TAVcodec::TAVcodec(bool multithread, const std::atomic<bool>* stop) : multithread_(multithread), stop_(stop) {
  if (!AVcodecLibsUsable()) throw ExceptionEx(ZSRC, u"TAVcodec", u"AVcodec libraries not loaded", LOG_ERROR);
}

TAVcodec::TAVcodec(TImageGridSampler* sampler, bool multithread, const std::atomic<bool>* stop)
    : sampler_(sampler), multithread_(multithread), stop_(stop) {
  if (!AVcodecLibsUsable()) throw ExceptionEx(ZSRC, u"TAVcodec", u"AVcodec libraries not loaded", LOG_ERROR);
}

TAVcodec::~TAVcodec() {
  if (sws_) sws_freeContext(sws_);
}

bool TAVcodec::ProcessAudio(const UnicodeString& path, sAudioHashItem* item, sAudioInfo& info, bool infoOnly) {
  auto fail = [&](const UnicodeString& message, const UnicodeString& detail, int32_t line) {
    return AudioFailure(info, path, message, detail, line);
  };

  TAVInput input;
  sOpenFailure failure;
  const int si = OpenBestStream(input, path, stop_, AVMEDIA_TYPE_AUDIO, failure);
  if (si < 0) return fail(failure.Message, failure.Detail, __LINE__);
  AVFormatContext* const fmt = input.Context();
  AVStream* stream = fmt->streams[si];

  FillAudioInfo(fmt, stream, info);
  // Leaves before item is touched, so item may be null when only the information is wanted.
  if (infoOnly) return false;
  input.ArmStop();

  auto hash = std::make_unique<TAudioHash>();
  hash->InitNewAudio(item, info);
  // A code already set at this point is returned as it stands, before a decoder is opened and
  // without the log line that fail would write.
  if (info.ResultCode != AUDIO_OK) return true;

  std::unique_ptr<AVCodecContext, CodecCloser> ctx = OpenStreamDecoder(fmt, si, multithread_, 0, failure);
  if (!ctx) return fail(failure.Message, failure.Detail, __LINE__);

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return fail(u"Cannot allocate audio frame!", {}, __LINE__);

  std::vector<int16_t> mono;
  int32_t errors = 0;
  UnicodeString firstError;
  bool unsupported = false;
  // Counts each error but keeps only the first one's text, for the single log entry at the end.
  auto note = [&](int e) {
    if (errors++ == 0) firstError = AvErrorText(e);
  };
  auto stopped = [&] { return stop_ && stop_->load(std::memory_order_relaxed); };

  // Takes every frame the decoder has ready; false once the fingerprint is full or a frame
  // cannot be used.
  auto drain = [&]() -> bool {
    for (;;) {
      const int r = avcodec_receive_frame(ctx.get(), frame.get());
      // Neither value is an error: the decoder wants another packet, or has been flushed
      // completely.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        note(r);
        // A damaged frame returns true, so that reading goes on with the next packet.
        return true;
      }
      if (!KnownSampleFormat(frame->format)) {
        unsupported = true;
        av_frame_unref(frame.get());
        return false;
      }
      DecodeAudio(frame.get(), mono);
      const int32_t missing = hash->AddSamples(mono.data(), static_cast<int32_t>(mono.size()), 1);
      av_frame_unref(frame.get());
      // Nothing more is needed once the hash reports 0 missing samples, so the rest of the file is
      // not read.
      if (missing == 0) return false;
    }
  };

  bool go = true;
  while (go && !stopped()) {
    const int r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      if (r != AVERROR_EOF) note(r);
      break;
    }
    if (pkt->stream_index == si) {
      const int s = avcodec_send_packet(ctx.get(), pkt.get());
      if (s < 0 && s != AVERROR(EAGAIN)) note(s);
      go = drain();
    }
    // Done for packets of other streams too, since av_read_frame hands over a reference with each
    // packet.
    av_packet_unref(pkt.get());
    if (errors > 1000) break;  // hopelessly damaged
  }
  if (go && !stopped()) {
    // A null packet puts the decoder into draining mode, so the frames it still holds come out.
    // This also runs after a read error, but not once the hash is full or a stop is requested.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
  }
  // Must precede the checks below, which read the result code from info.
  hash->ComputeSubHashes(info);
  hash.reset();

  if (unsupported) {
    return fail(u"Audio sample format not supported!",
                u"Format=" + IntToStr(ctx->sample_fmt), __LINE__);
  }
  // Errors alone are no failure: when the fingerprint still ended with AUDIO_OK, the damage goes
  // unreported.
  if (errors > 0 && info.ResultCode != AUDIO_OK) {
    // Damaged data cost the fingerprint: say so once.
    return fail(u"Audio stream decoding failed!",
                u"Errors=" + IntToStr(errors) + u" First=" + firstError, __LINE__);
  }
  return info.ResultCode != AUDIO_OK;
}
