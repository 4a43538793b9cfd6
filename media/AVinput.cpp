/*
 * Opens a media file for FFmpeg, picks its stream and prepares the decoder. TAVInput::Open builds
 * a TAVInputState and hangs it on the format context, where GuardedOpen reads the permitted URL
 * and Interrupt the stop flag and deadline; the state must therefore outlive the context. Callers
 * run OpenBestStream first and pass the index it returns to OpenStreamDecoder. FFmpeg's error
 * lines go through one process-wide callback with a line count per thread, restarted by each Open.
 */
#include "media/AVinput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "platform/thread.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

// The literals are joined into one list, so each line except the last must end with a comma:
// without it "nut" and "h264" would become the single name "nuth264".
const char* const kMediaFormatWhitelist =
    // video containers
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,flv,mpeg,mpegts,mpegvideo,ogg,rm,dv,mxf,ivf,nut,"
    "h264,hevc,m4v,vc1,yuv4mpegpipe,obu,"
    // audio
    "mp3,flac,wav,w64,aiff,ape,wv,aac,ac3,eac3,dts,mpc,mpc8,tta,tak,amr,amrnb,amrwb,au,caf,"
    "dsf,voc,shn,truehd,mlp,xwma,wsaud,gsm,mod,s3m,xm,it,libopenmpt,opus,spdif,dff,iff,"
    // single still images (no sequences)
    "image2,bmp_pipe,dds_pipe,dpx_pipe,exr_pipe,gif,gif_pipe,j2k_pipe,jpeg_pipe,jpegls_pipe,pam_pipe,"
    "pbm_pipe,pcx_pipe,pgm_pipe,pgmyuv_pipe,pgx_pipe,photocd_pipe,pictor_pipe,png_pipe,ppm_pipe,"
    "psd_pipe,qdraw_pipe,qoi_pipe,sgi_pipe,sunrast_pipe,svg_pipe,tiff_pipe,webp_pipe,xbm_pipe,"
    "xpm_pipe,xwd_pipe,apng,webp,ico,tga,jpegxl_pipe,hdr_pipe";

namespace {

// Each thread counts its own lines, so no lock is needed, and a reset reaches only the calling
// thread.
thread_local int tLogLines = 0;
constexpr int kLogLinesPerFile = 20;

void AvLogToLogs(void* avcl, int level, const char* fmt, va_list vl) {
  // Levels grow with verbosity, so this drops warnings and below. FFmpeg applies av_log_set_level
  // only in its default callback; a custom one has to filter for itself.
  if (level > AV_LOG_ERROR) return;
  if (tLogLines >= kLogLinesPerFile) return;
  ++tLogLines;
  char line[512];
  int prefix = 1;
  // Formatting uses up an argument list, so it works on a copy and leaves the caller's list
  // untouched.
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line(avcl, level, fmt, copy, line, sizeof line, &prefix);
  va_end(copy);
  UnicodeString text = platform::FromUtf8(line);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  LogIfPresent(u"AVcodec", __LINE__, u"av_log", text, LOG_VERBOSE);
}

// A result of 1 makes FFmpeg give up a blocking operation with AVERROR_EXIT.
int Interrupt(void* opaque) {
  const auto* s = static_cast<const TAVInputState*>(opaque);
  return s && s->Interrupted() ? 1 : 0;
}

// Only the named file: a playlist, a reference or a list inside it must not open other paths.
int GuardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  const auto* state = static_cast<const TAVInputState*>(s->opaque);
  // The URL must equal the one built by Open, character for character. The same file may be opened
  // repeatedly; any other name gets EPERM.
  if (!state || !state->DefaultOpen || !url || state->Url != url) return AVERROR(EPERM);
  return state->DefaultOpen(s, pb, url, flags, options);
}

}  // namespace

void InstallAvLogCallback() {
  static std::once_flag once;
  // The callback is global to FFmpeg and every Open comes through here, possibly on several
  // threads at once, so it is set exactly once.
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(AvLogToLogs);
  });
}

void ResetAvLogBudget() { tLogLines = 0; }

bool TAVInputState::Expired() const { return DeadlineTick != 0 && platform::GetTickCount64() >= DeadlineTick; }

bool TAVInputState::Interrupted() const {
  // The deadline counts from the start, the stop flag only once armed. Relaxed order is enough
  // because no other data is read on the strength of the flag.
  return (StopArmed && Stop && Stop->load(std::memory_order_relaxed)) || Expired();
}

TAVInput::~TAVInput() {
  // Closed in the body, while state_ still exists: members are destroyed only afterwards, and the
  // context's callbacks point into the state.
  if (ctx_) avformat_close_input(&ctx_);
}

int TAVInput::Open(const UnicodeString& path, const std::atomic<bool>* stop, uint32_t deadlineMs) {
  InstallAvLogCallback();
  ResetAvLogBudget();
  // An earlier context must go before state_ is replaced, for its callbacks still point to the old
  // state. The new state starts with the stop flag unarmed.
  if (ctx_) avformat_close_input(&ctx_);
  state_ = std::make_unique<TAVInputState>();
  // The explicit protocol keeps a name with a colon, such as "a:b.jpg", from being read as
  // protocol "a".
  state_->Url = "file:" + platform::ToUtf8(path);
  state_->Stop = stop;
  state_->DeadlineTick = deadlineMs ? platform::GetTickCount64() + deadlineMs : 0;

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return AVERROR(ENOMEM);
  // FFmpeg's own opener is kept before it is replaced, since GuardedOpen calls it for the
  // permitted URL.
  state_->DefaultOpen = raw->io_open;
  raw->opaque = state_.get();
  raw->io_open = GuardedOpen;
  raw->interrupt_callback.callback = Interrupt;
  raw->interrupt_callback.opaque = state_.get();
  raw->max_streams = 32;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kMediaFormatWhitelist, 0);
  av_dict_set(&options, "pattern_type", "none", 0);  // image2: the name is a name, not a pattern
  const int err = avformat_open_input(&raw, state_->Url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return err;  // raw is freed by FFmpeg on failure
  // Set only on success, so Context() is null after a failed Open.
  ctx_ = raw;
  return 0;
}

// The number is kept beside the text: AVERROR(ENOENT) on Linux ends in " (-2)".
UnicodeString AvErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return platform::FromUtf8(buf) + u" (" + IntToStr(err) + u")";
}

namespace {

const char16_t* KindWord(int type, bool capital) {
  if (type == AVMEDIA_TYPE_VIDEO) return capital ? u"Video" : u"video";
  return capital ? u"Audio" : u"audio";
}

}  // namespace

// Leaves the stop flag unarmed; a caller that wants it to interrupt reading calls ArmStop
// afterwards. Only video gets a deadline here. The index returned belongs to the context held by
// input.
int OpenBestStream(TAVInput& input, const UnicodeString& path, const std::atomic<bool>* stop, int type,
                   sOpenFailure& failure) {
  const UnicodeString kind = KindWord(type, false), Kind = KindWord(type, true);
  int err = input.Open(path, stop, type == AVMEDIA_TYPE_VIDEO ? kVideoInputDeadlineMs : 0);
  if (err < 0) {
    failure = {err == AVERROR(EPERM) ? Kind + u" file format not supported!" : u"Cannot open " + kind + u" file!",
               AvErrorText(err), err};
    return -1;
  }
  AVFormatContext* fmt = input.Context();
  err = avformat_find_stream_info(fmt, nullptr);
  if (err < 0) {
    failure = {u"Cannot read " + kind + u" stream information!", AvErrorText(err), err};
    return -1;
  }
  int si = av_find_best_stream(fmt, static_cast<AVMediaType>(type), -1, -1, nullptr, 0);
  if (type == AVMEDIA_TYPE_VIDEO && si >= 0 && (fmt->streams[si]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    // A cover picture is a video stream to the demuxer, not a video.
    si = -1;
    // The replacement is the first real video stream in file order. With only audio and a cover,
    // si stays -1 and the file counts as having no video.
    for (unsigned i = 0; i < fmt->nb_streams && si < 0; ++i) {
      const AVStream* st = fmt->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        si = static_cast<int>(i);
    }
  }
  if (si < 0) {
    // -1 is this function's own mark and has no FFmpeg text, so the detail stays empty; the lower
    // values are FFmpeg's codes.
    failure = {u"No " + kind + u" stream found!", si < -1 ? AvErrorText(si) : UnicodeString(), si};
    return -1;
  }
  return si;
}

std::unique_ptr<AVCodecContext, CodecCloser> OpenStreamDecoder(AVFormatContext* fmt, int si, bool multithread,
                                                               int64_t maxPixels, sOpenFailure& failure) {
  const AVStream* st = fmt->streams[si];
  const int type = st->codecpar->codec_type;
  const UnicodeString kind = KindWord(type, false), Kind = KindWord(type, true);
  std::unique_ptr<AVCodecContext, CodecCloser> none;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    // Error is 0 here although the call failed, so callers must test the returned pointer and not
    // the code.
    failure = {Kind + u" decoder not found!", u"Codec id=" + IntToStr(st->codecpar->codec_id), 0};
    return none;
  }
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    failure = {u"Cannot allocate " + kind + u" decoder!", {}, AVERROR(ENOMEM)};
    return none;
  }
  int err = avcodec_parameters_to_context(ctx.get(), st->codecpar);
  if (err < 0) {
    failure = {u"Cannot set " + kind + u" decoder parameters!", AvErrorText(err), err};
    return none;
  }
  ctx->thread_count = multithread ? 0 : 1;
  // Set before opening, so that the decoder knows the unit of the packets' time stamps.
  ctx->pkt_timebase = st->time_base;
  // With 0 or less FFmpeg's default limit stays in force.
  if (maxPixels > 0) ctx->max_pixels = maxPixels;
  err = OpenCodecLocked(ctx.get(), codec);
  if (err < 0) {
    failure = {u"Cannot open " + kind + u" decoder!", AvErrorText(err), err};
    return none;
  }
  // Done only after the decoder has opened, so a failure leaves the streams' discard settings as
  // they were.
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != si) fmt->streams[i]->discard = AVDISCARD_ALL;
  return ctx;
}
