// The video road of the decoder object: stream information, the two sampling passes with gap
// filling, the thumbnail and the frame strip, and the frame conversion to BMP images in memory.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/ThemesDraw.h"
#include "media/AVcodec.h"
#include "media/AVinput.h"
#include "media/records/BmpImage.h"
#include "media/VideoPlan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

// Turns a clockwise angle into the opposite one, kept within 0 to 359: 90 gives 270, 0 gives 0.
// The second modulo is for angles above 360, where C++ leaves a negative remainder: 450 gives -90,
// then 270.
int32_t StreamAngleToPictureAngle(int32_t angle) { return ((360 - angle) % 360 + 360) % 360; }

namespace {

// Returns 0, 90, 180 or 270. A stream without a display matrix, or with one shorter than its nine
// 32-bit values, counts as upright.
int16_t VideoStreamAngle(const AVStream* st) {
  size_t size = 0;
  const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || size < 9 * sizeof(int32_t)) return 0;
  // As the ffmpeg tool reads it: the clockwise turn that shows the frame upright.
  double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
  if (theta != theta) return 0;  // NaN: a degenerate matrix
  // Brings theta into about -0.9 to 359.1, so that an angle just under a full turn falls near 0. A
  // theta of -90 becomes 270; 359.5 becomes -0.5 and rounds to quarter 0.
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  // Angles from 315 up round to 4 quarters, which the modulo turns back into 0.
  const int quarter = static_cast<int>(std::lround(theta / 90.0)) % 4;
  return static_cast<int16_t>(quarter * 90);
}


constexpr size_t kScalerSlack = 256;

// Negative values become 0 and values too large for 32 bits stop at INT32_MAX, so no wrapped
// number reaches the record.
int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// Fills the record from the container and stream headers alone, without opening a decoder, which
// is why it also serves the call that wants information only.
void FillVideoInfo(AVFormatContext* fmt, const AVStream* st, sVideoInfo& info) {
  const AVCodecParameters* par = st->codecpar;
  AVRational rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
  // The rate is kept in thousandths of a frame per second: 30000/1001 gives 29970. It is 0 when
  // neither rate of the stream is usable.
  info.FrameRate = rate.num > 0 && rate.den > 0 ? ClampInt32(av_rescale(rate.num, 1000, rate.den)) : 0;
  info.Width = par->width;
  info.Height = par->height;
  // When the stream states no bit rate, that of the whole container stands in, which includes the
  // other streams.
  info.BitRate = ClampInt32(par->bit_rate > 0 ? par->bit_rate : fmt->bit_rate);
  info.CodecId = static_cast<uint32_t>(par->codec_id);
  // Stays -1 when neither the stream nor the container knows a duration; the clamp below then
  // stores 0.
  int64_t ms = -1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
    ms = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
  else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    ms = av_rescale_q(fmt->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000});
  info.DurationMs = static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
  // The channel count comes from the first audio stream in container order; 0 means that there is
  // none.
  info.AudioChannels = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      info.AudioChannels = fmt->streams[i]->codecpar->ch_layout.nb_channels;
      break;
    }
  }
  info.Angle = VideoStreamAngle(st);
}

// The thumbnail is rendered at the screen size rounded down to multiples of 16, never larger
// than the frame, keeping the frame's proportions.
void ThumbnailSize(int32_t w, int32_t h, int32_t& tw, int32_t& th) {
  // A screen of 1366 x 768 gives a box of 1360 x 768. The lower bound of 16 keeps both divisors
  // and results above zero.
  const int32_t bw = std::max(16, ScreenPixelWidth / 16 * 16), bh = std::max(16, ScreenPixelHeight / 16 * 16);
  tw = w;
  th = h;
  if (w <= bw && h <= bh) return;
  // The tighter side decides. A 3840 x 2160 frame with a box of 1920 x 1072 has the ratios 0.5 and
  // 0.496, so the height rules and the width becomes 1905.
  const double f = std::min(double(bw) / w, double(bh) / h);
  tw = std::max(1, static_cast<int32_t>(w * f));
  th = std::max(1, static_cast<int32_t>(h * f));
}

}  // namespace

// The decoding state of one ProcessVideo call.
struct TVideoRun {
  TAVcodec& Owner;
  // Declared before Ctx, so it is destroyed after it: the decoder is released while the container
  // is still open. Fmt and St point into this input and are not owned.
  TAVInput Input;
  AVFormatContext* Fmt = nullptr;
  AVStream* St = nullptr;
  int Si = -1;
  std::unique_ptr<AVCodecContext, CodecCloser> Ctx;
  std::unique_ptr<AVPacket, PacketFree> Pkt{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFree> Frame{av_frame_alloc()};
  // In units of the stream's time base. FrameMs subtracts it and Seek adds it, so that sample
  // times count from the start of the stream.
  int64_t StartPts = 0;
  // Once set, no more packets are read and Next only drains the decoder, until a Seek clears it.
  bool DemuxEof = false;
  bool HaveFrame = false;  // Frame holds the last decoded frame
  int64_t LastMs = -1;     // its time
  int64_t PrevMs = -1;     // time of the frame decoded before it since the last seek, -1 when none
  int64_t Decoded = 0;     // frames decoded in the current section
  int64_t Cap = 0;         // most frames the current section may decode
  // Counts over the whole run; neither a seek nor a new section resets it.
  int32_t Errors = 0;
  UnicodeString Path;

  // Took means that Frame holds the wanted picture. NoFrame covers the end of the stream and
  // decoding errors, after which a later sample may still succeed. Stopped and Deadline end the
  // whole call, Capped only the current pass.
  enum Outcome { Took, NoFrame, Stopped, Deadline, Capped };

  explicit TVideoRun(TAVcodec& owner) : Owner(owner) {}

  bool StopSet() const { return Owner.stop_ && Owner.stop_->load(std::memory_order_relaxed); }

  // Time in ms from the stream start, or -1 for a frame without any timestamp. With a time base of
  // 1/90000 and StartPts 9000, a timestamp of 99000 gives 1000.
  int64_t FrameMs(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts == AV_NOPTS_VALUE) return -1;
    return av_rescale_q(ts - StartPts, St->time_base, AVRational{1, 1000});
  }

  // Decodes the next frame into Frame: 1, 0 at the end of the stream, or a negative code.
  int Next() {
    av_frame_unref(Frame.get());
    // Cleared before decoding, so that after the end or an error Sample cannot take the old frame
    // for a current one.
    HaveFrame = false;
    for (;;) {
      int r = avcodec_receive_frame(Ctx.get(), Frame.get());
      if (r == 0) {
        ++Decoded;
        HaveFrame = true;
        // Since Seek sets LastMs to -1, the first frame after a seek gets PrevMs -1: nothing is
        // known of what came before it.
        PrevMs = LastMs;
        LastMs = FrameMs(Frame.get());
        return 1;
      }
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) {
        // Single decoding errors are passed over; the 201st of the run gives up.
        if (++Errors > 200) return r;
        continue;
      }
      if (DemuxEof) return 0;
      r = av_read_frame(Fmt, Pkt.get());
      if (r < 0) {
        if (r == AVERROR_EXIT) return r;  // interrupted: stop flag or deadline
        // Any other read failure counts as the end of the file. The null packet makes the decoder
        // hand out the frames it still holds before it reports its own end.
        DemuxEof = true;
        avcodec_send_packet(Ctx.get(), nullptr);
        continue;
      }
      if (Pkt->stream_index == Si) {
        r = avcodec_send_packet(Ctx.get(), Pkt.get());
        if (r < 0 && r != AVERROR(EAGAIN) && ++Errors > 200) {
          av_packet_unref(Pkt.get());
          return r;
        }
      }
      // Packets of other streams come here too and are released unused.
      av_packet_unref(Pkt.get());
    }
  }

  // Goes to a key frame at or before ms, so decoding can start cleanly; the caller then reads
  // forward to the time it wants.
  bool Seek(uint32_t ms) {
    const int64_t ts = StartPts + av_rescale_q(ms, AVRational{1, 1000}, St->time_base);
    const int r = av_seek_frame(Fmt, Si, ts, AVSEEK_FLAG_BACKWARD);
    // Needed after a jump, since the decoder still holds frames from the old position, and after
    // draining, since it takes no packets again until it is flushed.
    avcodec_flush_buffers(Ctx.get());
    DemuxEof = false;
    HaveFrame = false;
    LastMs = -1;
    PrevMs = -1;
    return r >= 0;
  }

  // Brings Frame to sample time t. With snap, the first frame after a seek is taken when it is
  // a key frame at most keyTol before t; otherwise the first frame at or after t.
  Outcome Sample(uint32_t t, bool snap, uint32_t keyTol) {
    // The current frame is already the first one at or after t.
    if (HaveFrame && PrevMs >= 0 && PrevMs < int64_t(t) && LastMs >= int64_t(t)) return Took;
    bool seeked = false;
    // A target up to 2000 ms ahead is reached by reading on, which saves going back to a key frame
    // and decoding the same stretch again. With LastMs 10000, t 11500 reads on, while 9999 or
    // 12001 seeks.
    if (!(LastMs >= 0 && int64_t(t) >= LastMs && int64_t(t) <= LastMs + 2000)) {
      // A stream that cannot seek is read forward; a time already passed is then lost.
      seeked = Seek(t);
      if (!seeked && LastMs > int64_t(t)) return NoFrame;
    }
    bool first = true;
    for (;;) {
      if (StopSet()) return Stopped;
      if (Input.State().Expired()) return Deadline;
      if (Decoded >= Cap) return Capped;
      const int r = Next();
      // Next gives the same code for both kinds of interruption; the stop flag tells them apart.
      if (r == AVERROR_EXIT) return StopSet() ? Stopped : Deadline;
      if (r <= 0) return NoFrame;
      const int64_t ms = LastMs;
      // A frame without a time cannot be placed, so it is skipped and the next one still counts as
      // the first.
      if (ms < 0) continue;
      // Saves decoding from the key frame up to t. With t 10000 and keyTol 400, a key frame at
      // 9700 is taken at once; one at 9500 is not, and reading goes on to 10000.
      if (seeked && first && snap && Frame->key_frame && ms <= int64_t(t) && int64_t(t) - ms <= int64_t(keyTol))
        return Took;
      first = false;
      if (ms >= int64_t(t)) return Took;
    }
  }
};

// Scales the frame into bmp_ as a bottom-up BMP. Mode 1 then passes it to the sampler, mode 2
// hashes it into result, and other modes leave just the image. bmp_ is overwritten by each call,
// so a caller must use it before the next conversion.
bool TAVcodec::AVFrame2BMP(const AVFrame* frame, int32_t mode, int32_t request, TFrameHashResult* result,
                           int32_t outWidth, int32_t outHeight, int32_t bitsPerPixel) {
  const int32_t w = outWidth > 0 ? outWidth : frame->width, h = outHeight > 0 ? outHeight : frame->height;
  if (w <= 0 || h <= 0 || frame->width <= 0 || frame->height <= 0) return false;
  const int32_t bits = bitsPerPixel == 32 ? 32 : 24;
  // Worked out in 64 bits, since the product of two large sides would overflow before it could be
  // compared.
  if (uint64_t(BmpStride(w, bits)) * uint64_t(h) > 0x7FFFFFFFull) return false;
  // The scaler is kept in sws_ and built anew only when sizes or formats differ from the last
  // call.
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                              bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  MakeBmpImage(bmp_, w, h, bits);
  // The scaler's vector code may store a few bytes past a row's end; the top row ends the buffer.
  bmp_.reserve(bmp_.size() + kScalerSlack);
  const int stride = static_cast<int>(BmpStride(w, bits));
  // Bottom-up rows: the top picture row goes to the last row in memory.
  uint8_t* dst[4] = {bmp_.data() + kBmpHeaderSize + static_cast<size_t>(stride) * (h - 1), nullptr, nullptr, nullptr};
  // With three rows the scaler writes at two strides past the header, then one, then zero.
  int dstStride[4] = {-stride, 0, 0, 0};
  if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, dst, dstStride) != h) return false;
  if (mode == 1) {
    if (!sampler_) return true;
    TBitmapEx view;
    if (view.AttachBmpMemory(bmp_.data(), static_cast<uint32_t>(bmp_.size() - kBmpHeaderSize), true) != 0x1003u)
      return false;
    view.AlphaFormat = TAlphaFormat::afDefined;
    return SampleBitmap(view);
  }
  if (mode != 2 || !result) return true;
  // The bits of request choose the work: 1 runs the first call, 2 or 8 the second unless
  // MostlyUniform is already set, and 4 is handed to either. So 1 makes only the first call, while
  // 6 and 12 make only the second, with that flag on.
  if (request & 1) FrameHasher.ComputeSubHash(bmp_.data(), angle_, *result, (request & 4) != 0, true);
  if ((request & 10) && result->MostlyUniform == -1)
    FrameHasher.ComputeSubHash(bmp_.data(), angle_, *result, (request & 4) != 0, false);
  return true;
}

void TAVcodec::ProcessVideoNext1(const AVFrame* frame, int32_t request, TFrameHashResult& result, int32_t outWidth,
                                 int32_t outHeight) {
  // The callers look at State and MostlyUniform, not at a return value, so the result is reset
  // first and no value of an earlier frame can pass for this one.
  result = TFrameHashResult{};
  AVFrame2BMP(frame, 2, request, &result, outWidth, outHeight);
}

// Opens the stream and fills info, then either tries frames for a thumbnail or samples both
// sections of the plan into the frame lists. Each taken frame goes through keep, which also serves
// the thumbnail and the strip. info is filled before the decoder is opened, so it holds even when
// decoding fails.
int32_t TAVcodec::ProcessVideo(IVideoItem* item, sVideoInfo& info, bool infoOnly, bool thumbnailMode,
                               int32_t setting) {
  const UnicodeString op = u"ProcessVideo";
  const UnicodeString path = item ? item->Path() : UnicodeString();
  auto fail = [&](const UnicodeString& message, const UnicodeString& detail, int32_t line, int32_t code,
                  int32_t level = LOG_WARNING) {
    LogIfPresent(u"AVcodec", line, op, message, level, u"File=\"" + path + u"\"\r\n" + detail, -1, false);
    return code;
  };
  if (!item) return VIDEO_FAILED;

  TVideoRun run(*this);
  run.Path = path;
  sOpenFailure failure;
  run.Si = OpenBestStream(run.Input, path, stop_, AVMEDIA_TYPE_VIDEO, failure);
  if (run.Si < 0) return fail(failure.Message, failure.Detail, __LINE__, VIDEO_FAILED);
  run.Fmt = run.Input.Context();
  run.St = run.Fmt->streams[run.Si];
  FillVideoInfo(run.Fmt, run.St, info);
  run.Input.ArmStop();
  // Must be set before the first conversion, because AVFrame2BMP passes it to the hasher.
  angle_ = info.Angle;
  if (infoOnly) return VIDEO_OK;

  run.Ctx = OpenStreamDecoder(run.Fmt, run.Si, multithread_, kVideoMaxPixels, failure);
  if (!run.Ctx) return fail(failure.Message, failure.Detail, __LINE__, VIDEO_FAILED);
  if (!run.Pkt || !run.Frame) return fail(u"Cannot allocate video frame!", {}, __LINE__, VIDEO_FAILED);
  run.StartPts = run.St->start_time != AV_NOPTS_VALUE ? run.St->start_time : 0;

  FrameHasher.SetCurrentItem(item->ScanItem(), static_cast<int32_t>(info.DurationMs));
  const sVideoSamplingPlan plan = MakeVideoSamplingPlan(info.DurationMs);
  const int32_t pictureAngle = StreamAngleToPictureAngle(angle_);

  // A stop by the user is returned silently; only the time limit is logged.
  auto interrupted = [&](TVideoRun::Outcome o) -> int32_t {
    if (o == TVideoRun::Stopped) return VIDEO_STOPPED;
    return fail(u"Video decoding time limit reached!", u"Limit=" + IntToStr(int64_t(kVideoInputDeadlineMs)) + u" ms",
                __LINE__, VIDEO_DEADLINE);
  };

  // Starts as true when the item needs no thumbnail, so keep never tries one.
  bool thumbDone = !item->NeedsThumbnail();
  auto tryThumbnail = [&]() {
    int32_t tw = 0, th = 0;
    ThumbnailSize(run.Frame->width, run.Frame->height, tw, th);
    TFrameHashResult r;
    ProcessVideoNext1(run.Frame.get(), 6, r, tw, th);
    // A mostly uniform frame, such as a black one, makes a useless thumbnail; false lets the
    // caller try a later frame.
    if (r.MostlyUniform != 0) return false;
    TBitmapEx bmp;
    if (bmp.AttachBmpMemory(bmp_.data(), static_cast<uint32_t>(bmp_.size()), false) != 0x1003u) return false;
    if (item->WriteThumbnail(bmp, pictureAngle) != 0)
      fail(u"Cannot write video thumbnail!", {}, __LINE__, 0);
    // True even when writing failed: the failure is logged and not repeated for every later frame.
    return true;
  };

  if (thumbnailMode) {
    const sVideoSection& s0 = plan.Section[0];
    // One allowance shared by all ten tries, since Decoded is not reset between them.
    run.Cap = int64_t(kDecodedFramesPerSample) * 10;
    uint32_t t = s0.StartMs;
    for (int tries = 0; tries < 10; ++tries, t += s0.StepMs) {
      const auto o = run.Sample(t, true, s0.KeyTolMs);
      if (o == TVideoRun::Stopped || o == TVideoRun::Deadline) return interrupted(o);
      if (o != TVideoRun::Took) break;
      if (tryThumbnail()) return VIDEO_OK;
    }
    return VIDEO_NO_ENTRY;
  }

  sVideoFrameLists* lists = item->FrameLists();
  // Takes the entries when the item offers no lists, so that sampling, thumbnail and return code
  // work the same way.
  sVideoFrameLists scratch;
  if (!lists) lists = &scratch;
  std::vector<uint32_t> stripeHashes;
  const sVideoStripeSettings stripe = VideoStripeSettings();

  auto keep = [&](TVideoFrameList& list, bool gap) {
    TFrameHashResult r;
    ProcessVideoNext1(run.Frame.get(), 1, r);
    if (r.State == 1) {
      // Keyed by the frame's own time, not the sample time, so two samples that land on one frame
      // share an entry.
      sVideoFrameEntry& e = list[static_cast<uint32_t>(std::max<int64_t>(run.LastMs, 0))];
      e.Hash = r.Hash;
      e.KeyFrame = run.Frame->key_frame != 0;
      e.GapFill = gap;
    }
    if (!thumbDone) thumbDone = tryThumbnail();
    // setting is the most strip frames to write. A frame joins when its hash differs from each
    // earlier one in more than HamDist bits: with HamDist 3, four differing bits are enough and
    // three are not.
    if (setting > 0 && r.State == 1 && static_cast<int32_t>(stripeHashes.size()) < setting) {
      bool distinct = true;
      for (uint32_t h : stripeHashes)
        if (std::popcount(h ^ r.Hash) <= stripe.HamDist) distinct = false;
      if (distinct) {
        const int32_t sh = std::max(1, stripe.Height);
        // Keeps the proportions: 1920 x 1080 at height 90 gives width 160. The product is taken in
        // 64 bits.
        const int32_t sw = std::max(1, static_cast<int32_t>(int64_t(run.Frame->width) * sh / std::max(1, run.Frame->height)));
        TFrameHashResult u;
        ProcessVideoNext1(run.Frame.get(), 12, u, sw, sh);
        TBitmapEx bmp;
        if (u.MostlyUniform == 0 && bmp.AttachBmpMemory(bmp_.data(), static_cast<uint32_t>(bmp_.size()), false) == 0x1003u) {
          if (item->WriteStripeFrame(bmp, static_cast<int32_t>(stripeHashes.size()), pictureAngle) != 0)
            fail(u"Cannot write video strip frame!", {}, __LINE__, 0);
          // Added even after a failed write, so the frame's number is used up and similar frames
          // are not tried again.
          stripeHashes.push_back(r.Hash);
        }
      }
    }
  };

  for (int k = 0; k < 2; ++k) {
    const sVideoSection& sec = plan.Section[k];
    TVideoFrameList& list = lists->List[k];
    const std::vector<uint32_t> times = SampleTimes(sec);
    run.Decoded = 0;
    // The allowance covers both the sampling and the gap filling of this section.
    run.Cap = int64_t(kDecodedFramesPerSample) * int64_t(std::max<size_t>(times.size(), 1));
    for (uint32_t t : times) {
      const auto o = run.Sample(t, true, sec.KeyTolMs);
      if (o == TVideoRun::Stopped || o == TVideoRun::Deadline) return interrupted(o);
      if (o == TVideoRun::Capped) break;
      if (o == TVideoRun::Took) keep(list, false);
    }
    // One round of gap filling: the midpoint of every gap wider than two steps.
    std::vector<uint32_t> mids;
    // Starting at StartMs makes a gap before the first entry count too. With StepMs 1000, entries
    // at 0 and 5000 leave a gap above 2000, so 2500 is added.
    uint64_t prev = sec.StartMs;
    for (const auto& [time, entry] : list) {
      if (time > prev && time - prev > 2ull * sec.StepMs) mids.push_back(static_cast<uint32_t>((prev + time) / 2));
      // Snapping can take a key frame before StartMs; the maximum keeps prev from moving back.
      prev = std::max<uint64_t>(prev, time);
    }
    if (sec.EndMs > prev && sec.EndMs - prev > 2ull * sec.StepMs) mids.push_back(static_cast<uint32_t>((prev + sec.EndMs) / 2));
    if (mids.size() > times.size()) mids.resize(times.size());
    // The midpoints were collected beforehand, because keep adds entries to the list. Snapping is
    // off here, as it could return to a key frame before the gap.
    for (uint32_t t : mids) {
      const auto o = run.Sample(t, false, 0);
      if (o == TVideoRun::Stopped || o == TVideoRun::Deadline) return interrupted(o);
      if (o == TVideoRun::Capped) break;
      if (o == TVideoRun::Took && run.LastMs >= 0 && !list.count(static_cast<uint32_t>(run.LastMs))) keep(list, true);
    }
  }
  if (lists->List[0].empty() && lists->List[1].empty()) return VIDEO_NO_ENTRY;
  return VIDEO_OK;
}
