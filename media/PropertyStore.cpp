/*
 * Fills a media info record for one path, setting a Present bit for each group it finds. Images go
 * to the EXIF parser, with a small header reader for sizes EXIF lacks. Other families are opened
 * and probed through libavformat, then one pass over the streams picks the sources for tags, cover
 * and technical data. A missing tag is not an error: its field and bit stay as the caller passed
 * them.
 */
#include "media/PropertyStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/JpegDecode.h"
#include "media/AVinput.h"
#include "media/ByteSource.h"
#include "media/MetadataAudio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

constexpr uint32_t kDeadlineMs = 30000;
constexpr size_t kMaxText = 4096;

// A tag of the container or, failing that, of the first audio or video stream.
std::string Tag(const AVFormatContext* fmt, const AVStream* stream, const char* key) {
  // The container's value wins; an entry that exists but is empty also falls through to the
  // stream.
  const AVDictionaryEntry* e = av_dict_get(fmt->metadata, key, nullptr, 0);
  if ((!e || !*e->value) && stream) e = av_dict_get(stream->metadata, key, nullptr, 0);
  return e && e->value ? std::string(e->value).substr(0, kMaxText) : std::string();
}

UnicodeString Text(const std::string& s) { return Trim(platform::FromUtf8(s)); }

// Stops at the first non-digit, so "3/12" gives 3 and text without leading digits gives 0. Callers
// pass at most 5 digits, which keeps the value within int32_t.
int32_t Leading(const std::string& s, int maxDigits) {
  int32_t v = 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || n == maxDigits) break;
    v = v * 10 + (c - '0');
    ++n;
  }
  return v;
}

// "2004-05-06T07:08:09.000000Z", or with a zone "+02:00"; real UTC.
bool IsoTime(const std::string& s, platform::FILETIME& out) {
  if (s.size() < 19) return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (s[i] < '0' || s[i] > '9') return false;
  platform::SYSTEMTIME st;
  st.wYear = uint16_t(Leading(s, 4));
  st.wMonth = uint16_t(Leading(s.substr(5), 2));
  st.wDay = uint16_t(Leading(s.substr(8), 2));
  st.wHour = uint16_t(Leading(s.substr(11), 2));
  st.wMinute = uint16_t(Leading(s.substr(14), 2));
  st.wSecond = uint16_t(Leading(s.substr(17), 2));
  if (!platform::SystemTimeToFileTime(st, out)) return false;
  // Skips the fraction of a second to reach the zone; the fraction itself is dropped. Text with
  // "Z" or no zone is taken as UTC unchanged.
  size_t z = 19;
  while (z < s.size() && (s[z] == '.' || (s[z] >= '0' && s[z] <= '9'))) ++z;
  if (z + 6 <= s.size() && (s[z] == '+' || s[z] == '-') && s[z + 3] == ':') {
    const int64_t minutes = Leading(s.substr(z + 1), 2) * 60 + Leading(s.substr(z + 4), 2);
    // Local time ahead of UTC moves back, in units of 100 ns: 07:08:09+02:00 is 120 minutes, so
    // 72000000000 units are subtracted, giving 05:08:09.
    const int64_t shift = (s[z] == '+' ? -minutes : minutes) * 60 * 10000000ll;
    const int64_t v = int64_t(platform::FileTimeToUInt64(out)) + shift;
    // The shift can take a time near the start of 1601 below zero, which FILETIME cannot hold.
    if (v < 0) return false;
    out = platform::UInt64ToFileTime(uint64_t(v));
  }
  return true;
}

int32_t StreamAngle(const AVStream* s) {
  const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!m) return 0;
  // libavutil reports the counterclockwise angle, so the negated value is clockwise. A result of
  // 90 from the library becomes -90 here, then 270 after the wrap below.
  const double r = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
  // A singular matrix yields NaN, which lround cannot convert meaningfully.
  if (!std::isfinite(r)) return 0;
  int32_t a = int32_t(std::lround(r / 90.0)) * 90 % 360;
  if (a < 0) a += 360;
  return a;
}

// Width and height from the header of a PNG, GIF or BMP file.
bool HeaderSize(const UnicodeString& path, int32_t& w, int32_t& h) {
  TFileSource src;
  uint8_t b[26];
  // 26 bytes reach the end of the BMP height, the furthest field read below; a shorter file is
  // refused.
  if (src.Open(path) != 0 || !src.Read(0, b, 26)) return false;
  if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
    w = int32_t(Get32(b + 16, true));
    h = int32_t(Get32(b + 20, true));
  } else if (std::memcmp(b, "GIF8", 4) == 0) {
    w = Get16(b + 6, false);
    h = Get16(b + 8, false);
  } else if (b[0] == 'B' && b[1] == 'M') {
    w = int32_t(Get32(b + 18, false));
    h = int32_t(Get32(b + 22, false));
    // A BMP with rows stored top-down has a negative height. INT32_MIN has no positive
    // counterpart, so it stays negative and fails the final test.
    if (h < 0 && h != INT32_MIN) h = -h;
  } else {
    return false;
  }
  return w > 0 && h > 0;
}

int32_t ReadImage(const UnicodeString& path, uint32_t mask, TMediaInfo& mi) {
  TExif exif;
  const int32_t err = exif.Open(path);
  if (err != 0) return err;
  // A failed parse is not an error; only a failed open is returned to the caller.
  if (exif.Parse() == TExif::PARSE_OK) exif.FillMediaInfo(mi, mask);
  // No EXIF container, or one without the size (PNG, WebP): the header still gives it.
  int32_t w = 0, h = 0;
  if ((mask & MI_STREAM) && !mi.Has(MI_STREAM) && HeaderSize(path, w, h)) {
    mi.Width = w;
    mi.Height = h;
    mi.Present |= MI_STREAM;
  }
  return 0;
}

}  // namespace

// Returns 0 on success, even when no tag was found. For audio and video, 2 means the file does not
// exist and 1 any other failure to open or probe; for images the code comes from TExif::Open.
int32_t TPropertyStore::Read(const UnicodeString& path, uint32_t mask, uint8_t family, TMediaInfo& mi) {
  if (family == FT_IMAGE) return ReadImage(path, mask, mi);
  TAVInput input;
  const int err = input.Open(path, nullptr, kDeadlineMs);
  if (err != 0) return err == AVERROR(ENOENT) ? 2 : 1;
  AVFormatContext* ctx = input.Context();
  // Some containers reveal codec parameters, frame rate and duration only after packets are read,
  // so this precedes any use of the streams. The stream pointers below belong to the context held
  // by input.
  if (avformat_find_stream_info(ctx, nullptr) < 0) return 1;
  AVFormatContext* fmt = ctx;
  const AVStream* video = nullptr;
  const AVStream* audio = nullptr;
  const AVStream* picture = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    // Embedded covers are exposed as video streams, so this test must come before the type test.
    // Otherwise a song with a cover would be reported as having video.
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      if (!picture) picture = s;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (!video) video = s;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (!audio) audio = s;
    }
  }
  const AVStream* tagged = audio ? audio : video;
  if (mask != MI_COVER) {
    // Keys are tried in order and the first that is not blank after trimming wins.
    auto text = [&](uint32_t bit, UnicodeString& field, std::initializer_list<const char*> keys) {
      if (!(mask & bit)) return;
      for (const char* k : keys) {
        const UnicodeString v = Text(Tag(fmt, tagged, k));
        if (!v.empty()) {
          field = v;
          mi.Present |= bit;
          return;
        }
      }
    };
    text(MI_TITLE, mi.Title, {"title"});
    text(MI_ALBUM, mi.Album, {"album"});
    text(MI_ARTIST, mi.Artist, {"artist", "album_artist", "author"});
    text(MI_GENRE, mi.Genre, {"genre"});
    text(MI_COMMENT, mi.Comment, {"comment", "description"});
    text(MI_MAKER, mi.CameraMaker, {"make", "com.apple.quicktime.make"});
    text(MI_CAMERA, mi.CameraModel, {"model", "com.apple.quicktime.model"});
    if (mask & MI_TRACK) {
      const int32_t track = Leading(Tag(fmt, tagged, "track"), 5);
      if (track > 0) {
        mi.Track = uint16_t(std::min(track, 65535));
        mi.Present |= MI_TRACK;
      }
    }
    if (mask & MI_YEAR) {
      // A value that does not start with four digits is passed over for the next key; "2004-05-06"
      // gives 2004.
      for (const char* k : {"date", "year", "creation_time"}) {
        const std::string d = Tag(fmt, tagged, k);
        if (d.size() >= 4 && std::all_of(d.begin(), d.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
          mi.Year = uint16_t(Leading(d, 4));
          mi.Present |= MI_YEAR;
          break;
        }
      }
    }
    if (mask & MI_RECORDED) {
      platform::FILETIME ft;
      if (IsoTime(Tag(fmt, tagged, "creation_time"), ft)) {
        mi.DateTaken = ft;
        mi.Present |= MI_RECORDED;
      }
    }
    if (mask & MI_GPS) {
      for (const char* k : {"location", "com.apple.quicktime.location.ISO6709"}) {
        float lat = 0, lon = 0;
        int16_t alt = -32768;
        if (ParseIso6709(Tag(fmt, tagged, k), lat, lon, alt)) {
          mi.GpsLatitude = lat;
          mi.GpsLongitude = lon;
          mi.GpsAltitude = alt;
          mi.Present |= MI_GPS;
          break;
        }
      }
    }
  }
  if ((mask & MI_COVER) && picture && picture->attached_pic.size > 0) {
    std::vector<uint8_t> bmp;
    if (DecodePictureToBmp(picture->attached_pic.data, size_t(picture->attached_pic.size), bmp, 50000000)) {
      auto cover = std::make_unique<TBitmapEx>();
      // The cover is handed over and flagged only when the bitmap accepts the image; otherwise it
      // is discarded and mi.Cover is untouched.
      if (cover->AdoptBmpImage(std::move(bmp)) == 0x1003) {
        mi.Cover = std::move(cover);
        mi.Present |= MI_COVER;
      }
    }
  }
  // The file was probed anyway: its streams come with it for families 2 and 3.
  if ((mask & MI_STREAM) || family == FT_VIDEO || family == FT_AUDIO) {
    if (video) {
      mi.Width = video->codecpar->width;
      mi.Height = video->codecpar->height;
      mi.CodecId = uint32_t(video->codecpar->codec_id);
      const AVRational r = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
      // Frames per second times 1000: 30000/1001 is stored as 29970. The product is 64-bit because
      // a large numerator would overflow int.
      if (r.num > 0 && r.den > 0) mi.FrameRate = uint32_t(std::min<int64_t>(int64_t(r.num) * 1000 / r.den, UINT32_MAX));
      mi.Angle = StreamAngle(video);
    } else if (audio) {
      mi.CodecId = uint32_t(audio->codecpar->codec_id);
    }
    if (audio) {
      mi.Channels = audio->codecpar->ch_layout.nb_channels;
      mi.SampleRate = audio->codecpar->sample_rate;
    }
    const int64_t br = fmt->bit_rate > 0 ? fmt->bit_rate : 0;
    mi.BitRate = int32_t(std::min<int64_t>(br, INT32_MAX));
    // libavformat counts microseconds; adding 500 rounds to the nearest millisecond, so 1234567
    // becomes 1235.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
      mi.DurationMs = int32_t(std::min<int64_t>((fmt->duration + 500) / 1000, INT32_MAX));
    // With neither stream, bit rate and duration may have been written, but the group stays
    // unflagged.
    if (video || audio) mi.Present |= MI_STREAM;
  }
  return 0;
}
