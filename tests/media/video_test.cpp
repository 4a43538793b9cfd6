// Video road of the decoder: the sampling plan, the two sampling passes on clips made by the
// ffmpeg tool, marks, rotation, covers, stop and damage, and threads.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/VideoPlan.h"
#include "media/records/BitmapEx.h"
#include "media/records/MediaInfo.h"
#include "platform/process.h"
#include "tests/common/test_env.h"
#include "tests/media/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;

// ---- the sampling plan ------------------------------------------------------------------------

struct PlanRow {
  uint32_t duration;
  uint32_t s0, e0, s1, e1;
};

TEST(VideoPlanTest, SectionsOfTheDefaultSettings) {
  // Worked by hand from the rule: zone 0 starts 95 s in, zone 1 95 s before the end, each 30 s
  // long, neither closer than 30 s to the end nor past its end limit (400 s, 800 s).
  const PlanRow rows[] = {
      {3600000, 95000, 125000, 770000, 800000}, {600000, 95000, 125000, 505000, 535000},
      {180000, 95000, 125000, 85000, 115000},   {125000, 65000, 95000, 30000, 60000},
      {40000, 0, 10000, 0, 10000},              {20000, 0, 20000, 0, 20000},
      {0, 0, 0, 0, 0},                          {31000, 0, 31000, 0, 31000},
      {155000, 95000, 125000, 60000, 90000},    {829000, 95000, 125000, 734000, 764000},
      {830000, 95000, 125000, 735000, 765000},  {866000, 95000, 125000, 770000, 800000},
  };
  const sVideoPlanSettings defaults;
  for (const PlanRow& r : rows) {
    SCOPED_TRACE(r.duration);
    const sVideoSamplingPlan p = MakeVideoSamplingPlan(r.duration, defaults);
    EXPECT_EQ(p.DurationMs, r.duration);
    EXPECT_EQ(p.WindowFrames, 190);
    EXPECT_EQ(p.Section[0].StartMs, r.s0);
    EXPECT_EQ(p.Section[0].EndMs, r.e0);
    EXPECT_EQ(p.Section[1].StartMs, r.s1);
    EXPECT_EQ(p.Section[1].EndMs, r.e1);
    for (const auto& s : p.Section) {
      EXPECT_EQ(s.StepMs, 1000u);
      EXPECT_EQ(s.KeyTolMs, 950u);
    }
  }
}

TEST(VideoPlanTest, SettingsRowsAndSampleTimes) {
  sVideoPlanSettings s;
  s.SPRS = 0;  // guarded: never a zero step
  sVideoSamplingPlan p = MakeVideoSamplingPlan(600000, s);
  EXPECT_EQ(p.Section[0].StepMs, 100u);
  EXPECT_EQ(p.WindowFrames, 1900);
  EXPECT_EQ(SampleTimes(p.Section[0]).size(), 300u);  // 30 s at 100 ms: exactly the cap

  s.SPRS = 250;
  p = MakeVideoSamplingPlan(600000, s);
  EXPECT_EQ(p.WindowFrames, 760);
  const auto times = SampleTimes(p.Section[1]);
  ASSERT_EQ(times.size(), 120u);
  EXPECT_EQ(times.front(), 505000u);
  EXPECT_EQ(times.back(), 534750u);

  s = sVideoPlanSettings{};
  s.S1NE = 50000;  // end limit before the start: the zone moves back inside the limit
  p = MakeVideoSamplingPlan(600000, s);
  EXPECT_EQ(p.Section[1].StartMs, 20000u);
  EXPECT_EQ(p.Section[1].EndMs, 50000u);

  s = sVideoPlanSettings{};
  s.S0NME = 60000;
  s.SPRS = 100;
  p = MakeVideoSamplingPlan(3600000, s);
  EXPECT_EQ(SampleTimes(p.Section[0]).size(), 300u);  // 600 would fit: capped

  const auto def = SampleTimes(MakeVideoSamplingPlan(3600000, sVideoPlanSettings{}).Section[0]);
  ASSERT_EQ(def.size(), 30u);
  EXPECT_EQ(def.front(), 95000u);
  EXPECT_EQ(def.back(), 124000u);
}

TEST(VideoPlanTest, StreamAngleToPictureAngle) {
  const int32_t rows[][2] = {{0, 0}, {90, 270}, {180, 180}, {270, 90}};
  for (const auto& r : rows) EXPECT_EQ(StreamAngleToPictureAngle(r[0]), r[1]) << r[0];
}

// ---- clips ---------------------------------------------------------------------------------

int Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  return platform::RunProcess(args);
}

// Runs several ffmpeg commands at once.
void FfmpegAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> pids;
  for (auto args : commands) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    pids.push_back(platform::SpawnProcess(args));
  }
  for (size_t i = 0; i < pids.size(); ++i) ASSERT_EQ(platform::WaitProcess(pids[i]), 0) << commands[i].back();
}


// 200 s at 10 frames a second: a test pattern, 50 s of a zooming fractal from 90 s, the pattern
// again. Only 95 s to 135 s is sampled.
std::vector<std::string> ClipArgs(const fs::path& out, const std::string& middle, const std::string& x264 = "-g 50") {
  std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=s=256x144:r=10:d=90", "-f", "lavfi", "-i",
                                middle, "-f", "lavfi", "-i", "testsrc2=s=256x144:r=10:d=60", "-filter_complex",
                                "[1:v]trim=duration=50,setpts=PTS-STARTPTS[m];[0:v][m][2:v]concat=n=3:v=1[v]",
                                "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                "-pix_fmt", "yuv420p"};
  std::istringstream extra(x264);
  for (std::string w; extra >> w;) a.push_back(w);
  a.push_back(out.string());
  return a;
}

const char* kFractal = "mandelbrot=s=256x144:r=10:start_scale=3:end_scale=0.01";

class TestVideoItem : public IVideoItem {
 public:
  explicit TestVideoItem(fs::path p) : path_(std::move(p)) {}
  UnicodeString Path() const override { return platform::FromUtf8(path_.string()); }
  sVideoFrameLists* FrameLists() override { return &lists; }
  bool NeedsThumbnail() const override { return wantThumb; }
  int32_t WriteThumbnail(const TBitmapEx& frame, int32_t angle) override {
    ++thumbnails;
    thumbW = frame.Width();
    thumbH = frame.Height();
    thumbAngle = angle;
    thumbMarker = MarkerCorner(frame, angle);
    if (onThumbnail) onThumbnail();
    return 0;
  }
  int32_t WriteStripeFrame(const TBitmapEx& frame, int32_t n, int32_t) override {
    stripe.push_back(n);
    stripeHeights.push_back(frame.Height());
    return 0;
  }

  // Which corner (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) of the picture shown
  // upright holds the red marker, after a counter-clockwise turn by angle.
  static int MarkerCorner(const TBitmapEx& b, int32_t angle) {
    const int w = b.Width(), h = b.Height();
    auto red = [&](int x, int y) {
      const uint8_t* p = b.Pixel(x, y);
      return p[2] > 160 && p[1] < 90 && p[0] < 90;
    };
    const int cx[4] = {w / 10, w - 1 - w / 10, w - 1 - w / 10, w / 10};
    const int cy[4] = {h / 10, h / 10, h - 1 - h / 10, h - 1 - h / 10};
    int raw = -1;
    for (int c = 0; c < 4; ++c)
      if (red(cx[c], cy[c])) raw = c;
    if (raw < 0) return -1;
    // A counter-clockwise quarter turn moves the top-left corner to the bottom-left.
    return (raw + 4 - (angle / 90) % 4) % 4;
  }

  sVideoFrameLists lists;
  bool wantThumb = false;
  int thumbnails = 0, thumbW = 0, thumbH = 0, thumbAngle = -1, thumbMarker = -1;
  std::vector<int32_t> stripe, stripeHeights;
  std::function<void()> onThumbnail;

 private:
  fs::path path_;
};

class VideoTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    if (!audiotest::HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    VideoPlanSettings() = sVideoPlanSettings{};
  }
  void TearDown() override {
    VideoPlanSettings() = sVideoPlanSettings{};
    WithPlainLog::TearDown();
  }
  int32_t Run(TestVideoItem& item, sVideoInfo& info, bool thumbnailMode = false, int32_t setting = 0,
              const std::atomic<bool>* stop = nullptr) {
    TAVcodec codec(false, stop);
    return codec.ProcessVideo(&item, info, false, thumbnailMode, setting);
  }
};

// Fraction of the reference's entries that have an entry within one frame (100 ms) whose hash
// lies within maxBits of it.
double Agreement(const sVideoFrameLists& ref, const sVideoFrameLists& other, int maxBits) {
  int total = 0, agree = 0;
  for (int k = 0; k < 2; ++k) {
    for (const auto& [t, e] : ref.List[k]) {
      ++total;
      auto it = other.List[k].lower_bound(t >= 100 ? t - 100 : 0);
      for (; it != other.List[k].end() && it->first <= t + 100; ++it)
        if (std::popcount(it->second.Hash ^ e.Hash) <= maxBits) {
          ++agree;
          break;
        }
    }
  }
  return total ? double(agree) / total : 0.0;
}

TEST_F(VideoTest, ReEncodedCopiesAgreeAndADifferentClipDoesNot) {
  const fs::path orig = tmp() / "orig.mp4";
  ASSERT_EQ(Ffmpeg(ClipArgs(orig, kFractal)), 0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"crf35.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "35"}},
      {"mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "6"}},
      {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"}},
      {"half.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-vf", "scale=128:72"}},
      {"boxed.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-vf", "pad=256:200:0:28"}},
  };
  std::vector<std::vector<std::string>> commands;
  for (const auto& [name, args] : variants) {
    std::vector<std::string> c = {"-i", orig.string()};
    c.insert(c.end(), args.begin(), args.end());
    c.push_back((tmp() / name).string());
    commands.push_back(c);
  }
  commands.push_back(ClipArgs(tmp() / "other.mp4", "mandelbrot=s=256x144:r=10:start_x=-0.1:start_y=0.8:start_scale=1"));
  FfmpegAll(commands);

  TestVideoItem ref(orig);
  sVideoInfo info;
  ASSERT_EQ(Run(ref, info), VIDEO_OK);
  EXPECT_EQ(info.Width, 256);
  EXPECT_EQ(info.Height, 144);
  EXPECT_EQ(info.FrameRate, 10000);
  EXPECT_NEAR(double(info.DurationMs), 200000.0, 100.0);
  EXPECT_EQ(info.AudioChannels, 0);
  EXPECT_EQ(info.Angle, 0);
  // Section 0 is [95 s, 125 s), section 1 [105 s, 135 s): 30 samples each.
  for (int k = 0; k < 2; ++k) {
    EXPECT_GE(ref.lists.List[k].size(), 25u) << k;
    for (const auto& [t, e] : ref.lists.List[k]) {
      EXPECT_GE(t, k == 0 ? 94000u : 104000u);
      EXPECT_LT(t, k == 0 ? 125000u : 135000u);
    }
  }

  for (const auto& [name, args] : variants) {
    SCOPED_TRACE(name);
    TestVideoItem copy(tmp() / name);
    sVideoInfo ci;
    ASSERT_EQ(Run(copy, ci), VIDEO_OK);
    EXPECT_NEAR(double(ci.DurationMs), double(info.DurationMs), 150.0);
    EXPECT_GE(Agreement(ref.lists, copy.lists, 8), 0.85);
  }
  TestVideoItem other(tmp() / "other.mp4");
  sVideoInfo oi;
  ASSERT_EQ(Run(other, oi), VIDEO_OK);
  EXPECT_LE(Agreement(ref.lists, other.lists, 8), 0.25);
}

// Key frame times as the ffprobe tool lists them, in ms.
std::set<uint32_t> KeyFrames(const fs::path& clip, const fs::path& scratch) {
  EXPECT_EQ(platform::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "frame=pts_time,key_frame", "-of", "csv=p=0", "-o", scratch.string(),
                                   clip.string()}),
            0);
  const std::string out = ztest::ReadFileBytes(scratch);
  std::set<uint32_t> keys;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    // csv order follows the section's own field order: key_frame, pts_time
    const std::string a = line.substr(0, comma), b = line.substr(comma + 1);
    const bool keyFirst = a == "0" || a == "1";
    const std::string key = keyFirst ? a : b, time = keyFirst ? b : a;
    if (key == "1") keys.insert(static_cast<uint32_t>(std::lround(std::stod(time) * 1000)));
  }
  return keys;
}

TEST_F(VideoTest, IntraMarksFollowTheKeyFrames) {
  const std::string fixed = " -keyint_min {g} -sc_threshold 0";
  auto gop = [&](int g) {
    std::string s = "-g " + std::to_string(g) + fixed;
    s.replace(s.find("{g}"), 3, std::to_string(g));
    return s;
  };
  FfmpegAll({ClipArgs(tmp() / "g12.mp4", kFractal, gop(12)), ClipArgs(tmp() / "g250.mp4", kFractal, gop(250))});
  int marks[2] = {0, 0};
  int idx = 0;
  for (const char* name : {"g12.mp4", "g250.mp4"}) {
    SCOPED_TRACE(name);
    const auto keys = KeyFrames(tmp() / name, tmp() / "probe.txt");
    ASSERT_FALSE(keys.empty());
    TestVideoItem item(tmp() / name);
    sVideoInfo info;
    ASSERT_EQ(Run(item, info), VIDEO_OK);
    for (int k = 0; k < 2; ++k)
      for (const auto& [t, e] : item.lists.List[k]) {
        const bool isKey = keys.count(t) || keys.count(t + 1) || (t > 0 && keys.count(t - 1));
        EXPECT_EQ(e.KeyFrame, isKey) << t;
        marks[idx] += e.KeyFrame;
        EXPECT_FALSE(e.GapFill) << t;
      }
    ++idx;
  }
  // Samples one second apart decode forward, so only the first sample of a section seeks and
  // may snap. Key frames every 1.2 s: each section's first sample snaps (94.8 s, 104.4 s) and
  // every sixth second falls on one, six marks a section. Every 25 s: 100 s and 125 s only.
  EXPECT_GE(marks[0], 10);
  EXPECT_LE(marks[0], 12);
  EXPECT_GE(marks[1], 1);
  EXPECT_LE(marks[1], 2);
}

TEST_F(VideoTest, TargetsSnappedOntoOneKeyFrameLeaveGapsThatAreFilled) {
  // Samples every 2.5 s (each one seeks), a key frame every 10 s taken up to 5 s before a
  // sample: 100 s serves the samples at 100, 102.5 and 105 s, leaving 100..107.5 s and
  // 110..117.5 s as gaps wider than two steps. Their midpoints are decoded without snapping.
  ASSERT_EQ(Ffmpeg(ClipArgs(tmp() / "g100.mp4", kFractal, "-g 100 -keyint_min 100 -sc_threshold 0")), 0);
  VideoPlanSettings().SPRS = 2500;
  VideoPlanSettings().SPKF = 5000;
  TestVideoItem item(tmp() / "g100.mp4");
  sVideoInfo info;
  ASSERT_EQ(Run(item, info), VIDEO_OK);
  const TVideoFrameList& s0 = item.lists.List[0];
  std::vector<uint32_t> gaps;
  for (const auto& [t, e] : s0)
    if (e.GapFill) gaps.push_back(t);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_NEAR(double(gaps[0]), 103750.0, 100.0);
  EXPECT_NEAR(double(gaps[1]), 113750.0, 100.0);
  ASSERT_TRUE(s0.count(100000));
  EXPECT_TRUE(s0.at(100000).KeyFrame);
  EXPECT_FALSE(s0.at(100000).GapFill);
  ASSERT_TRUE(s0.count(97500));
  EXPECT_FALSE(s0.at(97500).KeyFrame);
}

TEST_F(VideoTest, BlackFramesGiveNoEntriesAndAllBlackIsNoUsableEntry) {
  // 15 s of black from 100 s, inside section 0.
  std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=s=256x144:r=10:d=90", "-f", "lavfi", "-i", kFractal,
                                "-f", "lavfi", "-i", "color=c=black:s=256x144:r=10:d=15", "-f", "lavfi", "-i",
                                "mandelbrot=s=256x144:r=10:start_scale=2:end_scale=0.02", "-filter_complex",
                                "[1:v]trim=duration=10,setpts=PTS-STARTPTS[a];[3:v]trim=duration=85,setpts=PTS-STARTPTS[b];"
                                "[0:v][a][2:v][b]concat=n=4:v=1[v]",
                                "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                                "yuv420p", (tmp() / "black15.mp4").string()};
  FfmpegAll({a, {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=10:d=150", "-c:v", "libx264", "-preset", "veryfast",
                 (tmp() / "black.mp4").string()}});
  TestVideoItem item(tmp() / "black15.mp4");
  sVideoInfo info;
  ASSERT_EQ(Run(item, info), VIDEO_OK);
  EXPECT_FALSE(item.lists.List[0].empty());
  for (const auto& [t, e] : item.lists.List[0]) EXPECT_TRUE(t < 100000 || t >= 115000) << t;

  TestVideoItem black(tmp() / "black.mp4");
  black.wantThumb = true;
  EXPECT_EQ(Run(black, info, false, 6), VIDEO_NO_ENTRY);
  EXPECT_EQ(black.lists.Count(), 0u);
  EXPECT_EQ(black.thumbnails, 0);
  EXPECT_TRUE(black.stripe.empty());
  TestVideoItem blackThumb(tmp() / "black.mp4");
  EXPECT_EQ(Run(blackThumb, info, true), VIDEO_NO_ENTRY);
}

TEST_F(VideoTest, ThumbnailAndStripOfTheSignaturePass) {
  ASSERT_EQ(Ffmpeg(ClipArgs(tmp() / "c.mp4", kFractal)), 0);
  TestVideoItem item(tmp() / "c.mp4");
  item.wantThumb = true;
  sVideoInfo info;
  ASSERT_EQ(Run(item, info, false, 6), VIDEO_OK);
  EXPECT_EQ(item.thumbnails, 1);
  EXPECT_EQ(item.thumbW, 256);  // smaller than the screen: the frame's own size
  EXPECT_EQ(item.thumbH, 144);
  EXPECT_EQ(item.thumbAngle, 0);
  ASSERT_FALSE(item.stripe.empty());
  EXPECT_LE(item.stripe.size(), 6u);
  for (size_t i = 0; i < item.stripe.size(); ++i) {
    EXPECT_EQ(item.stripe[i], int32_t(i));
    EXPECT_EQ(item.stripeHeights[i], 60);
  }
  // Setting 0 makes no strip; an item that has its thumbnail gets none.
  TestVideoItem plain(tmp() / "c.mp4");
  ASSERT_EQ(Run(plain, info, false, 0), VIDEO_OK);
  EXPECT_TRUE(plain.stripe.empty());
  EXPECT_EQ(plain.thumbnails, 0);
  // Thumbnail mode: only the thumbnail.
  TestVideoItem thumb(tmp() / "c.mp4");
  thumb.wantThumb = true;
  ASSERT_EQ(Run(thumb, info, true), VIDEO_OK);
  EXPECT_EQ(thumb.thumbnails, 1);
  EXPECT_EQ(thumb.lists.Count(), 0u);
}

TEST_F(VideoTest, RotatedStreamGivesAnUprightThumbnail) {
  // A red marker in the top-left corner of every frame; the copy carries a display rotation.
  // Thumbnail mode starts at section 0, which is the clip's start for 20 s.
  const std::vector<std::string> make = {"-f", "lavfi", "-i", "mandelbrot=s=256x144:r=10:start_scale=3:end_scale=0.01", "-t", "20", "-vf",
          "drawbox=x=0:y=0:w=64:h=40:color=red:t=fill", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
          "-pix_fmt", "yuv420p", (tmp() / "m.mp4").string()};
  ASSERT_EQ(Ffmpeg(make), 0);
  for (int tag : {90, 180, 270}) {
    SCOPED_TRACE(tag);
    const fs::path rot = tmp() / ("r" + std::to_string(tag) + ".mp4");
    const fs::path png = tmp() / ("r" + std::to_string(tag) + ".bmp");
    FfmpegAll({{"-i", (tmp() / "m.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(tag),
                rot.string()}});
    // The ffmpeg tool's own autorotated frame is the upright reference.
    FfmpegAll({{"-ss", "5", "-i", rot.string(), "-frames:v", "1", "-pix_fmt", "bgr24", png.string()}});
    const std::string bmpBytes = ztest::ReadFileBytes(png);
    TBitmapEx upright;
    ASSERT_EQ(upright.AttachBmpMemory(bmpBytes.data(), uint32_t(bmpBytes.size()), false), 0x1003u);
    const int want = TestVideoItem::MarkerCorner(upright, 0);
    ASSERT_GE(want, 0);

    TestVideoItem item(rot);
    item.wantThumb = true;
    sVideoInfo info;
    ASSERT_EQ(Run(item, info, true), VIDEO_OK);
    EXPECT_EQ(info.Width, 256);  // raw, never swapped
    EXPECT_EQ(info.Height, 144);
    EXPECT_EQ(item.thumbAngle, StreamAngleToPictureAngle(info.Angle));
    EXPECT_EQ(item.thumbMarker, want);
    EXPECT_EQ(upright.Width() == 144, info.Angle == 90 || info.Angle == 270);
    EXPECT_EQ(AngleToOrientation(info.Angle), info.Angle == 90 ? 8 : info.Angle == 180 ? 3 : 6);
  }
}

TEST_F(VideoTest, CoversAreNoVideoAndDamageNeverCrashes) {
  // An MP3 with a cover picture: the cover is a video stream for the demuxer, not for us.
  FfmpegAll({{"-f", "lavfi", "-i", "sine=f=440:d=20", "-f", "lavfi", "-i", "testsrc2=s=128x128:d=1", "-map", "0:a",
              "-map", "1:v", "-frames:v", "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v",
              "attached_pic", "-id3v2_version", "3", (tmp() / "cover.mp3").string()},
             {"-f", "lavfi", "-i", "mandelbrot=s=160x90:r=10", "-t", "40", "-c:v", "libx264", "-preset", "veryfast", "-crf", "28",
              (tmp() / "d.mp4").string()}});
  TestVideoItem cover(tmp() / "cover.mp3");
  sVideoInfo info;
  EXPECT_EQ(Run(cover, info), VIDEO_FAILED);
  EXPECT_EQ(cover.lists.Count(), 0u);

  const std::string whole = ztest::ReadFileBytes(tmp() / "d.mp4");
  for (int percent : {10, 50, 90}) {
    ztest::WriteFileBytes(tmp() / "cut.mp4", whole.substr(0, whole.size() * percent / 100));
    TestVideoItem cut(tmp() / "cut.mp4");
    sVideoInfo ci;
    const int32_t r = Run(cut, ci);
    EXPECT_TRUE(r == VIDEO_OK || r == VIDEO_NO_ENTRY || r == VIDEO_FAILED) << percent << " " << r;
  }
  // VIDEO_FUZZ_ROUNDS widens the loop for a longer run by hand.
  const char* roundsEnv = getenv("VIDEO_FUZZ_ROUNDS");
  const int rounds = roundsEnv ? std::max(1, atoi(roundsEnv)) : 12;
  std::mt19937 rng(7);
  for (int round = 0; round < rounds; ++round) {
    std::string bytes = whole;
    for (int i = 0; i < 40; ++i) bytes[rng() % bytes.size()] = char(rng());
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    ztest::WriteFileBytes(tmp() / "m.mp4", bytes);
    TestVideoItem m(tmp() / "m.mp4");
    sVideoInfo mi;
    const int32_t r = Run(m, mi);
    EXPECT_LE(r, 0);
  }
  // A playlist named like a video is not followed.
  ztest::WriteFileBytes(tmp() / "list.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nd.mp4\n#EXT-X-ENDLIST\n");
  TestVideoItem list(tmp() / "list.mp4");
  EXPECT_EQ(Run(list, info), VIDEO_FAILED);
}

TEST_F(VideoTest, StopFlagEndsThePassWithinOneDecode) {
  ASSERT_EQ(Ffmpeg(ClipArgs(tmp() / "s.mp4", kFractal)), 0);
  std::atomic<bool> stop{false};
  TestVideoItem item(tmp() / "s.mp4");
  item.wantThumb = true;
  item.onThumbnail = [&] { stop = true; };  // the first usable frame
  sVideoInfo info;
  EXPECT_EQ(Run(item, info, false, 0, &stop), VIDEO_STOPPED);
  EXPECT_EQ(item.thumbnails, 1);
  EXPECT_LE(item.lists.Count(), 1u);
}

TEST_F(VideoTest, EightThreadsDecodeAtOnceAndEveryOpenHoldsTheLock) {
  ASSERT_EQ(Ffmpeg(ClipArgs(tmp() / "t.mp4", kFractal)), 0);
  TestVideoItem first(tmp() / "t.mp4");
  sVideoInfo info;
  ASSERT_EQ(Run(first, info), VIDEO_OK);
  const int64_t opensBefore = CodecOpenStats().Opens.load();
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<TestVideoItem>> items;
  for (int i = 0; i < 8; ++i) items.push_back(std::make_unique<TestVideoItem>(tmp() / "t.mp4"));
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      TAVcodec codec;
      sVideoInfo vi;
      if (codec.ProcessVideo(items[i].get(), vi, false, false, 0) == VIDEO_OK) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(CodecOpenStats().Opens.load() - opensBefore, 8);
  EXPECT_EQ(CodecOpenStats().Overlaps.load(), 0);
  for (const auto& it : items) {
    ASSERT_EQ(it->lists.List[0].size(), first.lists.List[0].size());
    EXPECT_TRUE(std::equal(it->lists.List[0].begin(), it->lists.List[0].end(), first.lists.List[0].begin(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second.Hash == b.second.Hash; }));
  }
}

}  // namespace

TEST_F(VideoTest, FrameSizesOffTheScalerBlocksConvertWithinTheirBuffer) {
  // The scaler's vector code stores past a row's end for some widths; the top row ends the
  // picture buffer, so a store there would reach the heap's own bookkeeping.
  const std::vector<std::string> sizes = {"120x68", "122x70", "90x50", "250x142"};
  std::vector<std::vector<std::string>> commands;
  for (const std::string& s : sizes)
    commands.push_back({"-f", "lavfi", "-i", "testsrc2=s=" + s + ":r=10:d=6", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", (tmp() / (s + ".mp4")).string()});
  FfmpegAll(commands);
  TAVcodec codec;
  for (int round = 0; round < 3; ++round)
    for (const std::string& s : sizes) {
      SCOPED_TRACE(s);
      TestVideoItem item(tmp() / (s + ".mp4"));
      sVideoInfo info;
      ASSERT_EQ(codec.ProcessVideo(&item, info, false, false, 0), VIDEO_OK);
      EXPECT_GE(item.lists.Count(), 10u);
      std::vector<std::string> garbage;
      for (int k = 0; k < 200; ++k) garbage.emplace_back(size_t(50 + k), 'x');
    }
}
