/*
 * Opens a media file through FFmpeg with a Guard attached to the format context. The guard holds
 * the one URL that may be opened, the default open function and an optional deadline; FFmpeg
 * reaches it through the context's open and interrupt callbacks. The returned pointer's deleter
 * frees the guard with the context, so both live equally long.
 */
#include "media/MediaOpen.h"

#include <chrono>
#include <string>
#include "platform/text.h"

extern "C" {
#include <libavformat/avformat.h>
}

const char* const kMediaFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,mpeg,mpegts,mpegvideo,m4v,flv,ogg,rm,mxf,dv,nut,mp3,mp2,"
    "flac,aac,wav,w64,aiff,ape,mpc,mpc8,wv,tta,ac3,eac3,dts,amr,amrnb,amrwb,caf,dsf,h264,hevc,ivf,truehd,"
    "au,voc,xwma,wsaud,s16le";

namespace {

struct Guard {
  std::string Url;
  int (*DefaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  std::chrono::steady_clock::time_point Deadline;
  bool HasDeadline = false;
};

int GuardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  const auto* g = static_cast<const Guard*>(s->opaque);
  // A container can name other files to read; any URL that differs from the opened one, byte for
  // byte, is refused here.
  if (!g || !g->DefaultOpen || !url || g->Url != url) return AVERROR(EPERM);
  return g->DefaultOpen(s, pb, url, flags, options);
}

// FFmpeg polls this during blocking work and aborts on 1. The deadline is fixed at opening, so it
// also covers later reads on the same context.
int Interrupt(void* opaque) {
  const auto* g = static_cast<const Guard*>(opaque);
  return g && g->HasDeadline && std::chrono::steady_clock::now() > g->Deadline ? 1 : 0;
}

}  // namespace

// Casts opaque to Guard, so it fits only contexts set up by OpenMediaInput.
void FormatContextCloser::operator()(AVFormatContext* c) const {
  if (!c) return;
  delete static_cast<Guard*>(c->opaque);
  c->opaque = nullptr;
  avformat_close_input(&c);
}

FormatContextPtr OpenMediaInput(const UnicodeString& path, int& err, uint32_t deadlineMs) {
  auto* guard = new Guard;
  guard->Url = "file:" + platform::ToUtf8(path);
  if (deadlineMs) {
    guard->HasDeadline = true;
    guard->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    delete guard;
    err = AVERROR(ENOMEM);
    return nullptr;
  }
  guard->DefaultOpen = raw->io_open;
  raw->opaque = guard;
  raw->io_open = GuardedOpen;
  raw->interrupt_callback.callback = Interrupt;
  raw->interrupt_callback.opaque = guard;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kMediaFormatWhitelist, 0);
  const std::string url = guard->Url;
  err = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  // Frees the entries that the open call did not consume.
  av_dict_free(&options);
  if (err < 0) {
    delete guard;  // the failed open freed the context
    return nullptr;
  }
  return FormatContextPtr(raw);
}
