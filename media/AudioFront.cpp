/*
 * Decodes the beginning of an audio stream into 16-bit samples, saves them as a WAVE file, and
 * carries stream information to an item and its cache row. ProcessAudio moves packets through the
 * decoder and the converter into a TWaveBuffer, which must be reset with rate and channels before
 * samples are appended. TAudioInfoData wraps one decoder for both uses, and RetrieveAudioInfo asks
 * it only for items that lack the information. The reading calls return true on failure, while
 * RetrieveAudioInfo returns true on success.
 */
#include "media/AudioFront.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "foundation/Logs.h"
#include "media/AVinput.h"
#include "platform/file.h"
#include "platform/fsutil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

struct SwrFree {
  // swr_free wants the address of a pointer and sets it to null; the parameter serves as that
  // pointer.
  void operator()(SwrContext* s) const { swr_free(&s); }
};


// Writes the low byte first, as RIFF files need, whatever the byte order of the machine.
void Put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

// Returns a reference, so a caller can change the length for the whole process.
int32_t& WaveExcerptMs() {
  static int32_t ms = 15000;
  return ms;
}

void TWaveBuffer::Reset(int32_t rate, int32_t channels) {
  rate_ = rate;
  channels_ = channels;
  frames_ = 0;
  chunks_.clear();
}

// Copies the samples into a chunk of their own, so the caller may reuse its buffer at once and
// long excerpts need no regrowing of one large block.
void TWaveBuffer::Append(const int16_t* samples, size_t frames) {
  if (!frames || channels_ <= 0) return;
  chunks_.emplace_back(samples, samples + frames * size_t(channels_));
  frames_ += frames;
}

int32_t TWaveBuffer::SaveToFile(const UnicodeString& path) const {
  const uint64_t data = DataBytes();
  // The RIFF size field has 32 bits and counts the data plus 36 header bytes, so larger audio is
  // refused before the file is created.
  if (data > 0xFFFFFFFFull - 36) return 1;
  std::string h = "RIFF";
  Put32(h, uint32_t(36 + data));
  h += "WAVEfmt ";
  Put32(h, 16);
  Put16(h, 1);  // PCM
  Put16(h, uint32_t(channels_));
  Put32(h, uint32_t(rate_));
  // Bytes per second, then bytes per frame: 44100 Hz in stereo gives 176400 and 4.
  Put32(h, uint32_t(rate_) * uint32_t(channels_) * 2);
  Put16(h, uint32_t(channels_) * 2);
  Put16(h, 16);
  h += "data";
  Put32(h, uint32_t(data));

  platform::File f;
  if (!f.Open(path, platform::FileAccess::Write, platform::FileShare::None, platform::FileDisposition::CreateAlways))
    return 1;
  uint64_t offset = 0;
  auto write = [&](const void* p, size_t n) {
    uint32_t done = 0;
    if (!f.WriteAt(offset, p, static_cast<uint32_t>(n), done) || done != n) return false;
    offset += n;
    return true;
  };
  bool ok = write(h.data(), h.size());
  for (size_t i = 0; ok && i < chunks_.size(); ++i) ok = write(chunks_[i].data(), chunks_[i].size() * 2);
  // Close comes first in the expression so that it runs even after a failed write; the file must
  // be closed before it is removed.
  ok = f.Close() && ok;
  if (!ok) {
    // A partial file would be played as if it were the excerpt.
    platform::RemoveFile(path);
    return 1;
  }
  return 0;
}

// Returns true on a failure and also on a stop, when wave may hold a part of the excerpt. Without
// a wave, or for information only, the other overload does the work.
bool TAVcodec::ProcessAudio(const UnicodeString& path, sAudioHashItem* item, sAudioInfo& info, bool infoOnly,
                            TWaveBuffer* wave) {
  if (!wave || infoOnly) return ProcessAudio(path, item, info, infoOnly);
  auto fail = [&](const UnicodeString& message, const UnicodeString& detail, int32_t line) {
    return AudioFailure(info, path, message, detail, line);
  };
  TAVInput input;
  sOpenFailure failure;
  const int si = OpenBestStream(input, path, stop_, AVMEDIA_TYPE_AUDIO, failure);
  if (si < 0) return fail(failure.Message, failure.Detail, __LINE__);
  AVFormatContext* const fmt = input.Context();
  FillAudioInfo(fmt, fmt->streams[si], info);
  input.ArmStop();
  std::unique_ptr<AVCodecContext, CodecCloser> ctx = OpenStreamDecoder(fmt, si, multithread_, 0, failure);
  if (!ctx) return fail(failure.Message, failure.Detail, __LINE__);

  const int inChannels = ctx->ch_layout.nb_channels;
  const int rate = ctx->sample_rate;
  if (inChannels <= 0 || rate <= 0) return fail(u"Audio stream not supported!", {}, __LINE__);
  // More than two channels are mixed down to stereo; mono stays mono.
  const int outChannels = std::min(inChannels, 2);
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* rawSwr = nullptr;
  const int err = swr_alloc_set_opts2(&rawSwr, &outLayout, AV_SAMPLE_FMT_S16, rate, &ctx->ch_layout, ctx->sample_fmt, rate, 0,
                            nullptr);
  std::unique_ptr<SwrContext, SwrFree> swr(rawSwr);
  if (err < 0 || !swr || swr_init(swr.get()) < 0) return fail(u"Cannot convert audio samples!", AvErrorText(err), __LINE__);

  wave->Reset(rate, outChannels);
  // The excerpt in frames: 15000 ms at 44100 Hz gives 661500. A negative setting counts as 0.
  const uint64_t wanted = uint64_t(std::max(WaveExcerptMs(), 0)) * uint64_t(rate) / 1000;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return fail(u"Cannot allocate audio frame!", {}, __LINE__);
  std::vector<int16_t> out;
  auto take = [&](const uint8_t** data, int frames) {
    // An upper bound that includes samples the converter still holds, so the output buffer is
    // large enough.
    const int room = swr_get_out_samples(swr.get(), frames);
    if (room <= 0) return;
    out.resize(size_t(room) * outChannels);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(swr.get(), dst, room, data, frames);
    if (got <= 0) return;
    // Cuts the last block to the frames still missing. The inner minimum keeps the unsigned
    // subtraction from wrapping.
    const uint64_t keep = std::min<uint64_t>(uint64_t(got), wanted - std::min(wanted, wave->Frames()));
    wave->Append(out.data(), size_t(keep));
  };
  auto stopped = [&] { return stop_ && stop_->load(std::memory_order_relaxed); };
  bool eof = false;
  while (wave->Frames() < wanted && !stopped()) {
    int r = avcodec_receive_frame(ctx.get(), frame.get());
    if (r == 0) {
      take(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
      continue;
    }
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN)) continue;
    if (eof) break;
    r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      eof = true;
      // The null packet starts draining, so the frames held in the decoder still come out before
      // the loop ends.
      avcodec_send_packet(ctx.get(), nullptr);
      continue;
    }
    if (pkt->stream_index == si) avcodec_send_packet(ctx.get(), pkt.get());
    av_packet_unref(pkt.get());
  }
  if (wave->Frames() < wanted) take(nullptr, 0);  // what the converter still holds
  if (stopped()) return true;
  if (wave->Frames() == 0) return fail(u"Audio stream decoding failed!", {}, __LINE__);
  return false;
}

TAudioInfoData::TAudioInfoData(const std::atomic<bool>* stop) : codec_(false, stop) {}

bool TAudioInfoData::ReadInfo(const UnicodeString& path, sAudioInfo& info) {
  return codec_.ProcessAudio(path, nullptr, info, true);
}

bool TAudioInfoData::ReadWave(const UnicodeString& path, sAudioInfo& info, TWaveBuffer& wave) {
  return codec_.ProcessAudio(path, nullptr, info, false, &wave);
}

bool RetrieveAudioInfo(IAudioInfoItem* item, TAudioInfoData& front) {
  if (!item) return false;
  if (item->AudioInfoRetrieved()) return true;
  sAudioInfo info{};
  // ReadInfo returns true on failure; the item then stays without information and can be asked
  // again later.
  if (front.ReadInfo(item->Path(), info)) return false;
  item->StoreAudioInfo(info);
  return true;
}

void WriteAudioInfoToCache(TDBLiteTable& tf, uint64_t rowId, const sAudioInfo& info) {
  // Row 0 stands for an item without a cache row.
  if (!rowId) return;
  const uint64_t ms = info.DurationMs;
  tf.LockExclusive();
  uint8_t* row = tf.RowAt(rowId);
  if (!row) {
    tf.UnlockExclusive();
    return;
  }
  // Split into two 32-bit halves: 5000000000 ms is stored as 705032704 and 1.
  tf.WriteInt(row, fTF_MediaDuration, ms & 0xFFFFFFFFu);
  tf.WriteInt(row, fTF_MediaDurationHigh, ms >> 32);
  tf.WriteInt(row, fTF_MediaRate, static_cast<uint32_t>(info.SampleRate));
  // Limited to 255 so that the count fits into one byte.
  tf.WriteInt(row, fTF_DepthOrChannels, static_cast<uint64_t>(std::clamp(info.Channels, 0, 255)));
  tf.WriteInt(row, fTF_MediaBitrate, static_cast<uint32_t>(info.BitRate));
  tf.WriteInt(row, fTF_CodecId, info.CodecId);
  tf.WriteInt(row, fTF_InfoRetrieved, 1);
  tf.UnlockExclusive();
}
