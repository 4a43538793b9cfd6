// Audio road of the decoder: stream information, decoding to mono 16-bit for the fingerprint,
// and what happens with damaged files.
#include <gtest/gtest.h>
#include <atomic>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "platform/time.h"
#include "tests/common/test_env.h"
#include "tests/media/audio_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

namespace fs = std::filesystem;
using namespace audiotest;

// One frame of `n` samples per channel in a sample format, filled by `set(channel, i)`.
std::unique_ptr<AVFrame, void (*)(AVFrame*)> MakeFrame(AVSampleFormat fmt, int channels, int n,
                                                      const std::function<double(int, int)>& set) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->nb_samples = n;
  av_channel_layout_default(&f->ch_layout, channels);
  // The format, sample count and channel layout must be set before this call, which derives the
  // buffer sizes from them.
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < n; ++i) {
      // Planar formats keep each channel in its own plane, indexed by i. Packed formats interleave
      // all channels in plane 0: with two channels, sample 2 of channel 1 is at index 2 * 2 + 1 =
      // 5.
      uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
      const int idx = planar ? i : i * channels + c;
      const double v = set(c, i);
      // Planar formats are mapped to their packed twin, so one case serves both, for example S16P
      // and S16. A format without a case fails the test.
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: base[idx] = uint8_t(v); break;
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(base)[idx] = int16_t(v); break;
        case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(base)[idx] = int32_t(v); break;
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[idx] = float(v); break;
        case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[idx] = v; break;
        default: ADD_FAILURE();
      }
    }
  // av_frame_free wants the address of the pointer, so the deleter wraps it in a lambda. The
  // frame's buffers are released with it.
  return {f, [](AVFrame* p) { av_frame_free(&p); }};
}

TEST(DecodeAudioTest, MixesTheFirstTwoChannelsOfEverySampleFormat) {
  struct Case {
    AVSampleFormat fmt;
    int channels;
    std::vector<std::vector<double>> in;  // per channel
    std::vector<int16_t> out;
  };
  // The mean of two channels rounds down: 32767 and -1 give 16383, -1 and 0 give -1, 3 and 4 give
  // 3. Floats are scaled by 32768 and clamped, so 0.5 and 0.25 become 16384 and 8192, mean 12288,
  // while 1.5 becomes 32767 and NaN becomes 0. S32 keeps its upper 16 bits, so 65536 is 1. U8 is
  // centred on 128 and multiplied by 256: 255 gives 127 * 256 = 32512, and 129 with 128 gives (256
  // + 0) / 2 = 128.
  const Case cases[] = {
      {AV_SAMPLE_FMT_S16, 2, {{32767, -32768, -1, 3}, {-1, -32768, 0, 4}}, {16383, -32768, -1, 3}},
      {AV_SAMPLE_FMT_S16P, 2, {{32767, -32768, -1, 3}, {-1, -32768, 0, 4}}, {16383, -32768, -1, 3}},
      {AV_SAMPLE_FMT_S16, 3, {{32767, -32768, -1, 3}, {-1, -32768, 0, 4}, {5, 5, 5, 5}}, {16383, -32768, -1, 3}},
      {AV_SAMPLE_FMT_S16, 1, {{32767, -32768, -1, 3}}, {32767, -32768, -1, 3}},
      {AV_SAMPLE_FMT_FLTP, 2, {{0.5, 1.5, -1.0, 0.0}, {0.25, 1.5, -1.0, -0.0001}}, {12288, 32767, -32768, -2}},
      {AV_SAMPLE_FMT_FLT, 1, {{0.5, -2.0, 0.25, NAN}}, {16384, -32768, 8192, 0}},
      // Halves round away from zero; just below a half rounds toward zero.
      {AV_SAMPLE_FMT_FLT, 1, {{0x1.fffffep-17, 1.5 / 32768, -1.5 / 32768, -0x1.fffffep-17}}, {0, 2, -2, 0}},
      {AV_SAMPLE_FMT_DBL, 1, {{0x1.fffffffffffffp-17, 2.5 / 32768, -2.5 / 32768, 32766.5 / 32768}}, {0, 3, -3, 32767}},
      {AV_SAMPLE_FMT_DBLP, 2, {{0.5, -0.5, 1.0, 0}, {0.5, -0.5, 1.0, 0}}, {16384, -16384, 32767, 0}},
      {AV_SAMPLE_FMT_S32P, 2, {{1073741824, -2147483648.0, 65536, -1}, {0, -2147483648.0, 65536, -1}}, {8192, -32768, 1, -1}},
      {AV_SAMPLE_FMT_U8, 2, {{255, 0, 128, 129}, {255, 0, 128, 128}}, {32512, -32768, 0, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << av_get_sample_fmt_name(c.fmt) << " x" << c.channels);
    auto frame = MakeFrame(c.fmt, c.channels, 4, [&](int ch, int i) { return c.in[ch][i]; });
    std::vector<int16_t> mono;
    DecodeAudio(frame.get(), mono);
    EXPECT_EQ(mono, c.out);
  }
}

// A plain log in the test folder, and the ffmpeg tool for making the sound files.
class AudioDecodeTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    ztest::WithPlainLog::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can call the tool
    // without checking for it again.
    ASSERT_TRUE(HaveFfmpeg()) << "The ffmpeg tool is missing; scripts/setup.sh installs it.";
  }

  struct Result {
    // Starts as failed, so a result that was never filled in cannot pass for a success.
    bool failed = true;
    sAudioInfo info;
    // The 24 fingerprint words start with a marker value. Tests compare words[0] with it to see
    // that a refused, stopped or information-only run has written no fingerprint.
    std::vector<uint32_t> words = std::vector<uint32_t>(24, 0xDEADBEEF);
  };
  // Runs the decoder once on a file with a codec object of its own. The item only points into
  // r.words, so the words land directly in the result that is returned. The LogText callback
  // supplies the file name text that the log tests search for, and it holds its own copy of the
  // path.
  static Result Process(const fs::path& p, bool infoOnly = false, const std::atomic<bool>* stop = nullptr) {
    Result r;
    sAudioHashItem item;
    item.SubHash = r.words.data();
    const UnicodeString path = U(p.string());
    item.LogText = [path] { return u"[Filename=\"" + path + u"\"]"; };
    TAVcodec codec(false, stop);
    r.failed = codec.ProcessAudio(path, &item, r.info, infoOnly);
    return r;
  }
  // The level is translated into a bit limit and a fail limit, and the two sets of words are
  // matched under them. This is the looser check for lossy or requantised sound; lossless copies
  // are compared word for word instead.
  static bool Similar(const Result& a, const Result& b, int level = 3) {
    const sAudioLevel l = AudioSimilarityLevel(level);
    return MatchAudioSubHashes(a.words.data(), b.words.data(), l.BitLimit, l.FailLimit);
  }
  // The samples in x are interleaved by channel. The same name overwrites the earlier file, which
  // some loops use on purpose.
  fs::path Wav(const std::string& name, int rate, int channels, const std::vector<double>& x,
               WavFormat f = WavFormat::S16) {
    const fs::path p = tmp() / name;
    WriteWav(p, rate, channels, x, f);
    return p;
  }

};

TEST_F(AudioDecodeTest, InformationOnlyFillsTheRecordAndDecodesNothing) {
  const auto m = Melody(44100, 20, 1);
  const fs::path flac = Encode(Wav("a.wav", 44100, 2, Stereo(m, m)), tmp() / "a.flac", {"-c:a", "flac"});
  const Result r = Process(flac, true);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.info.SampleRate, 44100);
  EXPECT_EQ(r.info.Channels, 2);
  EXPECT_EQ(r.info.BytesPerSample, 2);
  EXPECT_EQ(r.info.DurationMs, 20000u);
  EXPECT_EQ(r.info.CodecId, uint32_t(AV_CODEC_ID_FLAC));
  EXPECT_EQ(r.info.StreamDuration, 20u * 44100u);  // FLAC counts in samples
  EXPECT_EQ(r.info.ResultCode, 0);
  // The marker is still there, so the information-only run did not touch the words.
  EXPECT_EQ(r.words[0], 0xDEADBEEFu);

  const fs::path mp3 = Encode(tmp() / "a.wav", tmp() / "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  const Result m3 = Process(mp3, true);
  EXPECT_EQ(m3.info.CodecId, uint32_t(AV_CODEC_ID_MP3));
  EXPECT_EQ(m3.info.BitRate, 128000);
  // MP3 stores sound in blocks of 1152 samples, about 26 ms at 44,100 Hz, so the length is not
  // exact. The tolerance of 60 ms is a little over two such blocks.
  EXPECT_NEAR(double(m3.info.DurationMs), 20000.0, 60.0);
}

TEST_F(AudioDecodeTest, SameSoundFromFlacMp3AndOggIsSimilarAndAnotherIsNot) {
  const auto m = Melody(44100, 25, 7, 0.3);
  const fs::path wav = Wav("song.wav", 44100, 2, Stereo(m, m));
  const Result fromWav = Process(wav);
  const Result flac = Process(Encode(wav, tmp() / "song.flac", {"-c:a", "flac"}));
  const Result mp3 = Process(Encode(wav, tmp() / "song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}));
  const Result ogg = Process(Encode(wav, tmp() / "song.ogg", {"-c:a", "libvorbis", "-q:a", "4"}));
  for (const Result* r : {&fromWav, &flac, &mp3, &ogg}) {
    EXPECT_FALSE(r->failed);
    EXPECT_EQ(r->info.ResultCode, 0);
    EXPECT_NEAR(double(r->info.DurationAfterSilenceMs), 25000.0, 100.0);
  }
  // Lossless: the very same words.
  EXPECT_EQ(flac.words, fromWav.words);
  // Each pair of formats is compared, since similarity within limits is not transitive: two files
  // that are both close to a third may still differ too much from each other.
  EXPECT_TRUE(Similar(flac, mp3));
  EXPECT_TRUE(Similar(flac, ogg));
  EXPECT_TRUE(Similar(mp3, ogg));

  // Only the third argument differs from the first melody. Length, rate and encoding stay the
  // same, so the mismatch below can come only from the sound itself.
  const auto other = Melody(44100, 25, 8, 0.3);
  const fs::path otherWav = Wav("other.wav", 44100, 2, Stereo(other, other));
  const Result diff = Process(Encode(otherWav, tmp() / "other.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}));
  EXPECT_EQ(diff.info.ResultCode, 0);
  for (const Result* r : {&flac, &mp3, &ogg}) EXPECT_FALSE(Similar(*r, diff));
}

TEST_F(AudioDecodeTest, Mp3WithAShortFirstBlockGivesTheWordsOfItsSamplesInOneBlock) {
  // Sound from the very first frame: after the encoder delay is dropped, the first decoded
  // block holds only a few dozen frames, and the start of sound lies across its end.
  const auto m = Melody(44100, 20, 3, 0.0);
  const fs::path mp3 = Encode(Wav("start.wav", 44100, 1, m), tmp() / "start.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  const Result decoded = Process(mp3);
  ASSERT_FALSE(decoded.failed);
  ASSERT_EQ(decoded.info.ResultCode, 0);

  // The same decoded samples, by the ffmpeg tool, as floats, in one block.
  const fs::path raw = tmp() / "start.f32";
  ASSERT_EQ(audiotest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp3.string(), "-f", "f32le",
                            "-c:a", "pcm_f32le", raw.string()}),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The raw file holds 32-bit floats, 4 bytes for each sample of the single channel.
  std::vector<int16_t> pcm(bytes.size() / 4);
  for (size_t i = 0; i < pcm.size(); ++i) {
    float v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    // This repeats the decoder's float conversion: scale, clamp, then round halves away from zero.
    // Clamping comes first because 1.0 scales to 32768, which does not fit into int16_t.
    const float x = v * 32768.0f;
    pcm[i] = int16_t(x >= 32767.0f ? 32767 : (x <= -32768.0f ? -32768 : std::lround(x)));
  }
  // These words start at zero, not at the marker, so the final comparison cannot succeed merely
  // because both sides were left unwritten.
  std::vector<uint32_t> words(24, 0);
  sAudioHashItem item;
  item.SubHash = words.data();
  sAudioInfo info;
  // No codec runs on this path, so the stream fields the hash starts from are filled in by hand.
  // The duration is taken from the decoded file so that both paths begin with the same values.
  info.SampleRate = 44100;
  info.Channels = 1;
  info.BytesPerSample = 2;
  info.DurationMs = decoded.info.DurationMs;
  TAudioHash hash;
  hash.InitNewAudio(&item, info);
  // All samples go in with one call, while the decoder delivers them block by block. Equal words
  // at the end therefore show that the position of block borders has no influence on the
  // fingerprint.
  ASSERT_EQ(hash.AddSamples(pcm.data(), int32_t(pcm.size()), 1), 0);
  hash.ComputeSubHashes(info);
  ASSERT_EQ(info.ResultCode, 0);
  EXPECT_LT(hash.Skipped(), 1152);  // the start lies in the first MP3 frame's worth of sound
  EXPECT_EQ(info.DurationAfterSilenceMs, decoded.info.DurationAfterSilenceMs);
  EXPECT_EQ(words, decoded.words);
}

TEST_F(AudioDecodeTest, AudioStreamOfAVideoFile) {
  const auto m = Melody(44100, 16, 13);
  const fs::path wav = Wav("v.wav", 44100, 2, Stereo(m, m));
  const Result alone = Process(Encode(wav, tmp() / "v.flac", {"-c:a", "flac"}));
  ASSERT_EQ(alone.info.ResultCode, 0);
  // The video is mapped first and the sound second, so a decoder that simply took the first stream
  // would fail here.
  const fs::path mkv = tmp() / "v.mkv";
  ASSERT_EQ(audiotest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=blue:s=64x48:d=16", "-i", wav.string(), "-map", "0:v", "-map", "1:a", "-c:v",
                            "ffv1", "-c:a", "flac", "-shortest", mkv.string()}),
            0);
  const Result r = Process(mkv);
  EXPECT_EQ(r.info.ResultCode, 0);
  EXPECT_EQ(r.info.CodecId, uint32_t(AV_CODEC_ID_FLAC));
  // FLAC is lossless in both containers, so the words must be identical and not just similar.
  EXPECT_EQ(r.words, alone.words);
}

TEST_F(AudioDecodeTest, SampleFormatsAndChannelsMixAsExpected) {
  const auto m = Melody(48000, 16, 3);
  const Result s16 = Process(Wav("s16.wav", 48000, 1, m));
  ASSERT_EQ(s16.info.ResultCode, 0);
  // Identical channels mix to the mono sound itself; a third channel is ignored.
  std::vector<double> three;
  // The third channel is the inverted sound. If it were mixed in, the mean of v, v and -v would be
  // v / 3 and the result would no longer be the mono sound.
  for (double v : m) three.insert(three.end(), {v, v, -v});
  EXPECT_EQ(Process(Wav("st.wav", 48000, 2, Stereo(m, m))).words, s16.words);
  EXPECT_EQ(Process(Wav("three.wav", 48000, 3, three)).words, s16.words);
  // Other sample widths are converted to 16 bits first.
  for (WavFormat f : {WavFormat::U8, WavFormat::S24, WavFormat::S32, WavFormat::F32}) {
    const Result r = Process(Wav("f.wav", 48000, 1, m, f));
    EXPECT_EQ(r.info.ResultCode, 0) << int(f);
    // The record gives the width after conversion, so it is 2 even for the 8-bit, 24-bit and
    // 32-bit files.
    EXPECT_EQ(r.info.BytesPerSample, 2);
    // The conversion can shift single samples by rounding, and 8-bit input is much coarser, so the
    // words are only required to be similar.
    EXPECT_TRUE(Similar(r, s16)) << int(f);
  }
  // Opposite channels cancel: nothing but silence, so no fingerprint.
  std::vector<double> neg(m.size());
  for (size_t i = 0; i < m.size(); ++i) neg[i] = -m[i];
  const Result cancel = Process(Wav("anti.wav", 48000, 2, Stereo(m, neg)));
  EXPECT_TRUE(cancel.failed);
  EXPECT_EQ(cancel.info.ResultCode, 1);
  // A run that ends with code 1 leaves the caller's words as they were.
  EXPECT_EQ(cancel.words[0], 0xDEADBEEFu);
}

TEST_F(AudioDecodeTest, RefusedStreamsLogTheirReason) {
  struct Case {
    std::string name;
    int rate;
    double seconds;
    int code;
    std::string message, detail;
  };
  // The detail is the text expected right behind the file name in the log entry. An empty message
  // marks a file that passes the checks on length and rate and fails only later, with code 1 and
  // no refusal in the log.
  const Case cases[] = {
      {"short.wav", 44100, 10, 2, "Audio stream duration too short.", "\r\nDuration: 10000ms."},
      {"slow.wav", 6000, 20, 99, "Audio stream sample rate too low.", "\r\nSample rate: 6000Hz."},
      // 15,000 ms is accepted; the few frames before the onset's turning point leave the
      // buffer just short of full.
      {"edge.wav", 6300, 15, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = Wav(c.name, c.rate, 1, Melody(c.rate, c.seconds, 4));
    // The log grows over all cases, so its earlier length is cut off below and only the text added
    // by this file is searched.
    const std::string before = LogText();
    const Result r = Process(p);
    EXPECT_EQ(r.info.ResultCode, c.code);
    EXPECT_EQ(r.failed, c.code != 0);
    const std::string added = LogText().substr(before.size());
    if (c.message.empty()) {
      EXPECT_EQ(added.find("Cannot process"), std::string::npos) << added;
      continue;
    }
    EXPECT_NE(added.find("Cannot process this audio file. " + c.message), std::string::npos) << added;
    EXPECT_NE(added.find("[Filename=\"" + p.string() + "\"]" + c.detail), std::string::npos) << added;
    EXPECT_EQ(r.words[0], 0xDEADBEEFu);
  }
}

TEST_F(AudioDecodeTest, DurationIsRoundedFromTheTimeBase) {
  struct Case {
    size_t frames;  // at 44,100 Hz
    uint32_t ms;
    bool refused;  // shorter than 15,000 ms
  };
  // At 44.1 frames per ms, 882022 frames are 20000.499 ms and round to 20000, while 882023 are
  // 20000.522 and round to 20001. Likewise 661477 frames are 14999.478 ms, which gives 14999 and
  // is refused, but 661478 are 14999.501, which gives 15000 and is accepted. The limit is thus
  // applied to the rounded value.
  const Case cases[] = {{882022, 20000, false}, {882023, 20001, false}, {661477, 14999, true}, {661478, 15000, false}};
  // 21 s are 926,100 samples, enough for the longest case, so begin() + c.frames stays inside the
  // vector.
  const auto m = Melody(44100, 21, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const fs::path p = Wav("d.wav", 44100, 1, std::vector<double>(m.begin(), m.begin() + c.frames));
    const Result info = Process(p, true);
    EXPECT_EQ(info.info.DurationMs, c.ms);
    EXPECT_EQ(info.info.StreamDuration, c.frames);
    const Result r = Process(p);
    // Only code 2 is compared, because a stream that is long enough may still end with another
    // code, as the 15 s file in the refusal test does.
    EXPECT_EQ(r.info.ResultCode == 2, c.refused) << r.info.ResultCode;
  }
}

TEST_F(AudioDecodeTest, StopFlagEndsDecodingWithoutFingerprint) {
  const auto m = Melody(44100, 20, 5);
  const fs::path p = Wav("s.wav", 44100, 1, m);
  // The flag is already set when the codec starts. The duration is still filled in, so stopping
  // cuts off the decoding but not the reading of the stream information.
  std::atomic<bool> stop{true};
  const Result r = Process(p, false, &stop);
  EXPECT_EQ(r.info.ResultCode, 1);
  EXPECT_EQ(r.info.DurationMs, 20000u);
  EXPECT_EQ(r.words[0], 0xDEADBEEFu);
}

TEST_F(AudioDecodeTest, BrokenFilesGiveCode99AndALogEntry) {
  const auto m = Melody(22050, 20, 6);
  const fs::path wav = Wav("b.wav", 22050, 1, m);
  Encode(wav, tmp() / "b.flac", {"-c:a", "flac"});
  // The fixed seed makes the junk bytes the same in every run.
  std::mt19937 rng(1);
  std::string junk(5000, '\0');
  for (auto& ch : junk) ch = char(rng());
  ztest::WriteFileBytes(tmp() / "empty.mp3", "");
  ztest::WriteFileBytes(tmp() / "junk.ogg", junk);
  ztest::WriteFileBytes(tmp() / "text.flac", std::string(3000, 'a'));
  ASSERT_EQ(audiotest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                 "-c:v", "ffv1", (tmp() / "video.mkv").string()}),
            0);
  // The cases are a file without bytes, random bytes, plain text under a sound file's name, a file
  // that does not exist, and a valid video without an audio stream. All must end alike, with the
  // function and the path named in the log.
  for (const char* name : {"empty.mp3", "junk.ogg", "text.flac", "missing.flac", "video.mkv"}) {
    SCOPED_TRACE(name);
    const std::string before = LogText();
    const Result r = Process(tmp() / name);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.info.ResultCode, 99);
    const std::string added = LogText().substr(before.size());
    EXPECT_NE(added.find("ProcessAudio"), std::string::npos) << added;
    EXPECT_NE(added.find((tmp() / name).string()), std::string::npos) << added;
    EXPECT_EQ(r.words[0], 0xDEADBEEFu);
  }
  // Playlists and list files that name other files are not followed.
  Encode(wav, tmp() / "seg.mp3", {"-c:a", "libmp3lame"});
  // seg.mp3 is a real sound file in the same folder, so a missing target cannot be the reason for
  // code 99.
  ztest::WriteFileBytes(tmp() / "list.mp3", "ffconcat version 1.0\nfile 'seg.mp3'\nfile 'seg.mp3'\n");
  ztest::WriteFileBytes(tmp() / "playlist.mp3",
                        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:20\n#EXTINF:20.0,\nseg.mp3\n#EXT-X-ENDLIST\n");
  for (const char* name : {"list.mp3", "playlist.mp3"}) {
    const Result list = Process(tmp() / name);
    EXPECT_EQ(list.info.ResultCode, 99) << name;
    EXPECT_EQ(list.words[0], 0xDEADBEEFu) << name;
  }
  // A name that looks like another protocol is still a file name.
  const Result pipe = Process(fs::path("pipe:0"));
  EXPECT_EQ(pipe.info.ResultCode, 99);

  // Cut short: the header still announces 20 s, the sound ends early.
  const std::string whole = ztest::ReadFileBytes(tmp() / "b.flac");
  // Two fifths of the bytes keep the header but lose most of the sound.
  ztest::WriteFileBytes(tmp() / "cut.flac", whole.substr(0, whole.size() * 2 / 5));
  const Result cut = Process(tmp() / "cut.flac");
  EXPECT_TRUE(cut.failed);
  // Where the cut falls decides whether the decoder reports an error or just runs out of sound, so
  // both codes are accepted.
  EXPECT_TRUE(cut.info.ResultCode == 1 || cut.info.ResultCode == 99) << cut.info.ResultCode;
  EXPECT_EQ(cut.words[0], 0xDEADBEEFu);
}

TEST_F(AudioDecodeTest, MutatedFilesNeverCrash) {
  const auto m = Melody(8000, 16, 9);
  const fs::path wav = Wav("f.wav", 8000, 1, m);
  // The WAV output is named f2.wav because f.wav is the input of every encoding and must not be
  // overwritten.
  const std::vector<std::pair<std::string, std::vector<std::string>>> formats = {
      {"f.flac", {"-c:a", "flac"}},
      {"f.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"f.ogg", {"-c:a", "libvorbis", "-q:a", "2"}},
      {"f2.wav", {"-c:a", "pcm_s16le"}}};
  // AUDIO_FUZZ_ROUNDS and AUDIO_FUZZ_SEED widen the loop for a longer run by hand.
  const char* roundsEnv = getenv("AUDIO_FUZZ_ROUNDS");
  const char* seedEnv = getenv("AUDIO_FUZZ_SEED");
  // atoi gives 0 for text that is not a number, so the lower bound of 1 keeps the loop from being
  // skipped.
  const int rounds = roundsEnv ? std::max(1, atoi(roundsEnv)) : 20;
  // Without the seed variable the same edits are made each time, so a failing round can be
  // repeated.
  std::mt19937 rng(seedEnv ? unsigned(atoi(seedEnv)) : 2024u);
  for (const auto& [name, codec] : formats) {
    const std::string original = ztest::ReadFileBytes(Encode(wav, tmp() / name, codec));
    ASSERT_GT(original.size(), 1000u);
    for (int round = 0; round < rounds; ++round) {
      std::string bytes = original;
      const int edits = 1 + int(rng() % 24);
      for (int e = 0; e < edits; ++e) {
        // Mostly near the start, where the headers are.
        const size_t limit = (rng() % 2) ? std::min<size_t>(bytes.size(), 512) : bytes.size();
        // Half of the edits fall in the first 512 bytes, the others anywhere in the file. The
        // limit never exceeds the file size, so the index stays in range.
        bytes[rng() % limit] = char(rng());
      }
      // About one file in four is also cut, to anything from 0 bytes to one less than its full
      // length.
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      const fs::path p = tmp() / ("m_" + name);
      ztest::WriteFileBytes(p, bytes);
      const Result r = Process(p);
      const int code = r.info.ResultCode;
      // Damage may leave a file decodable, so code 0 is allowed. What has to hold is that the code
      // is a known one, that the failure flag agrees with it, and that a failure writes no words.
      EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 99) << name << " round " << round << ": " << code;
      EXPECT_EQ(r.failed, code != 0);
      if (code != 0) {
        EXPECT_EQ(r.words[0], 0xDEADBEEFu);
      }
    }
  }
}

TEST_F(AudioDecodeTest, ParallelDecodersAgree) {
  const auto m = Melody(44100, 16, 10);
  const fs::path flac = Encode(Wav("p.wav", 44100, 2, Stereo(m, m)), tmp() / "p.flac", {"-c:a", "flac"});
  const Result one = Process(flac);
  ASSERT_EQ(one.info.ResultCode, 0);
  // The vector gets its full size before the threads start. Each thread then writes only its own
  // element, so no lock is needed and nothing is moved while they run.
  std::vector<Result> results(4);
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads run. All threads read the
  // same file, each through its own codec object.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = Process(flac); });
  // The results may be read only after all threads have been joined.
  for (auto& th : threads) th.join();
  for (const Result& r : results) EXPECT_EQ(r.words, one.words);
}

}  // namespace
