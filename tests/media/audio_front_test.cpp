// The audio front: stream information against the ffprobe tool, the wave buffer of excerpts,
// and the audio information written into a file-table row.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "cachedb/DBLiteCheck.h"
#include "foundation/Logs.h"
#include "media/AudioFront.h"
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace audiotest;

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

// "key=value" lines of ffprobe's default writer for the first audio stream.
std::map<std::string, std::string> Probe(const fs::path& file, const fs::path& scratch) {
  // RunProcess hands back an exit status and no text, so ffprobe writes its report to the scratch
  // file with -o and the file is read below.
  EXPECT_EQ(platform::RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "stream=sample_rate,channels,bit_rate:format=bit_rate,duration", "-of",
                                  "default=nw=1", "-o", scratch.string(), file.string()}),
            0);
  // A report line without '=' is skipped. A key that ffprobe did not print is missing from the
  // map, and the callers' at() then throws and fails the test.
  std::map<std::string, std::string> m;
  std::istringstream in(ztest::ReadFileBytes(scratch));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // bit_rate is asked for twice, of the stream and of the format, and the first one wins. A
    // stream that answers "N/A" therefore keeps that text even when the format has a number.
    if (!m.count(key)) m[key] = line.substr(eq + 1);  // the stream's bit rate comes first
  }
  return m;
}

class AudioFrontTest : public ztest::WithPlainLog {
 protected:
  // A melody of `seconds` in every channel, channel n at a level of its own.
  fs::path Wav(const std::string& name, int rate, int channels, double seconds, unsigned seed) {
    std::vector<double> x;
    // One mono sample becomes a whole interleaved frame: even channels get 0.8 of it and odd ones
    // 0.5. With six channels the levels run 0.8, 0.5, 0.8, 0.5, 0.8, 0.5.
    for (double v : Melody(rate, seconds, seed))
      for (int ch = 0; ch < channels; ++ch) x.push_back(v * (ch % 2 ? 0.5 : 0.8));
    const fs::path p = tmp() / name;
    WriteWav(p, rate, channels, x);
    return p;
  }
  void SetUp() override {
    WithPlainLog::SetUp();
    // GTEST_SKIP returns from SetUp at once, so the excerpt length below stays as it was, and the
    // test body does not run.
    if (!HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    // The excerpt length is in milliseconds. The wave buffer test counts on it: its sources last
    // 40 s, and it expects exactly 15 s of samples.
    WaveExcerptMs() = 15000;
  }
};

// Encodes one melody three ways and takes the expected values from ffprobe instead of the source.
// That matters for Opus, whose stream runs at 48000 Hz although the WAV has 44100.
TEST_F(AudioFrontTest, InformationAgreesWithTheProbeTool) {
  const fs::path wav = Wav("m.wav", 44100, 2, 21.3, 4);
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"m.flac", {"-c:a", "flac"}},
      {"m.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"m.opus", {"-c:a", "libopus", "-b:a", "64k"}},
  };
  TAudioInfoData front(nullptr);
  for (const auto& [name, codec] : files) {
    SCOPED_TRACE(name);
    const fs::path f = Encode(wav, tmp() / name, codec);
    const auto p = Probe(f, tmp() / "probe.txt");
    sAudioInfo info{};
    // ReadInfo returns a value that tests false on success, hence ASSERT_FALSE here and for
    // ReadWave further down.
    ASSERT_FALSE(front.ReadInfo(U(f), info));
    EXPECT_EQ(info.SampleRate, std::stoi(p.at("sample_rate")));
    EXPECT_EQ(info.Channels, std::stoi(p.at("channels")));
    EXPECT_EQ(info.BytesPerSample, 2);
    const std::string rate = p.at("bit_rate");
    // Without a bit rate for the stream there is nothing to compare, and stoi would throw on
    // "N/A".
    if (rate != "N/A") {
      EXPECT_EQ(info.BitRate, std::stoi(rate));
    }
    // ffprobe gives seconds as a decimal number, so they are scaled to milliseconds; 25 ms of
    // difference is allowed.
    EXPECT_NEAR(double(info.DurationMs), std::stod(p.at("duration")) * 1000.0, 25.0);
    EXPECT_NE(info.CodecId, 0u);
  }
}

// The canonical header of a PCM WAVE file, read back field by field.
struct WaveHeader {
  uint32_t riffSize, fmtSize, rate, byteRate, dataSize;
  uint16_t tag, channels, align, bits;
};
WaveHeader ParseWave(const std::string& b) {
  // The bytes go through uint8_t first. A plain char may be signed, and a byte such as 0xAC would
  // otherwise spread its sign over the higher bits.
  auto u32 = [&](size_t o) { return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 |
                                    uint32_t(uint8_t(b[o + 2])) << 16 | uint32_t(uint8_t(b[o + 3])) << 24; };
  auto u16 = [&](size_t o) { return uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8); };
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(b.substr(36, 4), "data");
  // The values follow the member order of WaveHeader, the 32-bit fields first, and not their order
  // in the file. Changing the struct means changing this list. The string must hold at least 44
  // bytes, which the caller asserts before the call.
  return {u32(4), u32(16), u32(24), u32(28), u32(40), u16(20), u16(22), u16(32), u16(34)};
}

TEST_F(AudioFrontTest, WaveBufferHoldsTheExcerptAndSavesAWaveFile) {
  TAudioInfoData front(nullptr);
  struct Case {
    const char* name;
    int rate, channels, wantChannels;
  };
  // Six channels are expected to come out as two, while mono stays mono. The rate is kept in all
  // three cases.
  for (const Case c : {Case{"st.flac", 44100, 2, 2}, Case{"six.flac", 48000, 6, 2}, Case{"mono.flac", 22050, 1, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path wav = Wav("src.wav", c.rate, c.channels, 40, 3);
    const fs::path f = Encode(wav, tmp() / c.name, {"-c:a", "flac"});
    TWaveBuffer wave;
    sAudioInfo info{};
    ASSERT_FALSE(front.ReadWave(U(f), info, wave));
    EXPECT_EQ(info.Channels, c.channels);
    EXPECT_EQ(wave.Rate(), c.rate);
    EXPECT_EQ(wave.Channels(), c.wantChannels);
    // Seconds x rate x channels x 2 bytes a sample: 15 x 44100 x 2 x 2 = 2646000 for the stereo
    // case and 15 x 22050 x 1 x 2 = 661500 for the mono one.
    const uint64_t want = 15ull * c.rate * c.wantChannels * 2;  // exactly 15 s
    EXPECT_EQ(wave.DataBytes(), want);

    const fs::path out = tmp() / "excerpt.wav";
    ASSERT_EQ(wave.SaveToFile(U(out)), 0);
    const std::string bytes = ztest::ReadFileBytes(out);
    ASSERT_EQ(bytes.size(), 44 + want);
    const WaveHeader h = ParseWave(bytes);
    // The RIFF size leaves out its own eight bytes, the tag and the size field: 44 + want - 8 = 36
    // + want.
    EXPECT_EQ(h.riffSize, 36 + want);
    EXPECT_EQ(h.fmtSize, 16u);
    EXPECT_EQ(h.tag, 1);
    EXPECT_EQ(h.channels, c.wantChannels);
    EXPECT_EQ(h.rate, uint32_t(c.rate));
    EXPECT_EQ(h.byteRate, uint32_t(c.rate * c.wantChannels * 2));
    EXPECT_EQ(h.align, c.wantChannels * 2);
    EXPECT_EQ(h.bits, 16);
    EXPECT_EQ(h.dataSize, want);
  }
}

TEST_F(AudioFrontTest, WaveFileThatCannotBeWrittenLeavesNothing) {
  TWaveBuffer wave;
  wave.Reset(8000, 1);
  // Four seconds of 8000 Hz mono make 64000 bytes, well over the 10000-byte limit set below, so
  // the write has to break off.
  std::vector<int16_t> samples(8000 * 4, 1000);
  wave.Append(samples.data(), samples.size());
  EXPECT_EQ(wave.SaveToFile(U(tmp() / "missing" / "x.wav")), 1);  // the folder does not exist

  // A write that fails after the file was created: a file-size limit stops it midway.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that SaveToFile can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Lowering just the soft limit keeps the hard one, so the old value can be set again afterwards.
  lim.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const int32_t r = wave.SaveToFile(U(tmp() / "cut.wav"));
  // The limit holds for the whole process, so it is lifted before the expectations run and may
  // write output of their own.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(fs::exists(tmp() / "cut.wav"));
}

TEST_F(AudioFrontTest, AudioInformationGoesIntoTheFileRowOnce) {
  const sCacheTableDecl& d = CacheTableDecl(ctTF);
  TDBLiteTable tf(U(tmp()), d.Name, CacheTableFields(ctTF), d.FieldCount, d.Schema, false);
  ASSERT_EQ(CreateTable(tf), ObjectOk);
  ASSERT_EQ(OpenTable(tf, 2), ObjectOk);
  sTFRow image{};
  PathHash(u"/music/a.flac", image.PathHash);
  uint8_t* row = tf.InsertRow(&image, sizeof image, true);
  ASSERT_NE(row, nullptr);

  const fs::path f = Encode(Wav("a.wav", 32000, 2, 18, 5), tmp() / "a.flac", {"-c:a", "flac"});
  // A minimal item for RetrieveAudioInfo. Storing sets the flag that AudioInfoRetrieved reports,
  // and this is how the second call can tell that the work is done.
  struct Item : IAudioInfoItem {
    UnicodeString path;
    TDBLiteTable* table = nullptr;
    uint64_t row = 0;
    int stores = 0;
    bool retrieved = false;
    UnicodeString Path() const override { return path; }
    bool AudioInfoRetrieved() const override { return retrieved; }
    void StoreAudioInfo(const sAudioInfo& info) override {
      ++stores;
      retrieved = true;
      WriteAudioInfoToCache(*table, row, info);
    }
  } item;
  item.path = U(f);
  item.table = &tf;
  item.row = tf.RowIdOf(row);
  TAudioInfoData front(nullptr);
  EXPECT_TRUE(RetrieveAudioInfo(&item, front));
  // The second call still reports success, but the store count below must stay at one.
  EXPECT_TRUE(RetrieveAudioInfo(&item, front));
  EXPECT_EQ(item.stores, 1);

  EXPECT_EQ(tf.ReadInt(row, fTF_MediaRate), 32000u);
  EXPECT_EQ(tf.ReadInt(row, fTF_DepthOrChannels), 2u);
  // The melody lasts 18 s, so about 18000 ms are expected, with 30 ms allowed either way.
  EXPECT_NEAR(double(tf.ReadInt(row, fTF_MediaDuration)), 18000.0, 30.0);
  EXPECT_EQ(tf.ReadInt(row, fTF_MediaDurationHigh), 0u);
  EXPECT_NE(tf.ReadInt(row, fTF_CodecId), 0u);
  EXPECT_GT(tf.ReadInt(row, fTF_MediaBitrate), 0u);
  EXPECT_EQ(tf.ReadInt(row, fTF_InfoRetrieved), 1u);

  // A file without audio: no information, nothing stored.
  ztest::WriteFileBytes(tmp() / "text.flac", std::string(2000, 'a'));
  // This item has no table, and a store would write through a null pointer; the read has to fail
  // before that point.
  Item bad;
  bad.path = U(tmp() / "text.flac");
  EXPECT_FALSE(RetrieveAudioInfo(&bad, front));
  EXPECT_EQ(bad.stores, 0);
  CloseTable(tf);
}

}  // namespace
