// Signature pass of a video against the ffmpeg tool decoding the same two sampled sections.
// Both sides are whole processes (start-up included), run interleaved; the table gives the
// median wall time and the median peak resident memory of each.
// Usage: bench_video [repeats] [clip...]. Without clips it makes a 10-minute 1080p H.264 clip
// and a 150 s 4K HEVC clip in a temporary folder that it removes at the end.
// bench_video --one CLIP runs one signature pass (the child side).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/AVcodec.h"
#include "media/VideoPlan.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

// Runs a child from an argument vector and measures its wall time and peak memory.
Sample Measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Sample s;
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return s;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  s.peakKb = ru.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

class Item : public IVideoItem {
 public:
  explicit Item(std::string p) : path_(std::move(p)) {}
  UnicodeString Path() const override { return platform::FromUtf8(path_); }
  sVideoFrameLists* FrameLists() override { return &lists; }
  bool NeedsThumbnail() const override { return false; }
  int32_t WriteThumbnail(const TBitmapEx&, int32_t) override { return 0; }
  int32_t WriteStripeFrame(const TBitmapEx&, int32_t, int32_t) override { return 0; }
  sVideoFrameLists lists;

 private:
  std::string path_;
};

int One(const char* clip) {
  Item item(clip);
  sVideoInfo info;
  TAVcodec codec;
  const int32_t r = codec.ProcessVideo(&item, info, false, false, 0);
  printf("%d %u\n", r, item.lists.Count());
  return r == 0 ? 0 : 1;
}

// The ffmpeg tool seeking to each section and decoding it, as the plan needs.
std::vector<std::string> Reference(const std::string& clip, uint32_t durationMs) {
  const sVideoSamplingPlan plan = MakeVideoSamplingPlan(durationMs);
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1"};
  for (const auto& s : plan.Section) {
    a.insert(a.end(), {"-ss", std::to_string(s.StartMs / 1000.0), "-t", std::to_string((s.EndMs - s.StartMs) / 1000.0),
                       "-threads", "1", "-i", clip});
  }
  a.insert(a.end(), {"-map", "0:v:0", "-map", "1:v:0", "-f", "null", "-"});
  return a;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return One(argv[2]);
  const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::vector<std::string> clips;
  for (int i = 2; i < argc; ++i) clips.push_back(argv[i]);
  std::string tmpl = (fs::temp_directory_path() / "bench_video.XXXXXX").string();
  std::string made;
  if (clips.empty()) {
    if (!mkdtemp(tmpl.data())) return 1;
    made = tmpl;
    const std::string h264 = made + "/1080p-h264.mp4", hevc = made + "/4k-hevc.mp4";
    fprintf(stderr, "making the clips in %s ...\n", made.c_str());
    const int a = platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=s=1920x1080:r=25:d=600", "-c:v", "libx264", "-preset", "ultrafast",
                                        "-crf", "23", "-g", "250", "-pix_fmt", "yuv420p", h264});
    const int b = platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=s=3840x2160:r=25:d=150", "-c:v", "libx265", "-preset", "ultrafast",
                                        "-crf", "28", "-g", "250", "-pix_fmt", "yuv420p", hevc});
    if (a != 0 || b != 0) {
      fprintf(stderr, "ffmpeg could not make the clips\n");
      return 1;
    }
    clips = {h264, hevc};
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  printf("%-16s %10s %10s %10s %10s %7s\n", "clip", "ours s", "ffmpeg s", "ours MB", "ffmpeg MB", "ratio");
  for (const std::string& clip : clips) {
    Item probe(clip);
    sVideoInfo info;
    TAVcodec codec;
    codec.ProcessVideo(&probe, info, true, false, 0);
    std::vector<double> ours, ref, oursMb, refMb;
    for (int r = 0; r < repeats; ++r) {
      const Sample o = Measure({self, "--one", clip});
      const Sample f = Measure(Reference(clip, info.DurationMs));
      if (o.status != 0 || f.status != 0) fprintf(stderr, "a run failed: %d %d\n", o.status, f.status);
      ours.push_back(o.seconds);
      ref.push_back(f.seconds);
      oursMb.push_back(o.peakKb / 1024.0);
      refMb.push_back(f.peakKb / 1024.0);
    }
    const double mo = Median(ours), mf = Median(ref);
    printf("%-16s %10.3f %10.3f %10.1f %10.1f %7.2f\n", fs::path(clip).filename().string().c_str(), mo, mf,
           Median(oursMb), Median(refMb), mf > 0 ? mo / mf : 0);
  }
  if (!made.empty()) fs::remove_all(made);
  return 0;
}
